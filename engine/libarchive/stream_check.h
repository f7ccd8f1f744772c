// Byte streams beneath libarchive's reader: the source files, and gzip
// decoded here with every member's trailer checked. libarchive 3.6 reads past
// a gzip member's trailer without comparing its CRC-32 and length, so a
// flipped byte in the payload or the trailer would extract as success; the
// engine decodes gzip itself, in the one pass that extracts. (bzip2, xz and
// zstd are checked by their own decoders inside libarchive.)
#pragma once

#include <archive.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace nvx {

// Why a stream failed: its bytes do not decode (WrongPasswordOrCorrupt), or
// the source could not be read (WriteFailed), with one line that says more.
struct StreamFailure {
    int code = 0;
    std::string detail;
};

// A byte stream read block by block.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // The next block: its size, 0 at the end of the stream, -1 on failure.
    // The block stays valid until the next read.
    virtual la_ssize_t read(const void **block) noexcept = 0;
    // Why the last read returned -1.
    const StreamFailure &failure() const { return failure_; }
    bool failed() const { return failure_.code != 0; }

  protected:
    // Records the failure; returns -1.
    la_ssize_t fail(int code, const std::string &detail) noexcept;
    la_ssize_t failAs(const ByteStream &beneath) noexcept;

  private:
    StreamFailure failure_;
};

// A libarchive read callback over a ByteStream. A failure reaches the reader
// as EILSEQ (damage) or EIO (the source), with the stream's detail.
la_ssize_t pullStream(archive *reader, void *stream, const void **block);

// The source files one after the other.
class FileStream final : public ByteStream {
  public:
    explicit FileStream(const std::vector<std::filesystem::path> &files) : files_(files) {}
    la_ssize_t read(const void **block) noexcept override;

  private:
    const std::vector<std::filesystem::path> &files_;
    size_t next_ = 0;
    std::ifstream in_;
    std::array<char, 65536> buffer_{};
};

// The content of a gzip stream: every member one after the other, each
// checked against its CRC-32 and length. Zero bytes after the last member are
// padding (tape blocking); anything else there, or a member cut short, is
// damage, as gzip -t says.
class GzipStream final : public ByteStream {
  public:
    explicit GzipStream(ByteStream &beneath);
    ~GzipStream() override;
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;
    la_ssize_t read(const void **block) noexcept override;

  private:
    enum class State { InMember, BetweenMembers, Padding, Done };
    ByteStream &beneath_;
    z_stream z_{};
    bool ready_ = false;
    bool inputEnded_ = false;
    State state_ = State::InMember;
    std::vector<unsigned char> output_;
};

} // namespace nvx
