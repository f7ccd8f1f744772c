#include "names/name_detect.h"

#include "names/name_encoding.h"

#include <algorithm>
#include <memory>

#include <unicode/uchar.h>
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
    for (const Candidate &candidate : candidates) {
        // Every name must decode; the text of all of them goes to the detector.
        std::string text;
        bool valid = true;
        for (const std::string &raw : names) {
            std::string decoded;
            if (!decodeName(raw, candidate.encoding, decoded) || !isValidUtf8(decoded)) {
                valid = false;
                break;
            }
            text += decoded;
            text += '\n';
        }
        if (!valid)
            continue;
        std::string probe;
        if (!encodeText(text, candidate.probe, probe))
            continue;
        const int score = static_cast<int>(
            confidenceOf(probe, candidate.probeIcu, candidate.probeIcu2) * plausibility(text));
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
    // Nothing confident: the language's rule, CP437 included for the names
    // its code page does not decode.
    if (bestScore < leastConfidence)
        return fallback;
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
