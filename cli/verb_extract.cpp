// nvx extract ARCHIVE DESTDIR
#include "verbs.h"

#include "job/cancel.h"
#include "password_input.h"
#include "progress_bar.h"

namespace cli {

namespace {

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

} // namespace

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

} // namespace cli
