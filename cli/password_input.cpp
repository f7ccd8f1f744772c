#include "password_input.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// Set while echo is off, so that a signal ending the process gives the
// terminal back as it was.
int echoOffFd = -1;
termios savedTerminal{};
constexpr int restoredSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void restoreAndReraise(int sig)
{
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSAFLUSH, &savedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void writeAll(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void stripLineEnd(std::string &line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

} // namespace

std::string readPasswordLine()
{
    std::string line;
    std::getline(std::cin, line);
    stripLineEnd(line);
    return line;
}

bool askPassword(const char *prompt, std::string &password)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    termios quiet{};
    if (::tcgetattr(fd, &savedTerminal) != 0) {
        ::close(fd);
        return false;
    }
    quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;

    struct sigaction restore {};
    restore.sa_handler = restoreAndReraise;
    sigemptyset(&restore.sa_mask);
    struct sigaction previous[std::size(restoredSignals)]{};
    echoOffFd = fd;
    for (size_t i = 0; i < std::size(restoredSignals); ++i)
        ::sigaction(restoredSignals[i], &restore, &previous[i]);

    writeAll(fd, prompt);
    bool ok = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    password.clear();
    char c = 0;
    ssize_t n = 0;
    while (ok && (n = ::read(fd, &c, 1)) == 1 && c != '\n')
        password.push_back(c);
    if (n < 0)
        ok = false;
    c = 0;

    ::tcsetattr(fd, TCSAFLUSH, &savedTerminal);
    echoOffFd = -1;
    for (size_t i = 0; i < std::size(restoredSignals); ++i)
        ::sigaction(restoredSignals[i], &previous[i], nullptr);
    writeAll(fd, "\n");
    ::close(fd);
    stripLineEnd(password);
    if (!ok)
        wipe(password);
    return ok;
}

void wipe(std::string &secret)
{
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace cli
