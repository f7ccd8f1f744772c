// nvx: pack and extract archives from the command line through the engine.
// Passwords come from standard input or a terminal prompt, never from argv;
// the exit status is the engine's result code.
#include "nvx.h"

#include "cancel.h"
#include "extract_report.h"
#include "pack_report.h"
#include "password_input.h"
#include "progress_bar.h"
#include "saved_passwords.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *synopsis = "usage: nvx pack [options] DEST PATH...\n"
                                 "       nvx extract [options] ARCHIVE DESTDIR\n"
                                 "       nvx list [options] [--json] ARCHIVE\n"
                                 "       nvx test [options] ARCHIVE\n"
                                 "       nvx passwd [options] ARCHIVE\n"
                                 "       nvx passwords add NAME [--password-stdin | --ask-password]\n"
                                 "       nvx passwords list\n"
                                 "       nvx passwords remove NAME\n"
                                 "       nvx kind PATH\n"
                                 "       nvx caps PATH\n"
                                 "       nvx needs-password ARCHIVE\n"
                                 "       nvx supported ARCHIVE\n"
                                 "       nvx --help\n";

constexpr const char *details =
    "\n"
    "The kind of DEST follows from its name; an unknown name is packed as .nvx,\n"
    "which needs a password. Symbolic links are stored as links, never followed\n"
    "(a single stream such as .gz reads the one file it is given); a file that\n"
    "changes while it is read is stored as read and named in a warning.\n"
    "\n"
    "options (before the positional arguments; -- ends them):\n"
    "  --password-stdin  read the password from the first line of standard input\n"
    "  --ask-password    ask for the password on the terminal (twice when packing)\n"
    "  --quiet           no progress bar\n"
    "  --json            (list) one JSON object per line per entry\n"
    "  --name-encoding NAME  read names that are not UTF-8 and carry no encoding\n"
    "                    in this code page (GB18030, CP932, CP949, CP437, ...);\n"
    "                    by default the code page is guessed from all such names\n"
    "                    of the archive, and the one of the language of LC_ALL,\n"
    "                    LC_CTYPE or LANG decides when the guess is unsure\n"
    "\n"
    "extract without a password option tries each saved password that the\n"
    "archive proves right (the last used first) until one extracts it, then\n"
    "asks on the terminal; without either it writes nothing. test does the\n"
    "same; list too, but lists what it can read without a password first.\n"
    "\n"
    "list prints the date, size, packed size, attributes (D folder, L link,\n"
    "E encrypted) and name of each entry, and what extraction would refuse.\n"
    "test decodes and checks every entry, writing nothing, and names each\n"
    "damaged one; its exit status is the one extraction would have.\n"
    "\n"
    "passwd gives a .nvx package or an AES zip a new password in place; with\n"
    "--password-stdin the old and the new password are the first two lines.\n"
    "\n"
    "exit status: 0 ok, 1 cannot open, 2 wrong password or corrupt, 3 unsupported\n"
    "format, 4 operation failed, 5 invalid request\n";

enum class PasswordSource { None, Stdin, Terminal };

struct Invocation {
    PasswordSource passwordSource = PasswordSource::None;
    bool quiet = false;
    bool json = false;
    std::string nameEncoding;
    std::vector<std::string> args; // positional arguments after the command
};

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

// The first Ctrl-C asks the engine to stop and clean up; a second one kills.
void catchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int usageError(const std::string &why)
{
    std::fprintf(stderr, "nvx: %s\n%s", why.c_str(), synopsis);
    return nvx::InvalidRequest;
}

const char *messageFor(int result)
{
    switch (result) {
    case nvx::CannotOpen:
        return "Cannot open file";
    case nvx::WrongPasswordOrCorrupt:
        return "Wrong password or corrupt file";
    case nvx::UnsupportedFormat:
        return "Unsupported format";
    default:
        return "Operation failed";
    }
}

// Options first, then positional arguments; anything after the first
// positional argument or after "--" is positional.
bool parse(int argc, char **argv, bool takesOptions, bool takesJson, Invocation &out,
           std::string &error)
{
    int i = 2;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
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
        if (takesJson && arg == "--json") {
            out.json = true;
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
            if (arg.starts_with("--password=") || arg == "--password" || arg == "-p")
                error += " (a password is read with --password-stdin or --ask-password)";
            return false;
        }
        if (out.passwordSource != PasswordSource::None && out.passwordSource != source) {
            error = "--password-stdin and --ask-password exclude each other";
            return false;
        }
        out.passwordSource = source;
    }
    for (; i < argc; ++i)
        out.args.emplace_back(argv[i]);
    return true;
}

// Reads the password as the invocation asks; false after telling why it failed.
bool obtainPassword(const Invocation &how, bool confirm, std::string &password)
{
    if (how.passwordSource == PasswordSource::Stdin) {
        password = cli::readPasswordLine();
        return true;
    }
    if (how.passwordSource == PasswordSource::None)
        return true;
    if (!cli::askPassword("Password: ", password)) {
        std::fputs("nvx: cannot read a password from the terminal\n", stderr);
        return false;
    }
    if (!confirm)
        return true;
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

int report(int result)
{
    if (result != nvx::Ok) {
        std::fprintf(stderr, "nvx: %s\n", messageFor(result));
        if (const char *detail = nvx::lastFailureDetail(); detail && *detail)
            std::fprintf(stderr, "nvx: %s\n", detail);
        if (interrupted.load())
            std::fputs("nvx: interrupted\n", stderr);
    }
    return result;
}

bool progressWanted(const Invocation &how)
{
    return !how.quiet && ::isatty(STDERR_FILENO);
}

// What the pack stored but could not take as it was (a file that changed
// while it was read) is named on standard error; it does not fail the run.
void printPackWarning(const char *path, const char *text, void *bar)
{
    static_cast<cli::ProgressBar *>(bar)->finish();
    std::fprintf(stderr, "nvx: warning: \"%s\": %s\n", path, text);
}

int pack(const Invocation &how)
{
    if (how.args.size() < 2)
        return usageError("pack needs DEST and at least one PATH");
    const std::string &dest = how.args[0];
    const nvx::ArchiveKind kind = nvx::kindOfPath(dest.c_str());
    const bool container = kind == nvx::Nvx || kind == nvx::Unknown;
    const char *refusal = "nvx: %s would be a .nvx package, which needs a password: "
                          "give one with --password-stdin or --ask-password\n";
    if (container && how.passwordSource == PasswordSource::None) {
        std::fprintf(stderr, refusal, dest.c_str());
        return nvx::InvalidRequest;
    }
    std::string password;
    if (!obtainPassword(how, true, password))
        return nvx::InvalidRequest;
    // Whoever asked to give a password never gets an archive without one.
    if (how.passwordSource != PasswordSource::None && password.empty()) {
        std::fputs("nvx: the password is empty; nothing was packed\n", stderr);
        return nvx::InvalidRequest;
    }
    std::vector<const char *> paths;
    for (size_t i = 1; i < how.args.size(); ++i)
        paths.push_back(how.args[i].c_str());

    cli::ProgressBar bar("packing", progressWanted(how));
    catchInterrupts();
    int result = nvx::InvalidRequest;
    {
        nvx::CancelScope scope(&interrupted);
        nvx::PackWarningScope warnings(&printPackWarning, &bar);
        result = nvx::packArchive(paths.data(), static_cast<int>(paths.size()), dest.c_str(),
                                  password.c_str(), &cli::ProgressBar::report, &bar);
    }
    cli::wipe(password);
    bar.finish();
    return report(result);
}

// Entries skipped for safety are named on standard error; they do not fail the run.
void printRefusal(const char *entryName, nvx::Refusal why, void *bar)
{
    static_cast<cli::ProgressBar *>(bar)->finish();
    std::fprintf(stderr, "nvx: refused %s: %s\n", entryName, nvx::refusalText(why));
}

// One extraction of ARCHIVE into DESTDIR, with its own progress bar.
int extractWith(const Invocation &how, const std::string &password)
{
    cli::ProgressBar bar("extracting", progressWanted(how));
    catchInterrupts();
    int result = nvx::InvalidRequest;
    {
        nvx::CancelScope scope(&interrupted);
        nvx::RefusalReportScope refusals(&printRefusal, &bar);
        result = nvx::extractArchive(how.args[0].c_str(), how.args[1].c_str(), password.c_str(),
                                     &cli::ProgressBar::report, &bar);
    }
    bar.finish();
    return result;
}

// Makes the saved password that opened an archive the last used, in the
// store as it is now (the list keeps its order).
void recordLastUsed(const std::string &name, const std::string &password)
{
    const cli::UpdateResult result = cli::updateStore([&](cli::SavedPasswords &store) {
        int row = -1;
        for (size_t i = 0; i < store.rows.size() && row < 0; ++i) {
            if (store.rows[i].first == name && store.rows[i].second == password)
                row = static_cast<int>(i);
        }
        if (row < 0 || row == cli::lastRow(store))
            return false; // gone meanwhile, or the last used already
        store.lastIndex = row + 1;
        return true;
    });
    if (result == cli::UpdateResult::WriteFailed || result == cli::UpdateResult::Damaged)
        std::fputs("nvx: cannot record the password as the last used\n", stderr);
}

// An encrypted archive without a password option: each saved password that
// the archive proves right, the last used first, until one extracts it;
// then one typed on the terminal. A saved one that the archive proves but
// that still fails with 2 (its other entries want another password, or are
// damaged) gives way to the next. Nothing is written before a password is
// proven, and without one the archive is left alone (2).
using PasswordRun = std::function<int(const std::string &password)>;

int runEncrypted(const Invocation &how, const PasswordRun &run, const char *nothingDone)
{
    const std::string &archive = how.args[0];
    cli::SavedPasswords store;
    if (cli::loadStore(store) == cli::StoreState::Damaged)
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read; not used\n",
                     cli::storePath().c_str());
    bool tried = false;
    for (const size_t row : cli::tryOrder(store)) {
        const auto &[name, password] = store.rows[row];
        if (password.empty() || !nvx::passwordOpens(archive.c_str(), password.c_str()))
            continue;
        tried = true;
        std::fprintf(stderr, "nvx: using the saved password \"%s\"\n", name.c_str());
        const int result = run(password);
        if (result == nvx::Ok)
            recordLastUsed(name, password);
        if (result != nvx::WrongPasswordOrCorrupt || interrupted.load()) {
            cli::wipeStore(store);
            return report(result);
        }
        std::fprintf(stderr, "nvx: the saved password \"%s\" did not open every entry\n",
                     name.c_str());
    }
    cli::wipeStore(store);

    std::string password;
    if (!cli::askPassword("Password: ", password)) {
        std::fprintf(stderr,
                     "nvx: the archive is encrypted and no saved password opens it: give the "
                     "password with --password-stdin or --ask-password%s\n",
                     tried ? "" : nothingDone);
        return nvx::WrongPasswordOrCorrupt;
    }
    const int result = run(password);
    cli::wipe(password);
    return report(result);
}

// passwords add NAME | list | remove NAME on the program's store.
int passwords(int argc, char **argv)
{
    if (argc < 3)
        return usageError("passwords needs add, list or remove");
    const std::string action = argv[2];
    PasswordSource source = PasswordSource::None;
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (action == "add" && arg == "--password-stdin")
            source = PasswordSource::Stdin;
        else if (action == "add" && arg == "--ask-password")
            source = PasswordSource::Terminal;
        else if (arg.starts_with("--") && arg.size() > 2)
            return usageError("unknown option " + std::string(arg));
        else
            names.emplace_back(arg);
    }
    const bool isList = action == "list";
    if (!isList && action != "add" && action != "remove")
        return usageError("passwords needs add, list or remove");
    if (isList ? !names.empty() : names.size() != 1)
        return usageError(isList ? "passwords list takes no NAME"
                                 : "passwords " + action + " needs one NAME");

    const auto damaged = [] {
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read; left as they are\n",
                     cli::storePath().c_str());
        return nvx::CannotOpen;
    };
    if (isList) {
        cli::SavedPasswords store;
        if (cli::loadStore(store) == cli::StoreState::Damaged)
            return damaged();
        for (const auto &row : store.rows)
            std::printf("%s\n", row.first.c_str());
        cli::wipeStore(store);
        return nvx::Ok;
    }

    const std::string &name = names[0];
    std::string password;
    if (action == "add") {
        // Told before a password is asked for, not after.
        cli::SavedPasswords store;
        const cli::StoreState state = cli::loadStore(store);
        cli::wipeStore(store);
        if (state == cli::StoreState::Damaged)
            return damaged();
        Invocation how;
        how.passwordSource = source == PasswordSource::None ? PasswordSource::Terminal : source;
        if (!obtainPassword(how, true, password))
            return nvx::InvalidRequest;
        if (name.empty() || password.empty() ||
            name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos ||
            password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            cli::wipe(password);
            std::fputs("nvx: a saved password and its name are one non-empty line each\n", stderr);
            return nvx::InvalidRequest;
        }
    }
    // The change is made to the file as it is under the lock, so whatever the program or
    // another nvx saved meanwhile stays.
    bool unknownName = false;
    const cli::UpdateResult written = cli::updateStore([&](cli::SavedPasswords &store) {
        if (action == "remove") {
            size_t row = 0;
            while (row < store.rows.size() && store.rows[row].first != name)
                ++row;
            if (row == store.rows.size()) {
                unknownName = true;
                return false;
            }
            cli::wipe(store.rows[row].second);
            store.rows.erase(store.rows.begin() + static_cast<std::ptrdiff_t>(row));
            const int removed = static_cast<int>(row) + 1; // as the dialog counts
            if (store.lastIndex == removed)
                store.lastIndex = 0;
            else if (store.lastIndex > removed)
                --store.lastIndex;
            return true;
        }
        // A name already there keeps its place and takes the new password.
        bool replaced = false;
        for (auto &row : store.rows) {
            if (row.first == name) {
                cli::wipe(row.second);
                row.second = password;
                replaced = true;
            }
        }
        if (!replaced)
            store.rows.emplace_back(name, password);
        return true;
    });
    cli::wipe(password);
    switch (written) {
    case cli::UpdateResult::Damaged:
        return damaged();
    case cli::UpdateResult::WriteFailed:
        std::fprintf(stderr, "nvx: cannot write %s\n", cli::storePath().c_str());
        return nvx::WriteFailed;
    case cli::UpdateResult::Unchanged:
    case cli::UpdateResult::Written:
        break;
    }
    if (unknownName) {
        std::fprintf(stderr, "nvx: no saved password is named \"%s\"\n", name.c_str());
        return nvx::InvalidRequest;
    }
    return nvx::Ok;
}

int extract(const Invocation &how)
{
    if (how.args.size() != 2)
        return usageError("extract needs ARCHIVE and DESTDIR");
    const std::string &archive = how.args[0];
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(archive.c_str()))
        return runEncrypted(
            how, [&how](const std::string &password) { return extractWith(how, password); },
            "; nothing was extracted");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    const int result = extractWith(how, password);
    cli::wipe(password);
    return report(result);
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(const char *text)
{
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char *kindWord(nvx::EntryKind kind)
{
    return kind == nvx::EntryFolder ? "folder" : kind == nvx::EntryLink ? "link" : "file";
}

struct ListState {
    bool json = false;
    bool headed = false;
    long long files = 0;
    long long folders = 0;
    long long bytes = 0;
    long long packed = 0;
};

// The table's head, once, when there is something to put under it.
void printHead(ListState &state)
{
    if (state.json || state.headed)
        return;
    state.headed = true;
    std::printf("%-19s %-2s %12s %12s  %s\n", "Date      Time", "At", "Size", "Packed", "Name");
    std::printf("%s\n", std::string(70, '-').c_str());
}

std::string numberOrBlank(long long value, bool json)
{
    if (value < 0)
        return json ? "null" : "";
    return std::to_string(value);
}

// One line per entry, printed as the engine reads it.
bool printEntry(const nvx::EntryInfo *entry, void *data)
{
    auto &state = *static_cast<ListState *>(data);
    printHead(state);
    if (entry->kind == nvx::EntryFolder)
        ++state.folders;
    else
        ++state.files;
    state.bytes += entry->size > 0 ? entry->size : 0;
    state.packed += entry->packedSize > 0 ? entry->packedSize : 0;
    const auto refusal = static_cast<nvx::Refusal>(entry->refusal);
    if (state.json) {
        std::string line = "{\"name\":" + jsonString(entry->name) + ",\"kind\":\"" +
                           kindWord(entry->kind) + "\",\"size\":" +
                           numberOrBlank(entry->size, true) +
                           ",\"packed\":" + numberOrBlank(entry->packedSize, true) +
                           ",\"mtime\":" + (entry->hasTime ? std::to_string(entry->mtime) : "null") +
                           ",\"encrypted\":" + (entry->encrypted ? "true" : "false");
        if (entry->kind == nvx::EntryLink)
            line += ",\"target\":" + jsonString(entry->linkTarget);
        line += ",\"refused\":" +
                (entry->refusal ? jsonString(nvx::refusalText(refusal)) : std::string("null")) +
                "}";
        std::printf("%s\n", line.c_str());
        return true;
    }
    char when[32] = "                   ";
    if (entry->hasTime) {
        const std::time_t seconds = static_cast<std::time_t>(entry->mtime);
        std::tm local{};
        if (::localtime_r(&seconds, &local))
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    const char attributes[4] = {entry->kind == nvx::EntryFolder ? 'D'
                                : entry->kind == nvx::EntryLink ? 'L'
                                                                : '.',
                                entry->encrypted ? 'E' : '.', '\0'};
    std::string line = std::string(when) + " " + attributes;
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, " %12s %12s  ", numberOrBlank(entry->size, false).c_str(),
                  numberOrBlank(entry->packedSize, false).c_str());
    line += sizes;
    line += entry->name;
    if (entry->kind == nvx::EntryLink && *entry->linkTarget)
        line += std::string(" -> ") + entry->linkTarget;
    if (entry->refusal)
        line += std::string("  [refused: ") + nvx::refusalText(refusal) + "]";
    std::printf("%s\n", line.c_str());
    return true;
}

int listWith(const Invocation &how, const std::string &password)
{
    catchInterrupts();
    ListState state;
    state.json = how.json;
    int result = nvx::InvalidRequest;
    {
        nvx::CancelScope scope(&interrupted);
        result = nvx::listArchive(how.args[0].c_str(), password.c_str(), &printEntry, &state);
    }
    if (!state.json && result == nvx::Ok) {
        printHead(state);
        std::printf("%s\n", std::string(70, '-').c_str());
        std::printf("%-22s %12lld %12lld  %lld files, %lld folders\n", "", state.bytes,
                    state.packed, state.files, state.folders);
    }
    std::fflush(stdout);
    return result;
}

int list(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("list needs ARCHIVE");
    const std::string &archive = how.args[0];
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(archive.c_str())) {
        // Names are often readable without the password: a saved one that
        // the archive proves, else none, else one asked for.
        cli::SavedPasswords store;
        cli::loadStore(store);
        for (const size_t row : cli::tryOrder(store)) {
            const std::string &password = store.rows[row].second;
            if (password.empty() || !nvx::passwordOpens(archive.c_str(), password.c_str()))
                continue;
            const int result = listWith(how, password);
            cli::wipeStore(store);
            return report(result);
        }
        cli::wipeStore(store);
        const int plain = listWith(how, std::string());
        if (plain != nvx::WrongPasswordOrCorrupt && plain != nvx::CannotOpen)
            return report(plain);
        std::string password;
        if (!cli::askPassword("Password: ", password))
            return report(plain);
        const int result = listWith(how, password);
        cli::wipe(password);
        return report(result);
    }
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    const int result = listWith(how, password);
    cli::wipe(password);
    return report(result);
}

struct TestState {
    cli::ProgressBar *bar;
    std::vector<std::string> damaged;
};

void testProgress(double fraction, void *data)
{
    cli::ProgressBar::report(fraction, static_cast<TestState *>(data)->bar);
}

void noteDamage(const char *entryName, void *data)
{
    static_cast<TestState *>(data)->damaged.emplace_back(entryName);
}

int testWith(const Invocation &how, const std::string &password)
{
    cli::ProgressBar bar("testing", progressWanted(how));
    TestState state{&bar, {}};
    catchInterrupts();
    int result = nvx::InvalidRequest;
    {
        nvx::CancelScope scope(&interrupted);
        nvx::RefusalReportScope refusals(&printRefusal, &bar);
        result = nvx::testArchive(how.args[0].c_str(), password.c_str(), &testProgress,
                                  &noteDamage, &state);
    }
    bar.finish();
    for (const std::string &name : state.damaged)
        std::printf("damaged: %s\n", name.c_str());
    if (result == nvx::Ok)
        std::printf("ok: every entry checks out\n");
    std::fflush(stdout);
    return result;
}

int test(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("test needs ARCHIVE");
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(how.args[0].c_str()))
        return runEncrypted(
            how, [&how](const std::string &password) { return testWith(how, password); },
            "; nothing was tested");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    const int result = testWith(how, password);
    cli::wipe(password);
    return report(result);
}

// Old password, then the new one; on a terminal the new one twice.
int passwd(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("passwd needs ARCHIVE");
    const std::string &archive = how.args[0];
    std::string oldPassword;
    std::string newPassword;
    bool read = true;
    if (how.passwordSource == PasswordSource::Stdin) {
        oldPassword = cli::readPasswordLine();
        newPassword = cli::readPasswordLine();
    } else {
        read = cli::askPassword("Old password: ", oldPassword);
        if (read) {
            Invocation asking = how;
            asking.passwordSource = PasswordSource::Terminal;
            std::fputs("The new password:\n", stderr);
            read = obtainPassword(asking, true, newPassword);
            if (!read) {
                cli::wipe(oldPassword);
                return nvx::InvalidRequest;
            }
        } else {
            std::fputs("nvx: cannot read a password from the terminal\n", stderr);
        }
    }
    int result = nvx::InvalidRequest;
    if (read && newPassword.empty()) {
        std::fputs("nvx: the new password is empty; nothing was changed\n", stderr);
    } else if (read) {
        cli::ProgressBar bar("re-encrypting", progressWanted(how));
        catchInterrupts();
        {
            nvx::CancelScope scope(&interrupted);
            result = nvx::changeArchivePassword(archive.c_str(), oldPassword.c_str(),
                                                newPassword.c_str(), &cli::ProgressBar::report,
                                                &bar);
        }
        bar.finish();
        report(result);
    }
    cli::wipe(oldPassword);
    cli::wipe(newPassword);
    return result;
}

std::string capsText(nvx::Caps caps)
{
    std::string meaning;
    const std::pair<nvx::Caps, const char *> bits[] = {
        {nvx::CapPack, "pack"}, {nvx::CapExtract, "extract"}, {nvx::CapEncrypt, "encrypt"}};
    for (const auto &[bit, name] : bits) {
        if (caps & bit)
            meaning += (meaning.empty() ? "" : ", ") + std::string(name);
    }
    return std::to_string(caps) + " (" + (meaning.empty() ? "none" : meaning) + ")";
}

// The one-argument queries print their answer on standard output.
int query(const std::string &command, const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError(command + " needs exactly one path");
    const char *path = how.args[0].c_str();
    std::string answer;
    if (command == "kind")
        answer = nvx::kindName(nvx::kindOfPath(path));
    else if (command == "caps")
        answer = capsText(nvx::capsOfKind(nvx::kindOfPath(path)));
    else if (command == "needs-password")
        answer = nvx::pathNeedsPassword(path) ? "yes" : "no";
    else
        answer = nvx::pathIsSupported(path) ? "yes" : "no";
    std::printf("%s\n", answer.c_str());
    return nvx::Ok;
}

// Names without an encoding of their own are read as the user's language
// writes them, unless the command line names the code page.
bool applyNameEncoding(const Invocation &how)
{
    if (!how.nameEncoding.empty())
        return nvx::forceNameEncoding(how.nameEncoding.c_str());
    const char *locale = nullptr;
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    nvx::setNameEncoding(nvx::nameEncodingForLocale(locale ? locale : ""));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usageError("missing command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(synopsis, stdout);
        std::fputs(details, stdout);
        return nvx::Ok;
    }
    if (command == "passwords")
        return passwords(argc, argv);
    const bool operation = command == "pack" || command == "extract" || command == "passwd" ||
                           command == "list" || command == "test";
    const bool isQuery = command == "kind" || command == "caps" || command == "needs-password" ||
                         command == "supported";
    if (!operation && !isQuery)
        return usageError("unknown command " + command);

    Invocation how;
    std::string error;
    if (!parse(argc, argv, operation, command == "list", how, error))
        return usageError(error);
    if (!applyNameEncoding(how))
        return usageError("unknown code page " + how.nameEncoding);
    if (isQuery)
        return query(command, how);
    if (command == "passwd")
        return passwd(how);
    if (command == "list")
        return list(how);
    if (command == "test")
        return test(how);
    return command == "pack" ? pack(how) : extract(how);
}
