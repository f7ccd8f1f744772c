// nvx pack DEST PATH...
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "progress_bar.h"
#include <cstdio>

namespace cli {

namespace {

// What the pack stored but could not take as it was (a file that changed
// while it was read) is named on standard error; it does not fail the run.
void printPackWarning(const char *path, const char *text, void *bar)
{
    static_cast<cli::ProgressBar *>(bar)->finish();
    std::fprintf(stderr, "nvx: warning: \"%s\": %s\n", shown(path).c_str(), text);
}

} // namespace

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
    nvx::Job job;
    catchInterrupts();
    job.setCancelFlag(&interrupted);
    job.setPackWarningReporter(&printPackWarning, &bar);
    const int result = nvx::packArchive(job, paths.data(), static_cast<int>(paths.size()),
                                        dest.c_str(), password.c_str(),
                                        &cli::ProgressBar::report, &bar);
    cli::wipe(password);
    bar.finish();
    return report(result, job.failureDetail());
}

} // namespace cli
