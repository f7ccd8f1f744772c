// nvx passwd: a package or an AES zip gets a new password in place, its
// compressed data untouched; a wrong old password or a full disk changes nothing.
#include "testutil.h"

#include "handles.h"
#include "crypto/winzip_aes.h"

#include <zip.h>

#include <map>
#include <set>

using namespace testutil;

namespace {

// Each encrypted entry's compressed data as it decrypts with `password`,
// by name; an entry that does not authenticate maps to "(bad)".
std::map<std::string, std::string> compressedData(const fs::path &archive,
                                                  const std::string &password)
{
    // Keyed by entry name, so two archives compare entry by entry whatever the order of their
    // central directories; entries with no encryption are left out of the map.
    std::map<std::string, std::string> out;
    int error = 0;
    // The archive is opened read-only; if it fails to open, the failure is recorded and an empty
    // map comes back, which then differs from any non-empty expectation.
    nvx::ZipHandle za(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    EXPECT_TRUE(za) << archive;
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za.get(), 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(za.get(), index, 0, &st);
        if (st.encryption_method == ZIP_EM_NONE)
            continue;
        // ZIP_FL_ENCRYPTED makes libzip hand back the stored bytes without decrypting them, so the
        // check below runs nvx's own WinZip AES code over the exact bytes on disk.
        nvx::ZipFileHandle raw(zip_fopen_index(za.get(), index, ZIP_FL_ENCRYPTED));
        std::string data(st.comp_size, '\0');
        auto *bytes = reinterpret_cast<unsigned char *>(data.data());
        const size_t header = nvx::WinZipAesDecrypter::headerLength(st.encryption_method);
        // The stored bytes are a header, an encrypted body and an authentication code, in that
        // order; with a comp_size of 1000 and a header of H bytes, the body is 1000 - H -
        // codeLength bytes.
        const size_t body = data.size() - header - nvx::WinZipAesWriter::codeLength;
        nvx::WinZipAesDecrypter decrypter;
        // The && chain stops at the first step that fails, so a missing handle, a short read,
        // begin rejecting the password or a mismatched code all give ok == false; decryption works
        // in place on data.
        const bool ok = raw && nvx::aes::readExactly(raw.get(), bytes, data.size()) &&
                        decrypter.begin(password, st.encryption_method, bytes) &&
                        decrypter.decrypt(bytes + header, body) &&
                        decrypter.codeMatches(bytes + header + body);
        // The value is the method number, a colon, then the decrypted compressed bytes (for
        // example "8:" followed by a deflate stream, or "0:(bad)"), so comparing two maps checks
        // methods and data together.
        out[st.name] = std::to_string(st.comp_method) + ":" +
                       (ok ? data.substr(header, body) : std::string("(bad)"));
    }
    return out;
}

class PasswdTest : public TempDirTest {
  protected:
    // The input reaches the CLI through a file redirected to its stdin, so --password-stdin reads
    // one password per line; stderr is merged into the log, so a failure shows the CLI's own
    // messages.
    int nvx(const std::string &args, const std::string &input, std::string *log = nullptr)
    {
        writeFile(dir("stdin"), input);
        return run(quote(NVX_CLI) + " " + args + " <" + quote(dir("stdin")) + " 2>&1", log);
    }

    // 7z's listing of the archive with its technical details (sizes, CRCs,
    // methods), or "" when 7z cannot test it with that password.
    std::string sevenZipTest(const fs::path &archive, const std::string &password)
    {
        std::string log;
        // 7z t must pass first, because it fails on a wrong password; the listing below is not
        // used as the password check.
        if (run("7z t -p" + quote(password) + " " + quote(archive), &log) != 0)
            return {};
        // Only the Path, Size, Packed Size, CRC and Method lines survive the grep, so two results
        // compare equal exactly when those details match.
        run("7z l -slt -p" + quote(password) + " " + quote(archive) +
                " | grep -E '^(Path|Size|Packed Size|CRC|Method) ='",
            &log);
        return log;
    }

    // What 7z extracts with the password: the inner archive of a package or
    // the files of a zip, as bytes.
    Tree sevenZipExtract(const fs::path &archive, const std::string &password)
    {
        // The folder is cleared first, so files from an earlier case or call cannot show up in
        // this tree.
        fs::remove_all(dir("7z"));
        std::string log;
        EXPECT_EQ(run("7z x -y -p" + quote(password) + " -o" + quote(dir("7z")) + " " +
                          quote(archive),
                      &log),
                  0)
            << log;
        return readTree(dir("7z"));
    }
};

TEST_F(PasswdTest, NewPasswordKeepsTheDataAndRetiresTheOldOne)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    makeTree(dir("src"), sampleTree());
    struct Case {
        const char *name;
        bool bySevenZip; // AE-2 entries with a zero CRC, as 7-Zip writes them
    };
    // Three sources: nvx's own package, nvx's own zip, and a zip written by 7z itself.
    for (const Case c : {Case{"package.nvx", false}, Case{"files.zip", false},
                         Case{"seven.zip", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir(c.name);
        std::string log;
        // 7z a runs inside src, so its entry names start at top/, as the extracted back-<name>/top
        // check below expects of every case.
        if (c.bySevenZip)
            ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -tzip -mem=AES256 -pold " +
                              quote(archive) + " top",
                          &log),
                      0)
                << log;
        else
            ASSERT_EQ(nvx("pack --password-stdin " + quote(archive) + " " +
                              quote(dir("src") / "top"),
                          "old\n", &log),
                      0)
                << log;
        // The baseline is taken with the old password before the change: extracted bytes plus
        // per-entry details.
        const Tree before = sevenZipExtract(archive, "old");
        const std::string details = sevenZipTest(archive, "old");
        ASSERT_FALSE(details.empty());

        // Two lines on stdin, the old password and then the new one; the new one contains a space,
        // which quote() keeps intact for 7z's -p later.
        ASSERT_EQ(nvx("passwd --password-stdin --quiet " + quote(archive), "old\nnew one\n", &log),
                  0)
            << log;
        // An empty result means 7z t failed, so the old password no longer opens the archive.
        EXPECT_EQ(sevenZipTest(archive, "old"), "");
        // Same entries, sizes, CRCs and methods: nothing was recompressed.
        EXPECT_EQ(sevenZipTest(archive, "new one"), details);
        EXPECT_EQ(sevenZipExtract(archive, "new one"), before);
        // nvx must also read the rewritten archive with the new password, and the restored top
        // folder must equal the source.
        EXPECT_EQ(nvx("extract --password-stdin --quiet " + quote(archive) + " " +
                          quote(dir(std::string("back-") + c.name)),
                      "new one\n"),
                  0);
        EXPECT_EQ(readTree(dir(std::string("back-") + c.name) / "top"),
                  readTree(dir("src") / "top"));
    }
}

TEST_F(PasswdTest, RefusalsAndFailuresLeaveTheArchiveAsItWas)
{
    makeTree(dir("src"), sampleTree());
    const fs::path archive = dir("package.nvx");
    ASSERT_EQ(nvx("pack --password-stdin " + quote(archive) + " " + quote(dir("src") / "top"),
                  "old\n"),
              0);
    const std::string original = readFile(archive);
    const fs::path plain = dir("plain.zip");
    ASSERT_EQ(nvx("pack " + quote(plain) + " " + quote(dir("src") / "top"), ""), 0);

    struct Case {
        const char *what;
        fs::path archive;
        std::string input;
        unsigned long long sizeLimit;
        int status;
    };
    // Each case pairs stdin with the exit status the CLI must return; a sizeLimit of 0 means no
    // limit, and the full-disk case caps file size at half the package, so a complete replacement
    // cannot be written.
    const Case cases[] = {
        {"wrong old password", archive, "wrong\nnew\n", 0, 2},
        {"empty new password", archive, "old\n\n", 0, 5},
        {"full disk", archive, "old\nnew\n", original.size() / 2, 4},
        {"nothing encrypted", plain, "old\nnew\n", 0, 5},
        {"no such file", dir("missing.nvx"), "old\nnew\n", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The names are captured before each run, so a temporary file left beside the archive
        // shows up as a difference.
        const std::vector<std::string> namesBefore = namesIn(dir());
        std::string log;
        int status = -1;
        if (c.sizeLimit) {
            // The limit object is local to this block, so it ends with this one run and cannot
            // affect the checks or later cases.
            FileSizeLimit limit(c.sizeLimit);
            status = nvx("passwd --password-stdin --quiet " + quote(c.archive), c.input, &log);
        } else {
            status = nvx("passwd --password-stdin --quiet " + quote(c.archive), c.input, &log);
        }
        EXPECT_EQ(status, c.status) << log;
        // The package is compared in every case, the plain-zip and missing-file ones included, so
        // no case may alter it.
        EXPECT_EQ(readFile(archive), original);
        EXPECT_EQ(namesIn(dir()), namesBefore);
    }
    // After all the failed attempts, the old password must still extract the package.
    EXPECT_EQ(nvx("extract --password-stdin --quiet " + quote(archive) + " " + quote(dir("back")),
                  "old\n"),
              0);
}

// Entries are re-encrypted ahead of the writing, on several threads, and a
// large one as it is written: whatever the path, each entry's compressed data
// comes out unchanged, and other tools open the result.
TEST_F(PasswdTest, EveryEntrysCompressedDataSurvivesAndPeersOpenTheResult)
{
    if (!haveTool("7z") || !haveTool("bsdtar"))
        GTEST_SKIP() << "7z and bsdtar are needed";
    Tree tree = sampleTree();
    // Sixty generated files: file i holds i*97 copies of one letter followed by bytes(i*13, i);
    // file 0 is empty, and file 59 has 5723 + 767 bytes.
    for (int i = 0; i < 60; ++i)
        tree["top/many/" + std::to_string(i) + ".txt"] =
            std::string(static_cast<size_t>(i) * 97, 'a' + i % 26) + bytes(i * 13, i);
    tree["top/tiny-random"] = bytes(300, 7);            // stored
    // 5u << 20 is 5 * 1048576 = 5242880 bytes.
    tree["top/large-random"] = bytes(5u << 20, 9);      // deflated, over 4 MiB
    makeTree(dir("src"), tree);
    for (const char *name : {"ours.zip", "seven.zip"}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        std::string log;
        if (std::string(name) == "seven.zip")
            ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -tzip -mem=AES256 -pold " +
                              quote(archive) + " top",
                          &log),
                      0)
                << log;
        else
            ASSERT_EQ(nvx("pack --password-stdin " + quote(archive) + " " +
                              quote(dir("src") / "top"),
                          "old\n", &log),
                      0)
                << log;
        const auto before = compressedData(archive, "old");
        // More than 60 entries shows that entries besides the 60 generated files were encrypted
        // too.
        ASSERT_GT(before.size(), 60u);
        std::set<char> methods;
        for (const auto &[entry, data] : before) {
            // Every entry must authenticate before the change; otherwise the comparison after it
            // would prove nothing.
            ASSERT_NE(data.substr(data.find(':') + 1), "(bad)") << entry;
            // data[0] is the first digit of the method number: '0' for stored and '8' for
            // deflated.
            methods.insert(data[0]);
        }
        EXPECT_EQ(methods, (std::set<char>{'0', '8'})); // stored and deflated
        ASSERT_EQ(nvx("passwd --password-stdin --quiet " + quote(archive), "old\nnew\n", &log),
                  0)
            << log;
        // The same names, methods and decrypted compressed bytes under the new password, on
        // whichever re-encryption path each entry took.
        EXPECT_EQ(compressedData(archive, "new"), before);
        EXPECT_NE(sevenZipTest(archive, "new"), "");
        // The folder is recreated empty, so the comparison sees only this archive's files, and
        // bsdtar -C gets an existing directory.
        fs::remove_all(dir("bsdtar"));
        fs::create_directories(dir("bsdtar"));
        ASSERT_EQ(run("bsdtar -xf " + quote(archive) + " --passphrase new -C " +
                          quote(dir("bsdtar")),
                      &log),
                  0)
            << log;
        EXPECT_EQ(readTree(dir("bsdtar") / "top"), readTree(dir("src") / "top"));
    }
}

// The old password's authentication code is checked as entries are
// re-encrypted: a damaged entry anywhere fails the change, and the archive
// and its folder stay as they were.
TEST_F(PasswdTest, DamagedEntryFailsTheChangeAndLeavesNothing)
{
    Tree tree;
    // Twenty files of 9000 bytes each (5000 of one letter plus 4000 from bytes()) and one 5 MiB
    // file, so both small and large entries get damaged.
    for (int i = 0; i < 20; ++i)
        tree["top/" + std::to_string(i) + ".txt"] = std::string(5000, 'a' + i) + bytes(4000, i);
    tree["top/large.bin"] = bytes(5u << 20, 3);
    makeTree(dir("src"), tree);
    const fs::path packed = dir("packed.zip");
    ASSERT_EQ(nvx("pack --password-stdin " + quote(packed) + " " + quote(dir("src") / "top"),
                  "old\n"),
              0);
    // The intact image is kept so that each case damages a fresh copy and differs from it in one
    // byte only.
    const std::string intact = readFile(packed);
    int error = 0;
    // This handle is opened on the intact file, which never changes, to read each entry's size and
    // first raw bytes.
    nvx::ZipHandle za(zip_open(packed.c_str(), ZIP_RDONLY, &error));
    ASSERT_TRUE(za);
    for (const char *entry : {"top/0.txt", "top/13.txt", "top/large.bin"}) {
        SCOPED_TRACE(entry);
        // A byte of the entry's encrypted data, past its salt and verifier.
        zip_stat_t st;
        ASSERT_EQ(zip_stat(za.get(), entry, 0, &st), 0);
        // The entry's first 64 stored bytes act as a fingerprint for locating its data in the file
        // image.
        nvx::ZipFileHandle raw(zip_fopen(za.get(), entry, ZIP_FL_ENCRYPTED));
        std::string head(64, '\0');
        ASSERT_EQ(zip_fread(raw.get(), head.data(), head.size()), 64);
        const size_t at = intact.find(head);
        ASSERT_NE(at, std::string::npos);
        std::string damaged = intact;
        // The flipped bit lands about midway through the entry: for a comp_size of 9000 it sits 18
        // + 4500 bytes past the fingerprint's position.
        damaged[at + 18 + st.comp_size / 2] ^= 0x01;
        const fs::path archive = dir("damaged.zip");
        writeFile(archive, damaged);
        const std::vector<std::string> namesBefore = namesIn(dir());
        std::string log;
        // Status 2 matches the wrong-old-password case in the refusal test, so damage anywhere
        // fails the same way.
        EXPECT_EQ(nvx("passwd --password-stdin --quiet " + quote(archive), "old\nnew\n", &log), 2)
            << log;
        EXPECT_EQ(readFile(archive), damaged);
        EXPECT_EQ(namesIn(dir()), namesBefore);
        EXPECT_TRUE(tempLeftovers().empty());
    }
}

} // namespace
