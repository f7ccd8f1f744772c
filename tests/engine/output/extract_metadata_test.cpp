// Archives of a tree with links, modes and old times, written by peers or by
// us in every kind we write, come out as the peers themselves extract them:
// links as links (never followed, never out of the destination), permission
// bits masked by the umask and no more, modification times kept.
#include "testutil.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;

namespace {

class ExtractMetadataTest : public TempDirTest {
  protected:
    // The tree: a hard link, relative, absolute and dangling symbolic links,
    // a 0600 and a 0755 file, a 0700 empty folder, all dated 2001-02-03.
    void makeSource()
    {
        const fs::path s = dir("src");
        writeFile(s / "private.txt", "private");
        writeFile(s / "tool.sh", "#!/bin/sh\n");
        writeFile(s / "sub/deep.txt", "deep");
        ASSERT_EQ(::chmod((s / "private.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((s / "tool.sh").c_str(), 0755), 0);
        fs::create_hard_link(s / "private.txt", s / "hard.txt");
        fs::create_symlink("sub/deep.txt", s / "relative");
        fs::create_symlink("../deep.txt", s / "sub/up");
        fs::create_symlink("/etc/hostname", s / "absolute");
        fs::create_symlink("nowhere", s / "dangling");
        fs::create_directories(s / "locked");
        ASSERT_EQ(::chmod((s / "locked").c_str(), 0700), 0);
        ASSERT_EQ(run("cd " + quote(s) + " && touch -h -d 2001-02-03T04:05:06 * sub/* && touch -d "
                                          "2001-02-03T04:05:06 sub"),
                  0);
    }

    static std::time_t mtimeOf(const fs::path &path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
    }

    static unsigned modeOf(const fs::path &path)
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
    }
};

TEST_F(ExtractMetadataTest, LinksModesAndTimesComeBackFromEveryKind)
{
    for (const char *tool : {"bsdtar", "zip", "7z"}) {
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    makeSource();
    const std::time_t old = mtimeOf(dir("src/private.txt"));
    const std::string src = quote(dir("src"));
    const auto ours = [&](const char *name, const char *password) {
        return "printf '" + std::string(password) + "\\n' | " + quote(NVX_CLI) + " pack --quiet " +
               (*password ? "--password-stdin " : "") + quote(dir(name)) + " " + src;
    };
    const struct {
        const char *name;
        std::string make;
        bool hardLinks;       // the kind stores a hard link as such
        const char *password; // "" for none
        const char *root;     // the folder the tree lands in
        // Holds an entry for every folder; our zips hold entries for empty
        // folders only, so a folder with files takes the time of extraction.
        bool everyFolder = true;
    } cases[] = {
        {"peer.tar", "bsdtar -cf " + quote(dir("peer.tar")) + " -C " + src + " .", true, "", ""},
        {"peer.tar.xz", "bsdtar -cJf " + quote(dir("peer.tar.xz")) + " -C " + src + " .", true, "",
         ""},
        {"peer.zip", "cd " + src + " && zip -qry " + quote(dir("peer.zip")) + " .", false, "", ""},
        {"peer.7z", "cd " + src + " && 7z a -bd -bso0 -snl " + quote(dir("peer.7z")) + " .", false,
         "", ""},
        // Round trips through every kind we write.
        {"ours.tar.zst", ours("ours.tar.zst", ""), true, "", "src"},
        {"ours.zip", ours("ours.zip", ""), false, "", "src", false},
        {"ours-aes.zip", ours("ours-aes.zip", "pw"), false, "pw", "src", false},
        {"ours.7z", ours("ours.7z", ""), false, "", "src"},
        {"ours-aes.7z", ours("ours-aes.7z", "pw"), false, "pw", "src"},
        {"ours.nvx", ours("ours.nvx", "pw"), false, "pw", "src", false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run(c.make), 0) << c.name;
        for (const unsigned mask : {022u, 077u}) {
            SCOPED_TRACE(std::string(c.name) + " under umask 0" + std::to_string(mask / 8 % 8) +
                         std::to_string(mask % 8));
            // The mask is read once per process: run the tool in a child with it.
            fs::remove_all(dir("out"));
            const fs::path out = dir("out") / c.root;
            std::string log;
            ASSERT_EQ(run("umask " + std::to_string(mask / 8 % 8 * 10 + mask % 8) + " && printf '" +
                              c.password + "\\n' | " + quote(NVX_CLI) + " extract --quiet " +
                              (*c.password ? "--password-stdin " : "") + quote(dir(c.name)) + " " +
                              quote(dir("out")) + " 2>&1",
                          &log),
                      0)
                << log;
            EXPECT_NE(log.find("absolute: it is a symbolic link that points outside"),
                      std::string::npos)
                << log;
            EXPECT_FALSE(fs::exists(fs::symlink_status(out / "absolute")));
            EXPECT_EQ(fs::read_symlink(out / "relative"), "sub/deep.txt");
            EXPECT_EQ(fs::read_symlink(out / "sub/up"), "../deep.txt");
            EXPECT_EQ(fs::read_symlink(out / "dangling"), "nowhere");
            EXPECT_EQ(readFile(out / "relative"), "deep");
            EXPECT_EQ(readFile(out / "hard.txt"), "private");
            if (c.hardLinks) {
                EXPECT_EQ(fs::hard_link_count(out / "hard.txt"), 2u);
            }
            EXPECT_EQ(modeOf(out / "private.txt"), 0600u);
            EXPECT_EQ(modeOf(out / "tool.sh"), 0755u & ~mask);
            EXPECT_EQ(modeOf(out / "locked"), 0700u);
            EXPECT_TRUE(fs::is_empty(out / "locked"));
            EXPECT_EQ(mtimeOf(out / "private.txt"), old);
            if (c.everyFolder) {
                EXPECT_EQ(mtimeOf(out / "sub"), old);
            }
        }
    }
}

// Set-id and sticky bits never come through, and a mode is never widened.
TEST_F(ExtractMetadataTest, SpecialBitsAreDropped)
{
    writeFile(dir("make.py"), R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w') as t:
    for name, mode in (('setuid', 0o4755), ('setgid', 0o2750), ('sticky', 0o1777), ('none', 0o640)):
        info = tarfile.TarInfo(name); info.size = 1; info.mode = mode; info.mtime = 981173106
        t.addfile(info, io.BytesIO(b'x'))
    info = tarfile.TarInfo('fifo'); info.type = tarfile.FIFOTYPE; t.addfile(info)
)");
    ASSERT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(dir("m.tar"))), 0);
    std::string log;
    ASSERT_EQ(run("umask 022 && " + quote(NVX_CLI) + " extract --quiet " + quote(dir("m.tar")) +
                      " " + quote(dir("out")) + " 2>&1",
                  &log),
              0)
        << log;
    EXPECT_EQ(modeOf(dir("out/setuid")), 0755u);
    EXPECT_EQ(modeOf(dir("out/setgid")), 0750u);
    EXPECT_EQ(modeOf(dir("out/sticky")), 0755u);
    EXPECT_EQ(modeOf(dir("out/none")), 0640u);
    EXPECT_EQ(mtimeOf(dir("out/none")), 981173106);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir("out/fifo"))));
    EXPECT_NE(log.find("refused fifo: it is a device, FIFO or socket"), std::string::npos) << log;
}

// Links that would lead out of the destination, by any road, are refused;
// the ones that stay inside are made and nothing is written through them.
TEST_F(ExtractMetadataTest, LinksLeadingOutAreRefused)
{
    fs::create_directories(dir("outside"));
    writeFile(dir("make.py"), R"(
import io, sys, tarfile
def link(t, name, target):
    info = tarfile.TarInfo(name); info.type = tarfile.SYMTYPE; info.linkname = target; t.addfile(info)
with tarfile.open(sys.argv[1], 'w') as t:
    link(t, 'self', '.')
    link(t, 'a/up', '..')
    link(t, 'a/escape', '../..')
    link(t, 'hop', 'self/../outside')
    link(t, 'abs', '/tmp')
    info = tarfile.TarInfo('self/through.txt'); info.size = 4; t.addfile(info, io.BytesIO(b'evil'))
    info = tarfile.TarInfo('hard'); info.type = tarfile.LNKTYPE; info.linkname = '../outside/x'; t.addfile(info)
)");
    ASSERT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(dir("l.tar"))), 0);
    std::string log;
    ASSERT_EQ(run(quote(NVX_CLI) + " extract --quiet " + quote(dir("l.tar")) + " " +
                      quote(dir("dest")) + " 2>&1",
                  &log),
              0)
        << log;
    EXPECT_EQ(fs::read_symlink(dir("dest/self")), ".");
    EXPECT_EQ(fs::read_symlink(dir("dest/a/up")), "..");
    for (const char *name : {"a/escape", "hop", "abs", "hard", "through.txt"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir("dest") / name))) << name;
    for (const char *name : {"a/escape", "hop", "abs", "self/through.txt", "hard"})
        EXPECT_NE(log.find(std::string("refused ") + name + ":"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(dir("outside")));
}

} // namespace
