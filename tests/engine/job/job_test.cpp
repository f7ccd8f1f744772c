// What an engine call does is decided by the job it is given: two calls on
// two threads at once never see each other's cancel flag or reporters.
#include "testutil.h"

#include <atomic>
#include <thread>

using namespace testutil;

namespace {

// Adds nothing to TempDirTest; every path below comes from its dir(), so each run works in its own
// folder.
class JobTest : public TempDirTest {};

// Counts the entries a job reports; each Heard belongs to one job, so a count can only rise
// through that job's reporter.
struct Heard {
    std::atomic<int> entries{0};
    // The entry text is ignored; user must point to a Heard, as the reporters below pass the
    // Heard's address.
    static void entry(const char *, void *user) { ++static_cast<Heard *>(user)->entries; }
};

TEST_F(JobTest, ConcurrentJobsDoNotSeeEachOther)
{
    // 64 files of 64 KiB, each made by bytes() with its own index, so the final comparison shows
    // if one file's content lands under another name.
    Tree tree;
    for (int i = 0; i < 64; ++i)
        tree["src/f" + std::to_string(i) + ".bin"] = bytes(64 * 1024, static_cast<unsigned>(i));
    makeTree(dir(), tree);
    for (const char *archive : {"a.zip", "a.tar.gz"})
        ASSERT_EQ(packInputs({dir("src")}, dir(archive), nullptr), nvx::Ok) << archive;

    for (const char *archive : {"a.zip", "a.tar.gz"}) {
        SCOPED_TRACE(archive);
        const std::string source = dir(archive).string();
        // One job runs to its end while the other is cancelled from a third thread.
        std::atomic<bool> keepGoing{false};
        std::atomic<bool> stop{false};
        Heard keptHeard;
        Heard stoppedHeard;
        nvx::Job kept;
        kept.setCancelFlag(&keepGoing);
        // Each job gets its own Heard as the user pointer, so a report counted for the wrong job
        // changes both counts.
        kept.setActivityReporter({&Heard::entry, nullptr, &keptHeard});
        nvx::Job stopped;
        stopped.setCancelFlag(&stop);
        stopped.setActivityReporter({&Heard::entry, nullptr, &stoppedHeard});

        int keptResult = -1;
        int stoppedResult = -1;
        const std::string keptDest = dir(std::string("kept-") + archive).string();
        const std::string stoppedDest = dir(std::string("stopped-") + archive).string();
        // The second thread joins the canceller before it starts, so the stopped job is already
        // cancelled when its extraction begins, while the first thread may be extracting at the
        // same time.
        std::thread canceller([&] { stop = true; });
        std::thread first([&] {
            keptResult = nvx::extractArchive(kept, source.c_str(), keptDest.c_str(), "", nullptr,
                                             nullptr);
        });
        std::thread second([&] {
            canceller.join();
            stoppedResult = nvx::extractArchive(stopped, source.c_str(), stoppedDest.c_str(), "",
                                                nullptr, nullptr);
        });
        first.join();
        second.join();

        EXPECT_EQ(keptResult, nvx::Ok);
        // A cancelled extraction ends in WriteFailed, not Ok or a separate code.
        EXPECT_EQ(stoppedResult, nvx::WriteFailed);
        for (const auto &[name, content] : tree)
            EXPECT_EQ(readFile(fs::path(keptDest) / name), content) << name;
        // One report per file for the kept job gives 64; the stopped job hears fewer because it
        // stops early.
        EXPECT_EQ(keptHeard.entries.load(), 64);
        EXPECT_LT(stoppedHeard.entries.load(), 64);
        // The kept job's failure detail stays empty although the other job failed at the same
        // time.
        EXPECT_TRUE(kept.failureDetail().empty());
    }
}

} // namespace
