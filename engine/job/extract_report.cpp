#include "job/extract_report.h"

#include <mutex>
#include <string>

namespace nvx {

namespace {

thread_local RefusalFn currentFn = nullptr;
thread_local void *currentUser = nullptr;

// Reports may come from the 7-Zip library's threads; one at a time.
std::mutex reportMutex;

} // namespace

const char *refusalText(Refusal why)
{
    switch (why) {
    case Refusal::UnsafeName:
        return "its name leads outside the destination";
    case Refusal::LinkInDestination:
        return "a symbolic link in the destination is in the way";
    case Refusal::LinkOutside:
        return "it is a symbolic link that points outside the destination";
    case Refusal::SpecialFile:
        return "it is a device, FIFO or socket";
    case Refusal::LinkToNothing:
        return "it is a hard link to nothing extracted here";
    }
    return "refused";
}

RefusalReportScope::RefusalReportScope(RefusalFn report, void *user)
    : previousFn_(currentFn), previousUser_(currentUser)
{
    currentFn = report;
    currentUser = user;
}

RefusalReportScope::~RefusalReportScope()
{
    currentFn = previousFn_;
    currentUser = previousUser_;
}

RefusalSink::RefusalSink() : fn_(currentFn), user_(currentUser) {}

void RefusalSink::report(std::string_view entryName, Refusal why) const
{
    if (!fn_)
        return;
    const std::string name(entryName);
    const std::lock_guard<std::mutex> lock(reportMutex);
    fn_(name.c_str(), why, user_);
}

} // namespace nvx
