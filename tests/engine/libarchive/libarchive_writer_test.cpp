// Packing through libarchive's writer, read back by the peer tools: GNU tar,
// bsdtar, 7z, the stream decompressors and Python's tarfile.
#include "handles.h"
#include "libarchive/libarchive_writer.h"
#include "nvx.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace testutil;

// Records every progress report; runs `action` once, at the first report,
// which comes after the first 64 KiB chunk has been handed to the writer.
struct ProgressProbe {
    std::vector<double> fractions;
    std::function<void()> action;
};

void onProgress(double fraction, void *user)
{
    auto *probe = static_cast<ProgressProbe *>(user);
    probe->fractions.push_back(fraction);
    if (probe->action) {
        const auto action = std::move(probe->action);
        probe->action = nullptr;
        action();
    }
}

int pack(const std::vector<fs::path> &inputs, const fs::path &dest, ProgressProbe *probe = nullptr,
         nvx::Job *job = nullptr)
{
    return testutil::packInputs(inputs, dest, "", probe ? onProgress : nullptr, probe, job);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            result.push_back(line);
    }
    return result;
}

void expectProgressRisesToOne(const std::vector<double> &fractions)
{
    ASSERT_GE(fractions.size(), 2u) << "no report between the start and the end";
    for (size_t i = 0; i < fractions.size(); ++i) {
        EXPECT_GE(fractions[i], 0.0);
        EXPECT_LE(fractions[i], 1.0);
        if (i > 0) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
        }
    }
    EXPECT_EQ(fractions.back(), 1.0);
}

class LibarchiveWriter : public TempDirTest {};

// The stored entries as Python's tarfile sees them. Names are decoded as
// Latin-1 unless the archive marks them as UTF-8 (no "hdrcharset=BINARY"), so
// a name stored as raw bytes shows up mangled.
constexpr const char *listScript = R"(import sys, tarfile
with tarfile.open(sys.argv[1], encoding='latin-1') as t:
    for m in t:
        kind = 'd' if m.isdir() else ('f' if m.isfile() else '?')
        print('%s|%o|%d|%s|%s' % (kind, m.mode, m.mtime,
              m.pax_headers.get('hdrcharset', '-'), m.name))
)";

TEST_F(LibarchiveWriter, TarHoldsEachFolderBeforeItsContentWithItsModesAndTimes)
{
    if (!haveTool("bsdtar") || !haveTool("python3") || !haveTool("tar"))
        GTEST_SKIP() << "needs bsdtar, GNU tar and python3";
    makeTree(dir("src"), sampleTree());
    const fs::path archive = dir("out.tar");
    // A trailing separator must not change the name the folder enters under.
    ASSERT_EQ(pack({dir("src") / "top/"}, archive), nvx::Ok);

    std::string out;
    ASSERT_EQ(run("bsdtar -tf " + quote(archive), &out), 0) << out;
    const std::vector<std::string> stored = lines(out);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), "top/");
    std::set<std::string> expected;
    for (const auto &[name, content] : sampleTree())
        expected.insert(content == "/" ? name + "/" : name);
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
    EXPECT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        // Every folder above an entry was stored before it.
        const std::string &name = stored[i];
        for (size_t cut = name.find('/'); cut != std::string::npos && cut + 1 < name.size();
             cut = name.find('/', cut + 1)) {
            const auto parent = std::find(stored.begin(), stored.end(), name.substr(0, cut + 1));
            ASSERT_NE(parent, stored.end()) << name;
            EXPECT_LT(static_cast<size_t>(parent - stored.begin()), i) << name;
        }
    }

    writeFile(dir("list.py"), listScript);
    ASSERT_EQ(run("python3 " + quote(dir("list.py")) + " " + quote(archive), &out), 0) << out;
    const Tree tree = sampleTree();
    std::set<std::string> seen;
    for (const std::string &line : lines(out)) {
        std::string name = line.substr(line.rfind('|') + 1);
        if (name.ends_with('/'))
            name.pop_back();
        seen.insert(name);
        const auto known = tree.find(name);
        ASSERT_NE(known, tree.end()) << line;
        struct stat st {};
        ASSERT_EQ(::lstat((dir("src") / name).c_str(), &st), 0) << name;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%c|%o|%lld|-|", known->second == "/" ? 'd' : 'f',
                      static_cast<unsigned>(st.st_mode & 07777), static_cast<long long>(st.st_mtime));
        EXPECT_EQ(line.substr(0, line.rfind('|') + 1), expected);
    }
    EXPECT_EQ(seen.size(), tree.size());
    EXPECT_TRUE(seen.count("top/Größe ünd 日本語.txt")) << out;
    // GNU tar reads it too.
    ASSERT_EQ(run("tar -tvf " + quote(archive), &out), 0) << out;
    EXPECT_EQ(lines(out).size(), tree.size());
}

TEST_F(LibarchiveWriter, EveryArchiveKindExtractsToTheSameTreeWithPeerTools)
{
    const std::pair<const char *, const char *> cases[] = {
        // The archive's path and " -C <folder>" follow the command.
        {"a.tar", "tar -xf"},
        {"a.tar.gz", "tar -xzf"},
        {"a.tar.bz2", "tar -xjf"},
        {"a.tar.xz", "tar -xJf"},
        {"a.tar.zst", "tar --zstd -xf"},
        {"b.tar", "bsdtar -xf"},
        {"b.tgz", "bsdtar -xf"},
        {"b.tbz2", "bsdtar -xf"},
        {"b.txz", "bsdtar -xf"},
        {"b.tzst", "bsdtar -xf"},
        {"a.7z", nullptr},
    };
    for (const char *tool : {"tar", "bsdtar", "zstd", "7z"}) {
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is missing";
    }
    makeTree(dir("src"), sampleTree());
    for (const auto &[name, extract] : cases) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        ProgressProbe probe;
        ASSERT_EQ(pack({dir("src") / "top"}, archive, &probe), nvx::Ok);
        expectProgressRisesToOne(probe.fractions);

        const fs::path out = dir(std::string("out-") + name);
        fs::create_directories(out);
        const std::string command =
            extract ? std::string(extract) + " " + quote(archive) + " -C " + quote(out)
                    : "7z x -y -o" + quote(out) + " " + quote(archive);
        std::string log;
        ASSERT_EQ(run(command, &log), 0) << log;
        EXPECT_EQ(readTree(out), sampleTree());
    }
}

TEST_F(LibarchiveWriter, SingleStreamsHoldExactlyOneFile)
{
    const std::string data = bytes(3 * 65536 + 123, 7);
    writeFile(dir("src/notes.bin"), data);
    writeFile(dir("src/other.txt"), "not packed\n");
    const std::pair<const char *, const char *> cases[] = {
        {"a.gz", "gzip"}, {"a.bz2", "bzip2"}, {"a.xz", "xz"}, {"a.zst", "zstd"}};
    for (const auto &[name, tool] : cases) {
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is missing";
    }
    for (const auto &[name, tool] : cases) {
        SCOPED_TRACE(name);
        const fs::path archive = dir(name);
        // More than one input would lose all but the first: refused before anything is written,
        // with the tar form suggested.
        EXPECT_EQ(pack({dir("src/notes.bin"), dir("src/other.txt")}, archive), nvx::InvalidRequest);
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_NE(std::string(nvx::lastFailureDetail()).find("pack folders or several files as a.tar"),
                  std::string::npos)
            << nvx::lastFailureDetail();
        ProgressProbe probe;
        ASSERT_EQ(pack({dir("src/notes.bin")}, archive, &probe), nvx::Ok);
        EXPECT_EQ(probe.fractions.back(), 1.0);
        const fs::path out = dir(std::string(name) + ".out");
        std::string log;
        ASSERT_EQ(run("(" + std::string(tool) + " -dc " + quote(archive) + " > " + quote(out) + ")",
                      &log),
                  0)
            << log;
        EXPECT_TRUE(readFile(out) == data);
    }
}

TEST_F(LibarchiveWriter, RefusedRequestsLeaveNoDestination)
{
    makeTree(dir("src"), sampleTree());
    mkfifo(dir("pipe").c_str(), 0600);
    const struct {
        std::vector<fs::path> inputs;
        const char *dest;
        int result;
    } cases[] = {
        {{dir("src/top")}, "a.gz", nvx::InvalidRequest},      // a folder is not one stream
        {{dir("missing")}, "a.xz", nvx::CannotOpen},          // a missing file cannot be opened
        {{dir("pipe")}, "a.zst", nvx::InvalidRequest},        // a FIFO is not one stream
        {{dir("src/top")}, "no/such/a.tar", nvx::WriteFailed}, // destination folder missing
        {{dir("src/top")}, "no/such/a.7z", nvx::WriteFailed},
        {{dir("src/top"), dir("missing")}, "a.tar", nvx::CannotOpen},
        {{dir("pipe")}, "b.tar", nvx::WriteFailed}, // refused, not waited on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dest);
        EXPECT_EQ(pack(c.inputs, dir(c.dest)), c.result);
        EXPECT_FALSE(fs::exists(dir(c.dest)));
    }
}

// A source that vanishes after the sizes were counted fails the pack and
// leaves no archive; so does a cancel between two chunks.
TEST_F(LibarchiveWriter, SourceVanishingOrCancelDuringTheCopyDeletesTheDestination)
{
    std::atomic<bool> cancel{false};
    const fs::path big = dir("src/big.bin");
    const fs::path second = dir("src/second.txt");
    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"vanishes", [&] { fs::remove(second); }},
        {"is cancelled", [&] { cancel = true; }},
    };
    for (const auto &change : changes) {
        for (const char *name : {"a.tar", "a.tar.gz", "a.7z", "a.gz"}) {
            SCOPED_TRACE(std::string(change.what) + " " + name);
            writeFile(big, bytes(200000, 1));
            writeFile(second, "second\n");
            cancel = false;
            nvx::Job job;
            job.setCancelFlag(&cancel);
            ProgressProbe probe;
            probe.action = change.change;
            const bool single = std::string_view(name) == "a.gz";
            const int result =
                pack(single ? std::vector<fs::path>{big} : std::vector<fs::path>{big, second},
                     dir(name), &probe, &job);
            // A single stream holds one input, which did not vanish.
            const bool unaffected =
                std::string(change.what) == "vanishes" && std::string_view(name) == "a.gz";
            EXPECT_EQ(result, unaffected ? nvx::Ok : nvx::WriteFailed);
            EXPECT_EQ(fs::exists(dir(name)), unaffected);
            if (!unaffected && !cancel) {
                EXPECT_EQ(job.failureDetail(),
                          "cannot read \"" + second.string() + "\": No such file or directory");
            }
            if (cancel) { // the copy stopped at the next chunk
                EXPECT_EQ(probe.fractions.size(), 1u);
            }
            fs::remove(dir(name));
        }
    }
}

// A close that fails (the last blocks meet a full disk) is a failure, and the
// half-written archive never takes the place of the one already there.
TEST_F(LibarchiveWriter, FailedCloseLeavesTheDestinationAsItWas)
{
    writeFile(dir("small.txt"), "small\n");
    for (const char *name : {"a.tar", "a.tar.xz", "a.7z", "a.bz2"}) {
        SCOPED_TRACE(name);
        writeFile(dir(name), "the archive I had");
        ProgressProbe probe;
        {
            const FileSizeLimit full(16);
            EXPECT_EQ(pack({dir("small.txt")}, dir(name), &probe), nvx::WriteFailed);
        }
        EXPECT_EQ(readFile(dir(name)), "the archive I had");
        ASSERT_FALSE(probe.fractions.empty());
        EXPECT_EQ(probe.fractions.back(), 1.0); // all data was in; only the close failed
    }
    EXPECT_EQ(namesIn(dir()),
              (std::vector<std::string>{"a.7z", "a.bz2", "a.tar", "a.tar.xz", "small.txt", "tmp"}));
}

// A link inside a folder back to that folder is stored as a link, never
// walked, so it neither loops nor repeats the folder.
TEST_F(LibarchiveWriter, LinkBackToItsFolderIsStoredNotWalked)
{
    if (!haveTool("bsdtar"))
        GTEST_SKIP() << "needs bsdtar";
    writeFile(dir("a/f.txt"), "f\n");
    fs::create_directory_symlink(".", dir("a/loop"));
    EXPECT_EQ(nvx::treeSize(nvx::Job(), dir("a")), 2);
    ASSERT_EQ(pack({dir("a")}, dir("cycle.tar")), nvx::Ok);
    std::string out;
    ASSERT_EQ(run("bsdtar -tvf " + quote(dir("cycle.tar")), &out), 0) << out;
    const std::vector<std::string> stored = lines(out);
    ASSERT_EQ(stored.size(), 3u) << out;
    EXPECT_NE(out.find("a/loop -> ."), std::string::npos) << out;
}

} // namespace
