// nvx passwd ARCHIVE
#include "verbs.h"

#include "password_input.h"
#include "progress_bar.h"
#include <cstdio>

namespace cli {

// Old password, then the new one; on a terminal the new one twice.
int passwd(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("passwd needs ARCHIVE");
    const std::string &archive = how.args[0];
    std::string oldPassword;
    std::string newPassword;
    bool read = true;
    // With --password-stdin the first line is the old password and the second the new one.
    if (how.passwordSource == PasswordSource::Stdin) {
        oldPassword = cli::readPasswordLine();
        newPassword = cli::readPasswordLine();
    } else {
        read = cli::askPassword("Old password: ", oldPassword);
        if (read) {
            Invocation asking = how;
            // The new password always comes from the terminal, whatever source was given.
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
    // Stays InvalidRequest when nothing could be read or the new password is empty.
    int result = nvx::InvalidRequest;
    if (read && newPassword.empty()) {
        std::fputs("nvx: the new password is empty; nothing was changed\n", stderr);
    } else if (read) {
        cli::ProgressBar bar("re-encrypting", progressWanted(how));
        nvx::Job job;
        catchInterrupts();
        job.setCancelFlag(&interrupted);
        result = nvx::changeArchivePassword(job, archive.c_str(), oldPassword.c_str(),
                                            newPassword.c_str(), &cli::ProgressBar::report, &bar);
        bar.finish();
        // The report's return value is ignored; the caller gets changeArchivePassword's result.
        report(result, job.failureDetail());
    }
    // Both passwords are wiped on every path that reaches here.
    cli::wipe(oldPassword);
    cli::wipe(newPassword);
    return result;
}

} // namespace cli
