/*
 * Builds and recognises the names of work files: each carries the process id, an 8-digit boot tag,
 * a random token and a 16-digit HMAC code, keyed with a per-user secret over those fields plus
 * this machine's id and process namespace. thisPlace() and workSecret() are computed once per
 * process and shared by every name made or checked here. isDeadRunWorkFile() parses a name field
 * by field and recomputes the code, and only then asks whether the run that made it is gone.
 * removeDeadRunWorkFiles() applies that test to a folder's entries and unlinks only matching
 * regular files, on POSIX only this user's.
 */
#include "output/work_files.h"

#include "names/paths.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

// Both ends of every name made here; keptAsideName swaps the suffix for another of the same five
// characters.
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

// Leans towards "running": only a clear sign that the process is gone lets its files be removed.
// On Windows a process that cannot be opened for lack of rights still exists, and WAIT_TIMEOUT on
// a zero wait means it has not ended.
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
    // Only lowercase digits pass, as codeOf and the boot tag produce them; an empty field never
    // passes.
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A missing or unreadable file gives an empty line.
std::string firstLineOf(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// What ties a name to this machine, boot and process namespace.
struct Place {
    std::string machine;
    std::string boot; // 8 hex digits, or "00000000" where the system does not say
    std::string namespaceId;
};

const Place &thisPlace()
{
    // Built once per process under the language's thread-safe static initialisation, so every name
    // made or checked in this run sees the same fields.
    static const Place place = [] {
        Place p;
#ifdef _WIN32
        p.machine = "windows";
        p.boot = "00000000";
#else
        p.machine = firstLineOf("/etc/machine-id");
        if (p.machine.empty()) {
            // gethostname gets one byte less than the buffer so the name stays NUL-terminated; on
            // failure the zeroed buffer leaves it empty.
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            p.machine = host;
        }
        std::string boot = firstLineOf("/proc/sys/kernel/random/boot_id");
        std::string hex;
        // Keeps the first eight hex digits, lowercased, skipping the id's dashes: an id starting
        // "1A2B-3C4D-5E" gives "1a2b3c4d".
        for (char c : boot) {
            if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 8)
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        p.boot = hex.size() == 8 ? hex : "00000000";
        char link[64] = {};
        // readlink does not terminate the text, so its length n builds the string; a failure
        // leaves the namespace empty.
        const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
        p.namespaceId = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
#endif
        return p;
    }();
    return place;
}

// This user's secret for the codes, made on first use; without a home to
// keep it in, one for this process alone (its own names still check out).
const std::string &workSecret()
{
    static const std::string secret = [] {
        unsigned char fresh[32];
        // Without random bytes the secret stays empty, and codeOf then gives a code no name can
        // match.
        if (RAND_bytes(fresh, sizeof fresh) != 1)
            return std::string();
        const std::string made(reinterpret_cast<const char *>(fresh), sizeof fresh);
#ifdef _WIN32
        const char *home = std::getenv("USERPROFILE");
#else
        const char *home = std::getenv("HOME");
#endif
        // With no home folder, the fresh key serves this process alone.
        if (!home || !*home)
            return made;
        const std::filesystem::path folder = std::filesystem::path(home) / ".nvx";
        const std::filesystem::path file = folder / "work.key";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
#ifndef _WIN32
        ::chmod(folder.c_str(), 0700);
        // Created whole or not at all: a second process reads the first's key.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        // Made here, this key is the user's from now on; if it could not be written whole, the
        // file is removed so no later run reads a short key, and this process keeps its own.
        if (fd >= 0) {
            const bool written = ::write(fd, made.data(), made.size()) ==
                                 static_cast<ssize_t>(made.size());
            ::close(fd);
            if (written)
                return made;
            ::unlink(file.c_str());
            return made;
        }
        // The key file already exists, or could not be made: it is read back instead.
        const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return made;
        std::string kept(32, '\0');
        const ssize_t got = ::read(in, kept.data(), kept.size());
        struct stat status {};
        // Only a key owned by this user with no group or other permission bits is used; a short
        // read or any other outcome falls back to this process's fresh key.
        const bool owned = ::fstat(in, &status) == 0 && status.st_uid == ::geteuid() &&
                           (status.st_mode & 077) == 0;
        ::close(in);
        return got == 32 && owned ? kept : made;
#else
        return made;
#endif
    }();
    return secret;
}

// 16 hex digits of HMAC-SHA-256 over what the name says and where it was made.
std::string codeOf(std::string_view pid, std::string_view boot, std::string_view token)
{
    const Place &place = thisPlace();
    const std::string &secret = workSecret();
    // Newlines separate the fields, so that pid 12 with a token starting "3" cannot give the same
    // message as pid 123.
    const std::string message = "nvx-work\n" + place.machine + '\n' + place.namespaceId + '\n' +
                                std::string(boot) + '\n' + std::string(pid) + '\n' +
                                std::string(token);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (secret.empty() ||
        !HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest,
              &length) ||
        length < 8)
        return std::string(16, 'x'); // never hex: nothing checks out
    static constexpr char digits[] = "0123456789abcdef";
    std::string code;
    // The first 8 bytes of the digest become 16 lowercase hex digits, high nibble first: a byte
    // 0x5c gives "5c".
    for (unsigned i = 0; i < 8; ++i) {
        code += digits[digest[i] >> 4];
        code += digits[digest[i] & 15];
    }
    return code;
}

} // namespace

std::string workFileNameOf(long pid)
{
    // The code is computed over exactly the id text and boot tag written into the name, so a
    // reader can recompute it from the name alone.
    const std::string id = std::to_string(pid);
    const std::string &boot = thisPlace().boot;
    const std::string token = randomHexToken();
    return std::string(prefix) + id + '-' + boot + '-' + token + '-' + codeOf(id, boot, token) +
           std::string(suffix);
}

std::string workFileName()
{
    return workFileNameOf(currentProcessId());
}

std::string keptAsideName()
{
    std::string name = workFileName();
    // ".part" and ".kept" have the same length, so the rest of the shape is kept, yet
    // isDeadRunWorkFile rejects the result at its suffix check.
    name.replace(name.size() - suffix.size(), suffix.size(), ".kept");
    return name;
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
    // The pid must be all digits and positive, with from_chars stopping exactly at the dash, so
    // "12a-" and "0-" fail.
    if (error != std::errc() || end != name.data() + dash || pid <= 0)
        return false;
    const std::string_view id = name.substr(0, dash);
    name.remove_prefix(dash + 1);
    // <boot>-<token>-<code>
    if (name.size() < 8 + 1 + 16 + 1 + 16 || name[8] != '-' || name[25] != '-')
        return false;
    // Offsets after the pid: boot 0 to 7, dash 8, token 9 to 24, dash 25, code 26 to 41, 42
    // characters before the suffix.
    const std::string_view boot = name.substr(0, 8);
    const std::string_view token = name.substr(9, 16);
    const std::string_view code = name.substr(26, 16);
    if (!isHexDigits(boot) || !isHexDigits(token) || !isHexDigits(code))
        return false;
    name.remove_prefix(8 + 1 + 16 + 1 + 16);
    if (!name.starts_with(suffix))
        return false;
    name.remove_prefix(suffix.size());
    // libzip writes "<name>.XXXXXX" beside an archive it changes.
    if (!name.empty() && !(name.size() == 7 && name.front() == '.'))
        return false;
    // Made elsewhere, by somebody else, or delivered by an archive: not ours.
    if (code != codeOf(id, boot, token))
        return false;
    // A run of an earlier boot has ended whatever its process id.
    if (boot != thisPlace().boot)
        return true;
    // Within this boot a pid may have been taken over by an unrelated process; such a file then
    // stays until that process ends or the boot changes.
    return pid != currentProcessId() && !processIsRunning(pid);
}

#ifndef _WIN32
void removeDeadRunWorkFiles(int folderFd)
{
    // A second descriptor for the same folder, because closedir closes the one fdopendir takes;
    // the caller's folderFd stays open for fstatat and unlinkat.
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
        // With AT_SYMLINK_NOFOLLOW a link, a folder or another user's file under a matching name
        // is left alone; a failed unlink is ignored.
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(folder);
}

void removeDeadRunWorkFiles(const std::filesystem::path &folder)
{
    // A folder that cannot be opened is skipped without a report.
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
    // Errors while listing or removing are ignored; symlink_status keeps a link with a matching
    // name from passing as a regular file.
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
