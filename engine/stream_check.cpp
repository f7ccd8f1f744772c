/*
 * Confirms that a file is a complete run of gzip members followed only by optional zero padding,
 * inflating each member with zlib's gzip wrapper, which checks its trailer. The file is read in 64
 * KiB chunks. inMember, sawMember and onlyPadding track where the reader stands, and cancellation
 * is checked once per chunk.
 */
#include "stream_check.h"

#include "cancel.h"
#include "handles.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace nvx {

namespace {

constexpr size_t chunk = 65536;

FileHandle openForReading(const std::filesystem::path &file)
{
#ifdef _WIN32
    return FileHandle(_wfopen(file.c_str(), L"rb"));
#else
    return FileHandle(std::fopen(file.c_str(), "rb"));
#endif
}

// Owns the z_stream, and calls inflateEnd only after a successful init, so every early return
// frees zlib's state.
struct Inflater {
    z_stream z{};
    bool ready = false;
    // 16 + MAX_WBITS: gzip wrapping, so zlib checks the trailer itself.
    bool start() { return ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&z);
    }
};

} // namespace

StreamVerdict checkGzipMembers(const std::filesystem::path &file)
{
    FileHandle in = openForReading(file);
    if (!in)
        return StreamVerdict::Damaged;
    Inflater inflater;
    if (!inflater.start())
        return StreamVerdict::Damaged;
    z_stream &z = inflater.z;

    std::vector<unsigned char> input(chunk);
    std::vector<unsigned char> output(chunk);
    // Starts true, so an empty file or one that never ends a member is Damaged.
    bool inMember = true;      // a member has started and not yet ended
    bool sawMember = false;
    bool onlyPadding = false;  // past the last member, reading zero bytes
    for (;;) {
        if (cancelRequested())
            return StreamVerdict::Cancelled;
        const size_t got = std::fread(input.data(), 1, input.size(), in.get());
        if (got == 0)
            break;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0) {
            // Once padding starts, any nonzero byte in any later chunk is damage, including a
            // further gzip member.
            if (onlyPadding) {
                const Bytef *begin = z.next_in;
                const Bytef *end = begin + z.avail_in;
                if (std::any_of(begin, end, [](unsigned char c) { return c != 0; }))
                    return StreamVerdict::Damaged;
                z.avail_in = 0;
                break;
            }
            if (!inMember) {
                // Another member, or padding: a member starts with 1f 8b.
                if (z.next_in[0] != 0x1f) {
                    onlyPadding = true;
                    continue;
                }
                // inflateReset keeps the gzip mode and the allocations for the next member.
                if (inflateReset(&z) != Z_OK)
                    return StreamVerdict::Damaged;
                inMember = true;
            }
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            const uInt before = z.avail_in;
            const int status = inflate(&z, Z_NO_FLUSH);
            // No input taken and no output made: zlib cannot go on.
            if (status == Z_BUF_ERROR && z.avail_in == before && z.avail_out == output.size())
                return StreamVerdict::Damaged;
            // Input left after a member end stays in next_in, so the loop picks up the next member
            // there.
            if (status == Z_STREAM_END) {
                inMember = false;
                sawMember = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                return StreamVerdict::Damaged;
            }
        }
    }
    if (std::ferror(in.get()))
        return StreamVerdict::Damaged;
    return sawMember && !inMember ? StreamVerdict::Intact : StreamVerdict::Damaged;
}

} // namespace nvx
