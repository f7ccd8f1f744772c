/*
 * Keeps one failure detail per thread; clearing, setting and reading it touch only the calling
 * thread's copy.
 */
#include "failure_detail.h"

#include "nvx.h"

#include <utility>

namespace nvx {

namespace {
thread_local std::string lastDetail;
}

void clearFailureDetail()
{
    // Calls on other threads keep their own details, so clearing here leaves theirs as they are.
    lastDetail.clear();
}

void setFailureDetail(std::string detail)
{
    lastDetail = std::move(detail);
}

const char *lastFailureDetail()
{
    return lastDetail.c_str();
}

} // namespace nvx
