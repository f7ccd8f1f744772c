// What the engine leaves beside a destination: work files of a killed run go
// at the next run in that folder (and nothing of the user's with them), a
// pack never reads its own output, replacing an archive keeps what the old
// file said about its owner, and a file that cannot be written is reported as
// such, with its path, never as a wrong password.
#include "testutil.h"

#include "output/work_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

class WorkFilesTest : public TempDirTest {};

// The id of a process that ran and has ended.
std::string deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

bool hasWorkFile(const fs::path &folder)
{
    for (const std::string &name : namesIn(folder))
        if (name.starts_with(".nvx-"))
            return true;
    return false;
}

TEST_F(WorkFilesTest, LeftoversOfDeadRunsGoAndNothingElse)
{
    makeTree(dir("src"), sampleTree());
    const std::string dead = deadPid();
    const std::string ours = nvx::workFileNameOf(std::stol(dead));
    const std::vector<std::string> leftovers = {
        ours,
        ours + ".Ab12Cd", // libzip's file beside it
    };
    // The same shape with a code this user's key did not make: what an
    // archive delivers, or another host or namespace left.
    std::string forged = ours;
    const size_t code = forged.size() - std::string(".part").size() - 16;
    forged.replace(code, 16, forged.substr(code, 16) == "0123456789abcdef" ? "fedcba9876543210"
                                                                            : "0123456789abcdef");
    const std::vector<std::string> kept = {
        nvx::workFileNameOf(1),                  // process 1 still runs
        forged,
        ".nvx-" + dead + "-0123456789abcdef.part", // the shape of older versions: not provably ours
        ".nvx-" + dead + "-0123.part",
        ".nvx-notes.part",
        "0123456789abcdef.zip",
    };
    for (const char *folder : {"packs", "out/top"}) {
        for (const std::string &name : leftovers)
            writeFile(dir(folder) / name, "left over");
        for (const std::string &name : kept)
            writeFile(dir(folder) / name, "mine");
    }
    ASSERT_EQ(packInputs({dir("src/top")}, dir("packs/a.zip"), nullptr), nvx::Ok);
    ASSERT_EQ(nvx::extractArchive(dir("packs/a.zip").c_str(), dir("out").c_str(), nullptr, nullptr,
                                  nullptr),
              nvx::Ok);
    for (const char *folder : {"packs", "out/top"}) {
        SCOPED_TRACE(folder);
        for (const std::string &name : leftovers)
            EXPECT_FALSE(fs::exists(dir(folder) / name)) << name;
        for (const std::string &name : kept)
            EXPECT_EQ(readFile(dir(folder) / name), "mine") << name;
    }
}

// A folder that holds the archive being written: neither the staging file
// nor an earlier archive of that name goes into the archive.
TEST_F(WorkFilesTest, PackingNeverReadsItsOwnOutput)
{
    makeTree(dir("src"), sampleTree());
    const Tree original = readTree(dir("src"));
    const struct {
        const char *name;
        const char *password;
    } cases[] = {{"out.zip", nullptr}, {"out.tar", nullptr}, {"out.tar.gz", nullptr},
                 {"out.7z", nullptr},  {"out.nvx", "pw"},    {"out.zip", "pw"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.password ? " with a password" : ""));
        const fs::path dest = dir("src") / c.name;
        // The second run finds the first one's archive in the folder it packs.
        for (int round = 0; round < 2; ++round)
            ASSERT_EQ(packInputs({dir("src")}, dest, c.password), nvx::Ok);
        fs::remove_all(dir("back"));
        ASSERT_EQ(nvx::extractArchive(dest.c_str(), dir("back").c_str(), c.password, nullptr,
                                      nullptr),
                  nvx::Ok);
        fs::remove(dest);
        EXPECT_EQ(readTree(dir("back/src")), original);
        EXPECT_FALSE(hasWorkFile(dir("src")));
    }
}

TEST_F(WorkFilesTest, ReplacingAnArchiveKeepsItsOwnerAndDropsSetIdBits)
{
    makeTree(dir("src"), sampleTree());
    const fs::path dest = dir("out.zip");
    writeFile(dest, "an older archive");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dest.c_str(), 06640), 0);
    ASSERT_EQ(packInputs({dir("src/top")}, dest, nullptr), nvx::Ok);
    struct stat status {};
    ASSERT_EQ(::stat(dest.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
}

// A full disk while extracting: 4 with the path for every kind, the file the
// user had under that name untouched, no work file left.
TEST_F(WorkFilesTest, FullDiskIsAWriteFailureWithThePath)
{
    // Compressible: the package's staged inner archive stays small.
    writeFile(dir("src/big.bin"), std::string(300000, 'x'));
    for (const char *name : {"a.zip", "a.tar", "a.tar.xz", "a.7z", "a.nvx"}) {
        SCOPED_TRACE(name);
        const bool nvx = std::string(name) == "a.nvx";
        ASSERT_EQ(packInputs({dir("src")}, dir(name), nvx ? "pw" : nullptr), nvx::Ok);
        fs::remove_all(dir("dest"));
        writeFile(dir("dest/src/big.bin"), "mine");
        {
            const FileSizeLimit full(100000);
            EXPECT_EQ(nvx::extractArchive(dir(name).c_str(), dir("dest").c_str(),
                                          nvx ? "pw" : nullptr, nullptr, nullptr),
                      nvx::WriteFailed);
        }
        const std::string detail = nvx::lastFailureDetail();
        EXPECT_NE(detail.find("cannot write \"" + dir("dest/src/big.bin").string() + "\""),
                  std::string::npos)
            << detail;
        EXPECT_EQ(readFile(dir("dest/src/big.bin")), "mine");
        EXPECT_FALSE(hasWorkFile(dir("dest/src")));
    }

    // The package's own staging beside the destination fills up first.
    writeFile(dir("src/second.bin"), bytes(300000, 6));
    ASSERT_EQ(packInputs({dir("src")}, dir("two.nvx"), "pw"), nvx::Ok);
    {
        const FileSizeLimit full(100000);
        EXPECT_EQ(nvx::extractArchive(dir("two.nvx").c_str(), dir("dest2").c_str(), "pw", nullptr,
                                      nullptr),
                  nvx::WriteFailed);
    }
    EXPECT_NE(std::string(nvx::lastFailureDetail())
                  .find("cannot write a temporary file in \"" + dir().string() + "\""),
              std::string::npos)
        << nvx::lastFailureDetail();
    EXPECT_FALSE(fs::exists(dir("dest2")));
}

// An archive whose entries need one name as a file and as a folder ("a"
// and "a/b"): the same outcome whether the entries are written by one
// thread or several, reported as a clash of the two entries, and the first
// entry kept.
TEST_F(WorkFilesTest, NameClashesAreReportedAsSuchWhateverTheThreads)
{
    writeFile(dir("make.py"),
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    z.writestr('a', 'file a')\n"
              "    z.writestr(sys.argv[2], 'inside')\n"
              "    for i in range(int(sys.argv[3])):\n"
              "        z.writestr('pad/%d' % i, 'x' * 1000)\n");
    const struct {
        const char *second;
        int padding; // enough entries to share out between threads, or none
    } cases[] = {{"a/b", 0}, {"a/b", 64}, {"a/", 0}, {"a/", 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.second) + " with " + std::to_string(c.padding) + " more");
        const fs::path archive = dir("clash.zip");
        ASSERT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(archive) + " " +
                      c.second + " " + std::to_string(c.padding)),
                  0);
        fs::remove_all(dir("dest"));
        EXPECT_EQ(nvx::extractArchive(archive.c_str(), dir("dest").c_str(), nullptr, nullptr,
                                      nullptr),
                  nvx::WriteFailed);
        const std::string detail = nvx::lastFailureDetail();
        EXPECT_NE(detail.find(std::string("\"") + c.second + "\" and \"a\""), std::string::npos)
            << detail;
        EXPECT_EQ(readFile(dir("dest/a")), "file a");
        EXPECT_FALSE(hasWorkFile(dir("dest")));
        if (c.padding > 0) {
            EXPECT_EQ(namesIn(dir("dest/pad")).size(), static_cast<size_t>(c.padding));
        }
    }
}

} // namespace
