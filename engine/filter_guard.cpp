#include "filter_guard.h"

#include "handles.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace nvx {

namespace fs = std::filesystem;

namespace {

// The bytes a layer is judged by. A uuencoded stream's begin line may follow
// up to 128 KiB of other lines, as libarchive's bidder allows.
constexpr size_t uuScanLimit = 128 * 1024;
constexpr size_t sniffWindow = uuScanLimit + 8 * 1024;

std::uint32_t le32(std::string_view d, size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
    return value;
}

std::uint64_t le64(std::string_view d, size_t at)
{
    return le32(d, at) | (std::uint64_t{le32(d, at + 4)} << 32);
}

unsigned char byteAt(std::string_view d, size_t at)
{
    return static_cast<unsigned char>(d[at]);
}

// Each bid below is the number of bits its magic checks, as libarchive's own
// bidder for the filter counts them; 0 when the bytes are not that filter.
// `whole`: the stream ends within `d` (else more follows).

int gzipBid(std::string_view d, bool whole)
{
    if (d.size() < 10 || d.substr(0, 3) != std::string_view("\x1f\x8b\x08", 3) ||
        (byteAt(d, 3) & 0xE0) != 0)
        return 0;
    constexpr int bits = 27;
    const unsigned flags = byteAt(d, 3);
    // The rest of the header has to be there, unless the stream goes on
    // beyond what was read: its reader will find the end of the header.
    const int ifCut = whole ? 0 : bits;
    size_t at = 10;
    if (flags & 4) {
        if (d.size() < at + 2)
            return ifCut;
        at += 2 + (byteAt(d, at) | (size_t{byteAt(d, at + 1)} << 8));
    }
    for (unsigned field : {8u, 16u}) { // file name, comment: NUL-terminated
        if (!(flags & field))
            continue;
        const size_t end = at < d.size() ? d.find('\0', at) : std::string_view::npos;
        if (end == std::string_view::npos)
            return ifCut;
        at = end + 1;
    }
    if ((flags & 2) && d.size() < at + 2)
        return ifCut;
    return bits;
}

int bzip2Bid(std::string_view d)
{
    if (d.size() < 14 || d.substr(0, 3) != "BZh" || d[3] < '1' || d[3] > '9')
        return 0;
    const std::string_view block = d.substr(4, 6);
    if (block != std::string_view("\x31\x41\x59\x26\x53\x59", 6) &&
        block != std::string_view("\x17\x72\x45\x38\x50\x90", 6))
        return 0;
    return 77;
}

int xzBid(std::string_view d)
{
    const std::string_view magic("\xFD\x37\x7A\x58\x5A\x00", 6);
    return d.size() >= 6 && d.substr(0, 6) == magic ? 48 : 0;
}

// The lzma "alone" header has no magic: properties, dictionary size and
// uncompressed size are judged for plausibility.
int lzmaBid(std::string_view d)
{
    if (d.size() < 14 || byteAt(d, 0) > (4 * 5 + 4) * 9 + 8)
        return 0;
    int bits = 0;
    if (byteAt(d, 0) == 0x5d || byteAt(d, 0) == 0x5e)
        bits += 8;
    if (le64(d, 5) == ~std::uint64_t{0})
        bits += 64;
    const std::uint32_t dictionary = le32(d, 1);
    const bool powerOfTwo = (dictionary & (dictionary - 1)) == 0;
    if (powerOfTwo && dictionary >= (1u << 12) && dictionary <= (1u << 27))
        return bits + 32;
    // xz's lzma lowers the dictionary in whole MiB when memory is short.
    if (dictionary >= 0x00300000 && dictionary <= 0x03F00000 &&
        (dictionary & ((1u << 20) - 1)) == 0 && bits == 8 + 64)
        return bits + 32;
    return 0;
}

int lzipBid(std::string_view d)
{
    if (d.size() < 6 || d.substr(0, 4) != "LZIP" || byteAt(d, 4) > 1)
        return 0;
    const int log2Dictionary = byteAt(d, 5) & 0x1f;
    return log2Dictionary >= 12 && log2Dictionary <= 29 ? 48 : 0;
}

int zstdBid(std::string_view d)
{
    if (d.size() < 4)
        return 0;
    const std::uint32_t magic = le32(d, 0);
    return magic == 0xFD2FB528u || (magic & 0xFFFFFFF0u) == 0x184D2A50u ? 32 : 0;
}

int lz4Bid(std::string_view d)
{
    if (d.size() < 11)
        return 0;
    const std::uint32_t magic = le32(d, 0);
    if (magic == 0x184C2102u) // legacy frame
        return 32;
    if (magic != 0x184D2204u)
        return 0;
    const unsigned flags = byteAt(d, 4);
    const unsigned blockSize = byteAt(d, 5);
    if ((flags >> 6) != 1 || (flags & 2) || ((blockSize & 0x70) >> 4) < 4 || (blockSize & ~0x70u))
        return 0;
    return 48;
}

int rpmBid(std::string_view d)
{
    if (d.size() < 8 || d.substr(0, 4) != std::string_view("\xED\xAB\xEE\xDB", 4))
        return 0;
    if ((d[4] != 3 && d[4] != 4) || d[6] != 0 || (d[7] != 0 && d[7] != 1))
        return 0;
    return 56;
}

bool uuChar(unsigned char c)
{
    return c >= 0x20 && c <= 0x60;
}

bool base64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

struct Line {
    size_t length = 0;  // with its line end
    size_t newline = 0; // 1 or 2
};

// The line at `at`: printable ASCII up to "\n", "\r\n" or a lone "\r";
// nothing when another byte comes first or the line does not end in `d`.
std::optional<Line> lineAt(std::string_view d, size_t at)
{
    for (size_t i = at; i < d.size(); ++i) {
        const unsigned char c = byteAt(d, i);
        if (c == '\r' && i + 1 < d.size() && d[i + 1] == '\n')
            return Line{i + 2 - at, 2};
        if (c == '\r' || c == '\n')
            return Line{i + 1 - at, 1};
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
    }
    return std::nullopt;
}

bool isBeginLine(std::string_view text, size_t modeAt)
{
    if (text.size() < modeAt + 4)
        return false;
    for (size_t i = modeAt; i < modeAt + 3; ++i) {
        if (text[i] < '0' || text[i] > '7')
            return false;
    }
    return text[modeAt + 3] == ' ';
}

// A "begin" line within the first 128 KiB of text lines, and after it a line
// of uuencoded or base64 data followed by more.
int uuBid(std::string_view d)
{
    size_t at = 0;
    int firstLine = 20;
    size_t prefix = 0; // "begin " or "begin-base64 "
    for (;;) {
        const std::optional<Line> line = lineAt(d, at);
        if (!line)
            return 0;
        const std::string_view text = d.substr(at, line->length - line->newline);
        at += line->length;
        if (text.size() >= 11 && text.substr(0, 6) == "begin " && isBeginLine(text, 6))
            prefix = 6;
        else if (text.size() >= 18 && text.substr(0, 13) == "begin-base64 " &&
                 isBeginLine(text, 13))
            prefix = 13;
        if (prefix)
            break;
        firstLine = 0;
        if (at >= uuScanLimit)
            return 0;
    }
    const std::optional<Line> line = lineAt(d, at);
    if (!line)
        return 0;
    const std::string_view text = d.substr(at, line->length - line->newline);
    const size_t next = at + line->length;
    if (prefix == 6) {
        if (text.empty() || !uuChar(byteAt(text, 0)))
            return 0;
        const size_t count = (byteAt(text, 0) - 0x20u) & 0x3fu;
        if (count > 45 || count > text.size() - 1)
            return 0;
        for (size_t i = 1; i <= count; ++i) {
            if (!uuChar(byteAt(text, i)))
                return 0;
        }
        return next < d.size() && uuChar(byteAt(d, next)) ? firstLine + 30 : 0;
    }
    for (unsigned char c : text) {
        if (!base64Char(c))
            return 0;
    }
    const std::string_view rest = d.substr(next);
    if (rest.substr(0, 5) == "====\n" || rest.substr(0, 6) == "====\r\n")
        return firstLine + 40;
    return !rest.empty() && base64Char(byteAt(rest, 0)) ? firstLine + 30 : 0;
}

// The filter libarchive's bidders would choose for a stream starting with
// `d`, or ARCHIVE_FILTER_NONE.
int sniffFilter(std::string_view d, bool whole)
{
    const std::array<std::pair<int, int>, 9> bids{{
        {ARCHIVE_FILTER_BZIP2, bzip2Bid(d)},
        {ARCHIVE_FILTER_GZIP, gzipBid(d, whole)},
        {ARCHIVE_FILTER_LZIP, lzipBid(d)},
        {ARCHIVE_FILTER_LZMA, lzmaBid(d)},
        {ARCHIVE_FILTER_XZ, xzBid(d)},
        {ARCHIVE_FILTER_UU, uuBid(d)},
        {ARCHIVE_FILTER_RPM, rpmBid(d)},
        {ARCHIVE_FILTER_LZ4, lz4Bid(d)},
        {ARCHIVE_FILTER_ZSTD, zstdBid(d)},
    }};
    int best = ARCHIVE_FILTER_NONE;
    int bestBid = 0;
    for (const auto &[code, bid] : bids) {
        if (bid > bestBid) {
            best = code;
            bestBid = bid;
        }
    }
    return best;
}

// A byte stream read block by block: the size of the block, 0 at its end, -1
// on failure. The block stays valid until the next read.
class Stream {
  public:
    virtual ~Stream() = default;
    virtual la_ssize_t read(const void **block) noexcept = 0;
};

// A libarchive read callback over a Stream.
la_ssize_t pull(archive *reader, void *stream, const void **block)
{
    const la_ssize_t got = static_cast<Stream *>(stream)->read(block);
    if (got < 0)
        archive_set_error(reader, EIO, "the stream beneath failed");
    return got;
}

// The source files one after the other.
class FileStream final : public Stream {
  public:
    explicit FileStream(const std::vector<fs::path> &files) : files_(files) {}

    la_ssize_t read(const void **block) noexcept override
    {
        for (;;) {
            if (!in_.is_open()) {
                if (next_ == files_.size())
                    return 0;
                in_.open(files_[next_++], std::ios::binary);
                if (!in_.is_open())
                    return -1;
            }
            in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            const std::streamsize got = in_.gcount();
            if (got > 0) {
                *block = buffer_.data();
                return static_cast<la_ssize_t>(got);
            }
            if (in_.bad())
                return -1;
            in_.close();
            in_.clear();
        }
    }

  private:
    const std::vector<fs::path> &files_;
    size_t next_ = 0;
    std::ifstream in_;
    std::array<char, 65536> buffer_{};
};

// Decompressed bytes the probe has left to pull through its layers.
class Budget {
  public:
    bool spend(size_t bytes)
    {
        left_ -= static_cast<std::int64_t>(bytes);
        return left_ >= 0;
    }
    bool spent() const { return left_ < 0; }

  private:
    std::int64_t left_ = probeBudget;
};

// One decompression filter over the stream beneath, in a reader of its own,
// so that every byte it consumes and yields passes through this code.
class Layer final : public Stream {
  public:
    Layer(Stream &beneath, int filter, Budget &budget)
        : reader_(archive_read_new()), budget_(budget)
    {
        archive *a = reader_.get();
        known_ = a && archive_read_append_filter(a, filter) >= ARCHIVE_WARN;
        if (!known_)
            return;
        archive_read_support_format_raw(a);
        archive_entry *entry = nullptr;
        open_ = archive_read_open(a, &beneath, nullptr, pull, nullptr) >= ARCHIVE_WARN &&
                archive_read_next_header(a, &entry) >= ARCHIVE_WARN;
    }

    // This libarchive decodes the filter.
    bool known() const { return known_; }

    la_ssize_t read(const void **block) noexcept override
    {
        if (!open_)
            return -1;
        for (;;) {
            size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader_.get(), block, &size, &offset);
            if (status == ARCHIVE_EOF)
                return 0;
            if (status < ARCHIVE_WARN || !budget_.spend(size))
                return -1;
            if (size > 0)
                return static_cast<la_ssize_t>(size);
        }
    }

  private:
    ArchiveReader reader_;
    Budget &budget_;
    bool known_ = false;
    bool open_ = false;
};

// The first bytes of a stream, kept to be judged, then handed on with the
// rest of the stream.
class Peeked final : public Stream {
  public:
    Peeked(Stream &inner, size_t window) : inner_(inner)
    {
        while (head_.size() < window) {
            const void *block = nullptr;
            const la_ssize_t got = inner_.read(&block);
            if (got <= 0) {
                end_ = got;
                break;
            }
            head_.append(static_cast<const char *>(block), static_cast<size_t>(got));
        }
    }

    std::string_view head() const { return head_; }
    // The stream ended (or failed) within the head.
    bool whole() const { return end_.has_value(); }

    la_ssize_t read(const void **block) noexcept override
    {
        if (handedOn_ < head_.size()) {
            *block = head_.data() + handedOn_;
            const size_t size = head_.size() - handedOn_;
            handedOn_ = head_.size();
            return static_cast<la_ssize_t>(size);
        }
        return end_ ? *end_ : inner_.read(block);
    }

  private:
    Stream &inner_;
    std::string head_;
    size_t handedOn_ = 0;
    std::optional<la_ssize_t> end_;
};

// Opens a reader as the real one will be opened, over the decompressed
// stream: format bidding reads as much of it as it wants, under the budget.
void trialOpen(Stream &decompressed, bool withRawFormat)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return;
    archive_read_support_format_all(reader.get());
    if (withRawFormat)
        archive_read_support_format_raw(reader.get());
    archive_read_open(reader.get(), &decompressed, nullptr, pull, nullptr);
}

} // namespace

FilterChain probeFilterChain(const std::vector<fs::path> &files, bool withRawFormat)
{
    FilterChain chain;
    Budget budget;
    FileStream file(files);
    std::vector<std::unique_ptr<Stream>> stages; // each reads the one before
    Stream *top = &file;
    for (;;) {
        auto peeked = std::make_unique<Peeked>(*top, sniffWindow);
        const int filter = sniffFilter(peeked->head(), peeked->whole());
        top = peeked.get();
        stages.push_back(std::move(peeked));
        if (budget.spent()) {
            chain.refused = true;
            return chain;
        }
        if (filter == ARCHIVE_FILTER_NONE)
            break;
        if (static_cast<int>(chain.filters.size()) == maxStackedFilters) {
            chain.refused = true;
            return chain;
        }
        auto layer = std::make_unique<Layer>(*top, filter, budget);
        if (!layer->known())
            break;
        chain.filters.push_back(filter);
        top = layer.get();
        stages.push_back(std::move(layer));
    }
    // One filter reads the file itself, bounded by its size; stacked ones
    // may grow without end while the real reader opens, so try that first.
    if (chain.filters.size() >= 2)
        trialOpen(*top, withRawFormat);
    chain.refused = budget.spent();
    return chain;
}

bool appendFilters(archive *reader, const FilterChain &chain)
{
    for (int filter : chain.filters) {
        if (archive_read_append_filter(reader, filter) < ARCHIVE_WARN)
            return false;
    }
    return true;
}

int stackedFilters(archive *reader)
{
    const int count = archive_filter_count(reader);
    int stacked = 0;
    // The last filter is the client that reads the file.
    for (int i = 0; i + 1 < count; ++i) {
        if (archive_filter_code(reader, i) != ARCHIVE_FILTER_NONE)
            ++stacked;
    }
    return stacked;
}

ExpansionGuard::ExpansionGuard(archive *reader, std::int64_t sourceSize)
    : filters_(stackedFilters(reader))
{
    if (filters_ >= 2) {
        const std::int64_t size = sourceSize > 0 ? sourceSize : 0;
        const std::int64_t cap = (std::numeric_limits<std::int64_t>::max() - stackedAllowance) /
                                 stackedRatioLimit;
        limit_ = (size < cap ? size * stackedRatioLimit : cap * stackedRatioLimit) +
                 stackedAllowance;
    }
}

bool ExpansionGuard::add(std::int64_t bytes)
{
    done_ += bytes;
    return limit_ < 0 || done_ <= limit_;
}

std::string ExpansionGuard::message()
{
    return "the data is compressed over and over (more than " +
           std::to_string(maxStackedFilters) +
           " layers, or layers that expand without end); extraction stopped";
}

} // namespace nvx
