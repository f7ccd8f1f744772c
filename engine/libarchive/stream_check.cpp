/*
 * Gives libarchive's reader its bytes through a chain of ByteStreams: pullStream is the read
 * callback, a FileStream reads the source files back to back, and a GzipStream inflates whatever
 * stream sits beneath it into its own buffer. Each stream records why it failed. A GzipStream
 * passes a failure from beneath upward with failAs, so the reader sees the innermost detail. A
 * returned block points into the stream's own buffer and is reused by its next read.
 */
#include "libarchive/stream_check.h"

#include "nvx.h"
#include "names/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace nvx {

namespace {

// Size of GzipStream's output buffer, so one gzip read yields at most this many bytes.
constexpr size_t outputBlock = 65536;

} // namespace

la_ssize_t ByteStream::fail(int code, const std::string &detail) noexcept
{
    failure_.code = code;
    // Copying the detail may throw, but this method is noexcept: on failure the code is still kept
    // and the detail is left empty.
    try {
        failure_.detail = detail;
    } catch (const std::exception &) {
        failure_.detail.clear();
    }
    return -1;
}

la_ssize_t ByteStream::failAs(const ByteStream &beneath) noexcept
{
    // A stream beneath that gave -1 without setting a code would leave failed() false here, so a
    // zero code becomes WrongPasswordOrCorrupt.
    return fail(beneath.failure().code ? beneath.failure().code : WrongPasswordOrCorrupt,
                beneath.failure().detail);
}

la_ssize_t pullStream(archive *reader, void *stream, const void **block)
{
    auto *source = static_cast<ByteStream *>(stream);
    const la_ssize_t got = source->read(block);
    if (got < 0) {
        const StreamFailure &why = source->failure();
        // WriteFailed becomes EIO and any other code EILSEQ; the detail goes through "%s" so it is
        // never read as a format string.
        archive_set_error(reader, why.code == WriteFailed ? EIO : EILSEQ, "%s",
                          why.detail.empty() ? "the stream beneath failed" : why.detail.c_str());
    }
    return got;
}

la_ssize_t FileStream::read(const void **block) noexcept
{
    // An empty file reads 0 bytes without going bad, so the loop closes it and opens the next; 0
    // is returned only after the last file.
    for (;;) {
        if (!in_.is_open()) {
            if (next_ == files_.size())
                return 0;
            in_.open(files_[next_++], std::ios::binary);
            if (!in_.is_open())
                return fail(WriteFailed, "cannot open \"" + utf8Of(files_[next_ - 1]) + "\"");
        }
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        const std::streamsize got = in_.gcount();
        if (got > 0) {
            *block = buffer_.data();
            return static_cast<la_ssize_t>(got);
        }
        if (in_.bad())
            return fail(WriteFailed, "cannot read \"" + utf8Of(files_[next_ - 1]) + "\"");
        in_.close();
        // A short final read sets eofbit and failbit; clearing them lets the same ifstream open
        // the next file.
        in_.clear();
    }
}

GzipStream::GzipStream(ByteStream &beneath) : beneath_(beneath), output_(outputBlock)
{
    // 16 + MAX_WBITS: gzip wrapping, so zlib checks each trailer itself.
    ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

GzipStream::~GzipStream()
{
    if (ready_)
        inflateEnd(&z_);
}

la_ssize_t GzipStream::read(const void **block) noexcept
{
    if (!ready_)
        return fail(WriteFailed, "no memory for the gzip decoder");
    for (;;) {
        if (state_ == State::Done)
            return 0;
        // New input is fetched only once the last block is used up; continue then weighs the state
        // again with it.
        if (z_.avail_in == 0 && !inputEnded_) {
            const void *in = nullptr;
            const la_ssize_t got = beneath_.read(&in);
            if (got < 0)
                return failAs(beneath_);
            if (got == 0) {
                inputEnded_ = true;
            } else {
                z_.next_in = static_cast<Bytef *>(const_cast<void *>(in));
                z_.avail_in = static_cast<uInt>(got);
            }
            continue;
        }
        switch (state_) {
        case State::BetweenMembers:
            // Another member, or padding.
            if (z_.avail_in == 0)
                state_ = State::Done;
            else if (z_.next_in[0] == 0)
                state_ = State::Padding;
            else if (inflateReset(&z_) == Z_OK)
                state_ = State::InMember;
            else
                return fail(WriteFailed, "the gzip decoder failed");
            continue;
        // Every byte of each remaining block must be zero; padding that spans several blocks is
        // checked block by block.
        case State::Padding:
            if (z_.avail_in == 0) {
                state_ = State::Done;
            } else if (std::any_of(z_.next_in, z_.next_in + z_.avail_in,
                                   [](Bytef c) { return c != 0; })) {
                return fail(WrongPasswordOrCorrupt,
                            "the gzip data is followed by bytes that are not gzip");
            }
            z_.avail_in = 0;
            continue;
        case State::InMember:
            break;
        case State::Done:
            return 0;
        }
        // Input is refilled above while any remains, so an empty input here means the source ended
        // inside a member.
        if (z_.avail_in == 0)
            return fail(WrongPasswordOrCorrupt, "the gzip data is cut short");
        z_.next_out = output_.data();
        z_.avail_out = static_cast<uInt>(output_.size());
        const int status = inflate(&z_, Z_NO_FLUSH);
        const size_t produced = output_.size() - z_.avail_out;
        if (status == Z_STREAM_END) {
            state_ = State::BetweenMembers;
        } else if (status == Z_MEM_ERROR) {
            return fail(WriteFailed, "no memory for the gzip decoder");
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            const char *message = z_.msg ? z_.msg : "";
            if (std::strcmp(message, "incorrect data check") == 0 ||
                std::strcmp(message, "incorrect length check") == 0)
                return fail(WrongPasswordOrCorrupt,
                            "the gzip data does not match its checksum or length");
            return fail(WrongPasswordOrCorrupt,
                        std::string("the gzip data is damaged") +
                            (*message ? std::string(" (") + message + ")" : std::string()));
        }
        // A call that consumed only header bytes produces nothing; looping on avoids returning 0,
        // which would mean the end.
        if (produced > 0) {
            *block = output_.data();
            return static_cast<la_ssize_t>(produced);
        }
    }
}

} // namespace nvx
