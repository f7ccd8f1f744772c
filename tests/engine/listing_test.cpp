// Listing and testing every kind, compared with the peer tools on the same
// files, and names stored in a code page read the same way by extract, list
// and test whatever the user's language.
#include "testutil.h"


#include <atomic>
#include <regex>
#include <set>
#include <sstream>

using namespace testutil;

namespace {

// The names and sizes of a listing, folders as "name/" without a size.
using Listing = std::map<std::string, long long>;

// Strips every leading "./" and every trailing "/", so names from different tools can be compared:
// "./sub/" becomes "sub", and the bare root "./" becomes "", which every caller skips.
std::string trimSlashes(std::string name)
{
    while (name.starts_with("./"))
        name.erase(0, 2);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// Each tool's listing is turned into the same Listing shape. Folders are "name/" with -1, links
// are -2 whatever size the tool reports, and other entries keep their size. Two listings are equal
// only when names, kinds and file sizes all agree.
class ListingTest : public TempDirTest {
  protected:
    // The tool's output on standard output alone, and its exit status; a
    // password goes in on standard input.
    int nvx(const std::string &args, std::string *out, const std::string &env = "LC_ALL=C.UTF-8",
            const std::string &password = "")
    {
        // With a password, it is fed on standard input with a newline after it. Without one,
        // standard input is /dev/null, so any prompt reads end-of-file instead of waiting.
        const std::string input = password.empty() ? "" : "printf '%s\\n' " + password + " | ";
        // The caller's LC_ALL, LC_CTYPE and LANG are removed first, so only `env` sets the
        // language. HOME points into the test's folder, and standard error is dropped, so `out`
        // holds standard output alone. The parentheses make the pipe and the redirections apply to
        // the whole command.
        return run("(" + input + "env -u LC_ALL -u LC_CTYPE -u LANG HOME=" + quote(dir("home")) +
                       " " + env + " " + quote(NVX_CLI) + " " + args +
                       (password.empty() ? " </dev/null" : "") + " 2>/dev/null)",
                   out);
    }

    // `nvx list --json` as names and sizes ("name/" for folders, links as -2).
    Listing nvxListing(const fs::path &archive, const std::string &password = "",
                       const std::string &env = "LC_ALL=C.UTF-8")
    {
        std::string out;
        // --password-stdin is passed only when there is a password to feed.
        const std::string option = password.empty() ? "" : "--password-stdin ";
        EXPECT_EQ(nvx("list --json " + option + quote(archive), &out, env, password), 0) << out;
        Listing listing;
        // Matches the start of each JSON object: a name that may hold backslash escapes, a
        // one-word kind, and a size that is a number or null. The escapes are not decoded, so
        // names are compared as their raw JSON text.
        static const std::regex line(
            R"re(\{"name":"((?:[^"\\]|\\.)*)","kind":"(\w+)","size":(-?\d+|null),)re");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
            const std::string name = trimSlashes((*it)[1]);
            const std::string kind = (*it)[2];
            // An empty name here is the archive's root, such as "./", which the peer tools do not
            // list as an entry either.
            if (name.empty())
                continue;
            // A folder's reported size is ignored. For anything that is neither a folder nor a
            // link, the size field is read as a number.
            if (kind == "folder")
                listing[name + "/"] = -1;
            else
                listing[name] = kind == "link" ? -2 : std::stoll((*it)[3]);
        }
        return listing;
    }

    // `7z l -slt` as the same: its records after the archive's own.
    Listing sevenZipListing(const fs::path &archive, const std::string &password = "")
    {
        std::string out;
        EXPECT_EQ(run("7z l -slt " + (password.empty() ? std::string() : "-p" + password) + " " +
                          quote(archive) + " </dev/null",
                      &out),
                  0)
            << out;
        Listing listing;
        // 7z prints the archive's own record before the first "----------" line, and only the
        // records after it are entries. Without that line, the whole output is parsed.
        const size_t start = out.find("\n----------\n");
        std::istringstream records(out.substr(start == std::string::npos ? 0 : start));
        std::string text;
        std::string path;
        long long size = -1;
        bool folder = false;
        bool link = false;
        // Stores the record gathered so far, then resets for the next one. Before the first "Path
        // = " line the path is empty, so nothing is stored.
        const auto flush = [&] {
            if (!trimSlashes(path).empty())
                listing[trimSlashes(path) + (folder ? "/" : "")] = folder ? -1 : link ? -2 : size;
            path.clear();
            size = -1;
            folder = link = false;
        };
        while (std::getline(records, text)) {
            if (text.starts_with("Path = ")) {
                flush();
                path = text.substr(7);
            } else if (text.starts_with("Size = ") && text.size() > 7) {
                size = std::stoll(text.substr(7));
            } else if (text == "Folder = +") {
                folder = true;
            } else if (text.starts_with("Attributes = ")) {
                // "D drwxr-xr-x", "A lrwxrwxrwx", " lrwxrwxrwx": DOS letters, then the mode.
                link = link || text.find(" l") != std::string::npos;
                folder = folder || text.find(" d") != std::string::npos;
            }
        }
        // The last record has no "Path = " line after it to flush it, so it is stored here.
        flush();
        return listing;
    }

    // `bsdtar -tv` as the same.
    Listing bsdtarListing(const fs::path &archive)
    {
        std::string out;
        EXPECT_EQ(run("bsdtar -tvf " + quote(archive), &out), 0) << out;
        Listing listing;
        std::istringstream lines(out);
        std::string text;
        // Fields of a `bsdtar -tv` line: mode, link count, owner, group, size, month, day, time or
        // year, then the name to the end of the line. Group 1 is the mode's type letter, group 2
        // the size and group 3 the name. Lines that do not match, such as blank ones, are skipped.
        static const std::regex entry(
            R"(^(\S)\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\d+\s+\S+\s+(.*)$)");
        while (std::getline(lines, text)) {
            std::smatch m;
            if (!std::regex_match(text, m, entry))
                continue;
            std::string name = m[3];
            const char type = std::string(m[1])[0];
            // A link line reads "name -> target", and only the name is kept. For example, "./link
            // -> a.txt" becomes "./link" and then "link" after trimming.
            if (type == 'l')
                name = name.substr(0, name.find(" -> "));
            name = trimSlashes(name);
            if (name.empty())
                continue;
            if (type == 'd')
                listing[name + "/"] = -1;
            else
                listing[name] = type == 'l' ? -2 : std::stoll(m[2]);
        }
        return listing;
    }

    // A small tree with a folder, an empty file, a big file and a link.
    fs::path sampleSource()
    {
        // Lists as five entries: a.txt, sub/, sub/b.bin, sub/empty and link. The 200000-byte file
        // makes up most of any archive built from it.
        const fs::path src = dir("src");
        makeTree(src, {{"a.txt", "hello\n"},
                       {"sub/", "/"},
                       {"sub/b.bin", bytes(200000, 7)},
                       {"sub/empty", ""}});
        // The target is relative and names a sibling, so the link stays inside the tree.
        fs::create_symlink("a.txt", src / "link");
        return src;
    }

    // Runs a shell command in `folder`, which must succeed.
    void shell(const std::string &command, const fs::path &folder)
    {
        std::string log;
        // An ASSERT inside a void helper ends only this helper. The test that called it carries
        // on, with the failure recorded.
        ASSERT_EQ(run("cd " + quote(folder) + " && " + command, &log), 0) << command << "\n" << log;
    }

    // Flips one byte in the middle of the file.
    void damage(const fs::path &file, double where = 0.5)
    {
        std::string data = readFile(file);
        // The default flips the byte at index size/2. For a 1000-byte file that is index 500,
        // XORed with 0x55, which always changes it.
        data[static_cast<size_t>(static_cast<double>(data.size()) * where)] ^= 0x55;
        writeFile(file, data);
    }

    // The exit status of extraction and of testing with the same password.
    std::pair<int, int> extractAndTest(const fs::path &archive, const std::string &password)
    {
        const std::string pw = password.empty() ? "" : "printf '%s\\n' " + password + " | ";
        const std::string option = password.empty() ? "" : " --password-stdin";
        // Cleared first, so files from an earlier case cannot make this extraction look like it
        // succeeded or failed.
        fs::remove_all(dir("out"));
        const std::string input = password.empty() ? " </dev/null" : "";
        const int extracted = run(pw + quote(NVX_CLI) + " extract --quiet" + option + " " +
                                  quote(archive) + " " + quote(dir("out")) + input);
        std::string out;
        // Both runs get the same password on standard input, or /dev/null without one. Only the
        // exit statuses are returned; the captured output is unused.
        const int tested = run("(" + pw + "env HOME=" + quote(dir("home")) + " " + quote(NVX_CLI) +
                                   " test --quiet" + option + " " + quote(archive) + input + ")",
                               &out);
        return {extracted, tested};
    }
};

TEST_F(ListingTest, ListingsMatchThePeerToolsOnEveryKind)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // A missing peer tool is an assertion failure here, not a skip.
    ASSERT_TRUE(haveTool("7z") && haveTool("bsdtar") && haveTool("zip") && haveTool("zstd"));
    const fs::path src = sampleSource();
    struct Case {
        const char *archive;
        const char *make; // run in src
        bool sevenZip;    // compare with 7z l -slt (else bsdtar -tv)
        const char *password;
    };
    // zip's -y stores the link as a link. 7z's -mhe=on also encrypts the names, so even listing
    // he.7z needs the password.
    const Case cases[] = {
        {"a.zip", "zip -qry ../a.zip .", true, ""},
        {"pk.zip", "zip -qry -P Secret ../pk.zip .", true, "Secret"},
        {"a.7z", "7z a -bd ../a.7z . >/dev/null", true, ""},
        {"he.7z", "7z a -bd -pSecret -mhe=on ../he.7z . >/dev/null", true, "Secret"},
        {"a.tar", "bsdtar -cf ../a.tar .", false, ""},
        {"a.tar.gz", "bsdtar -czf ../a.tar.gz .", false, ""},
        {"a.tar.bz2", "bsdtar -cjf ../a.tar.bz2 .", false, ""},
        {"a.tar.xz", "bsdtar -cJf ../a.tar.xz .", false, ""},
        {"a.tar.zst", "bsdtar --zstd -cf ../a.tar.zst .", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        // Each command writes "../<archive>" from inside src, which is dir(c.archive).
        shell(c.make, src);
        const fs::path archive = dir(c.archive);
        const Listing ours = nvxListing(archive, c.password);
        // Five entries: the sampleSource tree, with the root itself dropped.
        EXPECT_EQ(ours.size(), 5u);
        const Listing theirs =
            c.sevenZip ? sevenZipListing(archive, c.password) : bsdtarListing(archive);
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(ListingTest, ListingsShowWhatExtractionRefuses)
{
    SKIP_ON_WINDOWS("makes symbolic links, which need a privilege there");
    // evil points two levels above sub, which is outside any extraction root. fine points at a
    // sibling inside the tree.
    const fs::path src = dir("src");
    makeTree(src, {{"sub/", "/"}, {"sub/a.txt", "a"}});
    fs::create_symlink("../../outside", src / "sub/evil");
    fs::create_symlink("a.txt", src / "sub/fine");
    // bsdtar stores "./"-prefixed names, so the tar case's names below keep that prefix. This
    // regex does not trim them.
    shell("zip -qry ../l.zip . && 7z a -bd ../l.7z . >/dev/null && bsdtar -cf ../l.tar .", src);
    writeFile(dir("make.py"), "import zipfile\n"
                              "with zipfile.ZipFile('climb.zip', 'w') as z:\n"
                              "    z.writestr('../climb.txt', b'x')\n"
                              "    z.writestr('fine.txt', b'x')\n");
    shell("python3 make.py", dir());
    // Each archive holds one entry that extraction would refuse and one beside it that it would
    // accept.
    const struct {
        const char *archive;
        const char *refused;
        const char *accepted;
    } cases[] = {
        {"l.zip", "sub/evil", "sub/fine"},
        {"l.7z", "sub/evil", "sub/fine"},
        {"l.tar", "./sub/evil", "./sub/fine"},
        {"climb.zip", "../climb.txt", "fine.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        std::string out;
        EXPECT_EQ(nvx("list --json " + quote(dir(c.archive)), &out), 0);
        std::map<std::string, bool> refused;
        // Captures each entry's name and whether its "refused" field is a string rather than null.
        // The greedy ".*" runs to the last "refused" field on the same line.
        static const std::regex line(R"re(\{"name":"([^"]*)".*"refused":(null|"[^"]*")\})re");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            refused[(*it)[1]] = (*it)[2] != "null";
        // at() throws if the name never appeared in the listing, which also fails the test.
        EXPECT_TRUE(refused.at(c.refused));
        EXPECT_FALSE(refused.at(c.accepted));
    }
}

// Hard links, devices and FIFOs are listed as what they are, as bsdtar -tv
// shows them; an encrypted RAR5 whose names are readable lists every entry.
TEST_F(ListingTest, ListingsSayWhatEachEntryIs)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("bsdtar"));
    // Builds a tar holding one entry of each kind. Only the regular file carries data; the other
    // entries are headers alone.
    writeFile(dir("make.py"),
              "import tarfile, io\n"
              "with tarfile.open('kinds.tar', 'w') as t:\n"
              "    def add(name, kind, **more):\n"
              "        info = tarfile.TarInfo(name)\n"
              "        info.type = kind\n"
              "        for key, value in more.items(): setattr(info, key, value)\n"
              "        t.addfile(info, io.BytesIO(b'abc') if kind == tarfile.REGTYPE else None)\n"
              "    add('a', tarfile.REGTYPE, size=3)\n"
              "    add('hard', tarfile.LNKTYPE, linkname='a')\n"
              "    add('soft', tarfile.SYMTYPE, linkname='a')\n"
              "    add('fifo', tarfile.FIFOTYPE)\n"
              "    add('tty', tarfile.CHRTYPE, devmajor=4, devminor=1)\n"
              "    add('disk', tarfile.BLKTYPE, devmajor=8, devminor=0)\n");
    shell("python3 make.py", dir());
    std::string out;
    ASSERT_EQ(nvx("list --json " + quote(dir("kinds.tar")), &out), 0);
    std::map<std::string, std::string> kinds;
    static const std::regex line(R"re(\{"name":"([^"]*)","kind":"(\w+)")re");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        kinds[(*it)[1]] = (*it)[2];
    const std::map<std::string, std::string> expected{
        {"a", "file"},  {"hard", "hardlink"}, {"soft", "link"},
        {"fifo", "fifo"}, {"tty", "chardevice"}, {"disk", "blockdevice"}};
    EXPECT_EQ(kinds, expected);
    // The table's letters are bsdtar's type letters, upper case.
    std::string table;
    std::string peer;
    ASSERT_EQ(nvx("list " + quote(dir("kinds.tar")), &table), 0);
    ASSERT_EQ(run("bsdtar -tvf " + quote(dir("kinds.tar")), &peer), 0);
    // The table and bsdtar must put the same letter in front of each entry. The table shows it
    // upper case followed by '.', while bsdtar shows it lower case followed by nine permission
    // characters.
    for (const auto &[name, letter] : std::map<std::string, char>{
             {"hard", 'H'}, {"soft", 'L'}, {"fifo", 'P'}, {"tty", 'C'}, {"disk", 'B'}}) {
        SCOPED_TRACE(name);
        const std::regex ours("(^|\\n)\\S+ \\S+ " + std::string(1, letter) + "\\. .* " + name +
                              "( |\\n)");
        EXPECT_TRUE(std::regex_search(table, ours)) << table;
        const std::regex theirs("(^|\\n)" +
                                std::string(1, static_cast<char>(std::tolower(letter))) +
                                "[-rwx]{9} .* " + name + "( |\\n)");
        EXPECT_TRUE(std::regex_search(peer, theirs)) << peer;
    }

    // The RAR comparison runs only when 7z is present, and expects four entries.
    if (haveTool("7z")) {
        const fs::path rar = fs::path(NVX_FIXTURES) / "rar/rar5_solid_encrypted.rar";
        const Listing listed = nvxListing(rar);
        EXPECT_EQ(listed.size(), 4u);
        EXPECT_EQ(listed, sevenZipListing(rar));
    }
}

TEST_F(ListingTest, RarPackagesAndSingleStreamsListAsExtractionReadsThem)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("bsdtar") && haveTool("7z"));
    for (const char *rar : {"rar_compress_best.rar", "rar5_multiple_files.rar"}) {
        SCOPED_TRACE(rar);
        const fs::path archive = fs::path(NVX_FIXTURES) / "rar" / rar;
        EXPECT_EQ(nvxListing(archive), bsdtarListing(archive));
    }

    // A volume set lists whole from any of its volumes; a missing volume stops it.
    const fs::path generator = fs::path(NVX_FIXTURES).parent_path() / "engine/generators";
    // The generator writes the set.part*.rar volumes into vols. Listing from either volume gives
    // all three files, and testing from either volume ends Ok.
    shell("mkdir vols && python3 " + quote(generator / "rar_volumes.py") + " vols part1 >/dev/null",
          dir());
    std::string out;
    for (const char *volume : {"set.part1.rar", "set.part2.rar"}) {
        SCOPED_TRACE(volume);
        const Listing listing = nvxListing(dir("vols") / volume);
        EXPECT_EQ(listing.size(), 3u);
        EXPECT_TRUE(listing.contains("a.txt") && listing.contains("big.bin") &&
                    listing.contains("c.txt"));
        // The exit status is compared with nvx::Ok, so the command's status carries the engine's
        // result code.
        EXPECT_EQ(nvx("test --quiet " + quote(dir("vols") / volume), &out), nvx::Ok) << out;
    }
    // Once part2 is gone, the set cannot be read whole, and listing from part1 fails with
    // CannotOpen.
    fs::remove(dir("vols/set.part2.rar"));
    EXPECT_EQ(nvx("list " + quote(dir("vols/set.part1.rar")), &out), nvx::CannotOpen);

    // A package lists the files of its inner archive, which needs the password.
    const fs::path src = sampleSource();
    // The package is packed from the same src that inner.zip is zipped from. Only files are
    // compared, since folder entries are removed from both listings before the comparison.
    ASSERT_EQ(packInputs({src}, dir("p.nvx"), "Secret"), nvx::Ok);
    shell("zip -qry inner.zip src", dir());
    Listing inner = sevenZipListing(dir("inner.zip"));
    std::erase_if(inner, [](const auto &entry) { return entry.first.ends_with("/"); });
    Listing listed = nvxListing(dir("p.nvx"), "Secret");
    std::erase_if(listed, [](const auto &entry) { return entry.first.ends_with("/"); });
    EXPECT_EQ(listed, inner);
    // One whose entry 7z encrypted as AE-2, which stores no CRC.
    // (named as a package's entry is: 16 hex digits and ".zip").
    shell("cp inner.zip 0123456789abcdef.zip && "
          "7z a -bd -tzip -mem=AES256 -pSecret p7.nvx 0123456789abcdef.zip >/dev/null",
          dir());
    listed = nvxListing(dir("p7.nvx"), "Secret");
    std::erase_if(listed, [](const auto &entry) { return entry.first.ends_with("/"); });
    EXPECT_EQ(listed, inner);
    // Without a password, the package's inner archive cannot be read.
    EXPECT_EQ(nvx("list " + quote(dir("p.nvx")), &out), nvx::WrongPasswordOrCorrupt);

    // A single stream is one file named after it, its size unknown until decoded.
    shell("gzip -c a.txt > ../a.txt.gz", src);
    EXPECT_EQ(nvx("list --json " + quote(dir("a.txt.gz")), &out), 0);
    EXPECT_TRUE(out.starts_with(R"({"name":"a.txt","kind":"file","size":null,)")) << out;
}

TEST_F(ListingTest, TestingEndsAsExtractionDoesAndNamesTheDamagedEntries)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("7z") && haveTool("bsdtar") && haveTool("zip"));
    const fs::path src = sampleSource();
    ASSERT_EQ(packInputs({src}, dir("aes.zip"), "Secret"), nvx::Ok);
    ASSERT_EQ(packInputs({src}, dir("p.nvx"), "Secret"), nvx::Ok);
    shell("zip -qry ../a.zip . && zip -qry -P Secret ../pk.zip . && 7z a -bd ../a.7z . >/dev/null"
          " && 7z a -bd -pSecret -mhe=on ../he.7z . >/dev/null && bsdtar -czf ../a.tar.gz ."
          " && gzip -c sub/b.bin > ../b.bin.gz",
          src);
    // The copies are damaged, and the originals stay whole for the passing cases.
    for (const char *name : {"a.zip", "a.7z", "a.tar.gz", "b.bin.gz"})
        fs::copy_file(dir(name), dir(std::string("bad-") + name));
    // Inside b.bin's data, which is most of each archive.
    for (const char *name : {"bad-a.zip", "bad-a.7z", "bad-a.tar.gz", "bad-b.bin.gz"})
        damage(dir(name));

    struct Case {
        const char *archive;
        const char *password;
        int expected;
        const char *peerCheck; // a peer's check, which must agree on damage ("" for none)
        const char *damaged;   // the entry named as damaged, "" for none
    };
    const Case cases[] = {
        {"a.zip", "", nvx::Ok, "7z t", ""},
        {"bad-a.zip", "", nvx::WrongPasswordOrCorrupt, "7z t", "sub/b.bin"},
        {"pk.zip", "Secret", nvx::Ok, "7z t -pSecret", ""},
        {"pk.zip", "Wrong", nvx::WrongPasswordOrCorrupt, "7z t -pWrong", "sub/b.bin"},
        {"aes.zip", "Secret", nvx::Ok, "7z t -pSecret", ""},
        {"aes.zip", "Wrong", nvx::WrongPasswordOrCorrupt, "7z t -pWrong", ""},
        {"p.nvx", "Secret", nvx::Ok, "", ""},
        {"p.nvx", "Wrong", nvx::WrongPasswordOrCorrupt, "", ""},
        {"a.7z", "", nvx::Ok, "7z t", ""},
        {"bad-a.7z", "", nvx::WrongPasswordOrCorrupt, "7z t", ""},
        {"he.7z", "Secret", nvx::Ok, "7z t -pSecret", ""},
        {"he.7z", "Wrong", nvx::WrongPasswordOrCorrupt, "7z t -pWrong", ""},
        // The gzip trailer's CRC is checked too, which bsdtar leaves unread after the tar.
        {"a.tar.gz", "", nvx::Ok, "gzip -t", ""},
        {"bad-a.tar.gz", "", nvx::WrongPasswordOrCorrupt, "gzip -t", ""},
        {"b.bin.gz", "", nvx::Ok, "gzip -t", ""},
        {"bad-b.bin.gz", "", nvx::WrongPasswordOrCorrupt, "gzip -t", "bad-b.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.password);
        // Extraction and testing must end with the same status for every archive, password and
        // kind of damage.
        const auto [extracted, tested] = extractAndTest(dir(c.archive), c.password);
        EXPECT_EQ(tested, c.expected);
        EXPECT_EQ(tested, extracted);
        // An empty peerCheck means no peer verdict is compared. A peer that prompts for a password
        // gets /dev/null and fails rather than waiting.
        if (*c.peerCheck) {
            const bool peerPasses = run(std::string(c.peerCheck) + " " + quote(dir(c.archive)) +
                                        " >/dev/null </dev/null") == 0;
            EXPECT_EQ(peerPasses, c.expected == nvx::Ok);
        }
        // The damaged entry's name must appear in the test command's standard output as "damaged:
        // <name>" followed by a newline.
        if (*c.damaged) {
            std::string out;
            nvx("test --quiet" + std::string(*c.password ? " --password-stdin " : " ") +
                    quote(dir(c.archive)),
                &out, "LC_ALL=C.UTF-8", c.password);
            EXPECT_NE(out.find(std::string("damaged: ") + c.damaged + "\n"), std::string::npos)
                << out;
        }
    }
}

// The engine's calls: entries stream to the callback, which may stop them; a
// raised cancel flag ends either call; testing leaves nothing anywhere.
TEST_F(ListingTest, EngineCallsStreamStopAndWriteNothing)
{
    SKIP_ON_WINDOWS("makes symbolic links, which need a privilege there");
    const fs::path src = sampleSource();
    shell("zip -qry ../a.zip .", src);
    fs::copy_file(dir("a.zip"), dir("bad.zip"));
    damage(dir("bad.zip"));
    const std::string zip = dir("a.zip").string();

    struct Seen {
        std::vector<std::string> names;
        size_t stopAfter = 0;
    } seen;
    // Returning false stops the listing. A stopAfter of 0 never equals the count, since a name is
    // pushed before the comparison, so the first listing sees all five entries.
    const auto collect = [](const nvx::EntryInfo *entry, void *user) {
        auto &s = *static_cast<Seen *>(user);
        s.names.emplace_back(entry->name);
        return s.names.size() != s.stopAfter;
    };
    EXPECT_EQ(nvx::listArchive(zip.c_str(), "", collect, &seen), nvx::Ok);
    EXPECT_EQ(seen.names.size(), 5u);
    // A stop after the second entry surfaces as WriteFailed, with exactly two names delivered.
    seen = {{}, 2};
    EXPECT_EQ(nvx::listArchive(zip.c_str(), "", collect, &seen), nvx::WriteFailed);
    EXPECT_EQ(seen.names.size(), 2u);

    // The flag is already raised before either call starts, so both end with WriteFailed.
    std::atomic<bool> cancel{true};
    {
        nvx::Job listing;
        listing.setCancelFlag(&cancel);
        seen = {};
        EXPECT_EQ(nvx::listArchive(listing, zip.c_str(), "", collect, &seen), nvx::WriteFailed);
        nvx::Job testing;
        testing.setCancelFlag(&cancel);
        EXPECT_EQ(nvx::testArchive(testing, zip.c_str(), "", nullptr, nullptr, nullptr),
                  nvx::WriteFailed);
    }

    // Snapshot of the test folder, compared after testing to show that neither test call wrote a
    // file.
    const auto before = readTree(dir());
    std::vector<std::string> damaged;
    // Collects the damaged names across both calls. Only bad.zip should add one, and that entry is
    // sub/b.bin.
    const auto note = [](const char *name, void *user) {
        static_cast<std::vector<std::string> *>(user)->emplace_back(name);
    };
    EXPECT_EQ(nvx::testArchive(zip.c_str(), "", nullptr, note, &damaged), nvx::Ok);
    EXPECT_EQ(nvx::testArchive(dir("bad.zip").string().c_str(), "", nullptr, note, &damaged),
              nvx::WrongPasswordOrCorrupt);
    EXPECT_EQ(damaged, std::vector<std::string>{"sub/b.bin"});
    EXPECT_EQ(readTree(dir()), before);
    EXPECT_TRUE(tempLeftovers().empty());
}

TEST_F(ListingTest, AHundredThousandEntriesStreamOut)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // 100000 empty files spread across 100 folders of 1000 each, with no folder entries stored.
    // The JSON listing should therefore have exactly one line per file.
    writeFile(dir("make.py"), "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for i in range(100000):\n"
                              "        z.writestr('d%03d/f%06d.txt' % (i // 1000, i), b'')\n");
    shell("python3 make.py many.zip", dir());
    // The first entry arrives before the listing ends: the callback stops it there.
    long long count = 0;
    // Counts each callback call and stops at the first.
    const auto stopAtFirst = [](const nvx::EntryInfo *, void *user) {
        ++*static_cast<long long *>(user);
        return false;
    };
    EXPECT_EQ(nvx::listArchive(dir("many.zip").string().c_str(), "", stopAtFirst, &count),
              nvx::WriteFailed);
    EXPECT_EQ(count, 1);
    std::string out;
    // The listing goes to a file rather than into `out`, and the newlines in that file are then
    // counted.
    EXPECT_EQ(nvx("list --json " + quote(dir("many.zip")) + " >" + quote(dir("many.txt")), &out),
              0);
    const std::string lines = readFile(dir("many.txt"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 100000);
}

} // namespace
