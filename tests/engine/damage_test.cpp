// Archives cut short or damaged: the code is 2 with the damage named, what is
// whole is recovered where a peer recovers it, and a message blames a
// password only when one was given.
#include "testutil.h"

#include "nvx.h"

using namespace testutil;

namespace {

// Holds the exit status and everything written to stderr by one run of the tool; the status stays
// -1 until `nvx` fills it in.
struct Outcome {
    int status = -1;
    std::string err;
};

class DamageTest : public TempDirTest {
  protected:
    // Runs the tool with the locale and HOME fixed inside the test folder, so the caller's
    // environment plays no part. The password goes in on stdin, stdout is thrown away and stderr
    // is captured through a file. The brace group keeps the redirections with that one command.
    Outcome nvx(const std::string &args, const std::string &password = "")
    {
        // An empty password gives an empty stdin rather than a lone newline, so there is nothing
        // to read.
        writeFile(dir("stdin"), password.empty() ? "" : password + "\n");
        Outcome result;
        result.status = run("{ env LC_ALL=C.UTF-8 HOME=" + quote(dir("home")) + " " +
                            quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) +
                            " >/dev/null 2>" + quote(dir("stderr")) + "; }");
        result.err = readFile(dir("stderr"));
        return result;
    }

    // Runs `command` from the test folder; any nonzero status fails the test and shows the command
    // with its output.
    void shell(const std::string &command)
    {
        std::string log;
        ASSERT_EQ(run("cd " + quote(dir()) + " && " + command, &log), 0) << command << "\n" << log;
    }

    // Keeps only the first fraction `keep` of the bytes, rounded down: a 10000-byte file with keep
    // 0.6 ends up as 6000 bytes.
    void cut(const fs::path &file, double keep)
    {
        const std::string whole = readFile(file);
        writeFile(file, whole.substr(0, static_cast<size_t>(whole.size() * keep)));
    }
};

TEST_F(DamageTest, ACutZipGivesTwoAndItsWholeEntriesAsBsdtarDoes)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("bsdtar") && haveTool("7z"));
    // Random data hardly compresses, so the 35 entries of 2000 bytes are spread evenly through the
    // file, and a cut at 60% lands inside one of the later entries. The fixed seed makes every run
    // build the same archive.
    writeFile(dir("make.py"), "import zipfile, random\n"
                              "random.seed(1)\n"
                              "with zipfile.ZipFile('cut.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    for i in range(35):\n"
                              "        z.writestr('f%02d.txt' % i, random.randbytes(2000))\n");
    // The uncut contents are unpacked before the cut, as the reference each recovered file is
    // checked against.
    shell("python3 make.py && mkdir whole && cd whole && unzip -q ../cut.zip");
    cut(dir("cut.zip"), 0.6);
    // bsdtar writes the entry the cut runs through as far as it goes; the
    // entries before it are whole.
    shell("mkdir peer && (bsdtar -xf cut.zip -C peer 2>/dev/null || true)");
    const std::vector<std::string> peer = namesIn(dir("peer"));
    // More than 15 names shows that the cut falls well inside the archive and not near its start.
    ASSERT_GT(peer.size(), 15u);

    const Outcome extracted = nvx("extract " + quote(dir("cut.zip")) + " " + quote(dir("ours")));
    EXPECT_EQ(extracted.status, nvx::WrongPasswordOrCorrupt);
    EXPECT_NE(extracted.err.find("cut short"), std::string::npos) << extracted.err;
    EXPECT_EQ(extracted.err.find("Wrong password"), std::string::npos) << extracted.err;
    const std::vector<std::string> ours = namesIn(dir("ours"));
    // The list is what bsdtar wrote, minus its last name: the entry the cut runs through, which
    // bsdtar writes only partly and the tool leaves out.
    EXPECT_EQ(ours, std::vector<std::string>(peer.begin(), peer.end() - 1));
    for (const std::string &name : ours)
        EXPECT_EQ(readFile(dir("ours") / name), readFile(dir("whole") / name)) << name;

    // `test` and `list` report the same damage code as `extract` for the cut file.
    EXPECT_EQ(nvx("test --quiet " + quote(dir("cut.zip"))).status, nvx::WrongPasswordOrCorrupt);
    EXPECT_EQ(nvx("list " + quote(dir("cut.zip"))).status, nvx::WrongPasswordOrCorrupt);
    // Anything else libzip cannot open stays "cannot open".
    writeFile(dir("text.zip"), "not an archive at all");
    // A file that is no archive at all gives the "cannot open" code, not the damage code.
    EXPECT_EQ(nvx("extract " + quote(dir("text.zip")) + " " + quote(dir("t"))).status,
              nvx::CannotOpen);
}

TEST_F(DamageTest, ACutSevenZipAndAWrongHeaderPasswordGiveTwo)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("7z"));
    writeFile(dir("src/a.bin"), bytes(50000, 1));
    writeFile(dir("src/b.bin"), bytes(50000, 2));
    // The second archive uses -mhe=on, so its names are encrypted too, and a wrong password
    // already fails on the header.
    shell("7z a -bd cut.7z src >/dev/null && 7z a -bd -pSecret -mhe=on he.7z src >/dev/null");
    cut(dir("cut.7z"), 0.6);
    for (const char *verb : {"extract", "test", "list"}) {
        SCOPED_TRACE(verb);
        // Only `extract` takes a destination folder.
        const std::string dest = std::string(verb) == "extract" ? " " + quote(dir("out")) : "";
        const Outcome cutShort = nvx(std::string(verb) + " " + quote(dir("cut.7z")) + dest);
        EXPECT_EQ(cutShort.status, nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(cutShort.err.find("cut short"), std::string::npos) << cutShort.err;
        const Outcome wrong =
            nvx(std::string(verb) + " --password-stdin " + quote(dir("he.7z")) + dest, "Wrong");
        EXPECT_EQ(wrong.status, nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    }
}

// A RAR5 entry whose Unix attributes carry no file type is a header no
// reader understands: damage, not a device to skip.
TEST_F(DamageTest, AnEntryWithoutATypeIsDamage)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path generator = fs::path(NVX_FIXTURES).parent_path() / "engine/generators";
    // The generator script writes a RAR5 archive whose only entry has Unix attributes with no file
    // type.
    shell("python3 " + quote(generator / "rar5_untyped.py") + " untyped.rar");
    const Outcome extracted = nvx("extract " + quote(dir("untyped.rar")) + " " + quote(dir("out")));
    EXPECT_EQ(extracted.status, nvx::WrongPasswordOrCorrupt);
    // The error names the entry that carries the bad header, and nothing is written for it.
    EXPECT_NE(extracted.err.find("untyped.txt"), std::string::npos) << extracted.err;
    EXPECT_TRUE(namesIn(dir("out")).empty());
    EXPECT_EQ(nvx("list " + quote(dir("untyped.rar"))).status, nvx::WrongPasswordOrCorrupt);
}

// Without a password, a 2 is damage; "holds no tar" only for a stream that
// decodes whole.
TEST_F(DamageTest, MessagesNameTheRealCause)
{
    SKIP_WITHOUT_LINUX_PEERS();
    writeFile(dir("src/a.bin"), bytes(300000, 3));
    shell("tar -cjf a.tar.bz2 src && tar -cJf a.tar.xz src && gzip -c src/a.bin > a.gz && "
          "bzip2 -c src/a.bin > plain.tar.bz2");
    for (const char *name : {"a.tar.bz2", "a.tar.xz", "a.gz"}) {
        SCOPED_TRACE(name);
        std::string content = readFile(dir(name));
        // XOR with 0x55 changes four bits of the middle byte, so the compressed stream is broken
        // partway through.
        content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x55);
        writeFile(dir(name), content);
        const Outcome damaged = nvx("extract " + quote(dir(name)) + " " + quote(dir("out")));
        EXPECT_EQ(damaged.status, nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(damaged.err.find("Damaged archive"), std::string::npos) << damaged.err;
        // "assword" matches both "Password" and "password".
        EXPECT_EQ(damaged.err.find("assword"), std::string::npos) << damaged.err;
        EXPECT_EQ(damaged.err.find("holds no tar"), std::string::npos) << damaged.err;
    }
    // plain.tar.bz2 is bzip2 of a raw binary file: it decodes whole but holds no tar, so only this
    // case gets the "holds no tar" message.
    const Outcome plain = nvx("extract " + quote(dir("plain.tar.bz2")) + " " + quote(dir("p")));
    EXPECT_EQ(plain.status, nvx::WrongPasswordOrCorrupt);
    EXPECT_NE(plain.err.find("holds no tar"), std::string::npos) << plain.err;
}

} // namespace
