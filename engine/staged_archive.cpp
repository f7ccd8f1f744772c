/*
 * Reserves a uniquely named, owner-only staging file in the destination's folder; the packer
 * writes there, and commit renames it over the destination. The destructor deletes the staging
 * file unless commit succeeded. When the destination is a folder, a link cannot be resolved, or no
 * name can be created, staging_ stays empty, and isOpen reports it.
 */
#include "staged_archive.h"

#include "output_file.h"
#include "paths.h"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

StagedArchive::StagedArchive(const fs::path &dest)
{
    std::error_code ec;
    target_ = dest;
    // Packing to a link replaces what it points to and keeps the link.
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
        const fs::path resolved = fs::weakly_canonical(dest, ec);
        if (ec)
            return;
        target_ = resolved;
    }
    // A destination that is a folder leaves staging_ empty.
    if (fs::is_directory(fs::status(target_, ec)))
        return;
    fs::path folder = target_.parent_path();
    if (folder.empty())
        folder = ".";
    // Up to 16 random names are tried. Only a name that already exists leads to another try; any
    // other error gives up at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = folder / (".nvx-" + randomHexToken() + ".part");
#ifdef _WIN32
        HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            staging_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return;
#else
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            staging_ = candidate;
            return;
        }
        if (errno != EEXIST)
            return;
#endif
    }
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
    // Commit works once, and only with a staging file.
    if (staging_.empty() || committed_)
        return false;
#ifdef _WIN32
    committed_ = MoveFileExW(staging_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    struct stat existing {};
    // A replaced regular file passes on its permission bits, masked to 07777. Otherwise
    // newFileMode() applies.
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : static_cast<mode_t>(newFileMode());
    if (::chmod(staging_.c_str(), mode) != 0)
        return false;
    committed_ = ::rename(staging_.c_str(), target_.c_str()) == 0;
#endif
    return committed_;
}

} // namespace nvx
