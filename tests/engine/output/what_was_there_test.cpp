// What was in the destination before a run, and what a run placed itself:
// a hard link follows only a file this run placed, and folders that were
// there keep their own mode and time.
#include "testutil.h"

#include <atomic>
#include <sys/stat.h>

using namespace testutil;

namespace {

// Each test here runs in its own temporary folder, reached through dir(), so cases that reuse a
// name such as "out" or "incoming.zip" never meet another test's files.
class WhatWasThere : public TempDirTest {};

// Collects the name of every entry the job refuses, in the order the reporter is called.
struct Refusals {
    std::vector<std::string> names;
    // The user pointer must be the Refusals passed to setRefusalReporter beside this function; the
    // reason is ignored, so only names are compared.
    static void record(const char *name, nvx::Refusal, void *user)
    {
        static_cast<Refusals *>(user)->names.emplace_back(name);
    }
};

// Python's tarfile writes exactly the entries given, in order.
void makeTar(const fs::path &tar, const std::string &entries)
{
    // Every entry gets mtime 0, so whatever the engine dates from the archive lands on the epoch;
    // an entry without data passes None and has size 0. The caller's lines are spliced in verbatim
    // as Python, so each must end in a newline.
    const std::string script = "import io, sys, tarfile\n"
                               "t = tarfile.open(sys.argv[1], 'w')\n"
                               "def add(name, kind, target='', mode=0o644, data=b''):\n"
                               "    i = tarfile.TarInfo(name); i.type = kind; i.mode = mode\n"
                               "    i.linkname = target; i.size = len(data); i.mtime = 0\n"
                               "    t.addfile(i, io.BytesIO(data) if data else None)\n" +
                               entries + "t.close()\n";
    // The script sits beside the archive as "<archive>.py" and takes the archive path as its only
    // argument.
    writeFile(tar.string() + ".py", script);
    ASSERT_EQ(run("python3 " + quote(tar.string() + ".py") + " " + quote(tar)), 0);
}

TEST_F(WhatWasThere, AHardLinkNeverTakesTheLinkThatReplacedAFile)
{
    // A file deep down, a symbolic link in its place that climbs back to the
    // top (allowed at that depth), then a hard link at the top to that name.
    std::string deep;
    // deep is "d1/d2/.../d8/", eight folders down, and climb is eight "../". From d8, the link
    // "../" times eight reaches the destination root, so its target stays inside the destination
    // and is not refused for climbing.
    for (int i = 1; i <= 8; ++i)
        deep += "d" + std::to_string(i) + "/";
    std::string climb;
    for (int i = 0; i < 8; ++i)
        climb += "../";
    const fs::path tar = dir("evil.tar");
    // The order is the point: a regular file this run places, a symbolic link replacing it under
    // the same name, then a hard link naming that path. The hard link must not follow the link.
    // ok-file and ok-link are a plain pair that must still work.
    makeTar(tar, "add('" + deep + "a', tarfile.REGTYPE, data=b'x')\n"
                 "add('" + deep + "a', tarfile.SYMTYPE, '" + climb + "secret')\n"
                 "add('passwd-link', tarfile.LNKTYPE, '" + deep + "a')\n"
                 "add('ok-file', tarfile.REGTYPE, data=b'ok')\n"
                 "add('ok-link', tarfile.LNKTYPE, 'ok-file')\n");

    Refusals refusals;
    nvx::Job job;
    job.setRefusalReporter(&Refusals::record, &refusals);
    // A refused entry is reported through the callback, not as a failure, so the run still returns
    // Ok.
    EXPECT_EQ(nvx::extractArchive(job, tar.c_str(), dir("out").c_str(), "", nullptr, nullptr),
              nvx::Ok);
    // symlink_status is used so that even a dangling link or a link to a link at that name would
    // count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir("out/passwd-link"))));
    // Only passwd-link is refused; ok-link must not appear here.
    EXPECT_EQ(refusals.names, std::vector<std::string>{"passwd-link"});
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat(dir("out/ok-file").c_str(), &first), 0);
    ASSERT_EQ(::stat(dir("out/ok-link").c_str(), &second), 0);
    // Equal inode numbers show ok-link became a real hard link to ok-file, not a copy.
    EXPECT_EQ(first.st_ino, second.st_ino);

    // Testing and listing say the same as extraction.
    Refusals tested;
    nvx::Job test;
    test.setRefusalReporter(&Refusals::record, &tested);
    // Testing without writing must refuse the same entry, through the same kind of reporter.
    EXPECT_EQ(nvx::testArchive(test, tar.c_str(), "", nullptr, nullptr, nullptr), nvx::Ok);
    EXPECT_EQ(tested.names, std::vector<std::string>{"passwd-link"});
    std::string listing;
    ASSERT_EQ(run(std::string(NVX_CLI) + " list --json " + quote(tar), &listing), 0);
    // Returns the JSON line that begins with this entry's name, or an empty string when none does.
    // The find that follows then yields npos, so a missing entry fails the check.
    const auto lineOf = [&listing](const std::string &name) {
        const size_t at = listing.find("{\"name\":\"" + name + "\"");
        return at == std::string::npos ? std::string()
                                       : listing.substr(at, listing.find('\n', at) - at);
    };
    EXPECT_NE(lineOf("passwd-link").find("\"refused\":\"it is a hard link to nothing"),
              std::string::npos)
        << listing;
    EXPECT_NE(lineOf("ok-link").find("\"refused\":null"), std::string::npos) << listing;
}

TEST_F(WhatWasThere, FoldersThatWereThereKeepTheirModeAndTime)
{
    // The destination exists before the run: Private is 0700 and the root is 0755, both with their
    // current times.
    fs::create_directories(dir("dest/Private"));
    ::chmod(dir("dest/Private").c_str(), 0700);
    ::chmod(dir("dest").c_str(), 0755);
    struct stat before {};
    ASSERT_EQ(::stat(dir("dest/Private").c_str(), &before), 0);
    struct stat rootBefore {};
    ASSERT_EQ(::stat(dir("dest").c_str(), &rootBefore), 0);

    const fs::path tar = dir("modes.tar");
    // The archive claims both existing folders, './' with 0711 and Private with 0777, and dates
    // them 0. New is absent beforehand, so the run creates it.
    makeTar(tar, "add('./', tarfile.DIRTYPE, mode=0o711)\n"
                 "add('Private/', tarfile.DIRTYPE, mode=0o777)\n"
                 "add('Private/note.txt', tarfile.REGTYPE, data=b'n')\n"
                 "add('New/', tarfile.DIRTYPE, mode=0o750)\n"
                 "add('New/x.txt', tarfile.REGTYPE, data=b'x')\n");
    // A umask of 002 leaves the archive's 0750 for New unchanged, so that expectation does not
    // depend on the caller's umask. The old mask is restored right after the run.
    const mode_t mask = ::umask(002);
    const int result = nvx::extractArchive(tar.c_str(), dir("dest").c_str(), "", nullptr, nullptr);
    ::umask(mask);
    ASSERT_EQ(result, nvx::Ok);

    struct stat after {};
    ASSERT_EQ(::stat(dir("dest/Private").c_str(), &after), 0);
    // 0700 is the mode Private had before the run, not the archive's 0777.
    EXPECT_EQ(after.st_mode & 07777, 0700u);
    // An mtime of 0 would mean the archive's time had been applied to a folder that was already
    // there.
    EXPECT_NE(after.st_mtime, 0); // not the archive's 1970
    struct stat rootAfter {};
    ASSERT_EQ(::stat(dir("dest").c_str(), &rootAfter), 0);
    EXPECT_EQ(rootAfter.st_mode & 07777, rootBefore.st_mode & 07777);
    EXPECT_NE(rootAfter.st_mtime, 0);
    // A folder this run made takes the archive's mode and time.
    struct stat made {};
    ASSERT_EQ(::stat(dir("dest/New").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0750u);
    // 0 is the epoch that makeTar gives every entry.
    EXPECT_EQ(made.st_mtime, 0);
}

// A zip holding report.txt, then a last entry whose data is damaged when
// `damaged`; written with Python's zipfile.
void makeIncoming(const fs::path &zip, bool damaged)
{
    // writestr stores entries uncompressed by default, so the 5000 'x' bytes appear raw. Searching
    // for the first "xxxxx" lands at the start of zz-last.bin's data; offset 100 is inside it, and
    // changing that byte breaks its checksum while report.txt stays intact.
    const std::string script =
        "import zipfile, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('report.txt', 'archive copy')\n"
        "z.writestr('zz-last.bin', 'x' * 5000)\n"
        "z.close()\n"
        "if sys.argv[2] == '1':\n"
        "    d = bytearray(open(sys.argv[1], 'rb').read())\n"
        "    d[d.find(b'xxxxx') + 100] = ord('y')\n"
        "    open(sys.argv[1], 'wb').write(bytes(d))\n";
    writeFile(zip.string() + ".py", script);
    ASSERT_EQ(run("python3 " + quote(zip.string() + ".py") + " " + quote(zip) + " " +
                  (damaged ? "1" : "0")),
              0);
}

// Records each path the overwrite question is asked for and answers every time with the preset
// answer.
struct Asked {
    std::vector<std::string> paths;
    nvx::Overwrite answer = nvx::Overwrite::Skip;
    static nvx::Overwrite ask(const char *path, void *user)
    {
        auto *asked = static_cast<Asked *>(user);
        asked->paths.emplace_back(path);
        return asked->answer;
    }
};

TEST_F(WhatWasThere, TheUsersFileIsReplacedOnlyByChoiceAndComesBackWhenTheRunFails)
{
    makeIncoming(dir("incoming.zip"), false);
    makeIncoming(dir("damaged.zip"), true);
    // answer is only read under Ask; the {} in the other rows value-initialises it.
    const struct {
        const char *label;
        const char *archive;
        nvx::Overwrite policy;
        nvx::Overwrite answer; // under Ask
        int result;
        std::vector<std::string> names; // what the destination holds after
        const char *report;             // what report.txt holds after
    } cases[] = {
        {"replace", "incoming.zip", nvx::Overwrite::Replace, {}, nvx::Ok,
         {"report.txt", "zz-last.bin"}, "archive copy"},
        {"replace, then damage", "damaged.zip", nvx::Overwrite::Replace, {},
         nvx::WrongPasswordOrCorrupt, {"report.txt"}, "my work"},
        {"skip", "incoming.zip", nvx::Overwrite::Skip, {}, nvx::Ok,
         {"report.txt", "zz-last.bin"}, "my work"},
        {"keep both", "incoming.zip", nvx::Overwrite::KeepBoth, {}, nvx::Ok,
         {"report (1).txt", "report.txt", "zz-last.bin"}, "my work"},
        {"asked: replace", "incoming.zip", nvx::Overwrite::Ask, nvx::Overwrite::Replace, nvx::Ok,
         {"report.txt", "zz-last.bin"}, "archive copy"},
        {"asked: replace, then damage", "damaged.zip", nvx::Overwrite::Ask,
         nvx::Overwrite::Replace, nvx::WrongPasswordOrCorrupt, {"report.txt"}, "my work"},
        {"asked: keep both", "incoming.zip", nvx::Overwrite::Ask, nvx::Overwrite::KeepBoth,
         nvx::Ok, {"report (1).txt", "report.txt", "zz-last.bin"}, "my work"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each label gets its own folder, so labels must differ, and every case starts from a
        // single report.txt holding "my work".
        const fs::path downloads = dir(std::string("dl-") + c.label);
        writeFile(downloads / "report.txt", "my work");
        Refusals refusals;
        Asked asked;
        asked.answer = c.answer;
        nvx::Job job;
        job.setRefusalReporter(&Refusals::record, &refusals);
        job.setOverwrite(c.policy, &Asked::ask, &asked);
        EXPECT_EQ(nvx::extractArchive(job, dir(c.archive).c_str(), downloads.c_str(), "",
                                      nullptr, nullptr),
                  c.result);
        EXPECT_EQ(namesIn(downloads), c.names); // no work file or kept copy is left either
        EXPECT_EQ(readFile(downloads / "report.txt"), c.report);
        // Under Ask the callback is asked once, with the full destination path; under any other
        // policy it is never called.
        if (c.policy == nvx::Overwrite::Ask)
            EXPECT_EQ(asked.paths, std::vector<std::string>{(downloads / "report.txt").string()});
        else
            EXPECT_TRUE(asked.paths.empty());
        // Only Skip counts as a refusal of report.txt; Replace and KeepBoth report nothing.
        const bool kept = c.policy == nvx::Overwrite::Skip;
        EXPECT_EQ(refusals.names, kept ? std::vector<std::string>{"report.txt"}
                                       : std::vector<std::string>{});
    }
}

TEST_F(WhatWasThere, ACancelledRunGivesTheReplacedFileBack)
{
    makeIncoming(dir("incoming.zip"), false);
    writeFile(dir("dl/report.txt"), "my work");
    // Raises the job's cancel flag once progress passes one half. The flag is atomic because the
    // job reads it through setCancelFlag.
    struct CancelAtEnd {
        std::atomic<bool> flag{false};
        static void progress(double fraction, void *user)
        {
            if (fraction > 0.5)
                static_cast<CancelAtEnd *>(user)->flag = true;
        }
    } cancel;
    nvx::Job job;
    job.setCancelFlag(&cancel.flag);
    // The journal must be kept before the run for undo() to have anything to restore. A cancelled
    // run is expected to return WriteFailed.
    job.keepUndoJournal();
    job.setOverwrite(nvx::Overwrite::Replace);
    EXPECT_EQ(nvx::extractArchive(job, dir("incoming.zip").c_str(), dir("dl").c_str(), "",
                                  &CancelAtEnd::progress, &cancel),
              nvx::WriteFailed);
    // undo() after the cancelled run must put the user's report.txt back and leave nothing else in
    // the folder.
    job.undo();
    EXPECT_EQ(namesIn(dir("dl")), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(readFile(dir("dl/report.txt")), "my work");
}

} // namespace
