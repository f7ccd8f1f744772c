/*
 * Turns UTF-8 entry names into paths the file system accepts, and keeps extraction inside its
 * destination. normalisedEntryName collapses a name lexically and refuses one that is rooted, has
 * a drive or climbs out. resolveEntryPath joins the result to the destination and passes it
 * through fileSystemPath, which on Windows builds the extended-length form with longPathForm and
 * GetFullPathNameW. isWindowsSafeName checks each element of a name that is already normalised. On
 * Windows, folderEntries and fileIdentity read folders and file identity through the Win32 API.
 */
#include "names/paths.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nvx {

std::string randomHexToken()
{
    static constexpr char digits[] = "0123456789abcdef";
    // Opened once per thread: opening it cost a twentieth of a many-file extraction.
    thread_local std::random_device device;
    std::string token;
    token.reserve(16);
    // Each of the 8 draws keeps only its low byte and writes it as two digits, high nibble first:
    // a draw of 0x1a7 keeps 0xa7 and appends "a7", so the token is always 16 characters.
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = device() & 0xffu;
        token += digits[byte >> 4];
        token += digits[byte & 0x0fu];
    }
    return token;
}

fs::path systemTempDir()
{
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    // A failed query falls back to "/tmp" on every platform, Windows included.
    return ec ? fs::path("/tmp") : dir;
}

namespace {

std::u16string toUtf16(std::string_view utf8)
{
    // The bytes are taken as char8_t, so fs::path reads them as UTF-8 whatever the locale.
    return fs::path(std::u8string(utf8.begin(), utf8.end())).u16string();
}

bool startsWith(const std::u16string &text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::u16string longPathForm(std::string_view utf8, const FullPathQuery &fullPath)
{
    if (utf8.empty())
        return {};
    const std::u16string converted = toUtf16(utf8);
    // A name already in the extended form is returned as it is, so the prefix is never doubled.
    if (startsWith(converted, u"\\\\?\\"))
        return converted;
    const std::optional<std::u16string> full = fullPath ? fullPath(converted) : std::nullopt;
    // Without a query, or when it fails or answers empty, the converted text goes back without any
    // prefix.
    if (!full || full->empty())
        return converted;
    // Two leading backslashes mark a network share: "\\server\share\x" becomes
    // "\\?\UNC\server\share\x", the original two backslashes dropped.
    if (startsWith(*full, u"\\\\"))
        return u"\\\\?\\UNC\\" + full->substr(2);
    return u"\\\\?\\" + *full;
}

fs::path fileSystemPath(std::string_view utf8)
{
#ifdef _WIN32
    return fs::path(longPathForm(utf8, [](const std::u16string &path) -> std::optional<std::u16string> {
        // 32768 wide characters hold the longest extended-length path. When the buffer is too
        // small, GetFullPathNameW returns the size it needs, terminator included, so n >=
        // buffer.size() means the path did not fit.
        std::vector<wchar_t> buffer(32768);
        const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t *>(path.c_str()),
                                         static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0 || n >= buffer.size())
            return std::nullopt;
        return std::u16string(reinterpret_cast<const char16_t *>(buffer.data()), n);
    }));
#else
    // On POSIX the UTF-8 bytes go to the file system unchanged.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::string utf8Of(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::string> normalisedEntryName(std::string_view name, bool backslashSeparates)
{
    if (name.empty())
        return std::nullopt;
    // A letter followed by a colon is refused even without a separator, so "C:x" never reaches a
    // drive-relative path.
    const bool hasDrive = name.size() >= 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    const bool rooted = name.front() == '/' || (backslashSeparates && name.front() == '\\');
    if (hasDrive || rooted)
        return std::nullopt;

    std::vector<std::string_view> elements;
    size_t start = 0;
    // The loop runs through start == size, so a trailing separator yields one last empty element,
    // which is skipped. ".." removes the previous real element. With nothing to remove, or another
    // ".." before it, it is kept so that the escape can be refused below. For example "a/../../b"
    // gives ["..", "b"] and is refused, while "a/./b//c/.." gives "a/b".
    while (start <= name.size()) {
        size_t end = name.find_first_of(backslashSeparates ? "/\\" : "/", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view element = name.substr(start, end - start);
        if (element == "..") {
            if (!elements.empty() && elements.back() != "..")
                elements.pop_back();
            else
                elements.push_back(element);
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        start = end + 1;
    }
    if (!elements.empty() && elements.front() == "..")
        return std::nullopt;
    // Names such as "./" or "a/.." collapse to nothing and come back as ".".
    if (elements.empty())
        return std::string(".");
    std::string joined;
    for (const std::string_view element : elements) {
        if (!joined.empty())
            joined += '/';
        joined += element;
    }
    return joined;
}

namespace {

bool isDeviceName(std::string_view element)
{
    // The part before the first dot, without trailing spaces, names the device.
    std::string stem(element.substr(0, element.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

} // namespace

bool isWindowsSafeName(std::string_view normalisedName)
{
    size_t start = 0;
    while (start <= normalisedName.size()) {
        size_t end = normalisedName.find('/', start);
        if (end == std::string_view::npos)
            end = normalisedName.size();
        const std::string_view element = normalisedName.substr(start, end - start);
        // The lone "." that normalisedEntryName returns, and empty elements, pass unchecked.
        if (element != "." && !element.empty()) {
            if (isDeviceName(element) || element.back() == '.' || element.back() == ' ')
                return false;
            for (const char c : element) {
                // Bytes of 0x80 and above, as in UTF-8 sequences, pass because the comparison is
                // unsigned. A backslash fails here because a tar name normalised without backslash
                // separation may still hold one.
                if (static_cast<unsigned char>(c) < 0x20 ||
                    std::string_view(":<>\"|?*\\").find(c) != std::string_view::npos)
                    return false;
            }
        }
        start = end + 1;
    }
    return true;
}

std::optional<fs::path> resolveEntryPath(const fs::path &destDir, std::string_view name)
{
    // Uses the default, so here a backslash always separates elements.
    const std::optional<std::string> normalised = normalisedEntryName(name);
    if (!normalised)
        return std::nullopt;
#ifdef _WIN32
    // Joined before it is made long-path absolute: on its own, a relative entry
    // name would be made absolute against the working folder. The extended form
    // takes no '/' separators.
    fs::path joined = destDir / fs::path(std::u8string(normalised->begin(), normalised->end()));
    joined.make_preferred();
    return fileSystemPath(utf8Of(joined));
#else
    // The normalised name is never rooted, so the join appends to destDir and never replaces it.
    return destDir / fileSystemPath(*normalised);
#endif
}

std::vector<fs::path> folderEntries(const fs::path &folder, std::error_code &ec)
{
    std::vector<fs::path> entries;
    // Cleared first, so an earlier error of the caller never survives a successful listing.
    ec.clear();
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(GetLastError()), std::system_category());
        return entries;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(folder / found.cFileName);
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may change the last error. A complete listing ends with
    // ERROR_NO_MORE_FILES, and any other error discards the partial list.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        ec.assign(static_cast<int>(error), std::system_category());
        entries.clear();
    }
#else
    // An error from the constructor or from increment ends the loop, and the partial list is
    // cleared below.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        entries.clear();
#endif
    return entries;
}

#ifdef _WIN32
bool fileIdentity(const fs::path &path, bool followLink, std::uint64_t &volume,
                  std::uint64_t &index)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, and FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link instead of its target. Opening for attributes with full sharing works on files others
    // hold open.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    // Both outputs are written either way, as zeros when the query failed, so only the return
    // value says they mean anything.
    volume = info.dwVolumeSerialNumber;
    index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return known;
}
#endif

} // namespace nvx
