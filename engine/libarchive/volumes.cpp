/*
 * Works out, from a file name alone, which multi-volume rar set the file belongs to and which of
 * its volumes are present beside it. namingOf parses a name into a Naming that can rebuild the
 * name of any place in the set. volumeSetOf walks the places from 0 upward and stops at the first
 * absent file, recording a gap when the stop comes at or before the opened volume. rarVolumeSet
 * and firstVolumeOf turn any exception from number parsing or path conversion into "no set".
 * volumeAnnouncesNext reads a volume's closing block, so a caller can pair it with nextVolumeName
 * to name a trailing volume that is absent.
 */
#include "libarchive/volumes.h"

#include "handles.h"
#include "names/paths.h"

#include <zlib.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <system_error>

namespace nvx {

namespace {

// The volumes of a set, by their place in it (0 is the first).
struct Naming {
    enum class Style { Parts, Old } style = Style::Parts;
    std::string stem;   // "name.part" for Parts, "name." for Old
    std::string suffix; // ".rar" for Parts
    size_t width = 1;   // digits of the part number
    bool upper = false; // "NAME.RAR" goes on as "NAME.R00"
    size_t index = 0;   // the place of the volume this naming was made from

    // Example: stem "a.part", width 2, suffix ".rar" gives "a.part01.rar" at place 0 and
    // "a.part10.rar" at place 9. Digits longer than the width are never cut, so place 99 with
    // width 1 gives "a.part100.rar".
    std::string nameAt(size_t place) const
    {
        if (style == Style::Parts) {
            std::string digits = std::to_string(place + 1);
            if (digits.size() < width)
                digits.insert(0, width - digits.size(), '0');
            return stem + digits + suffix;
        }
        if (place == 0)
            return stem + (upper ? "RAR" : "rar");
        // .r00 ... .r99, then .s00 ... .z99
        const size_t n = place - 1;
        // Place 1 gives n 0, which is "r00", and place 101 gives n 100, which is "s00". maxPlaces
        // ends the walk at place 900, which is "z99", so the letter stays within 'r' to 'z'.
        char letter = static_cast<char>('r' + n / 100);
        if (upper)
            letter = static_cast<char>(std::toupper(letter));
        char digits[3];
        // Three bytes hold the two digits and the terminator; n % 100 always fits.
        std::snprintf(digits, sizeof digits, "%02zu", n % 100);
        return stem + letter + digits;
    }
    // The old style has name.rar followed by nine letters of 100 numbers each.
    size_t maxPlaces() const { return style == Style::Parts ? 100000 : 1 + 9 * 100; }
};

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isVolumeFile(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<Naming> namingOf(const fs::path &path)
{
    const std::string name = utf8Of(path.filename());
    const std::string low = lower(name);
    Naming naming;
    if (low.ends_with(".rar")) {
        const std::string_view head = std::string_view(low).substr(0, low.size() - 4);
        const size_t part = head.rfind(".part");
        // Example "Set.Part03.rar" gives stem "Set.Part", suffix ".rar", width 2 and index 2.
        // Offsets found in the lowered copy also hold in the original name, because lower keeps
        // the length.
        if (part != std::string_view::npos && allDigits(head.substr(part + 5))) {
            const std::string_view digits = head.substr(part + 5);
            naming.style = Naming::Style::Parts;
            naming.stem = name.substr(0, part + 5);
            naming.suffix = name.substr(name.size() - 4);
            naming.width = digits.size();
            // Only the first nine digits are parsed, so the number stays in range. A part number
            // of 0 has no place in the set and is refused.
            const unsigned long number = std::stoul(std::string(digits.substr(0, 9)));
            if (number == 0)
                return std::nullopt;
            naming.index = number - 1;
            return naming;
        }
        // Any other .rar name, including "x.part.rar" with no digits, is the first volume of an
        // old-style set.
        naming.style = Naming::Style::Old;
        naming.stem = name.substr(0, name.size() - 3);
        // Only an exact "RAR" continues in capitals; "Rar" continues in lower case.
        naming.upper = name.substr(name.size() - 3) == "RAR";
        naming.index = 0;
        // A lone name.rar is a set of one, unless it says a volume follows.
        return naming;
    }
    // name.r00 ... name.z99
    if (low.size() >= 5 && low[low.size() - 4] == '.' && low[low.size() - 3] >= 'r' &&
        low[low.size() - 3] <= 'z' && allDigits(std::string_view(low).substr(low.size() - 2))) {
        naming.style = Naming::Style::Old;
        naming.stem = name.substr(0, name.size() - 3);
        naming.upper = std::isupper(static_cast<unsigned char>(name[name.size() - 3])) != 0;
        // Example "a.s05" gives 1 + 1 * 100 + 5 = 106.
        naming.index = 1 + static_cast<size_t>(low[low.size() - 3] - 'r') * 100 +
                       static_cast<size_t>(std::stoul(low.substr(low.size() - 2)));
        // Without name.rar beside it, the name gets no naming. volumeSetOf then treats only the
        // .rNN form as a set whose first volume is missing.
        if (!isVolumeFile(path.parent_path() / fileSystemPath(naming.nameAt(0))))
            return std::nullopt; // not a rar set (or its first volume is gone: see below)
        return naming;
    }
    return std::nullopt;
}

// Declared here so that rarVolumeSet can call it before its definition.
std::optional<VolumeSet> volumeSetOf(const fs::path &path);

} // namespace

std::optional<VolumeSet> rarVolumeSet(const fs::path &path)
{
    // std::stoul and the path conversions can throw; any std::exception is read as no set.
    try {
        return volumeSetOf(path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

namespace {

std::optional<VolumeSet> volumeSetOf(const fs::path &path)
{
    // A path that names nothing is not opened as a set (the plain open says so).
    if (!isVolumeFile(path))
        return std::nullopt;
    std::optional<Naming> naming = namingOf(path);
    if (!naming) {
        // name.rNN without name.rar beside it: a set whose first volume is missing.
        const std::string low = lower(utf8Of(path.filename()));
        if (low.size() >= 5 && low[low.size() - 4] == '.' && low[low.size() - 3] == 'r' &&
            allDigits(std::string_view(low).substr(low.size() - 2))) {
            const std::string name = utf8Of(path.filename());
            // Capitals are judged from the 'R' alone. The volumes stay empty, and missing names
            // the first volume.
            const bool upper = name[name.size() - 3] == 'R';
            VolumeSet set;
            set.missing = name.substr(0, name.size() - 3) + (upper ? "RAR" : "rar");
            set.first = path.parent_path() / fileSystemPath(set.missing);
            return set;
        }
        return std::nullopt;
    }
    const fs::path folder = path.parent_path();
    VolumeSet set;
    set.first = folder / fileSystemPath(naming->nameAt(0));
    size_t place = 0;
    // The volumes form an unbroken run from place 0. Example: opening "a.r02" (index 3) with
    // "a.rar", "a.r00" and "a.r02" present stops at place 2, and since 2 <= 3, missing is "a.r01".
    for (; place < naming->maxPlaces(); ++place) {
        const fs::path volume = folder / fileSystemPath(naming->nameAt(place));
        if (!isVolumeFile(volume))
            break;
        set.volumes.push_back(volume);
    }
    if (place <= naming->index)
        set.missing = naming->nameAt(place);
    return set;
}

} // namespace

std::string nextVolumeName(const fs::path &volume)
{
    const std::optional<Naming> naming = namingOf(volume);
    // "a.part1.rar" gives "a.part2.rar", "a.rar" gives "a.r00", and "a.r99" gives "a.s00".
    if (naming)
        return naming->nameAt(naming->index + 1);
    // A first volume without a sibling yet: name.rar goes on as name.r00.
    const std::string name = utf8Of(volume.filename());
    if (lower(name).ends_with(".rar"))
        return name.substr(0, name.size() - 3) + (name.ends_with("RAR") ? "R00" : "r00");
    return {};
}

bool volumeAnnouncesNext(const fs::path &volume)
{
#ifdef _WIN32
    FileHandle file(_wfopen(volume.c_str(), L"rb"));
#else
    FileHandle file(std::fopen(volume.c_str(), "rb"));
#endif
    // Only the last 64 bytes, or fewer in a smaller file, are read; a window under 7 bytes answers
    // false.
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    const long window = size < 64 ? size : 64;
    std::array<unsigned char, 64> tail{};
    if (window < 7 || std::fseek(file.get(), size - window, SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, static_cast<size_t>(window), file.get()) !=
            static_cast<size_t>(window))
        return false;
    const unsigned char *p = tail.data();
    const size_t n = static_cast<size_t>(window);
    // rar 4: CRC16 (low half of CRC-32 over the rest), type 0x7b, flags, size.
    for (size_t at = 0; at + 7 <= n; ++at) {
        if (p[at + 2] != 0x7b)
            continue;
        const size_t blockSize = p[at + 5] | (p[at + 6] << 8);
        if (blockSize < 7 || at + blockSize != n)
            continue;
        const unsigned crc = static_cast<unsigned>(
            crc32(0, p + at + 2, static_cast<uInt>(blockSize - 2)) & 0xffff);
        if (crc == static_cast<unsigned>(p[at] | (p[at + 1] << 8)))
            return (p[at + 3] & 0x01) != 0;
    }
    // rar 5: CRC-32, header size, type 5, header flags, end flags (small varints).
    for (size_t at = 0; at + 8 <= n; ++at) {
        const size_t headerSize = p[at + 4];
        if (headerSize < 3 || headerSize > 0x7f || at + 5 + headerSize != n || p[at + 5] != 5)
            continue;
        const uLong crc = crc32(0, p + at + 4, static_cast<uInt>(1 + headerSize));
        const uLong stored = p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) |
                             (static_cast<uLong>(p[at + 3]) << 24);
        if (crc == stored)
            return (p[at + 7] & 0x01) != 0;
    }
    // No block matched at either scan, so no follow-up volume is announced.
    return false;
}

std::string firstVolumeOf(const std::string &utf8Path)
{
    try {
        const fs::path path = fileSystemPath(utf8Path);
        const std::optional<VolumeSet> set = rarVolumeSet(path);
        // The first volume is returned even when it is absent: "a.r03" without "a.rar" gives the
        // path of "a.rar".
        return set ? utf8Of(set->first) : std::string();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace nvx
