// Packing on the worker pool: what it writes opens in every peer tool for
// every shape of input, keeps the headers libzip's own deflate writes and is
// no larger, and a cancelled pack leaves nothing behind.
#include "nvx.h"
#include "testutil.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using namespace testutil;

// Prefixed to every command that peer() runs, so each peer tool works under a UTF-8 locale
// whatever locale the test process itself has.
const std::string utf8Env = "LC_ALL=C.UTF-8 ";

class ParallelPackTest : public TempDirTest {
protected:
    // True only when all four tools are on the path. A single missing tool makes the round-trip
    // test skip as a whole rather than check some peers and not others.
    static bool havePeers()
    {
        for (const char *tool : {"7z", "bsdtar", "unzip", "python3"}) {
            if (!haveTool(tool))
                return false;
        }
        return true;
    }

    // Standard error is merged into the captured output, so a failing peer's message carries both
    // the command and everything it printed. Because the ASSERT sits in this helper, a failure
    // returns from peer() only, and the calling test keeps running.
    void peer(const std::string &command)
    {
        std::string output;
        ASSERT_EQ(run(utf8Env + command + " 2>&1", &output), 0) << command << "\n" << output;
    }

    // Extracts `archive` with each peer that reads it and compares the tree.
    void expectPeersRead(const fs::path &archive, const Tree &tree, const char *password)
    {
        // An absent password becomes empty, so the 7z command can always carry -p'...'. bsdtar
        // gets --passphrase only when a password is actually given.
        const std::string pw = password ? password : "";
        struct Reader {
            const char *name;
            std::string command; // {a}: archive, {o}: output folder
            // With a password, readers marked false are skipped, so encrypted archives are checked
            // by 7z and bsdtar only.
            bool readsAes;
        };
        const Reader readers[] = {
            {"7z", "7z x -y -p'" + pw + "' -o{o} {a} >/dev/null", true},
            {"bsdtar", "bsdtar -x " + (password ? "--passphrase '" + pw + "' " : std::string()) + "-C {o} -f {a}", true},
            {"unzip", "unzip -q {a} -d {o}", false},
            {"python", "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' {a} {o}",
             false},
        };
        for (const Reader &r : readers) {
            if (password && !r.readsAes)
                continue;
            SCOPED_TRACE(r.name);
            // Each reader starts from an empty peer_out, so files left by the previous reader
            // cannot make a later comparison pass.
            const fs::path out = dir("peer_out");
            fs::remove_all(out);
            fs::create_directories(out);
            std::string command = r.command;
            // Each command template holds exactly one {o} and one {a}, and replace() swaps only
            // the first occurrence found.
            command.replace(command.find("{o}"), 3, quote(out));
            command.replace(command.find("{a}"), 3, quote(archive));
            peer(command);
            // Packing dir("in") stores its entries below the folder name "in", so the extracted
            // tree is compared from out/in.
            EXPECT_EQ(readTree(out / "in"), tree);
        }
    }
};

// A linear congruential step picks one of six words from bits 16 and up. With seed 1 the state
// becomes 1103527590, which shifts to 16838, and 16838 % 6 = 2 picks "deflate ". The final resize
// cuts the last word so the length is exact.
std::string textLike(size_t size, unsigned seed)
{
    static const char *words[] = {"archive ", "entry ", "deflate ", "block ", "the ", "data\n"};
    std::string out;
    unsigned state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += words[(state >> 16) % 6];
    }
    out.resize(size);
    return out;
}

// Fixed-size records of counters, small codes and zero padding, like a
// database or an executable's tables: compressible, but not text.
std::string binaryRecords(size_t count, unsigned seed)
{
    // Each record is 16 bytes: a 4-byte counter in host byte order, a code from 0 to 15, a code
    // from 0 to 3, and 10 zero bytes. The counter is i*4 plus the top two state bits, so it rises
    // without repeating.
    std::string out;
    unsigned state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t counter = static_cast<std::uint32_t>(i * 4 + (state >> 30));
        out.append(reinterpret_cast<const char *>(&counter), sizeof counter);
        out += static_cast<char>((state >> 16) & 15);
        out += static_cast<char>((state >> 20) & 3);
        out.append(10, '\0');
    }
    return out;
}

// A name not listed here yields an empty tree. In trees, "/" marks a folder, so "sub/empty"
// becomes an empty directory.
Tree inputCase(const std::string &name)
{
    Tree tree;
    if (name == "empty files") {
        tree = {{"a.txt", ""}, {"sub/b.bin", ""}, {"sub/empty", "/"}, {"c", "x"}};
    } else if (name == "one large file") {
        // Above the whole-file limit: deflated in blocks joined into one stream.
        tree = {{"large.txt", textLike((9u << 20) + 12345, 1) + bytes(70000, 2)}};
    } else if (name == "many small files") {
        // The 2000 files are spread over d0 to d6. Every fifth file holds i random bytes, so
        // f0.txt is empty; the others hold 3i+1 bytes of text.
        for (int i = 0; i < 2000; ++i)
            tree["d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt"] =
                i % 5 == 0 ? bytes(static_cast<size_t>(i), static_cast<unsigned>(i))
                           : textLike(static_cast<size_t>(i * 3 + 1), static_cast<unsigned>(i));
    } else if (name == "binary records") {
        // Tables hold from 200 to 28700 records. For example, i = 19 gives 28700 × 16 = 459200
        // bytes.
        for (int i = 0; i < 20; ++i)
            tree["db/table" + std::to_string(i) + ".dat"] =
                binaryRecords(static_cast<size_t>(200 + i * 1500), static_cast<unsigned>(i));
    } else if (name == "incompressible") {
        // big.bin comes to 8 MiB plus 12295 bytes, which is not a whole number of 4096-byte units.
        tree = {{"tiny.bin", bytes(5000, 3)},
                {"mid.bin", bytes(300000, 4)},
                {"big.bin", bytes((8u << 20) + 4096 * 3 + 7, 5)}};
    }
    return tree;
}

const char *const inputCases[] = {"empty files", "one large file", "many small files",
                                  "binary records", "incompressible"};

TEST_F(ParallelPackTest, EveryShapeOfInputRoundTripsThroughPeers)
{
    if (!havePeers())
        GTEST_SKIP() << "needs 7z, bsdtar, unzip and python3";
    for (const char *name : inputCases) {
        SCOPED_TRACE(name);
        // The folder is removed first, so files from the previous case do not leak into this one.
        fs::remove_all(dir("in"));
        makeTree(dir("in"), inputCase(name));
        const Tree tree = readTree(dir("in"));

        ASSERT_EQ(packInputs({dir("in")}, dir("plain.zip"), nullptr), nvx::Ok);
        expectPeersRead(dir("plain.zip"), tree, nullptr);

        ASSERT_EQ(packInputs({dir("in")}, dir("aes.zip"), "pw"), nvx::Ok);
        expectPeersRead(dir("aes.zip"), tree, "pw");

        // The package's inner zip, taken out by a peer, opens in every peer.
        ASSERT_EQ(packInputs({dir("in")}, dir("p.nvx"), "pw"), nvx::Ok);
        fs::remove_all(dir("inner"));
        // 7z opens the package with the same password and must find exactly one inner file, which
        // is then handed to every peer as a plain zip.
        peer("7z x -y -ppw -o" + quote(dir("inner")) + " " + quote(dir("p.nvx")) + " >/dev/null");
        const std::vector<std::string> names = namesIn(dir("inner"));
        ASSERT_EQ(names.size(), 1u);
        expectPeersRead(dir("inner") / names[0], tree, nullptr);

        for (const char *archive : {"plain.zip", "aes.zip", "p.nvx"}) {
            fs::remove_all(dir("back"));
            // The engine must also read back all three of its own outputs; only plain.zip is
            // opened without a password.
            ASSERT_EQ(nvx::extractArchive(dir(archive).c_str(), dir("back").c_str(),
                                          std::string(archive) == "plain.zip" ? nullptr : "pw",
                                          nullptr, nullptr),
                      nvx::Ok)
                << archive;
            EXPECT_EQ(readTree(dir("back/in")), tree) << archive;
        }
    }
}

// What libzip writes with its own deflate (and AES) for the same files: the
// reference our headers must match and our sizes must not exceed.
void libzipReference(const fs::path &archive, const fs::path &root, const char *password)
{
    // ZIP_TRUNCATE makes each call overwrite the previous case's ref.zip. An ASSERT failure here
    // returns from this helper only.
    zip_t *z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(z, nullptr);
    std::vector<fs::path> files;
    // Only regular files are added, so the reference holds no folder entries. For that reason
    // compare.py drops folders from ours before the name sets are compared.
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        zip_source_t *s = zip_source_file_create(f.c_str(), 0, -1, nullptr);
        ASSERT_NE(s, nullptr);
        // Names are taken relative to the parent of root, so they start with "in/" exactly as the
        // engine's entries do.
        const std::string name = fs::relative(f, root.parent_path()).string();
        const zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        if (password) {
            ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                              password),
                      0);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

TEST_F(ParallelPackTest, HeadersMatchLibzipsOwnDeflateAndNothingGrows)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "needs python3";
    // Text is deflated by zlib 9 as libzip does, incompressible data stored:
    // never larger. Binary data goes through libdeflate 10, which is smaller
    // than zlib 9 on the benchmark corpora but varies by about 1 % either
    // way per file; such input may come out slightly larger, never more.
    struct Case {
        const char *name;
        const char *password;
        double sizeLimit; // total of ours over libzip's
    };
    for (const auto &[name, password, sizeLimit] : std::vector<Case>{
             {"empty files", nullptr, 1.0},
             {"one large file", nullptr, 1.0},
             {"many small files", nullptr, 1.0},
             {"binary records", nullptr, 1.01},
             {"incompressible", nullptr, 1.0},
             {"many small files", "pw", 1.0},
             {"incompressible", "pw", 1.0},
             {"one large file", "pw", 1.0}}) {
        SCOPED_TRACE(std::string(name) + (password ? ", AES" : ""));
        fs::remove_all(dir("in"));
        makeTree(dir("in"), inputCase(name));
        ASSERT_EQ(packInputs({dir("in")}, dir("ours.zip"), password), nvx::Ok);
        libzipReference(dir("ref.zip"), dir("in"), password);
        // Per entry: the same method, flags, attributes, versions and CRC;
        // in total, no more compressed bytes than the case allows.
        writeFile(dir("compare.py"), R"(import sys, zipfile
ours = {i.filename: i for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}
ref = {i.filename: i for i in zipfile.ZipFile(sys.argv[2]).infolist()}
assert set(ours) == set(ref), (set(ours) ^ set(ref))
fields = ('compress_type', 'flag_bits', 'external_attr', 'create_system', 'create_version',
          'extract_version', 'CRC', 'file_size', 'date_time', 'extra')
def without_timestamp(extra):  # ours adds the extended timestamp, libzip writes none
    out = b''
    while len(extra) >= 4:
        size = 4 + int.from_bytes(extra[2:4], 'little')
        out += b'' if extra[:2] == b'UT' else extra[:size]
        extra = extra[size:]
    return out
for n, o in ours.items():
    o.extra = without_timestamp(o.extra)
    for f in fields:
        assert getattr(o, f) == getattr(ref[n], f), (n, f, getattr(o, f), getattr(ref[n], f))
total = lambda d: sum(i.compress_size for i in d.values())
assert total(ours) <= total(ref) * float(sys.argv[3]), (total(ours), total(ref))
)");
        // std::to_string writes the limit as, for example, "1.010000", which the script parses
        // with float().
        peer("python3 " + quote(dir("compare.py")) + " " + quote(dir("ours.zip")) + " " +
             quote(dir("ref.zip")) + " " + std::to_string(sizeLimit));
    }
}

// The progress callback raises the flag once a reported fraction reaches at, which is 0.3. The
// test hands this same flag to the job through setCancelFlag, so the pack is cancelled part way.
struct CancelAt {
    std::atomic<bool> flag{false};
    double at = 0.3;
    static void progress(double fraction, void *user)
    {
        auto *self = static_cast<CancelAt *>(user);
        if (fraction >= self->at)
            self->flag = true;
    }
};

TEST_F(ParallelPackTest, CancelMidPackLeavesNothingBehind)
{
    // The 12 MiB text file is added to the many small files to make the pack large enough that
    // reporting passes 0.3 while work remains.
    Tree tree = inputCase("many small files");
    tree["large.txt"] = textLike(12u << 20, 9);
    makeTree(dir("in"), tree);
    fs::create_directories(dir("out"));
    for (const char *target : {"c.zip", "c-aes.zip", "c.nvx"}) {
        SCOPED_TRACE(target);
        // A fresh flag and job are made for each target, so the cancellation from one pack does
        // not carry over into the next.
        CancelAt cancel;
        nvx::Job job;
        job.setCancelFlag(&cancel.flag);
        EXPECT_EQ(packInputs({dir("in")}, dir("out") / target,
                             std::string(target) == "c.zip" ? nullptr : "pw", &CancelAt::progress,
                             &cancel, &job),
                  nvx::WriteFailed);
        EXPECT_TRUE(cancel.flag);
        // A cancelled pack must report WriteFailed and leave neither the target in out nor any
        // temporary file under TMPDIR.
        EXPECT_EQ(namesIn(dir("out")), std::vector<std::string>{});
        EXPECT_EQ(tempLeftovers(), std::vector<std::string>{});
    }
}

} // namespace
