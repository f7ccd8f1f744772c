#include "output/extract_undo.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace nvx {

void CreatedPaths::add(const std::string &path, bool isFolder)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({path, isFolder, status.st_dev, status.st_ino});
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
        struct stat status {};
        return ::lstat(entry.path.c_str(), &status) == 0 && status.st_dev == entry.device &&
               status.st_ino == entry.inode;
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->isFolder && stillOurs(*it) && ::unlink(it->path.c_str()) != 0)
            ++left;
    }
    // Deepest first; a folder that holds anything not made here stays.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.path.size() > b.path.size();
    });
    for (const Entry &entry : entries) {
        if (entry.isFolder && stillOurs(entry) && ::rmdir(entry.path.c_str()) != 0)
            ++left;
    }
    return left;
}

} // namespace nvx
