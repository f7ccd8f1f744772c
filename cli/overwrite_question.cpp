/*
 * Asks a person whether a file that already exists should be replaced during extraction, and turns
 * the --overwrite option into the job's setting. applyOverwrite picks the way; when it asks, it
 * registers askOnTerminal with the caller's OverwriteQuestion as its data, and the engine then
 * calls it for each existing file. An upper-case answer is stored in forAll and returned for every
 * later file without opening the terminal again. The small open, write, read and close helpers
 * hide the platform: /dev/tty on POSIX, and on Windows the console through stdin and stderr, where
 * the descriptor is only 0 or -1.
 */
#include "overwrite_question.h"

#include "progress_bar.h"
#include "shown_text.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef _WIN32
// The console: the question on standard error, the answer from standard input.
int openTerminal()
{
    // There is no /dev/tty here: 0 stands for "standard input is a console", and the other helpers
    // ignore the value.
    return _isatty(_fileno(stdin)) ? 0 : -1;
}

void closeTerminal(int) {}

bool writeTerminal(int, const std::string &text)
{
    return std::fputs(text.c_str(), stderr) >= 0 && std::fflush(stderr) == 0;
}

bool readTerminalLine(int, std::string &line)
{
    line.clear();
    for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    // At end of input, a last line without a newline still counts; an empty one means there is
    // nothing more to read.
    return !line.empty();
}
#else
int openTerminal()
{
    return ::open("/dev/tty", O_RDWR | O_CLOEXEC);
}

void closeTerminal(int fd)
{
    ::close(fd);
}

bool writeTerminal(int fd, const std::string &text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// One line typed on the terminal; false at its end or when there is none.
bool readTerminalLine(int fd, std::string &line)
{
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        // On a read error or end of file, a partial line is still returned, so an answer typed
        // without Enter before end of input counts.
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}
#endif

} // namespace

bool canAskOnTerminal()
{
#ifndef _WIN32
    // Standard input must be a terminal too, so a run whose input is piped is not asked, even when
    // /dev/tty would open.
    if (!::isatty(STDIN_FILENO))
        return false;
#endif
    const int fd = openTerminal();
    if (fd < 0)
        return false;
    closeTerminal(fd);
    return true;
}

nvx::Overwrite askOnTerminal(const char *path, void *data)
{
    auto *question = static_cast<OverwriteQuestion *>(data);
    if (question->forAll)
        return *question->forAll;
    const int fd = openTerminal();
    if (fd < 0)
        return nvx::Overwrite::Skip;
    // The bar's line is cleared first so the prompt does not start in the middle of it.
    if (question->bar)
        question->bar->finish();
    const std::string prompt = "nvx: \"" + shown(path) +
                               "\" already exists. [r]eplace, [k]eep both, [s]kip "
                               "(R, K, S: the same for every file): ";
    // Skip remains the answer when writing the prompt or reading a line fails, for example at end
    // of input.
    nvx::Overwrite answer = nvx::Overwrite::Skip;
    for (;;) {
        if (!writeTerminal(fd, prompt))
            break;
        std::string line;
        if (!readTerminalLine(fd, line))
            break;
        // Trailing spaces and a carriage return are dropped, so "r \r" becomes "r"; an empty or
        // longer line asks again.
        const std::string choice = line.substr(0, line.find_last_not_of(" \r") + 1);
        if (choice.size() != 1)
            continue;
        const char c = choice[0];
        if (c == 'r' || c == 'R')
            answer = nvx::Overwrite::Replace;
        else if (c == 'k' || c == 'K')
            answer = nvx::Overwrite::KeepBoth;
        else if (c == 's' || c == 'S')
            answer = nvx::Overwrite::Skip;
        else
            continue;
        // Only the upper-case answers are remembered for the rest of the job.
        if (c == 'R' || c == 'K' || c == 'S')
            question->forAll = answer;
        break;
    }
    closeTerminal(fd);
    return answer;
}

void applyOverwrite(const std::string &way, nvx::Job &job, OverwriteQuestion &question)
{
    // Without the option it asks only where canAskOnTerminal holds, and otherwise skips; any value
    // other than ask, never or rename reaches the final branch and replaces.
    const std::string &overwrite = way.empty() ? (canAskOnTerminal() ? "ask" : "never") : way;
    if (overwrite == "ask")
        job.setOverwrite(nvx::Overwrite::Ask, &askOnTerminal, &question);
    else if (overwrite == "never")
        job.setOverwrite(nvx::Overwrite::Skip);
    else if (overwrite == "rename")
        job.setOverwrite(nvx::Overwrite::KeepBoth);
    else
        job.setOverwrite(nvx::Overwrite::Replace);
}

} // namespace cli
