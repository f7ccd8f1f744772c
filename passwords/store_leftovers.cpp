/*
 * Clears leftovers beside a secrets store. workFilePattern builds mkstemp names that include this
 * process's id. sweepLeftovers scans the target's folder for regular files named after the target
 * plus a dot. It deletes work files whose process no longer exists, six-character work files older
 * than an hour, and all damaged copies but the three newest. On Windows the pattern carries no id
 * and the sweep does nothing.
 */
#include "store_leftovers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <vector>
#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pwstore {

#ifndef _WIN32
namespace {

// Copies past this count, ordered newest first, are unlinked.
constexpr size_t keptDamagedCopies = 3;
constexpr time_t olderWorkFileAge = 60 * 60;

bool allOf(const std::string &text, int (*test)(int))
{
    // Empty text fails, so an empty pid or suffix never passes as digits.
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [&](unsigned char c) { return test(c) != 0; });
}

} // namespace
#endif

std::string workFilePattern(const std::string &target)
{
#ifdef _WIN32
    return target + ".XXXXXX";
#else
    return target + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
#endif
}

void sweepLeftovers(const std::string &target)
{
#ifndef _WIN32
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    // "/a/userdata" gives folder "/a" and base "userdata."; a bare name searches ".".
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    struct Copy {
        std::string path;
        time_t modified;
    };
    std::vector<Copy> damaged;
    const time_t now = std::time(nullptr);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, base.size(), base) != 0)
            continue;
        const std::string rest = name.substr(base.size());
        const std::string path = folder + "/" + name;
        struct stat info {};
        // lstat does not follow links, so symlinks and directories are skipped.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (rest.compare(0, 8, "damaged-") == 0) {
            damaged.push_back({path, info.st_mtime});
        } else if (rest.compare(0, 4, "tmp-") == 0) {
            // "tmp-<pid>-XXXXXX": gone with its process (kill(pid, 0) finds none).
            const size_t dash = rest.find('-', 4);
            const std::string pid = rest.substr(4, dash == std::string::npos ? 0 : dash - 4);
            // For "tmp-4242-Ab3xYz": dash is 8, pid "4242", and length 15 equals dash+7. Under ten
            // digits keeps stol in range. Only ESRCH means gone, so EPERM keeps the file.
            if (dash != std::string::npos && rest.size() == dash + 7 && allOf(pid, ::isdigit) &&
                pid.size() < 10 && ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 &&
                errno == ESRCH)
                ::unlink(path.c_str());
        } else if (rest.size() == 6 && allOf(rest, ::isalnum) &&
                   now - info.st_mtime > olderWorkFileAge) {
            ::unlink(path.c_str()); // an older version's work file, long abandoned
        }
    }
    ::closedir(dir);
    std::sort(damaged.begin(), damaged.end(), [](const Copy &a, const Copy &b) {
        // Equal times fall back to path order, so the kept three are deterministic.
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    for (size_t i = keptDamagedCopies; i < damaged.size(); ++i)
        ::unlink(damaged[i].path.c_str());
#else
    (void)target;
#endif
}

} // namespace pwstore
