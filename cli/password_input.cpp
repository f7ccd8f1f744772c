/*
 * Gets a password without argv: either the first line of standard input, or a line typed on the
 * terminal with echo off. On POSIX askPassword opens /dev/tty and keeps its settings in
 * savedTerminal and echoOffFd. For interrupt, terminate, quit and hangup it installs
 * restoreAndReraise, so a signal during typing turns echo back on before the process ends, and it
 * reinstalls the previous handlers afterwards. On Windows it reads UTF-16 from the console and
 * converts it to UTF-8. Temporary buffers are cleared, and the result is wiped when reading fails.
 */
#include "password_input.h"

#include <csignal>
#include <cstring>
#include <iostream>
#ifdef _WIN32
#include "names/paths.h"
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

void stripLineEnd(std::string &line)
{
    // Removes any run of trailing \n and \r, so "pw\r\n" gives "pw"; a password that itself ends
    // in one of them loses it.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

#ifdef _WIN32
void writeConsole(HANDLE console, const wchar_t *text)
{
    DWORD written = 0;
    WriteConsoleW(console, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
}
#else

// Set while echo is off, so that a signal ending the process gives the
// terminal back as it was.
int echoOffFd = -1;
termios savedTerminal{};
constexpr int restoredSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Restores the terminal, then raises the signal again under its default action, so the process
// ends with the status that signal gives.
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
#endif

} // namespace

std::string readPasswordLine()
{
    std::string line;
    // On empty input the line stays empty, and an empty password is returned.
    std::getline(std::cin, line);
    stripLineEnd(line);
    return line;
}

#ifdef _WIN32
// The console, not standard input (which may be a file or a pipe): typed in UTF-16 with echo
// off, so a password outside the ANSI code page arrives whole.
bool askPassword(const char *prompt, std::string &password)
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    // GetConsoleMode fails when CONIN$ is not a console; both handles are closed before giving up.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
        CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return false;
    }
    // The UTF-8 prompt goes through a path to become UTF-16 for WriteConsoleW.
    writeConsole(out, nvx::fs::path(std::u8string(prompt, prompt + std::strlen(prompt))).c_str());
    // Line input keeps the editing keys working, and processed input keeps Ctrl+C.
    bool ok = SetConsoleMode(in, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                     ENABLE_PROCESSED_INPUT) != 0;
    std::wstring typed;
    wchar_t c = 0;
    DWORD n = 0;
    // Reads one UTF-16 unit at a time up to the LF; line input delivers a CR before it, which
    // stripLineEnd removes after conversion.
    while (ok && (ok = ReadConsoleW(in, &c, 1, &n, nullptr) != 0 && n == 1) && c != L'\n')
        typed.push_back(c);
    c = 0;
    SetConsoleMode(in, saved);
    writeConsole(out, L"\r\n");
    CloseHandle(out);
    CloseHandle(in);
    password = nvx::utf8Of(nvx::fs::path(typed));
    // The wide copy is zeroed before it is released, just as c was cleared above.
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    stripLineEnd(password);
    if (!ok)
        wipe(password);
    return ok;
}
#else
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
    // Only echo is turned off; canonical mode stays on, so the line can be edited and arrives
    // whole on Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;

    struct sigaction restore {};
    restore.sa_handler = restoreAndReraise;
    sigemptyset(&restore.sa_mask);
    // The previous handler of each signal is kept, to be reinstalled once the terminal is
    // restored.
    struct sigaction previous[std::size(restoredSignals)]{};
    // Set before the handlers go in, and savedTerminal is already filled, so a signal from here on
    // finds the settings to restore.
    echoOffFd = fd;
    for (size_t i = 0; i < std::size(restoredSignals); ++i)
        ::sigaction(restoredSignals[i], &restore, &previous[i]);

    // Echo goes off before the prompt shows: what is typed once it is seen is neither echoed
    // nor flushed away with the input pending at the switch.
    bool ok = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    writeAll(fd, prompt);
    password.clear();
    char c = 0;
    ssize_t n = 0;
    while (ok && (n = ::read(fd, &c, 1)) == 1 && c != '\n')
        password.push_back(c);
    // A read error fails the whole read; end of file (n == 0) keeps what was typed.
    if (n < 0)
        ok = false;
    c = 0;

    ::tcsetattr(fd, TCSAFLUSH, &savedTerminal);
    echoOffFd = -1;
    for (size_t i = 0; i < std::size(restoredSignals); ++i)
        ::sigaction(restoredSignals[i], &previous[i], nullptr);
    // The Enter that was typed was not echoed, so this newline moves past the prompt.
    writeAll(fd, "\n");
    ::close(fd);
    stripLineEnd(password);
    if (!ok)
        wipe(password);
    return ok;
}
#endif

// explicit_bzero and SecureZeroMemory are not dropped by the optimizer as a plain memset may be;
// the string is then emptied.
void wipe(std::string &secret)
{
#ifdef _WIN32
    if (!secret.empty())
        SecureZeroMemory(secret.data(), secret.size());
#else
    if (!secret.empty())
        ::explicit_bzero(secret.data(), secret.size());
#endif
    secret.clear();
}

} // namespace cli
