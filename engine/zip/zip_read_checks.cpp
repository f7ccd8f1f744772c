/*
 * Answers questions about zip entries read through libzip: whether an entry is a folder, its
 * modification time, and whether libzip can decrypt or decompress it. It also reads zips libzip
 * cannot handle by other means. extractZipElsewhere tries libarchive first and turns to the 7-Zip
 * library only when libarchive reports the format unsupported and that library is available. The
 * cut-zip functions first require the file to begin with a local header signature, then stream
 * through libarchive and report the archive as damaged, with a detail saying how much was read
 * whole.
 */
#include "zip/zip_read_checks.h"

#include "job/job.h"

#include "libarchive/libarchive_reader.h"
#include "sevenzip/sevenzip.h"

#include <cstring>
#include <fstream>

namespace nvx {

namespace {

constexpr zip_uint32_t dosDirectory = 0x10;
// The Unix mode sits in the upper 16 bits of the external attributes, which is why the checks
// below shift by 16.
constexpr zip_uint32_t unixTypeMask = 0170000;
constexpr zip_uint32_t unixDirectory = 0040000;

bool startsWithLocalHeader(const std::filesystem::path &archive)
{
    std::ifstream in(archive, std::ios::binary);
    char head[4] = {};
    // A file shorter than four bytes fails the read and counts as not starting with a local
    // header.
    return in.read(head, sizeof(head)) && std::memcmp(head, "PK\x03\x04", sizeof(head)) == 0;
}

// What a streaming pass over a zip without its directory ends with.
int cutZipResult(const Job &job, int result)
{
    // Other failures, such as cancellation, pass through unchanged; a clean pass still ends as
    // WrongPasswordOrCorrupt because the directory is absent.
    if (result != Ok && result != WrongPasswordOrCorrupt)
        return result;
    job.setFailureDetail("the archive is cut short: its central directory is missing or damaged; " +
                         std::string(result == Ok ? "every entry" : "the entries before the damage") +
                         " read whole");
    return WrongPasswordOrCorrupt;
}

} // namespace

bool zipEntryIsFolder(zip_t *archive, zip_uint64_t index, std::string_view name,
                      const zip_stat_t &stat)
{
    if (!name.empty() && name.back() == '/')
        return true;
    // A folder holds no data; an entry with data is a file whatever its attributes say.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size != 0)
        return false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, ZIP_FL_UNCHANGED, &system,
                                         &attributes) != 0)
        return false;
    // Any Unix type bits decide the answer; for example, mode 0100644 has type 0100000 and is a
    // file, not a folder.
    if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & unixTypeMask) != 0)
        return ((attributes >> 16) & unixTypeMask) == unixDirectory;
    // Windows tools end a folder's name with their own separator, where a
    // backslash separates.
    if (system != ZIP_OPSYS_UNIX && !name.empty() && name.back() == '\\')
        return true;
    return (attributes & dosDirectory) != 0;
}

std::optional<std::int64_t> zipEntryTime(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat)
{
    constexpr zip_uint16_t ntfsField = 0x000a;
    constexpr zip_uint16_t timestampField = 0x5455;
    // Little-endian read: the bytes 0x34, 0x12 give 0x1234.
    const auto le = [](const zip_uint8_t *p, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    };
    // The central header's fields win over the local header's, and within each header the NTFS
    // field wins over the extended timestamp.
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        // NTFS: 4 reserved bytes, then tagged records; tag 1 holds three
        // FILETIMEs (100 ns since 1601), the modification time first.
        const zip_uint8_t *ntfs =
            zip_file_extra_field_get_by_id(archive, index, ntfsField, 0, &length, where);
        // Each record is a 2-byte tag and a 2-byte size followed by its data; the loop stops once
        // fewer than four bytes remain.
        for (size_t at = 4; ntfs && at + 4 <= length;) {
            const auto tag = le(ntfs + at, 2);
            const auto size = le(ntfs + at + 2, 2);
            if (tag == 1 && size >= 8 && at + 4 + 8 <= length) {
                const std::uint64_t filetime = le(ntfs + at + 4, 8);
                // Seconds from 1601 to 1970: a FILETIME of 116444736000000000 becomes 0.
                constexpr std::int64_t epochOffset = 11644473600LL;
                if (filetime != 0)
                    return static_cast<std::int64_t>(filetime / 10000000) - epochOffset;
            }
            at += 4 + size;
        }
        // Extended timestamp: flags, then the modification time (signed 32
        // bits) when bit 0 is set.
        const zip_uint8_t *ut =
            zip_file_extra_field_get_by_id(archive, index, timestampField, 0, &length, where);
        // Five bytes cover the flag byte plus the four bytes of the time.
        if (ut && length >= 5 && (ut[0] & 1))
            return static_cast<std::int64_t>(static_cast<std::int32_t>(le(ut + 1, 4)));
    }
    if (stat.valid & ZIP_STAT_MTIME)
        return static_cast<std::int64_t>(stat.mtime);
    return std::nullopt;
}

bool libzipDecrypts(const zip_stat_t &stat)
{
    // An entry with no encryption, or whose encryption method is unknown, needs no decryption and
    // passes.
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
        return true;
    return zip_encryption_method_supported(stat.encryption_method, 0) != 0;
}

std::optional<std::string> firstEntryLibzipCannotDecode(zip_t *archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Entries whose stat fails or lacks a compression method are skipped, not reported.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_COMP_METHOD))
            continue;
        if (!zip_compression_method_supported(stat.comp_method, 0))
            return std::string(stat.name ? stat.name : "");
    }
    return std::nullopt;
}

int extractZipElsewhere(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                        const std::string &password, ProgressFn progress, void *user)
{
    const int result = extractLibarchive(job, archive, destDir, password, progress, user);
    // Only an unsupported-format result from libarchive goes on to 7-Zip.
    if (result != UnsupportedFormat || !sevenZipLibrary().available())
        return result;
    const int second = extractZipWithSevenZip(job, archive, destDir, password, progress, user);
    if (second == Ok) {
        job.clearFailureDetail();
        return Ok;
    }
    // The library read the method but found damage or a wrong password: that is the answer.
    return second == WrongPasswordOrCorrupt || second == WriteFailed ? second : result;
}

int extractCutZip(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                  const std::string &password, ProgressFn progress, void *user)
{
    if (!startsWithLocalHeader(archive))
        return CannotOpen;
    return cutZipResult(job, extractLibarchive(job, archive, destDir, password, progress, user));
}

int listCutZip(Job &job, const std::filesystem::path &archive, const std::string &password,
               const EntrySink &sink)
{
    if (!startsWithLocalHeader(archive))
        return CannotOpen;
    return cutZipResult(job, listLibarchive(job, archive, {}, password, sink));
}

} // namespace nvx
