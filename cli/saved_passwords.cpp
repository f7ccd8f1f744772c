#include "saved_passwords.h"

#include "password_input.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace cli {

namespace {

// A store of a few passwords is small; anything claiming more is damaged.
constexpr unsigned long maxText = 64ul << 20;

std::string folderPath()
{
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.nvx";
}

bool readAll(const std::string &path, std::string &out, bool &missing)
{
    missing = false;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        missing = errno == ENOENT;
        return false;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool uncompressText(const std::string &data, std::string &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const unsigned long declared = (static_cast<unsigned long>(bytes[0]) << 24) |
                                   (static_cast<unsigned long>(bytes[1]) << 16) |
                                   (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    if (declared > maxText)
        return false;
    text.assign(declared, '\0');
    uLongf length = declared;
    if (uncompress(reinterpret_cast<Bytef *>(text.data()), &length, bytes + 4,
                   static_cast<uLong>(data.size() - 4)) != Z_OK)
        return false;
    text.resize(length);
    return !text.empty();
}

// atoi: leading white space, an optional sign, then digits.
int parseIndex(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    long long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && value <= INT_MAX; ++i)
        value = value * 10 + (line[i] - '0');
    value = negative ? -value : value;
    return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

// A zero byte ends a line's text, as it does for the program.
std::string lineText(const std::string &line)
{
    return line.substr(0, std::strlen(line.c_str()));
}

} // namespace

std::string storePath()
{
    return folderPath() + "/userdata";
}

StoreState loadStore(SavedPasswords &store)
{
    store = {};
    std::string data;
    bool missing = false;
    if (!readAll(storePath(), data, missing))
        return missing ? StoreState::Missing : StoreState::Damaged;
    if (data.empty() || (data.size() >= 4 && data.compare(0, 4, std::string(4, '\0')) == 0))
        return StoreState::Read;
    std::string text;
    if (data.size() <= 4 || !uncompressText(data, text))
        return StoreState::Damaged;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos
                                                                     : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    cli::wipe(text);
    size_t first = 0;
    if (lines.size() % 2 == 1) {
        store.lastIndex = parseIndex(lines[0]);
        first = 1;
    }
    for (size_t i = first; i + 1 < lines.size(); i += 2)
        store.rows.emplace_back(lineText(lines[i]), lineText(lines[i + 1]));
    for (std::string &line : lines)
        cli::wipe(line);
    return StoreState::Read;
}

bool saveStore(const SavedPasswords &store)
{
    std::string text = std::to_string(store.lastIndex) + '\n';
    for (const auto &[name, password] : store.rows)
        text += name + '\n' + password + '\n';
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    std::string data(4 + bound, '\0');
    const auto size = static_cast<unsigned long>(text.size());
    data[0] = static_cast<char>((size >> 24) & 0xFF);
    data[1] = static_cast<char>((size >> 16) & 0xFF);
    data[2] = static_cast<char>((size >> 8) & 0xFF);
    data[3] = static_cast<char>(size & 0xFF);
    const int status = compress2(reinterpret_cast<Bytef *>(data.data() + 4), &bound,
                                 reinterpret_cast<const Bytef *>(text.data()),
                                 static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    cli::wipe(text);
    if (status != Z_OK)
        return false;
    data.resize(4 + bound);

    // The folder and the file hold passwords in clear: owner only.
    const std::string folder = folderPath();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string temp = storePath() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), storePath().c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::vector<size_t> tryOrder(const SavedPasswords &store)
{
    std::vector<size_t> order;
    const int last = lastRow(store);
    if (last >= 0)
        order.push_back(static_cast<size_t>(last));
    for (size_t i = 0; i < store.rows.size(); ++i) {
        if (static_cast<int>(i) != last)
            order.push_back(i);
    }
    return order;
}

int lastRow(const SavedPasswords &store)
{
    const int row = store.lastIndex - 1;
    return row >= 0 && static_cast<size_t>(row) < store.rows.size() ? row : -1;
}

void wipeStore(SavedPasswords &store)
{
    for (auto &[name, password] : store.rows)
        cli::wipe(password);
    store.rows.clear();
}

} // namespace cli
