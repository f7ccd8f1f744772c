// Extraction and the probes through libarchive's reader, against archives that
// peer tools write, the rar fixtures, and hostile or damaged input.
#include "job/job.h"
#include "libarchive/libarchive_reader.h"
#include "nvx.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <vector>

namespace {

using namespace testutil;

// The rar cases read fixed files under NVX_FIXTURES instead of archives made during the test.
const fs::path rarFixtures = fs::path(NVX_FIXTURES) / "rar";

// Keeps every progress fraction in the order reported, so tests can check that values only rise
// and where they stop.
struct ProgressLog {
    std::vector<double> values;
    static void record(double fraction, void *user)
    {
        static_cast<ProgressLog *>(user)->values.push_back(fraction);
    }
};

// Uses the caller's job when given, else a fresh one for this call; the progress callback is
// passed only together with a log, so calls without one get no reports.
int extract(const fs::path &source, const fs::path &dest, const std::string &password = {},
            ProgressLog *log = nullptr, nvx::Job *on = nullptr)
{
    nvx::Job own;
    return nvx::extractLibarchive(on ? *on : own, source, dest, password,
                                  log ? ProgressLog::record : nullptr, log);
}

// Names directly inside a folder, for "nothing landed next to the destination".
std::vector<std::string> namesIn(const fs::path &folder)
{
    // Sorted so comparisons do not depend on the order the directory is listed in.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LibarchiveReader : public TempDirTest {
  protected:
    // Runs a python3 script with tarfile imported and OUT naming the archive to write.
    fs::path pythonTar(const std::string &name, const std::string &body)
    {
        // The script is written next to the archive; OUT is set to the quoted archive path before
        // the body, so each body writes to it.
        const fs::path archive = dir(name);
        const fs::path script = dir("make_" + name + ".py");
        writeFile(script, "import io, tarfile\nOUT = " + quote(archive) + "\n" + body);
        std::string out;
        // EXPECT rather than ASSERT, since the helper returns a value; the path is returned even
        // if python3 failed.
        EXPECT_EQ(run("python3 " + quote(script), &out), 0) << out;
        return archive;
    }

    // The sample tree under dir("src"), packed by `command` run inside that folder.
    fs::path peerArchive(const std::string &name, const std::string &command)
    {
        // The sample tree is made only once, so several peer archives in one test pack the same
        // files.
        if (!fs::exists(dir("src")))
            makeTree(dir("src"), sampleTree());
        const fs::path archive = dir(name);
        std::string out;
        // Each command gets the archive path and then the name top, run from inside src.
        EXPECT_EQ(
            run("cd " + quote(dir("src")) + " && " + command + " " + quote(archive) + " top", &out),
            0)
            << command << ": " << out;
        return archive;
    }
};

TEST_F(LibarchiveReader, PeerArchivesExtractToTheSameTree)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // Tar written by GNU tar and bsdtar with each filter, a pax-format tgz, and a 7z; all must
    // give the sample tree back.
    const std::pair<const char *, const char *> cases[] = {
        {"gnu.tar", "tar -cf"},
        {"gnu.tar.gz", "tar -czf"},
        {"bsd.tar.bz2", "bsdtar -cjf"},
        {"gnu.tar.xz", "tar -cJf"},
        {"bsd.tar.zst", "bsdtar --zstd -cf"},
        {"pax.tgz", "bsdtar --format=pax -czf"},
        {"peer.7z", "7z a -bd -bso0"},
    };
    for (const auto &[name, command] : cases) {
        SCOPED_TRACE(name);
        const fs::path archive = peerArchive(name, command);
        const fs::path dest = dir(std::string("out_") + name);
        ProgressLog log;
        ASSERT_EQ(extract(archive, dest, {}, &log), nvx::Ok);
        EXPECT_EQ(readTree(dest), sampleTree());

        // Progress must be reported, end at exactly 1.0, and never fall; every earlier value is at
        // most 0.99, so 1.0 is only reported at the end.
        ASSERT_FALSE(log.values.empty());
        EXPECT_EQ(log.values.back(), 1.0);
        for (size_t i = 0; i + 1 < log.values.size(); ++i) {
            EXPECT_LE(log.values[i], 0.99);
            EXPECT_LE(log.values[i], log.values[i + 1]);
        }
        EXPECT_TRUE(nvx::libarchiveIsReadable(archive));
        EXPECT_FALSE(nvx::libarchiveNeedsPassword(archive));
    }
}

TEST_F(LibarchiveReader, SingleStreamsExtractUnderTheRawName)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // 300 KiB written as report.pdf and compressed by each tool into report.pdf.<ext>.
    const std::string content = bytes(300 * 1024, 7);
    const std::pair<const char *, const char *> cases[] = {
        {"gz", "gzip -c"}, {"bz2", "bzip2 -c"}, {"xz", "xz -c"}, {"zst", "zstd -q -c"}};
    for (const auto &[ext, compress] : cases) {
        SCOPED_TRACE(ext);
        const fs::path work = dir(ext);
        writeFile(work / "report.pdf", content);
        const fs::path source = work / (std::string("report.pdf.") + ext);
        ASSERT_EQ(
            run(std::string(compress) + " " + quote(work / "report.pdf") + " > " + quote(source)),
            0);
        const fs::path dest = work / "out";
        ASSERT_EQ(extract(source, dest), nvx::Ok);
        // The raw stream's output is named after the source without its last suffix.
        EXPECT_EQ(readTree(dest), (Tree{{"report.pdf", content}}));
    }

    // A gzip-compressed tar named only ".gz" still unpacks as tar.
    const fs::path source = peerArchive("bundle.gz", "tar -czf");
    ASSERT_EQ(extract(source, dir("out_bundle")), nvx::Ok);
    EXPECT_EQ(readTree(dir("out_bundle")), sampleTree());
}

// Only a raw single stream is named after the source: an archive's entry
// named "data" keeps its name.
TEST_F(LibarchiveReader, EntryNamedDataKeepsItsName)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // "data" is the name rawEntryName falls back to, so this checks that fallback is not applied
    // to a real archive entry.
    const fs::path source = pythonTar("bundle.tar", R"(
with tarfile.open(OUT, "w") as t:
    for name, body in (("data", b"payload"), ("keep/data.txt", b"own name")):
        info = tarfile.TarInfo(name); info.size = len(body)
        t.addfile(info, io.BytesIO(body))
)");
    ASSERT_EQ(extract(source, dir("out")), nvx::Ok);
    // Folders appear in a Tree with "/" as content; keep is listed because keep/data.txt creates
    // it.
    EXPECT_EQ(readTree(dir("out")),
              (Tree{{"data", "payload"}, {"keep", "/"}, {"keep/data.txt", "own name"}}));
}

TEST(RawEntryName, CutsTheLastSuffix)
{
    // Only the last suffix is cut; when nothing is left, as for ".gz" or a trailing slash, the
    // name becomes "data", and a name without a suffix stays as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"/in/notes.txt.gz", "notes.txt"},
        {"backup.gz", "backup"},
        {"/in/.gz", "data"},
        {"plain", "plain"},
        {"Größe.xz", "Größe"},
        {"dir/", "data"},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(nvx::rawEntryName(fs::path(reinterpret_cast<const char8_t *>(path))), expected)
            << path;
}

TEST_F(LibarchiveReader, RarFixturesExtractLikeThePeerTool)
{
    // Only bsdtar is needed here, not the full set of peer tools.
    if (!haveTool("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    for (const char *name :
         {"rar_binary_data.rar", "rar_compress_best.rar", "rar5_multiple_files.rar",
          "rar5_stored_manyfiles.rar", "rar5_fileattr.rar"}) {
        SCOPED_TRACE(name);
        const fs::path source = rarFixtures / name;
        const fs::path ours = dir(std::string("ours_") + name);
        const fs::path peer = dir(std::string("peer_") + name);
        ASSERT_EQ(extract(source, ours), nvx::Ok);
        fs::create_directories(peer);
        ASSERT_EQ(run("bsdtar -xf " + quote(source) + " -C " + quote(peer)), 0);

        // Links come out as links to the same target, as the peer makes them.
        Tree expected;
        std::vector<std::string> links;
        // The expected tree is read from the peer's output; symlinks are set aside, since Tree
        // holds only folders and contents.
        for (const auto &entry : fs::recursive_directory_iterator(peer)) {
            const std::string rel = entry.path().lexically_relative(peer).generic_string();
            if (entry.is_symlink())
                links.push_back(rel);
            else
                expected[rel] = entry.is_directory() ? "/" : readFile(entry.path());
        }
        Tree got = readTree(ours);
        // Each link must be a link with the peer's target, then is dropped from got so the tree
        // comparison covers the rest.
        for (const std::string &rel : links) {
            EXPECT_TRUE(fs::is_symlink(ours / rel)) << rel;
            std::error_code ec;
            // The error_code form on our side yields an empty path for a missing link, so the
            // check fails instead of throwing.
            EXPECT_EQ(fs::read_symlink(ours / rel, ec), fs::read_symlink(peer / rel)) << rel;
            got.erase(rel);
        }
        // Guards against a peer that extracts almost nothing, which would make the comparison
        // trivial.
        EXPECT_GE(expected.size(), 2u);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(nvx::libarchiveIsReadable(source));
        EXPECT_FALSE(nvx::libarchiveNeedsPassword(source));
    }
}

TEST_F(LibarchiveReader, EncryptedArchivesFailCleanly)
{
    SKIP_WITHOUT_LINUX_PEERS();
    makeTree(dir("src"), {{"secret.txt", "secret"}});
    // data.7z encrypts the contents; names.7z with -mhe=on also encrypts the names.
    ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -bd -bso0 -pright " +
                  quote(dir("data.7z")) + " secret.txt && 7z a -bd -bso0 -pright -mhe=on " +
                  quote(dir("names.7z")) + " secret.txt"),
              0);
    struct Case {
        fs::path source;
        bool announcesPassword;
    };
    const Case cases[] = {
        {rarFixtures / "rar4_solid_encrypted_filenames.rar", true},
        {dir("data.7z"), true},
        {dir("names.7z"), true},
    };
    // libarchive decrypts neither, so even the right password ends in 2 here
    // (7z with a password goes to the 7-Zip library when it is present).
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        // The right password is in the list too; every one must end in WrongPasswordOrCorrupt.
        for (const std::string password : {"", "wrong", "password", "right"}) {
            const fs::path dest = dir("out");
            ProgressLog log;
            EXPECT_EQ(extract(c.source, dest, password, &log), nvx::WrongPasswordOrCorrupt);
            // A failed extraction must never report 1.0.
            EXPECT_TRUE(log.values.empty() || log.values.back() < 1.0);
            // The destination is cleared so the next password starts from an empty folder.
            fs::remove_all(dest);
        }
        // The password probe must report each of these as needing one.
        EXPECT_EQ(nvx::libarchiveNeedsPassword(c.source), c.announcesPassword);
    }

    // This libarchive does not recognise RAR5 data encryption and reports a
    // block it cannot read; the extraction still fails and never succeeds.
    const fs::path rar5 = rarFixtures / "rar5_solid_encrypted.rar";
    for (const std::string password : {"", "password"}) {
        const int result = extract(rar5, dir("out5"), password);
        // Either code is accepted, as long as it is not Ok.
        EXPECT_TRUE(result == nvx::WrongPasswordOrCorrupt || result == nvx::WriteFailed) << result;
    }
}

TEST_F(LibarchiveReader, HostileNamesAndLinksStayInsideTheDestination)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // A folder beside the destination that no entry may reach; the checks at the end require it to
    // stay empty.
    const fs::path outside = dir("outside");
    fs::create_directories(outside);
    const fs::path absolute = outside / "abs.txt";
    // The absolute path is given to the script as ABS, so one entry names a real path outside the
    // destination.
    const fs::path source = pythonTar("hostile.tar", "ABS = " + quote(absolute) + R"(
def add(t, name, body=b"", **kw):
    info = tarfile.TarInfo(name); info.size = len(body)
    for k, v in kw.items(): setattr(info, k, v)
    t.addfile(info, io.BytesIO(body))
with tarfile.open(OUT, "w", format=tarfile.GNU_FORMAT) as t:
    add(t, "ok/kept.txt", b"kept")
    for name in ("../x", "../../outside/y", ABS, "a/../../x", "\\x", "..\\x", "a\\..\\..\\x", "C:\\x", "C:x"):
        add(t, name, b"evil")
    add(t, "dos\\style.txt", b"backslashes")
    add(t, "link", type=tarfile.SYMTYPE, linkname="../outside/target")
    add(t, "abslink", type=tarfile.SYMTYPE, linkname="/etc/passwd")
    add(t, "hard", type=tarfile.LNKTYPE, linkname="ok/kept.txt")
    add(t, "hard_out", type=tarfile.LNKTYPE, linkname="../outside/abs.txt")
    add(t, "last.txt", b"last")
)");
    const fs::path dest = dir("work/dest");
    // Hostile entries are skipped rather than failing the whole extraction, so the result is still
    // Ok and last.txt is written after them.
    ASSERT_EQ(extract(source, dest), nvx::Ok);
    // A backslash is part of a tar name, as GNU tar and bsdtar keep it; links
    // out of the destination are refused, the hard link inside it is made.
    EXPECT_EQ(readTree(dest), (Tree{{"ok", "/"},
                                    {"ok/kept.txt", "kept"},
                                    {"\\x", "evil"},
                                    {"..\\x", "evil"},
                                    {"a\\..\\..\\x", "evil"},
                                    {"dos\\style.txt", "backslashes"},
                                    {"hard", "kept"},
                                    {"last.txt", "last"}}));
    // A link count of 2 shows "hard" shares its file with ok/kept.txt rather than being a copy.
    EXPECT_EQ(fs::hard_link_count(dest / "hard"), 2u);
    for (const char *name : {"link", "abslink", "hard_out"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / name))) << name;
    // dest sits in work, so "../x" would land in work and "a/../../x" in dir("x"); both must be
    // absent.
    EXPECT_EQ(namesIn(dir("work")), std::vector<std::string>{"dest"});
    EXPECT_TRUE(namesIn(outside).empty());
    EXPECT_FALSE(fs::exists(dir("x")));
}

TEST_F(LibarchiveReader, AnEntryBelowALinkEntryCannotBeWrittenThroughIt)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path outside = dir("outside");
    fs::create_directories(outside);
    // Each link entry is followed by an entry under it, so writing through the link is what is
    // tested.
    const fs::path source = pythonTar("through.tar", "TARGET = " + quote(outside) + R"(
with tarfile.open(OUT, "w") as t:
    info = tarfile.TarInfo("first.txt"); info.size = 5; t.addfile(info, io.BytesIO(b"first"))
    info = tarfile.TarInfo("escape"); info.type = tarfile.SYMTYPE; info.linkname = TARGET; t.addfile(info)
    info = tarfile.TarInfo("escape/evil.txt"); info.size = 4; t.addfile(info, io.BytesIO(b"evil"))
    info = tarfile.TarInfo("here"); info.type = tarfile.SYMTYPE; info.linkname = "."; t.addfile(info)
    info = tarfile.TarInfo("here/through.txt"); info.size = 4; t.addfile(info, io.BytesIO(b"evil"))
)");
    // "escape" points outside and is never made, so "escape/" is a plain
    // folder; "here" is made, and nothing is written through it.
    EXPECT_EQ(extract(source, dir("dest")), nvx::Ok);
    // "here" points to "."; here/through.txt would land as dest/through.txt, and it must not.
    EXPECT_TRUE(fs::is_symlink(dir("dest/here")));
    EXPECT_FALSE(fs::exists(dir("dest/through.txt")));
    // Since "escape" was never made as a link, evil.txt goes into a real folder inside the
    // destination.
    EXPECT_EQ(readFile(dir("dest/escape/evil.txt")), "evil");
    EXPECT_TRUE(namesIn(outside).empty());
}

TEST_F(LibarchiveReader, DamagedAndNonArchiveSources)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // A truncated tar.gz fails and never reports completion.
    const fs::path whole = peerArchive("whole.tar.gz", "tar -czf");
    const std::string data = readFile(whole);
    // Half of a gzip stream, so the data ends before the archive does.
    writeFile(dir("cut.tar.gz"), data.substr(0, data.size() / 2));
    ProgressLog log;
    const int cut = extract(dir("cut.tar.gz"), dir("out_cut"), {}, &log);
    EXPECT_EQ(cut, nvx::WrongPasswordOrCorrupt);
    // A failure may report some progress, but never the completion value.
    EXPECT_TRUE(log.values.empty() || log.values.back() <= 0.99);

    // A damaged header stops the extraction without inventing an entry for it.
    const fs::path two = pythonTar("two.tar", R"(
with tarfile.open(OUT, "w") as t:
    for name in ("a.txt", "b.txt"):
        info = tarfile.TarInfo(name); info.size = 3; t.addfile(info, io.BytesIO(b"abc"))
)");
    std::string damaged = readFile(two);
    // 1024 is one 512-byte header plus the 3-byte body padded to a 512-byte block, so the second
    // header starts there; XOR flips bits so its checksum no longer matches.
    damaged[1024 + 150] ^= 0x55; // the second header's checksum field
    writeFile(dir("damaged.tar"), damaged);
    EXPECT_EQ(extract(dir("damaged.tar"), dir("out_damaged")), nvx::WrongPasswordOrCorrupt);
    // The first entry stays; the extraction is not rolled back.
    EXPECT_EQ(readTree(dir("out_damaged")), (Tree{{"a.txt", "abc"}}));

    // A file that is neither an archive nor a compressed stream is refused
    // instead of being copied under a new name.
    writeFile(dir("notes.gz"), "This is just a note, not an archive.\nSecond line.\n");
    // 5000 bytes of non-archive data under a tar name.
    writeFile(dir("noise.tar"), bytes(5000, 3));
    for (const char *name : {"notes.gz", "noise.tar"}) {
        EXPECT_EQ(extract(dir(name), dir("out_plain")), nvx::UnsupportedFormat) << name;
        EXPECT_FALSE(nvx::libarchiveIsReadable(dir(name))) << name;
    }
    // Nothing is written for a refused source.
    EXPECT_TRUE(!fs::exists(dir("out_plain")) || fs::is_empty(dir("out_plain")));

    // A zero-length file is an empty archive: nothing to extract, no failure.
    writeFile(dir("empty.tar.gz"), "");
    EXPECT_EQ(extract(dir("empty.tar.gz"), dir("out_empty")), nvx::Ok);
    EXPECT_TRUE(fs::is_empty(dir("out_empty")));
    // The empty file is also readable for the probe.
    EXPECT_TRUE(nvx::libarchiveIsReadable(dir("empty.tar.gz")));

    // A missing source is CannotOpen, set apart from an unreadable format.
    EXPECT_EQ(extract(dir("missing.tar"), dir("out_missing")), nvx::CannotOpen);
}

TEST_F(LibarchiveReader, Probes)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path plain = peerArchive("plain.tar.gz", "tar -czf");
    writeFile(dir("empty.tar"), "");
    writeFile(dir("text.xz"), "plain text\n");
    // An empty tar is readable, plain text under an xz name is not, and neither is a folder or a
    // missing file.
    const std::pair<fs::path, bool> readable[] = {
        {plain, true},
        {rarFixtures / "rar5_multiple_files.rar", true},
        {dir("empty.tar"), true},
        {dir("text.xz"), false},
        {dir("missing.tar"), false},
        {dir(), false},
    };
    for (const auto &[path, expected] : readable)
        EXPECT_EQ(nvx::libarchiveIsReadable(path), expected) << path;

    const std::pair<fs::path, bool> needsPassword[] = {
        {plain, false},
        {rarFixtures / "rar4_solid_encrypted_filenames.rar", true},
        {rarFixtures / "rar_binary_data.rar", false},
        {dir("empty.tar"), false},
        {dir("missing.tar"), false},
    };
    // Only the encrypted rar fixture must report needing a password.
    for (const auto &[path, expected] : needsPassword)
        EXPECT_EQ(nvx::libarchiveNeedsPassword(path), expected) << path;
}

TEST_F(LibarchiveReader, OutputThatCannotBeWrittenFails)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path source = pythonTar("three.tar", R"(
with tarfile.open(OUT, "w") as t:
    for name, body in (("first.txt", b"first"), ("blocked", b"x" * 100000), ("last.txt", b"last")):
        info = tarfile.TarInfo(name); info.size = len(body); t.addfile(info, io.BytesIO(body))
)");
    // A folder where a file must go: the extraction stops there.
    fs::create_directories(dir("dest1/blocked"));
    EXPECT_EQ(extract(source, dir("dest1")), nvx::WriteFailed);
    EXPECT_EQ(readFile(dir("dest1/first.txt")), "first");
    // The extraction stops at blocked, so last.txt is never written.
    EXPECT_FALSE(fs::exists(dir("dest1/last.txt")));

    // A full disk is a failure, not a short file reported as success, and
    // the file the user had under that name stays as it was.
    writeFile(dir("dest2/blocked"), "mine");
    ProgressLog log;
    {
        // The limit lasts only for this scope, so the checks after it run without it; blocked's
        // 100000 bytes exceed it.
        const FileSizeLimit full(50000);
        EXPECT_EQ(extract(source, dir("dest2"), {}, &log), nvx::WriteFailed);
    }
    EXPECT_FALSE(fs::exists(dir("dest2/last.txt")));
    EXPECT_EQ(readFile(dir("dest2/blocked")), "mine");
    // No half-written or temporary file is left beside the two names.
    EXPECT_EQ(namesIn(dir("dest2")), (std::vector<std::string>{"blocked", "first.txt"}));
    EXPECT_TRUE(log.values.empty() || log.values.back() < 1.0);
}

TEST_F(LibarchiveReader, SparseEntriesKeepTheirHoles)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // 1 MiB of zeros with two markers; past the "end" marker only zeros follow.
    std::string content(1 << 20, '\0');
    content.replace(500000, 6, "middle");
    content.replace(900000, 3, "end"); // and a hole up to the end
    // Real holes on disk, so the peer writes a sparse entry.
    fs::create_directories(dir("src"));
    writeFile(dir("src/sparse.bin"), "");
    // resize_file extends the empty file without writing, which leaves the holes on disk.
    fs::resize_file(dir("src/sparse.bin"), content.size());
    {
        std::fstream file(dir("src/sparse.bin"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(500000).write("middle", 6);
        file.seekp(900000).write("end", 3);
    }
    ASSERT_EQ(run("cd " + quote(dir("src")) + " && tar -S -cf " + quote(dir("sparse.tar")) +
                  " sparse.bin"),
              0);
    // A dense entry would hold the full 1 MiB; under 100000 bytes shows the peer stored holes.
    ASSERT_LT(fs::file_size(dir("sparse.tar")), 100000u) << "the peer wrote no sparse entry";
    ASSERT_EQ(extract(dir("sparse.tar"), dir("out")), nvx::Ok);
    // The holes must read back as zeros and the file must have its full size.
    EXPECT_EQ(readFile(dir("out/sparse.bin")), content);
}

TEST_F(LibarchiveReader, CancelStopsWithWriteFailed)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path source = peerArchive("tree.tar", "tar -cf");
    // Set before the start, so the job is cancelled before any entry is written.
    std::atomic<bool> flag{true};
    {
        nvx::Job job;
        job.setCancelFlag(&flag);
        EXPECT_EQ(extract(source, dir("out_now"), {}, nullptr, &job), nvx::WriteFailed);
    }
    // Nothing is written when cancelled from the start.
    EXPECT_TRUE(!fs::exists(dir("out_now")) || fs::is_empty(dir("out_now")));

    // Raised from the progress report after the first file.
    flag = false;
    struct Raise {
        std::atomic<bool> *flag;
        int reports = 0;
    } raise{&flag};
    // Without captures the lambda converts to the plain function pointer the call takes; it raises
    // the flag on its first report.
    const auto onProgress = [](double, void *user) {
        auto *r = static_cast<Raise *>(user);
        ++r->reports;
        r->flag->store(true);
    };
    {
        nvx::Job job;
        job.setCancelFlag(&flag);
        EXPECT_EQ(nvx::extractLibarchive(job, source, dir("out_later"), {}, onProgress, &raise),
                  nvx::WriteFailed);
    }
    // A single report shows nothing more is reported once the flag is set.
    EXPECT_EQ(raise.reports, 1);
    EXPECT_NE(readTree(dir("out_later")), sampleTree());
}

} // namespace

namespace {

// Cut at an entry's boundary, a tar reads as a shorter tar unless its
// missing end blocks are looked for.
TEST_F(LibarchiveReader, ATarCutBetweenEntriesIsCutShort)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // a.txt's 700 bytes fill two 512-byte blocks; the cut below ends right after them, with no end
    // blocks.
    ASSERT_EQ(run("python3 -c \"import tarfile,io,sys\n"
                  "t=tarfile.open(sys.argv[1],'w')\n"
                  "for n,d in [('a.txt',b'x'*700),('b.txt',b'y'*10)]:\n"
                  "    i=tarfile.TarInfo(n); i.size=len(d); t.addfile(i,io.BytesIO(d))\n"
                  "t.close()\" " +
                  quote(dir("whole.tar"))),
              0);
    // a.txt's header and its 700 bytes padded to two blocks.
    writeFile(dir("cut.tar"), readFile(dir("whole.tar")).substr(0, 512 + 1024));
    // -k keeps cut.tar, so the loop tests both the plain and the gzip form.
    ASSERT_EQ(run("gzip -k " + quote(dir("cut.tar"))), 0);
    for (const char *name : {"cut.tar", "cut.tar.gz"}) {
        SCOPED_TRACE(name);
        nvx::Job test;
        // The archive test treats the missing end blocks as corruption and gives the reason as
        // "cut short".
        EXPECT_EQ(nvx::testArchive(test, dir(name).string().c_str(), "", nullptr, nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(test.failureDetail().find("cut short"), std::string::npos);

        struct Warnings {
            std::vector<std::string> texts;
            static void note(const char *text, void *user)
            {
                static_cast<Warnings *>(user)->texts.emplace_back(text);
            }
        } warnings;
        nvx::Job extraction;
        extraction.setArchiveWarningReporter(&Warnings::note, &warnings);
        const fs::path out = dir(std::string("out-") + name);
        EXPECT_EQ(nvx::extractArchive(extraction, dir(name).string().c_str(), out.string().c_str(), "", nullptr,
                                      nullptr),
                  nvx::Ok);
        EXPECT_EQ(readFile(out / "a.txt"), std::string(700, 'x'));
        ASSERT_EQ(warnings.texts.size(), 1u);
        EXPECT_NE(warnings.texts[0].find("cut short"), std::string::npos);
    }
    nvx::Job whole;
    // The uncut tar passes, so the failure above comes from the cut.
    EXPECT_EQ(nvx::testArchive(whole, dir("whole.tar").string().c_str(), "", nullptr, nullptr, nullptr),
              nvx::Ok);
}

} // namespace
