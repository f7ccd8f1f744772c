#include "pack/pack_sources.h"

#include "job/job.h"

#include "nvx.h"
#include "names/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

const char *const changedWhileRead = "file changed as we read it";
const char *const shrankWhileRead =
    "file shrank as we read it; the missing bytes are stored as zeros";

namespace {

#ifndef _WIN32
SourceInfo infoOf(const struct stat &st)
{
    SourceInfo info;
    if (S_ISREG(st.st_mode))
        info.type = SourceType::File;
    else if (S_ISDIR(st.st_mode))
        info.type = SourceType::Folder;
    else if (S_ISLNK(st.st_mode))
        info.type = SourceType::Link;
    else
        info.type = SourceType::Special;
    info.mode = static_cast<std::uint32_t>(st.st_mode) & 07777;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.mtimeNsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    info.ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    info.ctimeNsec = static_cast<std::int32_t>(st.st_ctim.tv_nsec);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    return info;
}
#else
SourceInfo infoOf(const fs::path &path, const fs::file_status &status, std::error_code &ec)
{
    SourceInfo info;
    if (fs::is_symlink(status))
        info.type = SourceType::Link;
    else if (fs::is_directory(status))
        info.type = SourceType::Folder;
    else if (fs::is_regular_file(status))
        info.type = SourceType::File;
    else
        info.type = SourceType::Special;
    info.mode = static_cast<std::uint32_t>(status.permissions()) & 07777;
    if (info.type == SourceType::File) {
        const auto size = fs::file_size(path, ec);
        info.size = ec ? 0 : static_cast<std::int64_t>(size);
    }
    const auto time = fs::last_write_time(path, ec);
    if (!ec) {
        const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since1970);
        info.mtime = seconds.count();
        info.mtimeNsec = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since1970 - seconds).count());
    }
    ec.clear();
    return info;
}
#endif

} // namespace

SourceInfo inspectSource(const fs::path &path)
{
#ifndef _WIN32
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        SourceInfo missing;
        missing.error = errno;
        return missing;
    }
    return infoOf(st);
#else
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        SourceInfo missing;
        missing.error = ec ? ec.value() : ENOENT;
        return missing;
    }
    return infoOf(path, status, ec);
#endif
}

void failToRead(const Job &job, const fs::path &path, int error)
{
    failToRead(job, path, std::generic_category().message(error).c_str());
}

void failToRead(const Job &job, const fs::path &path, const char *reason)
{
    job.setFailureDetail("cannot read \"" + utf8Of(path) + "\": " + reason);
}

int refuseMissingInputs(const Job &job, const std::vector<fs::path> &inputs)
{
    for (const fs::path &input : inputs) {
        const SourceInfo info = inspectSource(input);
        if (info.type == SourceType::Missing) {
            failToRead(job, input, info.error);
            return CannotOpen;
        }
    }
    return Ok;
}

bool readLinkTarget(const Job &job, const fs::path &path, std::string &target)
{
    std::error_code ec;
    const fs::path text = fs::read_symlink(path, ec);
    if (ec) {
        failToRead(job, path, ec.value());
        return false;
    }
    target = utf8Of(text);
    return true;
}

OpenedSource openSource(const Job &job, const fs::path &path, bool followLink)
{
    OpenedSource source;
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status status = followLink ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec) {
        source.info.error = ec.value();
        failToRead(job, path, source.info.error);
        return source;
    }
    if (!fs::is_regular_file(status)) {
        source.info.error = EINVAL;
        failToRead(job, path, "not a regular file");
        return source;
    }
    source.info = infoOf(path, status, ec);
    source.file.reset(::_wfopen(path.c_str(), L"rb"));
    if (!source.file) {
        source.info.error = errno;
        failToRead(job, path, source.info.error);
    }
#else
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // ELOOP: the file was replaced by a link since the walk saw it.
        source.info.error = errno;
        failToRead(job, path, source.info.error);
        return source;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        source.info.error = errno;
        failToRead(job, path, source.info.error);
        ::close(fd);
        return source;
    }
    if (!S_ISREG(st.st_mode)) {
        source.info.error = EINVAL;
        failToRead(job, path, "not a regular file");
        ::close(fd);
        return source;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    source.file.reset(::fdopen(fd, "rb"));
    if (!source.file) {
        source.info.error = errno;
        failToRead(job, path, source.info.error);
        ::close(fd);
        return source;
    }
    source.info = infoOf(st);
#endif
    return source;
}

bool changedSince(std::FILE *file, const SourceInfo &before)
{
#ifdef _WIN32
    const std::int64_t position = _ftelli64(file);
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    const std::int64_t size = _ftelli64(file);
    _fseeki64(file, position, SEEK_SET);
    return size != before.size;
#else
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0)
        return false;
    const SourceInfo now = infoOf(st);
    return now.size != before.size || now.mtime != before.mtime ||
           now.mtimeNsec != before.mtimeNsec || now.ctime != before.ctime ||
           now.ctimeNsec != before.ctimeNsec;
#endif
}

SizedReader::SizedReader(std::FILE *file, const SourceInfo &info)
    : file_(file), info_(info), remaining_(std::max<std::int64_t>(info.size, 0))
{
}

std::int64_t SizedReader::read(void *buffer, std::size_t capacity)
{
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(capacity)));
    std::size_t got = 0;
    if (!shrank_ && wanted > 0) {
        got = std::fread(buffer, 1, wanted, file_);
        if (got < wanted) {
            if (std::ferror(file_)) {
                error_ = errno ? errno : EIO;
                return -1;
            }
            shrank_ = true;
        }
    }
    if (got < wanted)
        std::memset(static_cast<unsigned char *>(buffer) + got, 0, wanted - got);
    remaining_ -= static_cast<std::int64_t>(wanted);
    if (remaining_ == 0 && !checked_) {
        checked_ = true;
        if (shrank_)
            change_ = shrankWhileRead;
        else if (changedSince(file_, info_))
            change_ = changedWhileRead;
    }
    return static_cast<std::int64_t>(wanted);
}

} // namespace nvx
