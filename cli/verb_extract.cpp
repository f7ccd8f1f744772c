// nvx extract ARCHIVE DESTDIR
#include "verbs.h"

#include "shown_text.h"

#include "overwrite_question.h"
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
int extractWith(const Invocation &how, const std::string &password, std::string &detail,
                bool trial)
{
    cli::ProgressBar bar("extracting", progressWanted(how));
    nvx::Job job;
    RunReport run{&bar};
    prepareJob(job, run);
    if (trial)
        job.keepUndoJournal();
    WarningTarget warnings{&bar, &how.args[0]};
    job.setArchiveWarningReporter(&printArchiveWarning, &warnings);
    // A file the user has is replaced only when they say so: asked on a
    // terminal, kept without one.
    OverwriteQuestion question{&bar, std::nullopt};
    applyOverwrite(how.overwrite, job, question);
    int result = nvx::extractArchive(job, how.args[0].c_str(), how.args[1].c_str(),
                                     password.c_str(), &cli::ProgressBar::report, &bar);
    bar.finish();
    detail = job.failureDetail();
    // A saved password that opened some entries but not all gives way to the
    // next, which must find the destination as the user left it.
    if (trial && result == nvx::WrongPasswordOrCorrupt)
        job.undo();
    // Everything else came out; that the archive's copy did not is no success.
    if (result == nvx::Ok && run.kept > 0) {
        result = nvx::WriteFailed;
        detail = std::to_string(run.kept) + " file(s) already there were kept and not extracted";
    }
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
            [&how](const std::string &password, std::string &detail, bool trial) {
                return extractWith(how, password, detail, trial);
            },
            "; nothing was extracted");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    std::string detail;
    const int result = extractWith(how, password, detail, false);
    const bool passwordInvolved = !password.empty();
    cli::wipe(password);
    return report(result, detail, passwordInvolved);
}

} // namespace cli
