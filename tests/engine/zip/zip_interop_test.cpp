// Zip archives and containers against peer tools: what we write opens in 7z,
// bsdtar and unzip; what they write (including 7-Zip's AE-2 AES entries, which
// this libzip misreports) extracts with us; damaged and hostile archives fail
// or are contained.
#include "nvx.h"
#include "testutil.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace testutil;

// Peer tools see UTF-8 names only under a UTF-8 locale.
const std::string utf8Env = "LC_ALL=C.UTF-8 ";

// Packs one input path through the library API; an empty password gives the unencrypted zip that
// unzip reads below.
int pack(const fs::path &input, const fs::path &dest, const char *password)
{
    const std::string text = input.string();
    const char *paths[] = {text.c_str()};
    return nvx::packArchive(paths, 1, dest.c_str(), password, nullptr, nullptr);
}

int extract(const fs::path &archive, const fs::path &dest, const char *password)
{
    return nvx::extractArchive(archive.c_str(), dest.c_str(), password, nullptr, nullptr);
}

// The byte offset where the first entry's stored data begins (after its local header).
size_t firstEntryDataOffset(const std::string &archive)
{
    // Reads the little-endian 16-bit value at a byte offset of the file image.
    const auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    // A ZIP local header has 30 fixed bytes, with the name length at offset 26 and the extra-field
    // length at 28; the first header is taken to start at offset 0, so an 8-byte name with a
    // 20-byte extra field puts the data at 58.
    return 30 + le16(26) + le16(28);
}

zip_uint64_t firstEntryStoredSize(const fs::path &archive)
{
    // Returns 0 when libzip cannot open the archive.
    int error = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za)
        return 0;
    zip_stat_t st;
    // zip_stat_init gives st defined fields even if the stat call below fails.
    zip_stat_init(&st);
    zip_stat_index(za, 0, 0, &st);
    // zip_discard closes the read-only handle without writing anything back.
    zip_discard(za);
    return st.comp_size;
}

// The damaged copy goes to a separate path, so the source archive stays usable for the next case.
void flipByte(const fs::path &from, const fs::path &to, size_t offset)
{
    std::string data = readFile(from);
    ASSERT_LT(offset, data.size());
    data[offset] ^= 0x01;
    writeFile(to, data);
}

class ZipInteropTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and each test then starts with the same sample tree in
        // src.
        TempDirTest::SetUp();
        makeTree(dir("src"), sampleTree());
    }
    void requireTools(std::initializer_list<const char *> tools)
    {
        for (const char *tool : tools) {
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
    }
    // Runs a peer tool and fails the test, with its output, when it fails.
    void peer(const std::string &command)
    {
        std::string output;
        ASSERT_EQ(run(utf8Env + command, &output), 0) << command << "\n" << output;
    }
};

TEST_F(ZipInteropTest, ContainerOpensWithSevenZipInTwoSteps)
{
    requireTools({"7z"});
    // The password guards only the outer layer: 7z needs it there, and the inner archive below
    // opens without one.
    ASSERT_EQ(pack(dir("src/top"), dir("out.nvx"), "pw-123"), nvx::Ok);
    peer("7z x -y -bd -ppw-123 -o" + quote(dir("outer")) + " " + quote(dir("out.nvx")));
    std::vector<fs::path> inner;
    for (const auto &entry : fs::directory_iterator(dir("outer")))
        inner.push_back(entry.path());
    // Exactly one file must come out of the outer layer.
    ASSERT_EQ(inner.size(), 1u);
    peer("7z x -y -bd -o" + quote(dir("tree")) + " " + quote(inner[0]));
    EXPECT_EQ(readTree(dir("tree")), sampleTree());
}

TEST_F(ZipInteropTest, ZipsWeWriteOpenInPeerTools)
{
    requireTools({"7z", "bsdtar", "unzip"});
    // The AES zip feeds 7z and bsdtar; the zip packed with an empty password is the plain one that
    // unzip reads.
    ASSERT_EQ(pack(dir("src/top"), dir("aes.zip"), "pw"), nvx::Ok);
    ASSERT_EQ(pack(dir("src/top"), dir("plain.zip"), ""), nvx::Ok);
    const struct {
        const char *label;
        std::string command;
    } cases[] = {
        {"7z, AES", "7z x -y -bd -ppw -o" + quote(dir("7z-aes")) + " " + quote(dir("aes.zip"))},
        {"bsdtar, AES",
         "mkdir -p " + quote(dir("bsdtar-aes")) + " && bsdtar -x --passphrase pw -C " +
             quote(dir("bsdtar-aes")) + " -f " + quote(dir("aes.zip"))},
        {"unzip, plain", "unzip -q " + quote(dir("plain.zip")) + " -d " + quote(dir("unzip-plain"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        peer(c.command);
    }
    for (const char *out : {"7z-aes", "bsdtar-aes", "unzip-plain"})
        EXPECT_EQ(readTree(dir(out)), sampleTree()) << out;
}

TEST_F(ZipInteropTest, ZipsPeerToolsWriteExtractWithUs)
{
    requireTools({"zip", "7z"});
    const std::string inSrc = "cd " + quote(dir("src")) + " && ";
    const struct {
        const char *label;
        std::string command;
        const char *password;
    } cases[] = {
        {"zip -r", inSrc + "zip -qr ../peer.zip top", ""},
        {"zip -e (ZipCrypto)", inSrc + "zip -qr -e -P pw ../peer.zip top", "pw"},
        // 7-Zip writes AE-2 entries with a stored CRC of 0.
        {"7z AES-256", inSrc + "7z a -bd -tzip -mem=AES256 -ppw ../peer.zip top", "pw"},
        {"7z AES-256, stored", inSrc + "7z a -bd -tzip -mx0 -mem=AES256 -ppw ../peer.zip top", "pw"},
        {"7z AES-128", inSrc + "7z a -bd -tzip -mem=AES128 -ppw ../peer.zip top", "pw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The old archive is removed first, because zip and 7z a both add to an existing archive
        // instead of replacing it.
        fs::remove(dir("peer.zip"));
        peer(c.command);
        // pathNeedsPassword must agree with whether the case set a password; an empty string means
        // none.
        EXPECT_EQ(nvx::pathNeedsPassword(dir("peer.zip").c_str()), *c.password != '\0');
        EXPECT_EQ(extract(dir("peer.zip"), dir("dest"), c.password), nvx::Ok);
        EXPECT_EQ(readTree(dir("dest")), sampleTree());
        fs::remove_all(dir("dest"));
        // Only encrypted cases can reject a wrong password, which must give the same result as
        // damage.
        if (*c.password) {
            EXPECT_EQ(extract(dir("peer.zip"), dir("dest"), "wrong"), nvx::WrongPasswordOrCorrupt);
            fs::remove_all(dir("dest"));
        }
    }
}

TEST_F(ZipInteropTest, DamagedSevenZipAesEntriesFail)
{
    requireTools({"7z"});
    // A 100 KiB file and an empty one, each in its own single-entry archive.
    writeFile(dir("in/data.bin"), bytes(100 * 1024, 3));
    writeFile(dir("in/empty.txt"), "");
    const std::string inIn = "cd " + quote(dir("in")) + " && 7z a -bd -tzip -mem=AES256 -ppw ";
    // Stored, so the damaged entry decrypts to its full length and only the
    // authentication code can tell.
    peer(inIn + "-mx0 ../data.zip data.bin");
    peer(inIn + "../empty.zip empty.txt");
    ASSERT_EQ(extract(dir("data.zip"), dir("good-data"), "pw"), nvx::Ok);
    ASSERT_EQ(extract(dir("empty.zip"), dir("good-empty"), "pw"), nvx::Ok);
    EXPECT_EQ(readFile(dir("good-data/data.bin")), readFile(dir("in/data.bin")));
    EXPECT_TRUE(fs::exists(dir("good-empty/empty.txt")));

    const std::string data = readFile(dir("data.zip"));
    const std::string empty = readFile(dir("empty.zip"));
    // 50 KiB past the data start falls inside the encrypted body of the 100 KiB stored entry; for
    // the empty entry, start plus stored size minus 1 is its last stored byte, which with no file
    // data belongs to the authentication code.
    const struct {
        const char *label;
        fs::path archive;
        size_t offset;
    } cases[] = {
        {"data damaged after the header", dir("data.zip"), firstEntryDataOffset(data) + 50 * 1024},
        {"code of an empty entry damaged", dir("empty.zip"),
         firstEntryDataOffset(empty) + firstEntryStoredSize(dir("empty.zip")) - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        flipByte(c.archive, dir("damaged.zip"), c.offset);
        // Both damages must fail like a wrong password, not extract.
        EXPECT_EQ(extract(dir("damaged.zip"), dir("dest"), "pw"), nvx::WrongPasswordOrCorrupt);
        fs::remove_all(dir("dest"));
    }
}

TEST_F(ZipInteropTest, HostileEntryNamesWriteNothingOutsideTheDestination)
{
    requireTools({"python3"});
    const fs::path archive = dir("hostile.zip");
    // Python writes the entries with names that climb out, absolute names, drive-letter and UNC
    // forms, plus a symlink entry pointing two levels up.
    const std::string script = R"(
import sys, zipfile
names = ['../outside.txt', '/abs-nvx-test.txt', 'a/../../x.txt', 'C:\\x.txt', 'C:x.txt',
         '\\\\server\\share\\x.txt', '..\\win.txt', 'good.txt', 'a/./b.txt', 'a/../c.txt']
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n), 'payload ' + n)
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, '../../outside-link')
)";
    writeFile(dir("make.py"), script);
    peer("python3 " + quote(dir("make.py")) + " " + quote(archive));

    const fs::path dest = dir("d1/d2/dest");
    fs::create_directories(dest);
    // The snapshot is taken after dest exists, so the comparison below sees only files written by
    // extraction.
    const Tree before = readTree(dir());
    EXPECT_EQ(extract(archive, dest, ""), nvx::Ok);

    Tree after = readTree(dir());
    // Everything under dest is dropped from the after-tree; what remains must equal the snapshot,
    // so no entry landed elsewhere.
    std::erase_if(after, [](const auto &item) { return item.first.starts_with("d1/d2/dest/"); });
    EXPECT_EQ(after, before);
    // The absolute name is also checked at the real filesystem root.
    EXPECT_FALSE(fs::exists("/abs-nvx-test.txt"));
    // Written on Unix (Python's default): a backslash is part of the name.
    const Tree expected{{"good.txt", "payload good.txt"},
                        {"a", "/"},
                        {"a/b.txt", "payload a/./b.txt"},
                        {"c.txt", "payload a/../c.txt"},
                        {"..\\win.txt", "payload ..\\win.txt"},
                        {"\\\\server\\share\\x.txt", "payload \\\\server\\share\\x.txt"}};
    // Only these six entries may appear in dest: a/../c.txt resolves to c.txt, and the names that
    // climb out, the absolute one, both drive-letter forms and the link are all absent.
    EXPECT_EQ(readTree(dest), expected);
    // symlink_status also catches a dangling link, which exists() would miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link"))); // it points outside
}

} // namespace

namespace {

// Replaces every occurrence of `from` in the file at the n-th place only.
void patchNth(const fs::path &file, const std::string &from, const std::string &to, int nth)
{
    std::string data = readFile(file);
    size_t at = std::string::npos;
    // With nth = 1, the first pass finds occurrence 0 at p, and the second searches from p + 1 and
    // finds occurrence 1; only that one is replaced.
    for (int i = 0; i <= nth; ++i)
        at = data.find(from, at == std::string::npos ? 0 : at + 1);
    // Fewer than nth + 1 occurrences fails the test before anything is written.
    ASSERT_NE(at, std::string::npos);
    data.replace(at, from.size(), to);
    writeFile(file, data);
}

TEST_F(ZipInteropTest, ANameDamagedInOneOfItsTwoPlacesIsDamage)
{
    // Python writes a plain zip with two entries; each name appears in its local header and again
    // in the central directory.
    ASSERT_EQ(run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                  "z.writestr('report.txt','r'); z.writestr('notes.txt','n'); z.close()\" " +
                  quote(dir("a.zip"))),
              0);
    // The second "notes.txt" is the central directory's.
    fs::copy_file(dir("a.zip"), dir("central.zip"));
    // Each copy changes one of the two places, keeping the name's length, so only the two names
    // disagree.
    patchNth(dir("central.zip"), "notes.txt", "notez.txt", 1);
    fs::copy_file(dir("a.zip"), dir("local.zip"));
    patchNth(dir("local.zip"), "notes.txt", "notez.txt", 0);
    for (const char *name : {"central.zip", "local.zip"}) {
        SCOPED_TRACE(name);
        nvx::Job job;
        // The Job overload keeps the failure detail for the checks below.
        EXPECT_EQ(nvx::extractArchive(job, dir(name).c_str(), dir("out").c_str(), "", nullptr,
                                      nullptr),
                  nvx::WrongPasswordOrCorrupt);
        // The detail quotes both spellings of the name.
        EXPECT_NE(job.failureDetail().find("\"notez.txt\""), std::string::npos)
            << job.failureDetail();
        EXPECT_NE(job.failureDetail().find("\"notes.txt\""), std::string::npos);
        // Nothing is written: the output folder is not even created.
        EXPECT_FALSE(fs::exists(dir("out")));
        EXPECT_EQ(nvx::testArchive(dir(name).c_str(), "", nullptr, nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
    }
    // The unpatched archive passes, so the failures above come from the patch alone.
    EXPECT_EQ(nvx::testArchive(dir("a.zip").c_str(), "", nullptr, nullptr, nullptr), nvx::Ok);
}

TEST_F(ZipInteropTest, APackageWhoseInnerNameIsDamagedIsNeverExtractedAsAFile)
{
    writeFile(dir("src/a.txt"), "private");
    ASSERT_EQ(packInputs({dir("src")}, dir("p.nvx"), "pw"), nvx::Ok);
    // Both places, so that the names agree and only the shape is wrong.
    fs::copy_file(dir("p.nvx"), dir("both.nvx"));
    // Two calls at nth 0: after the first '.zip' becomes '{zip', the second call finds what was
    // the next occurrence.
    patchNth(dir("both.nvx"), ".zip", "{zip", 0);
    patchNth(dir("both.nvx"), ".zip", "{zip", 0);
    fs::copy_file(dir("p.nvx"), dir("central.nvx"));
    // Here only the second occurrence changes, so the two places disagree.
    patchNth(dir("central.nvx"), ".zip", "{zip", 1);
    for (const char *name : {"both.nvx", "central.nvx"}) {
        SCOPED_TRACE(name);
        nvx::Job job;
        EXPECT_EQ(nvx::extractArchive(job, dir(name).c_str(), dir("out").c_str(), "pw", nullptr,
                                      nullptr),
                  nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(job.failureDetail().find("damaged"), std::string::npos) << job.failureDetail();
        // out may exist, but it must stay empty.
        EXPECT_TRUE(!fs::exists(dir("out")) || fs::is_empty(dir("out")));
        EXPECT_EQ(nvx::listArchive(dir(name).c_str(), "pw", nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
    }
    // The undamaged package still extracts, with its original content.
    ASSERT_EQ(nvx::extractArchive(dir("p.nvx").c_str(), dir("ok").c_str(), "pw", nullptr, nullptr),
              nvx::Ok);
    EXPECT_EQ(readFile(dir("ok/src/a.txt")), "private");
}

// The extended timestamp (UTC) wins over the DOS field (the writer's local
// time) wherever the reader is, as unzip and 7z read it; the NTFS field too.
TEST_F(ZipInteropTest, ExtendedTimestampsWinOverTheDosTime)
{
    requireTools({"unzip"});
    // DOS time 2020-01-01 00:00 (as written in UTC); the UT and NTFS fields
    // say 2021-06-01 12:00:00 UTC.
    writeFile(dir("make.py"),
              "import struct, zipfile\n"
              "t = 1622548800\n"
              "ft = (t + 11644473600) * 10000000\n"
              "with zipfile.ZipFile('times.zip', 'w') as z:\n"
              "    ut = zipfile.ZipInfo('ut.txt', (2020, 1, 1, 0, 0, 0))\n"
              "    ut.extra = struct.pack('<HHBi', 0x5455, 5, 1, t)\n"
              "    z.writestr(ut, b'ut')\n"
              "    nt = zipfile.ZipInfo('ntfs.txt', (2020, 1, 1, 0, 0, 0))\n"
              "    nt.extra = struct.pack('<HHIHHQQQ', 0x000a, 32, 0, 1, 24, ft, ft, ft)\n"
              "    z.writestr(nt, b'nt')\n");
    // The script runs inside dir(), so times.zip is written there.
    peer("cd " + quote(dir()) + " && python3 make.py");
    for (const char *tz : {"UTC", "Asia/Tokyo", "America/New_York"}) {
        SCOPED_TRACE(tz);
        const std::string env = std::string("TZ=") + tz + " ";
        // The zone is the part after the slash, for example "Tokyo" from "Asia/Tokyo"; "UTC" has
        // no slash, find returns npos, npos + 1 wraps to 0, and the whole string is kept.
        const std::string zone = std::string(tz).substr(std::string(tz).find('/') + 1);
        const fs::path ours = dir("ours-" + zone);
        const fs::path theirs = dir("unzip-" + zone);
        // Each zone gets its own output folder, both for nvx and for unzip.
        peer(env + quote(NVX_CLI) + " extract " + quote(dir("times.zip")) + " " + quote(ours));
        peer(env + "unzip -q " + quote(dir("times.zip")) + " -d " + quote(theirs));
        for (const char *name : {"ut.txt", "ntfs.txt"}) {
            // Converts the file_clock modification time to whole seconds since the Unix epoch.
            const auto seconds = [](const fs::path &file) {
                return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(fs::last_write_time(file))
                               .time_since_epoch())
                    .count();
            };
            EXPECT_EQ(seconds(ours / name), 1622548800) << name;
            if (std::string_view(name) == "ut.txt") { // unzip reads no NTFS field
                EXPECT_EQ(seconds(theirs / name), 1622548800) << name;
            }
        }
        std::string listed;
        ASSERT_EQ(run(env + quote(NVX_CLI) + " list --json " + quote(dir("times.zip")), &listed), 0);
        // The DOS field's value must not appear as any mtime, in any zone; the extended field's
        // value must.
        EXPECT_EQ(listed.find("\"mtime\":1577836800"), std::string::npos) << listed;
        EXPECT_NE(listed.find("\"mtime\":1622548800"), std::string::npos) << listed;
    }
}

// Our zips carry the extended timestamp and a folder entry for every folder,
// as zip -r writes them; zipinfo and Python read both.
TEST_F(ZipInteropTest, OurZipsCarryTimestampsAndEveryFolder)
{
    requireTools({"zipinfo", "7z"});
    // A value of "/" makes a folder, as in the expected trees elsewhere in this file.
    makeTree(dir("t"), {{"top/", "/"}, {"top/sub/", "/"}, {"top/sub/deep/", "/"},
                        {"top/sub/deep/a.txt", "a"}, {"top/b.txt", "b"}});
    // All five paths get 1600000000 seconds, so every entry, folder or file, must report that
    // value.
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1600000000)));
    for (const char *path : {"t/top/sub/deep/a.txt", "t/top/b.txt", "t/top/sub/deep", "t/top/sub",
                             "t/top"})
        fs::last_write_time(dir(path), when);
    ASSERT_EQ(pack(dir("t/top"), dir("ours.zip"), ""), nvx::Ok);
    ASSERT_EQ(pack(dir("t/top"), dir("ours.nvx"), "pw"), nvx::Ok);
    // Each folder comes before what it holds.
    peer("zipinfo -1 " + quote(dir("ours.zip")) + " > " + quote(dir("names")));
    const std::string names = readFile(dir("names"));
    for (const auto &[folder, inside] :
         {std::pair{"top/\n", "top/b.txt\n"}, {"top/sub/\n", "top/sub/deep/\n"},
          {"top/sub/deep/\n", "top/sub/deep/a.txt\n"}}) {
        ASSERT_NE(names.find(folder), std::string::npos) << names;
        // find gives the first position, so each folder must be listed before its child.
        EXPECT_LT(names.find(folder), names.find(inside)) << names;
    }
    writeFile(dir("check.py"),
              "import struct, sys, zipfile\n"
              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
              "    e, t = i.extra, None\n"
              "    while len(e) >= 4:\n"
              "        tag, size = struct.unpack('<HH', e[:4])\n"
              "        if tag == 0x5455: t = struct.unpack('<i', e[5:9])[0]\n"
              "        e = e[4 + size:]\n"
              "    print(i.filename, t)\n");
    // The output is sorted, so the check does not depend on archive order.
    peer("cd " + quote(dir()) + " && python3 check.py ours.zip | sort > times");
    EXPECT_EQ(readFile(dir("times")), "top/ 1600000000\ntop/b.txt 1600000000\n"
                                      "top/sub/ 1600000000\ntop/sub/deep/ 1600000000\n"
                                      "top/sub/deep/a.txt 1600000000\n");
    // Inside a package, the inner zip is written the same way.
    peer("7z x -y -bd -ppw -o" + quote(dir("outer")) + " " + quote(dir("ours.nvx")) + " >/dev/null");
    for (const auto &entry : fs::directory_iterator(dir("outer"))) {
        // Each inner zip must report the same names and timestamps as the plain zip.
        peer("cd " + quote(dir()) + " && python3 check.py " + quote(entry.path()) + " | sort > inner");
        EXPECT_EQ(readFile(dir("inner")), readFile(dir("times")));
    }
}

} // namespace

namespace {

// A folder entry from a Windows host ends in a backslash: a folder when
// listed and extracted, as 7z reads it, never an empty file.
TEST_F(ZipInteropTest, AWindowsFolderEntryIsAFolder)
{
    writeFile(dir("make.py"), "import zipfile\n"
                              "with zipfile.ZipFile('win.zip', 'w') as z:\n"
                              "    folder = zipfile.ZipInfo('d\\\\e\\\\'); folder.create_system = 0\n"
                              "    z.writestr(folder, b'')\n"
                              "    z.writestr(zipfile.ZipInfo('top.txt'), b'top')\n");
    peer("cd " + quote(dir()) + " && python3 make.py");
    // No password is given for this plain zip.
    ASSERT_EQ(extract(dir("win.zip"), dir("out"), nullptr), nvx::Ok);
    EXPECT_TRUE(fs::is_directory(dir("out/d/e")));
    std::string listed;
    ASSERT_EQ(run(quote(NVX_CLI) + " list --json " + quote(dir("win.zip")), &listed), 0);
    // The listing must mark the entry as a folder.
    EXPECT_NE(listed.find(R"("kind":"folder")"), std::string::npos) << listed;
}

} // namespace
