// The decompression filters of a source, found by content.
//
// A source whose first bytes are a gzip, bzip2, xz or zstd stream is one
// stream: exactly one layer comes off, as the stream's own tool takes it off,
// and nothing but a tar is looked for inside (SingleStream).
//
// Any other source (an archive, or a uuencoded or rpm wrapper around
// compressed layers) is read by libarchive with the filters found here.
// Bounds on stacked filters: a stream whose content is again a compressed
// stream, over and over, would keep libarchive's filter bidding busy for
// minutes inside the open: every bid decompresses. So the engine never lets
// libarchive bid for filters. It reads the chain itself, one layer at a time
// in separate readers whose traffic it counts, and opens the real reader with
// exactly those filters. No archive a person makes needs more than a few
// layers, and layered archives do not expand without end.
#pragma once

#include "libarchive/stream_check.h"

#include <archive.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nvx {

// Decompression filters one archive may stack (tar.gz is one, a uuencoded
// tar.gz or an rpm payload two).
constexpr int maxStackedFilters = 3;

// The filters whose stream is a file of its own, one layer deep: gzip,
// bzip2, xz and zstd.
bool isSingleStreamFilter(int filter);

// The filter the bytes of `files` begin with, as libarchive's bidders would
// choose it, or ARCHIVE_FILTER_NONE. Reads the first few hundred KiB at most.
int leadingFilter(const std::vector<std::filesystem::path> &files);

// Whether a tar header starts `block`: its checksum fits, as libarchive's
// tar bidder judges it. A zero block (the end of an empty tar) is none.
bool isTarHeader(std::string_view block);

// A source that is one gzip, bzip2, xz or zstd stream, read once: the first
// bytes of its content are decoded here to tell a tar from anything else,
// then handed on with the rest through content().
class SingleStream {
  public:
    explicit SingleStream(const std::vector<std::filesystem::path> &files);
    ~SingleStream();
    SingleStream(const SingleStream &) = delete;
    SingleStream &operator=(const SingleStream &) = delete;

    // ARCHIVE_FILTER_NONE when the source is no such stream; nothing below
    // holds then.
    int filter() const { return filter_; }
    // "gzip", "bzip2", "xz" or "zstd".
    const char *filterName() const;
    // The first bytes decoded (up to one tar block); false when decoding
    // failed there, and content() says why.
    bool headDecoded() const { return headDecoded_; }
    bool holdsTar() const { return isTarHeader(head_); }
    // No bytes, or a zero block first: an empty tar, or plain zeros.
    bool holdsEmptyTar() const;
    // The content from its first byte: exactly one layer off.
    ByteStream &content() { return *content_; }

  private:
    std::vector<std::filesystem::path> files_;
    std::vector<std::unique_ptr<ByteStream>> stages_; // each reads the one before
    ByteStream *content_ = nullptr;
    std::string_view head_;
    bool headDecoded_ = false;
    int filter_ = ARCHIVE_FILTER_NONE;
};

// Decompressed bytes the chain probe may pull through its layers, and the
// real reader's bidding read in a trial open, before the stack counts as
// one that runs away. Finding a layer needs a few hundred KiB; a bzip2 layer
// inside another needs up to a whole block (900 kB) before its first byte.
constexpr std::int64_t probeBudget = std::int64_t{8} << 20;

// With two or more stacked filters, the bytes extracted may not pass
// stackedRatioLimit times the source's size plus stackedAllowance.
constexpr std::int64_t stackedRatioLimit = 4096;
constexpr std::int64_t stackedAllowance = std::int64_t{64} << 20;

// The decompression filters of a source that is not a single stream,
// outermost first (ARCHIVE_FILTER_* codes), as libarchive's own bidders would
// find them: gzip, bzip2, xz, lzma, lzip, zstd, lz4, uuencode and rpm.
// Filters that run an outside program, and compress (.Z), whose set-up reads
// the stream before it is open, are not decoded.
struct FilterChain {
    std::vector<int> filters;
    // Deeper than maxStackedFilters, or layers that spend the probe budget.
    bool refused = false;
};

// Reads the chain of `files` (the volumes of one stream, in order). The work
// is bounded by probeBudget and the first few hundred KiB of the files.
// withRawFormat: whether the reader that follows enables the raw format.
FilterChain probeFilterChain(const std::vector<std::filesystem::path> &files, bool withRawFormat);

// Sets the chain's filters on a reader that is not yet open; false when one
// is refused.
bool appendFilters(archive *reader, const FilterChain &chain);

// Every archive format libarchive reads except mtree: an mtree listing names
// files of the local disk, and its reader copies their contents into the
// extraction, so a text file could carry the user's own files elsewhere.
void supportArchiveFormats(archive *reader);

// Decompression filters the opened reader stacked (the client "filter" that
// reads the file is not counted).
int stackedFilters(archive *reader);

// The running budget of extracted bytes for one extraction.
class ExpansionGuard {
  public:
    ExpansionGuard(archive *reader, std::int64_t sourceSize);
    // False once the filter chain is deeper than allowed; check right after open.
    bool depthAllowed() const { return filters_ <= maxStackedFilters; }
    // Adds bytes written; false once they pass the budget.
    bool add(std::int64_t bytes);
    // The message for a refused source.
    static std::string message();

  private:
    int filters_ = 0;
    std::int64_t limit_ = -1; // -1: no limit (one filter or none)
    std::int64_t done_ = 0;
};

} // namespace nvx
