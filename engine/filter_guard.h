// Bounds on stacked decompression filters. A stream whose content is again a
// compressed stream, over and over (a gzip of a gzip of ..., or one whose
// layers grow as they unpack), would keep libarchive's filter bidding busy
// for minutes inside the open: every bid decompresses. So the engine never
// lets libarchive bid for filters. It reads the chain itself, one layer at a
// time in separate readers whose traffic it counts, and opens the real reader
// with exactly those filters. No archive a person makes needs more than a few
// layers, and layered archives do not expand without end.
#pragma once

#include <archive.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

// Decompression filters one archive may stack (tar.gz is one, a uuencoded
// tar.gz or an rpm payload two).
constexpr int maxStackedFilters = 3;

// Decompressed bytes the chain probe may pull through its layers, and the
// real reader's bidding read in a trial open, before the stack counts as
// one that runs away. Finding a layer needs a few hundred KiB; a bzip2 layer
// inside another needs up to a whole block (900 kB) before its first byte.
constexpr std::int64_t probeBudget = std::int64_t{8} << 20;

// With two or more stacked filters, the bytes extracted may not pass
// stackedRatioLimit times the source's size plus stackedAllowance.
constexpr std::int64_t stackedRatioLimit = 4096;
constexpr std::int64_t stackedAllowance = std::int64_t{64} << 20;

// The decompression filters of a source, outermost first (ARCHIVE_FILTER_*
// codes), as libarchive's own bidders would find them: gzip, bzip2, xz,
// lzma, lzip, zstd, lz4, uuencode and rpm. Filters that run an outside
// program, and compress (.Z), whose set-up reads the stream before it is
// open, are not decoded.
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
