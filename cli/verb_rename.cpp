// nvx rename ARCHIVE OLD NEW
#include "verbs.h"

#include "progress_bar.h"

namespace cli {

// The arguments are the archive, the entry's current name and its new name. runChange supplies the
// job, the password and the progress bar.
int renameEntry(const Invocation &how)
{
    if (how.args.size() != 3)
        return usageError("rename needs ARCHIVE, OLD and NEW");
    return runChange(how, "renaming", [&](nvx::Job &job, const std::string &password, ProgressBar &bar) {
        return nvx::renameInArchive(job, how.args[0].c_str(), how.args[1].c_str(),
                                    how.args[2].c_str(), password.c_str(), &ProgressBar::report,
                                    &bar);
    });
}

} // namespace cli
