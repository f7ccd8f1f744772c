#include "trustedprogram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct FdCloser {
    void operator()(const int *fd) const
    {
        ::close(*fd);
        delete fd;
    }
};
using Fd = std::unique_ptr<int, FdCloser>;

Fd openPath(int folder, const char *name, int flags)
{
    const int fd = ::openat(folder, name, flags | O_PATH | O_CLOEXEC);
    return fd < 0 ? Fd() : Fd(new int(fd));
}

bool ownedByUserOrRoot(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;

std::string folderProblem(const std::string &folder, const struct stat &st, bool programsOwn)
{
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (!ownedByUserOrRoot(st))
        return "the folder " + folder + " is owned by another user";
    // Others may add entries to a sticky folder but not rename or remove ours, so one may lie
    // above the program. Not as its own folder: the program reads its translations from beside
    // itself, and those would then be anybody's.
    if ((st.st_mode & writableByOthers) && (programsOwn || !(st.st_mode & S_ISVTX)))
        return "the folder " + folder + " is writable by others";
    return {};
}

std::string fileProblem(const std::string &file, const struct stat &st, int folder,
                        const char *name)
{
    if (!S_ISREG(st.st_mode))
        return file + " is not a regular file";
    if (!ownedByUserOrRoot(st))
        return file + " is owned by another user";
    if (st.st_mode & writableByOthers)
        return file + " is writable by its group or by others";
    if (::faccessat(folder, name, X_OK, AT_EACCESS) != 0)
        return file + " is not executable";
    return {};
}

} // namespace

// The path is resolved first, then every entry of the resolved path is opened from / down with
// O_NOFOLLOW and checked through its descriptor, so the check sees exactly the entries that a
// lookup of that path reaches (a symbolic link appearing meanwhile fails it). Once it passes,
// only the user or root can change any of those entries, so starting the checked path by name
// leaves no gap for another user. Starting the opened descriptor itself (execveat) would give
// the program, and an interpreter, a /dev/fd name in place of its own path.
ProgramCheck checkProgram(const std::string &path)
{
    ProgramCheck check;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        check.problem = std::strerror(errno);
        return check;
    }
    check.path = resolved;
    const std::string_view full = check.path;
    const std::size_t lastSlash = full.rfind('/');

    Fd folder = openPath(AT_FDCWD, "/", O_DIRECTORY);
    struct stat st {};
    if (!folder || ::fstat(*folder, &st) != 0) {
        check.problem = std::string("/: ") + std::strerror(errno);
        return check;
    }
    check.problem = folderProblem("/", st, lastSlash == 0);
    for (std::size_t start = 1; check.problem.empty() && start < full.size();) {
        const std::size_t end = std::min(full.find('/', start), full.size());
        const std::string name(full.substr(start, end - start));
        const std::string walked(full.substr(0, end));
        Fd entry = openPath(*folder, name.c_str(), O_NOFOLLOW);
        if (!entry || ::fstat(*entry, &st) != 0)
            check.problem = walked + ": " + std::strerror(errno);
        else if (S_ISLNK(st.st_mode))
            check.problem = walked + " changed while it was being checked";
        else if (end == full.size())
            check.problem = fileProblem(walked, st, *folder, name.c_str());
        else
            check.problem = folderProblem(walked, st, end == lastSlash);
        folder = std::move(entry);
        start = end + 1;
    }
    return check;
}
