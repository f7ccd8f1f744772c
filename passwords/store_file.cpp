/*
 * Reads, writes and merges the saved-password file without Qt. The text is an index line followed
 * by name and password lines in pairs, zlib-compressed behind its 4-byte big-endian length. read()
 * sorts the file into Missing, Read or Damaged. write() encodes and compresses, then renames a
 * fresh owner-only file over the store. Lock serialises processes on a file beside the store, and
 * merge() folds one process's held changes into the file as it now stands; buffers that held clear
 * text are passed to wipe() once used.
 */
#include "store_file.h"

#include "store_leftovers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace pwstore {

namespace {

#ifdef _WIN32
// Paths are UTF-8 everywhere else; the file system takes UTF-16.
std::wstring wide(const std::string &utf8)
{
    // The first call only measures the UTF-16 length; the second fills a buffer of exactly that
    // size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

int openFile(const std::string &path, int flags, int mode = 0)
{
    // _O_BINARY stops newline translation from corrupting the compressed bytes, and _O_NOINHERIT
    // keeps the handle out of child processes.
    return _wopen(wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

// The profile's permissions (owner, SYSTEM, administrators) are inherited by what is made in it.
bool makeFolder(const std::string &folder)
{
    return _wmkdir(wide(folder).c_str()) == 0 || errno == EEXIST;
}
#else
bool makeFolder(const std::string &folder)
{
    // An existing folder counts as success; the 0700 mode applies only when the folder is created
    // here.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
#endif

// A store of a few passwords is small; a file announcing more is damaged (and must not make the
// reader allocate gigabytes).
constexpr unsigned long maxText = 64ul << 20;

std::string folderOf(const std::string &path)
{
    // Examples: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool readAll(int fd, std::string &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error fails the whole read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// As qUncompress: the announced length is where the buffer starts; a stream that needs more
// gets more, up to the limit.
bool uncompressText(const std::string &data, std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    // Callers pass more than four bytes. For example, the prefix 00 00 01 00 announces 256 bytes
    // of text.
    const unsigned long declared = (static_cast<unsigned long>(bytes[0]) << 24) |
                                   (static_cast<unsigned long>(bytes[1]) << 16) |
                                   (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    if (declared > maxText)
        return false;
    // The maximum with 1 keeps the buffer non-empty even when the prefix announces zero.
    unsigned long capacity = std::max(declared, 1ul);
    for (;;) {
        // Each retry wipes the previous partial output before the buffer is reallocated.
        wipe(text);
        text.assign(capacity, '\0');
        uLongf length = capacity;
        const int status = uncompress(reinterpret_cast<Bytef *>(text.data()), &length, bytes + 4,
                                      static_cast<uLong>(data.size() - 4));
        if (status == Z_OK) {
            text.resize(length);
            // A stream that inflates to nothing is treated as damaged.
            return !text.empty();
        }
        // zlib returns Z_BUF_ERROR both for a full buffer and for a truncated stream. The capacity
        // doubles, for example 1000, 2000, 4000, until it reaches maxText, and a stream still
        // unfinished then fails.
        if (status != Z_BUF_ERROR || capacity >= maxText)
            return false;
        capacity = std::min(capacity * 2, maxText);
    }
}

bool compressText(const std::string &text, std::string &data)
{
    // compressBound is the worst case. compress2 then shrinks bound to the real size, which the
    // resize keeps.
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    data.assign(4 + bound, '\0');
    const auto size = static_cast<unsigned long>(text.size());
    data[0] = static_cast<char>((size >> 24) & 0xFF);
    data[1] = static_cast<char>((size >> 16) & 0xFF);
    data[2] = static_cast<char>((size >> 8) & 0xFF);
    data[3] = static_cast<char>(size & 0xFF);
    if (compress2(reinterpret_cast<Bytef *>(data.data() + 4), &bound,
                  reinterpret_cast<const Bytef *>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    data.resize(4 + bound);
    return true;
}

// atoi: leading white space, an optional sign, then digits up to the first other character.
int parseIndex(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    long long value = 0;
    // Digits stop being taken once the value passes INT_MAX, so the long long cannot overflow. The
    // result is then clamped: "  -12x" gives -12, "99999999999" gives INT_MAX, and a line without
    // digits gives 0.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && value <= INT_MAX; ++i)
        value = value * 10 + (line[i] - '0');
    value = negative ? -value : value;
    return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

// A zero byte ends a value, as it would for a C string.
std::string lineText(const std::string &line)
{
    // strlen stops at the first zero byte, so "ab\0cd" gives "ab".
    return line.substr(0, std::strlen(line.c_str()));
}

void syncFolder(const std::string &folder)
{
#ifdef _WIN32
    (void)folder; // MOVEFILE_WRITE_THROUGH made the rename durable
#else
    // Flushing the folder makes the rename itself durable. Any failure here is ignored, because
    // the file is already in place.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#endif
}

} // namespace

std::string lockPath(const std::string &storePath)
{
    return storePath + ".lock";
}

Lock::Lock(const std::string &storePath, Mode mode)
{
    const std::string folder = folderOf(storePath);
    // A writer makes the folder; a reader of a folder that does not exist has nothing to read.
    if (mode == Exclusive && !makeFolder(folder))
        return;
    const std::string path = lockPath(storePath);
#ifdef _WIN32
    // If the lock file cannot be opened for writing, a read-only open is tried, since that is
    // enough to take the lock.
    m_fd = openFile(path, _O_RDWR | _O_CREAT, _S_IREAD | _S_IWRITE);
    if (m_fd < 0)
        m_fd = openFile(path, _O_RDONLY);
    if (m_fd < 0)
        return;
    OVERLAPPED whole{};
    // The lock covers the largest range from offset 0. Without LOCKFILE_FAIL_IMMEDIATELY, the call
    // waits until the lock is granted.
    if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)),
                    mode == Shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        ::close(m_fd);
        m_fd = -1;
    }
#else
    // O_NOFOLLOW makes a lock file that is a symbolic link fail to open, which leaves held()
    // false. Mode 0600 applies only on creation.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0)
        return;
    // flock waits for the lock, and only EINTR is retried. Any other error drops the descriptor,
    // so held() reports false.
    while (::flock(m_fd, mode == Shared ? LOCK_SH : LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
#endif
}

Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

std::string encodeText(const Contents &contents)
{
    // Example: lastIndex 2 with rows (a,1) and (b,2) gives "2\na\n1\nb\n2\n".
    std::string text = std::to_string(contents.lastIndex) + '\n';
    for (const Row &row : contents.rows) {
        text += row.name;
        text += '\n';
        text += row.password;
        text += '\n';
    }
    return text;
}

Contents parseText(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line without a line feed is still taken, and a trailing line feed adds no empty
    // line. For example, "2\na\n1\n" gives "2", "a" and "1".
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    Contents contents;
    size_t first = 0;
    // An odd count means the first line is the index. The loop below only takes whole pairs.
    contents.hasIndex = lines.size() % 2 == 1;
    if (contents.hasIndex) {
        contents.lastIndex = parseIndex(lines[0]);
        first = 1;
    }
    for (size_t i = first; i + 1 < lines.size(); i += 2)
        contents.rows.push_back({lineText(lines[i]), lineText(lines[i + 1])});
    // The split copies hold passwords, so they are wiped too.
    for (std::string &line : lines)
        wipe(line);
    return contents;
}

ReadResult read(const std::string &storePath)
{
    ReadResult result;
    // Missing and damaged results carry no index, so the caller keeps the one it has.
    result.contents.hasIndex = false;
#ifdef _WIN32
    const int fd = openFile(storePath, _O_RDONLY);
#else
    const int fd = ::open(storePath.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
        // Only "no such file" or "not a directory" count as Missing. Any other open error, such as
        // lack of permission, is Damaged and not readable.
        result.state = errno == ENOENT || errno == ENOTDIR ? State::Missing : State::Damaged;
        return result;
    }
    struct stat info {};
    // Something other than a file in its place holds no passwords either.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        result.state = State::Missing;
        return result;
    }
    std::string data;
    const bool readOk = readAll(fd, data);
    ::close(fd);
    // Damaged is the default from here on, and each successful path overrides it.
    result.state = State::Damaged;
    result.readable = readOk;
    if (!readOk) {
        wipe(data);
        return result;
    }
    // An empty file, or one whose length prefix announces an empty text, holds nothing to lose.
    if (data.empty() || (data.size() >= 4 && data.compare(0, 4, std::string(4, '\0')) == 0)) {
        result.state = State::Read;
        return result;
    }
    std::string text;
    // Fewer than five bytes cannot hold a zlib stream.
    if (data.size() <= 4 || !uncompressText(data, text)) {
        wipe(text);
        result.raw = std::move(data);
        return result;
    }
    wipe(data);
    result.state = State::Read;
    result.contents = parseText(text);
    wipe(text);
    return result;
}

bool write(const std::string &storePath, const Contents &contents)
{
    std::string text = encodeText(contents);
    std::string data;
    // The clear text is wiped whether or not compression succeeded.
    const bool compressed = compressText(text, data);
    wipe(text);
    if (!compressed)
        return false;

    // The folder and the file hold passwords in clear: owner only.
    const std::string folder = folderOf(storePath);
    if (!makeFolder(folder)) {
        wipe(data);
        return false;
    }
#ifdef _WIN32
    std::string temp;
    int fd = -1;
    // The name uses the process id plus a tick count offset by the attempt number. _O_EXCL skips
    // names that already exist, and at most 16 names are tried.
    for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = storePath + "." + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount64() + attempt);
        fd = openFile(temp, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    }
    if (fd < 0) {
        wipe(data);
        return false;
    }
    bool ok = writeAll(fd, data) && _commit(fd) == 0;
    // The close comes first in the expression, so it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    wipe(data);
    ok = ok && MoveFileExW(wide(temp).c_str(), wide(storePath).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        // On any failure the temporary file is removed, and the old store is left untouched.
        _wunlink(wide(temp).c_str());
        return false;
    }
#else
    sweepLeftovers(storePath);
    std::string temp = workFilePattern(storePath);
    // mkostemp fills in the trailing XXXXXX of the pattern inside temp and creates the file
    // exclusively, in the store's folder.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        wipe(data);
        return false;
    }
    // The owner-only mode is forced before any byte is written. The fsync makes the data durable
    // before the rename publishes it.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    wipe(data);
    // A rename within one folder replaces the old file in a single step.
    ok = ok && ::rename(temp.c_str(), storePath.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
#endif
    syncFolder(folder);
    return true;
}

bool changedSince(const Contents &base, const Held &held)
{
    // Setting the index counts as a change even when its value is the same.
    if (held.indexSet || held.lastIndex != base.lastIndex)
        return true;
    if (held.rows.size() != base.rows.size())
        return true;
    for (size_t i = 0; i < held.rows.size(); ++i) {
        // A row at a new position, or one taken from another base row, counts as a change even
        // when its text is equal.
        if (held.rows[i].baseRow != static_cast<int>(i) || !(held.rows[i].row == base.rows[i]))
            return true;
    }
    return false;
}

Contents merge(const Contents &base, const Contents &current, const Held &held)
{
    const size_t baseCount = base.rows.size();
    const size_t currentCount = current.rows.size();
    const size_t heldCount = held.rows.size();

    // Each base row is still the first row of the file not yet claimed that has its text.
    std::vector<int> currentOfBase(baseCount, -1);
    std::vector<int> baseOfCurrent(currentCount, -1);
    for (size_t b = 0; b < baseCount; ++b) {
        for (size_t c = 0; c < currentCount; ++c) {
            if (baseOfCurrent[c] < 0 && current.rows[c] == base.rows[b]) {
                baseOfCurrent[c] = static_cast<int>(b);
                currentOfBase[b] = static_cast<int>(c);
                break;
            }
        }
    }
    // The held row that came from each base row; a second claim on one counts as an added row.
    std::vector<int> heldOfBase(baseCount, -1);
    std::vector<int> baseOfHeld(heldCount, -1);
    for (size_t h = 0; h < heldCount; ++h) {
        const int b = held.rows[h].baseRow;
        // A second held row claiming the same base row keeps -1, so it is merged as an added row.
        if (b >= 0 && static_cast<size_t>(b) < baseCount && heldOfBase[b] < 0) {
            heldOfBase[b] = static_cast<int>(h);
            baseOfHeld[h] = b;
        }
    }

    struct Slot {
        Row row;
        bool kept = true;
        int held = -1;
    };
    std::vector<Slot> slots(currentCount);
    for (size_t c = 0; c < currentCount; ++c)
        slots[c].row = current.rows[c];
    for (size_t b = 0; b < baseCount; ++b) {
        // A base row still in the file but no longer held was removed by this process, so its slot
        // is dropped.
        if (currentOfBase[b] >= 0 && heldOfBase[b] < 0)
            slots[currentOfBase[b]].kept = false; // removed here
    }
    // The held rows that still have a place fill those places in the held order.
    std::vector<int> placed;
    std::vector<int> places;
    for (size_t h = 0; h < heldCount; ++h) {
        const int b = baseOfHeld[h];
        if (b >= 0 && currentOfBase[b] >= 0) {
            placed.push_back(static_cast<int>(h));
            places.push_back(currentOfBase[b]);
        }
    }
    // Held order fills the sorted places. For example, if held swaps C and A, which now sit at
    // current 2 and 0, slot 0 gets C and slot 2 gets A. A row another process put between them
    // stays in the middle.
    std::sort(places.begin(), places.end());
    std::vector<int> slotOfHeld(heldCount, -1);
    for (size_t i = 0; i < placed.size(); ++i) {
        slots[places[i]].row = held.rows[placed[i]].row;
        slots[places[i]].held = placed[i];
        slotOfHeld[placed[i]] = places[i];
    }

    // The rest are added here, or changed here after another process removed them (the change
    // is kept); an unchanged row another process removed stays removed.
    std::vector<int> front;
    std::vector<int> tail;
    std::vector<std::vector<int>> after(currentCount);
    const int lastPlaced = placed.empty() ? -1 : placed.back();
    int anchor = -1;
    // The anchor is the slot of the nearest earlier held row that has a place. Rows after the last
    // placed row go to the tail, and rows before any placed row go to the front.
    for (size_t h = 0; h < heldCount; ++h) {
        if (slotOfHeld[h] >= 0) {
            anchor = slotOfHeld[h];
            continue;
        }
        const int b = baseOfHeld[h];
        // Reached only for rows whose base row is gone from the file. Unchanged ones are dropped;
        // changed ones fall through and are re-added.
        if (b >= 0 && held.rows[h].row == base.rows[b])
            continue;
        if (static_cast<int>(h) > lastPlaced)
            tail.push_back(static_cast<int>(h));
        else if (anchor < 0)
            front.push_back(static_cast<int>(h));
        else
            after[anchor].push_back(static_cast<int>(h));
    }

    Contents merged;
    std::vector<int> outOfHeld(heldCount, -1);
    std::vector<int> outOfSlot(currentCount, -1);
    // Each row's output position is recorded so that the index can follow it.
    const auto addHeld = [&](int h) {
        outOfHeld[h] = static_cast<int>(merged.rows.size());
        merged.rows.push_back(held.rows[h].row);
    };
    for (const int h : front)
        addHeld(h);
    // The output order is the front rows, then each kept slot followed by the rows anchored after
    // it, then the tail.
    for (size_t c = 0; c < currentCount; ++c) {
        if (slots[c].kept) {
            outOfSlot[c] = static_cast<int>(merged.rows.size());
            if (slots[c].held >= 0)
                outOfHeld[slots[c].held] = outOfSlot[c];
            merged.rows.push_back(slots[c].row);
        }
        for (const int h : after[c])
            addHeld(h);
    }
    for (const int h : tail)
        addHeld(h);

    // The index names a row; it keeps naming that row wherever the merge put it.
    merged.hasIndex = true;
    // Example: base [A,B,C], current [A,C,D], held [C' from 2, E added], lastIndex 2. E is at
    // output 2, so the index becomes 3 in [C',D,E]. A held row that was dropped has position -1,
    // which gives 0. An index outside the held rows is kept as it is.
    if (held.indexSet || held.lastIndex != base.lastIndex) {
        const int h = held.lastIndex - 1;
        merged.lastIndex =
            h >= 0 && static_cast<size_t>(h) < heldCount ? outOfHeld[h] + 1 : held.lastIndex;
    } else {
        const int c = current.lastIndex - 1;
        if (c < 0 || static_cast<size_t>(c) >= currentCount) {
            merged.lastIndex = current.lastIndex;
        } else if (const int b = baseOfCurrent[c]; b >= 0 && heldOfBase[b] >= 0) {
            merged.lastIndex = outOfHeld[heldOfBase[b]] + 1;
        } else {
            merged.lastIndex = outOfSlot[c] + 1;
        }
    }
    return merged;
}

void wipe(std::string &secret)
{
#ifdef _WIN32
    // SecureZeroMemory and explicit_bzero are not removed by the optimiser, as a plain memset
    // before freeing may be.
    if (!secret.empty())
        SecureZeroMemory(secret.data(), secret.size());
#else
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
#endif
    secret.clear();
}

void wipe(Contents &contents)
{
    // Only the passwords are overwritten; the names are released unwiped by clear.
    for (Row &row : contents.rows)
        wipe(row.password);
    contents.rows.clear();
}

} // namespace pwstore
