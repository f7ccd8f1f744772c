// Entries an extraction refuses for safety (a name that leaves the
// destination, a symbolic link already in the destination) are skipped and the
// run goes on; a caller that wants to hear about them installs a reporter on
// its thread around the engine call, the way CancelScope passes a cancel flag,
// so the engine's entry points keep their signatures.
#pragma once

#include <string_view>

namespace nvx {

enum class Refusal {
    UnsafeName = 1,        // absolute, a drive, or climbing out with ".."
    LinkInDestination = 2, // a folder on the way or the final name is a symbolic link
    LinkOutside = 3,       // a symbolic link whose target leaves the destination
    SpecialFile = 4,       // a device, FIFO or socket: nothing to extract
    LinkToNothing = 5,     // a hard link to an entry this run did not extract
};

// Called with the entry's name as the archive gives it and why it was refused.
// May be called from a thread the 7-Zip library runs on, never two at a time.
using RefusalFn = void (*)(const char *entryName, Refusal why, void *user);

// Short English text of a refusal, for a command-line tool.
const char *refusalText(Refusal why);

class RefusalReportScope {
  public:
    RefusalReportScope(RefusalFn report, void *user);
    ~RefusalReportScope();
    RefusalReportScope(const RefusalReportScope &) = delete;
    RefusalReportScope &operator=(const RefusalReportScope &) = delete;

  private:
    RefusalFn previousFn_;
    void *previousUser_;
};

// The reporter installed on this thread when it was captured; a backend
// captures one per extraction and calls it from whatever thread it runs on.
class RefusalSink {
  public:
    RefusalSink(); // captures the calling thread's reporter
    void report(std::string_view entryName, Refusal why) const;

  private:
    RefusalFn fn_;
    void *user_;
};

} // namespace nvx
