#include "filter_guard.h"

#include <limits>
#include <string_view>

namespace nvx {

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

bool openFailedOnFilterDepth(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text && std::string_view(text).find("too many filters") != std::string_view::npos;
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
