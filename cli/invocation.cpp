// Parsing a verb's options, obtaining its password and reporting its result.
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "progress_bar.h"
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string_view>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

// Process-wide cancel flag: the signal handler sets it, prepareJob hands it to each job as the
// cancel flag, and report reads it to add "interrupted" to a failure.
std::atomic<bool> interrupted{false};
// Only a lock-free atomic may be touched from a signal handler without undefined behaviour, so the
// build stops on a platform where this one is not.
static_assert(std::atomic<bool>::is_always_lock_free);

// C linkage matches the handler type that signal and sigaction take; the handler does nothing but
// set the flag.
extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

// The first Ctrl-C asks the engine to stop and clean up; a second one kills.
void catchInterrupts()
{
#ifdef _WIN32
    // The C run-time resets a handler to the default before calling it, as SA_RESETHAND does.
    std::signal(SIGINT, onInterrupt);
    // A termination request is handled like Ctrl-C, so the engine gets the same chance to clean
    // up.
    std::signal(SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    // No other signals are blocked while the handler runs.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

// Returns InvalidRequest so a caller can write `return usageError(...)` directly.
int usageError(const std::string &why)
{
    std::fprintf(stderr, "nvx: %s\n%s", why.c_str(), synopsis);
    return nvx::InvalidRequest;
}

// WrongPasswordOrCorrupt reads as "Damaged archive" when no password was involved, since a wrong
// password cannot then be the cause; other unlisted codes all fall to "Operation failed".
const char *messageFor(int result, bool passwordInvolved)
{
    switch (result) {
    case nvx::CannotOpen:
        return "Cannot open file";
    case nvx::WrongPasswordOrCorrupt:
        return passwordInvolved ? "Wrong password or corrupt file" : "Damaged archive";
    case nvx::UnsupportedFormat:
        return "Unsupported format";
    default:
        return "Operation failed";
    }
}

// Options first, then positional arguments; anything after the first
// positional argument or after "--" is positional.
bool parse(int argc, char **argv, bool takesOptions, bool takesJson, Invocation &out,
           std::string &error, bool takesFolder)
{
    // argv[0] and argv[1] are skipped; options start at argv[2].
    int i = 2;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" counts as positional, so it ends the options like any argument not starting
        // with a dash.
        if (arg.size() < 2 || arg[0] != '-')
            break;
        PasswordSource source = PasswordSource::None;
        if (takesOptions && arg == "--name-encoding") {
            if (i + 1 >= argc) {
                error = "--name-encoding needs a code page";
                return false;
            }
            out.nameEncoding = argv[++i];
            continue;
        }
        if (takesFolder && (arg == "--to" || arg.starts_with("--to="))) {
            if (arg == "--to" && i + 1 >= argc) {
                error = "--to needs a folder inside the archive";
                return false;
            }
            // The inline form takes what follows "--to=": "--to=docs" gives "docs", and "--to="
            // gives an empty folder.
            out.to = arg == "--to" ? argv[++i] : std::string(arg.substr(5));
            continue;
        }
        if (takesJson && arg == "--json") {
            out.json = true;
            continue;
        }
        if (takesOptions && arg.starts_with("--overwrite=")) {
            out.overwrite = std::string(arg.substr(std::string_view("--overwrite=").size()));
            if (out.overwrite != "ask" && out.overwrite != "never" &&
                out.overwrite != "replace" && out.overwrite != "rename") {
                error = "--overwrite takes ask, never, replace or rename";
                return false;
            }
            continue;
        }
        if (takesOptions && (arg == "--ask-master" || arg == "--master-password-fd")) {
            if (out.master.given()) {
                error = "--ask-master and --master-password-fd are given once, one of them";
                return false;
            }
            if (arg == "--ask-master") {
                out.master.ask = true;
                continue;
            }
            char *end = nullptr;
            // When no argument follows, fd is -1 and end stays null; the next test checks the
            // argument count first, so end is not read.
            const long fd = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
            // The whole argument must be digits in 0..65535: "3" is taken, while "", "3x" and "-1"
            // are refused.
            if (i + 1 >= argc || *argv[i + 1] == '\0' || *end != '\0' || fd < 0 || fd > 65535) {
                error = "--master-password-fd needs a file descriptor number";
                return false;
            }
            out.master.fd = static_cast<int>(fd);
            ++i;
            continue;
        }
        if (takesOptions && arg == "--no-saved") {
            out.noSaved = true;
            continue;
        }
        if (takesOptions && arg == "--quiet") {
            out.quiet = true;
            continue;
        }
        if (takesOptions && arg == "--password-stdin")
            source = PasswordSource::Stdin;
        else if (takesOptions && arg == "--ask-password")
            source = PasswordSource::Terminal;
        else {
            error = "unknown option " + std::string(arg);
            // A password on the command line is refused outright; the hint names the two ways that
            // are accepted.
            if (arg.starts_with("--password=") || arg == "--password" || arg == "-p")
                error += " (a password is read with --password-stdin or --ask-password)";
            return false;
        }
        // Repeating the same flag is allowed; only mixing the two sources is an error.
        if (out.passwordSource != PasswordSource::None && out.passwordSource != source) {
            error = "--password-stdin and --ask-password exclude each other";
            return false;
        }
        out.passwordSource = source;
    }
    // Everything left, including arguments that look like options, becomes positional.
    for (; i < argc; ++i)
        out.args.emplace_back(argv[i]);
    return true;
}

// Reads the password as the invocation asks; false after telling why it failed.
bool obtainPassword(const Invocation &how, bool confirm, std::string &password)
{
    // Standard input is read without a prompt or confirmation, even when confirm is set.
    if (how.passwordSource == PasswordSource::Stdin) {
        password = cli::readPasswordLine();
        return true;
    }
    // With no source, the password stays as the caller passed it and the call succeeds.
    if (how.passwordSource == PasswordSource::None)
        return true;
    if (!cli::askPassword("Password: ", password)) {
        std::fputs("nvx: cannot read a password from the terminal\n", stderr);
        return false;
    }
    if (!confirm)
        return true;
    // The second entry is wiped whatever the outcome; on a mismatch the first is wiped too, so a
    // failed call leaves no password behind.
    std::string again;
    const bool read = cli::askPassword("Repeat password: ", again);
    const bool same = read && again == password;
    cli::wipe(again);
    if (!same) {
        cli::wipe(password);
        std::fputs(read ? "nvx: the passwords do not match\n"
                        : "nvx: cannot read a password from the terminal\n",
                   stderr);
        return false;
    }
    return true;
}

void prepareJob(nvx::Job &job, RunReport &report)
{
    // Handlers are installed here, before the job runs, so a Ctrl-C during the work reaches the
    // cancel flag.
    catchInterrupts();
    job.setCancelFlag(&interrupted);
    job.setRefusalReporter(&printRefusal, &report);
}

int report(int result, const std::string &detail, bool passwordInvolved)
{
    // Success prints nothing; the code is returned unchanged either way so it can be the exit
    // status.
    if (result != nvx::Ok) {
        std::fprintf(stderr, "nvx: %s\n", messageFor(result, passwordInvolved));
        if (!detail.empty())
            std::fprintf(stderr, "nvx: %s\n", shown(detail).c_str());
        if (interrupted.load())
            std::fputs("nvx: interrupted\n", stderr);
    }
    return result;
}

bool progressWanted(const Invocation &how)
{
#ifdef _WIN32
    // The progress bar is drawn only when standard error is a terminal and --quiet was not given,
    // so redirected output stays free of it.
    return !how.quiet && _isatty(_fileno(stderr));
#else
    return !how.quiet && ::isatty(STDERR_FILENO);
#endif
}

// Entries skipped for safety, and files of the user's kept, are named on
// standard error; they do not stop the run.
void printRefusal(const char *entryName, nvx::Refusal why, void *data)
{
    auto *report = static_cast<RunReport *>(data);
    report->bar->finish();
    // Only KeptExisting is counted; changeWith turns a nonzero count into WriteFailed after an
    // otherwise successful change.
    if (why == nvx::Refusal::KeptExisting)
        ++report->kept;
    std::fprintf(stderr, "nvx: refused %s: %s\n", shown(entryName).c_str(), nvx::refusalText(why));
}

} // namespace cli
