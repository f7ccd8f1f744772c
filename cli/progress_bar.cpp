/*
 * Draws a percentage bar on standard error from the engine's progress reports. report is the
 * static callback: it ignores a disabled bar, an unchanged percentage, and anything in the first
 * 300 ms before the bar has shown; otherwise draw rewrites the line after a carriage return.
 * finish, also run by the destructor, erases the line only if something was drawn.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {
// Operations shorter than this finish without a bar flashing by.
constexpr auto quietPeriod = std::chrono::milliseconds(300);

int terminalColumns()
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    // 80 columns when the size cannot be read, for example when standard error is not a console.
    return 80;
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
#endif
}
} // namespace

ProgressBar::ProgressBar(const char *label, bool enabled)
    : label_(label), enabled_(enabled), start_(std::chrono::steady_clock::now())
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::report(double fraction, void *self)
{
    auto *bar = static_cast<ProgressBar *>(self);
    if (!bar->enabled_)
        return;
    // Clamped to 0..1 and truncated, so 0.999 shows 99 and only 1.0 gives 100.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == bar->lastPercent_)
        return;
    if (!bar->shown_ && std::chrono::steady_clock::now() - bar->start_ < quietPeriod)
        return;
    bar->draw(percent);
}

void ProgressBar::draw(int percent)
{
    lastPercent_ = percent;
    shown_ = true;
    const std::string_view label(label_);
    // The room left after the label and the " [", "] 100%" text, held between 10 and 50; with 80
    // columns and the label "extract" (7), 80 - 7 - 10 = 63, so 50.
    const int width = std::clamp(terminalColumns() - static_cast<int>(label.size()) - 10, 10, 50);
    const int filled = width * percent / 100;
    std::string line;
    line += '\r';
    line += label;
    line += " [";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(width - filled), '.');
    line += "] ";
    line += std::to_string(percent);
    line += '%';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::finish()
{
    if (!shown_)
        return;
    // \033[K erases from the cursor to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace cli
