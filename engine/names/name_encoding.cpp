/*
 * Turns legacy entry names into UTF-8 and chooses the code page to read them in. The choice goes
 * to a forced code page first, then to an archive's NameSet guess, then to the process-wide
 * language code page. Both settings sit behind settingLock, and a non-empty one must decode plain
 * ASCII before it is accepted. For a zip archive, detectNameEncoding guesses one code page from
 * all its unflagged non-UTF-8 names, and a short list of recent results spares each entry a
 * rescan. convertText does every conversion: through iconv, or on Windows through a table of code
 * page numbers and a round trip through UTF-16.
 */
#include "names/name_encoding.h"

#include "names/name_detect.h"
#include "nvx.h"

#include <cctype>
#include <deque>
#include <mutex>
#include <vector>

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
// Looked up by upper-cased name in codePageOf; on Windows a name missing here cannot be converted,
// so setNameEncoding and forceNameEncoding refuse it there.
constexpr KnownEncoding knownEncodings[] = {
    {"GB18030", 54936}, {"CP932", 932}, {"SHIFT_JIS", 932}, {"SJIS", 932},
    {"CP949", 949},     {"CP936", 936}, {"GBK", 936},       {"CP950", 950},
    {"BIG5", 950},      {"CP437", 437}, {"CP850", 850},     {"CP1252", 1252},
    {"CP1251", 1251},   {"CP866", 866}, {"KOI8-R", 20866},  {"EUC-KR", 51949},
    {"UTF-8", 65001},
};

// The program's default language is Chinese.
constexpr const char *defaultEncoding = "GB18030";

std::mutex settingLock;
std::string &setting()
{
    // Empty after setNameEncoding(""): decodeLegacy then skips straight to CP437, and detection
    // has no language code page to prefer.
    static std::string encoding = defaultEncoding;
    return encoding;
}

// Set by the user: every legacy name is read in it, nothing is guessed.
std::string &forced()
{
    // Empty means nothing is forced; like setting, it is read and written only under settingLock.
    static std::string encoding;
    return encoding;
}

std::string forcedEncoding()
{
    const std::lock_guard guard(settingLock);
    return forced();
}

// An encoding that is empty, fails, or yields invalid UTF-8 falls through to CP437; if that fails
// too, the raw bytes come back, still not UTF-8.
std::string decodeLegacy(std::string_view raw, const std::string &encoding)
{
    std::string out;
    if (!encoding.empty() && decodeName(raw, encoding, out) && isValidUtf8(out))
        return out;
    if (decodeName(raw, "CP437", out))
        return out;
    return std::string(raw);
}

// A zip's name without the UTF-8 flag that is not UTF-8 either.
bool isLegacyZipName(zip_t *archive, zip_uint64_t index, const char *raw)
{
    if (!raw || isValidUtf8(raw))
        return false;
    // With the UTF-8 flag libzip leaves the bytes alone under the strict
    // reading; without it, that reading is CP437 and differs.
    const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT | ZIP_FL_UNCHANGED);
    return !strict || std::string_view(raw) != strict;
}

// The guess for each zip archive recently read, known by its handle, entry
// count and first and last names (a handle's address may come again), and
// the language's code page it fell back on.
struct ZipNameSet {
    zip_t *archive;
    zip_int64_t count;
    std::string first;
    std::string last;
    std::string fallback;
    std::string encoding;
    // Whether any name counted as legacy; zipEntryName re-decodes a valid UTF-8 unflagged name
    // only when this is set.
    bool legacyNames;
};
std::mutex zipSetsLock;
std::deque<ZipNameSet> zipSets;
// New guesses go in at the front, and the oldest past 16 is dropped, so lookups meet recent
// archives first.
constexpr size_t zipSetsKept = 16;

std::string rawZipName(zip_t *archive, zip_int64_t index)
{
    const char *name = zip_get_name(archive, static_cast<zip_uint64_t>(index),
                                    ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
    return name ? name : "";
}

// legacyNames: whether the archive has names that are not UTF-8 at all.
std::string zipNameSetEncoding(zip_t *archive, bool *legacyNames = nullptr)
{
    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    const std::string first = count > 0 ? rawZipName(archive, 0) : std::string();
    const std::string last = count > 0 ? rawZipName(archive, count - 1) : std::string();
    // The language code page is part of the key, so a later setNameEncoding makes the next lookup
    // miss and guess again.
    const std::string fallback = nameEncoding();
    {
        const std::lock_guard guard(zipSetsLock);
        // The lock covers only the lookup, not the scan and detection below; two threads reading
        // the same new archive may each guess and each push an entry.
        for (const ZipNameSet &set : zipSets) {
            if (set.archive == archive && set.count == count && set.first == first &&
                set.last == last && set.fallback == fallback) {
                if (legacyNames)
                    *legacyNames = set.legacyNames;
                return set.encoding;
            }
        }
    }
    std::vector<std::string> names;
    size_t fromDos = 0;
    // Only unflagged non-UTF-8 names are collected, at most maxDetectedNames of them, and those
    // from a DOS host are counted for the Cyrillic rule below.
    for (zip_int64_t i = 0; i < count && names.size() < maxDetectedNames; ++i) {
        const char *raw = zip_get_name(archive, static_cast<zip_uint64_t>(i),
                                       ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
        if (!isLegacyZipName(archive, static_cast<zip_uint64_t>(i), raw))
            continue;
        names.emplace_back(raw);
        zip_uint8_t host = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i),
                                             ZIP_FL_UNCHANGED, &host, &attributes) == 0 &&
            host == ZIP_OPSYS_DOS)
            ++fromDos;
    }
    // Cyrillic names written on DOS (and by tools that say so) are in the OEM code page, those
    // of Windows tools in the ANSI one.
    const std::string guessFrom =
        fallback == "CP1251" && !names.empty() && fromDos * 2 > names.size() ? "CP866" : fallback;
    // With fallback CP1251 and 6 of 10 legacy names from a DOS host, 12 > 10, so CP866 goes in as
    // the language's code page; 5 of 10 keeps CP1251.
    std::string encoding = detectNameEncoding(names, guessFrom);
    if (legacyNames)
        *legacyNames = !names.empty();
    const std::lock_guard guard(zipSetsLock);
    // Archives without legacy names are cached too; given no names, detectNameEncoding returns the
    // fallback unchanged.
    zipSets.push_front({archive, count, first, last, fallback, encoding, !names.empty()});
    if (zipSets.size() > zipSetsKept)
        zipSets.pop_back();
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

// E0 80 80 builds code 0, below 0x800, and is refused as overlong; ED A0 80 builds 0xD800 and is
// refused as a surrogate; F4 90 80 80 builds 0x110000, past the range.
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
    if (!name)
        return false;
    // An empty name clears the language code page instead of being refused, leaving the names
    // alone to decide.
    if (!*name) {
        const std::lock_guard guard(settingLock);
        setting().clear();
        return true;
    }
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

// A null or empty name lifts the forcing; any other name must decode "a" to "a", or it is refused
// and the previous one stays.
bool forceNameEncoding(const char *name)
{
    if (!name || !*name) {
        const std::lock_guard guard(settingLock);
        forced().clear();
        return true;
    }
    std::string probe;
    if (!decodeName("a", name, probe) || probe != "a")
        return false;
    const std::lock_guard guard(settingLock);
    forced() = name;
    return true;
}

std::string legacyNameEncoding(NameSet *names)
{
    // A forced code page overrides any guess; without one, the archive's NameSet decides, and
    // without that, the language code page.
    if (std::string chosen = forcedEncoding(); !chosen.empty())
        return chosen;
    if (names)
        return names->encoding();
    return nameEncoding();
}

const char *nameEncodingForLocale(const char *locale)
{
    const std::string tag = upper(locale ? locale : "");
    const auto language = tag.substr(0, tag.find_first_of("_-.@"));
    // The region is the two characters after the separator: zh_TW.UTF-8 gives ZH and TW, so BIG5;
    // bare zh gives an empty region and GB18030.
    const auto region = tag.substr(std::min(tag.size(), language.size() + 1), 2);
    // No language at all: the names alone decide.
    if (language.empty() || language == "C" || language == "POSIX")
        return "";
    if (language == "ZH")
        return region == "TW" || region == "HK" || region == "MO" ? "BIG5" : "GB18030";
    if (language == "RU" || language == "UK" || language == "BE")
        return "CP1251";
    if (language == "JA")
        return "CP932";
    if (language == "KO")
        return "CP949";
    return "CP437";
}

std::string upperAscii(std::string_view text)
{
    return upper(text);
}

bool decodeName(std::string_view raw, const std::string &encoding, std::string &out)
{
    return convertText(raw, encoding, "UTF-8", out);
}

#ifdef _WIN32
namespace {

unsigned codePageOf(const std::string &encoding)
{
    const std::string wanted = upper(encoding);
    for (const KnownEncoding &known : knownEncodings) {
        if (wanted == known.name)
            return known.codePage;
    }
    return 0;
}

bool utf8ToCodePage(std::string_view utf8, unsigned codePage, std::string &out)
{
    if (utf8.size() > 0x7fffffff)
        return false;
    if (utf8.empty()) {
        out.clear();
        return true;
    }
    const int length = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length,
                                         nullptr, 0);
    if (wide <= 0)
        return false;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), wide);
    BOOL lossy = FALSE;
    // WideCharToMultiByte rejects WC_NO_BEST_FIT_CHARS and a used-default-char pointer for UTF-8
    // and GB18030, so loss is not asked about for them.
    const bool askLoss = codePage != 65001 && codePage != 54936;
    const int bytes = WideCharToMultiByte(codePage, askLoss ? WC_NO_BEST_FIT_CHARS : 0,
                                          text.data(), wide, nullptr, 0, nullptr,
                                          askLoss ? &lossy : nullptr);
    // lossy is set when a character had no place in the code page and was replaced by the default
    // one; such output is refused.
    if (bytes <= 0 || lossy)
        return false;
    out.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, askLoss ? WC_NO_BEST_FIT_CHARS : 0, text.data(), wide,
                        out.data(), bytes, nullptr, askLoss ? &lossy : nullptr);
    return !lossy;
}

} // namespace

bool convertText(std::string_view raw, const std::string &from, const std::string &to,
                 std::string &out)
{
    // The source must be in the table; a target other than UTF-8 is reached by converting to UTF-8
    // first and then out through utf8ToCodePage, so the recursion is one step deep.
    const unsigned codePage = codePageOf(from);
    if (codePage == 0 || raw.size() > 0x7fffffff)
        return false;
    if (upper(to) != "UTF-8") {
        std::string utf8;
        return convertText(raw, from, "UTF-8", utf8) &&
               (codePageOf(to) != 0 && utf8ToCodePage(utf8, codePageOf(to), out));
    }
    if (raw.empty()) {
        out.clear();
        return true;
    }
    const int length = static_cast<int>(raw.size());
    // Measure, then fill: the first call only sizes the UTF-16 text, and MB_ERR_INVALID_CHARS
    // makes bytes that are invalid in the code page fail.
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
bool convertText(std::string_view raw, const std::string &from, const std::string &to,
                 std::string &out)
{
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Allows four bytes out per byte in, plus four spare, so even empty input has a buffer for the
    // flush below.
    std::string result(raw.size() * 4 + 4, '\0');
    std::string input(raw);
    char *in = input.data();
    size_t inLeft = input.size();
    char *outPtr = result.data();
    size_t outLeft = result.size();
    // Every byte decodes to at most four, so the output never runs short.
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // The call with null input writes any closing shift sequence; input left over also counts as
    // failure.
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

std::string legacyNameToUtf8(std::string_view raw, NameSet *names)
{
    // Valid UTF-8 returns before the NameSet is asked, so its collector runs only once some name
    // needs the guess.
    if (isValidUtf8(raw))
        return std::string(raw);
    return decodeLegacy(raw, legacyNameEncoding(names));
}

std::string zipEntryName(zip_t *archive, zip_uint64_t index, const char *guessed)
{
    const char *rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
    if (!rawName)
        return guessed ? guessed : "";
    const std::string raw(rawName);
    if (isValidUtf8(raw)) {
        // Without the UTF-8 flag, a name that happens to be valid UTF-8 is
        // still in the code page the user names, or the one the archive's
        // other legacy names are in (one tool wrote them all).
        const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT | ZIP_FL_UNCHANGED);
        // A strict reading equal to the raw bytes means the flag is set, or the name is plain
        // ASCII, which reads the same in CP437; either way the bytes stand.
        if (!strict || raw == strict)
            return raw;
        const std::string encoding = forcedEncoding();
        if (!encoding.empty())
            return decodeLegacy(raw, encoding);
        bool legacyNames = false;
        const std::string guess = zipNameSetEncoding(archive, &legacyNames);
        std::string decoded;
        // An archive whose names are all valid UTF-8 has no legacy names, so its unflagged names
        // stay as they are; a guess that fails or gives invalid UTF-8 also leaves the raw name.
        if (legacyNames && decodeName(raw, guess, decoded) && isValidUtf8(decoded))
            return decoded;
        return raw;
    }
    // An invalid UTF-8 name that libzip reads the same under the strict reading is flagged, so
    // libzip's own reading is returned.
    if (!isLegacyZipName(archive, index, rawName))
        return guessed ? guessed : raw;
    std::string encoding = forcedEncoding();
    if (encoding.empty())
        encoding = zipNameSetEncoding(archive);
    return decodeLegacy(raw, encoding);
}

} // namespace nvx
