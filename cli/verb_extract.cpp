// nvx extract ARCHIVE DESTDIR
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "progress_bar.h"

#include <cstdio>

namespace cli {

namespace {

struct WarningTarget {
    cli::ProgressBar *bar;
    const std::string *archive;
};

// What the archive lacks but does not fail the run for is named with it.
void printArchiveWarning(const char *text, void *data)
{
    const auto *target = static_cast<const WarningTarget *>(data);
    target->bar->finish();
    std::fprintf(stderr, "nvx: warning: \"%s\": %s\n", shown(*target->archive).c_str(), text);
}

// One extraction of ARCHIVE into DESTDIR, with its own progress bar.
int extractWith(const Invocation &how, const std::string &password, std::string &detail)
{
    cli::ProgressBar bar("extracting", progressWanted(how));
    nvx::Job job;
    prepareJob(job, &bar);
    WarningTarget warnings{&bar, &how.args[0]};
    job.setArchiveWarningReporter(&printArchiveWarning, &warnings);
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
    cli::wipe(password);
    return report(result, detail);
}

} // namespace cli
