// nvx passwd: a package or an AES zip gets a new password in place, its
// compressed data untouched; a wrong old password or a full disk changes nothing.
#include "testutil.h"

using namespace testutil;

namespace {

class PasswdTest : public TempDirTest {
  protected:
    // Writes the input to a file in the test folder and feeds that file as stdin, so
    // --password-stdin reads one password per line; stderr is merged into the log, and the result
    // is the exit status, or -1 when run sees no normal exit.
    int nvx(const std::string &args, const std::string &input, std::string *log = nullptr)
    {
        writeFile(dir("stdin"), input);
        return run(quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) + " 2>&1", log);
    }

    // 7z's listing of the archive with its technical details (sizes, CRCs,
    // methods), or "" when 7z cannot test it with that password.
    std::string sevenZipTest(const fs::path &archive, const std::string &password)
    {
        std::string log;
        // Testing first makes a wrong password yield the empty string instead of a listing; the
        // listing is then cut down to the fields that must stay the same when only the password
        // changes.
        if (run("7z t -p" + quote(password) + " " + quote(archive), &log) != 0)
            return {};
        run("7z l -slt -p" + quote(password) + " " + quote(archive) +
                " | grep -E '^(Path|Size|Packed Size|CRC|Method) ='",
            &log);
        return log;
    }

    // What 7z extracts with the password: the inner archive of a package or
    // the files of a zip, as bytes.
    Tree sevenZipExtract(const fs::path &archive, const std::string &password)
    {
        // Clears the previous extraction so the returned tree holds only this archive's contents.
        fs::remove_all(dir("7z"));
        std::string log;
        EXPECT_EQ(run("7z x -y -p" + quote(password) + " -o" + quote(dir("7z")) + " " +
                          quote(archive),
                      &log),
                  0)
            << log;
        return readTree(dir("7z"));
    }
};

TEST_F(PasswdTest, NewPasswordKeepsTheDataAndRetiresTheOldOne)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    makeTree(dir("src"), sampleTree());
    struct Case {
        const char *name;
        bool bySevenZip; // AE-2 entries with a zero CRC, as 7-Zip writes them
    };
    // Two archives come from nvx pack and one from the 7z tool with AES-256, so passwd is checked
    // on entries from both writers.
    for (const Case c : {Case{"package.nvx", false}, Case{"files.zip", false},
                         Case{"seven.zip", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir(c.name);
        std::string log;
        // 7z runs from inside src so the entry is stored as the relative name "top" rather than a
        // full path.
        if (c.bySevenZip)
            ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -tzip -mem=AES256 -pold " +
                              quote(archive) + " top",
                          &log),
                      0)
                << log;
        else
            ASSERT_EQ(nvx("pack --password-stdin " + quote(archive) + " " +
                              quote(dir("src") / "top"),
                          "old\n", &log),
                      0)
                << log;
        // Captured with the old password before passwd runs; the same bytes and details must come
        // back with the new one.
        const Tree before = sevenZipExtract(archive, "old");
        const std::string details = sevenZipTest(archive, "old");
        ASSERT_FALSE(details.empty());

        // Stdin carries the old password and then the new one, each on its own line; the new one
        // holds a space, so it must be read as a whole line.
        ASSERT_EQ(nvx("passwd --password-stdin --quiet " + quote(archive), "old\nnew one\n", &log),
                  0)
            << log;
        EXPECT_EQ(sevenZipTest(archive, "old"), "");
        // Same entries, sizes, CRCs and methods: nothing was recompressed.
        EXPECT_EQ(sevenZipTest(archive, "new one"), details);
        EXPECT_EQ(sevenZipExtract(archive, "new one"), before);
        // nvx's own extract must accept the new password too; the packed root "top" lands inside
        // the back- folder.
        EXPECT_EQ(nvx("extract --password-stdin --quiet " + quote(archive) + " " +
                          quote(dir(std::string("back-") + c.name)),
                      "new one\n"),
                  0);
        EXPECT_EQ(readTree(dir(std::string("back-") + c.name) / "top"),
                  readTree(dir("src") / "top"));
    }
}

TEST_F(PasswdTest, RefusalsAndFailuresLeaveTheArchiveAsItWas)
{
    makeTree(dir("src"), sampleTree());
    const fs::path archive = dir("package.nvx");
    ASSERT_EQ(nvx("pack --password-stdin " + quote(archive) + " " + quote(dir("src") / "top"),
                  "old\n"),
              0);
    // Bytes of the package before any attempt; every case must leave them identical.
    const std::string original = readFile(archive);
    const fs::path plain = dir("plain.zip");
    // Packed without a password (empty stdin) to give a zip with nothing encrypted.
    ASSERT_EQ(nvx("pack " + quote(plain) + " " + quote(dir("src") / "top"), ""), 0);

    struct Case {
        const char *what;
        fs::path archive;
        std::string input;
        unsigned long long sizeLimit;
        int status;
    };
    // Each case pairs its stdin with the exit status passwd must return: 2 for the wrong old
    // password, 5 for the refusals, 4 for the failed write and 1 for the missing file.
    const Case cases[] = {
        {"wrong old password", archive, "wrong\nnew\n", 0, 2},
        {"empty new password", archive, "old\n\n", 0, 5},
        {"full disk", archive, "old\nnew\n", original.size() / 2, 4},
        {"nothing encrypted", plain, "old\nnew\n", 0, 5},
        {"no such file", dir("missing.nvx"), "old\nnew\n", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder listing before the run; equal listings afterwards show that no temporary or
        // partial file was left beside the archive.
        const std::vector<std::string> namesBefore = namesIn(dir());
        std::string log;
        int status = -1;
        // The limit is set in this test process and inherited by the command run through the
        // shell; its scope ends before the checks below read any file.
        if (c.sizeLimit) {
            FileSizeLimit limit(c.sizeLimit);
            status = nvx("passwd --password-stdin --quiet " + quote(c.archive), c.input, &log);
        } else {
            status = nvx("passwd --password-stdin --quiet " + quote(c.archive), c.input, &log);
        }
        EXPECT_EQ(status, c.status) << log;
        // Always the package, even for the plain and missing cases, so those runs must not touch
        // it either.
        EXPECT_EQ(readFile(archive), original);
        EXPECT_EQ(namesIn(dir()), namesBefore);
    }
    // After all the failed attempts the old password still opens the package.
    EXPECT_EQ(nvx("extract --password-stdin --quiet " + quote(archive) + " " + quote(dir("back")),
                  "old\n"),
              0);
}

} // namespace
