// nvx list [--json] ARCHIVE
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "saved_passwords.h"
#include <cstdio>
#include <ctime>
#include <string_view>

namespace cli {

namespace {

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

const char *kindWord(const nvx::EntryInfo &entry)
{
    // A non-empty special word wins over the kind.
    if (*entry.special)
        return entry.special;
    if (entry.kind == nvx::EntryLink)
        return entry.hardLink ? "hardlink" : "link";
    return entry.kind == nvx::EntryFolder ? "folder" : "file";
}

// The table's first attribute: D folder, L symbolic link, H hard link,
// C character device, B block device, P fifo, S socket.
char kindLetter(const nvx::EntryInfo &entry)
{
    // Any special word other than the two devices and "fifo" gives 'S'. A plain file gives '.'.
    const std::string_view special = entry.special;
    if (special == "chardevice")
        return 'C';
    if (special == "blockdevice")
        return 'B';
    if (!special.empty())
        return special == "fifo" ? 'P' : 'S';
    if (entry.kind == nvx::EntryLink)
        return entry.hardLink ? 'H' : 'L';
    return entry.kind == nvx::EntryFolder ? 'D' : '.';
}

// Totals are summed across the printEntry callbacks, and headed keeps the table head to one
// printing.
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
    // JSON output has no head.
    if (state.json || state.headed)
        return;
    state.headed = true;
    std::printf("%-19s %-2s %12s %12s  %s\n", "Date      Time", "At", "Size", "Packed", "Name");
    std::printf("%s\n", std::string(70, '-').c_str());
}

// A negative value means unknown: null in JSON, blank in the table.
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
    // Everything that is not a folder counts as a file, links and specials included.
    if (entry->kind == nvx::EntryFolder)
        ++state.folders;
    else
        ++state.files;
    // Unknown (negative) sizes add nothing to the totals.
    state.bytes += entry->size > 0 ? entry->size : 0;
    state.packed += entry->packedSize > 0 ? entry->packedSize : 0;
    const auto refusal = static_cast<nvx::Refusal>(entry->refusal);
    if (state.json) {
        std::string line = "{\"name\":" + jsonString(entry->name) + ",\"kind\":\"" +
                           kindWord(*entry) + "\",\"size\":" +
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
    // Nineteen spaces match the width of "YYYY-MM-DD HH:MM:SS", so undated rows, or rows whose
    // time cannot be converted, keep the columns aligned.
    char when[32] = "                   ";
    if (entry->hasTime) {
        const std::time_t seconds = static_cast<std::time_t>(entry->mtime);
        std::tm local{};
#ifdef _WIN32
        if (localtime_s(&local, &seconds) == 0)
#else
        if (::localtime_r(&seconds, &local))
#endif
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    // Two letters, kind then encryption, e.g. ".E" for an encrypted plain file or "L." for a
    // symbolic link.
    const char attributes[4] = {kindLetter(*entry), entry->encrypted ? 'E' : '.', '\0'};
    std::string line = std::string(when) + " " + attributes;
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, " %12s %12s  ", numberOrBlank(entry->size, false).c_str(),
                  numberOrBlank(entry->packedSize, false).c_str());
    line += sizes;
    line += shown(entry->name);
    // The arrow is added only when the link has a target.
    if (entry->kind == nvx::EntryLink && *entry->linkTarget)
        line += " -> " + shown(entry->linkTarget);
    if (entry->refusal)
        line += std::string("  [refused: ") + nvx::refusalText(refusal) + "]";
    std::printf("%s\n", line.c_str());
    return true;
}

int listWith(const Invocation &how, const std::string &password, std::string &detail)
{
    ListState state;
    state.json = how.json;
    nvx::Job job;
    catchInterrupts();
    job.setCancelFlag(&interrupted);
    const int result =
        nvx::listArchive(job, how.args[0].c_str(), password.c_str(), &printEntry, &state);
    detail = job.failureDetail();
    // The footer comes only in table mode and only on success. printHead here still puts the head
    // over an empty listing.
    if (!state.json && result == nvx::Ok) {
        printHead(state);
        std::printf("%s\n", std::string(70, '-').c_str());
        // The blank 22-wide field lines the totals up under the Size and Packed columns.
        std::printf("%-22s %12lld %12lld  %lld files, %lld folders\n", "", state.bytes,
                    state.packed, state.files, state.folders);
    }
    std::fflush(stdout);
    return result;
}

} // namespace

int list(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("list needs ARCHIVE");
    const std::string &archive = how.args[0];
    // Order of attempts: each saved password, in tryOrder, that passwordOpens proves (empty ones
    // skipped); then no password; then one asked for. Only WrongPasswordOrCorrupt or CannotOpen
    // without a password leads to asking. If asking fails, the no-password result is reported.
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(archive.c_str())) {
        // Names are often readable without the password: a saved one that
        // the archive proves, else none, else one asked for.
        cli::SavedPasswords store;
        cli::loadStore(store);
        for (const size_t row : cli::tryOrder(store)) {
            const std::string &password = store.rows[row].second;
            if (password.empty() || !nvx::passwordOpens(archive.c_str(), password.c_str()))
                continue;
            std::string detail;
            const int result = listWith(how, password, detail);
            cli::wipeStore(store);
            return report(result, detail);
        }
        cli::wipeStore(store);
        std::string plainDetail;
        const int plain = listWith(how, std::string(), plainDetail);
        if (plain != nvx::WrongPasswordOrCorrupt && plain != nvx::CannotOpen)
            return report(plain, plainDetail);
        std::string password;
        if (!cli::askPassword("Password: ", password))
            return report(plain, plainDetail);
        std::string detail;
        const int result = listWith(how, password, detail);
        cli::wipe(password);
        return report(result, detail);
    }
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    std::string detail;
    const int result = listWith(how, password, detail);
    // Taken before the wipe, while the password is still readable.
    const bool passwordInvolved = !password.empty();
    cli::wipe(password);
    return report(result, detail, passwordInvolved);
}

} // namespace cli
