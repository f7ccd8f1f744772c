// What a pack notices but does not fail for (a file that changed while it was
// read) goes to a reporter the caller installs on its thread around the engine
// call, the way RefusalReportScope works for extraction, so the engine's entry
// points keep their signatures.
#pragma once

#include <filesystem>

namespace nvx {

// Called with the file's path as the walk reached it (UTF-8) and a short
// English text; always on the thread of the engine call.
using PackWarningFn = void (*)(const char *path, const char *text, void *user);

class PackWarningScope {
  public:
    PackWarningScope(PackWarningFn report, void *user);
    ~PackWarningScope();
    PackWarningScope(const PackWarningScope &) = delete;
    PackWarningScope &operator=(const PackWarningScope &) = delete;

  private:
    PackWarningFn previousFn_;
    void *previousUser_;
};

// Hands a warning to the reporter installed on this thread, if any.
void reportPackWarning(const std::filesystem::path &path, const char *text);

} // namespace nvx
