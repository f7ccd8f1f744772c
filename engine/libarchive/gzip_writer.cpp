/*
 * Compresses one file into a gzip stream with zlib. The header's name, time and OS fields are set
 * before any data. The input then goes through deflate in 64 KiB chunks, and each filled output
 * buffer is written to the destination. Cancellation, a read failure or a write failure ends the
 * loop with a result code. Progress goes to the job, and to the callback when the input's size is
 * known.
 */
#include "libarchive/gzip_writer.h"

#include "pack/pack_sources.h"
#include "names/paths.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

namespace nvx {

namespace {

constexpr size_t chunk = 65536;
// gzip's own default.
constexpr int gzipLevel = 6;

// The input's modification time in seconds since 1970, 0 when it has none
// that fits the header's 32 bits.
uLong headerTime(const std::filesystem::path &input)
{
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(input, ec);
    if (ec)
        return 0;
    const auto since = std::chrono::file_clock::to_sys(written);
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    // Times before 1970 or past 32 bits give 0, which the header takes as no time.
    return seconds > 0 && seconds <= 0xFFFFFFFFLL ? static_cast<uLong>(seconds) : 0;
}

} // namespace

int writeGzip(const Job &job, const std::filesystem::path &input, const std::string &name,
              const std::filesystem::path &out, ProgressFn progress, void *user)
{
    std::ifstream source(input, std::ios::binary);
    if (!source) {
        failToRead(job, input, errno);
        return CannotOpen;
    }
    std::ofstream dest(out, std::ios::binary | std::ios::trunc);
    const auto writeFailed = [&job, &out](int error) {
        job.setFailureDetail("cannot write \"" + utf8Of(out) + "\": " + std::strerror(error));
        return WriteFailed;
    };
    if (!dest)
        return writeFailed(errno);
    z_stream z{};
    // Adding 16 to MAX_WBITS makes zlib wrap the stream as gzip rather than zlib, and a memLevel
    // of 8 is zlib's default.
    if (deflateInit2(&z, gzipLevel, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return WriteFailed;
    // zlib reads the name as a NUL-terminated string when it writes the header on the first
    // deflate call, so this buffer must live until the loop ends.
    std::vector<char> headerName(name.begin(), name.end());
    headerName.push_back('\0');
    gz_header header{};
    header.time = headerTime(input);
    header.name = reinterpret_cast<Bytef *>(headerName.data());
    header.os = 3; // Unix, as gzip on this system says
    deflateSetHeader(&z, &header);

    std::error_code ec;
    const auto total = std::filesystem::file_size(input, ec);
    std::vector<unsigned char> in(chunk);
    std::vector<unsigned char> buffer(chunk);
    unsigned long long done = 0;
    int result = Ok;
    for (bool end = false; !end && result == Ok;) {
        if (job.cancelRequested()) {
            result = WriteFailed;
            break;
        }
        source.read(reinterpret_cast<char *>(in.data()), static_cast<std::streamsize>(in.size()));
        const auto got = static_cast<size_t>(source.gcount());
        if (source.bad()) {
            failToRead(job, input, errno);
            result = CannotOpen;
            break;
        }
        // A short read marks the last chunk. An input that is an exact multiple of 64 KiB ends
        // with a read of 0 bytes, which still sends Z_FINISH.
        end = got < in.size();
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
            const size_t produced = buffer.size() - z.avail_out;
            if (!dest.write(reinterpret_cast<const char *>(buffer.data()),
                            static_cast<std::streamsize>(produced))) {
                result = writeFailed(errno);
                break;
            }
        } while (z.avail_out == 0);
        done += got;
        job.reportBytes(static_cast<std::int64_t>(done), ec ? -1 : static_cast<std::int64_t>(total));
        // The fraction is scaled to stay below 1: for example, 32 MiB done of 64 MiB gives 0.495.
        if (progress && !ec && total > 0)
            progress(static_cast<double>(done) / static_cast<double>(total) * 0.99, user);
    }
    deflateEnd(&z);
    // Closing flushes the stream's buffer, so a write failure may only show up here.
    dest.close();
    if (result == Ok && !dest)
        result = writeFailed(errno);
    return result;
}

} // namespace nvx
