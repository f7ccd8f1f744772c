// What every verb of the nvx tool shares: how it was invoked, how a password
// is obtained, how a result is reported, and the verbs themselves (one file each).
#pragma once

#include "nvx.h"
#include "job/job.h"
#include "vault_access.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace cli {


enum class PasswordSource { None, Stdin, Terminal };

struct Invocation {
    PasswordSource passwordSource = PasswordSource::None;
    bool quiet = false;
    bool json = false;
    std::string nameEncoding;
    std::string overwrite; // extract: "ask", "never", "replace", "rename"; "" for the default
    std::string to; // add: the folder inside the archive, "" for the top
    MasterSource master; // --ask-master or --master-password-fd N: opens sealed saved passwords
    bool noSaved = false; // --no-saved: no saved password is tried
    std::vector<std::string> args; // positional arguments after the command
};

// Raised by the first Ctrl-C or SIGTERM; the engine call then stops and cleans up.
extern std::atomic<bool> interrupted;
void catchInterrupts();
// What one engine call told about its entries: the bar to end before a
// message, and how many files of the user's it kept rather than replace.
struct RunReport {
    class ProgressBar *bar = nullptr;
    int kept = 0;
};

// A job that stops at the first interrupt and names refused entries above the bar.
void prepareJob(nvx::Job &job, RunReport &report);

int usageError(const std::string &why);
// Prints the failure (and the engine's detail) on standard error; returns `result`.
// Without a password involved, a 2 is damage and never blamed on a password.
int report(int result, const std::string &detail = {}, bool passwordInvolved = true);
bool parse(int argc, char **argv, bool takesOptions, bool takesJson, Invocation &out,
           std::string &error, bool takesFolder = false);
bool obtainPassword(const Invocation &how, bool confirm, std::string &password);
bool progressWanted(const Invocation &how);
void printRefusal(const char *entryName, nvx::Refusal why, void *report);

// Runs `run` with each saved password the archive proves, then one typed on
// the terminal (see saved_password_trials.cpp).
// `detail` takes the engine's word on a failure; `trial` is set for a saved
// password, whose failed run must leave nothing behind for the next one.
using PasswordRun =
    std::function<int(const std::string &password, std::string &detail, bool trial)>;
int runEncrypted(const Invocation &how, const PasswordRun &run, const char *nothingDone);

// One change to ARCHIVE (how.args[0]) under a progress bar: `change` runs
// the engine call with the job and the password; an archive that needs a
// password and was given no option tries the saved ones, then asks.
using ChangeRun = std::function<int(nvx::Job &job, const std::string &password,
                                    class ProgressBar &bar)>;
int runChange(const Invocation &how, const char *activity, const ChangeRun &change);

int pack(const Invocation &how);
int add(const Invocation &how);
int deleteEntries(const Invocation &how);
int renameEntry(const Invocation &how);
int extract(const Invocation &how);
int list(const Invocation &how);
int test(const Invocation &how);
int passwd(const Invocation &how);
int passwords(int argc, char **argv);
int query(const std::string &command, const Invocation &how);

extern const char *const synopsis;
extern const char *const details;

} // namespace cli
