// The inner archive of a package, read out of its one encrypted entry.
#include "zip/zip_archive.h"

#include "output/scratch_file.h"
#include "zip/zip_aes_verify.h"

#include <vector>

namespace nvx {

int readContainerInner(Job &job, zip_t *archive, const std::string &password, ScratchFile &inner)
{
    constexpr size_t copyChunk = 1 << 20;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, 0, ZIP_FL_UNCHANGED, &stat) != 0)
        return CannotOpen;
    ZipFileHandle entry(
        zip_fopen_index_encrypted(archive, 0, ZIP_FL_UNCHANGED, password.c_str()));
    if (!entry)
        return WrongPasswordOrCorrupt;
    std::vector<char> buffer(copyChunk);
    zip_uint64_t delivered = 0;
    for (;;) {
        if (job.cancelRequested())
            return WriteFailed;
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // libzip ends an AE-2 entry (no CRC of its own) with a CRC error even
            // when it decrypted whole; its authentication code decides.
            const bool noStoredCrc = !(stat.valid & ZIP_STAT_CRC) || stat.crc == 0;
            const bool whole = (stat.valid & ZIP_STAT_SIZE) && delivered == stat.size;
            if (zip_file_get_error(entry.get())->zip_err == ZIP_ER_CRC && noStoredCrc &&
                whole && winZipAesCodeMatches(job, archive, 0, password))
                break;
            return WrongPasswordOrCorrupt;
        }
        if (got == 0)
            break;
        delivered += static_cast<zip_uint64_t>(got);
        if (!inner.write(buffer.data(), static_cast<size_t>(got))) {
            job.setFailureDetail(inner.failure());
            return WriteFailed;
        }
    }
    return Ok;
}

} // namespace nvx
