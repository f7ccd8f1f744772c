// What a long engine call is busy with (the entry it has reached, the bytes it
// has moved) goes to a reporter the caller installs on its thread around the
// call, the way PackWarningScope works, so the engine's entry points keep
// their signatures. A backend that learns neither simply reports nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace nvx {

struct ActivityReporter {
    // The entry (extraction: its name in the archive; packing: the file's
    // path) whose data comes next; UTF-8, valid during the call only.
    void (*entry)(const char *name, void *user) = nullptr;
    // Bytes of content moved so far in this engine call, of `total`, or of an
    // unknown total (-1). May restart from 0 where a call works in two rounds.
    void (*bytes)(std::int64_t done, std::int64_t total, void *user) = nullptr;
    void *user = nullptr;
};

class ActivityScope {
  public:
    explicit ActivityScope(const ActivityReporter &reporter);
    ~ActivityScope();
    ActivityScope(const ActivityScope &) = delete;
    ActivityScope &operator=(const ActivityScope &) = delete;

  private:
    ActivityReporter previous_;
};

// Hand a report to the reporter installed on this thread, if any.
void reportEntry(std::string_view name);
void reportBytes(std::int64_t done, std::int64_t total);

// The reporter installed on this thread when it was captured, for objects a
// library calls back from threads of its own.
class ActivitySink {
  public:
    ActivitySink(); // captures the calling thread's reporter
    void entry(std::string_view name) const;
    void bytes(std::int64_t done, std::int64_t total) const;

  private:
    ActivityReporter reporter_;
};

} // namespace nvx
