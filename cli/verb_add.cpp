// nvx add [--to FOLDER] ARCHIVE PATH...
#include "verbs.h"

#include "overwrite_question.h"
#include "progress_bar.h"

namespace cli {

// Argument 0 is the archive and every later one is a path. The pointer array borrows how.args'
// strings, which outlive the run. The overwrite choice is applied to the job before addToArchive
// starts.
int add(const Invocation &how)
{
    if (how.args.size() < 2)
        return usageError("add needs ARCHIVE and at least one PATH");
    std::vector<const char *> paths;
    for (size_t i = 1; i < how.args.size(); ++i)
        paths.push_back(how.args[i].c_str());
    return runChange(how, "adding", [&](nvx::Job &job, const std::string &password, ProgressBar &bar) {
        OverwriteQuestion question{&bar, std::nullopt};
        applyOverwrite(how.overwrite, job, question);
        return nvx::addToArchive(job, how.args[0].c_str(), paths.data(),
                                 static_cast<int>(paths.size()), how.to.c_str(), password.c_str(),
                                 &ProgressBar::report, &bar);
    });
}

} // namespace cli
