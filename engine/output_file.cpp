/*
 * Places extracted entries under a destination folder so that no link inside it can send a write
 * elsewhere. ExtractDestination normalises each entry name and walks its folders one component at
 * a time, creating what is missing: on POSIX with openat and O_NOFOLLOW from a descriptor of the
 * root, on Windows by checking each path for reparse points. It then hands out an OutputFile on a
 * new owner-only temporary file in the final folder. The OutputFile is written at any offset;
 * commit() gives it its final mode and renames it over the final name after checking that name
 * once more, while discard(), also run by the destructor, removes an uncommitted temporary file.
 * mutex_ serialises the folder walk and its one-entry cache, and each OutputFile owns its own
 * descriptors.
 */
#include "output_file.h"

#include "paths.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

// The folder part and the final name of a normalised name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view name)
{
    // A name without a slash lies in the destination itself, so its folder part is empty; "a/b/c"
    // splits into "a/b" and "c".
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

std::string temporaryName()
{
    // A fresh random name each call; a clash with an existing file only costs file() another
    // attempt.
    return ".nvx-" + randomHexToken() + ".part";
}

} // namespace

bool ExtractDestination::isOpen() const
{
    return open_;
}

bool ExtractDestination::accepts(std::string_view entryName) const
{
    // Checks the name only; nothing on disk is touched.
    if (normalisedEntryName(entryName))
        return true;
    sink_.report(entryName, Refusal::UnsafeName);
    return false;
}

Placement ExtractDestination::folder(std::string_view entryName)
{
    const std::optional<std::string> name = normalisedEntryName(entryName);
    if (!name) {
        sink_.report(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // "." is the destination itself, walked as an empty path, so only the root is checked.
    const std::string_view relative = *name == "." ? std::string_view() : std::string_view(*name);
#ifdef _WIN32
    fs::path folderPath;
    const Placement placed = openFolder(relative, folderPath);
#else
    int fd = -1;
    const Placement placed = openFolder(relative, fd);
    // Only the walk matters here, since it makes and checks each folder; the descriptor itself is
    // not needed.
    if (fd >= 0)
        ::close(fd);
#endif
    // Only Refused is reported to the sink; Failed goes back to the caller unreported.
    if (placed == Placement::Refused)
        sink_.report(entryName, Refusal::LinkInDestination);
    return placed;
}

OutputFile::~OutputFile()
{
    // An output that was never committed leaves no temporary file behind.
    discard();
}

bool OutputFile::write(const void *data, size_t size)
{
    // Sequential writes continue where the last write, at whatever offset, ended.
    return writeAt(data, size, position_);
}

#ifndef _WIN32

unsigned newFileMode()
{
    // umask() would change the mask for every thread while it is read; the
    // kernel shows it in /proc since Linux 4.7.
    static const unsigned mode = [] {
        // Where /proc gives no Umask line, 022 is assumed. A mask of 027 gives 0666 & ~027 = 0640;
        // the mode is computed once and shared by every commit.
        unsigned mask = 022;
        if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = value;
                    break;
                }
            }
            std::fclose(status);
        }
        return 0666u & ~mask;
    }();
    return mode;
}

ExtractDestination::ExtractDestination(const fs::path &destDir)
{
    std::error_code ec;
    // A failure here is not reported itself; open_ records only whether the folder can then be
    // opened.
    fs::create_directories(destDir, ec);
    rootFd_ = ::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    open_ = rootFd_ >= 0;
}

ExtractDestination::~ExtractDestination()
{
    if (cachedFd_ >= 0)
        ::close(cachedFd_);
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

Placement ExtractDestination::openFolder(std::string_view relative, int &folderFd)
{
    folderFd = -1;
    if (!open_)
        return Placement::Failed;
    // Entries of one folder usually come together.
    if (cachedFd_ >= 0 && relative == cachedName_) {
        // The caller gets its own duplicate to close, so the cache keeps its copy.
        folderFd = ::dup(cachedFd_);
        return folderFd >= 0 ? Placement::Ready : Placement::Failed;
    }
    // Walking from a duplicate of the root lets each step close the previous descriptor without
    // losing rootFd_; an empty path yields the root itself.
    int fd = ::dup(rootFd_);
    if (fd < 0)
        return Placement::Failed;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string part(relative.substr(start, end - start));
        start = end + 1;
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // O_NOFOLLOW makes a symbolic link at any component fail to open instead of being
        // followed, and O_DIRECTORY refuses a plain file.
        int next = ::openat(fd, part.c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            // A missing folder is made with 0777, trimmed by the process umask; EEXIST means it
            // was made meanwhile, and it is then opened like any other.
            if (::mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(fd, part.c_str(), flags);
        }
        if (next < 0) {
            struct stat status {};
            // Telling a link apart from other failures decides whether the entry is reported as
            // refused or merely failed.
            const bool link = ::fstatat(fd, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(status.st_mode);
            ::close(fd);
            return link ? Placement::Refused : Placement::Failed;
        }
        ::close(fd);
        fd = next;
    }
    // The cache holds one folder, the last one walked; if dup fails, the name is emptied so no
    // later lookup matches a closed descriptor.
    if (cachedFd_ >= 0)
        ::close(cachedFd_);
    cachedFd_ = ::dup(fd);
    cachedName_ = cachedFd_ >= 0 ? std::string(relative) : std::string();
    folderFd = fd;
    return Placement::Ready;
}

Placement ExtractDestination::file(std::string_view entryName, OutputFile &out)
{
    // Whatever out still holds is dropped first, whatever happens next.
    out.discard();
    const std::optional<std::string> name = normalisedEntryName(entryName);
    if (!name) {
        sink_.report(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (*name == ".")
        return Placement::Failed; // a file cannot take the destination's own place
    const auto [folderPart, leaf] = splitLast(*name);
    const std::string finalName(leaf);

    const std::lock_guard<std::mutex> lock(mutex_);
    int folderFd = -1;
    const Placement placed = openFolder(folderPart, folderFd);
    if (placed != Placement::Ready) {
        if (placed == Placement::Refused)
            sink_.report(entryName, Refusal::LinkInDestination);
        return placed;
    }
    struct stat status {};
    // An existing regular file is allowed and replaced at commit; a link is refused and a folder
    // fails.
    if (::fstatat(folderFd, finalName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
            ::close(folderFd);
            sink_.report(entryName, Refusal::LinkInDestination);
            return Placement::Refused;
        }
        if (S_ISDIR(status.st_mode)) {
            ::close(folderFd);
            return Placement::Failed;
        }
    }
    // Up to 16 names are tried, retrying only when the name already exists; mode 0600 keeps the
    // partial data owner-only until commit.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tempName = temporaryName();
        const int fd = ::openat(folderFd, tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // From here out owns folderFd, which commit and discard use and close; on every
            // failure path it is closed in this method instead.
            out.folderFd_ = folderFd;
            out.fd_ = fd;
            out.tempName_ = std::move(tempName);
            out.finalName_ = finalName;
            out.entryName_ = std::string(entryName);
            out.sink_ = sink_;
            out.position_ = 0;
            out.end_ = 0;
            return Placement::Ready;
        }
        if (errno != EEXIST)
            break;
    }
    ::close(folderFd);
    return Placement::Failed;
}

bool OutputFile::isOpen() const
{
    return fd_ >= 0;
}

bool OutputFile::writeAt(const void *data, size_t size, std::int64_t offset)
{
    if (fd_ < 0 || offset < 0)
        return false;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // pwrite uses no shared file position, and a short write continues from where it stopped;
        // a write of zero bytes ends the loop as a failure.
        const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    // position_ and end_ move only once the whole buffer is written.
    position_ = offset;
    if (offset > end_)
        end_ = offset;
    return true;
}

bool OutputFile::extendTo(std::int64_t size)
{
    if (fd_ < 0)
        return false;
    // Only grows the file: ftruncate pads with zero bytes, so a run of zeros at the end need not
    // be written, and a smaller size leaves the file as it is.
    if (size <= end_)
        return true;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return false;
    end_ = size;
    return true;
}

bool OutputFile::closeFile()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    // fd_ is cleared before close, so a second call does nothing even when close reports an error.
    fd_ = -1;
    return ::close(fd) == 0;
}

Placement OutputFile::commit()
{
    if (fd_ < 0)
        return Placement::Failed;
    // Owner-only while it was written; the mode of any new file once it is done.
    const bool moded = ::fchmod(fd_, newFileMode()) == 0;
    // A full disk may only show when the file is closed.
    const bool closed = closeFile();
    Placement result = Placement::Failed;
    struct stat status {};
    if (moded && closed) {
        // Checked again because a link may have appeared at the final name since file(); renameat
        // then replaces an existing regular file in one step.
        if (::fstatat(folderFd_, finalName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            sink_.report(entryName_, Refusal::LinkInDestination);
            result = Placement::Refused;
        } else if (::renameat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str()) == 0) {
            // Cleared so discard leaves the committed file, and the name it came from, alone.
            tempName_.clear();
            result = Placement::Ready;
        }
    }
    // Either way the folder descriptor is closed and any uncommitted temporary file removed.
    discard();
    return result;
}

void OutputFile::discard()
{
    // Calling it again does nothing, since each handle is reset once released.
    closeFile();
    if (folderFd_ >= 0) {
        if (!tempName_.empty())
            ::unlinkat(folderFd_, tempName_.c_str(), 0);
        ::close(folderFd_);
        folderFd_ = -1;
    }
    tempName_.clear();
}

#else // _WIN32

unsigned newFileMode()
{
    // No umask is read here; the value is the plain default.
    return 0666u;
}

namespace {

constexpr DWORD noAttributes = INVALID_FILE_ATTRIBUTES;

fs::path pathOfUtf8(std::string_view utf8)
{
    // Entry names are UTF-8, and building the path from a u8string makes it read them as such.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool isReparsePoint(DWORD attributes)
{
    // A missing file, which has no attributes, is not a reparse point.
    return attributes != noAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

ExtractDestination::ExtractDestination(const fs::path &destDir) : root_(destDir)
{
    std::error_code ec;
    fs::create_directories(destDir, ec);
    const DWORD attributes = GetFileAttributesW(destDir.c_str());
    // There is no handle to hold, so open_ only needs the root to be a folder.
    open_ = attributes != noAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ExtractDestination::~ExtractDestination() = default;

// Without descriptors for folders, each element of the way is looked at
// before it is used; a junction or symbolic link (a reparse point) refuses.
Placement ExtractDestination::openFolder(std::string_view relative, fs::path &folder)
{
    // Starts from the root path and appends one component at a time; an empty relative path checks
    // nothing and gives the root.
    folder = root_;
    if (!open_)
        return Placement::Failed;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        folder /= pathOfUtf8(relative.substr(start, end - start));
        start = end + 1;
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == noAttributes) {
            // ERROR_ALREADY_EXISTS means the folder was made meanwhile; its attributes are read
            // again either way, so it is checked like one that was already there.
            if (!CreateDirectoryW(folder.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                return Placement::Failed;
            attributes = GetFileAttributesW(folder.c_str());
        }
        if (isReparsePoint(attributes))
            return Placement::Refused;
        if (attributes == noAttributes || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Placement::Failed;
    }
    return Placement::Ready;
}

Placement ExtractDestination::file(std::string_view entryName, OutputFile &out)
{
    out.discard();
    const std::optional<std::string> name = normalisedEntryName(entryName);
    if (!name) {
        sink_.report(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (*name == ".")
        return Placement::Failed;
    const auto [folderPart, leaf] = splitLast(*name);

    const std::lock_guard<std::mutex> lock(mutex_);
    fs::path folder;
    const Placement placed = openFolder(folderPart, folder);
    if (placed != Placement::Ready) {
        if (placed == Placement::Refused)
            sink_.report(entryName, Refusal::LinkInDestination);
        return placed;
    }
    const fs::path finalPath = folder / pathOfUtf8(leaf);
    const DWORD attributes = GetFileAttributesW(finalPath.c_str());
    if (isReparsePoint(attributes)) {
        sink_.report(entryName, Refusal::LinkInDestination);
        return Placement::Refused;
    }
    if (attributes != noAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Placement::Failed;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path tempPath = folder / pathOfUtf8(temporaryName());
        // CREATE_NEW: never an existing file; no sharing while it is written.
        HANDLE handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // No folder descriptor passes to out here; it keeps both full paths instead.
            out.handle_ = handle;
            out.tempPath_ = tempPath;
            out.finalPath_ = finalPath;
            out.entryName_ = std::string(entryName);
            out.sink_ = sink_;
            out.position_ = 0;
            out.end_ = 0;
            return Placement::Ready;
        }
        // Any error other than a name clash ends the attempts.
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return Placement::Failed;
}

bool OutputFile::isOpen() const
{
    return handle_ != nullptr;
}

bool OutputFile::writeAt(const void *data, size_t size, std::int64_t offset)
{
    if (!handle_ || offset < 0)
        return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    // The position is set once; WriteFile then advances it by what each piece wrote.
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
        return false;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // WriteFile takes a DWORD count, so a larger buffer goes out in pieces of at most
        // 0x40000000 bytes (1 GiB).
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &written, nullptr) ||
            written == 0)
            return false;
        bytes += written;
        size -= written;
        offset += written;
    }
    position_ = offset;
    if (offset > end_)
        end_ = offset;
    return true;
}

bool OutputFile::extendTo(std::int64_t size)
{
    if (!handle_)
        return false;
    if (size <= end_)
        return true;
    LARGE_INTEGER to;
    to.QuadPart = size;
    // SetEndOfFile cuts or extends the file at the pointer; a later writeAt sets its own position
    // first.
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(static_cast<HANDLE>(handle_)))
        return false;
    end_ = size;
    return true;
}

bool OutputFile::closeFile()
{
    if (!handle_)
        return true;
    HANDLE handle = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    return CloseHandle(handle) != 0;
}

Placement OutputFile::commit()
{
    if (!handle_)
        return Placement::Failed;
    // A failed close fails the commit and leaves any existing file under the final name in place.
    const bool closed = closeFile();
    Placement result = Placement::Failed;
    if (closed) {
        if (isReparsePoint(GetFileAttributesW(finalPath_.c_str()))) {
            sink_.report(entryName_, Refusal::LinkInDestination);
            result = Placement::Refused;
        } else if (MoveFileExW(tempPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            tempPath_.clear();
            result = Placement::Ready;
        }
    }
    discard();
    return result;
}

void OutputFile::discard()
{
    closeFile();
    // Calling it again does nothing once tempPath_ is cleared.
    if (!tempPath_.empty())
        DeleteFileW(tempPath_.c_str());
    tempPath_.clear();
}

#endif

} // namespace nvx
