/*
 * Finds the first zip entry whose local header name differs from its central directory name. The
 * end record is found by scanning the file's tail backwards, and a Zip64 locator is followed when
 * the 32-bit size or offset is maxed. The whole directory is then read, and for each record the
 * 30-byte local header at its offset plus any prefix shift is compared by raw name bytes. Anything
 * that cannot be parsed gives nothing.
 */
#include "zip/local_names.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

namespace nvx {

namespace {

constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t end64LocatorSignature = 0x07064b50;
constexpr std::uint32_t maxed32 = 0xffffffffu;

// Little-endian value of `bytes` bytes, for example 50 4b 03 04 → 0x04034b50.
std::uint64_t le(const unsigned char *p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool readAt(std::ifstream &in, std::uint64_t offset, unsigned char *out, size_t size)
{
    // clear() resets eof and fail bits from an earlier short read, which would otherwise make
    // seekg and read do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t endAt = 0; // where the end record (or the Zip64 one) starts
};

std::optional<Directory> findDirectory(std::ifstream &in, std::uint64_t fileSize)
{
    constexpr std::uint64_t endRecord = 22;
    // A 22-byte end record plus at most a 0xffff-byte comment. A 100-byte file gives a 100-byte
    // window.
    const std::uint64_t window = std::min<std::uint64_t>(fileSize, endRecord + 0xffff);
    if (window < endRecord)
        return std::nullopt;
    std::vector<unsigned char> tail(static_cast<size_t>(window));
    if (!readAt(in, fileSize - window, tail.data(), tail.size()))
        return std::nullopt;
    // Scans from the last possible start down to 0, so the record nearest the end wins. Testing
    // before the decrement avoids unsigned wrap.
    for (std::uint64_t at = window - endRecord + 1; at-- > 0;) {
        const unsigned char *p = tail.data() + at;
        if (le(p, 4) != endSignature)
            continue;
        Directory found;
        found.size = le(p + 12, 4);
        found.offset = le(p + 16, 4);
        found.endAt = fileSize - window + at;
        // The 20-byte Zip64 locator sits directly before the end record, hence the check that
        // endAt is at least 20.
        if ((found.size == maxed32 || found.offset == maxed32) && found.endAt >= 20) {
            std::array<unsigned char, 20> locator{};
            std::array<unsigned char, 56> end64{};
            if (!readAt(in, found.endAt - 20, locator.data(), locator.size()) ||
                le(locator.data(), 4) != end64LocatorSignature)
                return std::nullopt;
            const std::uint64_t end64At = le(locator.data() + 8, 8);
            if (!readAt(in, end64At, end64.data(), end64.size()) ||
                le(end64.data(), 4) != end64Signature)
                return std::nullopt;
            // The Zip64 end record holds the size at 40 and the offset at 48. endAt then marks
            // that record, which is where the directory ends.
            found.size = le(end64.data() + 40, 8);
            found.offset = le(end64.data() + 48, 8);
            found.endAt = end64At;
        }
        return found;
    }
    return std::nullopt;
}

// The local header offset of a central record, from its Zip64 field when maxed.
std::uint64_t localOffsetOf(const unsigned char *record, const unsigned char *extra,
                            size_t extraLength)
{
    std::uint64_t offset = le(record + 42, 4);
    if (offset != maxed32)
        return offset;
    // Extra fields are id, length and data. A field running past the end stops the walk, and the
    // 32-bit value stands.
    for (size_t at = 0; at + 4 <= extraLength;) {
        const auto id = le(extra + at, 2);
        const auto length = static_cast<size_t>(le(extra + at + 2, 2));
        if (at + 4 + length > extraLength)
            break;
        if (id == 0x0001) {
            // In order: size, packed size, offset, each only when maxed.
            size_t field = at + 4;
            // Both sizes maxed put the offset 16 bytes into the field. A field too short for it
            // moves on to the next field.
            if (le(record + 24, 4) == maxed32)
                field += 8;
            if (le(record + 20, 4) == maxed32)
                field += 8;
            if (field + 8 <= at + 4 + length)
                return le(extra + field, 8);
        }
        at += 4 + length;
    }
    return offset;
}

} // namespace

std::optional<NameMismatch> firstNameMismatch(const std::filesystem::path &archive)
{
    // Unbuffered: each local header is a small read at its own offset, and a
    // buffer refilled at every seek would read most of the archive.
    std::ifstream in;
    // Must come before open to take effect.
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(archive, std::ios::binary);
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(archive, ec);
    if (!in || ec)
        return std::nullopt;
    const std::optional<Directory> directory = findDirectory(in, fileSize);
    // The directory size is capped at 2 GiB, which bounds the allocation below.
    if (!directory || directory->offset > fileSize || directory->size > fileSize ||
        directory->size > (std::uint64_t{1} << 31))
        return std::nullopt;
    // Data before the archive (a self-extractor) moves every offset alike.
    const std::uint64_t shift = directory->endAt >= directory->size + directory->offset
                                    ? directory->endAt - directory->size - directory->offset
                                    : 0;
    std::vector<unsigned char> central(static_cast<size_t>(directory->size));
    // For example, a 1000-byte stub: the directory is declared at 500 with size 200, and the end
    // record is at 1700, so the shift is 1000 and the directory is read from 1500.
    if (!readAt(in, directory->offset + shift, central.data(), central.size()))
        return std::nullopt;
    constexpr size_t recordSize = 46;
    // The walk stops quietly at the first bad or overrunning record, so entries after it are not
    // checked.
    for (size_t at = 0; at + recordSize <= central.size();) {
        const unsigned char *record = central.data() + at;
        if (le(record, 4) != centralSignature)
            break;
        const auto nameLength = static_cast<size_t>(le(record + 28, 2));
        const auto extraLength = static_cast<size_t>(le(record + 30, 2));
        const auto commentLength = static_cast<size_t>(le(record + 32, 2));
        if (at + recordSize + nameLength + extraLength + commentLength > central.size())
            break;
        const std::string name(reinterpret_cast<const char *>(record + recordSize), nameLength);
        const std::uint64_t offset =
            localOffsetOf(record, record + recordSize + nameLength, extraLength) + shift;
        std::array<unsigned char, 30> local{};
        // Where no local header stands, libzip fails the entry itself.
        if (readAt(in, offset, local.data(), local.size()) &&
            le(local.data(), 4) == localSignature) {
            // The name follows the 30-byte header directly, so the local extra length at 28 is not
            // needed.
            const auto localLength = static_cast<size_t>(le(local.data() + 26, 2));
            std::string localName(localLength, '\0');
            // A local name that cannot be read in full is reported with an empty local name.
            if (localLength > 0 && !readAt(in, offset + local.size(),
                                           reinterpret_cast<unsigned char *>(localName.data()),
                                           localLength))
                return NameMismatch{name, std::string()};
            if (localName != name)
                return NameMismatch{name, localName};
        }
        at += recordSize + nameLength + extraLength + commentLength;
    }
    return std::nullopt;
}

} // namespace nvx
