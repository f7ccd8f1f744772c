// Extracting some entries of an archive only: the chosen files, and chosen
// folders with everything below them, land; nothing else does.
#include "testutil.h"

#include "job/job.h"

using namespace testutil;

namespace {

class ExtractSelectionTest : public TempDirTest {};

const Tree packed = {
    {"pkg", "/"},
    {"pkg/top.txt", "top\n"},
    {"pkg/docs", "/"},
    {"pkg/docs/a.txt", "a\n"},
    {"pkg/docs/sub", "/"},
    {"pkg/docs/sub/b.txt", "b\n"},
    {"pkg/docs/sub/empty", "/"},
    // Shares a prefix with a chosen folder without lying below it.
    {"pkg/docs/subway.txt", "not chosen\n"},
    {"pkg/other", "/"},
    {"pkg/other/c.txt", "c\n"},
};

TEST_F(ExtractSelectionTest, OnlyChosenEntriesLandForEveryKind)
{
    makeTree(dir("src"), packed);
    struct Case {
        const char *archive;
        nvx::ArchiveKind kind;
        const char *password;
    };
    const Case cases[] = {
        {"a.nvx", nvx::Nvx, "secret"},
        {"a.zip", nvx::Zip, ""},
        {"a.7z", nvx::SevenZip, "secret"},
        {"a.tar.gz", nvx::TarGz, ""},
    };
    const std::string input = (dir("src") / "pkg").string();
    const char *inputs[] = {input.c_str()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string archive = dir(c.archive).string();
        ASSERT_EQ(
            nvx::packArchiveAs(inputs, 1, archive.c_str(), c.kind, c.password, nullptr, nullptr),
            nvx::Ok);
        const fs::path out = dir(std::string("out-") + c.archive);
        {
            // A folder as a listing names it, with its slash, and a single file.
            nvx::Job job;
            job.selectEntries({"pkg/docs/sub/", "pkg/top.txt"});
            ASSERT_EQ(nvx::extractArchive(job, archive.c_str(), out.string().c_str(), c.password,
                                          nullptr, nullptr),
                      nvx::Ok);
        }
        const Tree expected = {
            {"pkg", "/"},          {"pkg/top.txt", "top\n"},      {"pkg/docs", "/"},
            {"pkg/docs/sub", "/"}, {"pkg/docs/sub/b.txt", "b\n"}, {"pkg/docs/sub/empty", "/"},
        };
        EXPECT_EQ(readTree(out), expected);

        // Once the scope is gone the whole archive extracts again.
        const fs::path whole = dir(std::string("whole-") + c.archive);
        ASSERT_EQ(nvx::extractArchive(archive.c_str(), whole.string().c_str(), c.password, nullptr,
                                      nullptr),
                  nvx::Ok);
        EXPECT_EQ(readTree(whole), packed);
    }
}

TEST_F(ExtractSelectionTest, NamesMatchWholeElementsAfterNormalising)
{
    struct Case {
        std::vector<std::string> chosen;
        const char *entry;
        bool backslashSeparates;
        bool included;
    };
    const Case cases[] = {
        {{"docs/sub"}, "docs/sub", true, true},
        {{"docs/sub/"}, "docs/sub/deep/x.txt", true, true},
        {{"./docs//sub"}, "docs/sub/x.txt", true, true},
        {{"docs/sub"}, "docs/subway.txt", true, false},
        {{"docs/sub"}, "docs", true, false},
        {{"docs\\sub"}, "docs/sub/x.txt", true, true},
        // In a tar a backslash is part of the name.
        {{"docs\\sub"}, "docs/sub/x.txt", false, false},
        {{"docs\\sub"}, "docs\\sub", false, true},
        {{"../x"}, "x", true, false},
        {{}, "anything", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        nvx::Job job;
        job.selectEntries(c.chosen);
        EXPECT_EQ(job.selects(c.entry, c.backslashSeparates), c.included);
    }
    EXPECT_TRUE(nvx::Job().selects("anything", true));
}

} // namespace
