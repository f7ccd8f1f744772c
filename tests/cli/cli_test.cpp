// The nvx tool end to end: packages it writes open with 7z in two steps, it
// reads them back, and its exit codes and messages are the engine's.
#include "testutil.h"

#include <regex>

using namespace testutil;

namespace {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CliTest : public TempDirTest {
  protected:
    // Runs the tool with `args` (already quoted as needed) and `input` on stdin.
    CliRun nvx(const std::string &args, const std::string &input = {})
    {
        writeFile(dir("stdin"), input);
        CliRun result;
        result.status = run("{ " + quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) + " >" +
                            quote(dir("stdout")) + " 2>" + quote(dir("stderr")) + "; }");
        result.out = readFile(dir("stdout"));
        result.err = readFile(dir("stderr"));
        return result;
    }

    // A source folder holding sampleTree(), whose top item is "top".
    fs::path source()
    {
        makeTree(dir("src"), sampleTree());
        return dir("src") / "top";
    }
};

TEST_F(CliTest, PackageOpensWithSevenZipInTwoStepsAndWithNvx)
{
    const fs::path package = dir("out.nvx");
    const CliRun packed =
        nvx("pack --password-stdin " + quote(package) + " " + quote(source()), "open sesame\r\n");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(packed.out.empty());
    EXPECT_EQ(nvx("needs-password " + quote(package)).out, "yes\n");
    EXPECT_EQ(nvx("supported " + quote(package)).out, "yes\n");

    const CliRun extracted = nvx(
        "extract --password-stdin " + quote(package) + " " + quote(dir("back")), "open sesame\n");
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(readTree(dir("back")), readTree(dir("src")));

    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    std::string log;
    ASSERT_EQ(run("7z x -y '-popen sesame' -o" + quote(dir("outer")) + " " + quote(package), &log),
              0)
        << log;
    std::vector<fs::path> inner;
    for (const auto &entry : fs::directory_iterator(dir("outer")))
        inner.push_back(entry.path());
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(std::regex_match(inner[0].filename().string(), std::regex("[0-9a-f]{16}\\.zip")));
    ASSERT_EQ(run("7z x -y -o" + quote(dir("inner")) + " " + quote(inner[0]), &log), 0) << log;
    EXPECT_EQ(readTree(dir("inner")), readTree(dir("src")));
}

TEST_F(CliTest, WrongPasswordExitsTwoAndWritesNothing)
{
    const fs::path package = dir("out.nvx");
    ASSERT_EQ(
        nvx("pack --quiet --password-stdin " + quote(package) + " " + quote(source()), "right\n")
            .status,
        0);
    const CliRun wrong =
        nvx("extract --password-stdin " + quote(package) + " " + quote(dir("dest")), "wrong\n");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Wrong password or corrupt file"), std::string::npos) << wrong.err;
    EXPECT_TRUE(!fs::exists(dir("dest")) || fs::is_empty(dir("dest")));
}

TEST_F(CliTest, PackageWithoutPasswordIsRefusedBeforeAnyWork)
{
    const fs::path from = source();
    struct Case {
        std::string dest, options, input;
    } cases[] = {
        {"out.nvx", "", ""},
        {"backup.dat", "", ""}, // an unknown name is packed as a package
        {"out.nvx", "--password-stdin", "\n"},
        // Whoever asked to give a password never gets an archive without one.
        {"out.zip", "--password-stdin", "\n"},
        {"out.7z", "--password-stdin", "\n"},
        {"out.tar.gz", "--password-stdin", "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest + " " + c.options);
        const CliRun refused =
            nvx("pack " + c.options + " " + quote(dir(c.dest)) + " " + quote(from), c.input);
        EXPECT_EQ(refused.status, 5);
        EXPECT_NE(refused.err.find("password"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir(c.dest)));
    }
}

TEST_F(CliTest, EngineFailuresGiveTheirCodeAndMessage)
{
    const fs::path from = source();
    const CliRun missing = nvx("extract " + quote(dir("absent.zip")) + " " + quote(dir("dest")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Cannot open file"), std::string::npos) << missing.err;

    const CliRun tarWithPassword =
        nvx("pack --password-stdin " + quote(dir("out.tar")) + " " + quote(from), "secret\n");
    EXPECT_EQ(tarWithPassword.status, 3);
    EXPECT_NE(tarWithPassword.err.find("Unsupported format"), std::string::npos)
        << tarWithPassword.err;
    EXPECT_FALSE(fs::exists(dir("out.tar")));
}

// A destination that cannot take the files or a full disk: exit 4 and the
// path, not "wrong password". A small temporary folder is no obstacle: the
// package is staged beside its destination.
TEST_F(CliTest, WriteFailuresExitFourAndNameThePath)
{
    if (run("unshare -rm true") != 0)
        GTEST_SKIP() << "needs unshare for a private mount";
    writeFile(dir("src/big.bin"), bytes(300000, 4));
    fs::create_directories(dir("mnt"));
    fs::create_directories(dir("tmp2"));
    const fs::path package = dir("p.nvx");
    const std::string smallTmp = "mount -t tmpfs -o size=128k tmpfs " + quote(dir("tmp2")) +
                                 " && TMPDIR=" + quote(dir("tmp2")) + " ";
    const struct {
        const char *what;
        std::string command; // run in a private mount namespace
        int status;
        std::string named;
    } cases[] = {
        {"pack with a small temporary folder",
         smallTmp + quote(NVX_CLI) + " pack --quiet --password-stdin " + quote(package) + " " +
             quote(dir("src")),
         0, ""},
        {"extract with a small temporary folder",
         smallTmp + quote(NVX_CLI) + " extract --quiet --password-stdin " + quote(package) + " " +
             quote(dir("out")),
         0, ""},
        {"read-only destination",
         "mount -t tmpfs -o size=1m,ro tmpfs " + quote(dir("mnt")) + " && " + quote(NVX_CLI) +
             " extract --quiet --password-stdin " + quote(package) + " " + quote(dir("mnt")),
         4, dir("mnt").string()},
        {"full disk",
         "mount -t tmpfs -o size=128k tmpfs " + quote(dir("mnt")) + " && " + quote(NVX_CLI) +
             " extract --quiet --password-stdin " + quote(package) + " " + quote(dir("mnt")),
         4, dir("mnt").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir("pw"), "pw\n");
        std::string out;
        const int status =
            run("unshare -rm sh -c " + quote(c.command + " <" + quote(dir("pw"))) + " 2>&1", &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        EXPECT_EQ(out.find("Wrong password"), std::string::npos) << out;
    }
    EXPECT_EQ(readFile(dir("out/src/big.bin")), readFile(dir("src/big.bin")));
}

TEST_F(CliTest, EmptyPasswordFromTheTerminalIsRefused)
{
    if (!haveTool("script"))
        GTEST_SKIP() << "needs script for a terminal";
    const fs::path from = source();
    for (const char *dest : {"out.zip", "out.7z"}) {
        SCOPED_TRACE(dest);
        // Two empty lines typed at the prompts, through a pseudo-terminal.
        const std::string command =
            quote(NVX_CLI) + " pack --ask-password " + quote(dir(dest)) + " " + quote(from);
        std::string out;
        const int status =
            run("{ sleep 0.5; printf '\\n'; sleep 0.3; printf '\\n'; } | script -qec " +
                    quote(command) + " /dev/null",
                &out);
        EXPECT_EQ(status, 5) << out;
        EXPECT_NE(out.find("password is empty"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir(dest)));
    }
}

// Entries refused for safety are named on standard error and do not fail a
// run that extracted everything else.
TEST_F(CliTest, RefusedEntriesAreReportedAndTheRunSucceeds)
{
    const fs::path archive = dir("mixed.tar");
    writeFile(dir("make.py"),
              "import io, tarfile\nwith tarfile.open(" + quote(archive) +
                  ", 'w') as t:\n"
                  "    for name in ('../evil.txt', '/abs/evil.txt', 'lnk/x', 'ok.txt'):\n"
                  "        info = tarfile.TarInfo(name); info.size = 4\n"
                  "        t.addfile(info, io.BytesIO(b'data'))\n");
    ASSERT_EQ(run("python3 " + quote(dir("make.py"))), 0);
    fs::create_directories(dir("dest"));
    fs::create_directories(dir("outside"));
    fs::create_directory_symlink("../outside", dir("dest/lnk"));

    const CliRun r = nvx("extract --quiet " + quote(archive) + " " + quote(dir("dest")));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *name : {"../evil.txt", "/abs/evil.txt", "lnk/x"})
        EXPECT_NE(r.err.find(std::string("nvx: refused ") + name + ": "), std::string::npos)
            << r.err;
    EXPECT_EQ(readFile(dir("dest/ok.txt")), "data");
    EXPECT_TRUE(fs::is_empty(dir("outside")));
    EXPECT_FALSE(fs::exists(dir("evil.txt")));
}

// Control characters in names reach the terminal as escapes: they could hide
// the rest of a line or fake one. JSON keeps the exact bytes, escaped as JSON.
TEST_F(CliTest, NamesReachTheTerminalQuoted)
{
    const fs::path archive = dir("names.tar");
    writeFile(dir("make.py"),
              "import io, tarfile\nwith tarfile.open(" + quote(archive) +
                  ", 'w') as t:\n"
                  "    i = tarfile.TarInfo('notes.txt\\x1b[8m'); i.type = tarfile.SYMTYPE\n"
                  "    i.linkname = '/etc/passwd'; t.addfile(i)\n"
                  "    i = tarfile.TarInfo('two\\nlines\\r.txt'); i.size = 1\n"
                  "    t.addfile(i, io.BytesIO(b'x'))\n");
    ASSERT_EQ(run("python3 " + quote(dir("make.py"))), 0);

    const CliRun listed = nvx("list " + quote(archive));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find('\r'), std::string::npos);
    EXPECT_NE(listed.out.find("notes.txt\\033[8m -> /etc/passwd  [refused: "), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("two\\nlines\\r.txt\n"), std::string::npos) << listed.out;

    const CliRun extracted = nvx("extract --quiet " + quote(archive) + " " + quote(dir("out")));
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err.find('\x1b'), std::string::npos);
    EXPECT_NE(extracted.err.find("nvx: refused notes.txt\\033[8m: "), std::string::npos)
        << extracted.err;

    const CliRun json = nvx("list --json " + quote(archive));
    EXPECT_NE(json.out.find("\"name\":\"notes.txt\\u001b[8m\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\":\"two\\u000alines\\u000d.txt\""), std::string::npos)
        << json.out;
}

// A file the user has is replaced only when they say so: the question on a
// terminal, kept (named, exit 4) without one.
TEST_F(CliTest, ExistingFilesAreAskedAboutOnATerminalAndKeptWithoutOne)
{
    writeFile(dir("make.py"), "import zipfile, sys\n"
                              "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                              "z.writestr('a.txt', 'new a'); z.writestr('b.txt', 'new b')\n"
                              "z.close()\n");
    ASSERT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(dir("in.zip"))), 0);
    const auto prepare = [&](const char *folder) {
        writeFile(dir(folder) / "a.txt", "my a");
        writeFile(dir(folder) / "b.txt", "my b");
    };

    prepare("plain");
    const CliRun kept = nvx("extract --quiet " + quote(dir("in.zip")) + " " + quote(dir("plain")));
    EXPECT_EQ(kept.status, nvx::WriteFailed);
    EXPECT_NE(kept.err.find("nvx: refused a.txt: a file of that name is already there"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(readFile(dir("plain/a.txt")), "my a");

    // On a terminal: "k" keeps both for a.txt, "R" replaces b.txt and all after.
    prepare("tty");
    writeFile(dir("answer.py"),
              "import os, pty, sys\n"
              "pid, fd = pty.fork()\n"
              "if pid == 0:\n"
              "    os.execv(sys.argv[1], [sys.argv[1], 'extract', '--quiet', sys.argv[2], "
              "sys.argv[3]])\n"
              "seen = b''\n"
              "for answer in (b'k', b'R'):\n"
              "    while seen.count(b'already exists') < (1 if answer == b'k' else 2):\n"
              "        seen += os.read(fd, 1024)\n"
              "    os.write(fd, answer + b'\\n')\n"
              "try:\n"
              "    while os.read(fd, 1024): pass\n"
              "except OSError:\n"
              "    pass\n"
              "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n");
    EXPECT_EQ(run("timeout 60 python3 " + quote(dir("answer.py")) + " " + quote(NVX_CLI) + " " +
                  quote(dir("in.zip")) + " " + quote(dir("tty"))),
              0);
    EXPECT_EQ(readFile(dir("tty/a.txt")), "my a");
    EXPECT_EQ(readFile(dir("tty/a (1).txt")), "new a");
    EXPECT_EQ(readFile(dir("tty/b.txt")), "new b");
    EXPECT_EQ(namesIn(dir("tty")), (std::vector<std::string>{"a (1).txt", "a.txt", "b.txt"}));

    prepare("renamed");
    EXPECT_EQ(nvx("extract --quiet --overwrite=rename " + quote(dir("in.zip")) + " " +
                  quote(dir("renamed")))
                  .status,
              nvx::Ok);
    EXPECT_EQ(readFile(dir("renamed/b (1).txt")), "new b");
    EXPECT_EQ(nvx("extract --overwrite=sometimes " + quote(dir("in.zip")) + " " +
                  quote(dir("renamed")))
                  .status,
              nvx::InvalidRequest);
}

// The plain inner archive is gone even when the process is killed while it
// exists, and working files that older runs left behind go at the next start.
TEST_F(CliTest, NoPlaintextOutlivesAKilledRun)
{
    writeFile(dir("big/data.bin"), bytes(32 << 20, 3));
    const fs::path package = dir("big.nvx");
    // Kills the run once it holds a file that `pattern` matches among its open
    // files; "seen" tells that it was.
    const auto killWhenOpen = [&](const std::string &args, const std::string &pattern) {
        writeFile(dir("pw"), "pw\npw2\n");
        std::string out;
        const int status =
            run("{ " + quote(NVX_CLI) + " " + args + " <" + quote(dir("pw")) +
                    " 2>/dev/null & pid=$!; " +
                    "for i in $(seq 1000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q " +
                    quote(pattern) + " && { echo seen; break; }; sleep 0.005; done; " +
                    "kill -9 $pid; wait $pid; }",
                &out);
        EXPECT_TRUE(out.starts_with("seen\n")) << args << out;
        return status;
    };
    // The staged inner archive: a file without a name beside the package.
    const auto killWhileStaged = [&](const std::string &args) {
        return killWhenOpen(args, dir().string() + "/#[0-9]* (deleted)");
    };
    EXPECT_EQ(killWhileStaged("pack --quiet --password-stdin " + quote(package) + " " +
                              quote(dir("big/data.bin"))),
              128 + 9);
    EXPECT_TRUE(tempLeftovers().empty());
    EXPECT_FALSE(fs::exists(package));

    ASSERT_EQ(
        nvx("pack --quiet --password-stdin " + quote(package) + " " + quote(dir("big/data.bin")),
            "pw\n")
            .status,
        0);
    EXPECT_EQ(killWhileStaged("extract --quiet --password-stdin " + quote(package) + " " +
                              quote(dir("out"))),
              128 + 9);
    EXPECT_TRUE(tempLeftovers().empty());
    EXPECT_FALSE(fs::exists(dir("out/data.bin")));

    // Killed while the decrypted file is written in the destination, and
    // while a new password is given: the file being written has no name, and
    // what `passwd` staged goes with the next run in that folder.
    fs::remove_all(dir("out"));
    EXPECT_EQ(killWhenOpen("extract --quiet --password-stdin " + quote(package) + " " +
                               quote(dir("out")),
                           // Only while it is unnamed: once linked it may close and exit
                           // before the kill lands.
                           dir("out").string() + "/\\(#[0-9]* (deleted)\\|\\.nvx-\\)"),
              128 + 9);
    for (const std::string &name : namesIn(dir("out")))
        EXPECT_FALSE(name.starts_with(".nvx-")) << name;
    EXPECT_EQ(killWhenOpen("passwd --quiet --password-stdin " + quote(package),
                           dir().string() + "/\\.nvx-"),
              128 + 9);
    ASSERT_EQ(nvx("passwd --quiet --password-stdin " + quote(package), "pw\npw2\n").status, 0);
    for (const std::string &name : namesIn(dir()))
        EXPECT_FALSE(name.starts_with(".nvx-")) << name;
    ASSERT_EQ(nvx("passwd --quiet --password-stdin " + quote(package), "pw2\npw\n").status, 0);

    // Files in the temporary folder are the user's whatever their names: none
    // is removed by a pattern, not even one that looks like a working file.
    const fs::path tmp = dir("tmp");
    writeFile(tmp / "nvx_0123456789abcdef" / "0011223344556677.zip", "mine");
    writeFile(tmp / "fedcba9876543210.zip", "mine");
    ASSERT_EQ(
        nvx("extract --quiet --password-stdin " + quote(package) + " " + quote(dir("out")), "pw\n")
            .status,
        0);
    EXPECT_EQ(readFile(tmp / "nvx_0123456789abcdef" / "0011223344556677.zip"), "mine");
    EXPECT_EQ(readFile(tmp / "fedcba9876543210.zip"), "mine");
    fs::remove_all(tmp / "nvx_0123456789abcdef");
    fs::remove(tmp / "fedcba9876543210.zip");
}

TEST_F(CliTest, QueriesPrintTheirAnswer)
{
    ASSERT_EQ(nvx("pack --quiet " + quote(dir("plain.zip")) + " " + quote(source())).status, 0);
    writeFile(dir("notes.zip"), "this is not an archive\n");
    const std::pair<std::string, std::string> cases[] = {
        {"kind Photos.TAR.GZ", "tar.gz\n"},
        {"kind backup.dat", "unknown\n"},
        {"kind -- -odd.7z", "7z\n"},
        {"caps a.zip", "7 (pack, extract, encrypt)\n"},
        {"caps a.rar", "2 (extract)\n"},
        {"caps a.tar", "3 (pack, extract)\n"},
        {"caps a.txt", "0 (none)\n"},
        {"needs-password " + quote(dir("plain.zip")), "no\n"},
        {"supported " + quote(dir("plain.zip")), "yes\n"},
        {"supported " + quote(dir("notes.zip")), "no\n"},
        {"needs-password " + quote(dir("absent.zip")), "no\n"},
    };
    for (const auto &[args, expected] : cases) {
        const CliRun query = nvx(args);
        EXPECT_EQ(query.status, 0) << args;
        EXPECT_EQ(query.out, expected) << args;
    }
}

TEST_F(CliTest, HelpAndBadInvocations)
{
    const CliRun help = nvx("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: nvx pack"), std::string::npos);
    EXPECT_EQ(nvx("-h").out, help.out);

    const std::string bad[] = {
        "",
        "frobnicate",
        "pack",
        "pack out.zip",
        "extract a.zip",
        "extract a.zip b c",
        "kind",
        "kind a.zip b.zip",
        "kind --quiet a.zip",
        "pack --password secret out.zip src",
        "pack --password-stdin --ask-password out.zip src",
    };
    for (const std::string &args : bad) {
        const CliRun r = nvx(args);
        EXPECT_EQ(r.status, 5) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        EXPECT_NE(r.err.find("usage: nvx"), std::string::npos) << args;
    }
}

} // namespace
