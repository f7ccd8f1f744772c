// The 7-Zip library bridge against the real library and the real 7z tool.
#include "testutil.h"

#include "nvx.h"
#include "sevenzip/p7_interfaces.h"
#include "sevenzip/sevenzip.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

using namespace testutil;

namespace {

// Stdin comes from /dev/null so a password prompt fails instead of waiting; returns the combined
// output and, when asked, the exit status.
std::string sevenZ(const std::string &args, int *status = nullptr)
{
    std::string out;
    const int rc = run("7z " + args + " </dev/null", &out);
    if (status)
        *status = rc;
    return out;
}

int packPaths(const std::vector<fs::path> &inputs, const fs::path &dest, const char *password)
{
    return testutil::packInputs(inputs, dest, password);
}

int extract(const fs::path &archive, const fs::path &dest, const char *password)
{
    // Extracts without a progress callback or its user data.
    return nvx::extractArchive(archive.c_str(), dest.c_str(), password, nullptr, nullptr);
}

// "Key = value" lines of `7z l -slt`, one map per item, keyed by path.
std::map<std::string, std::map<std::string, std::string>> listItems(const fs::path &archive)
{
    // Lines before the first "----------" separator describe the archive itself and are skipped;
    // after it, each blank line ends one item's block, stored under its Path value, e.g. "Path =
    // top/a.txt", "Size = 1", blank gives items["top/a.txt"] with both keys; a block without a
    // Path is dropped.
    std::map<std::string, std::map<std::string, std::string>> items;
    std::istringstream lines(sevenZ("l -slt " + quote(archive)));
    std::string line;
    bool inItems = false;
    std::map<std::string, std::string> current;
    auto flush = [&] {
        if (current.count("Path"))
            items[current["Path"]] = current;
        current.clear();
    };
    while (std::getline(lines, line)) {
        if (line.rfind("----------", 0) == 0) {
            inItems = true;
            continue;
        }
        if (!inItems)
            continue;
        if (line.empty()) {
            flush();
            continue;
        }
        // Splits at the first " = ", so a value containing " = " stays whole; lines without it are
        // ignored.
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos)
            current[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // Keeps the last item when the output does not end with a blank line.
    flush();
    return items;
}

std::string libraryFileOf(void *symbol)
{
    Dl_info info{};
    // dladdr maps an address to the shared object that holds it; a null symbol or a failed lookup
    // gives "".
    return symbol && dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

class SevenZipTest : public TempDirTest {
  protected:
    // Each test skips unless both the library and the 7z tool are present, since the tests check
    // archives in both directions.
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (!nvx::sevenZipLibrary().available())
            GTEST_SKIP() << "the 7-Zip library (p7zip-full) is not installed";
        if (!haveTool("7z"))
            GTEST_SKIP() << "the 7z tool is not installed";
    }
};

TEST_F(SevenZipTest, AesArchiveListsNamesAndNeedsPassword)
{
    // With the library loaded the 7z kind reports 7; the test without the library expects 3.
    EXPECT_EQ(nvx::capsOfKind(nvx::SevenZip), 7);
    const Tree tree = sampleTree();
    makeTree(dir("src"), tree);
    const fs::path archive = dir("out.7z");
    ASSERT_EQ(packPaths({dir("src/top")}, archive, "s3cret pass"), nvx::Ok);

    // Names are readable without the password; every file is encrypted.
    const auto items = listItems(archive);
    // Every tree entry must be listed by its relative path; folders ("/") and empty files carry no
    // data, so only the other files are checked for the "+" mark.
    for (const auto &[rel, content] : tree) {
        ASSERT_TRUE(items.count(rel)) << rel;
        if (content != "/" && !content.empty()) {
            EXPECT_EQ(items.at(rel).at("Encrypted"), "+") << rel;
        }
    }
    // Equal counts mean the archive holds no extra items.
    EXPECT_EQ(items.size(), tree.size());

    int status = -1;
    // The password holds a space, so it goes inside shell single quotes.
    sevenZ("t -p's3cret pass' " + quote(archive), &status);
    EXPECT_EQ(status, 0);
    sevenZ("t -pwrong " + quote(archive), &status);
    EXPECT_NE(status, 0);

    sevenZ("x -p's3cret pass' -o" + quote(dir("peer")) + " " + quote(archive), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readTree(dir("peer")), tree);

    std::vector<double> reports;
    // The capture-free lambda converts to the plain callback type; the user pointer carries the
    // vector that gathers the fractions.
    ASSERT_EQ(
        nvx::extractArchive(
            archive.c_str(), dir("ours").c_str(), "s3cret pass",
            [](double f, void *user) { static_cast<std::vector<double> *>(user)->push_back(f); },
            &reports),
        nvx::Ok);
    EXPECT_EQ(readTree(dir("ours")), tree);
    ASSERT_FALSE(reports.empty());
    // The last report must be exactly 1.0 and every report must lie within 0 to 1.
    EXPECT_EQ(reports.back(), 1.0);
    for (const double f : reports)
        EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;
}

TEST_F(SevenZipTest, FoldersAndFilesCarryAttributesAndWholeSecondTimes)
{
    makeTree(dir("src"), {{"box", "/"}, {"box/inner", "/"}, {"box/a.txt", "a"}});
    // 2023-11-14 22:13:20.123456789 UTC on every item.
    const auto stamp = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1700000000)) +
        std::chrono::nanoseconds(123456789));
    for (const char *rel : {"box/a.txt", "box/inner", "box"})
        fs::last_write_time(dir("src") / rel, stamp);
    const fs::path archive = dir("out.7z");
    ASSERT_EQ(packPaths({dir("src/box")}, archive, "pw"), nvx::Ok);

    const auto items = listItems(archive);
    ASSERT_EQ(items.size(), 3u);
    // Builds the nine rwx letters from the source item's permission bits, e.g. mode 0755 gives
    // "rwxr-xr-x".
    const auto modeOf = [&](const char *rel) {
        const auto perms = fs::symlink_status(dir("src") / rel).permissions();
        std::string text;
        for (const auto &[bit, letter] : {std::pair{fs::perms::owner_read, 'r'},
                                          {fs::perms::owner_write, 'w'},
                                          {fs::perms::owner_exec, 'x'},
                                          {fs::perms::group_read, 'r'},
                                          {fs::perms::group_write, 'w'},
                                          {fs::perms::group_exec, 'x'},
                                          {fs::perms::others_read, 'r'},
                                          {fs::perms::others_write, 'w'},
                                          {fs::perms::others_exec, 'x'}})
            text += (perms & bit) != fs::perms::none ? letter : '-';
        return text;
    };
    // The MS-DOS flags, then the Unix mode p7zip keeps beside them.
    EXPECT_EQ(items.at("box").at("Attributes"), "D d" + modeOf("box"));
    EXPECT_EQ(items.at("box/inner").at("Attributes"), "D d" + modeOf("box/inner"));
    EXPECT_EQ(items.at("box/a.txt").at("Attributes"), "A -" + modeOf("box/a.txt"));
    for (const auto &[path, props] : items) {
        // 7z prints local time; compare the time of day's fraction, which must be zero.
        const std::string modified = props.at("Modified");
        const size_t dot = modified.find('.');
        if (dot != std::string::npos) {
            EXPECT_EQ(modified.find_first_not_of('0', dot + 1), std::string::npos) << modified;
        }
        // Only minutes and seconds are checked, since the hour depends on the local time zone.
        EXPECT_NE(modified.find(":13:20"), std::string::npos) << path << " " << modified;
    }
}

TEST_F(SevenZipTest, UnreadableSourceFailsAndLeavesNoArchive)
{
    writeFile(dir("src/a.txt"), "kept");
    writeFile(dir("src/gone.txt"), bytes(1000, 3));
    const fs::path archive = dir("out.7z");

    // A file that disappears between collection and reading.
    std::vector<nvx::UpdateItem> items;
    nvx::Job job;
    ASSERT_TRUE(nvx::collectUpdateItems(job, u"src", dir("src"), items));
    ASSERT_EQ(items.size(), 3u);
    // Removed after collection, so packing meets a missing file only when it reads the data.
    fs::remove(dir("src/gone.txt"));
    EXPECT_EQ(nvx::packSevenZipItems(job, items, archive, "pw", nullptr, nullptr),
              nvx::WriteFailed);
    // A failed pack leaves no archive, and the failure detail quotes the path followed by the
    // system's error text.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(job.failureDetail(),
              "cannot read \"" + dir("src/gone.txt").string() + "\": No such file or directory");
}

TEST_F(SevenZipTest, UnsafeItemNamesAreSkipped)
{
    writeFile(dir("data"), "payload");
    std::vector<nvx::UpdateItem> items;
    for (const char16_t *name : {u"../x", u"a/../../y", u"/abs", u"ok.txt", u"sub/../fine.txt"})
        items.push_back({name, dir("data").string(), false, 7, 0, 0, false, {}});
    const fs::path archive = dir("evil.7z");
    nvx::Job job;
    // Packing stores the names as given; the tool's listing shows "../x" unchanged.
    ASSERT_EQ(nvx::packSevenZipItems(job, items, archive, "pw", nullptr, nullptr), nvx::Ok);
    const std::string listing = sevenZ("l " + quote(archive));
    ASSERT_NE(listing.find("../x"), std::string::npos) << listing; // stored as given

    fs::create_directories(dir("deep/dest"));
    // deep wraps dest so that a name escaping one level would appear in deep's tree; only ok.txt
    // and sub/../fine.txt, which stays inside, are written.
    ASSERT_EQ(extract(archive, dir("deep/dest"), "pw"), nvx::Ok);
    EXPECT_EQ(readTree(dir("deep")),
              (Tree{{"dest", "/"}, {"dest/ok.txt", "payload"}, {"dest/fine.txt", "payload"}}));
    EXPECT_FALSE(fs::exists(dir("x")));
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(SevenZipTest, WrongPasswordsAndDamage)
{
    writeFile(dir("src/a.txt"), bytes(100000, 1));
    writeFile(dir("src/b.txt"), "small");
    const fs::path plainHeaders = dir("plain-headers.7z");
    // nvx encrypts the data but leaves names readable; -mhe=on makes the tool encrypt the headers
    // too, and open.7z has no password at all.
    ASSERT_EQ(packPaths({dir("src")}, plainHeaders, "right"), nvx::Ok);
    int status = -1;
    const fs::path hidden = dir("hidden.7z");
    sevenZ("a -mhe=on -pright " + quote(hidden) + " " + quote(dir("src")), &status);
    ASSERT_EQ(status, 0);
    const fs::path open = dir("open.7z");
    sevenZ("a " + quote(open) + " " + quote(dir("src")), &status);
    ASSERT_EQ(status, 0);
    writeFile(dir("junk.7z"), "not an archive at all");

    struct Case {
        fs::path archive;
        const char *password;
        int expected;
    };
    // An empty password on an encrypted archive counts as wrong; a file that is not an archive and
    // a missing file both give CannotOpen.
    const std::vector<Case> cases{
        {plainHeaders, "wrong", nvx::WrongPasswordOrCorrupt},
        {plainHeaders, "", nvx::WrongPasswordOrCorrupt},
        {hidden, "wrong", nvx::WrongPasswordOrCorrupt},
        {hidden, "", nvx::WrongPasswordOrCorrupt},
        {hidden, "right", nvx::Ok},
        {open, "", nvx::Ok},
        {dir("junk.7z"), "right", nvx::CannotOpen},
        {dir("missing.7z"), "right", nvx::CannotOpen},
    };
    for (const Case &c : cases) {
        const fs::path dest = dir("out");
        // Cleared for each case so files from an earlier case are not counted.
        fs::remove_all(dest);
        EXPECT_EQ(extract(c.archive, dest, c.password), c.expected)
            << c.archive.filename() << " with '" << c.password << "'";
        if (c.expected == nvx::Ok) {
            EXPECT_EQ(readFile(dest / "src/a.txt"), bytes(100000, 1));
        } else if (fs::exists(dest / "src")) {
            // Files whose data failed are not left behind with wrong bytes.
            for (const auto &entry : fs::recursive_directory_iterator(dest))
                EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        }
    }
}

TEST_F(SevenZipTest, WriteErrorOnExtractedFileFails)
{
    writeFile(dir("src/big.bin"), bytes(300000, 9));
    const fs::path archive = dir("out.7z");
    ASSERT_EQ(packPaths({dir("src")}, archive, "pw"), nvx::Ok);
    // The disk fills up while the file is written; the user's file of that name stays.
    writeFile(dir("dest/src/big.bin"), "mine");
    {
        // 100000 bytes is below the 300000-byte file, so the write fails part way; the limit ends
        // with this block.
        const FileSizeLimit full(100000);
        EXPECT_EQ(extract(archive, dir("dest"), "pw"), nvx::WriteFailed);
        // The failure detail names the file being written, followed by its closing quote.
        EXPECT_NE(std::string(nvx::lastFailureDetail()).find("dest/src/big.bin\""),
                  std::string::npos)
            << nvx::lastFailureDetail();
    }
    // The user's file keeps its content, and no temporary file is left beside it.
    EXPECT_EQ(readFile(dir("dest/src/big.bin")), "mine");
    EXPECT_EQ(namesIn(dir("dest/src")), std::vector<std::string>{"big.bin"});
}

TEST_F(SevenZipTest, NamesAndPasswordsBeyondTheBasicPlane)
{
    const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E, a surrogate pair in UTF-16
    const std::string password = "p" + clef + "w";
    const Tree tree{{clef + " dir", "/"}, {clef + " dir/" + clef + ".txt", "music"}};
    makeTree(dir("src"), tree);

    // Ours to the tool.
    const fs::path ours = dir("ours.7z");
    ASSERT_EQ(packPaths({dir("src") / (clef + " dir")}, ours, password.c_str()), nvx::Ok);
    int status = -1;
    sevenZ("x -p'" + password + "' -o" + quote(dir("peer-out")) + " " + quote(ours), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readTree(dir("peer-out")), tree);
    // A password with '?' in place of the clef must be refused, so the four-byte character reaches
    // the key as itself.
    sevenZ("t -p'p?w' " + quote(ours), &status);
    EXPECT_NE(status, 0);

    // The tool to ours.
    const fs::path peer = dir("peer.7z");
    sevenZ("a -p'" + password + "' " + quote(peer) + " " + quote(dir("src") / (clef + " dir")),
           &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(extract(peer, dir("ours-out"), password.c_str()), nvx::Ok);
    EXPECT_EQ(readTree(dir("ours-out")), tree);
}

TEST_F(SevenZipTest, CancelStopsAndCleansUp)
{
    // 1 << 20 = 1048576 bytes, so both packing and extracting report progress before they finish.
    writeFile(dir("src/noise.bin"), bytes(1 << 20, 5));
    const fs::path archive = dir("out.7z");
    ASSERT_EQ(packPaths({dir("src")}, archive, "pw"), nvx::Ok);

    struct Cancel {
        std::atomic<bool> flag{false};
        int reports = 0;
    };
    // Raises the job's cancel flag on the first progress report; the job then stops and returns
    // WriteFailed.
    auto raiseOnFirstReport = [](double, void *user) {
        auto *cancel = static_cast<Cancel *>(user);
        ++cancel->reports;
        cancel->flag = true;
    };
    {
        Cancel cancel;
        nvx::Job job;
        job.setCancelFlag(&cancel.flag);
        const std::string source = dir("src").string();
        const char *paths[] = {source.c_str()};
        EXPECT_EQ(nvx::packArchive(job, paths, 1, dir("cancelled.7z").c_str(), "pw",
                                   raiseOnFirstReport, &cancel),
                  nvx::WriteFailed);
        EXPECT_GT(cancel.reports, 0);
        // A cancelled pack leaves no archive, and a cancelled extract leaves no file.
        EXPECT_FALSE(fs::exists(dir("cancelled.7z")));
    }
    {
        Cancel cancel;
        nvx::Job job;
        job.setCancelFlag(&cancel.flag);
        EXPECT_EQ(nvx::extractArchive(job, archive.c_str(), dir("dest").c_str(), "pw",
                                      raiseOnFirstReport, &cancel),
                  nvx::WriteFailed);
        EXPECT_GT(cancel.reports, 0);
        EXPECT_FALSE(fs::exists(dir("dest/src/noise.bin")));
    }
}

TEST_F(SevenZipTest, CollectingKeepsLinksAsLinks)
{
    makeTree(dir("src"), {{"top", "/"}, {"top/a.txt", "a"}, {"other.txt", "o"}});
    // loop points at its own parent folder, so following links would recurse without end;
    // collection must keep it as a link.
    fs::create_directory_symlink(dir("src/top"), dir("src/top/loop"));
    fs::create_symlink(dir("src/other.txt"), dir("src/top/link.txt"));
    std::vector<nvx::UpdateItem> items;
    nvx::Job job;
    ASSERT_TRUE(nvx::collectUpdateItems(job, u"top", dir("src/top"), items));
    std::map<std::u16string, nvx::UpdateItem> byPath;
    for (const nvx::UpdateItem &item : items)
        byPath[item.archivePath] = item;
    // Four items: top, a.txt and the two links; other.txt lies outside top.
    ASSERT_EQ(byPath.size(), 4u);
    EXPECT_TRUE(byPath.at(u"top").isDir);
    EXPECT_TRUE(byPath.at(u"top").diskPath.empty());
    EXPECT_EQ(byPath.at(u"top/a.txt").size, 1);
    for (const char16_t *link : {u"top/loop", u"top/link.txt"}) {
        const nvx::UpdateItem &item = byPath.at(link);
        EXPECT_TRUE(item.isLink);
        EXPECT_FALSE(item.isDir);
        // A link's size is the length of its target text.
        EXPECT_EQ(item.size, static_cast<std::int64_t>(item.linkTarget.size()));
    }
    EXPECT_EQ(byPath.at(u"top/link.txt").linkTarget, dir("src/other.txt").string());
}

// ---- Loading the library ----

p7::HRESULT layoutZero(p7::PROPID id, p7::PROPVARIANT *value)
{
    // Reports 0 for kModuleInterfaceType and a fixed value for every other id; the layout check
    // accepts this one, while layoutOne (1 for every id) and layoutFails (E_FAIL) are rejected.
    value->vt = p7::VT_UI4;
    value->ulVal = id == p7::kModuleInterfaceType ? 0 : 0x1a0002;
    return p7::S_OK;
}

p7::HRESULT layoutOne(p7::PROPID, p7::PROPVARIANT *value)
{
    value->vt = p7::VT_UI4;
    value->ulVal = 1;
    return p7::S_OK;
}

p7::HRESULT layoutFails(p7::PROPID, p7::PROPVARIANT *)
{
    return p7::E_FAIL;
}

TEST(SevenZipLoading, LayoutCheck)
{
    EXPECT_TRUE(nvx::speaksSevenZipLayout(reinterpret_cast<void *>(&layoutZero)));
    EXPECT_FALSE(nvx::speaksSevenZipLayout(reinterpret_cast<void *>(&layoutOne)));
    EXPECT_FALSE(nvx::speaksSevenZipLayout(reinterpret_cast<void *>(&layoutFails)));
    EXPECT_FALSE(nvx::speaksSevenZipLayout(nullptr)); // older builds outside Windows
}

class SevenZipCandidatesTest : public TempDirTest {
  protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (!fs::exists(installed))
            GTEST_SKIP() << "the 7-Zip library (p7zip-full) is not installed";
        // The variable is process-wide and the tests change it, so it is saved here and restored
        // or unset in TearDown.
        const char *saved = std::getenv("NVX_P7ZIP_LIB");
        saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("NVX_P7ZIP_LIB", saved_->c_str(), 1);
        else
            ::unsetenv("NVX_P7ZIP_LIB");
        TempDirTest::TearDown();
    }
    const fs::path installed = "/usr/lib/p7zip/7z.so";

  private:
    std::optional<std::string> saved_;
};

TEST_F(SevenZipCandidatesTest, EnvironmentVariableComesFirstAndWins)
{
    ::unsetenv("NVX_P7ZIP_LIB");
    // Without the variable the candidates are "7z.so" and then the installed path.
    EXPECT_EQ(nvx::sevenZipCandidates(), (std::vector<std::string>{"7z.so", installed.string()}));

    const fs::path copy = dir("chosen/7z.so");
    fs::create_directories(copy.parent_path());
    fs::copy_file(installed, copy);
    ::setenv("NVX_P7ZIP_LIB", copy.c_str(), 1);
    // With the variable set there are three candidates, the variable's path first; createObject
    // resolving inside the copy shows that the copy was the one loaded.
    const std::vector<std::string> candidates = nvx::sevenZipCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates.front(), copy.string());
    const nvx::SevenZipLibrary library = nvx::loadSevenZipFrom(candidates);
    ASSERT_TRUE(library.available());
    EXPECT_EQ(libraryFileOf(library.createObject), copy.string());
}

// On Windows only full paths are loaded; the rule itself is pure.
TEST(SevenZipFullPath, OnlyDriveAndNetworkPathsAreFull)
{
    // Full paths begin with a drive letter and separator or with two slashes of either kind;
    // drive-relative, root-relative, relative, empty, three-backslash and digit-drive forms are
    // not.
    for (const char *full : {"C:\\Program Files\\7-Zip\\7z.dll", "d:/tools/7z.dll",
                             "\\\\server\\share\\7z.dll", "//server/share/7z.dll"})
        EXPECT_TRUE(nvx::isFullWindowsPath(full)) << full;
    for (const char *bare : {"7z.dll", ".\\7z.dll", "C:7z.dll", "\\7z.dll", "lib\\7z.dll", "",
                             "\\\\\\x", "1:\\7z.dll"})
        EXPECT_FALSE(nvx::isFullWindowsPath(bare)) << bare;
}

TEST_F(SevenZipCandidatesTest, CandidatesWithoutTheEntryArePassedOver)
{
    writeFile(dir("not-a-library.so"), "text");
    // The empty name, the text file, the missing file and libm, a real library without the entry,
    // are passed over until the installed library loads; sysAllocString is resolved from it as
    // well.
    const nvx::SevenZipLibrary library =
        nvx::loadSevenZipFrom({"", dir("not-a-library.so").string(), dir("missing.so").string(),
                               "libm.so.6", installed.string()});
    ASSERT_TRUE(library.available());
    EXPECT_EQ(libraryFileOf(library.createObject), installed.string());
    EXPECT_NE(library.sysAllocString, nullptr);

    // None of these candidates has the entry, so nothing loads.
    EXPECT_FALSE(
        nvx::loadSevenZipFrom({"libm.so.6", dir("not-a-library.so").string()}).available());
}

// Without the library. The library is loaded once per process, so the test
// runs itself again in a fresh process, where the seam replaces the
// candidates before anything loads it.
constexpr const char *absentChildVariable = "NVX_TEST_SEVENZIP_ABSENT_CHILD";

class SevenZipAbsent : public TempDirTest {};

TEST_F(SevenZipAbsent, FallsBackWithoutTheLibrary)
{
    // In the parent, the test reruns this binary through /proc/self/exe with the variable set and
    // only this test selected; it passes when the child exits 0 and prints the OK line.
    if (!std::getenv(absentChildVariable)) {
        std::string out;
        const std::string command = std::string(absentChildVariable) + "=1 " +
                                    quote(fs::read_symlink("/proc/self/exe")) +
                                    " --gtest_filter=SevenZipAbsent.FallsBackWithoutTheLibrary";
        EXPECT_EQ(run(command, &out), 0) << out;
        EXPECT_NE(out.find("[       OK ] SevenZipAbsent.FallsBackWithoutTheLibrary"),
                  std::string::npos)
            << out;
        return;
    }

    writeFile(dir("not-a-library.so"), "text");
    ::setenv("NVX_P7ZIP_LIB", dir("not-a-library.so").c_str(), 1);
    ASSERT_TRUE(nvx::overrideSevenZipCandidates({nvx::sevenZipCandidates().front(), "libm.so.6"}));
    EXPECT_FALSE(nvx::sevenZipLibrary().available());
    // Once the library has been looked up, a further override is refused.
    EXPECT_FALSE(nvx::overrideSevenZipCandidates({}));

    EXPECT_EQ(nvx::capsOfKind(nvx::SevenZip), 3);
    writeFile(dir("src/a.txt"), "alpha");
    // Packing to a .7z name is unsupported without the library and creates no file.
    EXPECT_EQ(packPaths({dir("src")}, dir("out.7z"), "pw"), nvx::UnsupportedFormat);
    EXPECT_FALSE(fs::exists(dir("out.7z")));
    nvx::Job job;
    EXPECT_EQ(nvx::packSevenZip(job, {dir("src")}, dir("out.7z"), "pw", nullptr, nullptr),
              nvx::UnsupportedFormat);
    EXPECT_EQ(nvx::extractSevenZip(job, dir("out.7z"), dir("x"), "pw", nullptr, nullptr),
              nvx::UnsupportedFormat);

    if (haveTool("7z")) {
        int status = -1;
        sevenZ("a " + quote(dir("peer.7z")) + " " + quote(dir("src")), &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(extract(dir("peer.7z"), dir("dest"), nullptr), nvx::Ok); // through libarchive
        EXPECT_EQ(readFile(dir("dest/src/a.txt")), "alpha");
    }
}

} // namespace
