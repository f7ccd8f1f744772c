// engine/pack: the walk over what is packed, read without following links.
// How the packers read what they are given. Links are never followed: a
// symbolic link is stored as a link, whatever it points at, and a file is
// opened only where the walk found it. What cannot be read fails the pack
// with its path and the system's reason; a file that changes while it is read
// is stored as its header says and reported, as GNU tar does.
#pragma once

#include "handles.h"
#include "job/job.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

enum class SourceType { Missing, File, Folder, Link, Special };

struct SourceInfo {
    SourceType type = SourceType::Missing;
    int error = 0;          // the system's error number when the status could not be read
    std::uint32_t mode = 0; // permission bits, 07777
    std::int64_t size = 0;
    std::int64_t mtime = 0; // seconds since 1970 UTC
    std::int32_t mtimeNsec = 0;
    // Which file it is and when its inode last changed: for hard links, and
    // for files that change while they are read.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 1;
    std::int64_t ctime = 0;
    std::int32_t ctimeNsec = 0;
};

// Unix file types as archives record them next to the permission bits.
constexpr std::uint32_t unixRegular = 0100000;
constexpr std::uint32_t unixFolder = 0040000;
constexpr std::uint32_t unixLink = 0120000;

// Warning texts for a file that changed while it was read.
extern const char *const changedWhileRead;
extern const char *const shrankWhileRead;

// The status of the path itself: a symbolic link is a Link, never its target.
SourceInfo inspectSource(const std::filesystem::path &path);

// Sets the failure detail: cannot read "<path>": <reason>.
void failToRead(const Job &job, const std::filesystem::path &path, int error);
void failToRead(const Job &job, const std::filesystem::path &path, const char *reason);

// CannotOpen, with the failure detail naming it, when an input does not
// exist (its own status cannot be read); else Ok.
int refuseMissingInputs(const Job &job, const std::vector<std::filesystem::path> &inputs);

// The target a symbolic link holds, as text; false (detail set) when it
// cannot be read.
bool readLinkTarget(const Job &job, const std::filesystem::path &path, std::string &target);

// A regular file opened for reading, with the status of what was opened.
struct OpenedSource {
    FileHandle file;
    SourceInfo info;
};

// Opens a regular file without following a link in its last step (unless
// `followLink`: the one input of a single stream, which the user named) and
// without waiting on a FIFO. No file, with the detail set and info.error
// telling why, when it cannot be opened or is not a regular file.
OpenedSource openSource(const Job &job, const std::filesystem::path &path, bool followLink);

// Whether the open file's size or time stamps differ from `before`.
bool changedSince(std::FILE *file, const SourceInfo &before);

// The data of an entry whose size is fixed before its data (a tar header, a
// 7z item): exactly `info.size` bytes. A file that grew is cut at that size
// and one that shrank is padded with zeros, as GNU tar stores them; change()
// says so afterwards, for a warning. Reading never blocks on anything but the
// file, so it may run on a thread of the 7-Zip library.
class SizedReader {
  public:
    SizedReader(std::FILE *file, const SourceInfo &info);
    // Up to `capacity` bytes of the entry's data; 0 at its end; -1 on a read
    // error (error() tells which).
    std::int64_t read(void *buffer, std::size_t capacity);
    int error() const { return error_; }
    // After the end: the warning text when the file changed while it was
    // read, else null.
    const char *change() const { return change_; }

  private:
    std::FILE *file_;
    SourceInfo info_;
    std::int64_t remaining_;
    bool shrank_ = false;
    bool checked_ = false;
    int error_ = 0;
    const char *change_ = nullptr;
};

} // namespace nvx
