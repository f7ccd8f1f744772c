/*
 * Turns entry names stored in an unnamed legacy code page into UTF-8. One process-wide code page
 * is kept behind settingLock, and it is changed only after the new one decodes plain ASCII.
 * legacyNameToUtf8 tries that code page first on any name that is not already valid UTF-8, then
 * CP437, then returns the raw bytes. zipEntryName passes it libzip's raw name bytes and compares
 * them with libzip's strict reading to tell flagged names from unflagged ones. Decoding goes
 * through iconv, or on Windows through the code pages of a fixed table.
 */
#include "name_encoding.h"

#include "nvx.h"

#include <cctype>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace nvx {

namespace {

// Windows has no iconv; there the few code pages we name map to its own.
struct KnownEncoding {
    const char *name;
    unsigned codePage;
};
// Matched against the upper-cased encoding name in decodeName; on Windows a name absent here fails
// to decode, so setNameEncoding refuses it there.
constexpr KnownEncoding knownEncodings[] = {
    {"GB18030", 54936}, {"CP932", 932}, {"SHIFT_JIS", 932}, {"SJIS", 932},
    {"CP949", 949},     {"CP936", 936}, {"GBK", 936},       {"CP950", 950},
    {"BIG5", 950},      {"CP437", 437}, {"CP850", 850},     {"CP1252", 1252},
};

// The program's default language is Chinese.
constexpr const char *defaultEncoding = "GB18030";

std::mutex settingLock;
// A function-local static, built on first call; every read and write of it here happens under
// settingLock.
std::string &setting()
{
    static std::string encoding = defaultEncoding;
    return encoding;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Walks each lead byte and its continuation bytes; lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are
// refused outright, which rules out two-byte overlong forms. E2 82 AC builds 0x2, then 0x82, then
// 0x20AC, and passes.
bool isValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the string;
        // a name cut mid-sequence fails here.
        if (i + extra >= bytes.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(bytes[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool setNameEncoding(const char *name)
{
    if (!name || !*name)
        return false;
    std::string probe;
    // An encoding that cannot decode plain ASCII is none we can use.
    if (!decodeName("a", name, probe) || probe != "a")
        return false;
    const std::lock_guard guard(settingLock);
    setting() = name;
    return true;
}

std::string nameEncoding()
{
    const std::lock_guard guard(settingLock);
    return setting();
}

// The language is the tag up to the first _, -, . or @: zh_CN.UTF-8 gives ZH and so GB18030; a
// null or empty locale gives CP437.
const char *nameEncodingForLocale(const char *locale)
{
    const std::string tag = upper(locale ? locale : "");
    const auto language = tag.substr(0, tag.find_first_of("_-.@"));
    if (language == "ZH")
        return "GB18030";
    if (language == "JA")
        return "CP932";
    if (language == "KO")
        return "CP949";
    return "CP437";
}

#ifdef _WIN32
bool decodeName(std::string_view raw, const std::string &encoding, std::string &out)
{
    const std::string wanted = upper(encoding);
    unsigned codePage = 0;
    for (const KnownEncoding &known : knownEncodings) {
        if (wanted == known.name)
            codePage = known.codePage;
    }
    // MultiByteToWideChar takes its length as an int, so larger input is refused.
    if (codePage == 0 || raw.size() > 0x7fffffff)
        return false;
    if (raw.empty()) {
        out.clear();
        return true;
    }
    const int length = static_cast<int>(raw.size());
    // The first call only measures the UTF-16 length; MB_ERR_INVALID_CHARS makes a sequence
    // invalid in the code page fail instead of becoming a replacement character.
    const int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), length,
                                         nullptr, 0);
    if (wide <= 0)
        return false;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, raw.data(), length, text.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr,
                                          nullptr);
    if (bytes <= 0)
        return false;
    out.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
    return true;
}
#else
bool decodeName(std::string_view raw, const std::string &encoding, std::string &out)
{
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string result(raw.size() * 4 + 4, '\0');
    std::string input(raw);
    char *in = input.data();
    size_t inLeft = input.size();
    char *outPtr = result.data();
    size_t outLeft = result.size();
    // Every byte decodes to at most four, so the output never runs short.
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // The second call, with no input, flushes any pending shift state; input left over also counts
    // as failure.
    const bool ok = done != static_cast<size_t>(-1) && inLeft == 0 &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return false;
    result.resize(result.size() - outLeft);
    out = std::move(result);
    return true;
}
#endif

std::string legacyNameToUtf8(std::string_view raw)
{
    if (isValidUtf8(raw))
        return std::string(raw);
    std::string out;
    // A conversion whose output is not valid UTF-8 is passed over too.
    if (decodeName(raw, nameEncoding(), out) && isValidUtf8(out))
        return out;
    if (decodeName(raw, "CP437", out))
        return out;
    return std::string(raw);
}

std::string zipEntryName(zip_t *archive, zip_uint64_t index, const char *guessed)
{
    // ZIP_FL_ENC_RAW asks for the stored bytes as they are; without them, libzip's own reading is
    // all there is.
    const char *rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
    if (!rawName)
        return guessed ? guessed : "";
    const std::string raw(rawName);
    if (isValidUtf8(raw))
        return raw;
    // With the UTF-8 flag libzip leaves the bytes alone under the strict
    // reading; without it, that reading is CP437 and differs.
    const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT | ZIP_FL_UNCHANGED);
    // Only invalid UTF-8 reaches here, so an equal strict reading means the flag is set, and
    // libzip's guess is returned rather than the bytes.
    if (strict && raw == strict)
        return guessed ? guessed : raw;
    return legacyNameToUtf8(raw);
}

} // namespace nvx
