// nvx extract ARCHIVE DESTDIR
#include "verbs.h"

#include "password_input.h"
#include "progress_bar.h"

namespace cli {

namespace {

// One extraction of ARCHIVE into DESTDIR, with its own progress bar.
int extractWith(const Invocation &how, const std::string &password, std::string &detail)
{
    cli::ProgressBar bar("extracting", progressWanted(how));
    nvx::Job job;
    prepareJob(job, &bar);
    const int result = nvx::extractArchive(job, how.args[0].c_str(), how.args[1].c_str(),
                                           password.c_str(), &cli::ProgressBar::report, &bar);
    bar.finish();
    detail = job.failureDetail();
    return result;
}

} // namespace

int extract(const Invocation &how)
{
    if (how.args.size() != 2)
        return usageError("extract needs ARCHIVE and DESTDIR");
    const std::string &archive = how.args[0];
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(archive.c_str()))
        return runEncrypted(
            how,
            [&how](const std::string &password, std::string &detail) {
                return extractWith(how, password, detail);
            },
            "; nothing was extracted");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    std::string detail;
    const int result = extractWith(how, password, detail);
    const bool passwordInvolved = !password.empty();
    cli::wipe(password);
    return report(result, detail, passwordInvolved);
}

} // namespace cli
