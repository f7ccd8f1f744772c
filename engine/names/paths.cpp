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
    return ec ? fs::path("/tmp") : dir;
}

namespace {

std::u16string toUtf16(std::string_view utf8)
{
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
    if (startsWith(converted, u"\\\\?\\"))
        return converted;
    const std::optional<std::u16string> full = fullPath ? fullPath(converted) : std::nullopt;
    if (!full || full->empty())
        return converted;
    if (startsWith(*full, u"\\\\"))
        return u"\\\\?\\UNC\\" + full->substr(2);
    return u"\\\\?\\" + *full;
}

fs::path fileSystemPath(std::string_view utf8)
{
#ifdef _WIN32
    return fs::path(longPathForm(utf8, [](const std::u16string &path) -> std::optional<std::u16string> {
        std::vector<wchar_t> buffer(32768);
        const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t *>(path.c_str()),
                                         static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0 || n >= buffer.size())
            return std::nullopt;
        return std::u16string(reinterpret_cast<const char16_t *>(buffer.data()), n);
    }));
#else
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
    const bool hasDrive = name.size() >= 2 && name[1] == ':' &&
                          ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    const bool rooted = name.front() == '/' || (backslashSeparates && name.front() == '\\');
    if (hasDrive || rooted)
        return std::nullopt;

    std::vector<std::string_view> elements;
    size_t start = 0;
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

std::optional<fs::path> resolveEntryPath(const fs::path &destDir, std::string_view name)
{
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
    return destDir / fileSystemPath(*normalised);
#endif
}

} // namespace nvx
