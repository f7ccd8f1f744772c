/*
 * Holds the pack-warning reporter per thread: each scope installs its own and puts back the one
 * before it on exit, so nested scopes unwind in order.
 */
#include "job/pack_report.h"

#include "names/paths.h"

#include <string>

namespace nvx {

namespace {

thread_local PackWarningFn currentFn = nullptr;
thread_local void *currentUser = nullptr;

} // namespace

PackWarningScope::PackWarningScope(PackWarningFn report, void *user)
    : previousFn_(currentFn), previousUser_(currentUser)
{
    currentFn = report;
    currentUser = user;
}

PackWarningScope::~PackWarningScope()
{
    currentFn = previousFn_;
    currentUser = previousUser_;
}

void reportPackWarning(const std::filesystem::path &path, const char *text)
{
    // With no scope on this thread, the warning is dropped.
    if (!currentFn)
        return;
    const std::string name = utf8Of(path);
    currentFn(name.c_str(), text, currentUser);
}

} // namespace nvx
