#include "output/extract_undo.h"

#include <algorithm>
#include <cerrno>
#ifdef _WIN32
#include "names/paths.h"
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

#ifdef _WIN32
bool identityOf(const std::string &path, std::uint64_t &device, std::uint64_t &inode)
{
    return fileIdentity(fileSystemPath(path), false, device, inode);
}

bool removeFile(const std::string &path)
{
    return DeleteFileW(fileSystemPath(path).c_str()) != 0;
}

bool removeFolder(const std::string &path)
{
    return RemoveDirectoryW(fileSystemPath(path).c_str()) != 0;
}
#else
bool identityOf(const std::string &path, std::uint64_t &device, std::uint64_t &inode)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

bool removeFile(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}

bool removeFolder(const std::string &path)
{
    return ::rmdir(path.c_str()) == 0;
}
#endif

} // namespace

void CreatedPaths::add(const std::string &path, bool isFolder)
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!identityOf(path, device, inode))
        return;
    add(path, isFolder, device, inode);
}

void CreatedPaths::add(const std::string &path, bool isFolder, std::uint64_t device,
                       std::uint64_t inode)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({path, isFolder, device, inode});
}

size_t CreatedPaths::size() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

int CreatedPaths::removeAll()
{
    std::vector<Entry> entries;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries.swap(entries_);
    }
    int left = 0;
    // Something put in the name's place since (the user's own file) is not ours.
    const auto stillOurs = [](const Entry &entry) {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        return identityOf(entry.path, device, inode) && device == entry.device &&
               inode == entry.inode;
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->isFolder && stillOurs(*it) && !removeFile(it->path))
            ++left;
    }
    // Deepest first; a folder that holds anything not made here stays.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.path.size() > b.path.size();
    });
    for (const Entry &entry : entries) {
        if (entry.isFolder && stillOurs(entry) && !removeFolder(entry.path))
            ++left;
    }
    return left;
}

} // namespace nvx
