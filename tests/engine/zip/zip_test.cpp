// Zip archives and the .nvx container through the engine's entry points:
// round trips, the container's shape, what packing writes, failures that must
// leave the destination alone, damaged and hostile archives, and the
// temporary files that hold the user's data in clear.
#include "nvx.h"
#include "testutil.h"
#include "zip/zip_archive.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <sys/stat.h>

namespace {

using namespace testutil;

int pack(const std::vector<fs::path> &inputs, const fs::path &dest, const char *password,
         nvx::ProgressFn progress = nullptr, void *user = nullptr, nvx::Job *job = nullptr)
{
    return testutil::packInputs(inputs, dest, password, progress, user, job);
}

// The Job overload is taken only when a job is given, so a cancel flag set on that job is seen
// during extraction; without one the plain overload runs.
int extract(const fs::path &archive, const fs::path &dest, const char *password,
            nvx::ProgressFn progress = nullptr, void *user = nullptr, nvx::Job *job = nullptr)
{
    if (job)
        return nvx::extractArchive(*job, archive.c_str(), dest.c_str(), password, progress, user);
    return nvx::extractArchive(archive.c_str(), dest.c_str(), password, progress, user);
}

struct EntryInfo {
    std::string name;
    zip_uint16_t encryption = 0;
};

// Lists every entry's name and encryption method in index order; an archive libzip cannot open
// yields an empty list, and zip_discard closes it without writing anything back.
std::vector<EntryInfo> entriesOf(const fs::path &archive)
{
    std::vector<EntryInfo> entries;
    int error = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // An entry whose name libzip cannot report is recorded as an empty string.
        entries.push_back({st.name ? st.name : "", st.encryption_method});
    }
    zip_discard(za);
    return entries;
}

struct NewEntry {
    std::string name;
    std::string data;
    bool encrypt = false;
};

// Writes a zip with libzip directly, for shapes the engine would never pack.
void makeZip(const fs::path &path, const std::vector<NewEntry> &entries, const char *password)
{
    int error = 0;
    // ZIP_TRUNCATE discards whatever the file held, so a test may rebuild the same path case after
    // case.
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // ASSERT_* in a void helper only returns from the helper; the calling test keeps running with
    // the failure recorded.
    ASSERT_NE(za, nullptr);
    for (const NewEntry &entry : entries) {
        // With freep 0 libzip neither copies nor frees the buffer; it reads entry.data at
        // zip_close, so `entries` must outlive that call, which it does as a reference parameter.
        zip_source_t *source = zip_source_buffer(za, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(za, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        if (entry.encrypt) {
            // Encryption is applied only to entries flagged `encrypt`; the password goes unused
            // otherwise.
            ASSERT_EQ(zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                              password),
                      0);
        }
    }
    ASSERT_EQ(zip_close(za), 0);
}

// The byte offset where the first entry's stored data begins (after its local header).
size_t firstEntryDataOffset(const std::string &archive)
{
    // Reads a little-endian 16-bit field at byte `at`; the unsigned char cast keeps bytes at or
    // above 0x80 from sign-extending.
    const auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    // A local file header is 30 fixed bytes followed by the name (length at offset 26) and the
    // extra field (length at 28); a name of 8 bytes with an extra field of 11 puts the data at 30
    // + 8 + 11 = 49.
    return 30 + le16(26) + le16(28);
}

struct ProgressLog {
    std::vector<double> fractions;
    // Progress callback: `user` must point to a ProgressLog, and each report is appended in
    // arrival order.
    static void record(double fraction, void *user)
    {
        static_cast<ProgressLog *>(user)->fractions.push_back(fraction);
    }
    // True when every fraction lies in [0, 1] and none is smaller than the one before; an empty
    // log passes.
    bool monotonicWithin01() const
    {
        double last = 0.0;
        for (const double f : fractions) {
            if (f < last || f < 0.0 || f > 1.0)
                return false;
            last = f;
        }
        return true;
    }
};

class ZipTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Each test starts with sampleTree() written under src, and top() is the folder inside it
        // that most tests pack.
        makeTree(dir("src"), sampleTree());
    }
    fs::path top() const { return dir("src") / "top"; }
};

TEST_F(ZipTest, RoundTripsGiveBackThePackedTree)
{
    const struct {
        const char *name;
        const char *password;
        // Set for the container cases, whose packing and extraction each run through an inner zip
        // and so report in two halves.
        bool twoStages;
    } cases[] = {
        {"out.nvx", "s3cret pässword", true},
        {"backup.dat", "pw", true}, // an unknown name is packed as a container
        {"out.zip", "", false},
        {"out.zip", "pw", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (*c.password ? " with password" : ""));
        const fs::path archive = dir(c.name);
        const fs::path dest = dir("dest");
        ProgressLog packed;
        // Progress is recorded while packing so its range and order can be checked before the
        // archive is read back.
        ASSERT_EQ(pack({top()}, archive, c.password, ProgressLog::record, &packed), nvx::Ok);
        EXPECT_TRUE(packed.monotonicWithin01());
        ASSERT_FALSE(packed.fractions.empty());
        // libzip reports at most once per percent, so the last report may fall just short.
        EXPECT_GE(packed.fractions.back(), 0.98);
        // A password is reported as needed exactly when one was given; the "" case packs an
        // unencrypted zip.
        EXPECT_EQ(nvx::pathNeedsPassword(archive.c_str()), *c.password != '\0');
        EXPECT_TRUE(nvx::pathIsSupported(archive.c_str()));

        ProgressLog extracted;
        ASSERT_EQ(extract(archive, dest, c.password, ProgressLog::record, &extracted), nvx::Ok);
        EXPECT_EQ(readTree(dest), sampleTree());
        EXPECT_TRUE(extracted.monotonicWithin01());
        ASSERT_FALSE(extracted.fractions.empty());
        // Unlike packing, extraction must end exactly at 1.0.
        EXPECT_NEAR(extracted.fractions.back(), 1.0, 1e-9);
        if (c.twoStages) {
            // Both halves are reported, packing and extracting.
            for (const ProgressLog *log : {&packed, &extracted}) {
                EXPECT_TRUE(std::any_of(log->fractions.begin(), log->fractions.end(),
                                        [](double f) { return f > 0.0 && f <= 0.5; }));
                EXPECT_TRUE(std::any_of(log->fractions.begin(), log->fractions.end(),
                                        [](double f) { return f > 0.5; }));
            }
        }
        // The archive names repeat across cases ("out.zip" twice), so both outputs are removed
        // before the next case.
        fs::remove_all(dest);
        fs::remove(archive);
    }
}

TEST_F(ZipTest, ContainerHasOneAesEntryNamedByATokenHoldingAPlainZip)
{
    const fs::path archive = dir("out.nvx");
    ASSERT_EQ(pack({top()}, archive, "pw"), nvx::Ok);
    const std::vector<EntryInfo> outer = entriesOf(archive);
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer[0].encryption, ZIP_EM_AES_256);
    // 16 lowercase hex digits plus ".zip" make 20 characters, so the first non-hex character, the
    // dot, sits at index 16.
    ASSERT_EQ(outer[0].name.size(), 20u);
    EXPECT_EQ(outer[0].name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_TRUE(outer[0].name.ends_with(".zip"));

    int error = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    // Starting at -1 shows that zip_get_archive_comment actually wrote the length; 0 then means
    // the container has no archive comment.
    int commentLength = -1;
    zip_get_archive_comment(za, &commentLength, 0);
    EXPECT_EQ(commentLength, 0);
    EXPECT_TRUE(nvx::isContainer(za));
    zip_discard(za);

    // Unwrapped by hand, the inner archive is a plain zip of the tree.
    nvx::Job job;
    // extractZip unpacks a single stage over the whole 0.0–1.0 progress range, so the inner zip
    // lands in stage1 as a file rather than being unwrapped.
    ASSERT_EQ(nvx::extractZip(job, archive, dir("stage1"), "pw", nullptr, nullptr, 0.0, 1.0),
              nvx::Ok);
    const fs::path inner = dir("stage1") / outer[0].name;
    for (const EntryInfo &entry : entriesOf(inner))
        EXPECT_EQ(entry.encryption, ZIP_EM_NONE) << entry.name;
    // The inner archive needs no password: all of the secrecy is in the outer AES layer.
    EXPECT_FALSE(nvx::zipNeedsPassword(inner));
}

TEST_F(ZipTest, WrongPasswordFailsAndTheContainerWritesNothing)
{
    for (const char *name : {"out.nvx", "out.zip"}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        ASSERT_EQ(pack({top()}, archive, "right"), nvx::Ok);
        const fs::path dest = dir("dest");
        // A wrong, an empty and a null password all produce the same result code.
        EXPECT_EQ(extract(archive, dest, "wrong"), nvx::WrongPasswordOrCorrupt);
        EXPECT_EQ(extract(archive, dest, ""), nvx::WrongPasswordOrCorrupt);
        EXPECT_EQ(extract(archive, dest, nullptr), nvx::WrongPasswordOrCorrupt);
        // Only the container is checked for an empty destination; as PackedLayout shows, a plain
        // zip stores its folder entries unencrypted.
        if (std::string(name) == "out.nvx") {
            EXPECT_TRUE(!fs::exists(dest) || fs::is_empty(dest)) << "the destination received files";
        }
        fs::remove_all(dest);
    }
}

TEST_F(ZipTest, FailedPacksLeaveTheDestinationAsItWas)
{
    const struct {
        const char *dest;
        const char *password;
        // False in the first case, whose input exists; its failure comes from the missing
        // password, which is why its expected result is WriteFailed rather than CannotOpen.
        bool missingInput;
    } cases[] = {
        {"old.nvx", "", false}, // a container needs a password
        {"old.nvx", "pw", true},
        {"old.zip", "", true},
        {"old.zip", "pw", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dest) + (c.missingInput ? " missing input" : " no password"));
        const fs::path dest = dir(c.dest);
        writeFile(dest, "what was here before");
        std::vector<fs::path> inputs{top(), dir("src") / "no such file"};
        if (!c.missingInput)
            inputs.pop_back();
        // A source that does not exist cannot be opened.
        const int expected = c.missingInput ? nvx::CannotOpen : nvx::WriteFailed;
        EXPECT_EQ(pack(inputs, dest, c.password), expected);
        // The earlier file of that name must keep its bytes, and no temporary file may stay
        // behind.
        EXPECT_EQ(readFile(dest), "what was here before");
        EXPECT_TRUE(tempLeftovers().empty());
        // A missing destination stays missing.
        fs::remove(dest);
        // The same failure with no destination present must not create one.
        EXPECT_EQ(pack(inputs, dest, c.password), expected);
        EXPECT_FALSE(fs::exists(dest));
    }
    // Below the top level, what cannot be read fails the pack: a FIFO.
    ASSERT_EQ(::mkfifo((top() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(pack({top()}, dir("tree.zip"), ""), nvx::WriteFailed);
    EXPECT_FALSE(fs::exists(dir("tree.zip")));
}

TEST_F(ZipTest, PackedLayout)
{
    fs::create_directories(dir("a/empty"));
    fs::create_directories(dir("b/outer/inner"));
    writeFile(dir("x/same.txt"), "first");
    writeFile(dir("y/same.txt"), "second");

    // A folder given as input is entered under its last component, and an empty one still gets its
    // own entry.
    ASSERT_EQ(pack({dir("a/empty")}, dir("empty.zip"), ""), nvx::Ok);
    const std::vector<EntryInfo> empty = entriesOf(dir("empty.zip"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].name, "empty/");

    ASSERT_EQ(pack({dir("b/outer")}, dir("nested.zip"), ""), nvx::Ok);
    // Every folder has its entry, before what it holds.
    const std::vector<EntryInfo> nested = entriesOf(dir("nested.zip"));
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].name, "outer/");
    EXPECT_EQ(nested[1].name, "outer/inner/");

    // Two inputs with the same base name give a single entry, and the later input's content is the
    // one extracted.
    ASSERT_EQ(pack({dir("x/same.txt"), dir("y/same.txt")}, dir("same.zip"), ""), nvx::Ok);
    ASSERT_EQ(entriesOf(dir("same.zip")).size(), 1u);
    ASSERT_EQ(extract(dir("same.zip"), dir("same"), ""), nvx::Ok);
    EXPECT_EQ(readFile(dir("same/same.txt")), "second");

    // An input named with a trailing separator still enters under its own name.
    ASSERT_EQ(pack({dir("a/empty/")}, dir("slash.zip"), ""), nvx::Ok);
    ASSERT_EQ(entriesOf(dir("slash.zip")).size(), 1u);
    EXPECT_EQ(entriesOf(dir("slash.zip"))[0].name, "empty/");

    // With a password, only file entries are AES-encrypted; folder entries (names ending in '/')
    // stay ZIP_EM_NONE.
    ASSERT_EQ(pack({top()}, dir("aes.zip"), "pw"), nvx::Ok);
    size_t files = 0;
    for (const EntryInfo &entry : entriesOf(dir("aes.zip"))) {
        const bool isDir = entry.name.ends_with('/');
        files += isDir ? 0 : 1;
        EXPECT_EQ(entry.encryption, isDir ? ZIP_EM_NONE : ZIP_EM_AES_256) << entry.name;
    }
    // The packed tree under top holds four regular files.
    EXPECT_EQ(files, 4u);
}

TEST_F(ZipTest, OnlyTheContainerShapeIsUnwrapped)
{
    // The inner archive holds only hello.txt, so a case that unwraps yields just that name.
    ASSERT_EQ(pack({top() / "hello.txt"}, dir("inner.zip"), ""), nvx::Ok);
    const std::string inner = readFile(dir("inner.zip"));
    const struct {
        const char *label;
        std::vector<NewEntry> entries;
        bool container;
        // The container cases show that only one AES entry whose last component ends in ".zip", in
        // any letter case and in any folder, is unwrapped; a ".zip" in a folder component, a plain
        // entry, another extension or a second entry all extract as stored.
        std::vector<std::string> expected; // what lands in the destination
    } cases[] = {
        {"single AES BACKUP.ZIP", {{"BACKUP.ZIP", inner, true}}, true, {"hello.txt"}},
        {"single AES entry in a folder", {{"dir/x.Zip", inner, true}}, true, {"hello.txt"}},
        {"single AES data.bin", {{"data.bin", inner, true}}, false, {"data.bin"}},
        {"single plain .zip", {{"plain.zip", inner, false}}, false, {"plain.zip"}},
        {"two entries", {{"a.zip", inner, true}, {"b.txt", "b", false}}, false, {"a.zip", "b.txt"}},
        {"dot before the folder", {{"x.zip/data", inner, true}}, false, {"x.zip", "x.zip/data"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path archive = dir("shape.zip");
        // The same path is rebuilt for each case; makeZip truncates it first.
        makeZip(archive, c.entries, "pw");
        int error = 0;
        zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(za, nullptr);
        EXPECT_EQ(nvx::isContainer(za), c.container);
        zip_discard(za);

        const fs::path dest = dir("dest");
        ASSERT_EQ(extract(archive, dest, "pw"), nvx::Ok);
        std::vector<std::string> names;
        for (const auto &[name, content] : readTree(dest))
            names.push_back(name);
        EXPECT_EQ(names, c.expected);
        fs::remove_all(dest);
    }
}

// The plain inner archive never has a name: while a package is packed or
// read, the file the engine holds beside it is owner-only and already
// deleted, so nothing outlives the process, and the temporary directory is
// not used at all.
TEST_F(ZipTest, InnerArchiveIsStagedWithoutAName)
{
    // Watch::look runs on each progress report, counting named files in tmp and inspecting every
    // descriptor this process has open via /proc/self/fd.
    struct Watch {
        fs::path tmp;
        fs::path near; // the folder of the package or the destination
        size_t reports = 0;
        size_t namedFiles = 0;
        size_t unnamedScratch = 0;
        std::vector<std::string> bad;
        static void look(double, void *user)
        {
            auto *w = static_cast<Watch *>(user);
            ++w->reports;
            w->namedFiles += namesIn(w->tmp).size();
            for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const std::string target = fs::read_symlink(fd.path(), ec).string();
                if (ec)
                    continue;
                // Any open descriptor into the temporary directory counts as a failure.
                if (target.starts_with(w->tmp.string())) {
                    w->bad.push_back(target);
                    continue;
                }
                // Only descriptors whose file is next to the package or destination and already
                // unlinked (Linux appends " (deleted)" to the link target) count as scratch.
                if (!target.starts_with(w->near.string() + "/") || !target.ends_with(" (deleted)"))
                    continue;
                struct stat st {};
                // stat through /proc/self/fd/N follows the link to the open file itself, so it
                // still works after the file has been unlinked.
                ASSERT_EQ(::stat(fd.path().c_str(), &st), 0);
                if ((st.st_mode & 07777) == 0600)
                    ++w->unnamedScratch;
                else
                    w->bad.push_back(target);
            }
        }
    };
    ::umask(022);
    // `near` is the test's temporary root, which holds both out.nvx and dest.
    Watch packing{dir("tmp"), dir(), 0, 0, 0, {}};
    ASSERT_EQ(pack({top()}, dir("out.nvx"), "pw", Watch::look, &packing), nvx::Ok);
    EXPECT_GT(packing.reports, 0u);
    EXPECT_EQ(packing.namedFiles, 0u);
    EXPECT_GT(packing.unnamedScratch, 0u);
    // gtest evaluates the streamed message only on failure, when `bad` is non-empty, so front() is
    // never called on an empty vector.
    EXPECT_TRUE(packing.bad.empty()) << packing.bad.front();

    Watch extracting{dir("tmp"), dir(), 0, 0, 0, {}};
    ASSERT_EQ(extract(dir("out.nvx"), dir("dest"), "pw", Watch::look, &extracting), nvx::Ok);
    EXPECT_EQ(extracting.namedFiles, 0u);
    EXPECT_GT(extracting.unnamedScratch, 0u);
    EXPECT_TRUE(extracting.bad.empty()) << extracting.bad.front();
    EXPECT_EQ(readTree(dir("dest")), readTree(dir("src")));
}

TEST_F(ZipTest, CancelLeavesNothingBehind)
{
    std::atomic<bool> flag{false};
    // Raises the cancel flag on the first progress report, so the job stops soon after it starts.
    const auto raise = [](double, void *user) { static_cast<std::atomic<bool> *>(user)->store(true); };
    // The archive for the extraction case is packed first, without a job, so nothing cancels it.
    ASSERT_EQ(pack({top()}, dir("ready.nvx"), "pw"), nvx::Ok);

    for (const char *name : {"cancelled.nvx", "cancelled.zip"}) {
        SCOPED_TRACE(name);
        flag = false;
        nvx::Job job;
        job.setCancelFlag(&flag);
        // A cancelled pack reports WriteFailed, and neither the destination nor any temporary file
        // may be left.
        EXPECT_EQ(pack({top()}, dir(name), "pw", raise, &flag, &job), nvx::WriteFailed);
        EXPECT_FALSE(fs::exists(dir(name)));
        EXPECT_TRUE(tempLeftovers().empty());
    }
    flag = false;
    nvx::Job job;
    job.setCancelFlag(&flag);
    // Cancelling the two-stage extraction must also remove its scratch files.
    EXPECT_EQ(extract(dir("ready.nvx"), dir("dest"), "pw", raise, &flag, &job), nvx::WriteFailed);
    EXPECT_TRUE(tempLeftovers().empty());
}

TEST_F(ZipTest, DamagedAesDataFails)
{
    // Incompressible data, so the byte we flip lies well inside the encrypted stream.
    writeFile(dir("in/data.bin"), bytes(100 * 1024, 7));
    ASSERT_EQ(pack({dir("in/data.bin")}, dir("aes.zip"), "pw"), nvx::Ok);
    std::string archive = readFile(dir("aes.zip"));
    // With incompressible input the stored data is about 100 KiB, so 50 KiB past its start lies in
    // the middle of the encrypted stream.
    archive[firstEntryDataOffset(archive) + 50 * 1024] ^= 0x01;
    writeFile(dir("damaged.zip"), archive);
    // A single flipped bit is reported the same way as a wrong password.
    EXPECT_EQ(extract(dir("damaged.zip"), dir("dest"), "pw"), nvx::WrongPasswordOrCorrupt);
}

// Where the data of the entry named `name` begins; npos when it is not there.
size_t entryDataOffset(const std::string &archive, const std::string &name)
{
    const auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    // The length is given explicitly so that the string holds exactly the four signature bytes.
    const std::string signature("PK\x03\x04", 4);
    // Stored data can contain the signature too, so each match is accepted only when the name
    // field that follows equals `name`; the search resumes 4 bytes past every match.
    for (size_t at = archive.find(signature); at != std::string::npos;
         at = archive.find(signature, at + 4)) {
        const size_t nameLength = le16(at + 26);
        // Compares at most nameLength bytes at offset 30 with `name`, so a longer name sharing the
        // same prefix does not match.
        if (archive.compare(at + 30, nameLength, name) == 0)
            return at + 30 + nameLength + le16(at + 28);
    }
    return std::string::npos;
}

// Forty incompressible files under src/in; their tree as read back.
Tree makeManyEntries(const fs::path &src)
{
    Tree tree;
    for (unsigned i = 0; i < 40; ++i)
        tree["in/f" + std::to_string(i) + ".bin"] = bytes(64 * 1024 + i, i + 1);
    makeTree(src, tree);
    // Returning the tree as read back gives the same keys that readTree later reports for the
    // destination.
    return readTree(src);
}

// Which of `expected` came out, each checked whole (without printing data).
std::vector<std::string> wholeFilesIn(const Tree &out, const Tree &expected)
{
    std::vector<std::string> names;
    for (const auto &[name, data] : out) {
        const auto it = expected.find(name);
        // Every file that came out must exist in `expected` with identical bytes; its name is
        // returned even when the check fails.
        EXPECT_TRUE(it != expected.end() && it->second == data) << name << " is not whole";
        names.push_back(name);
    }
    return names;
}

// Entries of one archive are extracted on several threads: damage in one of
// them still fails the whole with 2 and keeps only that entry out, and the
// progress still only grows.
TEST_F(ZipTest, OneDamagedEntryAmongManyIsTheOnlyOneMissing)
{
    const Tree tree = makeManyEntries(dir("many"));
    // A null password packs a plain zip, and "pw" packs one with AES entries.
    for (const char *password : {static_cast<const char *>(nullptr), "pw"}) {
        SCOPED_TRACE(password ? "AES" : "plain");
        ASSERT_EQ(pack({dir("many/in")}, dir("a.zip"), password), nvx::Ok);
        std::string archive = readFile(dir("a.zip"));
        const size_t at = entryDataOffset(archive, "in/f17.bin");
        ASSERT_NE(at, std::string::npos);
        // f17's stored data is over 64 KiB, so 40000 bytes in is inside it.
        archive[at + 40000] ^= 0x01;
        writeFile(dir("damaged.zip"), archive);

        fs::remove_all(dir("dest"));
        ProgressLog log;
        EXPECT_EQ(extract(dir("damaged.zip"), dir("dest"), password, ProgressLog::record, &log),
                  nvx::WrongPasswordOrCorrupt);
        // Every other entry, and nothing else: no temporary file either.
        std::vector<std::string> expected;
        for (const auto &entry : tree) {
            if (entry.first != "in/f17.bin")
                expected.push_back(entry.first);
        }
        const std::vector<std::string> out = wholeFilesIn(readTree(dir("dest")), tree);
        std::vector<std::string> difference;
        // The algorithm needs sorted ranges; both lists are built in the iteration order of a
        // Tree. Any name missing or extra ends up in `difference`.
        std::set_symmetric_difference(out.begin(), out.end(), expected.begin(), expected.end(),
                                      std::back_inserter(difference));
        // front() is evaluated only when the expectation fails, that is, when `difference` is
        // non-empty.
        EXPECT_TRUE(difference.empty()) << "first difference: " << difference.front();
        // Progress from the worker threads must never decrease, even when one entry fails.
        EXPECT_TRUE(std::is_sorted(log.fractions.begin(), log.fractions.end()));
        EXPECT_TRUE(tempLeftovers().empty());
    }
}

TEST_F(ZipTest, CancelAmongManyEntriesLeavesNoPartialFile)
{
    const Tree tree = makeManyEntries(dir("many"));
    ASSERT_EQ(pack({dir("many/in")}, dir("a.zip"), nullptr), nvx::Ok);
    struct CancelAt {
        std::atomic<bool> flag{false};
        static void progress(double fraction, void *user)
        {
            // The flag is raised once progress reaches 30%, after some entries are done but before
            // all are.
            if (fraction >= 0.3)
                static_cast<CancelAt *>(user)->flag = true;
        }
    } cancel;
    nvx::Job job;
    job.setCancelFlag(&cancel.flag);
    EXPECT_EQ(extract(dir("a.zip"), dir("dest"), nullptr, CancelAt::progress, &cancel, &job),
              nvx::WriteFailed);
    // What is there came out whole; the rest is not there at all.
    EXPECT_LT(wholeFilesIn(readTree(dir("dest")), tree).size(), tree.size());
    EXPECT_TRUE(tempLeftovers().empty());
}

TEST_F(ZipTest, DamagedAuthenticationCodeOfAnEmptyEntryFails)
{
    writeFile(dir("in/empty.txt"), "");
    ASSERT_EQ(pack({dir("in/empty.txt")}, dir("aes.zip"), "pw"), nvx::Ok);
    // A good extraction first shows that the failure below comes from the damage alone.
    ASSERT_EQ(extract(dir("aes.zip"), dir("good"), "pw"), nvx::Ok);

    std::string archive = readFile(dir("aes.zip"));
    int error = 0;
    zip_t *za = zip_open(dir("aes.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    // comp_size is the length of the stored data; an empty AES entry stores no ciphertext, only
    // its header and code.
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    zip_discard(za);
    // The code is the last 10 bytes of the stored data.
    archive[firstEntryDataOffset(archive) + st.comp_size - 1] ^= 0x01;
    writeFile(dir("damaged.zip"), archive);
    EXPECT_EQ(extract(dir("damaged.zip"), dir("dest"), "pw"), nvx::WrongPasswordOrCorrupt);
}

TEST_F(ZipTest, WhatIsNotAnArchiveCannotBeOpened)
{
    writeFile(dir("zero.zip"), "");
    writeFile(dir("zero"), "");
    writeFile(dir("text.zip"), "this is not an archive\n");
    writeFile(dir("text.nvx"), std::string(4096, 'x'));
    // An empty file, one without an extension, text under two archive extensions, and a missing
    // path are each refused the same way.
    for (const char *name : {"zero.zip", "zero", "text.zip", "text.nvx", "missing.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(extract(dir(name), dir("dest"), "pw"), nvx::CannotOpen);
        EXPECT_FALSE(nvx::pathIsSupported(dir(name).c_str()));
        EXPECT_FALSE(nvx::pathNeedsPassword(dir(name).c_str()));
    }
    // A failed open never creates the destination.
    EXPECT_FALSE(fs::exists(dir("dest")));
}

TEST_F(ZipTest, WriteErrorCountsAsFailure)
{
    ASSERT_EQ(pack({top()}, dir("out.zip"), ""), nvx::Ok);
    // The disk fills up while the big file is written; the user's file of that name stays.
    writeFile(dir("dest/top/sub/big.bin"), "mine");
    {
        // The size limit exists only inside this block, so the reads after it run without it.
        const FileSizeLimit full(16384);
        // A full disk is a failure to write, with the path, not damage.
        EXPECT_EQ(extract(dir("out.zip"), dir("dest"), ""), nvx::WriteFailed);
        // The detail names the path that failed together with the system's reason.
        EXPECT_NE(std::string(nvx::lastFailureDetail()).find("dest/top/sub/big.bin\": File too large"),
                  std::string::npos)
            << nvx::lastFailureDetail();
    }
    EXPECT_EQ(readFile(dir("dest/top/sub/big.bin")), "mine");
    // Only big.bin and zero.txt remain in sub, so no scratch file is left beside them.
    EXPECT_EQ(namesIn(dir("dest/top/sub")), (std::vector<std::string>{"big.bin", "zero.txt"}));
    EXPECT_EQ(readFile(dir("dest/top/hello.txt")), "hello, world\n"); // the others still land
}

TEST_F(ZipTest, EmptyArchiveReportsNoProgress)
{
    // Two entries with no data give the extraction nothing to measure.
    makeZip(dir("empties.zip"), {{"a.txt", "", false}, {"b.txt", "", false}}, nullptr);
    ProgressLog log;
    EXPECT_EQ(extract(dir("empties.zip"), dir("dest"), "", ProgressLog::record, &log), nvx::Ok);
    // No progress is reported at all, yet the files are still created.
    EXPECT_TRUE(log.fractions.empty());
    EXPECT_TRUE(fs::exists(dir("dest/b.txt")));
}

} // namespace

// Files whose names are new are named by the workers, in any order; a later
// entry of a name already taken still wins, even right behind a large one
// that takes longer, plain or encrypted, and nothing but the entries is left.
TEST_F(ZipTest, ALaterEntryOfTheSameNameWinsAmongManySmallOnes)
{
    // 3 MiB (3 << 20 = 3145728 bytes) filled below with varying bytes, so the large entry takes
    // far longer than the small ones.
    std::string large(3 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<NewEntry> entries;
    for (int i = 0; i < 100; ++i)
        entries.push_back({"new/f" + std::to_string(i) + ".txt", std::string(100 + i, 'a' + i % 26)});
    // libzip writes no name twice: the later ones are renamed in the bytes.
    for (const char *folder : {"", "new/", "new/deeper/"}) {
        // Each folder gets the large same.txt followed by a small samX.txt, which is renamed in
        // the bytes below.
        entries.push_back({std::string(folder) + "same.txt", large});
        entries.push_back({std::string(folder) + "samX.txt", "second"});
    }
    for (const char *password : {static_cast<const char *>(nullptr), "pw"}) {
        SCOPED_TRACE(password ? "AES" : "plain");
        makeZip(dir("dup.zip"), entries, password);
        std::string bytes = readFile(dir("dup.zip"));
        // Each search starts from the beginning, and rewriting byte 3 turns the match into
        // "same.txt", so the loop stops once no "samX.txt" is left in any header.
        for (size_t at = bytes.find("samX.txt"); at != std::string::npos; at = bytes.find("samX.txt"))
            bytes[at + 3] = 'e';
        writeFile(dir("dup.zip"), bytes);
        fs::remove_all(dir("dest"));
        ASSERT_EQ(extract(dir("dup.zip"), dir("dest"), password), nvx::Ok);
        for (const char *name : {"same.txt", "new/same.txt", "new/deeper/same.txt"})
            EXPECT_EQ(readFile(dir("dest") / name), "second") << name;
        EXPECT_EQ(readFile(dir("dest/new/f99.txt")), std::string(199, 'a' + 99 % 26));
        size_t files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(dir("dest")))
            files += entry.is_regular_file() ? 1 : 0;
        // 100 small files plus one same.txt in each of 3 folders make 103; the duplicate names
        // collapse to one file each.
        EXPECT_EQ(files, 103u);
    }
}
