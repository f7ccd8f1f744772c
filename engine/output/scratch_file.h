// The plain inner archive of a package, staged while it is packed or read.
// It lives in an owner-only file without a name (or that loses it at once)
// beside the package or the destination, on the file system that has room
// for the result, and the system reclaims it when the last handle closes,
// however the process ends: no plaintext stays behind after a kill.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace nvx {

class ScratchFile {
  public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Creates the file in `near`, or in its nearest folder that exists (a
    // destination is only made once there is something to put in it);
    // false when that fails.
    bool create(const std::filesystem::path &near);
    bool isOpen() const { return fd_ >= 0; }

    // Appends, for a copy loop.
    bool write(const void *data, size_t size);

    // A new stream on the file's data from its start (the caller closes it).
    std::FILE *reopenForReading() const;
    // The same with a read position of its own, so that several threads can
    // read at once; null where the system offers no such thing.
    std::FILE *reopenIndependently() const;

    // A libzip source writing a new archive into the file (ZIP_CREATE |
    // ZIP_TRUNCATE); the file must outlive the archive.
    zip_source_t *zipWriteSource(zip_error_t *error);

    // A libzip source that reads the archive in this file and writes its
    // changed form into `into` when the archive is closed; unchanged entries
    // are copied from here as they are. Both files must outlive the archive.
    zip_source_t *zipRewriteSource(ScratchFile &into, zip_error_t *error) const;

    // "cannot write a temporary file in \"<folder>\": <reason>" after the
    // file could not be made or written; "" while all is well.
    std::string failure() const;

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
    int error_ = 0; // errno of the first failure, shared with the libzip source
    std::filesystem::path folder_;
};

// The same over two open files (descriptors): libzip reads the archive from
// `readFd` and writes its changed form from the start of `writeFd`; a changed
// archive left without entries is written as an empty one. `failure` (may be
// null) takes the errno of the first write that failed.
zip_source_t *zipRewriteSource(int readFd, int writeFd, int *failure, zip_error_t *error);

} // namespace nvx
