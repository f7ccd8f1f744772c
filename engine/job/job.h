// engine/job: what one engine call is asked to do and reports back.
// One engine call's request and everything it reports besides its result
// code: the caller's cancel flag, the activity, refusal, pack-warning and
// damage reporters, whether anything is written at all (a test), which
// entries are extracted, the journal of what was made, the pack's own
// outputs and why the call failed. A caller makes one, sets what it wants,
// and passes it to the call; every backend passes it on, so what an engine
// call does is decided at its call site and nowhere else. The free functions
// of nvx.h run with a default job.
#pragma once

#include "nvx.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace nvx {

class CreatedPaths;

enum class Refusal {
    UnsafeName = 1,        // absolute, a drive, or climbing out with ".."
    LinkInDestination = 2, // a folder on the way or the final name is a symbolic link
    LinkOutside = 3,       // a symbolic link whose target leaves the destination
    SpecialFile = 4,       // a device, FIFO or socket: nothing to extract
    LinkToNothing = 5,     // a hard link to an entry this run did not extract
    KeptExisting = 6,      // a file of that name was there and the user kept it
};

// What becomes of a file of the user's where an entry is to be written.
enum class Overwrite {
    Replace = 0,  // moved aside, and put back should the run fail
    Skip = 1,     // kept; the entry is not written
    KeepBoth = 2, // the entry is written as "name (1).ext", the first free such name
    Ask = 3,      // the job's question decides, file by file
};

// Asked with the existing file's path (UTF-8) under Overwrite::Ask; answers
// Replace, Skip or KeepBoth. Never two at a time; may be called from a
// thread the 7-Zip library runs on.
using OverwriteFn = Overwrite (*)(const char *path, void *user);

// Short English text of a refusal, for a command-line tool.
const char *refusalText(Refusal why);

// Called with the entry's name as the archive gives it and why it was refused.
// May be called from a thread the 7-Zip library runs on, never two at a time.
using RefusalFn = void (*)(const char *entryName, Refusal why, void *user);

// Called with the file's path as the walk reached it (UTF-8) and a short
// English text; always on the thread of the engine call.
using PackWarningFn = void (*)(const char *path, const char *text, void *user);

// Called with a short English text about the archive being read that does
// not fail the run (it lacks its end, ...); on the thread of the engine call.
using ArchiveWarningFn = void (*)(const char *text, void *user);

struct ActivityReporter {
    // The entry (extraction: its name in the archive; packing: the file's
    // path) whose data comes next; UTF-8, valid during the call only.
    void (*entry)(const char *name, void *user) = nullptr;
    // Bytes of content moved so far in this engine call, of `total`, or of an
    // unknown total (-1). May restart from 0 where a call works in two rounds.
    void (*bytes)(std::int64_t done, std::int64_t total, void *user) = nullptr;
    void *user = nullptr;
};

// The entries an extraction of some entries only writes: names as a listing
// gives them, a folder standing for everything below it.
class EntrySelection {
  public:
    explicit EntrySelection(const std::vector<std::string> &names);
    // Whether the entry with this normalised name is chosen.
    bool includes(std::string_view normalisedName, bool backslashSeparates) const;

  private:
    // Normalised twice: archives differ on whether a backslash separates.
    std::unordered_set<std::string> backslashSeparates_;
    std::unordered_set<std::string> backslashKept_;
};

class Job {
  public:
    Job();
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // --- What the caller asks ---------------------------------------------

    // A cancelled call cleans up exactly as a failed one does and returns
    // WriteFailed; the flag is polled at every block.
    void setCancelFlag(const std::atomic<bool> *flag) { cancel_ = flag; }
    void setActivityReporter(const ActivityReporter &reporter) { activity_ = reporter; }
    void setRefusalReporter(RefusalFn report, void *user);
    void setPackWarningReporter(PackWarningFn report, void *user);
    void setArchiveWarningReporter(ArchiveWarningFn report, void *user);
    // Extraction with nothing written: names and links are judged as usual,
    // the data is checked and dropped; an entry that fails goes to `report`.
    void setDryRun(DamageFn report, void *user);
    // Only these entries (and what lies below a chosen folder) are extracted;
    // the rest are skipped without a report, as if not in the archive.
    void selectEntries(const std::vector<std::string> &names);
    // Keeps a journal of what the extraction creates, for undo().
    void keepUndoJournal();
    // What an extraction does with a file the user already has under an
    // entry's name; Replace unless set (the free functions' old way).
    void setOverwrite(Overwrite policy, OverwriteFn ask = nullptr, void *user = nullptr);

    // --- What the engine reads and reports; callable from any thread -------

    bool cancelRequested() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    const std::atomic<bool> *cancelFlag() const { return cancel_; }

    void reportEntry(std::string_view name) const;
    void reportBytes(std::int64_t done, std::int64_t total) const;
    void reportRefusal(std::string_view entryName, Refusal why) const;
    void reportPackWarning(const std::filesystem::path &path, const char *text) const;
    void reportArchiveWarning(const char *text) const;

    bool dryRun() const { return dryRun_; }
    void reportDamage(std::string_view entryName) const;

    bool selects(std::string_view normalisedName, bool backslashSeparates) const
    {
        return !selection_ || selection_->includes(normalisedName, backslashSeparates);
    }

    // The decision for the user's file at `path`: the policy, or the
    // question's answer under Ask (Skip when nobody answers).
    Overwrite overwriteFor(const std::string &path) const;
    // A replaced file kept aside under `aside` (a full path) until the run
    // ends; `replaced` is the full path it had.
    void keepAside(std::string aside, std::string replaced) const;
    // At the end of an extraction: gone when it succeeded, else each kept
    // file back under its name. Returns how many could not be put back.
    int settleReplaced(bool succeeded);
    // How many replaced files the last failed run put back.
    int replacedPutBack() const { return putBack_; }

    // The journal, or null when none is kept.
    const std::shared_ptr<CreatedPaths> &createdPaths() const { return created_; }
    // Removes what this job's extractions created and is still theirs;
    // returns how many could not be removed.
    int undo();

    // The pack's destination and staging files, which its walk must not read.
    void rememberPackOutput(const std::filesystem::path &path);
    bool isPackOutput(const std::filesystem::path &path) const;

    // Why the call failed, when the code alone would leave the user guessing.
    void setFailureDetail(std::string detail) const;
    void clearFailureDetail() const;
    std::string failureDetail() const;

  private:
    const std::atomic<bool> *cancel_ = nullptr;
    ActivityReporter activity_;
    RefusalFn refusalFn_ = nullptr;
    void *refusalUser_ = nullptr;
    PackWarningFn warningFn_ = nullptr;
    void *warningUser_ = nullptr;
    ArchiveWarningFn archiveWarningFn_ = nullptr;
    void *archiveWarningUser_ = nullptr;
    bool dryRun_ = false;
    DamageFn damageFn_ = nullptr;
    void *damageUser_ = nullptr;
    std::unique_ptr<const EntrySelection> selection_;
    std::shared_ptr<CreatedPaths> created_;
    Overwrite overwrite_ = Overwrite::Replace;
    OverwriteFn ask_ = nullptr;
    void *askUser_ = nullptr;
    mutable std::mutex askMutex_;
    mutable std::mutex asideMutex_;
    mutable std::vector<std::pair<std::string, std::string>> asides_; // aside, replaced
    int putBack_ = 0;
#ifdef _WIN32
    std::vector<std::pair<std::uint64_t, std::uint64_t>> packOutputs_; // volume, file index
#else
    std::vector<std::pair<dev_t, ino_t>> packOutputs_;
#endif
    // Reports may come from the 7-Zip library's and the extraction's threads.
    mutable std::mutex reportMutex_;
    mutable std::mutex detailMutex_;
    mutable std::string failureDetail_;
};

// The entry points of nvx.h, on a job of the caller's.
int extractArchive(Job &job, const char *source, const char *destDir, const char *password,
                   ProgressFn progress, void *user);
int packArchive(Job &job, const char *const *paths, int count, const char *dest,
                const char *password, ProgressFn progress, void *user);
int packArchiveAs(Job &job, const char *const *paths, int count, const char *dest,
                  ArchiveKind kind, const char *password, ProgressFn progress, void *user);
int listArchive(Job &job, const char *archive, const char *password, EntryFn onEntry, void *user);
// The job's own damage reporter, if any, is replaced by `onDamage`.
int testArchive(Job &job, const char *archive, const char *password, ProgressFn progress,
                DamageFn onDamage, void *user);
int changeArchivePassword(Job &job, const char *archive, const char *oldPassword,
                          const char *newPassword, ProgressFn progress, void *user);
int addToArchive(Job &job, const char *archive, const char *const *paths, int count,
                 const char *folder, const char *password, ProgressFn progress, void *user);
int deleteFromArchive(Job &job, const char *archive, const char *const *names, int count,
                      const char *password, ProgressFn progress, void *user);
int renameInArchive(Job &job, const char *archive, const char *oldName, const char *newName,
                    const char *password, ProgressFn progress, void *user);
int makeFolderInArchive(Job &job, const char *archive, const char *name, const char *password,
                        ProgressFn progress, void *user);

} // namespace nvx
