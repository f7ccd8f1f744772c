#include "zip/zip_read_checks.h"

#include "job/job.h"

#include "libarchive/libarchive_reader.h"
#include "sevenzip/sevenzip.h"

namespace nvx {

namespace {

constexpr zip_uint32_t dosDirectory = 0x10;
constexpr zip_uint32_t unixTypeMask = 0170000;
constexpr zip_uint32_t unixDirectory = 0040000;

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
    if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & unixTypeMask) != 0)
        return ((attributes >> 16) & unixTypeMask) == unixDirectory;
    return (attributes & dosDirectory) != 0;
}

bool libzipDecrypts(const zip_stat_t &stat)
{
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

} // namespace nvx
