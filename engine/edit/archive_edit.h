// engine/edit: changing an archive without unpacking it — add, delete,
// rename, a new folder. What one change asks for, the names it touches, and
// the rules every backend applies to them alike.
#pragma once

#include "job/job.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nvx {

struct EditRequest {
    enum class Op { Add, Delete, Rename, NewFolder };
    Op op = Op::Add;
    std::vector<std::filesystem::path> inputs; // Add: files and folders of the user's
    std::string folder;                        // Add: where inside, "" for the top
    std::vector<std::string> names;            // Delete: entries, a folder with all below it
    std::string from;                          // Rename: the entry or folder renamed
    std::string to;                            // Rename: its new name; NewFolder: the folder
    std::string password;
    ProgressFn progress = nullptr;
    void *user = nullptr;

    void report(double fraction) const
    {
        if (progress)
            progress(fraction, user);
    }
};

// A name given for an entry, as the archive's names are compared: '/'
// between elements, no trailing '/'; nothing for a name that extraction
// would refuse (empty, absolute, a drive, "..") or that names no entry (".").
std::optional<std::string> editName(std::string_view name, bool backslashSeparates = true);

// Whether `name` is `target` itself or lies below it.
bool isAtOrBelow(std::string_view name, std::string_view target);

// Whether any of `names` is `name` or lies below it.
bool holdsAtOrBelow(const std::set<std::string> &names, const std::string &name);

// `name`, at or below `from`, moved to `to`.
std::string movedName(std::string_view name, std::string_view from, std::string_view to);

// The name an input enters the archive under: its final component, also for
// "dir/", "." or "..".
std::string inputItemName(const std::filesystem::path &input);

// Where an input of an Add request goes in the archive: below its folder,
// under its own final name; "" when it has none.
std::string addedName(const EditRequest &request, const std::filesystem::path &input);

// "name (n).ext" for the first n that `taken` does not claim.
std::string keptBothName(const std::string &name,
                         const std::function<bool(const std::string &)> &taken);

// The name an added item takes, `taken` telling which names the archive
// holds (at or below): its own, a free one (Keep both), or nothing (Skip,
// reported to the job as KeptExisting).
// `replacing` says whether what is there goes.
std::optional<std::string> placeAddedItem(const Job &job, const std::string &name,
                                          const std::function<bool(const std::string &)> &taken,
                                          bool &replacing);

// Checks a request's names (InvalidRequest with the detail set when one is
// unsafe or missing) and leaves them in the form editName gives.
int checkEditRequest(const Job &job, EditRequest &request);

// What the request does to an archive that holds `names` (each as editName
// gives it): InvalidRequest, with the detail, when a name to delete or
// rename is not there, a new name is taken, or a folder would move into
// itself; else Ok.
int checkAgainstEntries(const Job &job, const EditRequest &request,
                        const std::function<bool(const std::string &)> &taken);

// Where the request puts something inside a folder (the folder added to,
// the folders above a new name): InvalidRequest, with the detail, when one
// of those is a file of the archive (`isFile`); else Ok.
int checkFoldersOnTheWay(const Job &job, const EditRequest &request,
                         const std::function<bool(const std::string &)> &isFile);

// The backends.
int editZip(Job &job, const std::filesystem::path &archive, const EditRequest &request);
int editContainer(Job &job, const std::filesystem::path &package, const EditRequest &request);
int editSevenZip(Job &job, const std::filesystem::path &archive, const EditRequest &request);
int editTar(Job &job, const std::filesystem::path &archive, ArchiveKind kind,
            const EditRequest &request);

} // namespace nvx
