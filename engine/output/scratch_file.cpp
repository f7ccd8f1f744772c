#include "output/scratch_file.h"

#include "names/paths.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windef.h's old pointer qualifiers would swallow the parameter named `near`.
#undef near
#undef far
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

#ifdef _WIN32
using ssize_t = long long;

ssize_t readAt(int fd, void *data, size_t size, std::int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _read(fd, data, chunk);
}

ssize_t writeAt(int fd, const void *data, size_t size, std::int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _write(fd, data, chunk);
}

bool truncateTo(int fd, std::int64_t size)
{
    return _chsize_s(fd, size) == 0;
}
#else
ssize_t readAt(int fd, void *data, size_t size, std::int64_t offset)
{
    ssize_t n;
    do
        n = ::pread(fd, data, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeAt(int fd, const void *data, size_t size, std::int64_t offset)
{
    ssize_t n;
    do
        n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

bool truncateTo(int fd, std::int64_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}
#endif

bool writeAll(int fd, const void *data, size_t size, std::int64_t offset)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = writeAt(fd, bytes, size, offset);
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The state of the libzip source over a scratch file: one read position for
// libzip's reading side and one write position for the archive it writes.
// A source that rewrites an archive reads one file and writes another.
struct SourceState {
    int fd = -1;      // where libzip reads
    int writeFd = -1; // where it writes
    int *failure = nullptr; // the first errno of writing
    std::int64_t *size = nullptr; // the length of what is read
    std::int64_t *written = nullptr; // the length of what is written
    std::int64_t readAt = 0;
    std::int64_t writeAt = 0;
    bool rewrite = false;
    // A rewrite gathers libzip's small writes into large ones.
    std::vector<char> pending;
    std::int64_t pendingAt = 0;
    int ownFailure = 0;
    std::int64_t ownSize = 0;
    std::int64_t ownWritten = 0;
    zip_error_t error;
};

constexpr size_t pendingLimit = 1 << 20;

bool failWrite(SourceState *state)
{
    if (*state->failure == 0)
        *state->failure = errno ? errno : ENOSPC;
    zip_error_set(&state->error, ZIP_ER_WRITE, errno);
    return false;
}

// What a rewrite gathered goes to the file.
bool flushPending(SourceState *state)
{
    if (state->pending.empty())
        return true;
    const bool written =
        writeAll(state->writeFd, state->pending.data(), state->pending.size(), state->pendingAt);
    state->pending.clear();
    return written || failWrite(state);
}

// The end record of a zip archive without entries.
constexpr unsigned char emptyZip[22] = {'P', 'K', 5, 6};

zip_int64_t sourceCallback(void *userdata, void *data, zip_uint64_t length,
                           zip_source_cmd_t command)
{
    auto *state = static_cast<SourceState *>(userdata);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &state->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(*state->size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
        state->readAt = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const std::int64_t left = *state->size - state->readAt;
        const size_t want = left <= 0 ? 0
                                      : static_cast<size_t>(std::min<zip_uint64_t>(
                                            length, static_cast<zip_uint64_t>(left)));
        if (want == 0)
            return 0;
        const ssize_t n = readAt(state->fd, data, want, state->readAt);
        if (n < 0) {
            zip_error_set(&state->error, ZIP_ER_READ, errno);
            return -1;
        }
        state->readAt += n;
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(state->readAt), static_cast<zip_uint64_t>(*state->size), data,
            length, &state->error);
        if (at < 0)
            return -1;
        state->readAt = at;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return state->readAt;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        // A new archive starts from nothing, and a dropped one leaves nothing.
        state->writeAt = 0;
        state->pending.clear();
        if (!truncateTo(state->writeFd, 0)) {
            zip_error_set(&state->error, ZIP_ER_WRITE, errno);
            return -1;
        }
        *state->written = 0;
        // A changed archive with nothing left is still an archive.
        if (command == ZIP_SOURCE_REMOVE && state->rewrite) {
            if (!writeAll(state->writeFd, emptyZip, sizeof(emptyZip), 0)) {
                zip_error_set(&state->error, ZIP_ER_WRITE, errno);
                return -1;
            }
            *state->written = sizeof(emptyZip);
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        if (state->rewrite) {
            if (state->pending.empty())
                state->pendingAt = state->writeAt;
            const auto *bytes = static_cast<const char *>(data);
            state->pending.insert(state->pending.end(), bytes, bytes + length);
            if (state->pending.size() >= pendingLimit && !flushPending(state))
                return -1;
        } else if (!writeAll(state->writeFd, data, static_cast<size_t>(length), state->writeAt)) {
            failWrite(state);
            return -1;
        }
        state->writeAt += static_cast<std::int64_t>(length);
        if (state->writeAt > *state->written)
            *state->written = state->writeAt;
        return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
        if (!flushPending(state))
            return -1;
        const zip_int64_t at = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(state->writeAt), static_cast<zip_uint64_t>(*state->written),
            data, length, &state->error);
        if (at < 0)
            return -1;
        state->writeAt = at;
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return state->writeAt;
    case ZIP_SOURCE_COMMIT_WRITE:
        return flushPending(state) ? 0 : -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&state->error);
        delete state;
        return 0;
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

#ifndef _WIN32
// Where O_TMPFILE is missing (an older kernel, some file systems): a new
// name, unlinked as soon as it is open.
int createUnlinked(const fs::path &folder)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path path = folder / (".nvx-scratch-" + randomHexToken());
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(path.c_str());
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
#endif

} // namespace

ScratchFile::~ScratchFile()
{
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
    }
}

bool ScratchFile::create(const fs::path &near)
{
    std::error_code ec;
    fs::path folder = near.empty() ? fs::path(".") : near;
    while (!fs::is_directory(folder, ec) && folder.has_relative_path() &&
           folder.parent_path() != folder)
        folder = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    folder_ = folder;
#ifdef _WIN32
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        const fs::path path = folder / (".nvx-scratch-" + randomHexToken());
        // Deleted by the system when the last handle closes, also on a kill.
        HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS)
                return false;
            continue;
        }
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            CloseHandle(handle);
            return false;
        }
    }
#else
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd_ < 0)
        fd_ = createUnlinked(folder);
#endif
    size_ = 0;
    if (fd_ < 0)
        error_ = errno ? errno : EACCES;
    return fd_ >= 0;
}

bool ScratchFile::write(const void *data, size_t size)
{
    if (fd_ < 0)
        return false;
    if (!writeAll(fd_, data, size, size_)) {
        if (error_ == 0)
            error_ = errno ? errno : ENOSPC;
        return false;
    }
    size_ += static_cast<std::int64_t>(size);
    return true;
}

std::FILE *ScratchFile::reopenForReading() const
{
    if (fd_ < 0)
        return nullptr;
#ifdef _WIN32
    const int copy = _dup(fd_);
    if (copy < 0)
        return nullptr;
    std::FILE *stream = _fdopen(copy, "rb");
    if (!stream)
        _close(copy);
#else
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return nullptr;
    std::FILE *stream = ::fdopen(copy, "rb");
    if (!stream)
        ::close(copy);
#endif
    if (stream)
        std::rewind(stream);
    return stream;
}

std::FILE *ScratchFile::reopenIndependently() const
{
#ifdef _WIN32
    return nullptr;
#else
    if (fd_ < 0)
        return nullptr;
    // A descriptor from dup() shares the read position; opening the file
    // anew through /proc (it has no name) gives one of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = ::fdopen(fd, "rb");
    if (!stream)
        ::close(fd);
    return stream;
#endif
}

namespace {

zip_source_t *makeSource(SourceState *state, zip_error_t *error)
{
    zip_error_init(&state->error);
    zip_source_t *source = zip_source_function_create(sourceCallback, state, error);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

// Where an archive is read from one file and written into another.
SourceState *rewriteState(int readFd, int writeFd)
{
#ifdef _WIN32
    const std::int64_t size = _lseeki64(readFd, 0, SEEK_END);
#else
    const std::int64_t size = ::lseek(readFd, 0, SEEK_END);
#endif
    if (size < 0)
        return nullptr;
    auto *state = new (std::nothrow) SourceState;
    if (!state)
        return nullptr;
    state->fd = readFd;
    state->writeFd = writeFd;
    state->rewrite = true;
    state->ownSize = size;
    state->size = &state->ownSize;
    state->written = &state->ownWritten;
    state->failure = &state->ownFailure;
    return state;
}

} // namespace

zip_source_t *ScratchFile::zipWriteSource(zip_error_t *error)
{
    if (fd_ < 0)
        return nullptr;
    auto *state = new (std::nothrow) SourceState;
    if (!state)
        return nullptr;
    state->fd = fd_;
    state->writeFd = fd_;
    state->size = &size_;
    state->written = &size_;
    state->failure = &error_;
    return makeSource(state, error);
}

zip_source_t *ScratchFile::zipRewriteSource(ScratchFile &into, zip_error_t *error) const
{
    if (fd_ < 0 || into.fd_ < 0)
        return nullptr;
    SourceState *state = rewriteState(fd_, into.fd_);
    if (!state)
        return nullptr;
    state->written = &into.size_;
    state->failure = &into.error_;
    return makeSource(state, error);
}

zip_source_t *zipRewriteSource(int readFd, int writeFd, int *failure, zip_error_t *error)
{
    SourceState *state = rewriteState(readFd, writeFd);
    if (!state)
        return nullptr;
    if (failure)
        state->failure = failure;
    return makeSource(state, error);
}

std::string ScratchFile::failure() const
{
    if (error_ == 0)
        return {};
    return "cannot write a temporary file in \"" + utf8Of(folder_) + "\": " +
           std::strerror(error_);
}

} // namespace nvx
