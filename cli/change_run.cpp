// What add, delete and rename share: the password, the progress bar, the
// interrupt and the report of one change to an archive.
#include "verbs.h"

#include "password_input.h"
#include "progress_bar.h"

namespace cli {

namespace {

int changeWith(const Invocation &how, const char *activity, const ChangeRun &change,
               const std::string &password, std::string &detail)
{
    cli::ProgressBar bar(activity, progressWanted(how));
    nvx::Job job;
    RunReport run{&bar};
    prepareJob(job, run);
    int result = change(job, password, bar);
    bar.finish();
    detail = job.failureDetail();
    // What was there stays, but what was asked to go in did not: no success.
    if (result == nvx::Ok && run.kept > 0) {
        result = nvx::WriteFailed;
        detail = std::to_string(run.kept) + " item(s) already in the archive were kept and not added";
    }
    return result;
}

} // namespace

int runChange(const Invocation &how, const char *activity, const ChangeRun &change)
{
    const std::string &archive = how.args[0];
    // A wrong password is found before anything is written, so each saved
    // one may be tried in turn.
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(archive.c_str()))
        return runEncrypted(
            how,
            [&](const std::string &password, std::string &detail, bool) {
                return changeWith(how, activity, change, password, detail);
            },
            "; nothing was changed");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    std::string detail;
    const int result = changeWith(how, activity, change, password, detail);
    const bool passwordInvolved = !password.empty();
    cli::wipe(password);
    return report(result, detail, passwordInvolved);
}

} // namespace cli
