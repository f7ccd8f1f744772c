#include "libarchive/filter_guard.h"

#include "handles.h"
#include "nvx.h"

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

const char *nameOfFilter(int filter)
{
    switch (filter) {
    case ARCHIVE_FILTER_GZIP:
        return "gzip";
    case ARCHIVE_FILTER_BZIP2:
        return "bzip2";
    case ARCHIVE_FILTER_XZ:
        return "xz";
    case ARCHIVE_FILTER_ZSTD:
        return "zstd";
    default:
        return "compressed";
    }
}

// One decompression filter over the stream beneath, in a reader of its own,
// so that every byte it consumes and yields passes through this code. The
// raw format is set, not bid for: bidding would swallow a decoding failure
// before the first byte and call the stream empty.
class Layer final : public ByteStream {
  public:
    // budget: nullptr when the layer is the whole of the work (one layer is
    // bounded by its own source).
    Layer(ByteStream &beneath, int filter, Budget *budget)
        : beneath_(beneath), reader_(archive_read_new()), budget_(budget), filter_(filter)
    {
        archive *a = reader_.get();
        known_ = a && archive_read_append_filter(a, filter) >= ARCHIVE_WARN &&
                 archive_read_set_format(a, ARCHIVE_FORMAT_RAW) >= ARCHIVE_WARN;
        if (!known_)
            return;
        archive_entry *entry = nullptr;
        open_ = archive_read_open(a, &beneath, nullptr, pullStream, nullptr) >= ARCHIVE_WARN &&
                archive_read_next_header(a, &entry) >= ARCHIVE_WARN;
    }

    // This libarchive decodes the filter.
    bool known() const { return known_; }

    la_ssize_t read(const void **block) noexcept override
    {
        for (;;) {
            size_t size = 0;
            la_int64_t offset = 0;
            const int status = open_ ? archive_read_data_block(reader_.get(), block, &size, &offset)
                                     : ARCHIVE_FATAL;
            if (status == ARCHIVE_EOF)
                return 0;
            if (status < ARCHIVE_WARN) {
                if (beneath_.failed())
                    return failAs(beneath_);
                const char *why = open_ ? archive_error_string(reader_.get()) : nullptr;
                return fail(WrongPasswordOrCorrupt,
                            std::string("the ") + nameOfFilter(filter_) +
                                " data is damaged or cut short" +
                                (why ? std::string(" (") + why + ")" : std::string()));
            }
            if (budget_ && !budget_->spend(size))
                return fail(WrongPasswordOrCorrupt, ExpansionGuard::message());
            if (size > 0)
                return static_cast<la_ssize_t>(size);
        }
    }

  private:
    ByteStream &beneath_;
    ArchiveReader reader_;
    Budget *budget_;
    int filter_;
    bool known_ = false;
    bool open_ = false;
};

// The first bytes of a stream, kept to be judged, then handed on with the
// rest of the stream.
class Peeked final : public ByteStream {
  public:
    Peeked(ByteStream &inner, size_t window) : inner_(inner)
    {
        while (head_.size() < window) {
            const void *block = nullptr;
            const la_ssize_t got = inner_.read(&block);
            if (got <= 0) {
                end_ = got < 0 ? failAs(inner_) : 0;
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
        if (end_)
            return *end_;
        const la_ssize_t got = inner_.read(block);
        return got < 0 ? failAs(inner_) : got;
    }

  private:
    ByteStream &inner_;
    std::string head_;
    size_t handedOn_ = 0;
    std::optional<la_ssize_t> end_;
};

// Opens a reader as the real one will be opened, over the decompressed
// stream: format bidding reads as much of it as it wants, under the budget.
void trialOpen(ByteStream &decompressed, bool withRawFormat)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return;
    supportArchiveFormats(reader.get());
    if (withRawFormat)
        archive_read_support_format_raw(reader.get());
    archive_read_open(reader.get(), &decompressed, nullptr, pullStream, nullptr);
}

// An octal number field of a tar header, as tar writes it: leading spaces,
// octal digits, then a space or NUL (or the field's end).
std::optional<long> octalField(std::string_view field)
{
    size_t at = 0;
    while (at < field.size() && field[at] == ' ')
        ++at;
    long value = 0;
    size_t digits = 0;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at, ++digits)
        value = value * 8 + (field[at] - '0');
    if (digits == 0 || (at < field.size() && field[at] != ' ' && field[at] != '\0'))
        return std::nullopt;
    return value;
}

} // namespace

bool isSingleStreamFilter(int filter)
{
    return filter == ARCHIVE_FILTER_GZIP || filter == ARCHIVE_FILTER_BZIP2 ||
           filter == ARCHIVE_FILTER_XZ || filter == ARCHIVE_FILTER_ZSTD;
}

int leadingFilter(const std::vector<fs::path> &files)
{
    FileStream file(files);
    const Peeked head(file, sniffWindow);
    return sniffFilter(head.head(), head.whole());
}

bool isTarHeader(std::string_view block)
{
    constexpr size_t tarBlock = 512;
    if (block.size() < tarBlock)
        return false;
    block = block.substr(0, tarBlock);
    if (block.find_first_not_of('\0') == std::string_view::npos)
        return false;
    const std::optional<long> stated = octalField(block.substr(148, 8));
    if (!stated)
        return false;
    // POSIX sums unsigned bytes; some old tars summed signed ones.
    long unsignedSum = 0;
    long signedSum = 0;
    for (size_t i = 0; i < tarBlock; ++i) {
        const bool inField = i >= 148 && i < 156;
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
        signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
    }
    const char type = block[156];
    const bool typeOk = type == '\0' || (type >= '0' && type <= '9') ||
                        (type >= 'A' && type <= 'Z') || (type >= 'a' && type <= 'z');
    return typeOk && (*stated == unsignedSum || *stated == signedSum);
}

SingleStream::SingleStream(const std::vector<fs::path> &files) : files_(files)
{
    auto file = std::make_unique<FileStream>(files_);
    auto outer = std::make_unique<Peeked>(*file, sniffWindow);
    const int filter = sniffFilter(outer->head(), outer->whole());
    ByteStream &compressed = *outer;
    stages_.push_back(std::move(file));
    stages_.push_back(std::move(outer));
    if (!isSingleStreamFilter(filter))
        return;
    std::unique_ptr<ByteStream> decoder;
    if (filter == ARCHIVE_FILTER_GZIP) {
        decoder = std::make_unique<GzipStream>(compressed);
    } else {
        auto layer = std::make_unique<Layer>(compressed, filter, nullptr);
        if (!layer->known())
            return;
        decoder = std::move(layer);
    }
    // One tar block tells a tar from anything else.
    auto content = std::make_unique<Peeked>(*decoder, 512);
    head_ = content->head();
    headDecoded_ = !content->failed();
    content_ = content.get();
    stages_.push_back(std::move(decoder));
    stages_.push_back(std::move(content));
    filter_ = filter;
}

SingleStream::~SingleStream()
{
    // The later stages read the earlier ones: they go first.
    while (!stages_.empty())
        stages_.pop_back();
}

const char *SingleStream::filterName() const
{
    return nameOfFilter(filter_);
}

bool SingleStream::holdsEmptyTar() const
{
    const std::string_view first = head_.substr(0, 512);
    const bool zeroBlock =
        first.size() == 512 && first.find_first_not_of('\0') == std::string_view::npos;
    return headDecoded_ && (head_.empty() || zeroBlock);
}

FilterChain probeFilterChain(const std::vector<fs::path> &files, bool withRawFormat)
{
    FilterChain chain;
    Budget budget;
    FileStream file(files);
    std::vector<std::unique_ptr<ByteStream>> stages; // each reads the one before
    ByteStream *top = &file;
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
        auto layer = std::make_unique<Layer>(*top, filter, &budget);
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

void supportArchiveFormats(archive *reader)
{
    archive_read_support_format_7zip(reader);
    archive_read_support_format_ar(reader);
    archive_read_support_format_cab(reader);
    archive_read_support_format_cpio(reader);
    archive_read_support_format_empty(reader);
    archive_read_support_format_iso9660(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_warc(reader);
    archive_read_support_format_xar(reader);
    archive_read_support_format_zip(reader);
}

} // namespace nvx
