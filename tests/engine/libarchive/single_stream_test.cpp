// Single compressed streams (.gz, .bz2, .xz, .zst): one layer comes off, as
// the stream's own tool takes it off. The content is a tree only when it is a
// tar; anything else is one file, byte for byte what the peer tool decodes.
#include "nvx.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace testutil;

struct Compressor {
    const char *ext;
    const char *compress; // writes the compressed file to stdout
    const char *decode;   // the peer's one layer off, to stdout
};

const Compressor compressors[] = {
    {"gz", "gzip -c", "gzip -dc"},
    {"bz2", "bzip2 -c", "bzip2 -dc"},
    {"xz", "xz -c", "xz -dc"},
    {"zst", "zstd -q -c", "zstd -q -dc"},
};

// Names and sizes, short enough to read when a tree of 64 KiB of zeros differs.
std::string describe(const Tree &tree)
{
    std::string text;
    for (const auto &[name, content] : tree)
        text += name + " (" + std::to_string(content.size()) + " bytes) ";
    return text.empty() ? "nothing" : text;
}

int nvxTool(const std::string &args)
{
    return run(quote(NVX_CLI) + " " + args + " 2>&1");
}

class SingleStream : public TempDirTest {
  protected:
    // Writes the contents of every case under dir("in"); returns the names.
    std::vector<std::string> makeCases(const Compressor &outer)
    {
        const fs::path in = dir("in");
        writeFile(in / "text", "line1\nline2\n");
        writeFile(in / "json",
                  "{\"name\":\"alpha\",\"value\":1}\n{\"name\":\"beta\",\"value\":2}\n");
        writeFile(in / "csv", "name,value\nalpha,1\nbeta,2\n");
        writeFile(in / "mtree", "#mtree\n./a type=file\n");
        writeFile(in / "zeros", std::string(64 * 1024, '\0'));
        writeFile(in / "empty", "");
        // The same kind of stream inside: only the outer layer comes off.
        writeFile(dir("inner"), "the innermost text\n");
        EXPECT_EQ(run(std::string(outer.compress) + " " + quote(dir("inner")) + " > " +
                      quote(in / "nested")),
                  0);
        // Binary: a zip archive, which is not looked into either.
        writeFile(dir("zipped/member.txt"), bytes(5000, 4));
        EXPECT_EQ(run("cd " + quote(dir("zipped")) +
                      " && python3 -c \"import zipfile; "
                      "zipfile.ZipFile('../in/zip', 'w').write('member.txt')\""),
                  0);
        makeTree(dir("tree"), sampleTree());
        EXPECT_EQ(run("tar -cf " + quote(in / "tar") + " -C " + quote(dir("tree")) + " top"), 0);
        return {"text", "json", "csv", "mtree", "zeros", "empty", "nested", "zip", "tar"};
    }
};

// A cut download can leave a file of no bytes: that is damage, never an
// archive of nothing, however it is read.
TEST_F(SingleStream, AnEmptyCompressedFileIsDamaged)
{
    for (const char *name : {"e.gz", "e.bz2", "e.xz", "e.zst", "e.tar.gz", "e.tar.bz2",
                             "e.tar.xz", "e.tar.zst"}) {
        SCOPED_TRACE(name);
        writeFile(dir(name), "");
        nvx::Job extracting;
        EXPECT_EQ(nvx::extractArchive(extracting, dir(name).c_str(), dir("out").c_str(), "",
                                      nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
        EXPECT_EQ(extracting.failureDetail(), "the file is empty");
        EXPECT_FALSE(fs::exists(dir("out")));
        EXPECT_EQ(nvx::testArchive(dir(name).c_str(), "", nullptr, nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
        EXPECT_EQ(nvx::listArchive(dir(name).c_str(), "", nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
    }
}

TEST_F(SingleStream, OneLayerComesOffWhateverTheContent)
{
    for (const Compressor &c : compressors) {
        SCOPED_TRACE(c.ext);
        fs::remove_all(dir());
        fs::create_directories(dir());
        for (const std::string &name : makeCases(c)) {
            SCOPED_TRACE(name);
            const fs::path input = dir("in") / name;
            // The peer's stream, and ours packed from the same file.
            const fs::path peer = dir("peer") / (name + ".dat." + c.ext);
            const fs::path ours = dir("ours") / (name + ".dat." + c.ext);
            fs::create_directories(dir("peer"));
            fs::create_directories(dir("ours"));
            fs::copy_file(input, dir("ours") / (name + ".dat"));
            ASSERT_EQ(run(std::string(c.compress) + " " + quote(input) + " > " + quote(peer)), 0);
            ASSERT_EQ(nvxTool("pack " + quote(ours) + " " + quote(dir("ours") / (name + ".dat"))),
                      0);
            for (const fs::path &source : {peer, ours}) {
                SCOPED_TRACE(source.parent_path().filename().string());
                std::string decoded;
                ASSERT_EQ(run(std::string(c.decode) + " " + quote(source), &decoded), 0);
                const fs::path out = dir("out") / source.parent_path().filename() / name;
                ASSERT_EQ(nvx::extractArchive(source.c_str(), out.c_str(), "", nullptr, nullptr),
                          nvx::Ok)
                    << nvx::lastFailureDetail();
                const Tree got = readTree(out);
                const Tree expected = name == "tar" ? sampleTree() : Tree{{name + ".dat", decoded}};
                EXPECT_TRUE(got == expected) << "got " << describe(got);
                EXPECT_TRUE(nvx::pathIsSupported(source.c_str()));
            }
        }
    }
}

// A name that promises a tar (.tar.gz, .tgz, .tar) with content that is not
// one is damage; an empty tar (no bytes, or only zero blocks) extracts to nothing.
TEST_F(SingleStream, TarNamesHoldATar)
{
    writeFile(dir("text"), "line1\nline2\n");
    writeFile(dir("zeros"), std::string(10240, '\0'));
    writeFile(dir("empty"), "");
    struct Case {
        const char *content;
        const char *compress;
        const char *name;
        int expected;
    };
    for (const Case &c : {Case{"text", "gzip -c", "text.tar.gz", nvx::WrongPasswordOrCorrupt},
                          Case{"text", "gzip -c", "text.tgz", nvx::WrongPasswordOrCorrupt},
                          Case{"text", "gzip -c", "text.tar", nvx::WrongPasswordOrCorrupt},
                          Case{"zeros", "xz -c", "zeros.tar.xz", nvx::Ok},
                          Case{"empty", "zstd -q -c", "empty.tar.zst", nvx::Ok}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            run(std::string(c.compress) + " " + quote(dir(c.content)) + " > " + quote(dir(c.name))),
            0);
        const fs::path out = dir(std::string("out_") + c.name);
        EXPECT_EQ(nvx::extractArchive(dir(c.name).c_str(), out.c_str(), "", nullptr, nullptr),
                  c.expected);
        EXPECT_EQ(nvx::pathIsSupported(dir(c.name).c_str()), c.expected == nvx::Ok);
        if (c.expected == nvx::Ok) {
            EXPECT_TRUE(fs::is_empty(out));
        } else {
            EXPECT_EQ(std::string(nvx::lastFailureDetail()), "the gzip data holds no tar archive");
            EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
        }
    }
}

// A stream is a stream whatever its name: one with no known suffix is no zip.
TEST_F(SingleStream, AnyNameHoldingAStream)
{
    writeFile(dir("notes"), "line1\nline2\n");
    for (const Compressor &c : compressors) {
        SCOPED_TRACE(c.ext);
        const fs::path source = dir(std::string("download-") + c.ext);
        ASSERT_EQ(run(std::string(c.compress) + " " + quote(dir("notes")) + " > " + quote(source)),
                  0);
        const fs::path out = dir(std::string("out_") + c.ext);
        ASSERT_EQ(nvx::extractArchive(source.c_str(), out.c_str(), "", nullptr, nullptr), nvx::Ok)
            << nvx::lastFailureDetail();
        EXPECT_EQ(readTree(out), (Tree{{source.filename().string(), "line1\nline2\n"}}));
        EXPECT_TRUE(nvx::pathIsSupported(source.c_str()));
        EXPECT_FALSE(nvx::pathNeedsPassword(source.c_str()));
    }
}

// The compressed stream is checked to its end, also past the tar's end
// marker: a tar.* cut short in its last bytes is damage.
TEST_F(SingleStream, TarStreamsAreCheckedToTheirEnd)
{
    makeTree(dir("tree"), {{"a.txt", bytes(30000, 2)}});
    ASSERT_EQ(run("tar -cf " + quote(dir("t.tar")) + " -C " + quote(dir("tree")) + " a.txt"), 0);
    for (const Compressor &c : compressors) {
        SCOPED_TRACE(c.ext);
        const fs::path whole = dir(std::string("t.tar.") + c.ext);
        ASSERT_EQ(run(std::string(c.compress) + " " + quote(dir("t.tar")) + " > " + quote(whole)),
                  0);
        const std::string data = readFile(whole);
        const fs::path cut = dir("cut") / whole.filename();
        writeFile(cut, data.substr(0, data.size() - 4));
        const fs::path out = dir(std::string("out_") + c.ext);
        EXPECT_EQ(nvx::extractArchive(cut.c_str(), out.c_str(), "", nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
        EXPECT_EQ(nvx::extractArchive(whole.c_str(), out.c_str(), "", nullptr, nullptr), nvx::Ok);
        EXPECT_EQ(readTree(out), readTree(dir("tree")));
    }
}

} // namespace

namespace {

// A .gz keeps its file's name and time in the header as gzip writes them,
// and extraction takes the time back, as gzip -dN does.
TEST_F(SingleStream, GzipHeadersCarryTheNameAndTime)
{
    writeFile(dir("notes.txt"), "some notes\n");
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1500000000)));
    fs::last_write_time(dir("notes.txt"), when);
    ASSERT_EQ(nvxTool("pack " + quote(dir("ours.gz")) + " " + quote(dir("notes.txt"))), 0);
    std::string header;
    ASSERT_EQ(run("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                  "print(d[3] & 8, struct.unpack('<I', d[4:8])[0], d[10:d.index(0, 10)].decode())\" " +
                      quote(dir("ours.gz")),
                  &header),
              0);
    EXPECT_EQ(header, "8 1500000000 notes.txt\n");
    // gzip -N restores both from our header.
    ASSERT_EQ(run("mkdir " + quote(dir("peer")) + " && cp " + quote(dir("ours.gz")) + " " +
                  quote(dir("peer/renamed.gz")) + " && gzip -dN " + quote(dir("peer/renamed.gz"))),
              0);
    ASSERT_TRUE(fs::exists(dir("peer/notes.txt")));
    EXPECT_EQ(fs::last_write_time(dir("peer/notes.txt")), when);

    // gzip's header time comes back on extraction.
    writeFile(dir("g/data.txt"), "from gzip\n");
    fs::last_write_time(dir("g/data.txt"), when);
    ASSERT_EQ(run("gzip " + quote(dir("g/data.txt"))), 0);
    ASSERT_EQ(nvxTool("extract " + quote(dir("g/data.txt.gz")) + " " + quote(dir("out"))), 0);
    EXPECT_EQ(readFile(dir("out/data.txt")), "from gzip\n");
    EXPECT_EQ(fs::last_write_time(dir("out/data.txt")), when);
}

} // namespace
