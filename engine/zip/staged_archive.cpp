/*
 * Gives a packer a private file to write beside the destination, then swaps it in whole. The
 * constructor resolves a linked destination, clears work files left by dead runs and creates a
 * uniquely named staging file. The caller checks isOpen, writes to path() and calls commit. On
 * failure it calls refuse. The destructor deletes any staging file that was never committed.
 */
#include "zip/staged_archive.h"

#include "job/job.h"

#include "nvx.h"
#include "output/output_file.h"
#include "names/paths.h"
#include "output/work_files.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

#ifndef _WIN32
// Syncs the directory entry so that a finished rename survives a power cut. Its result is ignored
// at commit.
bool flushFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}
#endif

} // namespace

StagedArchive::StagedArchive(Job &job, const fs::path &dest) : job_(job)
{
    std::error_code ec;
    target_ = dest;
    // Packing to a link replaces what it points to and keeps the link.
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
        // If the link cannot be resolved, staging_ stays empty and error_ stays 0, so refuse
        // reports EIO.
        const fs::path resolved = fs::weakly_canonical(dest, ec);
        if (ec)
            return;
        target_ = resolved;
    }
    if (fs::is_directory(fs::status(target_, ec))) {
        targetIsFolder_ = true;
        return;
    }
    fs::path folder = target_.parent_path();
    if (folder.empty())
        folder = ".";
    removeDeadRunWorkFiles(folder);
    // Only a name clash leads to another try. If all 16 names exist, staging_ stays empty and
    // refuse reports EIO.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = folder / workFileName();
#ifdef _WIN32
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            staging_ = candidate;
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            error_ = EACCES;
            return;
        }
#else
        // O_EXCL and O_NOFOLLOW never reuse an existing file and never follow a link planted under
        // the name. Mode 0600 keeps the file owner-only until commit.
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            staging_ = candidate;
            break;
        }
        if (errno != EEXIST) {
            error_ = errno;
            return;
        }
#endif
    }
    if (!staging_.empty())
        job_.rememberPackOutput(staging_);
}

StagedArchive::~StagedArchive()
{
    if (!committed_ && !staging_.empty()) {
        std::error_code ec;
        fs::remove(staging_, ec);
    }
}

bool StagedArchive::commit()
{
    // A second commit returns false, because the staging file is already gone.
    if (staging_.empty() || committed_)
        return false;
#ifdef _WIN32
    // A failed move leaves error_ unset, so refuse falls back to EIO.
    committed_ = MoveFileExW(staging_.c_str(), target_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const int fd = ::open(staging_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat existing {};
    mode_t mode = static_cast<mode_t>(newFileMode());
    // Only a regular file passes its owner and mode on. A missing target keeps newFileMode().
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Only root may give a file away; anyone may pick one of their groups.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), existing.st_gid));
        // The mask drops set-id and sticky bits, so 04755 becomes 0755.
        mode = existing.st_mode & 0777;
    }
    // The data is synced before the rename, so the name never points at a partly written archive.
    const bool ready = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ready)
        error_ = errno;
    ::close(fd);
    if (!ready)
        return false;
    // The staging file sits in the target's folder, so the rename replaces the target in one step.
    committed_ = ::rename(staging_.c_str(), target_.c_str()) == 0;
    if (!committed_)
        error_ = errno;
    if (committed_) {
        fs::path folder = target_.parent_path();
        flushFolder(folder.empty() ? fs::path(".") : folder);
    }
#endif
    return committed_;
}

int StagedArchive::refuse() const
{
    if (targetIsFolder_) {
        job_.setFailureDetail("\"" + utf8Of(target_) + "\" is a folder");
        return CannotOpen;
    }
    job_.setFailureDetail("cannot write \"" + utf8Of(target_) + "\": " +
                     std::strerror(error_ ? error_ : EIO));
    return WriteFailed;
}

} // namespace nvx
