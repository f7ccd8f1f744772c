#include "job/activity_report.h"

#include <string>

namespace nvx {

namespace {

thread_local ActivityReporter current;

void sendEntry(const ActivityReporter &to, std::string_view name)
{
    if (!to.entry)
        return;
    const std::string copy(name); // NUL-terminated for the C interface
    to.entry(copy.c_str(), to.user);
}

void sendBytes(const ActivityReporter &to, std::int64_t done, std::int64_t total)
{
    if (to.bytes)
        to.bytes(done, total, to.user);
}

} // namespace

ActivityScope::ActivityScope(const ActivityReporter &reporter) : previous_(current)
{
    current = reporter;
}

ActivityScope::~ActivityScope()
{
    current = previous_;
}

void reportEntry(std::string_view name)
{
    sendEntry(current, name);
}

void reportBytes(std::int64_t done, std::int64_t total)
{
    sendBytes(current, done, total);
}

ActivitySink::ActivitySink() : reporter_(current) {}

void ActivitySink::entry(std::string_view name) const
{
    sendEntry(reporter_, name);
}

void ActivitySink::bytes(std::int64_t done, std::int64_t total) const
{
    sendBytes(reporter_, done, total);
}

} // namespace nvx
