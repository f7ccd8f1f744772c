// The destination on Windows: paths instead of folder handles, reparse
// points refused, links refused for want of the privilege.
#ifdef _WIN32

#include "output/output_file.h"

#include "nvx.h"
#include "names/paths.h"
#include "output/work_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <windows.h>

namespace nvx {

unsigned newFileMode()
{
    return 0666u;
}

unsigned restoredMode(int archiveMode)
{
    return static_cast<unsigned>(archiveMode) & 0777u;
}

// Folders that were there are not told apart here yet: each folder entry
// keeps taking the archive's time, as before.
bool ExtractDestination::madeByThisRun(std::string_view) const
{
    return true;
}

// Links need a privilege here that users seldom have: reported and skipped.
Placement ExtractDestination::symlink(std::string_view entryName, std::string_view,
                                      const EntryMetadata &)
{
    job_->reportRefusal(entryName, Refusal::SpecialFile);
    return Placement::Refused;
}

Placement ExtractDestination::hardLink(std::string_view entryName, std::string_view)
{
    job_->reportRefusal(entryName, Refusal::SpecialFile);
    return Placement::Refused;
}

namespace {

constexpr DWORD noAttributes = INVALID_FILE_ATTRIBUTES;

fs::path pathOfUtf8(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool isReparsePoint(DWORD attributes)
{
    return attributes != noAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

ExtractDestination::ExtractDestination(const Job &job, const fs::path &destDir)
    : root_(destDir), rootText_(utf8Of(destDir)), job_(&job)
{
    if (job_->dryRun()) {
        open_ = true;
        return;
    }
    std::error_code ec;
    fs::create_directories(destDir, ec);
    const DWORD attributes = GetFileAttributesW(destDir.c_str());
    open_ = attributes != noAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ExtractDestination::~ExtractDestination() = default;

// Without descriptors for folders, each element of the way is looked at
// before it is used; a junction or symbolic link (a reparse point) refuses.
Placement ExtractDestination::openFolder(std::string_view relative, fs::path &folder)
{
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

Placement ExtractDestination::placeFolder(std::string_view relative, std::string_view)
{
    fs::path folderPath;
    const Placement placed = openFolder(relative, folderPath);
    if (placed == Placement::Failed)
        noteFailure(std::string(relative), EACCES);
    return placed;
}

Placement ExtractDestination::file(std::string_view entryName, OutputFile &out)
{
    out.discard();
    const std::optional<std::string> name = normalised(entryName);
    if (!name) {
        job_->reportRefusal(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (unselected(*name))
        return Placement::Refused;
    if (*name == ".")
        return Placement::Failed;
    if (job_->dryRun()) {
        out.job_ = job_;
        out.dryOpen_ = true;
        out.entryName_ = std::string(entryName);
        out.position_ = 0;
        out.end_ = 0;
        return Placement::Ready;
    }
    const auto [folderPart, leaf] = splitLast(*name);

    const std::lock_guard<std::mutex> lock(mutex_);
    fs::path folder;
    const Placement placed = openFolder(folderPart, folder);
    if (placed != Placement::Ready) {
        if (placed == Placement::Refused)
            job_->reportRefusal(entryName, Refusal::LinkInDestination);
        return placed;
    }
    const fs::path finalPath = folder / pathOfUtf8(leaf);
    const DWORD attributes = GetFileAttributesW(finalPath.c_str());
    if (isReparsePoint(attributes)) {
        job_->reportRefusal(entryName, Refusal::LinkInDestination);
        return Placement::Refused;
    }
    if (attributes != noAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Placement::Failed;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path tempPath = folder / pathOfUtf8(workFileName());
        // CREATE_NEW: never an existing file; no sharing while it is written.
        HANDLE handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            out.handle_ = handle;
            out.tempPath_ = tempPath;
            out.finalPath_ = finalPath;
            out.entryName_ = std::string(entryName);
            out.displayPath_ = displayPath(*name);
            out.failures_ = failures_;
            out.job_ = job_;
            out.position_ = 0;
            out.end_ = 0;
            return Placement::Ready;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return Placement::Failed;
}

bool OutputFile::isOpen() const
{
    return dryOpen_ || handle_ != nullptr;
}

bool OutputFile::writeAt(const void *data, size_t size, std::int64_t offset)
{
    if (dryOpen_ && offset >= 0) {
        position_ = offset + static_cast<std::int64_t>(size);
        end_ = std::max(end_, position_);
        return true;
    }
    if (!handle_ || offset < 0)
        return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
        return false;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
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
    if (dryOpen_)
        return true;
    if (!handle_)
        return false;
    if (size <= end_)
        return true;
    LARGE_INTEGER to;
    to.QuadPart = size;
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
    if (dryOpen_) {
        dryOpen_ = false;
        return Placement::Ready;
    }
    if (!handle_)
        return Placement::Failed;
    // NTFS keeps the modification time (in 100 ns steps since 1601) and, of the mode, only
    // whether the file may be written.
    if (metadata_.hasTime) {
        const std::int64_t ticks =
            (metadata_.seconds + 11644473600LL) * 10000000LL + metadata_.nanoseconds / 100;
        FILETIME written;
        written.dwLowDateTime = static_cast<DWORD>(ticks);
        written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
        SetFileTime(static_cast<HANDLE>(handle_), nullptr, nullptr, &written);
    }
    const bool closed = closeFile();
    Placement result = Placement::Failed;
    if (closed) {
        if (isReparsePoint(GetFileAttributesW(finalPath_.c_str()))) {
            job_->reportRefusal(entryName_, Refusal::LinkInDestination);
            result = Placement::Refused;
        } else if (MoveFileExW(tempPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            tempPath_.clear();
            result = Placement::Ready;
            if (metadata_.mode >= 0 && !(metadata_.mode & 0200))
                SetFileAttributesW(finalPath_.c_str(), FILE_ATTRIBUTE_READONLY);
        }
    }
    discard();
    return result;
}

void OutputFile::discard()
{
    if (dryOpen_) {
        dryOpen_ = false;
        if (!job_->cancelRequested())
            job_->reportDamage(entryName_);
    }
    closeFile();
    if (!tempPath_.empty())
        DeleteFileW(tempPath_.c_str());
    tempPath_.clear();
}

} // namespace nvx

#endif // _WIN32
