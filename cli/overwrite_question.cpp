#include "overwrite_question.h"

#include "progress_bar.h"
#include "shown_text.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace cli {

namespace {

// One line typed on the terminal; false at its end or when there is none.
bool readTerminalLine(int fd, std::string &line)
{
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

} // namespace

bool canAskOnTerminal()
{
    if (!::isatty(STDIN_FILENO))
        return false;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

nvx::Overwrite askOnTerminal(const char *path, void *data)
{
    auto *question = static_cast<OverwriteQuestion *>(data);
    if (question->forAll)
        return *question->forAll;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nvx::Overwrite::Skip;
    if (question->bar)
        question->bar->finish();
    const std::string prompt = "nvx: \"" + shown(path) +
                               "\" already exists. [r]eplace, [k]eep both, [s]kip "
                               "(R, K, S: the same for every file): ";
    nvx::Overwrite answer = nvx::Overwrite::Skip;
    for (;;) {
        if (::write(fd, prompt.data(), prompt.size()) < 0)
            break;
        std::string line;
        if (!readTerminalLine(fd, line))
            break;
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
        if (c == 'R' || c == 'K' || c == 'S')
            question->forAll = answer;
        break;
    }
    ::close(fd);
    return answer;
}

} // namespace cli
