// Foreign and damaged input: every archive either extracts exactly or fails
// with the code that says why, and ends in bounded time. Fixtures are made
// here by peer tools (gzip, 7z, Python's zipfile) or by the short generator
// under generators/.
#include "libarchive/libarchive_reader.h"
#include "nvx.h"
#include "sevenzip/sevenzip.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace testutil;

const fs::path generators = fs::path(NVX_FIXTURES).parent_path() / "engine" / "generators";

int extractAny(const fs::path &source, const fs::path &dest, const std::string &password = {})
{
    return nvx::extractArchive(source.string().c_str(), dest.string().c_str(), password.c_str(),
                               nullptr, nullptr);
}

std::string detail()
{
    return nvx::lastFailureDetail();
}

// A copy of `source` at `target` with the byte at `offset` (from the end when
// negative) flipped.
void flipByte(const fs::path &source, const fs::path &target, long offset)
{
    std::string data = readFile(source);
    const size_t at = offset >= 0 ? static_cast<size_t>(offset) : data.size() - static_cast<size_t>(-offset);
    data[at] = static_cast<char>(data[at] ^ 0x01);
    writeFile(target, data);
}

class TruthfulReading : public TempDirTest {
  protected:
    void python(const std::string &body)
    {
        const fs::path script = dir("make.py");
        writeFile(script, "import io, os, struct, zipfile, zlib\nW = " + quote(dir()) + "\n" + body);
        std::string out;
        ASSERT_EQ(run("python3 " + quote(script), &out), 0) << out;
    }

    // `source` uuencoded into `target`, as uuencode(1) writes it.
    static void uuencode(const fs::path &source, const fs::path &target)
    {
        const auto character = [](unsigned value) { return value ? char(0x20 + value) : '`'; };
        const std::string data = readFile(source);
        std::string out = "begin 644 payload\n";
        for (size_t line = 0; line < data.size(); line += 45) {
            const size_t length = std::min<size_t>(45, data.size() - line);
            out += character(static_cast<unsigned>(length));
            for (size_t i = line; i < line + length; i += 3) {
                unsigned group = 0;
                for (size_t k = i; k < i + 3; ++k)
                    group = (group << 8) | (k < line + length ? static_cast<unsigned char>(data[k]) : 0u);
                for (int shift = 18; shift >= 0; shift -= 6)
                    out += character((group >> shift) & 0x3f);
            }
            out += '\n';
        }
        writeFile(target, out + "`\nend\n");
    }

    // A stored zip of "plain.txt" ("fine") and `second`, with the 16-bit field
    // at `localField` of the second entry's local header (and the same field,
    // 2 bytes further, in its central header) set to `value`.
    void twoEntryZip(const std::string &name, const std::string &second, int localField, int value)
    {
        python("path = os.path.join(W, \"" + name + "\")\nSECOND = \"" + second +
               "\"\nFIELD = " + std::to_string(localField) + "\nVALUE = " +
               std::to_string(value) + R"(
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    z.writestr("plain.txt", b"fine")
    z.writestr(SECOND, b"bytes of the second entry")
d = bytearray(open(path, "rb").read())
local = d.find(b"PK\x03\x04", 1)
central = d.find(b"PK\x01\x02", d.find(b"PK\x01\x02") + 1)
struct.pack_into("<H", d, local + FIELD, VALUE)
struct.pack_into("<H", d, central + FIELD + 2, VALUE)
open(path, "wb").write(d)
)");
    }
};

// libarchive reports a bad checksum in a zip or a 7z as a warning: it is damage.
TEST_F(TruthfulReading, ChecksumWarningsFromLibarchiveAreDamage)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    const std::string body = bytes(20000, 5);
    writeFile(dir("src/file.bin"), body);
    python(R"(
with zipfile.ZipFile(os.path.join(W, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
    z.write(os.path.join(W, "src", "file.bin"), "file.bin")
)");
    ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -bd -bso0 -mx0 " + quote(dir("copy.7z")) +
                  " file.bin"),
              0);
    for (const char *name : {"stored.zip", "copy.7z"}) {
        SCOPED_TRACE(name);
        // Intact, both extract exactly; one flipped data byte fails with 2.
        nvx::Job job;
        ASSERT_EQ(nvx::extractLibarchive(job, dir(name), dir(std::string("ok_") + name), {},
                                         nullptr, nullptr),
                  nvx::Ok);
        EXPECT_EQ(readFile(dir(std::string("ok_") + name + "/file.bin")), body);
        const long offset = std::string(name) == "stored.zip" ? 30 + 8 + 5000 : 32 + 5000;
        flipByte(dir(name), dir(std::string("bad_") + name), offset);
        EXPECT_EQ(nvx::extractLibarchive(job, dir(std::string("bad_") + name), dir("out"), {},
                                         nullptr, nullptr),
                  nvx::WrongPasswordOrCorrupt);
    }
}

// gzip trailers (CRC-32 and length of every member) are checked; the other
// single streams are checked by their own decoders. Truncation is damage too.
TEST_F(TruthfulReading, SingleStreamsWithDamageOrTruncationFail)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const std::string content = bytes(200000, 9);
    writeFile(dir("report.pdf"), content);
    struct Stream {
        const char *ext;
        const char *compress;
    };
    const Stream streams[] = {{"gz", "gzip -c"}, {"bz2", "bzip2 -c"}, {"xz", "xz -c"},
                              {"zst", "zstd -q -c"}};
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.ext);
        const fs::path whole = dir(std::string("report.pdf.") + s.ext);
        ASSERT_EQ(run(std::string(s.compress) + " " + quote(dir("report.pdf")) + " > " +
                      quote(whole)),
                  0);
        const size_t size = fs::file_size(whole);
        // The payload's middle, and the last bytes (gzip: CRC-32 at -8, length at -4).
        for (long offset : {static_cast<long>(size / 2), -8L, -3L}) {
            SCOPED_TRACE(offset);
            const fs::path bad = dir("bad") / whole.filename();
            flipByte(whole, bad, offset);
            EXPECT_EQ(extractAny(bad, dir("out")), nvx::WrongPasswordOrCorrupt);
            fs::remove_all(dir("out"));
        }
        const std::string data = readFile(whole);
        writeFile(dir("cut") / whole.filename(), data.substr(0, data.size() - 5));
        EXPECT_EQ(extractAny(dir("cut") / whole.filename(), dir("out")),
                  nvx::WrongPasswordOrCorrupt);
        fs::remove_all(dir("out"));
    }

    // A tar.gz with a damaged trailer behind the tar's end marker.
    makeTree(dir("src"), {{"a.txt", "alpha"}});
    ASSERT_EQ(run("tar -czf " + quote(dir("t.tar.gz")) + " -C " + quote(dir("src")) + " a.txt"), 0);
    flipByte(dir("t.tar.gz"), dir("bad/t.tar.gz"), -6);
    EXPECT_EQ(extractAny(dir("bad/t.tar.gz"), dir("out_tar")), nvx::WrongPasswordOrCorrupt);
    EXPECT_EQ(detail(), "the gzip data does not match its checksum or length");

    // Sound gzip shapes still extract: several members, zero padding after the last.
    const std::string a = bytes(3000, 1), b = bytes(4000, 2);
    writeFile(dir("a"), a);
    writeFile(dir("b"), b);
    ASSERT_EQ(run("gzip -c " + quote(dir("a")) + " > " + quote(dir("two.gz")) + " && gzip -c " +
                  quote(dir("b")) + " >> " + quote(dir("two.gz"))),
              0);
    writeFile(dir("padded.gz"), readFile(dir("two.gz")) + std::string(512, '\0'));
    for (const char *name : {"two.gz", "padded.gz"}) {
        SCOPED_TRACE(name);
        const fs::path out = dir(std::string("out_") + name);
        ASSERT_EQ(extractAny(dir(name), out), nvx::Ok);
        EXPECT_EQ(readFile(out / fs::path(name).stem()), a + b);
    }
    // Anything else after the last member is damage, as gzip -t says.
    writeFile(dir("tail.gz"), readFile(dir("two.gz")) + "garbage");
    EXPECT_EQ(extractAny(dir("tail.gz"), dir("out_tail")), nvx::WrongPasswordOrCorrupt);
}

// A zip entry whose data decodes to more or fewer bytes than it declares is
// damaged, even when the declared checksum fits what libzip hands out.
TEST_F(TruthfulReading, ZipEntriesOfTheWrongSizeAreDamage)
{
    SKIP_WITHOUT_LINUX_PEERS();
    python(R"(
body = b"A" * 100 + bytes(range(200))
def make(name, declared, crc_of, method):
    path = os.path.join(W, name)
    with zipfile.ZipFile(path, "w", method) as z:
        z.writestr("f.bin", body)
    d = bytearray(open(path, "rb").read())
    crc = zlib.crc32(crc_of)
    struct.pack_into("<II", d, 14, crc, struct.unpack_from("<I", d, 18)[0])
    struct.pack_into("<I", d, 22, declared)
    cd = d.find(b"PK\x01\x02")
    struct.pack_into("<I", d, cd + 16, crc)
    struct.pack_into("<I", d, cd + 24, declared)
    open(path, "wb").write(d)
make("longer.zip", 50, body[:50], zipfile.ZIP_DEFLATED)
make("shorter.zip", 400, body, zipfile.ZIP_DEFLATED)
make("stored.zip", 50, body[:50], zipfile.ZIP_STORED)
)");
    for (const char *name : {"longer.zip", "shorter.zip", "stored.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(extractAny(dir(name), dir("out")), nvx::WrongPasswordOrCorrupt);
    }
}

// Folders marked only by the DOS directory attribute (or a Unix folder mode),
// without a trailing '/', are folders, and what lies below them extracts.
TEST_F(TruthfulReading, ZipFoldersByAttribute)
{
    SKIP_WITHOUT_LINUX_PEERS();
    python(R"(
with zipfile.ZipFile(os.path.join(W, "dos.zip"), "w") as z:
    for name, attr, system in (("Docs", 0x10, 0), ("Docs/Sub", 0x10, 0), ("Unix", 0o40755 << 16, 3)):
        info = zipfile.ZipInfo(name); info.external_attr = attr; info.create_system = system
        z.writestr(info, b"")
    z.writestr("Docs/Sub/note.txt", b"inside")
    z.writestr("Unix/file.txt", b"unix")
    info = zipfile.ZipInfo("empty.txt"); info.create_system = 0
    z.writestr(info, b"")
)");
    ASSERT_EQ(extractAny(dir("dos.zip"), dir("out")), nvx::Ok);
    EXPECT_EQ(readTree(dir("out")), (Tree{{"Docs", "/"},
                                          {"Docs/Sub", "/"},
                                          {"Docs/Sub/note.txt", "inside"},
                                          {"Unix", "/"},
                                          {"Unix/file.txt", "unix"},
                                          {"empty.txt", ""}}));
}

// Methods this libzip cannot decode are read through libarchive; only when no
// reader can decode an entry does the extraction fail with 3, naming it.
TEST_F(TruthfulReading, ZipMethodsBeyondLibzip)
{
    if (!haveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    makeTree(dir("src"), sampleTree());
    for (const char *method : {"PPMd", "LZMA", "XZ", "BZip2"}) {
        SCOPED_TRACE(method);
        const fs::path archive = dir(std::string(method) + ".zip");
        ASSERT_EQ(run("cd " + quote(dir("src")) + " && 7z a -bd -bso0 -tzip -mm=" + method + " " +
                      quote(archive) + " ."),
                  0);
        const fs::path out = dir(std::string("out_") + method);
        ASSERT_EQ(extractAny(archive, out), nvx::Ok);
        EXPECT_EQ(readTree(out), sampleTree());
    }
    python(R"(
with zipfile.ZipFile(os.path.join(W, "pylzma.zip"), "w", zipfile.ZIP_LZMA) as z:
    z.writestr("x.txt", b"hello " * 100)
)");
    ASSERT_EQ(extractAny(dir("pylzma.zip"), dir("out_pylzma")), nvx::Ok);
    EXPECT_EQ(readFile(dir("out_pylzma/x.txt")), [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "hello ";
        return s;
    }());

    // Deflate64: neither libzip nor libarchive decodes it; the 7-Zip library does.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i % 37) + "\n";
    writeFile(dir("d64/only.txt"), text);
    ASSERT_EQ(run("cd " + quote(dir("d64")) + " && 7z a -bd -bso0 -tzip -mm=Deflate64 " +
                  quote(dir("d64.zip")) + " only.txt"),
              0);
    const int deflate64 = extractAny(dir("d64.zip"), dir("out_d64"));
    if (nvx::sevenZipLibrary().available()) {
        ASSERT_EQ(deflate64, nvx::Ok) << detail();
        EXPECT_EQ(readFile(dir("out_d64/only.txt")), text);
    } else {
        EXPECT_EQ(deflate64, nvx::UnsupportedFormat);
    }

    // A method no reader here decodes (18, IBM TERSE): 3, naming the entry.
    twoEntryZip("terse.zip", "dir/odd.bin", 8, 18);
    EXPECT_EQ(extractAny(dir("terse.zip"), dir("out_terse")), nvx::UnsupportedFormat);
    EXPECT_EQ(detail(), "no reader here decodes the compression of \"dir/odd.bin\"");
}

// An entry under PKWARE's strong encryption, which no reader here decrypts:
// 3, naming it, the other entries extracted. (libzip 1.7 leaks when asked to
// open one; found by the fuzzer.)
TEST_F(TruthfulReading, ZipStrongEncryptionIsUnsupported)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // General-purpose flags: encrypted (bit 0) with strong encryption (bit 6).
    twoEntryZip("strong.zip", "locked.bin", 6, 0x41);
    for (const char *password : {"", "pw"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(extractAny(dir("strong.zip"), dir("out"), password), nvx::UnsupportedFormat);
        EXPECT_EQ(detail(), "no reader here decrypts \"locked.bin\"");
        EXPECT_EQ(readFile(dir("out/plain.txt")), "fine");
    }
}

// Multi-volume rar sets extract whole from any volume; a missing volume is named.
TEST_F(TruthfulReading, RarVolumeSets)
{
    SKIP_WITHOUT_LINUX_PEERS();
    struct Style {
        const char *name;
        std::vector<std::string> volumes;
    };
    const Style styles[] = {
        {"part1", {"set.part1.rar", "set.part2.rar", "set.part3.rar"}},
        {"part01", {"set.part01.rar", "set.part02.rar", "set.part03.rar"}},
        {"old", {"set.rar", "set.r00", "set.r01"}},
    };
    for (const Style &style : styles) {
        SCOPED_TRACE(style.name);
        const fs::path folder = dir(style.name);
        fs::create_directories(folder);
        std::string sums;
        ASSERT_EQ(run("python3 " + quote(generators / "rar_volumes.py") + " " + quote(folder) +
                          " " + style.name,
                      &sums),
                  0);
        for (const std::string &volume : style.volumes) {
            SCOPED_TRACE(volume);
            const fs::path out = dir("out") / style.name / volume;
            ASSERT_EQ(extractAny(folder / volume, out), nvx::Ok) << detail();
            std::string listed;
            ASSERT_EQ(run("cd " + quote(out) + " && sha256sum a.txt big.bin c.txt | awk '{print $2 \"=\" $1}'",
                          &listed),
                      0);
            EXPECT_EQ(listed, sums);
            EXPECT_TRUE(nvx::pathIsSupported((folder / volume).string().c_str()));
        }
        // The middle volume gone: every volume names it.
        fs::rename(folder / style.volumes[1], dir("aside"));
        for (const std::string &volume : {style.volumes[0], style.volumes[2]}) {
            SCOPED_TRACE(volume);
            EXPECT_EQ(extractAny(folder / volume, dir("out_missing")), nvx::CannotOpen);
            EXPECT_EQ(detail(), "volume \"" + style.volumes[1] + "\" of the set is missing");
        }
        fs::rename(dir("aside"), folder / style.volumes[1]);
        // The last volume gone: the set breaks off where the second announces it.
        fs::rename(folder / style.volumes[2], dir("aside"));
        EXPECT_EQ(extractAny(folder / style.volumes[0], dir("out_last")), nvx::CannotOpen);
        EXPECT_EQ(detail(), "volume \"" + style.volumes[2] + "\" of the set is missing");
        fs::rename(dir("aside"), folder / style.volumes[2]);
    }
}

// A compressed stream loses exactly one layer, as gzip -d takes it off,
// however many it holds.
TEST_F(TruthfulReading, StackedStreamsLoseOneLayer)
{
    SKIP_WITHOUT_LINUX_PEERS();
    writeFile(dir("layer0"), bytes(2000, 8));
    for (int i = 1; i <= 30; ++i)
        ASSERT_EQ(run("gzip -c " + quote(dir("layer" + std::to_string(i - 1))) + " > " +
                      quote(dir("layer" + std::to_string(i)))),
                  0);
    for (int depth : {2, 4, 30}) {
        SCOPED_TRACE(depth);
        const fs::path source = dir("stack" + std::to_string(depth) + ".gz");
        fs::copy_file(dir("layer" + std::to_string(depth)), source);
        const fs::path out = dir("out" + std::to_string(depth));
        ASSERT_EQ(extractAny(source, out), nvx::Ok) << detail();
        EXPECT_EQ(readTree(out), (Tree{{source.stem().string(),
                                        readFile(dir("layer" + std::to_string(depth - 1)))}}));
    }
}

// Behind a uuencoded wrapper, where libarchive stacks the filters, streams
// compressed over and over end at once with 2; a few layers are fine.
TEST_F(TruthfulReading, StackedCompressionIsBounded)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const std::string content = bytes(2000, 8);
    makeTree(dir("tree"), {{"a.txt", content}, {"sub", "/"}, {"sub/b.bin", bytes(70000, 9)}});
    ASSERT_EQ(run("tar -cf " + quote(dir("t.tar")) + " -C " + quote(dir("tree")) + " ."), 0);
    struct Stack {
        std::string name;
        std::vector<std::string> tools; // innermost first, then uuencoded
        int expected;
    };
    for (const Stack &stack : std::vector<Stack>{
             {"bz2-gz.tar", {"bzip2", "gzip"}, nvx::Ok},
             {"lz4-zst.tar", {"lz4", "zstd"}, nvx::Ok},
             {"four.tar", {"bzip2", "xz", "gzip", "gzip"}, nvx::WrongPasswordOrCorrupt},
         }) {
        SCOPED_TRACE(stack.name);
        fs::path layer = dir("t.tar");
        for (size_t i = 0; i < stack.tools.size(); ++i) {
            const fs::path next = dir(stack.name + "." + std::to_string(i));
            ASSERT_EQ(
                run(stack.tools[i] + " -c " + quote(layer) + " > " + quote(next) + " 2>/dev/null"),
                0);
            layer = next;
        }
        uuencode(layer, dir(stack.name));
        const fs::path out = dir("out_" + stack.name);
        ASSERT_EQ(extractAny(dir(stack.name), out), stack.expected) << detail();
        if (stack.expected == nvx::Ok)
            EXPECT_EQ(readTree(out), readTree(dir("tree")));
        else
            EXPECT_NE(detail().find("compressed over and over"), std::string::npos) << detail();
    }
}

// Layers that decode for hours to nothing end at once. A gzip stack loses
// its one layer, and the next is a few hundred bytes. Behind a uuencoded
// wrapper, in the extraction and in both probes: gzip six deep (as libarchive
// would have stacked them while it opened the file), and a stream of empty
// zstd frames in gzip, within the depth allowed.
TEST_F(TruthfulReading, StacksThatNeverYieldEndAtOnce)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const auto generate = [&](const fs::path &out, int layers, const std::string &frames) {
        ASSERT_EQ(run("python3 " + quote(generators / "gzip_runaway.py") + " " + quote(out) + " " +
                      std::to_string(layers) + " " + frames),
                  0);
    };
    generate(dir("deep.gz"), 6, "1000000000000");
    ASSERT_EQ(extractAny(dir("deep.gz"), dir("out_plain")), nvx::Ok) << detail();
    std::string next;
    ASSERT_EQ(run("gzip -dc " + quote(dir("deep.gz")), &next), 0);
    EXPECT_EQ(readTree(dir("out_plain")), (Tree{{"deep", next}}));

    struct Case {
        std::string name;
        int layers;
        std::string frames;
    };
    for (const Case &c :
         {Case{"deep.tar", 6, "1000000000000"}, Case{"within.tar", 2, "1000000"}}) {
        SCOPED_TRACE(c.name);
        generate(dir("inner"), c.layers, c.frames);
        const fs::path source = dir(c.name);
        uuencode(dir("inner"), source);
        EXPECT_EQ(extractAny(source, dir("out")), nvx::WrongPasswordOrCorrupt);
        EXPECT_NE(detail().find("compressed over and over"), std::string::npos) << detail();
        EXPECT_FALSE(nvx::pathIsSupported(source.string().c_str()));
        EXPECT_FALSE(nvx::pathNeedsPassword(source.string().c_str()));
    }
}

// Two stacked filters that expand far beyond the source stop once the output
// passes 4096 times the source's size plus 64 MiB.
TEST_F(TruthfulReading, StackedExpansionIsBounded)
{
    SKIP_WITHOUT_LINUX_PEERS();
    python(R"(
import gzip
inner = gzip.compress(b"A" * (80 << 20), 9)  # zeros would read as an empty tar
open(os.path.join(W, "bomb.gz"), "wb").write(gzip.compress(inner, 9))
)");
    ASSERT_LT(fs::file_size(dir("bomb.gz")), 4096u);
    uuencode(dir("bomb.gz"), dir("bomb.tar"));
    EXPECT_EQ(extractAny(dir("bomb.tar"), dir("out")), nvx::WrongPasswordOrCorrupt);
    EXPECT_NE(detail().find("compressed over and over"), std::string::npos) << detail();
    // The stopped entry never takes its name.
    EXPECT_FALSE(fs::exists(dir("out/bomb")));
}

} // namespace
