// Testing an archive is its extraction with nothing written: a caller
// installs a DryRunScope on its thread around the engine call, the way
// CancelScope passes a cancel flag, and every destination made on that thread
// checks names and links as usual, takes the data and drops it. An entry
// whose data fails its check is handed to the damage reporter.
#pragma once

#include "nvx.h"

#include <string_view>

namespace nvx {

// The DamageFn may be called from a thread the engine runs on, never two at a time.

class DryRunScope {
  public:
    DryRunScope(DamageFn report, void *user);
    ~DryRunScope();
    DryRunScope(const DryRunScope &) = delete;
    DryRunScope &operator=(const DryRunScope &) = delete;

  private:
    bool previousActive_;
    DamageFn previousFn_;
    void *previousUser_;
};

// The dry run installed on this thread when it was captured (inactive when none).
class DryRun {
  public:
    DryRun(); // captures the calling thread's scope
    bool active() const { return active_; }
    void reportDamage(std::string_view entryName) const;

  private:
    bool active_ = false;
    DamageFn fn_ = nullptr;
    void *user_ = nullptr;
};

} // namespace nvx
