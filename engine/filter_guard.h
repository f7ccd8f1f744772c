// Bounds on stacked decompression filters. A stream whose content is again a
// compressed stream, over and over (a gzip of a gzip of ..., or one that
// decompresses to itself), makes libarchive stack up to 25 filters, and the
// product of their ratios is beyond any disk. No archive a person makes needs
// more than a few layers, and layered archives do not expand without end.
#pragma once

#include <archive.h>

#include <cstdint>
#include <string>

namespace nvx {

// Decompression filters one archive may stack (tar.gz is one, a uuencoded
// tar.gz or an rpm payload two).
constexpr int maxStackedFilters = 3;

// With two or more stacked filters, the bytes extracted may not pass
// stackedRatioLimit times the source's size plus stackedAllowance.
constexpr std::int64_t stackedRatioLimit = 4096;
constexpr std::int64_t stackedAllowance = std::int64_t{64} << 20;

// Decompression filters the opened reader stacked (the client "filter" that
// reads the file is not counted).
int stackedFilters(archive *reader);

// True when the reader's open failed because its filters would not end.
bool openFailedOnFilterDepth(archive *reader);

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
