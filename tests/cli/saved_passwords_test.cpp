// Saved passwords in the tool: kept in the program's store format, tried by
// nvx extract (the last used first) and accepted only when the archive proves
// them; nothing is written while trying or when none fits.
#include "testutil.h"

#include "sevenzip/sevenzip.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

class SavedPasswordsTest : public TempDirTest {
  protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fs::create_directories(dir("home"));
    }

    // The tool with HOME in the test folder and no terminal to ask on.
    int nvx(const std::string &args, const std::string &input = {}, std::string *log = nullptr)
    {
        writeFile(dir("stdin"), input);
        // The vault's files are found through HOME alone: none of the developer's own.
        return run("env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME=" + quote(dir("home")) +
                       " setsid -w " + quote(NVX_CLI) + " " + args +
                       " <" + quote(dir("stdin")) + " 2>&1",
                   log);
    }

    void save(const std::string &name, const std::string &password)
    {
        std::string log;
        ASSERT_EQ(nvx("passwords add " + quote(name) + " --password-stdin", password + "\n", &log),
                  0)
            << log;
    }

    fs::path store() { return dir("home") / ".nvx" / "userdata"; }

    // The store's text as the program reads it: 4-byte big-endian length, zlib.
    std::string storeText()
    {
        writeFile(dir("read.py"), "import sys, struct, zlib\n"
                                  "d = open(sys.argv[1], 'rb').read()\n"
                                  "t = zlib.decompress(d[4:])\n"
                                  "assert struct.unpack('>I', d[:4])[0] == len(t)\n"
                                  "sys.stdout.write(t.decode())\n");
        std::string text;
        EXPECT_EQ(run("python3 " + quote(dir("read.py")) + " " + quote(store()), &text), 0) << text;
        return text;
    }

    fs::path package(const std::string &password)
    {
        makeTree(dir("src"), sampleTree());
        const fs::path archive = dir("package.nvx");
        std::string log;
        EXPECT_EQ(nvx("pack --password-stdin " + quote(archive) + " " + quote(dir("src") / "top"),
                      password + "\n", &log),
                  0)
            << log;
        return archive;
    }
};

TEST_F(SavedPasswordsTest, AddListRemoveKeepTheProgramsFormat)
{
    save("work", "w0rk pass");
    save("home", "h0me");
    save("中文", "密码");
    std::string log;
    ASSERT_EQ(nvx("passwords list", "", &log), 0);
    EXPECT_EQ(log, "work\nhome\n中文\n"); // names only
    EXPECT_EQ(storeText(), "0\nwork\nw0rk pass\nhome\nh0me\n中文\n密码\n");
    struct stat info {};
    ASSERT_EQ(::stat(store().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    save("home", "changed"); // same name: new password, same place
    ASSERT_EQ(nvx("passwords remove work", "", &log), 0) << log;
    EXPECT_EQ(storeText(), "0\nhome\nchanged\n中文\n密码\n");

    const std::string before = readFile(store());
    const struct {
        const char *args;
        const char *input;
        int status;
    } refused[] = {
        {"passwords remove nobody", "", 5},
        {"passwords add empty --password-stdin", "\n", 5},
        {"passwords add", "x\n", 5},
        {"passwords rename a b", "", 5},
        {"passwords add cr --password-stdin", "a\rb\n", 5},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.args);
        EXPECT_EQ(nvx(r.args, r.input, &log), r.status) << log;
    }
    EXPECT_EQ(readFile(store()), before);

    // A store the program could not read either is left alone.
    writeFile(store(), "damaged bytes");
    EXPECT_EQ(nvx("passwords add more --password-stdin", "x\n", &log), 1) << log;
    EXPECT_EQ(readFile(store()), "damaged bytes");
}

// Work files of a writer that died and old copies of a damaged store hold passwords in clear:
// the next write removes them, and nothing that a living process or someone else made.
TEST_F(SavedPasswordsTest, LeftoversOfDeadWritersAndOldDamagedCopiesGo)
{
    save("first", "one");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0); // its pid names no process now
    const std::string base = store().string();
    const std::string dead = base + ".tmp-" + std::to_string(child) + "-a1B2c3";
    const std::string alive = base + ".tmp-" + std::to_string(::getpid()) + "-a1B2c3";
    const std::string olderAbandoned = base + ".Xy12Zw";
    const std::string olderFresh = base + ".Qw34Er";
    const std::string notOurs = base + ".tmp-notes.txt";
    for (const auto &path : {dead, alive, olderAbandoned, olderFresh, notOurs})
        writeFile(path, "secret");
    const time_t now = ::time(nullptr);
    const struct timeval twoHoursAgo[2] = {{now - 7200, 0}, {now - 7200, 0}};
    ASSERT_EQ(::utimes(olderAbandoned.c_str(), twoHoursAgo), 0);
    for (int i = 0; i < 5; ++i) {
        const std::string copy = base + ".damaged-2026010" + std::to_string(i);
        writeFile(copy, "copy");
        const struct timeval at[2] = {{now - 100 + i, 0}, {now - 100 + i, 0}};
        ASSERT_EQ(::utimes(copy.c_str(), at), 0);
    }

    save("second", "two");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(olderAbandoned));
    for (const auto &path : {alive, olderFresh, notOurs})
        EXPECT_TRUE(fs::exists(path)) << path;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::exists(base + ".damaged-2026010" + std::to_string(i)), i >= 2) << i;
}

// A lock file that is a link (or cannot be opened) is no lock: the change is refused, said, and
// neither the store nor what the link points at is touched.
TEST_F(SavedPasswordsTest, AStoreWhoseLockCannotBeTakenIsNotWritten)
{
    save("first", "one");
    const std::string before = readFile(store());
    writeFile(dir("elsewhere"), "not a lock");
    fs::path lock = store();
    lock += ".lock";
    fs::remove(lock);
    fs::create_symlink(dir("elsewhere"), lock);
    std::string log;
    EXPECT_EQ(nvx("passwords add second --password-stdin", "two\n", &log), 4) << log;
    EXPECT_NE(log.find("cannot take the lock"), std::string::npos) << log;
    EXPECT_EQ(readFile(store()), before);
    EXPECT_EQ(readFile(dir("elsewhere")), "not a lock");
}

TEST_F(SavedPasswordsTest, ExtractTriesSavedPasswordsAndWritesNothingUntilOneFits)
{
    const fs::path archive = package("the right one");
    save("first", "miss one");
    save("second", "miss two");
    save("third", "the right one");
    const std::string listed = storeText();

    std::string log;
    ASSERT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("out")), "", &log), 0)
        << log;
    EXPECT_NE(log.find("\"third\""), std::string::npos) << log;
    EXPECT_EQ(readTree(dir("out") / "top"), readTree(dir("src") / "top"));
    // The one that fitted is now the last used; the list keeps its order.
    EXPECT_EQ(storeText(), "3\n" + listed.substr(2)); // the dialog's index: row + 1

    // Removing a password above the last used one keeps pointing at the same one.
    ASSERT_EQ(nvx("passwords remove first"), 0);
    EXPECT_EQ(storeText(), "2\nsecond\nmiss two\nthird\nthe right one\n");

    // None fits: 2, nothing written, the store as it was.
    const fs::path other = dir("other.nvx");
    ASSERT_EQ(nvx("pack --password-stdin " + quote(other) + " " + quote(dir("src") / "top"),
                  "nobody knows\n"),
              0);
    const std::string storeBefore = readFile(store());
    EXPECT_EQ(nvx("extract --quiet " + quote(other) + " " + quote(dir("none")), "", &log), 2)
        << log;
    EXPECT_FALSE(fs::exists(dir("none")));
    EXPECT_EQ(readFile(store()), storeBefore);
}

TEST_F(SavedPasswordsTest, PassingTheVerifierAloneIsNotEnough)
{
    // Rewrites the entry's 2-byte password verifier to the one "forged"
    // derives: it passes that check, and only the authentication code can
    // tell it is wrong.
    const fs::path archive = package("genuine");
    writeFile(dir("forge.py"),
              "import hashlib, struct, sys, zipfile\n"
              "path = sys.argv[1]\n"
              "info = zipfile.ZipFile(path).infolist()[0]\n"
              "data = bytearray(open(path, 'rb').read())\n"
              "o = info.header_offset\n"
              "n, m = struct.unpack('<HH', data[o + 26:o + 30])\n"
              "start = o + 30 + n + m\n"
              "salt = bytes(data[start:start + 16])\n"
              "keys = hashlib.pbkdf2_hmac('sha1', b'forged', salt, 1000, 66)\n"
              "data[start + 16:start + 18] = keys[64:66]\n"
              "open(path, 'wb').write(data)\n");
    std::string log;
    ASSERT_EQ(run("python3 " + quote(dir("forge.py")) + " " + quote(archive), &log), 0) << log;
    save("forged", "forged");

    EXPECT_FALSE(nvx::passwordOpens(archive.c_str(), "forged"));
    EXPECT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("out")), "", &log), 2)
        << log;
    EXPECT_FALSE(fs::exists(dir("out")));
    EXPECT_EQ(storeText(), "0\nforged\nforged\n");
}

// Traditionally encrypted zips written byte for byte the same on every run, with
// wrong passwords that get through the one-byte header check (see the generator).
class ZipCryptoSavedPasswordsTest : public SavedPasswordsTest {
  protected:
    void SetUp() override
    {
        SavedPasswordsTest::SetUp();
        const fs::path generator =
            fs::path(NVX_FIXTURES).parent_path() / "engine" / "generators" / "zipcrypto.py";
        std::string log;
        ASSERT_EQ(run("python3 " + quote(generator) + " " + quote(dir("in")), &log), 0) << log;
    }

    static constexpr const char *wrongOnEmpty = "wrong-162";
    static constexpr const char *provenOnFirst = "near-2818";
};

// The empty first entry has nothing but the header byte to check, which one wrong
// password in 128 passes: the proof is made on the first entry with data.
TEST_F(ZipCryptoSavedPasswordsTest, AnEmptyEntryProvesNothing)
{
    const fs::path archive = dir("in") / "empty-first.zip";
    EXPECT_FALSE(nvx::passwordOpens(archive.c_str(), wrongOnEmpty));
    EXPECT_TRUE(nvx::passwordOpens(archive.c_str(), "right"));

    save("wrong", wrongOnEmpty);
    save("right", "right");
    std::string log;
    ASSERT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("out")), "", &log), 0)
        << log;
    EXPECT_NE(log.find("\"right\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"wrong\""), std::string::npos) << log;
    EXPECT_EQ(readFile(dir("out") / "empty.txt"), "");
    EXPECT_EQ(readFile(dir("out") / "data.txt").substr(0, 29), "the data after an empty entry");
    EXPECT_EQ(storeText(), std::string("2\nwrong\n") + wrongOnEmpty + "\nright\nright\n");
}

// A password the first data entry proves right may still fail on a later entry:
// the next saved password follows, and then the question; only a password that
// extracted the archive becomes the last used.
TEST_F(ZipCryptoSavedPasswordsTest, AProvenPasswordThatFailsGivesWayToTheNext)
{
    const fs::path archive = dir("in") / "proven-then-fails.zip";
    ASSERT_TRUE(nvx::passwordOpens(archive.c_str(), provenOnFirst));
    ASSERT_EQ(
        nvx::extractArchive(archive.c_str(), dir("probe").c_str(), provenOnFirst, nullptr, nullptr),
        nvx::WrongPasswordOrCorrupt);

    save("near", provenOnFirst);
    save("right", "right");
    std::string log;
    ASSERT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("out")), "", &log), 0)
        << log;
    EXPECT_NE(log.find("\"near\" did not open every entry"), std::string::npos) << log;
    EXPECT_EQ(readFile(dir("out") / "one.txt"), "1");
    EXPECT_EQ(readFile(dir("out") / "two.txt").substr(0, 23), "the second entry's data");
    EXPECT_EQ(storeText().substr(0, 2), "2\n");

    // The only saved one is proven and fails: the question follows (no terminal
    // here, so 2), and the failed one is not taken for the last used.
    ASSERT_EQ(nvx("passwords remove right"), 0);
    const std::string before = storeText();
    EXPECT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("again")), "", &log), 2)
        << log;
    EXPECT_NE(log.find("no saved password opens it"), std::string::npos) << log;
    EXPECT_EQ(storeText(), before);
    EXPECT_EQ(before.substr(0, 2), "0\n");
}

// 7z through the 7-Zip library's test of the first encrypted item: our own
// archives (names in the clear) and the 7z tool's with hidden names, solid.
TEST_F(SavedPasswordsTest, SevenZipPasswordsAreProvenByTheLibrary)
{
    if (!nvx::sevenZipLibrary().available() || !haveTool("7z"))
        GTEST_SKIP() << "the 7-Zip library and tool (p7zip-full) are not installed";
    makeTree(dir("src"), sampleTree());
    writeFile(dir("src/top/big.bin"), bytes(300000, 3));
    std::string log;
    ASSERT_EQ(nvx("pack --password-stdin " + quote(dir("ours.7z")) + " " +
                      quote(dir("src") / "top"),
                  "right\n", &log),
              0)
        << log;
    ASSERT_EQ(run("7z a -ms=on -mhe=on -pright " + quote(dir("hidden.7z")) + " " +
                      quote(dir("src") / "top") + " </dev/null >/dev/null"),
              0);
    ASSERT_EQ(run("7z a " + quote(dir("open.7z")) + " " + quote(dir("src") / "top") +
                      " </dev/null >/dev/null"),
              0);

    const struct {
        const char *archive;
        const char *password;
        bool opens;
    } cases[] = {
        {"ours.7z", "right", true},   {"ours.7z", "wrong", false},
        {"ours.7z", "righ", false},   {"hidden.7z", "right", true},
        {"hidden.7z", "wrong", false}, {"open.7z", "right", false}, // nothing to prove
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " / " + c.password);
        EXPECT_EQ(nvx::passwordOpens(dir(c.archive).c_str(), c.password), c.opens);
    }
    // Trying wrote nothing beside the archives.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hidden.7z", "home", "open.7z", "ours.7z", "src",
                                               "stdin", "tmp"}));

    // The tool's extract: the third saved password opens it, then none does.
    save("first", "miss one");
    save("second", "miss two");
    save("third", "right");
    ASSERT_EQ(nvx("extract --quiet " + quote(dir("hidden.7z")) + " " + quote(dir("out")), "",
                  &log),
              0)
        << log;
    EXPECT_EQ(readTree(dir("out") / "top"), readTree(dir("src") / "top"));
    EXPECT_EQ(storeText().substr(0, 2), "3\n");
    ASSERT_EQ(nvx("passwords remove third"), 0);
    EXPECT_EQ(nvx("extract --quiet " + quote(dir("hidden.7z")) + " " + quote(dir("none")), "",
                  &log),
              2)
        << log;
    EXPECT_FALSE(fs::exists(dir("none")));
}

} // namespace
