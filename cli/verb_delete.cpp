// nvx delete ARCHIVE NAME...
#include "verbs.h"

#include "progress_bar.h"

namespace cli {

// Every argument after the archive names an entry to delete. The pointer array borrows the strings
// in how.args, which outlive the callback that runChange gives a job, password and bar.
int deleteEntries(const Invocation &how)
{
    if (how.args.size() < 2)
        return usageError("delete needs ARCHIVE and at least one NAME");
    std::vector<const char *> names;
    for (size_t i = 1; i < how.args.size(); ++i)
        names.push_back(how.args[i].c_str());
    return runChange(how, "deleting", [&](nvx::Job &job, const std::string &password, ProgressBar &bar) {
        return nvx::deleteFromArchive(job, how.args[0].c_str(), names.data(),
                                      static_cast<int>(names.size()), password.c_str(),
                                      &ProgressBar::report, &bar);
    });
}

} // namespace cli
