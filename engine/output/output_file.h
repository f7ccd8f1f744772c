// engine/output: the destination — files, folders, links, undo, work files.
// Where extracted data lands. Every file is written to a new owner-only
// temporary file in its destination folder (without a name where the file
// system allows, so a kill leaves nothing) and takes its real name only once
// the backend has verified its data, so a wrong password, damage or a cancel
// never leaves false bytes under a real name nor replaces the user's file.
// The destination keeps the first failure to write, with the path, so that a
// backend reports it as such and not as damage.
// Folders are walked from a handle on the destination without following any
// symbolic link found there: an entry whose way or final name is a link is
// refused (and reported) rather than written through it.
#pragma once

#include "job/job.h"
#include "output/extract_undo.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace nvx {

namespace fs = std::filesystem;

enum class Placement {
    Ready,   // done, or the file is open for writing
    Refused, // skipped for safety; already reported
    Failed,  // the file system said no, or two entries clash; noted as a write failure
};

class OutputFile;

#ifndef _WIN32
// An open folder of the destination, shared by the files being written in it
// (no descriptor copied per file).
struct FolderHandle {
    explicit FolderHandle(int descriptor);
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    int fd;
    // Where closing a file may be the first to report that its data did not
    // fit (network file systems), it is closed before it takes its name.
    // Asked of the file system once, when a file is first named here.
    bool flushBeforeNaming() const;

  private:
    mutable std::atomic<int> flush_{-1}; // unknown, no, yes
};
using SharedFolder = std::shared_ptr<const FolderHandle>;

// The regular files one extraction placed, by normalised name, as the file
// system knows them (device and inode), shared with the files it opens,
// which may be committed on other threads. A hard link is made only to a
// name that still is that very file.
class PlacedFiles {
  public:
    void record(const std::string &name, dev_t device, ino_t inode);
    bool isStill(const std::string &name, dev_t device, ino_t inode) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> files_;
};
#endif

// What an archive says of an entry beyond its data; unset parts are left to
// the system (the usual mode of a new file, the time of extraction).
struct EntryMetadata {
    int mode = -1; // permission bits; set-id and sticky bits are never restored
    bool hasTime = false;
    std::int64_t seconds = 0; // modification time since the epoch
    long nanoseconds = 0;
};

// The first failure to write of one extraction, shared with its files, which
// may fail on other threads.
class WriteFailureNote {
  public:
    void note(std::string text);
    std::optional<std::string> first() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> first_;
};

class ExtractDestination {
  public:
    // Creates the folder with its parents when missing and holds it open. The
    // folder itself may be reached through a link: the user chose it.
    // `job` says what is written (a dry run writes nothing, a selection
    // only some entries) and hears of refusals; it outlives the destination.
    ExtractDestination(const Job &job, const fs::path &destDir);
    const Job &job() const { return *job_; }
    ~ExtractDestination();
    ExtractDestination(const ExtractDestination &) = delete;
    ExtractDestination &operator=(const ExtractDestination &) = delete;

    bool isOpen() const;

    // Whether an entry name stays inside the destination; an unsafe one is reported.
    bool accepts(std::string_view entryName) const;

    // Whether a backslash in a name separates folders (zip, 7z, rar), or is
    // a character of the name (tar, as Unix tools write it). Default true.
    void setBackslashSeparates(bool separates) { backslashSeparates_ = separates; }

    // Creates the folder an entry names, with its parents. Its mode and time
    // are set when the destination closes, after everything inside it.
    Placement folder(std::string_view entryName, const EntryMetadata &metadata = {});

    // A symbolic link, made only when `target`, followed from the link's
    // folder, stays inside the destination through real folders: no
    // absolute target, and no ".." after a name (which could be a link).
    Placement symlink(std::string_view entryName, std::string_view target,
                      const EntryMetadata &metadata = {});

    // A second name for a file this run extracted (`targetEntry` as the
    // archive names it); refused for anything else.
    Placement hardLink(std::string_view entryName, std::string_view targetEntry);

    // A device, FIFO or socket: reported and skipped.
    void special(std::string_view entryName);

    // Opens a temporary file in the folder of the entry's final name for `out`,
    // creating that folder when missing. A name that an earlier entry of this
    // run needs as a file on the way, or as a folder, is a clash: it fails,
    // naming both entries, in whatever order their data is written.
    Placement file(std::string_view entryName, OutputFile &out);

    // "cannot write \"<path>\": <reason>", or the clash, of the first entry
    // that could not be written; nothing when every write went through.
    std::optional<std::string> writeFailure() const { return failures_->first(); }

  private:
    // Makes or opens the folder `relative` ("" for the root); under the lock.
    Placement placeFolder(std::string_view relative, std::string_view entryName);
    std::optional<std::string> normalised(std::string_view entryName) const;
    void noteFailure(const std::string &what, int error);
    std::string displayPath(std::string_view relative) const;
    // Whether this run made the folder `relative`: only those take the
    // archive's mode and time; the destination and folders that were there
    // keep their own.
    bool madeByThisRun(std::string_view relative) const;
    // Outside the selection of a partial extraction: skipped, not reported.
    bool unselected(const std::string &normalisedName) const
    {
        return !job_->selects(normalisedName, backslashSeparates_);
    }
#ifdef _WIN32
    Placement openFolder(std::string_view relative, fs::path &folder);
    fs::path root_;
#else
    // The folder `relative` ('/'-separated, "" for the root).
    Placement openFolder(std::string_view relative, std::string_view entryName,
                         SharedFolder &folder);
    int rootFd_ = -1;
    SharedFolder root_;
    // Folders walked lately, by their relative name; at most keptFolders.
    static constexpr size_t keptFolders = 64;
    std::unordered_map<std::string, SharedFolder> openFolders_;
    // Files and made folders of this run by normalised name, with the entry
    // that asked for them; folders already swept of dead runs' work files.
    std::unordered_map<std::string, std::string> files_;
    std::unordered_map<std::string, std::string> folders_;
    std::unordered_set<std::string> swept_;
    std::shared_ptr<PlacedFiles> placed_ = std::make_shared<PlacedFiles>();
    // Gives a finished temporary name in the folder its final name.
    Placement rename(int folderFd, const std::string &tempName, const std::string &finalName,
                     std::string_view entryName, const std::string &normalisedName,
                     bool recordAsFile);
#endif
    std::string rootText_;
    bool backslashSeparates_ = true;
    std::vector<std::pair<std::string, EntryMetadata>> folderMetadata_;
    // Names whose last entry in this run was a symbolic link: no hard link
    // may take them as its target, dry run or not.
    std::unordered_set<std::string> linkNames_;
    std::shared_ptr<WriteFailureNote> failures_ = std::make_shared<WriteFailureNote>();
    bool open_ = false;
    const Job *job_;
    std::shared_ptr<CreatedPaths> created_ = job_->createdPaths();
    std::mutex mutex_; // the 7-Zip library may ask from a thread of its own
};

// One file being extracted. Destroying it without commit() discards it.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool isOpen() const;
    bool write(const void *data, size_t size);
    // Writes at an offset; the gaps of a sparse entry read as zeros.
    bool writeAt(const void *data, size_t size, std::int64_t offset);
    // Makes the file at least `size` bytes long (a sparse entry ending in a hole).
    bool extendTo(std::int64_t size);
    // The mode and time the file takes when it is committed.
    void setMetadata(const EntryMetadata &metadata) { metadata_ = metadata; }
    // Gives the verified file its real name, replacing a file of that name.
    Placement commit();
    // Removes the temporary file; the real name keeps what it held.
    void discard();
    // Whether it may take its name apart from the run's other files, in any
    // order and on any thread: no earlier entry of this run had its name and
    // no file of the user's goes aside for it.
    bool standsAlone() const { return standsAlone_; }

  private:
    friend class ExtractDestination;
    bool closeFile();
    bool fail(int error);

    std::string entryName_;
    std::string displayPath_;
    std::shared_ptr<WriteFailureNote> failures_;
    const Job *job_ = nullptr; // set when the destination places the file
    std::shared_ptr<CreatedPaths> created_;
#ifdef _WIN32
    void *handle_ = nullptr; // INVALID_HANDLE_VALUE when null
    fs::path tempPath_;
    fs::path finalPath_;
#else
    SharedFolder folder_;
    int fd_ = -1;
    std::shared_ptr<PlacedFiles> placed_;
    std::string normalisedName_;
    bool replacing_ = false; // the user's file of that name goes aside when this one is done
    // Names the unnamed file straight away when nothing holds its name; false
    // (errno set) when something does or the link failed.
    bool linkInPlace(const struct stat &identity);
    // Names the file through a work name and a rename, over whatever holds the name.
    Placement renameInPlace(const struct stat &identity);
    // Keeps the user's file under a work name until the run ends; false
    // (errno set) when it could not.
    bool moveAside();
    std::string tempName_; // empty while the file has no name
    bool unnamed_ = false;
    std::string finalName_;
#endif
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;
    EntryMetadata metadata_;
    bool dryOpen_ = false; // placed by a dry run: the data goes nowhere
    bool standsAlone_ = false;
};

#ifndef _WIN32
// The first "name (n).ext" not taken in the folder.
std::string freeNameBeside(int folderFd, const std::string &name);
#endif

// The folder part and the final name of a normalised name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view name);

// Whether a link's target, followed from the folder `folder` ('/'-separated,
// "" for the root), stays inside the destination.
bool linkStaysInside(std::string_view folder, std::string_view target);

// Sets the failure detail to the destination's first write failure and
// answers WriteFailed, for a backend that stops at it.
int reportWriteFailure(const ExtractDestination &dest);

// The permission bits a new file gets from the process's file-creation mask
// (0666 without the masked bits), read without changing the mask.
unsigned newFileMode();
// The permission bits of an archive's mode that extraction restores: the
// user's mask applies, set-id and sticky bits never come through.
unsigned restoredMode(int archiveMode);

} // namespace nvx
