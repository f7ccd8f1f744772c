#include "output/work_files.h"

#include "names/paths.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

namespace {

constexpr std::string_view prefix = ".nvx-";
constexpr std::string_view suffix = ".part";

long currentProcessId()
{
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

bool processIsRunning(long pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // EPERM: it runs, as somebody else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

bool isHexDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::string workFileName()
{
    return std::string(prefix) + std::to_string(currentProcessId()) + '-' + randomHexToken() +
           std::string(suffix);
}

bool isDeadRunWorkFile(std::string_view name)
{
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return false;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0)
        return false;
    name.remove_prefix(dash + 1);
    if (name.size() < 16 || !isHexDigits(name.substr(0, 16)))
        return false;
    name.remove_prefix(16);
    if (!name.starts_with(suffix))
        return false;
    name.remove_prefix(suffix.size());
    // libzip writes "<name>.XXXXXX" beside an archive it changes.
    if (!name.empty() && !(name.size() == 7 && name.front() == '.'))
        return false;
    return pid != currentProcessId() && !processIsRunning(pid);
}

#ifndef _WIN32
void removeDeadRunWorkFiles(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *folder = ::fdopendir(listFd);
    if (!folder) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (!isDeadRunWorkFile(entry->d_name))
            continue;
        struct stat status {};
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(folder);
}

void removeDeadRunWorkFiles(const std::filesystem::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    removeDeadRunWorkFiles(fd);
    ::close(fd);
}
#else
void removeDeadRunWorkFiles(const std::filesystem::path &folder)
{
    std::error_code ec;
    for (const std::filesystem::path &entry : folderEntries(folder, ec)) {
        if (isDeadRunWorkFile(utf8Of(entry.filename())) &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(entry, ec))) {
            std::error_code removeError;
            std::filesystem::remove(entry, removeError);
        }
    }
}
#endif

} // namespace nvx
