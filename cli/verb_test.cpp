// nvx test ARCHIVE
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "progress_bar.h"
#include <cstdio>

namespace cli {

namespace {

// Carried through the engine's void pointer to both callbacks: the bar to advance, and the damaged
// entry names, which are held back until the bar has ended.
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

int testWith(const Invocation &how, const std::string &password, std::string &detail)
{
    cli::ProgressBar bar("testing", progressWanted(how));
    TestState state{&bar, {}};
    nvx::Job job;
    RunReport run{&bar};
    // Ties the job to the bar so the first interrupt stops the test and refusals print above the
    // bar.
    prepareJob(job, run);
    const int result = nvx::testArchive(job, how.args[0].c_str(), password.c_str(),
                                        &testProgress, &noteDamage, &state);
    // The bar ends before any damage or success line, so neither is drawn over it.
    bar.finish();
    detail = job.failureDetail();
    for (const std::string &name : state.damaged)
        std::printf("damaged: %s\n", shown(name).c_str());
    if (result == nvx::Ok)
        std::printf("ok: every entry checks out\n");
    std::fflush(stdout);
    return result;
}

} // namespace

int test(const Invocation &how)
{
    if (how.args.size() != 1)
        return usageError("test needs ARCHIVE");
    // With no password option and an archive that needs one, runEncrypted tries saved passwords,
    // then a typed one; its trial flag goes unused here.
    if (how.passwordSource == PasswordSource::None && nvx::pathNeedsPassword(how.args[0].c_str()))
        return runEncrypted(
            how,
            [&how](const std::string &password, std::string &detail, bool) {
                return testWith(how, password, detail);
            },
            "; nothing was tested");
    std::string password;
    if (!obtainPassword(how, false, password))
        return nvx::InvalidRequest;
    std::string detail;
    const int result = testWith(how, password, detail);
    // An empty password counts as none, so report never blames a result of 2 on a password.
    const bool passwordInvolved = !password.empty();
    cli::wipe(password);
    return report(result, detail, passwordInvolved);
}

} // namespace cli
