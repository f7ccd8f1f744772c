// Runs one command and writes its wall time, CPU time and peak resident size
// to a file: "wall_seconds cpu_seconds maxrss_kib exit_status".
//
//   measure RESULT_FILE COMMAND [ARG...]
//
// The command must be started from a small process: Linux carries a process's
// peak RSS across exec, so a child forked straight from the (large) harness
// would report the harness's memory as its own.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: measure RESULT_FILE COMMAND [ARG...]\n", stderr);
        return 125;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 125;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 125;
    std::fprintf(out, "%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
                 usage.ru_maxrss, code);
    std::fclose(out);
    return code;
}
