// What packing keeps of the files it is given, as the peer tools read it back:
// symbolic links stored as links (never followed out of the folder), hard
// links, permission bits and modification times in every kind we write; a
// file that changes while it is read; failures that name the file.
#include "nvx.h"
#include "zip/parallel_deflate.h"
#include "sevenzip/sevenzip.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testutil;

// 2001-02-03 04:05:06 UTC: an even second, which a zip's MS-DOS time keeps.
constexpr std::time_t oldTime = 981173106;

void setTime(const fs::path &path)
{
    const struct timespec times[2] = {{oldTime, 0}, {oldTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Expected {
    char type; // 'f' file, 'l' link, 'd' folder
    unsigned mode;
    std::string target; // a link's target, a file's content
};

class PackMetadata : public TempDirTest {
  protected:
    static bool sevenZipLibrary() { return nvx::sevenZipLibrary().available(); }

    // src/t: a 0600 file with a second hard link, a 0755 file, a relative, an
    // absolute (to a file outside src) and a dangling symbolic link, and an
    // empty 0700 folder; everything dated oldTime.
    fs::path makeSource()
    {
        writeFile(dir("outside/secret.txt"), outsideContent);
        const fs::path t = dir("src/t");
        writeFile(t / "private.txt", "mine alone\n");
        ::chmod((t / "private.txt").c_str(), 0600);
        fs::create_hard_link(t / "private.txt", t / "hard");
        writeFile(t / "run.sh", "#!/bin/sh\necho hi\n");
        ::chmod((t / "run.sh").c_str(), 0755);
        fs::create_symlink("private.txt", t / "rel");
        fs::create_symlink(dir("outside/secret.txt"), t / "abs");
        fs::create_symlink("nowhere", t / "dang");
        fs::create_directory(t / "empty");
        ::chmod((t / "empty").c_str(), 0700);
        for (const char *name : {"private.txt", "run.sh", "rel", "abs", "dang", "empty"})
            setTime(t / name);
        setTime(t);
        return t;
    }

    std::map<std::string, Expected> expected() const
    {
        return {
            {"t/private.txt", {'f', 0600, "mine alone\n"}},
            {"t/hard", {'f', 0600, "mine alone\n"}},
            {"t/run.sh", {'f', 0755, "#!/bin/sh\necho hi\n"}},
            {"t/rel", {'l', 0777, "private.txt"}},
            {"t/abs", {'l', 0777, dir("outside/secret.txt").string()}},
            {"t/dang", {'l', 0777, "nowhere"}},
            {"t/empty", {'d', 0700, ""}},
        };
    }

    // What a peer extracted below `root`, against the source. 7z rewrites an
    // absolute link's target into its destination, so there only the kind
    // of the entry is compared; its stored target is checked from the archive.
    void expectExtracted(const fs::path &root, bool absoluteAsStored, bool hardLinked)
    {
        for (const auto &[name, want] : expected()) {
            SCOPED_TRACE(name);
            const fs::path path = root / name;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, want.mode);
            EXPECT_EQ(st.st_mtime, oldTime);
            switch (want.type) {
            case 'f':
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(readFile(path), want.target);
                break;
            case 'd':
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                break;
            case 'l':
                ASSERT_TRUE(S_ISLNK(st.st_mode));
                if (name != "t/abs" || absoluteAsStored) {
                    EXPECT_EQ(fs::read_symlink(path).string(), want.target);
                }
                break;
            }
        }
        struct stat first {
        }, second{};
        ASSERT_EQ(::lstat((root / "t/private.txt").c_str(), &first), 0);
        ASSERT_EQ(::lstat((root / "t/hard").c_str(), &second), 0);
        EXPECT_EQ(first.st_ino == second.st_ino, hardLinked);
    }

    // Through 7z: a link's stored data is its target, and its mode says link.
    void expectSevenZipSeesLinks(const fs::path &archive, const std::string &password)
    {
        const std::string pw = password.empty() ? "" : " -p" + password;
        std::string out;
        ASSERT_EQ(run("7z l -slt" + pw + " " + quote(archive), &out), 0) << out;
        for (const auto &[name, want] : expected()) {
            if (want.type != 'l')
                continue;
            SCOPED_TRACE(name);
            const size_t at = out.find("Path = " + name + "\n");
            ASSERT_NE(at, std::string::npos) << out;
            const std::string item = out.substr(at, out.find("\n\n", at) - at);
            EXPECT_NE(item.find("lrwxrwxrwx"), std::string::npos) << item;
            std::string data;
            ASSERT_EQ(
                run("7z x -so" + pw + " " + quote(archive) + " " + name + " 2>/dev/null", &data),
                0);
            EXPECT_EQ(data, want.target);
        }
    }

    // Mode, host and time of every entry as Python's zipfile reads them.
    void expectZipAttributes(const fs::path &archive)
    {
        writeFile(dir("attrs.py"), R"(import sys, time, zipfile
want = time.localtime(int(sys.argv[2]))[:6]
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print('%s|%o|%d|%s' % (i.filename, i.external_attr >> 16, i.create_system,
                           'same' if i.date_time == want else str(i.date_time)))
)");
        std::string out;
        ASSERT_EQ(run("python3 " + quote(dir("attrs.py")) + " " + quote(archive) + " " +
                          std::to_string(oldTime),
                      &out),
                  0)
            << out;
        std::map<std::string, std::string> seen;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            seen[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
        const std::map<std::string, std::string> want{
            {"t/private.txt", "100600|3|same"}, {"t/hard", "100600|3|same"},
            {"t/run.sh", "100755|3|same"},      {"t/rel", "120777|3|same"},
            {"t/abs", "120777|3|same"},         {"t/dang", "120777|3|same"},
            {"t/empty/", "40700|3|same"},
        };
        // Every folder has its entry, with its own mode (the umask's) and time.
        ASSERT_TRUE(seen.contains("t/")) << out;
        EXPECT_TRUE(seen["t/"].starts_with("40") && seen["t/"].ends_with("|3|same")) << out;
        seen.erase("t/");
        EXPECT_EQ(seen, want) << out;
    }

    const std::string outsideContent = "OUTSIDE-THE-FOLDER-7319\n";
};

// Every kind we write keeps links as links, modes and times; the tar family
// keeps hard links, and nothing from outside the folder enters the archive.
TEST_F(PackMetadata, LinksModesAndTimesSurviveEveryKindAsPeersReadThem)
{
    if (!haveTool("bsdtar") || !haveTool("7z") || !haveTool("python3"))
        GTEST_SKIP() << "needs bsdtar, 7z and python3";
    const fs::path t = makeSource();

    for (const char *name : {"a.tar", "a.tar.gz", "a.tar.xz", "a.tar.zst", "a.7z"}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        ASSERT_EQ(packInputs({t}, archive, ""), nvx::Ok) << nvx::lastFailureDetail();
        const fs::path out = dir(std::string("out-") + name);
        fs::create_directories(out);
        std::string log;
        ASSERT_EQ(run("bsdtar -xpf " + quote(archive) + " -C " + quote(out), &log), 0) << log;
        const bool tar = std::string(name) != "a.7z";
        expectExtracted(out, true, tar);
        if (tar) {
            ASSERT_EQ(run("bsdtar -tvf " + quote(archive), &log), 0);
            EXPECT_NE(log.find("t/hard link to t/private.txt"), std::string::npos) << log;
        }
    }
    EXPECT_EQ(readFile(dir("a.tar")).find(outsideContent), std::string::npos);

    std::vector<std::pair<std::string, std::string>> sevenZipRead{{"a.zip", ""}, {"aes.zip", "pw"}};
    if (sevenZipLibrary())
        sevenZipRead.emplace_back("aes.7z", "pw");
    for (const auto &[name, password] : sevenZipRead) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        ASSERT_EQ(packInputs({t}, archive, password.c_str()), nvx::Ok) << nvx::lastFailureDetail();
        const fs::path out = dir("out-" + name);
        std::string log;
        ASSERT_EQ(run("7z x -y" + (password.empty() ? "" : " -p" + password) + " -o" + quote(out) +
                          " " + quote(archive),
                      &log),
                  0)
            << log;
        expectExtracted(out, false, false);
        expectSevenZipSeesLinks(archive, password);
        if (name.ends_with(".zip"))
            expectZipAttributes(archive);
    }

    // A package's inner archive is a plain zip made the same way.
    ASSERT_EQ(packInputs({t}, dir("p.nvx"), "pw"), nvx::Ok) << nvx::lastFailureDetail();
    std::string log;
    ASSERT_EQ(run("7z x -y -ppw -o" + quote(dir("outer")) + " " + quote(dir("p.nvx")), &log), 0)
        << log;
    const std::vector<std::string> inner = namesIn(dir("outer"));
    ASSERT_EQ(inner.size(), 1u);
    const fs::path innerZip = dir("outer") / inner[0];
    expectZipAttributes(innerZip);
    ASSERT_EQ(run("7z x -y -o" + quote(dir("out-nvx")) + " " + quote(innerZip), &log), 0) << log;
    expectExtracted(dir("out-nvx"), false, false);
    expectSevenZipSeesLinks(innerZip, "");
}

// A link given as an input is stored as a link too, also when it leads
// nowhere; only a single stream, which holds one file's data, reads through
// the link the user named.
TEST_F(PackMetadata, LinkGivenAsInputIsStoredAsALink)
{
    if (!haveTool("bsdtar"))
        GTEST_SKIP() << "needs bsdtar";
    writeFile(dir("outside/secret.txt"), outsideContent);
    fs::create_symlink(dir("outside/secret.txt"), dir("abs"));
    fs::create_symlink("nowhere", dir("dang"));
    ASSERT_EQ(packInputs({dir("abs"), dir("dang")}, dir("links.tar"), ""), nvx::Ok)
        << nvx::lastFailureDetail();
    std::string out;
    ASSERT_EQ(run("TZ=UTC bsdtar -tvf " + quote(dir("links.tar")), &out), 0) << out;
    EXPECT_NE(out.find("abs -> " + dir("outside/secret.txt").string()), std::string::npos) << out;
    EXPECT_NE(out.find("dang -> nowhere"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir("links.tar")).find(outsideContent), std::string::npos);

    ASSERT_EQ(packInputs({dir("abs")}, dir("abs.gz"), ""), nvx::Ok);
    ASSERT_EQ(run("gzip -dc " + quote(dir("abs.gz")), &out), 0);
    EXPECT_EQ(out, outsideContent);
}

struct Warning {
    std::string path;
    std::string text;
};

void collectWarning(const char *path, const char *text, void *user)
{
    static_cast<std::vector<Warning> *>(user)->push_back({path, text});
}

struct Change {
    std::function<void()> action;
};

void changeAtFirstReport(double, void *user)
{
    auto *change = static_cast<Change *>(user);
    if (change->action) {
        const auto action = std::move(change->action);
        change->action = nullptr;
        action();
    }
}

// A file that grows or shrinks while it is read is stored at the size taken
// when it was examined (cut, or padded with zeros as GNU tar does), the
// archive is kept and the file is named in a warning.
TEST_F(PackMetadata, AFileThatChangesWhileReadIsStoredAndNamed)
{
    if (!haveTool("bsdtar") || !haveTool("7z"))
        GTEST_SKIP() << "needs bsdtar and 7z";
    // libzip writes when the archive is closed, after the pool has read
    // ahead; past the pool's memory budget the file is still unread then.
    constexpr size_t bigSize = nvx::DeflatePool::inFlightLimit + 2 * nvx::DeflatePool::blockSize;
    struct Case {
        const char *name;
        const char *password;
        size_t size;
        bool grows;
    };
    std::vector<Case> cases{
        {"a.tar", "", 1 << 20, true},    {"a.tar.zst", "", 1 << 20, false},
        {"a.7z", "", 1 << 20, true},     {"a.zip", "", bigSize, true},
        {"b.zip", "pw", bigSize, false}, {"a.nvx", "pw", bigSize, true},
    };
    if (sevenZipLibrary())
        cases.push_back({"aes.7z", "pw", 1 << 20, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir("src/changing.bin");
        const std::string original = c.size == bigSize ? std::string() : bytes(c.size, 7);
        if (c.size == bigSize) { // zeros, quick to write and to deflate
            writeFile(file, "");
            fs::resize_file(file, c.size);
        } else {
            writeFile(file, original);
        }
        Change change;
        change.action = [&] {
            if (c.grows) {
                std::FILE *f = std::fopen(file.c_str(), "ab");
                std::fputs("appended while packing", f);
                std::fclose(f);
            } else {
                fs::resize_file(file, 1000);
            }
        };
        std::vector<Warning> warnings;
        const fs::path archive = dir(c.name);
        {
            nvx::Job job;
            job.setPackWarningReporter(&collectWarning, &warnings);
            ASSERT_EQ(packInputs({file}, archive, c.password, changeAtFirstReport, &change, &job),
                      nvx::Ok)
                << job.failureDetail();
        }
        EXPECT_FALSE(change.action) << "no progress was reported";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].path, file.string());
        EXPECT_EQ(warnings[0].text, c.grows ? "file changed as we read it"
                                            : "file shrank as we read it; the missing bytes are "
                                              "stored as zeros");

        const fs::path out = dir(std::string("out-") + c.name);
        fs::create_directories(out);
        std::string log;
        const std::string name(c.name);
        const std::string pw = *c.password ? std::string(" -p") + c.password : "";
        if (name.ends_with(".nvx")) {
            ASSERT_EQ(
                run("7z x -y" + pw + " -o" + quote(dir("outer")) + " " + quote(archive), &log), 0)
                << log;
            ASSERT_EQ(namesIn(dir("outer")).size(), 1u);
            ASSERT_EQ(run("7z x -y -o" + quote(out) + " " +
                              quote(dir("outer") / namesIn(dir("outer"))[0]),
                          &log),
                      0)
                << log;
        } else if (name.ends_with(".zip") || *c.password) {
            ASSERT_EQ(run("7z x -y" + pw + " -o" + quote(out) + " " + quote(archive), &log), 0)
                << log;
        } else {
            ASSERT_EQ(run("bsdtar -xf " + quote(archive) + " -C " + quote(out), &log), 0) << log;
        }
        std::string stored = readFile(out / "changing.bin");
        ASSERT_EQ(stored.size(), c.size);
        if (c.size == bigSize) {
            EXPECT_EQ(stored.find_first_not_of('\0'), std::string::npos);
        } else if (c.grows) {
            EXPECT_TRUE(stored == original);
        } else { // what was read before it shrank, then zeros
            size_t same = 0;
            while (same < stored.size() && stored[same] == original[same])
                ++same;
            EXPECT_GE(same, 1000u);
            EXPECT_EQ(stored.find_first_not_of('\0', same), std::string::npos);
        }
        fs::remove_all(out);
        fs::remove_all(dir("outer"));
    }
}

// The tool names what it could not read and why: a source that does not
// exist is "cannot open" (1), one that cannot be read fails the pack (4).
TEST_F(PackMetadata, ToolNamesTheFileItCannotRead)
{
    writeFile(dir("src/a.txt"), "a");
    ASSERT_EQ(::mkfifo(dir("src/fifo").c_str(), 0600), 0);
    writeFile(dir("locked/f"), "f");
    ::chmod(dir("locked/f").c_str(), 0);
    const bool root = ::geteuid() == 0; // reads whatever the mode says
    const auto packWith = [&](const std::string &dest, const char *password, const fs::path &input,
                              std::string &err) {
        writeFile(dir("stdin"), std::string(password) + "\n");
        const std::string options = *password ? "--password-stdin " : "";
        return run(quote(NVX_CLI) + " pack --quiet " + options + quote(dir(dest)) + " " +
                       quote(input) + " <" + quote(dir("stdin")),
                   &err);
    };
    std::vector<std::pair<std::string, const char *>> kinds{
        {"o.zip", ""},    {"o-aes.zip", "pw"}, {"o.nvx", "pw"}, {"o.tar", ""},
        {"o.tar.gz", ""}, {"o.7z", ""},        {"o.gz", ""}};
    if (sevenZipLibrary())
        kinds.emplace_back("o-aes.7z", "pw");
    for (const auto &[dest, password] : kinds) {
        SCOPED_TRACE(dest);
        std::string err;
        EXPECT_EQ(packWith(dest, password, dir("missing"), err), 1);
        EXPECT_NE(err.find("nvx: cannot read \"" + dir("missing").string() +
                           "\": No such file or directory\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(dir(dest)));
        if (dest == "o.gz")
            continue; // one file's data: a folder is no single stream
        EXPECT_EQ(packWith(dest, password, dir("src"), err), 4);
        EXPECT_NE(err.find("nvx: cannot read \"" + dir("src/fifo").string() +
                           "\": not a regular file, folder or link\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(dir(dest)));
        if (!root) {
            EXPECT_EQ(packWith(dest, password, dir("locked"), err), 4);
            EXPECT_NE(err.find("nvx: cannot read \"" + dir("locked/f").string() +
                               "\": Permission denied\n"),
                      std::string::npos)
                << err;
        }
    }
}

} // namespace
