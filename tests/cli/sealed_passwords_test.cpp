// Saved passwords in the tool once a master password exists: added sealed to the vault's key
// without it, listed by name without it, opened only with it (asked on the terminal or read from
// a descriptor, and only when saved passwords would be tried); a key file that changed or asks
// for too much is refused before anything is sealed or derived.
#include "testutil.h"

using namespace testutil;

namespace {

const std::string kMaster = "vault master ж";
const std::string kZipPassword = "zip secret 42"; // 7z takes only ASCII for a zip

class SealedPasswordsTest : public TempDirTest {
  protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fs::create_directories(dir("home"));
        // The key file as the program writes it (cheap derivation), made with libsodium.
        writeFile(dir("key.py"),
                  "import sys\n"
                  "sys.path.insert(0, sys.argv[1])\n"
                  "from window_e2e import write_vault_key\n"
                  "write_vault_key(sys.argv[2], sys.argv[3])\n");
        ASSERT_EQ(run("python3 " + quote(dir("key.py")) + " " +
                      quote(fs::path(NVX_FIXTURES) / ".." / "app") + " " + quote(dir("home")) +
                      " " + quote(kMaster)),
                  0);
    }

    fs::path keyFile() { return dir("home") / ".local/share/Nuvrel/vault.key"; }

    // The tool with HOME in the test folder, no terminal to ask on, and `fd3` (if any) on
    // descriptor 3.
    int nvx(const std::string &args, const std::string &input = {}, std::string *log = nullptr,
            const std::string &fd3 = {})
    {
        writeFile(dir("stdin"), input);
        writeFile(dir("fd3"), fd3);
        return run("env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME=" + quote(dir("home")) +
                       " setsid -w " + quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) +
                       " 3<" + quote(dir("fd3")) + " 2>&1",
                   log);
    }

    // Every file under the home holding `secret` in UTF-8 or UTF-16, compressed or not.
    std::vector<std::string> holding(const std::string &secret)
    {
        writeFile(dir("grep.py"),
                  "import os, sys, zlib\n"
                  "s = sys.argv[2]\n"
                  "needles = [s.encode(), s.encode('utf-16-le'), s.encode('utf-16-be')]\n"
                  "for folder, _, names in os.walk(sys.argv[1]):\n"
                  "    for n in names:\n"
                  "        data = open(os.path.join(folder, n), 'rb').read()\n"
                  "        try: data += zlib.decompress(data[4:])\n"  // the saved-password store
                  "        except zlib.error: pass\n"
                  "        if any(x in data for x in needles): print(os.path.join(folder, n))\n");
        std::string out;
        EXPECT_EQ(run("python3 " + quote(dir("grep.py")) + " " + quote(dir("home")) + " " +
                          quote(secret),
                      &out),
                  0);
        std::vector<std::string> found;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            found.push_back(out.substr(at, end - at));
        return found;
    }

    // An AES zip made by a peer tool, and the same saved under the name "zip".
    fs::path encryptedZip()
    {
        makeTree(dir("src"), sampleTree());
        const fs::path archive = dir("aes.zip");
        EXPECT_EQ(run("cd " + quote(dir("src")) + " && 7z a -tzip -mem=AES256 -p" +
                      quote(kZipPassword) + " " + quote(archive) + " top >/dev/null"),
                  0);
        std::string log;
        EXPECT_EQ(nvx("passwords add zip --password-stdin", kZipPassword + "\n", &log), 0) << log;
        return archive;
    }
};

TEST_F(SealedPasswordsTest, AddedSealedListedByNameShownWithTheMasterPassword)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string log;
    ASSERT_EQ(nvx("passwords add first --password-stdin", "first pässword\n", &log), 0) << log;
    ASSERT_EQ(nvx("passwords add second --password-stdin", "second 密码\n", &log), 0) << log;
    EXPECT_EQ(holding("first pässword"), std::vector<std::string>{});
    EXPECT_EQ(holding("second 密码"), std::vector<std::string>{});

    ASSERT_EQ(nvx("passwords list", "", &log), 0) << log;
    EXPECT_EQ(log, "first\nsecond\n");

    const struct {
        const char *args;
        std::string fd3;
        int status;
        const char *says;
    } cases[] = {
        {"passwords show second --master-password-fd 3", kMaster + "\n", 0, "second 密码\n"},
        {"passwords show second --master-password-fd 3", "wrong\n", 2, "wrong master password"},
        {"passwords show second --master-password-fd 3", "", 2, "wrong master password"},
        // No terminal to ask on.
        {"passwords show second", "", 2, "cannot read the master password"},
        {"passwords show third --master-password-fd 3", kMaster + "\n", 5, "no saved password"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nvx(c.args, "", &log, c.fd3), c.status) << c.args << ": " << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.args << ": " << log;
        EXPECT_EQ(c.status != 0, log.find("second 密码") == std::string::npos) << log;
    }
}

TEST_F(SealedPasswordsTest, ExtractOpensThemOnlyWithTheMasterPassword)
{
    if (!haveTool("7z") || !haveTool("python3"))
        GTEST_SKIP() << "7z or python3 is not installed";
    const fs::path archive = encryptedZip();
    std::string log;

    // Without the master password the sealed ones are not tried, and nothing is written.
    EXPECT_EQ(nvx("extract --quiet " + quote(archive) + " " + quote(dir("none")), "", &log), 2);
    EXPECT_NE(log.find("sealed; --ask-master or --master-password-fd N tries them"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(dir("none")));
    // A wrong one opens none; --no-saved asks for none.
    EXPECT_EQ(nvx("extract --quiet --master-password-fd 3 " + quote(archive) + " " +
                      quote(dir("none")),
                  "", &log, "not it\n"),
              2);
    EXPECT_NE(log.find("wrong master password"), std::string::npos) << log;
    EXPECT_EQ(nvx("extract --quiet --no-saved --master-password-fd 3 " + quote(archive) + " " +
                      quote(dir("none")),
                  "", &log, kMaster + "\n"),
              2);
    EXPECT_EQ(log.find("sealed"), std::string::npos) << log;
    EXPECT_EQ(log.find("master"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir("none")));

    ASSERT_EQ(nvx("extract --quiet --master-password-fd 3 " + quote(archive) + " " +
                      quote(dir("fd")),
                  "", &log, kMaster + "\n"),
              0)
        << log;
    EXPECT_NE(log.find("using the saved password \"zip\""), std::string::npos) << log;
    EXPECT_EQ(readTree(dir("fd") / "top"), readTree(dir("src") / "top"));

    // On a terminal: the prompt, the master password typed with echo off.
    writeFile(dir("terminal.py"),
              "import os, pty, sys\n"
              "pid, fd = pty.fork()\n"
              "if pid == 0:\n"
              "    os.execv(sys.argv[1], sys.argv[1:])\n"
              "seen = b''\n"
              "while b'Master password: ' not in seen:\n"
              "    seen += os.read(fd, 1024)\n"
              "os.write(fd, os.environ['MASTER'].encode() + b'\\n')\n"
              "try:\n"
              "    while True:\n"
              "        chunk = os.read(fd, 1024)\n"
              "        if not chunk: break\n"
              "        seen += chunk\n"
              "except OSError:\n"
              "    pass\n"
              "sys.stdout.write(seen.decode(errors='replace'))\n"
              "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n");
    ASSERT_EQ(run("env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME=" + quote(dir("home")) +
                      " MASTER=" + quote(kMaster) + " timeout 60 python3 " +
                      quote(dir("terminal.py")) + " " + quote(NVX_CLI) +
                      " extract --quiet --ask-master " + quote(archive) + " " + quote(dir("tty")),
                  &log),
              0)
        << log;
    EXPECT_EQ(log.find(kMaster), std::string::npos) << log;
    EXPECT_EQ(readTree(dir("tty") / "top"), readTree(dir("src") / "top"));

    // An archive that needs no password: no master password is asked for.
    ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -tzip " + quote(dir("plain.zip")) +
                  " top >/dev/null"),
              0);
    EXPECT_EQ(nvx("extract --quiet --ask-master " + quote(dir("plain.zip")) + " " +
                      quote(dir("plain")),
                  "", &log),
              0)
        << log;
    EXPECT_EQ(log.find("master"), std::string::npos) << log;
}

TEST_F(SealedPasswordsTest, AKeyFileThatChangedOrAsksTooMuchIsRefused)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string log;
    ASSERT_EQ(nvx("passwords add kept --password-stdin", "kept one\n", &log), 0) << log;
    const std::string store = readFile(dir("home") / ".nvx/userdata");

    // The program pinned another public key at its last unlock: this key file is not that one.
    fs::create_directories(dir("home") / ".config/Nuvrel Labs");
    writeFile(dir("home") / ".config/Nuvrel Labs/Nuvrel.conf",
              "[i18n]\nlangPref=en\n\n[vault]\npublicKey=" + std::string(64, 'a') + "\n");
    EXPECT_EQ(nvx("passwords add new --password-stdin", "new one\n", &log), 4);
    EXPECT_NE(log.find("key file has changed"), std::string::npos) << log;
    EXPECT_EQ(readFile(dir("home") / ".nvx/userdata"), store);
    EXPECT_EQ(holding("new one"), std::vector<std::string>{});

    // Passes or memory beyond what a key file may ask: refused before any derivation.
    const std::string key = readFile(keyFile());
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"\"opsLimit\": 1", "\"opsLimit\": 4294967295"},
          {"\"memLimit\": 8192", "\"memLimit\": 4294967296"}}) {
        std::string tampered = key;
        ASSERT_NE(tampered.find(from), std::string::npos) << tampered;
        tampered.replace(tampered.find(from), from.size(), to);
        writeFile(keyFile(), tampered);
        EXPECT_EQ(nvx("passwords show kept --master-password-fd 3", "", &log, kMaster + "\n"), 2);
        EXPECT_NE(log.find("asks for more work than a key file may"), std::string::npos) << log;
    }
}

} // namespace
