// A one-line progress bar on standard error, fed by the engine's progress
// reports. It stays hidden for quick operations and when disabled.
#pragma once

#include <chrono>

namespace cli {

class ProgressBar {
  public:
    ProgressBar(const char *label, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // Matches nvx::ProgressFn; `self` is the bar.
    static void report(double fraction, void *self);
    // Clears the bar's line, so that messages that follow start on a clean one.
    void finish();

  private:
    void draw(int percent);

    const char *label_;
    bool enabled_;
    bool shown_ = false;
    int lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

} // namespace cli
