#include "job/job.h"

#include "names/paths.h"
#include "output/extract_undo.h"

#include <optional>
#include <sys/stat.h>

namespace nvx {

const char *refusalText(Refusal why)
{
    switch (why) {
    case Refusal::UnsafeName:
        return "its name leads outside the destination";
    case Refusal::LinkInDestination:
        return "a symbolic link in the destination is in the way";
    case Refusal::LinkOutside:
        return "it is a symbolic link that points outside the destination";
    case Refusal::SpecialFile:
#ifdef _WIN32
        // Links need a privilege here that users seldom have; they are not made.
        return "it is a link, device, FIFO or socket, which is not made on Windows";
#else
        return "it is a device, FIFO or socket";
#endif
    case Refusal::LinkToNothing:
        return "it is a hard link to nothing extracted here";
    case Refusal::KeptExisting:
        return "a file of that name is already there and was kept";
    }
    return "refused";
}

EntrySelection::EntrySelection(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        // An unsafe name is never extracted anyway; it selects nothing.
        if (const std::optional<std::string> split = normalisedEntryName(name, true))
            backslashSeparates_.insert(*split);
        if (const std::optional<std::string> kept = normalisedEntryName(name, false))
            backslashKept_.insert(*kept);
    }
}

bool EntrySelection::includes(std::string_view normalisedName, bool backslashSeparates) const
{
    const std::unordered_set<std::string> &chosen =
        backslashSeparates ? backslashSeparates_ : backslashKept_;
    if (chosen.count(".") > 0)
        return true;
    // The name itself, then each folder it lies in.
    std::string_view way = normalisedName;
    for (;;) {
        if (chosen.count(std::string(way)) > 0)
            return true;
        const size_t slash = way.rfind('/');
        if (slash == std::string_view::npos)
            return false;
        way = way.substr(0, slash);
    }
}

Job::Job() = default;
Job::~Job() = default;

void Job::setRefusalReporter(RefusalFn report, void *user)
{
    refusalFn_ = report;
    refusalUser_ = user;
}

void Job::setPackWarningReporter(PackWarningFn report, void *user)
{
    warningFn_ = report;
    warningUser_ = user;
}

void Job::setArchiveWarningReporter(ArchiveWarningFn report, void *user)
{
    archiveWarningFn_ = report;
    archiveWarningUser_ = user;
}

void Job::reportArchiveWarning(const char *text) const
{
    if (archiveWarningFn_)
        archiveWarningFn_(text, archiveWarningUser_);
}

void Job::setOverwrite(Overwrite policy, OverwriteFn ask, void *user)
{
    overwrite_ = policy;
    ask_ = ask;
    askUser_ = user;
}

Overwrite Job::overwriteFor(const std::string &path) const
{
    if (overwrite_ != Overwrite::Ask)
        return overwrite_;
    if (!ask_)
        return Overwrite::Skip;
    const std::lock_guard<std::mutex> lock(askMutex_);
    const Overwrite answer = ask_(path.c_str(), askUser_);
    return answer == Overwrite::Ask ? Overwrite::Skip : answer;
}

void Job::keepAside(std::string aside, std::string replaced) const
{
    const std::lock_guard<std::mutex> lock(asideMutex_);
    asides_.emplace_back(std::move(aside), std::move(replaced));
}

int Job::settleReplaced(bool succeeded)
{
    std::vector<std::pair<std::string, std::string>> asides;
    {
        const std::lock_guard<std::mutex> lock(asideMutex_);
        asides.swap(asides_);
    }
    int left = 0;
    putBack_ = 0;
    // Latest first, so that a name replaced twice gets its first file back.
    for (auto it = asides.rbegin(); it != asides.rend(); ++it) {
        std::error_code ec;
        const std::filesystem::path aside = fileSystemPath(it->first.c_str());
        if (succeeded)
            std::filesystem::remove(aside, ec);
        else
            std::filesystem::rename(aside, fileSystemPath(it->second.c_str()), ec);
        left += ec ? 1 : 0;
        putBack_ += !succeeded && !ec ? 1 : 0;
    }
    return left;
}

void Job::setDryRun(DamageFn report, void *user)
{
    dryRun_ = true;
    damageFn_ = report;
    damageUser_ = user;
}

void Job::selectEntries(const std::vector<std::string> &names)
{
    selection_ = std::make_unique<const EntrySelection>(names);
}

void Job::keepUndoJournal()
{
    if (!created_)
        created_ = std::make_shared<CreatedPaths>();
}

int Job::undo()
{
    return created_ ? created_->removeAll() : 0;
}

void Job::reportEntry(std::string_view name) const
{
    if (!activity_.entry)
        return;
    const std::string copy(name); // NUL-terminated for the C interface
    activity_.entry(copy.c_str(), activity_.user);
}

void Job::reportBytes(std::int64_t done, std::int64_t total) const
{
    if (activity_.bytes)
        activity_.bytes(done, total, activity_.user);
}

void Job::reportRefusal(std::string_view entryName, Refusal why) const
{
    if (!refusalFn_)
        return;
    const std::string name(entryName);
    const std::lock_guard<std::mutex> lock(reportMutex_);
    refusalFn_(name.c_str(), why, refusalUser_);
}

void Job::reportPackWarning(const std::filesystem::path &path, const char *text) const
{
    if (!warningFn_)
        return;
    const std::string name = utf8Of(path);
    warningFn_(name.c_str(), text, warningUser_);
}

void Job::reportDamage(std::string_view entryName) const
{
    if (!dryRun_ || !damageFn_)
        return;
    const std::string name(entryName);
    const std::lock_guard<std::mutex> lock(reportMutex_);
    damageFn_(name.c_str(), damageUser_);
}

void Job::rememberPackOutput(const std::filesystem::path &path)
{
#ifdef _WIN32
    // By identity, as on POSIX: a path that cannot be made canonical (an extended-length one)
    // would otherwise match every other such path.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (fileIdentity(path, true, volume, index))
        packOutputs_.emplace_back(volume, index);
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        packOutputs_.emplace_back(status.st_dev, status.st_ino);
#endif
}

bool Job::isPackOutput(const std::filesystem::path &path) const
{
    if (packOutputs_.empty())
        return false;
#ifdef _WIN32
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (!fileIdentity(path, true, volume, index))
        return false;
    for (const auto &[outputVolume, outputIndex] : packOutputs_)
        if (volume == outputVolume && index == outputIndex)
            return true;
    return false;
#else
    // Followed, as the packers follow links today.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    for (const auto &[device, inode] : packOutputs_)
        if (status.st_dev == device && status.st_ino == inode)
            return true;
    return false;
#endif
}

void Job::setFailureDetail(std::string detail) const
{
    const std::lock_guard<std::mutex> lock(detailMutex_);
    failureDetail_ = std::move(detail);
}

void Job::clearFailureDetail() const
{
    setFailureDetail(std::string());
}

std::string Job::failureDetail() const
{
    const std::lock_guard<std::mutex> lock(detailMutex_);
    return failureDetail_;
}

} // namespace nvx
