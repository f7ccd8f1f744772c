#include "job/cancel.h"

namespace nvx {

namespace {
thread_local const std::atomic<bool> *currentFlag = nullptr;
}

CancelScope::CancelScope(const std::atomic<bool> *flag) : previous_(currentFlag)
{
    currentFlag = flag;
}

CancelScope::~CancelScope()
{
    currentFlag = previous_;
}

bool cancelRequested()
{
    return currentFlag && currentFlag->load(std::memory_order_relaxed);
}

const std::atomic<bool> *currentCancelFlag()
{
    return currentFlag;
}

} // namespace nvx
