// Cooperative cancellation. The engine's entry points keep their signatures, so
// the caller's flag reaches the engine through the calling thread: a worker
// installs its flag with a CancelScope around the engine call, and every copy
// loop, libzip's cancel callback and the 7-Zip progress callbacks poll
// cancelRequested() at each block. A cancelled call cleans up exactly as a
// failed one does and returns WriteFailed.
#pragma once

#include <atomic>

namespace nvx {

class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool> *flag);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

private:
    const std::atomic<bool> *previous_;
};

// True once the flag installed on this thread has been raised.
bool cancelRequested();

// The flag installed on this thread, for objects that a library calls back
// from threads of its own (they capture it when they are made).
const std::atomic<bool> *currentCancelFlag();

} // namespace nvx
