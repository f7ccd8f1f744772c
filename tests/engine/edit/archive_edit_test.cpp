// Add, delete and rename inside an archive: peers read exactly the tree
// asked for, unchanged zip entries keep their compressed (and encrypted)
// bytes, and a cancel, a full disk or a wrong password leaves the archive
// byte for byte.
#include "testutil.h"

#include "handles.h"

#include <zip.h>

#include <atomic>
#include <map>
#include <optional>

using namespace testutil;

namespace {

// Describes one archive format under test; the flags choose which peer reads it back and whether
// its stored zip bytes are compared.
struct Kind {
    const char *file;
    const char *password; // "" for none
    bool zipShaped;       // zip entries whose bytes can be compared
    bool package;         // a .nvx: its inner zip is compared
    bool sevenZip;        // read by 7z (else a zip by 7z, a tar by bsdtar)
};

// The later tests pick formats by position: 0 plain zip, 1 AES zip, 2 package, 3 plain tar, 4
// tar.gz, 7 password-protected 7z.
const Kind kinds[] = {
    {"plain.zip", "", true, false, false},      {"aes.zip", "pw one", true, false, false},
    {"package.nvx", "pw two", true, true, false}, {"plain.tar", "", false, false, false},
    {"plain.tar.gz", "", false, false, false},  {"plain.tar.xz", "", false, false, false},
    {"plain.7z", "", false, false, true},       {"secret.7z", "pw three", false, false, true},
};

// Each entry's stored bytes (compressed, still encrypted) with its CRC and
// method, by name.
std::map<std::string, std::string> storedBytes(const fs::path &zipFile)
{
    // Each value is "crc:method:bytes". An entry that is recompressed or re-encrypted gets a
    // different value even when its plain content is the same. An empty stored file would read
    // "0:0:".
    std::map<std::string, std::string> out;
    int error = 0;
    // A failed read-only open fails the check and returns an empty map.
    nvx::ZipHandle za(zip_open(zipFile.c_str(), ZIP_RDONLY, &error));
    EXPECT_TRUE(za) << zipFile;
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za.get(), 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(za.get(), index, 0, &st);
        std::string data(st.comp_size, '\0');
        nvx::ZipFileHandle raw(
            zip_fopen_index(za.get(), index, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
        // For entries with no stored bytes, such as folders and empty files, the read is skipped
        // and the data stays empty.
        if (raw && st.comp_size > 0)
            zip_fread(raw.get(), data.data(), data.size());
        out[st.name] = std::to_string(st.crc) + ":" + std::to_string(st.comp_method) + ":" + data;
    }
    return out;
}

class ArchiveEditTest : public TempDirTest {
  protected:
    // Every test starts from the sample tree under src/top, plus a loose new.txt to add.
    void SetUp() override
    {
        TempDirTest::SetUp();
        makeTree(dir("src"), sampleTree());
        writeFile(dir("new.txt"), "added later\n");
    }

    // Packs src/top into the kind's file. Later tests call it again to start from a fresh archive.
    fs::path packed(const Kind &kind)
    {
        const fs::path archive = dir(kind.file);
        EXPECT_EQ(packInputs({dir("src") / "top"}, archive, kind.password), nvx::Ok);
        return archive;
    }

    // The zip whose entries are compared: the archive, or a package's inner
    // archive as 7z takes it out with the package's password.
    fs::path comparedZip(const Kind &kind, const fs::path &archive, const std::string &as)
    {
        // Plain zips are compared as they are; only a package is unwrapped first.
        if (!kind.package)
            return archive;
        // Each label gets its own folder, so the before, after and peer copies of the inner zip
        // never mix.
        const fs::path out = dir("inner-" + as);
        std::string log;
        EXPECT_EQ(run("7z x -y -p" + quote(kind.password) + " -o" + quote(out) + " " +
                          quote(archive),
                      &log),
                  0)
            << log;
        const std::vector<std::string> names = namesIn(out);
        // A package must unwrap to exactly one inner file; if there is none, an empty path is
        // returned.
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? fs::path() : out / names.front();
    }

    // What a peer extracts: 7z for zip and (in two steps) a package, bsdtar
    // for the tar family.
    Tree peerTree(const Kind &kind, const fs::path &archive)
    {
        // The folder is emptied first, so files from an earlier kind or edit cannot show up in
        // this tree.
        const fs::path out = dir("peer");
        fs::remove_all(out);
        fs::create_directories(out);
        std::string log;
        if (kind.sevenZip) {
            // For an unprotected 7z the password is empty, and -p gets an empty value.
            EXPECT_EQ(run("7z x -y -p" + quote(kind.password) + " -o" + quote(out) + " " +
                              quote(archive),
                          &log),
                      0)
                << log;
            return readTree(out);
        }
        if (!kind.zipShaped) {
            // bsdtar extracts the archive, and Python's tarfile must also read every member
            // header, as a second reader.
            EXPECT_EQ(run("bsdtar -xf " + quote(archive) + " -C " + quote(out), &log), 0) << log;
            EXPECT_EQ(run("python3 -c 'import sys,tarfile; tarfile.open(sys.argv[1]).getmembers()' " +
                              quote(archive),
                          &log),
                      0)
                << log;
            return readTree(out);
        }
        // A package is unwrapped first; 7z then extracts its inner zip with the same password.
        const fs::path zipFile = comparedZip(kind, archive, "peer");
        EXPECT_EQ(run("7z x -y -p" + quote(kind.password) + " -o" + quote(out) + " " +
                          quote(zipFile),
                      &log),
                  0)
            << log;
        // testzip checks the CRC of every entry. It runs for unencrypted zips and for a package's
        // inner zip, and is skipped for the AES zip.
        if (!*kind.password || kind.package) {
            EXPECT_EQ(run("python3 -c 'import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                              quote(zipFile),
                          &log),
                      0)
                << log;
        }
        return readTree(out);
    }
};

TEST_F(ArchiveEditTest, AddDeleteRenameShowPeersTheTreeAskedForWithUnchangedBytesKept)
{
    SKIP_WITHOUT_LINUX_PEERS();
    if (!haveTool("7z") || !haveTool("bsdtar"))
        GTEST_SKIP() << "7z and bsdtar are needed";
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.file);
        const fs::path archive = packed(kind);
        std::map<std::string, std::string> before;
        // Stored bytes are only taken for zip-shaped kinds, before any edit.
        if (kind.zipShaped)
            before = storedBytes(comparedZip(kind, archive, "before"));

        nvx::Job job;
        const std::string added = dir("new.txt").string();
        const char *paths[] = {added.c_str()};
        // new.txt is added under top/sub, which the rename below then moves to top/moved.
        ASSERT_EQ(nvx::addToArchive(job, archive.c_str(), paths, 1, "top/sub", kind.password,
                                    nullptr, nullptr),
                  nvx::Ok)
            << job.failureDetail();
        // Deleting top/nested also takes everything beneath it.
        const char *gone[] = {"top/hello.txt", "top/nested"};
        ASSERT_EQ(nvx::deleteFromArchive(job, archive.c_str(), gone, 2, kind.password, nullptr,
                                         nullptr),
                  nvx::Ok)
            << job.failureDetail();
        ASSERT_EQ(nvx::renameInArchive(job, archive.c_str(), "top/sub", "top/moved",
                                       kind.password, nullptr, nullptr),
                  nvx::Ok)
            << job.failureDetail();
        // Creates an empty folder entry, shown in the expected tree as "/".
        ASSERT_EQ(nvx::makeFolderInArchive(job, archive.c_str(), "top/made", kind.password,
                                           nullptr, nullptr),
                  nvx::Ok)
            << job.failureDetail();

        // The expected tree starts from the sample and drops the deleted and renamed names
        // together with all their descendants.
        Tree expected = sampleTree();
        for (const char *name : {"top/hello.txt", "top/nested", "top/nested/deeper",
                                 "top/nested/deeper/emptier", "top/sub", "top/sub/big.bin",
                                 "top/sub/zero.txt"})
            expected.erase(name);
        expected["top/moved"] = "/";
        expected["top/moved/big.bin"] = sampleTree()["top/sub/big.bin"];
        expected["top/moved/zero.txt"] = "";
        expected["top/moved/new.txt"] = "added later\n";
        expected["top/made"] = "/";
        EXPECT_EQ(peerTree(kind, archive), expected);

        // The Unicode-named entry was never touched and big.bin was only moved. Both must keep
        // their CRC, method and stored bytes, so unchanged entries are copied across rather than
        // compressed or encrypted again.
        if (kind.zipShaped) {
            const std::map<std::string, std::string> after =
                storedBytes(comparedZip(kind, archive, "after"));
            const std::string unicode = "top/Größe ünd 日本語.txt";
            EXPECT_EQ(after.at(unicode), before.at(unicode));
            EXPECT_EQ(after.at("top/moved/big.bin"), before.at("top/sub/big.bin"));
        }
    }
}

// How a change is made to fail, and what it must then return.
enum class Failure { Cancel, FullDisk, WrongPassword };

// The job is handed the same flag through setCancelFlag, and the first progress report sets it, so
// every change is cancelled at its first report.
struct CancelAtFirstReport {
    std::atomic<bool> flag{false};
    static void report(double, void *self)
    {
        static_cast<CancelAtFirstReport *>(self)->flag = true;
    }
};

TEST_F(ArchiveEditTest, CancelFullDiskOrWrongPasswordLeaveTheArchiveByteForByte)
{
    SKIP_WITHOUT_LINUX_PEERS();
    struct Case {
        const Kind &kind;
        Failure failure;
        int expected;
    };
    // Only kinds with a password get a WrongPassword case. The codes are WriteFailed for a cancel
    // or a full disk and WrongPasswordOrCorrupt for a bad password.
    const Case cases[] = {
        {kinds[0], Failure::Cancel, nvx::WriteFailed},
        {kinds[0], Failure::FullDisk, nvx::WriteFailed},
        {kinds[1], Failure::WrongPassword, nvx::WrongPasswordOrCorrupt},
        {kinds[1], Failure::FullDisk, nvx::WriteFailed},
        {kinds[2], Failure::Cancel, nvx::WriteFailed},
        {kinds[2], Failure::FullDisk, nvx::WriteFailed},
        {kinds[2], Failure::WrongPassword, nvx::WrongPasswordOrCorrupt},
        {kinds[4], Failure::Cancel, nvx::WriteFailed},
        {kinds[4], Failure::FullDisk, nvx::WriteFailed},
        {kinds[7], Failure::Cancel, nvx::WriteFailed},
        {kinds[7], Failure::FullDisk, nvx::WriteFailed},
        {kinds[7], Failure::WrongPassword, nvx::WrongPasswordOrCorrupt},
    };
    const std::string added = dir("new.txt").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind.file) + " failure " +
                     std::to_string(static_cast<int>(c.failure)));
        const fs::path archive = packed(c.kind);
        // The archive's bytes and the folder listing are taken before any change, for the
        // byte-for-byte and leftover-file checks.
        const std::string original = readFile(archive);
        const std::vector<std::string> namesBefore = namesIn(dir());
        // Each case runs add, delete and rename in turn, all against the same untouched archive.
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE("operation " + std::to_string(op));
            nvx::Job job;
            CancelAtFirstReport cancel;
            nvx::ProgressFn progress = nullptr;
            if (c.failure == Failure::Cancel) {
                job.setCancelFlag(&cancel.flag);
                progress = &CancelAtFirstReport::report;
            }
            const std::string password =
                c.failure == Failure::WrongPassword ? "not it" : c.kind.password;
            std::optional<FileSizeLimit> limit;
            // For FullDisk, the change runs under FileSizeLimit of 64 * 1024 = 65536 bytes.
            if (c.failure == Failure::FullDisk)
                limit.emplace(64 * 1024);
            const char *paths[] = {added.c_str()};
            const char *gone[] = {"top/hello.txt"};
            int result = nvx::Ok;
            if (op == 0)
                result = nvx::addToArchive(job, archive.c_str(), paths, 1, "", password.c_str(),
                                           progress, &cancel);
            else if (op == 1)
                result = nvx::deleteFromArchive(job, archive.c_str(), gone, 1, password.c_str(),
                                                progress, &cancel);
            else
                result = nvx::renameInArchive(job, archive.c_str(), "top/sub", "top/other",
                                              password.c_str(), progress, &cancel);
            // The limit is lifted as soon as the call returns, so the checks and the next packing
            // run without it.
            limit.reset();
            EXPECT_EQ(result, c.expected) << job.failureDetail();
            EXPECT_TRUE(readFile(archive) == original);
            // The same folder listing as before shows that no staging file was left beside the
            // archive.
            EXPECT_EQ(namesIn(dir()), namesBefore); // no staging file left beside it
        }
        // The archive is removed so the next case packs its kind afresh.
        fs::remove(archive);
    }
}

TEST_F(ArchiveEditTest, NamesFollowExtractionRulesAndAnAddedNameThatExistsFollowsTheJob)
{
    SKIP_WITHOUT_LINUX_PEERS();
    if (!haveTool("7z") || !haveTool("bsdtar"))
        GTEST_SKIP() << "7z and bsdtar are needed";
    writeFile(dir("drop") / "hello.txt", "the new hello\n");
    const std::string added = (dir("drop") / "hello.txt").string();
    const char *paths[] = {added.c_str()};
    // Covers one zip, one tar and the password-protected 7z.
    for (const Kind &kind : {kinds[0], kinds[3], kinds[7]}) {
        SCOPED_TRACE(kind.file);
        const fs::path archive = packed(kind);
        const std::string original = readFile(archive);
        nvx::Job job;
        // Refused before anything is written.
        const char *unsafe[] = {"../top/hello.txt"};
        // A path that climbs out with "../" is refused before anything is written, like a missing
        // name just below.
        EXPECT_EQ(nvx::deleteFromArchive(job, archive.c_str(), unsafe, 1, kind.password, nullptr, nullptr),
                  nvx::InvalidRequest);
        const char *missing[] = {"top/nothing"};
        EXPECT_EQ(nvx::deleteFromArchive(job, archive.c_str(), missing, 1, kind.password, nullptr, nullptr),
                  nvx::InvalidRequest);
        // Renaming onto a name that already exists, or moving a folder into itself, is refused.
        EXPECT_EQ(nvx::renameInArchive(job, archive.c_str(), "top/sub", "top/hello.txt", kind.password,
                                       nullptr, nullptr),
                  nvx::InvalidRequest);
        EXPECT_EQ(nvx::renameInArchive(job, archive.c_str(), "top/sub", "top/sub/in", kind.password,
                                       nullptr, nullptr),
                  nvx::InvalidRequest);
        // An absolute destination inside the archive is refused.
        EXPECT_EQ(nvx::addToArchive(job, archive.c_str(), paths, 1, "/abs", kind.password, nullptr, nullptr),
                  nvx::InvalidRequest);
        // A file cannot hold entries.
        EXPECT_EQ(nvx::addToArchive(job, archive.c_str(), paths, 1, "top/hello.txt/in",
                                    kind.password, nullptr, nullptr),
                  nvx::InvalidRequest);
        EXPECT_EQ(nvx::renameInArchive(job, archive.c_str(), "top/sub", "top/hello.txt/sub",
                                       kind.password, nullptr, nullptr),
                  nvx::InvalidRequest);
        // Nothing to do is no change, and the archive never goes into itself.
        const std::string self = archive.string();
        const char *itself[] = {self.c_str()};
        // Adding the archive into itself is skipped. With nothing left to add the call returns Ok,
        // and the bytes stay the same.
        EXPECT_EQ(nvx::addToArchive(job, archive.c_str(), itself, 1, "", kind.password, nullptr,
                                    nullptr),
                  nvx::Ok);
        EXPECT_TRUE(readFile(archive) == original);

        struct Choice {
            nvx::Overwrite way;
            Tree changes; // what the top folder holds afterwards, beyond the sample
        };
        // Skip leaves the sample as it was, Replace swaps in the new content, and KeepBoth adds
        // the new file with " (1)" before its extension.
        const Choice choices[] = {
            {nvx::Overwrite::Skip, {}},
            {nvx::Overwrite::Replace, {{"top/hello.txt", "the new hello\n"}}},
            {nvx::Overwrite::KeepBoth, {{"top/hello (1).txt", "the new hello\n"}}},
        };
        for (const Choice &choice : choices) {
            SCOPED_TRACE(static_cast<int>(choice.way));
            // A fresh archive for each choice, so one choice's result never carries into the next.
            packed(kind);
            nvx::Job asked;
            asked.setOverwrite(choice.way);
            ASSERT_EQ(nvx::addToArchive(asked, archive.c_str(), paths, 1, "top", kind.password, nullptr,
                                        nullptr),
                      nvx::Ok)
                << asked.failureDetail();
            Tree expected = sampleTree();
            for (const auto &[name, content] : choice.changes)
                expected[name] = content;
            EXPECT_EQ(peerTree(kind, archive), expected);
        }
    }
}

TEST_F(ArchiveEditTest, SevenZipNamesHiddenBehindThePasswordStayHidden)
{
    SKIP_WITHOUT_LINUX_PEERS();
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    const fs::path archive = dir("hidden.7z");
    std::string log;
    ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -mhe=on -psecret " + quote(archive) +
                      " top",
                  &log),
              0)
        << log;
    nvx::Job job;
    const char *gone[] = {"top/hello.txt"};
    ASSERT_EQ(nvx::deleteFromArchive(job, archive.c_str(), gone, 1, "secret", nullptr, nullptr),
              nvx::Ok)
        << job.failureDetail();
    // Listing with an empty password and no stdin to answer on must not show any names, so the
    // rewritten 7z still hides its header. The status is ignored because this 7z call is expected
    // to fail.
    run("7z l -p " + quote(archive) + " </dev/null", &log);
    EXPECT_EQ(log.find("top/sub/big.bin"), std::string::npos) << log;
    ASSERT_EQ(run("7z l -psecret " + quote(archive), &log), 0) << log;
    // With the right password the names that were kept are listed, and the deleted one is gone.
    EXPECT_NE(log.find("top/sub/big.bin"), std::string::npos) << log;
    EXPECT_EQ(log.find("top/hello.txt"), std::string::npos) << log;
}

} // namespace
