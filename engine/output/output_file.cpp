// The destination on POSIX systems, and what both systems share; the
// Windows half is in output_file_windows.cpp.
#include "output/output_file.h"

#include "nvx.h"
#include "names/paths.h"
#include "output/work_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace nvx {

std::pair<std::string_view, std::string_view> splitLast(std::string_view name)
{
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// Whether a link in the folder `folder` (normalised, "" for the root) to
// `target` stays inside the destination: relative, its ".." only at the
// start (so no link met on the way can lead them elsewhere) and no more of
// them than the folder is deep.
bool linkStaysInside(std::string_view folder, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    size_t depth =
        folder.empty() ? 0 : static_cast<size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        const std::string_view element = target.substr(start, end - start);
        if (element == "..") {
            if (named || depth == 0)
                return false;
            --depth;
        } else if (!element.empty() && element != ".") {
            named = true;
        }
        start = end + 1;
    }
    return true;
}

void WriteFailureNote::note(std::string text)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_)
        first_ = std::move(text);
}

std::optional<std::string> WriteFailureNote::first() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

std::string ExtractDestination::displayPath(std::string_view relative) const
{
    if (relative.empty() || relative == ".")
        return rootText_;
    return rootText_ + "/" + std::string(relative);
}

void ExtractDestination::noteFailure(const std::string &relative, int error)
{
    failures_->note("cannot write \"" + displayPath(relative) + "\": " + std::strerror(error));
}

int reportWriteFailure(const ExtractDestination &dest)
{
    if (const std::optional<std::string> failure = dest.writeFailure())
        dest.job().setFailureDetail(*failure);
    return WriteFailed;
}

bool OutputFile::fail(int error)
{
    if (failures_)
        failures_->note("cannot write \"" + displayPath_ + "\": " + std::strerror(error));
    return false;
}

bool ExtractDestination::isOpen() const
{
    return open_;
}

std::optional<std::string> ExtractDestination::normalised(std::string_view entryName) const
{
#ifdef _WIN32
    // A device, a stream of another file or a name Windows would change is not a file here.
    std::optional<std::string> name = normalisedEntryName(entryName, backslashSeparates_);
    if (name && !isWindowsSafeName(*name))
        return std::nullopt;
    return name;
#else
    return normalisedEntryName(entryName, backslashSeparates_);
#endif
}

bool ExtractDestination::accepts(std::string_view entryName) const
{
    if (normalised(entryName))
        return true;
    job_->reportRefusal(entryName, Refusal::UnsafeName);
    return false;
}

Placement ExtractDestination::folder(std::string_view entryName, const EntryMetadata &metadata)
{
    const std::optional<std::string> name = normalised(entryName);
    if (!name) {
        job_->reportRefusal(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (unselected(*name))
        return Placement::Refused;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (job_->dryRun())
        return Placement::Ready;
    const std::string_view relative = *name == "." ? std::string_view() : std::string_view(*name);
    const Placement placed = placeFolder(relative, entryName);
    if (placed == Placement::Refused)
        job_->reportRefusal(entryName, Refusal::LinkInDestination);
    if (placed == Placement::Ready && (metadata.mode >= 0 || metadata.hasTime) &&
        !relative.empty() && madeByThisRun(relative))
        folderMetadata_.emplace_back(std::string(relative), metadata);
    return placed;
}

void ExtractDestination::special(std::string_view entryName)
{
    if (const std::optional<std::string> name = normalised(entryName); name && unselected(*name))
        return;
    job_->reportRefusal(entryName, Refusal::SpecialFile);
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::write(const void *data, size_t size)
{
    if (dryOpen_) {
        position_ += static_cast<std::int64_t>(size);
        end_ = std::max(end_, position_);
        return true;
    }
    return writeAt(data, size, position_);
}

#ifndef _WIN32

void PlacedFiles::record(const std::string &name, dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = {device, inode};
}

bool PlacedFiles::isStill(const std::string &name, dev_t device, ino_t inode) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(name);
    return it != files_.end() && it->second == std::make_pair(device, inode);
}

std::string freeNameBeside(int folderFd, const std::string &name)
{
    // "report.txt" -> "report (1).txt"; a name without an extension, or one
    // that only starts with a dot, gets the number at its end.
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    struct stat status {};
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (::fstatat(folderFd, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return candidate;
    }
}

bool ExtractDestination::madeByThisRun(std::string_view relative) const
{
    return folders_.count(std::string(relative)) > 0;
}

namespace {

unsigned processUmask()
{
    // umask() would change the mask for every thread while it is read; the
    // kernel shows it in /proc since Linux 4.7.
    static const unsigned mask = [] {
        unsigned value = 022;
        if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                if (std::sscanf(line, "Umask: %o", &value) == 1)
                    break;
            }
            std::fclose(status);
        }
        return value & 0777u;
    }();
    return mask;
}

// A failure of futimens on an odd file system costs the time, not the file.
void setTimes(int fd, const char *name, const EntryMetadata &metadata)
{
    if (!metadata.hasTime)
        return;
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(metadata.seconds), metadata.nanoseconds},
    };
    if (name)
        ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW);
    else
        ::futimens(fd, times);
}

} // namespace

unsigned newFileMode()
{
    return 0666u & ~processUmask();
}

unsigned restoredMode(int archiveMode)
{
    return static_cast<unsigned>(archiveMode) & 0777u & ~processUmask();
}

namespace {

// File systems without unnamed files answer O_TMPFILE with one of these.
bool lacksUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Local file systems report a full disk at the write, never first at the close.
bool closeReportsLate(int folderFd)
{
    struct statfs fs {};
    if (::fstatfs(folderFd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

// Gives an unnamed file the name `name` in the folder.
bool linkUnnamed(int fd, int folderFd, const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc, the same needs a privilege most processes lack.
    return errno == ENOENT && ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

FolderHandle::FolderHandle(int descriptor) : fd(descriptor) {}

bool FolderHandle::flushBeforeNaming() const
{
    int known = flush_.load(std::memory_order_relaxed);
    if (known < 0) {
        known = closeReportsLate(fd) ? 1 : 0;
        flush_.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

FolderHandle::~FolderHandle()
{
    if (fd >= 0)
        ::close(fd);
}

ExtractDestination::ExtractDestination(const Job &job, const fs::path &destDir)
    : rootText_(utf8Of(destDir)), job_(&job)
{
    if (job_->dryRun()) {
        open_ = true;
        return;
    }
    std::error_code ec;
    // The folders made on the way to the destination are this run's too.
    std::vector<fs::path> missing;
    for (fs::path at = destDir; !at.empty() && !fs::exists(fs::symlink_status(at, ec));
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    fs::create_directories(destDir, ec);
    if (created_) {
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            created_->add(utf8Of(*it), true);
    }
    rootFd_ = ::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    open_ = rootFd_ >= 0;
    if (!open_) {
        noteFailure("", errno);
        return;
    }
    root_ = std::make_shared<const FolderHandle>(rootFd_);
}

ExtractDestination::~ExtractDestination()
{
    // Folders last, deepest first: writing inside a folder changes its time,
    // and a read-only folder could not take its files.
    for (auto it = folderMetadata_.rbegin(); it != folderMetadata_.rend(); ++it) {
        SharedFolder folder;
        if (openFolder(it->first, it->first, folder) != Placement::Ready)
            continue;
        if (it->second.mode >= 0)
            ::fchmod(folder->fd, restoredMode(it->second.mode));
        setTimes(folder->fd, nullptr, it->second);
    }
    // The root's descriptor closes with the last file that holds it.
}

Placement ExtractDestination::openFolder(std::string_view relative, std::string_view entryName,
                                         SharedFolder &folder)
{
    folder.reset();
    if (!open_)
        return Placement::Failed;
    // From the deepest folder on the way that is open already: entries of one
    // folder, and of its neighbours, usually come together.
    SharedFolder at = root_;
    size_t start = 0;
    for (size_t end = relative.size(); end > 0 && end != std::string_view::npos;
         end = relative.rfind('/', end - 1)) {
        if (const auto open = openFolders_.find(std::string(relative.substr(0, end)));
            open != openFolders_.end()) {
            at = open->second;
            start = end + 1;
            break;
        }
    }
    // In a folder this run made, a name it has not made yet is free.
    bool madeHere = start > 0 && madeByThisRun(relative.substr(0, start - 1));
    // A handle per folder walked, kept for the next entries; a bounded number.
    if (openFolders_.size() >= keptFolders)
        openFolders_.clear();
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string part(relative.substr(start, end - start));
        std::string soFar(relative.substr(0, end));
        start = end + 1;
        // An earlier entry's file, maybe not written yet, holds this name.
        if (const auto file = files_.find(soFar); file != files_.end()) {
            failures_->note("\"" + std::string(entryName) + "\" and \"" + file->second +
                            "\" need the same name, once as a folder and once as a file");
            return Placement::Failed;
        }
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int fd = at->fd;
        const bool surelyMissing = madeHere && folders_.count(soFar) == 0;
        int next = surelyMissing ? -1 : ::openat(fd, part.c_str(), flags);
        int error = surelyMissing ? ENOENT : errno;
        if (next < 0 && error == ENOENT) {
            const bool made = ::mkdirat(fd, part.c_str(), 0777) == 0;
            error = errno;
            if (made) {
                folders_.emplace(soFar, std::string(entryName));
                if (created_)
                    created_->add(displayPath(soFar), true);
            }
            if (made || error == EEXIST) {
                next = ::openat(fd, part.c_str(), flags);
                error = errno;
            }
        }
        if (next < 0) {
            struct stat status {};
            const bool link = ::fstatat(fd, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(status.st_mode);
            if (link)
                return Placement::Refused;
            noteFailure(soFar, error);
            return Placement::Failed;
        }
        madeHere = folders_.count(soFar) > 0;
        at = std::make_shared<const FolderHandle>(next);
        openFolders_.emplace(std::move(soFar), at);
    }
    folder = std::move(at);
    return Placement::Ready;
}

Placement ExtractDestination::placeFolder(std::string_view relative, std::string_view entryName)
{
    SharedFolder folder;
    return openFolder(relative, entryName, folder);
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
        return Placement::Failed; // a file cannot take the destination's own place
    if (job_->dryRun()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        files_.emplace(*name, std::string(entryName));
        linkNames_.erase(*name);
        out.job_ = job_;
        out.dryOpen_ = true;
        out.entryName_ = std::string(entryName);
        out.position_ = 0;
        out.end_ = 0;
        return Placement::Ready;
    }
    const auto [folderPart, leaf] = splitLast(*name);
    std::string finalName(leaf);
    bool replacing = false;

    const std::lock_guard<std::mutex> lock(mutex_);
    SharedFolder folder;
    const Placement placed = openFolder(folderPart, entryName, folder);
    if (placed != Placement::Ready) {
        if (placed == Placement::Refused)
            job_->reportRefusal(entryName, Refusal::LinkInDestination);
        return placed;
    }
    const int folderFd = folder->fd;
    // A folder this run made holds only what this run put there: a name it
    // has not given out is free (should another program take it meanwhile,
    // the file is named as over a file of this run's).
    const bool known = files_.count(*name) > 0 || folders_.count(*name) > 0 ||
                       linkNames_.count(*name) > 0;
    const bool freeHere = !known && !folderPart.empty() && madeByThisRun(folderPart);
    // What a killed earlier run left in this folder goes before anything is written here.
    if (!freeHere && swept_.emplace(folderPart).second)
        removeDeadRunWorkFiles(folderFd);
    struct stat status {};
    if (!freeHere && ::fstatat(folderFd, finalName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
            job_->reportRefusal(entryName, Refusal::LinkInDestination);
            return Placement::Refused;
        }
        if (S_ISDIR(status.st_mode)) {
            const auto owner = folders_.find(*name);
            failures_->note(owner != folders_.end()
                                ? "\"" + std::string(entryName) + "\" and \"" + owner->second +
                                      "\" need the same name, once as a file and once as a folder"
                                : "cannot write \"" + displayPath(*name) +
                                      "\": a folder of that name is in the way");
            return Placement::Failed;
        }
        // A file of the user's, not one of this run's entries (a later
        // entry of the same name still wins): theirs to decide.
        if (files_.find(*name) == files_.end()) {
            switch (job_->overwriteFor(displayPath(*name))) {
            case Overwrite::Skip:
                job_->reportRefusal(entryName, Refusal::KeptExisting);
                return Placement::Refused;
            case Overwrite::KeepBoth:
                finalName = freeNameBeside(folderFd, finalName);
                break;
            default:
                replacing = true;
                break;
            }
        }
    }
    // An unnamed file gets its name through /proc; without it, a named one.
    static const bool canLinkUnnamed = ::access("/proc/self/fd", X_OK) == 0;
    int fd = canLinkUnnamed ? ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    std::string tempName;
    if (fd < 0 && (!canLinkUnnamed || lacksUnnamedFiles(errno))) {
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            tempName = workFileName();
            fd = ::openat(folderFd, tempName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        noteFailure(*name, errno);
        return Placement::Failed;
    }
    files_.emplace(*name, std::string(entryName));
    linkNames_.erase(*name);
    out.folder_ = std::move(folder);
    out.placed_ = placed_;
    out.normalisedName_ = *name;
    out.fd_ = fd;
    out.tempName_ = std::move(tempName);
    out.unnamed_ = out.tempName_.empty();
    out.finalName_ = finalName;
    out.replacing_ = replacing;
    out.standsAlone_ = !known && !replacing;
    out.entryName_ = std::string(entryName);
    out.displayPath_ = displayPath(folderPart.empty() ? finalName
                                                      : std::string(folderPart) + "/" + finalName);
    out.failures_ = failures_;
    out.job_ = job_;
    out.created_ = created_;
    out.position_ = 0;
    out.end_ = 0;
    return Placement::Ready;
}

Placement ExtractDestination::rename(int folderFd, const std::string &tempName,
                                     const std::string &finalName, std::string_view entryName,
                                     const std::string &normalisedName, bool recordAsFile)
{
    struct stat status {};
    if (::fstatat(folderFd, finalName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
        ::unlinkat(folderFd, tempName.c_str(), 0);
        failures_->note("cannot write \"" + displayPath(normalisedName) +
                        "\": a folder of that name is in the way");
        return Placement::Failed;
    }
    const bool existed = ::fstatat(folderFd, finalName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(folderFd, tempName.c_str(), folderFd, finalName.c_str()) != 0) {
        noteFailure(normalisedName, errno);
        ::unlinkat(folderFd, tempName.c_str(), 0);
        return Placement::Failed;
    }
    if (created_ && !existed)
        created_->add(displayPath(normalisedName), false);
    // A link made here is on disk at once: an entry below it is refused as
    // written through a link, not taken for a clash.
    if (recordAsFile)
        files_.emplace(normalisedName, std::string(entryName));
    return Placement::Ready;
}

Placement ExtractDestination::symlink(std::string_view entryName, std::string_view target,
                                      const EntryMetadata &metadata)
{
    const std::optional<std::string> name = normalised(entryName);
    if (!name || *name == ".") {
        job_->reportRefusal(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (unselected(*name))
        return Placement::Refused;
    const auto [folderPart, leaf] = splitLast(*name);
    if (!linkStaysInside(folderPart, target)) {
        job_->reportRefusal(entryName, Refusal::LinkOutside);
        return Placement::Refused;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    linkNames_.insert(*name);
    if (job_->dryRun())
        return Placement::Ready;
    SharedFolder folder;
    const Placement placed = openFolder(folderPart, entryName, folder);
    if (placed != Placement::Ready) {
        if (placed == Placement::Refused)
            job_->reportRefusal(entryName, Refusal::LinkInDestination);
        return placed;
    }
    // Made under a work name, then renamed: an existing name is replaced, never followed.
    const std::string tempName = workFileName();
    Placement result = Placement::Failed;
    if (::symlinkat(std::string(target).c_str(), folder->fd, tempName.c_str()) == 0) {
        setTimes(folder->fd, tempName.c_str(), metadata);
        result = rename(folder->fd, tempName, std::string(leaf), entryName, *name, false);
    } else {
        noteFailure(*name, errno);
    }
    return result;
}

Placement ExtractDestination::hardLink(std::string_view entryName, std::string_view targetEntry)
{
    const std::optional<std::string> name = normalised(entryName);
    const std::optional<std::string> target = normalised(targetEntry);
    if (!name || *name == ".") {
        job_->reportRefusal(entryName, Refusal::UnsafeName);
        return Placement::Refused;
    }
    if (unselected(*name))
        return Placement::Refused;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only to a regular file of this run: a name a symbolic link took since
    // would make the new name that link, judged where it never was.
    if (!target || files_.find(*target) == files_.end() || linkNames_.count(*target) > 0) {
        job_->reportRefusal(entryName, Refusal::LinkToNothing);
        return Placement::Refused;
    }
    if (job_->dryRun()) {
        files_.emplace(*name, std::string(entryName));
        linkNames_.erase(*name);
        return Placement::Ready;
    }
    const auto [targetFolder, targetLeaf] = splitLast(*target);
    const auto [folderPart, leaf] = splitLast(*name);
    SharedFolder from;
    SharedFolder to;
    Placement placed = openFolder(targetFolder, targetEntry, from);
    if (placed == Placement::Ready)
        placed = openFolder(folderPart, entryName, to);
    const int fromFd = from ? from->fd : -1;
    const int toFd = to ? to->fd : -1;
    Placement result = placed;
    if (placed == Placement::Refused) {
        job_->reportRefusal(entryName, Refusal::LinkInDestination);
    } else if (placed == Placement::Ready) {
        const std::string tempName = workFileName();
        struct stat status {};
        // Still the very file this run placed there, as the link is made.
        if (::fstatat(fromFd, std::string(targetLeaf).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || !placed_->isStill(*target, status.st_dev, status.st_ino)) {
            job_->reportRefusal(entryName, Refusal::LinkToNothing);
            result = Placement::Refused;
        } else if (::linkat(fromFd, std::string(targetLeaf).c_str(), toFd, tempName.c_str(), 0) ==
                   0) {
            result = rename(toFd, tempName, std::string(leaf), entryName, *name, true);
            if (result == Placement::Ready) {
                placed_->record(*name, status.st_dev, status.st_ino);
                linkNames_.erase(*name);
            }
        } else {
            noteFailure(*name, errno);
            result = Placement::Failed;
        }
    }
    return result;
}

bool OutputFile::isOpen() const
{
    return dryOpen_ || fd_ >= 0;
}

bool OutputFile::writeAt(const void *data, size_t size, std::int64_t offset)
{
    if (dryOpen_ && offset >= 0) {
        position_ = offset + static_cast<std::int64_t>(size);
        end_ = std::max(end_, position_);
        return true;
    }
    if (fd_ < 0 || offset < 0)
        return false;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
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
    if (fd_ < 0)
        return false;
    if (size <= end_)
        return true;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return fail(errno);
    end_ = size;
    return true;
}

bool OutputFile::closeFile()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

Placement OutputFile::commit()
{
    if (dryOpen_) {
        dryOpen_ = false;
        return Placement::Ready;
    }
    if (fd_ < 0)
        return Placement::Failed;
    Placement result = Placement::Failed;
    // Owner-only while it was written; the archive's mode (or that of any new
    // file) and time once it is done.
    const unsigned mode = metadata_.mode >= 0 ? restoredMode(metadata_.mode) : newFileMode();
    bool ready = ::fchmod(fd_, mode) == 0 || fail(errno);
    if (ready)
        setTimes(fd_, nullptr, metadata_);
    struct stat identity {};
    if (ready && ::fstat(fd_, &identity) != 0)
        ready = fail(errno);
    if (ready && unnamed_ && !replacing_) {
        // Nothing there: one link names it, and never over anything.
        if (linkInPlace(identity)) {
            discard();
            return Placement::Ready;
        }
        if (errno != EEXIST)
            ready = fail(errno);
    }
    if (ready)
        result = renameInPlace(identity);
    discard();
    return result;
}

bool OutputFile::linkInPlace(const struct stat &identity)
{
    // A full disk that only the close reports must show before the name does.
    if (folder_->flushBeforeNaming()) {
        const int copy = ::dup(fd_);
        if (copy < 0 || ::close(copy) != 0)
            return false;
    }
    if (!linkUnnamed(fd_, folder_->fd, finalName_))
        return false;
    if (!closeFile()) {
        const int error = errno == EEXIST ? EIO : errno;
        ::unlinkat(folder_->fd, finalName_.c_str(), 0);
        errno = error;
        return false;
    }
    if (placed_)
        placed_->record(normalisedName_, identity.st_dev, identity.st_ino);
    if (created_)
        created_->add(displayPath_, false, identity.st_dev, identity.st_ino);
    return true;
}

Placement OutputFile::renameInPlace(const struct stat &identity)
{
    const int folderFd = folder_->fd;
    bool ready = true;
    if (unnamed_) {
        // The name it gets here is one a later run recognises as left over,
        // should this one be killed before the rename.
        for (int attempt = 0; attempt < 16 && tempName_.empty(); ++attempt) {
            std::string name = workFileName();
            if (linkUnnamed(fd_, folderFd, name))
                tempName_ = std::move(name);
            else if (errno != EEXIST)
                break;
        }
        ready = !tempName_.empty() || fail(errno);
    }
    // A full disk may only show when the file is closed.
    if (ready && !closeFile())
        ready = fail(errno);
    if (!ready)
        return Placement::Failed;
    struct stat status {};
    const bool existed = ::fstatat(folderFd, finalName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISLNK(status.st_mode)) {
        job_->reportRefusal(entryName_, Refusal::LinkInDestination);
        return Placement::Refused;
    }
    if (existed && replacing_ && !moveAside()) {
        fail(errno);
        return Placement::Failed;
    }
    if (::renameat(folderFd, tempName_.c_str(), folderFd, finalName_.c_str()) != 0) {
        fail(errno);
        return Placement::Failed;
    }
    tempName_.clear();
    if (placed_)
        placed_->record(normalisedName_, identity.st_dev, identity.st_ino);
    if (created_ && !existed)
        created_->add(displayPath_, false, identity.st_dev, identity.st_ino);
    return Placement::Ready;
}

bool OutputFile::moveAside()
{
    // A second name for the user's file first, so that its own name is never
    // without a file; where the file system has no hard links, a rename.
    const std::string aside = keptAsideName();
    const int folderFd = folder_->fd;
    if (::linkat(folderFd, finalName_.c_str(), folderFd, aside.c_str(), 0) != 0 &&
        ::renameat(folderFd, finalName_.c_str(), folderFd, aside.c_str()) != 0)
        return false;
    const size_t slash = displayPath_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : displayPath_.substr(0, slash);
    job_->keepAside(folder + "/" + aside, displayPath_);
    return true;
}

void OutputFile::discard()
{
    if (dryOpen_) {
        // Data dropped before it checked out: damage, unless the run was stopped.
        dryOpen_ = false;
        if (!job_->cancelRequested())
            job_->reportDamage(entryName_);
    }
    closeFile();
    if (folder_) {
        if (!tempName_.empty())
            ::unlinkat(folder_->fd, tempName_.c_str(), 0);
        folder_.reset();
    }
    tempName_.clear();
    unnamed_ = false;
    standsAlone_ = false;
}

#endif // !_WIN32

} // namespace nvx
