#include "job/dry_run.h"

#include <mutex>
#include <string>

namespace nvx {

namespace {

thread_local bool currentActive = false;
thread_local DamageFn currentFn = nullptr;
thread_local void *currentUser = nullptr;

std::mutex reportMutex;

} // namespace

DryRunScope::DryRunScope(DamageFn report, void *user)
    : previousActive_(currentActive), previousFn_(currentFn), previousUser_(currentUser)
{
    currentActive = true;
    currentFn = report;
    currentUser = user;
}

DryRunScope::~DryRunScope()
{
    currentActive = previousActive_;
    currentFn = previousFn_;
    currentUser = previousUser_;
}

DryRun::DryRun() : active_(currentActive), fn_(currentFn), user_(currentUser) {}

void DryRun::reportDamage(std::string_view entryName) const
{
    if (!active_ || !fn_)
        return;
    const std::string name(entryName);
    const std::lock_guard<std::mutex> lock(reportMutex);
    fn_(name.c_str(), user_);
}

} // namespace nvx
