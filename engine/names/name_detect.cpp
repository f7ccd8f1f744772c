#include "names/name_detect.h"

#include "names/name_encoding.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

namespace nvx {

namespace {

// Each code page with the charset a detector knows its language in: a name
// read in the code page is written out again in that charset and the
// detector says how well it reads there. CP866 and KOI8-R text is judged as
// windows-1251 and CP437 text as windows-1252, which the detector knows.
struct Candidate {
    const char *encoding;  // iconv name
    const char *probe;     // iconv name of the charset the detector judges
    const char *probeIcu;  // the detector's name for it
    const char *probeIcu2; // another name the detector may give it, or nullptr
};
constexpr Candidate candidates[] = {
    {"GB18030", "GB18030", "GB18030", nullptr},
    {"BIG5", "BIG5", "Big5", nullptr},
    {"CP932", "SHIFT_JIS", "Shift_JIS", nullptr},
    {"CP949", "EUC-KR", "EUC-KR", nullptr},
    {"CP1251", "CP1251", "windows-1251", nullptr},
    {"CP866", "CP1251", "windows-1251", nullptr},
    {"KOI8-R", "CP1251", "windows-1251", nullptr},
    {"CP1252", "CP1252", "windows-1252", "ISO-8859-1"},
    {"CP437", "CP1252", "windows-1252", "ISO-8859-1"},
};

// Below this confidence (of 100) a guess is no guess: the detector gives
// about 10 to any valid double-byte text.
constexpr int leastConfidence = 15;
// A guess this close to the best counts as a tie.
constexpr int tieMargin = 5;
// Fewer names than this are weighed by their own evidence.
constexpr size_t shortSet = 8;

struct DetectorClose {
    void operator()(UCharsetDetector *detector) const { ucsdet_close(detector); }
};

// `text` written in `encoding`; nothing when a character has no place there.
bool encodeText(const std::string &utf8, const char *encoding, std::string &out)
{
    // decodeName converts from `encoding` to UTF-8; here the other way round.
    return convertText(utf8, "UTF-8", encoding, out);
}

// The detector's confidence that `bytes` is text in the charset `name` (or `alias`).
int confidenceOf(const std::string &bytes, const char *name, const char *alias)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
    if (U_FAILURE(status))
        return 0;
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    int32_t found = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &found, &status);
    if (U_FAILURE(status) || !matches)
        return 0;
    int best = 0;
    for (int32_t i = 0; i < found; ++i) {
        UErrorCode nameStatus = U_ZERO_ERROR;
        const char *matched = ucsdet_getName(matches[i], &nameStatus);
        if (U_FAILURE(nameStatus) || !matched)
            continue;
        const std::string_view charset(matched);
        if (charset == name || (alias && charset == alias)) {
            UErrorCode confidenceStatus = U_ZERO_ERROR;
            best = std::max(best,
                            static_cast<int>(ucsdet_getConfidence(matches[i], &confidenceStatus)));
        }
    }
    return best;
}

// How much of the text beyond ASCII reads as words: letters, with no capital
// right after a small letter (a wrong code page scatters symbols and
// capitals through words: "crŠme", "оТЧЁТ"). From 0 to 1.
double plausibility(const std::string &utf8)
{
    int total = 0;
    int good = 0;
    UChar32 previous = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(utf8.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), i, length, c);
        if (c >= 0x80) {
            ++total;
            const bool letter = u_isalpha(c);
            const bool broken = u_isupper(c) && u_islower(previous);
            if (letter && !broken)
                ++good;
        }
        previous = c;
    }
    return total == 0 ? 1.0 : static_cast<double>(good) / total;
}

// Every name read in `encoding`; false when one does not decode there.
bool decodeAll(const std::vector<std::string> &names, const char *encoding,
               std::vector<std::string> &decoded)
{
    for (const std::string &raw : names) {
        std::string name;
        if (!decodeName(raw, encoding, name) || !isValidUtf8(name))
            return false;
        decoded.push_back(std::move(name));
    }
    return true;
}

// The script a code page's text is written in.
enum class Script { Han, Japanese, Hangul, Cyrillic, Latin };

Script scriptOf(std::string_view encoding)
{
    if (encoding == "GB18030" || encoding == "BIG5")
        return Script::Han;
    if (encoding == "CP932")
        return Script::Japanese;
    if (encoding == "CP949")
        return Script::Hangul;
    if (encoding == "CP1251" || encoding == "CP866" || encoding == "KOI8-R")
        return Script::Cyrillic;
    return Script::Latin;
}

// Whether a double-byte character (lead, trail) is among the frequent ones
// of its code page: the first level of hanzi in GB2312 and Big5, kana and
// the first level of kanji in Shift-JIS, the 2,350 common syllables of KS X
// 1001. Misread text lands in rare characters, or in none.
bool frequentPair(std::string_view encoding, unsigned lead, unsigned trail)
{
    if (encoding == "GB18030")
        return lead >= 0xB0 && lead <= 0xD7 && trail >= 0xA1 && trail <= 0xFE;
    if (encoding == "BIG5")
        return lead >= 0xA4 && lead <= 0xC6 && (trail >= 0x40 && trail != 0x7F);
    if (encoding == "CP932")
        return (lead == 0x82 && trail >= 0x9F && trail <= 0xF1) ||
               (lead == 0x83 && trail >= 0x40 && trail <= 0x96) ||
               (lead >= 0x88 && lead <= 0x98 && trail >= 0x40) || (lead == 0x81 && trail == 0x5B);
    if (encoding == "CP949")
        return lead >= 0xB0 && lead <= 0xC8 && trail >= 0xA1 && trail <= 0xFE;
    return false;
}

// The share of a name's characters beyond ASCII that read as the code
// page's own script would: frequent characters of a double-byte code page,
// or letters that make words (no capital right after a small letter; in
// Cyrillic no letter joined to a Latin one; in Latin no accented capital
// beside another accented letter). `good` and `total` add up over the names.
void weighName(const std::string &raw, const std::string &utf8, std::string_view encoding,
               int &good, int &total)
{
    const Script script = scriptOf(encoding);
    if (script == Script::Han || script == Script::Japanese || script == Script::Hangul) {
        bool afterLatinLetter = false; // a single-byte letter, not a second byte
        for (size_t i = 0; i < raw.size(); ++i) {
            const auto lead = static_cast<unsigned char>(raw[i]);
            if (lead < 0x80) {
                afterLatinLetter = std::isalpha(lead) != 0;
                continue;
            }
            ++total;
            // A Latin word read as double-byte text: the character sits
            // between Latin letters, or its second byte is one beside another.
            const auto asciiLetterAt = [&raw](size_t at) {
                return at < raw.size() && std::isalpha(static_cast<unsigned char>(raw[at]));
            };
            const bool before = afterLatinLetter;
            afterLatinLetter = false;
            const bool insideLatinWord = (before && asciiLetterAt(i + 2)) ||
                                         (asciiLetterAt(i + 1) && (before || asciiLetterAt(i + 2)));
            if (i + 1 < raw.size() && !insideLatinWord &&
                frequentPair(encoding, lead, static_cast<unsigned char>(raw[i + 1])))
                ++good;
            // A half-width katakana of Shift-JIS is one byte; the others are two (or four).
            if (!(encoding == "CP932" && lead >= 0xA1 && lead <= 0xDF))
                i += (encoding == "GB18030" && i + 1 < raw.size() && raw[i + 1] >= 0x30 &&
                      raw[i + 1] <= 0x39)
                         ? 3
                         : 1;
        }
        return;
    }
    std::vector<UChar32> chars;
    for (int32_t i = 0, n = static_cast<int32_t>(utf8.size()); i < n;) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), i, n, c);
        chars.push_back(c);
    }
    for (size_t i = 0; i < chars.size(); ++i) {
        const UChar32 c = chars[i];
        if (c < 0x80)
            continue;
        ++total;
        const UChar32 before = i > 0 ? chars[i - 1] : 0;
        const UChar32 after = i + 1 < chars.size() ? chars[i + 1] : 0;
        if (!u_isalpha(c) || (u_isupper(c) && u_islower(before)))
            continue;
        const UScriptCode want = script == Script::Cyrillic ? USCRIPT_CYRILLIC : USCRIPT_LATIN;
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(c, &status) != want)
            continue;
        const auto asciiLetter = [](UChar32 x) { return x < 0x80 && u_isalpha(x); };
        if (script == Script::Cyrillic && (asciiLetter(before) || asciiLetter(after)))
            continue;
        // The Russian, Ukrainian and Belarusian alphabets: Serbian's own
        // letters (Ђ, Ћ ...) are what Russian DOS text read as CP1251 gives.
        static constexpr std::u32string_view eastSlavic = U"ЁЄІЇЎёєіїўҐґ";
        if (script == Script::Cyrillic && !(c >= 0x410 && c <= 0x44F) &&
            eastSlavic.find(static_cast<char32_t>(c)) == std::u32string_view::npos)
            continue;
        // Accented capitals do not stand side by side with other letters beyond ASCII.
        if (script == Script::Latin && (before >= 0x80 || after >= 0x80) &&
            !(u_islower(c) && (before < 0x80 || u_islower(before)) && (after < 0x80 || u_islower(after))))
            continue;
        ++good;
    }
}

// Whether every double-byte character of the names is in the rows of KS X
// 1001's Hangul syllables (lead 0xB0 to 0xC8, trail from 0xA1), and there
// are enough of them (three) for that to be telling.
bool onlyHangulRows(const std::vector<std::string> &names)
{
    int characters = 0;
    for (const std::string &raw : names) {
        for (size_t i = 0; i < raw.size(); ++i) {
            const auto lead = static_cast<unsigned char>(raw[i]);
            if (lead < 0x80)
                continue;
            if (lead < 0xB0 || lead > 0xC8 || i + 1 >= raw.size() ||
                static_cast<unsigned char>(raw[i + 1]) < 0xA1)
                return false;
            ++i;
            ++characters;
        }
    }
    return characters >= 3;
}

// For a few names, where a charset detector has too little to go on: the
// candidate whose reading of every name is most like its own script (the
// detector's reading settles a tie), the language's code page when it is
// within a small margin and reads as well; "" when no candidate decodes
// them all.
std::string weighShortSet(const std::vector<std::string> &names, const std::string &fallback,
                          const std::vector<int> &detectorScores)
{
    constexpr double margin = 0.1;
    // Shares this close are a tie, which the detector's reading settles.
    constexpr double tie = 0.05;
    std::string best;
    double bestShare = -1;
    int bestScore = -1;
    double fallbackShare = -1;
    int fallbackScore = -1;
    for (size_t c = 0; c < std::size(candidates); ++c) {
        const Candidate &candidate = candidates[c];
        std::vector<std::string> decoded;
        if (!decodeAll(names, candidate.encoding, decoded))
            continue;
        int good = 0;
        int total = 0;
        for (size_t i = 0; i < names.size(); ++i)
            weighName(names[i], decoded[i], candidate.encoding, good, total);
        const double share = total == 0 ? 1.0 : static_cast<double>(good) / total;
        // Korean syllables all lie in the rows that begin GB2312's and Big5's
        // first level; Chinese text reaches beyond them.
        const int score = detectorScores[c] + (std::string_view(candidate.encoding) == "CP949" &&
                                               onlyHangulRows(names));
        if (share > bestShare + tie || (share > bestShare - tie && score > bestScore)) {
            bestShare = std::max(share, bestShare);
            bestScore = score;
            best = candidate.encoding;
        }
        if (upperAscii(fallback) == candidate.encoding) {
            fallbackShare = share;
            fallbackScore = score;
        }
    }
    if (fallbackShare >= 0 && fallbackShare + margin >= bestShare && fallbackScore >= bestScore)
        return fallback;
    return best;
}

} // namespace

const std::vector<std::string> &detectableEncodings()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Candidate &candidate : candidates)
            out.emplace_back(candidate.encoding);
        return out;
    }();
    return names;
}

std::string detectNameEncoding(const std::vector<std::string> &rawNames,
                               const std::string &fallback)
{
    if (rawNames.empty())
        return fallback;
    // Sorted, so that the order the archive lists them in changes nothing.
    std::vector<std::string> names(rawNames);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::string bestEncoding;
    int bestScore = -1;
    int fallbackScore = -1;
    std::vector<int> scores;
    for (const Candidate &candidate : candidates) {
        scores.push_back(-1);
        // Every name must decode; the text of all of them goes to the detector.
        std::vector<std::string> decoded;
        if (!decodeAll(names, candidate.encoding, decoded))
            continue;
        std::string text;
        for (const std::string &name : decoded) {
            text += name;
            text += '\n';
        }
        std::string probe;
        if (!encodeText(text, candidate.probe, probe))
            continue;
        const int score = static_cast<int>(
            confidenceOf(probe, candidate.probeIcu, candidate.probeIcu2) * plausibility(text));
        scores.back() = score;
        if (score > bestScore) {
            bestScore = score;
            bestEncoding = candidate.encoding;
        }
        if (upperAscii(fallback) == candidate.encoding ||
            (upperAscii(fallback) == "SHIFT_JIS" &&
             std::string_view(candidate.encoding) == "CP932"))
            fallbackScore = score;
    }
    std::string decodedFallback;
    bool fallbackDecodes = true;
    for (const std::string &raw : names) {
        if (!decodeName(raw, fallback, decodedFallback) || !isValidUtf8(decodedFallback)) {
            fallbackDecodes = false;
            break;
        }
    }
    // Nothing confident, or too few names for the detector: the names' own
    // evidence, then the language's rule, CP437 for the names that decode
    // nowhere.
    if (bestScore < leastConfidence || names.size() < shortSet) {
        const std::string weighed = weighShortSet(names, fallback, scores);
        return weighed.empty() ? (fallback.empty() ? std::string("CP437") : fallback) : weighed;
    }
    if (fallback.empty())
        return bestEncoding;
    if (fallbackDecodes && fallbackScore >= 0 && fallbackScore + tieMargin >= bestScore)
        return fallback;
    return bestEncoding;
}

NameSet::NameSet(Collector collect) : collect_(std::move(collect)) {}

std::string NameSet::encoding()
{
    if (!decided_) {
        decided_ = true;
        std::vector<std::string> names;
        try {
            names = collect_ ? collect_() : std::vector<std::string>();
        } catch (...) {
            names.clear();
        }
        encoding_ = detectNameEncoding(names, nameEncoding());
    }
    return encoding_;
}

} // namespace nvx
