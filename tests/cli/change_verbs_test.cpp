// nvx add, delete and rename end to end: a package changed with its
// password reads back as asked, a wrong password exits 2 and changes
// nothing, and bad requests exit 5 with the reason.
#include "testutil.h"

#include <chrono>
#include <csignal>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

using namespace testutil;

namespace {

class ChangeVerbsTest : public TempDirTest {
  protected:
    // Input goes through a file on stdin, and stderr is merged into the log, so messages from
    // either stream are found. The return value is the tool's exit status.
    int nvx(const std::string &args, const std::string &input, std::string *log)
    {
        writeFile(dir("stdin"), input);
        return run(quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) + " 2>&1", log);
    }
};

TEST_F(ChangeVerbsTest, PackageChangedWithItsPasswordReadsBackAsAsked)
{
    SKIP_WITHOUT_LINUX_PEERS();
    makeTree(dir("src"), sampleTree());
    writeFile(dir("note.txt"), "a note\n");
    const fs::path package = dir("p.nvx");
    std::string log;
    ASSERT_EQ(nvx("pack --quiet --password-stdin " + quote(package) + " " + quote(dir("src") / "top"),
                  "secret\n", &log),
              0)
        << log;

    // One change attempt and what it must give. An empty `said` always matches, because find("")
    // returns 0.
    struct Step {
        std::string args;
        const char *password;
        int status;
        const char *said; // part of what the tool prints, "" for nothing
    };
    const std::string p = quote(package);
    // The steps run in order on one package. The second identical add is refused only because the
    // first one put note.txt into top/sub.
    const Step steps[] = {
        {"delete --password-stdin " + p + " top/hello.txt", "wrong\n", 2, "does not open"},
        {"add --quiet " + p + " " + quote(dir("note.txt")), "", 2, ""}, // no password, no terminal
        {"delete --quiet --password-stdin " + p + " ../x", "secret\n", 5, "no name for an entry"},
        {"rename --quiet --password-stdin " + p + " top/none top/x", "secret\n", 5,
         "\"top/none\" is not in the archive"},
        {"add --quiet --password-stdin --to top/sub " + p + " " + quote(dir("note.txt")),
         "secret\n", 0, ""},
        // Without a terminal to ask on, what is there is kept, and said so.
        {"add --quiet --password-stdin --to top/sub " + p + " " + quote(dir("note.txt")),
         "secret\n", 4, "kept and not added"},
        {"delete --quiet --password-stdin " + p + " top/hello.txt top/nested", "secret\n", 0, ""},
        {"rename --quiet --password-stdin " + p + " top/sub top/moved", "secret\n", 0, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.args);
        const std::string before = readFile(package);
        EXPECT_EQ(nvx(step.args, step.password, &log), step.status) << log;
        EXPECT_NE(log.find(step.said), std::string::npos) << log;
        // A failing step must leave the package unchanged byte for byte.
        if (step.status != 0) {
            EXPECT_TRUE(readFile(package) == before);
        }
    }
    ASSERT_EQ(nvx("extract --quiet --password-stdin " + p + " " + quote(dir("back")), "secret\n",
                  &log),
              0)
        << log;
    Tree expected;
    // Expected tree: top/hello.txt and everything under top/nested are dropped. The 7 characters
    // of "top/sub" are replaced, so "top/sub/x" becomes "top/moved/x".
    for (const auto &[name, content] : sampleTree()) {
        if (name == "top/hello.txt" || name.rfind("top/nested", 0) == 0)
            continue;
        expected[name.rfind("top/sub", 0) == 0 ? "top/moved" + name.substr(7) : name] = content;
    }
    expected["top/moved/note.txt"] = "a note\n";
    EXPECT_EQ(readTree(dir("back")), expected);
}

TEST_F(ChangeVerbsTest, KillMidChangeLeavesTheArchiveAndTheNextRunClearsItsWorkFile)
{
    SKIP_WITHOUT_LINUX_PEERS();
#ifndef _WIN32
    // Incompressible data through xz: the new archive takes seconds to write.
    writeFile(dir("src") / "top" / "noise.bin", bytes(3u << 20, 7));
    writeFile(dir("src") / "top" / "small.txt", "small\n");
    const fs::path archive = dir("work") / "a.tar.xz";
    fs::create_directories(archive.parent_path());
    std::string log;
    ASSERT_EQ(nvx("pack --quiet " + quote(archive) + " " + quote(dir("src") / "top"), "", &log), 0)
        << log;
    const std::string packed = readFile(archive);

    // The forked child becomes the tool. If execl fails, it exits with 127.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string tool = NVX_CLI;
        const std::string path = archive.string();
        execl(tool.c_str(), tool.c_str(), "delete", "--quiet", path.c_str(), "top/small.txt",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Killed once its new archive has begun beside the old one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls every 5 ms, for at most 20 seconds, until a second name appears beside
    // a.tar.xz, then waits 100 ms more before the kill.
    while (namesIn(archive.parent_path()).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was not killed by a signal finished first, so the test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the change finished before the kill";
    EXPECT_TRUE(readFile(archive) == packed);

    // The next run in the same folder must leave only a.tar.xz, with no work file left over from
    // the killed run.
    ASSERT_EQ(nvx("rename --quiet " + quote(archive) + " top/small.txt top/tiny.txt", "", &log), 0)
        << log;
    EXPECT_EQ(namesIn(archive.parent_path()), std::vector<std::string>{"a.tar.xz"});
    ASSERT_EQ(run("bsdtar -tf " + quote(archive), &log), 0);
    EXPECT_NE(log.find("top/tiny.txt"), std::string::npos) << log;
#endif
}

} // namespace
