// Failures and hostile destinations leave the user's files as they were:
// damaged or wrongly decrypted data never lands under a real name, links
// already in a destination are never written through, refused entries are
// reported, and a failed pack never costs the archive that was there.
#include "testutil.h"

#include "job/job.h"
#include "sevenzip/sevenzip.h"

#include <sys/stat.h>


#include <atomic>
#include <set>
#include <utility>

using namespace testutil;

namespace {

struct Refusals {
    std::vector<std::pair<std::string, nvx::Refusal>> seen;
    static void record(const char *name, nvx::Refusal why, void *user)
    {
        static_cast<Refusals *>(user)->seen.emplace_back(name, why);
    }
};

int extract(const fs::path &archive, const fs::path &dest, const char *password,
            Refusals *refusals = nullptr)
{
    if (!refusals)
        return nvx::extractArchive(archive.c_str(), dest.c_str(), password, nullptr, nullptr);
    nvx::Job job;
    job.setRefusalReporter(&Refusals::record, refusals);
    return nvx::extractArchive(job, archive.c_str(), dest.c_str(), password, nullptr, nullptr);
}

// Where the first entry's stored data begins, after its local header.
size_t firstDataOffset(const std::string &zip)
{
    const auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    return 30 + le16(26) + le16(28);
}

class SafetyTest : public TempDirTest {
  protected:
    // Runs a Python script with OUT set to `archive`; the archive's path.
    fs::path python(const fs::path &archive, const std::string &body)
    {
        const fs::path script = dir("make.py");
        writeFile(script, "import io, os, tarfile, zipfile\nOUT = " + quote(archive) + "\n" + body);
        std::string out;
        EXPECT_EQ(run("python3 " + quote(script), &out), 0) << out;
        return archive;
    }

    // 7z of the named items of `folder`, made by the 7z tool.
    fs::path sevenZipOf(const fs::path &archive, const fs::path &folder, const std::string &items,
                        const std::string &password)
    {
        std::string out;
        EXPECT_EQ(run("cd " + quote(folder) + " && 7z a -bd -p" + password + " " + quote(archive) +
                          " " + items + " </dev/null",
                      &out),
                  0)
            << out;
        return archive;
    }

    static bool sevenZipLibrary() { return nvx::sevenZipLibrary().available(); }
};

// Data that fails its check (CRC, authentication code, a wrong password, a
// truncated stream) never replaces the file the user had under that name,
// and no temporary file stays behind.
TEST_F(SafetyTest, DataThatFailsItsCheckNeverReplacesAFile)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "needs 7z";
    const std::string data = bytes(100 * 1024, 7); // incompressible
    writeFile(dir("in/data.bin"), data);

    // AES entry with one byte of its ciphertext flipped: every byte decrypts,
    // only the authentication code tells.
    ASSERT_EQ(packInputs({dir("in/data.bin")}, dir("aes.zip"), "pw"), nvx::Ok);
    std::string aes = readFile(dir("aes.zip"));
    aes[firstDataOffset(aes) + 50 * 1024] ^= 0x01;
    writeFile(dir("tampered-aes.zip"), aes);

    // A stored entry with a flipped byte: a CRC error.
    python(dir("crc.zip"),
           "zipfile.ZipFile(OUT, 'w').write(" + quote(dir("in/data.bin")) + ", 'data.bin')\n");
    std::string crc = readFile(dir("crc.zip"));
    crc[firstDataOffset(crc) + 1000] ^= 0x01;
    writeFile(dir("bad-crc.zip"), crc);

    // A gzip'd tar cut short in the middle of the entry.
    python(dir("whole.tar.gz"), "with tarfile.open(OUT, 'w:gz') as t: t.add(" +
                                    quote(dir("in/data.bin")) + ", 'data.bin')\n");
    std::string gz = readFile(dir("whole.tar.gz"));
    gz.resize(gz.size() / 2);
    writeFile(dir("short.tar.gz"), gz);

    sevenZipOf(dir("peer.7z"), dir("in"), "data.bin", "right");

    // A package whose inner archive is large enough to be decrypted on one
    // thread while another decodes it: a byte flipped near the start of its
    // data (the decoding fails first) and in its authentication code (every
    // byte decodes as it was, only the code tells).
    const std::string large = bytes(10u << 20, 8);
    writeFile(dir("large/data.bin"), large);
    ASSERT_EQ(packInputs({dir("large/data.bin")}, dir("large.nvx"), "pw"), nvx::Ok);
    const std::string package = readFile(dir("large.nvx"));
    size_t entryEnd = firstDataOffset(package);
    for (int i = 0; i < 4; ++i) // the local header's compressed size
        entryEnd += static_cast<size_t>(static_cast<unsigned char>(package[18 + i])) << (8 * i);
    for (const auto &[name, at] : {std::pair{"early.nvx", firstDataOffset(package) + 4096},
                                   {"code.nvx", entryEnd - 1}}) {
        std::string tampered = package;
        tampered[at] ^= 0x01;
        writeFile(dir(name), tampered);
    }

    const struct {
        const char *archive;
        const char *password;
    } cases[] = {
        {"tampered-aes.zip", "pw"}, {"aes.zip", "wrong"}, {"bad-crc.zip", ""},
        {"short.tar.gz", ""},       {"peer.7z", "wrong"},  {"early.nvx", "pw"},
        {"code.nvx", "pw"},         {"large.nvx", "wrong"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path dest = dir("dest");
        writeFile(dest / "data.bin", "the user's own file");
        EXPECT_NE(extract(dir(c.archive), dest, c.password), nvx::Ok);
        EXPECT_EQ(readFile(dest / "data.bin"), "the user's own file");
        EXPECT_EQ(namesIn(dest), std::vector<std::string>{"data.bin"});
        EXPECT_TRUE(tempLeftovers().empty());
        fs::remove_all(dest);
    }

    // The same archives intact do replace it.
    for (const auto &[archive, password] : {std::pair{"aes.zip", "pw"},
                                            {"crc.zip", ""},
                                            {"whole.tar.gz", ""},
                                            {"peer.7z", "right"}}) {
        SCOPED_TRACE(archive);
        writeFile(dir("dest/data.bin"), "the user's own file");
        EXPECT_EQ(extract(dir(archive), dir("dest"), password), nvx::Ok);
        EXPECT_EQ(readFile(dir("dest/data.bin")), data);
        EXPECT_EQ(namesIn(dir("dest")), std::vector<std::string>{"data.bin"});
        fs::remove_all(dir("dest"));
    }
    writeFile(dir("dest/data.bin"), "the user's own file");
    EXPECT_EQ(extract(dir("large.nvx"), dir("dest"), "pw"), nvx::Ok);
    EXPECT_TRUE(readFile(dir("dest/data.bin")) == large);
}

// A destination holding `lnk -> ../outside` and `f -> ../outside/f`: no
// archive kind writes through either, each refusal is reported, and the
// rest of the archive is extracted with a success.
TEST_F(SafetyTest, LinksInTheDestinationAreNeverFollowed)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "needs 7z";
    makeTree(dir("src"), {{"lnk", "/"},
                          {"lnk/x", "evil"},
                          {"lnk/sub", "/"},
                          {"lnk/sub/y", "evil"},
                          {"f", "evil"},
                          {"ok.txt", "fine"}});
    const std::string tree = R"(
items = [('lnk/', None), ('lnk/x', b'evil'), ('lnk/sub/', None), ('lnk/sub/y', b'evil'),
         ('f', b'evil'), ('ok.txt', b'fine')]
)";
    python(dir("links.zip"), tree + R"(
with zipfile.ZipFile(OUT, 'w') as z:
    for name, body in items:
        z.writestr(name, body or b'')
)");
    python(dir("links.tar"), tree + R"(
with tarfile.open(OUT, 'w') as t:
    for name, body in items:
        info = tarfile.TarInfo(name.rstrip('/'))
        if body is None:
            info.type = tarfile.DIRTYPE
        else:
            info.size = len(body)
        t.addfile(info, io.BytesIO(body or b''))
)");
    std::vector<std::pair<std::string, std::string>> archives{{"links.zip", ""}, {"links.tar", ""}};
    sevenZipOf(dir("links.7z"), dir("src"), "lnk f ok.txt", "pw");
    archives.emplace_back("links.7z", sevenZipLibrary() ? "pw" : "");
    if (!sevenZipLibrary())
        archives.pop_back(); // libarchive reads no encrypted 7z

    for (const auto &[archive, password] : archives) {
        SCOPED_TRACE(archive);
        writeFile(dir("outside/f"), "original");
        fs::create_directories(dir("dest"));
        fs::create_directory_symlink("../outside", dir("dest/lnk"));
        fs::create_symlink("../outside/f", dir("dest/f"));

        Refusals refusals;
        EXPECT_EQ(extract(dir(archive), dir("dest"), password.c_str(), &refusals), nvx::Ok);
        EXPECT_EQ(readTree(dir("outside")), (Tree{{"f", "original"}}));
        EXPECT_EQ(readFile(dir("dest/ok.txt")), "fine");
        EXPECT_TRUE(fs::is_symlink(dir("dest/f")));
        std::set<std::string> refused;
        for (const auto &[name, why] : refusals.seen) {
            EXPECT_EQ(why, nvx::Refusal::LinkInDestination) << name;
            std::string bare = name;
            if (bare.ends_with('/'))
                bare.pop_back();
            refused.insert(bare);
        }
        EXPECT_TRUE(refused.count("lnk/x")) << archive;
        EXPECT_TRUE(refused.count("lnk/sub/y")) << archive;
        EXPECT_TRUE(refused.count("f")) << archive;
        fs::remove_all(dir("dest"));
        fs::remove_all(dir("outside"));
    }
}

// A failed or cancelled pack of any kind leaves the archive already there
// byte for byte and nothing beside it; a successful one replaces it and
// keeps its permissions.
// An mtree listing names files of the local disk, and a reader that honours
// it copies them into the extraction: such a text is no archive here.
TEST_F(SafetyTest, ListingsNeverCopyLocalFiles)
{
    writeFile(dir("secret.txt"), "the user's own");
    const std::string listing =
        "#mtree\n./copied type=file contents=" + dir("secret.txt").string() + "\n";
    writeFile(dir("plain.tar"), listing);
    ASSERT_EQ(run("gzip -c " + quote(dir("plain.tar")) + " > " + quote(dir("packed.tar.gz"))), 0);
    for (const char *name : {"plain.tar", "packed.tar.gz"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir("out"));
        EXPECT_NE(nvx::extractArchive(dir(name).c_str(), dir("out").c_str(), nullptr, nullptr,
                                      nullptr),
                  nvx::Ok);
        EXPECT_FALSE(fs::exists(dir("out/copied")));
    }
}

TEST_F(SafetyTest, FailedPacksKeepTheArchiveThatWasThere)
{
    writeFile(dir("src/a.txt"), bytes(300000, 5));
    const fs::path missing = dir("src/missing.txt");
    struct Case {
        const char *name;
        nvx::ArchiveKind kind;
        const char *password;
    };
    std::vector<Case> cases{{"old.zip", nvx::Zip, ""},      {"old.nvx", nvx::Nvx, "pw"},
                            {"old.tar", nvx::Tar, ""},      {"old.tar.gz", nvx::TarGz, ""},
                            {"old.tar.xz", nvx::TarXz, ""}, {"old.7z", nvx::SevenZip, ""}};
    if (sevenZipLibrary())
        cases.push_back({"old-aes.7z", nvx::SevenZip, "pw"});
    const auto packAs = [&](const Case &c, std::vector<fs::path> inputs,
                            const std::atomic<bool> *cancel = nullptr) {
        std::vector<std::string> names;
        std::vector<const char *> paths;
        for (const fs::path &input : inputs)
            names.push_back(input.string());
        for (const std::string &name : names)
            paths.push_back(name.c_str());
        const std::string dest = dir("out/" + std::string(c.name)).string();
        nvx::Job job;
        job.setCancelFlag(cancel);
        return nvx::packArchiveAs(job, paths.data(), static_cast<int>(paths.size()), dest.c_str(),
                                  c.kind, c.password, nullptr, nullptr);
    };
    ::umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = dir("out") / c.name;
        writeFile(dest, "the archive I had");
        ::chmod(dest.c_str(), 0640);

        EXPECT_EQ(packAs(c, {dir("src/a.txt"), missing}), nvx::CannotOpen);
        EXPECT_EQ(readFile(dest), "the archive I had");

        std::atomic<bool> cancel{true};
        EXPECT_EQ(packAs(c, {dir("src/a.txt")}, &cancel), nvx::WriteFailed);
        EXPECT_EQ(readFile(dest), "the archive I had");

        {
            const FileSizeLimit full(100000);
            EXPECT_EQ(packAs(c, {dir("src/a.txt")}), nvx::WriteFailed);
        }
        EXPECT_EQ(readFile(dest), "the archive I had");
        EXPECT_EQ(namesIn(dir("out")), std::vector<std::string>{c.name});

        ASSERT_EQ(packAs(c, {dir("src/a.txt")}), nvx::Ok);
        EXPECT_NE(readFile(dest), "the archive I had");
        struct stat st {};
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(namesIn(dir("out")), std::vector<std::string>{c.name});
        ASSERT_EQ(extract(dest, dir("back"), c.password), nvx::Ok);
        EXPECT_EQ(readFile(dir("back/a.txt")), readFile(dir("src/a.txt")));
        fs::remove_all(dir("back"));

        // A new archive gets the mode of any new file.
        fs::remove(dest);
        ASSERT_EQ(packAs(c, {dir("src/a.txt")}), nvx::Ok);
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        fs::remove_all(dir("out"));
    }
}

// The 7-Zip packer fails on an input it cannot take whole, as the zip and
// tar packers do, and writes nothing: 1 for one that does not exist, 4 for
// one it cannot read.
TEST_F(SafetyTest, SevenZipPackerFailsOnInputsItCannotRead)
{
    if (!sevenZipLibrary())
        GTEST_SKIP() << "the 7-Zip library is not installed";
    writeFile(dir("src/a.txt"), "a");
    ASSERT_EQ(::mkfifo(dir("src/fifo").c_str(), 0600), 0);
    writeFile(dir("fifotree/ok.txt"), "ok");
    ASSERT_EQ(::mkfifo(dir("fifotree/fifo").c_str(), 0600), 0);

    const std::pair<fs::path, int> inputs[] = {{dir("src/missing.txt"), nvx::CannotOpen},
                                               {dir("src/fifo"), nvx::WriteFailed},
                                               {dir("fifotree"), nvx::WriteFailed}};
    for (const auto &[input, result] : inputs) {
        SCOPED_TRACE(input.string());
        const std::string a = dir("src/a.txt").string();
        const std::string b = input.string();
        const char *paths[] = {a.c_str(), b.c_str()};
        const std::string dest = dir("out.7z").string();
        EXPECT_EQ(nvx::packArchiveAs(paths, 2, dest.c_str(), nvx::SevenZip, "pw", nullptr, nullptr),
                  result);
        EXPECT_FALSE(fs::exists(dir("out.7z")));
        EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"fifotree", "src", "tmp"}));
    }
}

// A FIFO among the inputs of a zip or a package fails the pack (4) instead
// of waiting for a writer for ever, and nothing is written.
TEST_F(SafetyTest, ZipPackersFailOnSpecialFiles)
{
    writeFile(dir("src/a.txt"), "a");
    ASSERT_EQ(::mkfifo(dir("src/fifo").c_str(), 0600), 0);
    writeFile(dir("fifotree/ok.txt"), "ok");
    ASSERT_EQ(::mkfifo(dir("fifotree/fifo").c_str(), 0600), 0);

    for (const auto &[name, kind, password] :
         {std::tuple{"out.zip", nvx::Zip, ""}, std::tuple{"out.nvx", nvx::Nvx, "pw"}}) {
        for (const fs::path &input : {dir("src/fifo"), dir("fifotree")}) {
            SCOPED_TRACE(std::string(name) + " " + input.string());
            const std::string a = dir("src/a.txt").string();
            const std::string b = input.string();
            const char *paths[] = {a.c_str(), b.c_str()};
            const std::string dest = dir(name).string();
            EXPECT_EQ(nvx::packArchiveAs(paths, 2, dest.c_str(), kind, password, nullptr, nullptr),
                      nvx::WriteFailed);
            EXPECT_FALSE(fs::exists(dir(name)));
        }
    }
}

} // namespace
