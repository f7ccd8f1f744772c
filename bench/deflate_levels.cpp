// Deflates every file of the given folders whole, one thread, with zlib 9 (as
// the packer does for text) and with libdeflate at levels 6 to 10, and prints
// per kind of data (text by zlib's own test, or binary) the CPU seconds and
// output bytes of each encoder. Files above 8 MiB are left out: the packer
// deflates those in blocks through zlib whatever their kind.
//
//   deflate_levels [--words] DIR...
//
// --words adds the engine tests' repetitive text (six words in a pseudo-random
// order) at sizes from 3 KB to 8 MB as a corpus of its own.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t wholeFileLimit = 8u << 20;
constexpr int firstLevel = 6;
constexpr int lastLevel = 10;
constexpr int encoders = lastLevel - firstLevel + 2; // zlib 9, then libdeflate levels

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The engine's test for text (zlib's data_type rule).
bool looksLikeText(const std::vector<std::uint8_t> &input)
{
    bool printable = false;
    for (const std::uint8_t b : input) {
        if (b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31))
            return false;
        printable = printable || b >= 32 || b == 9 || b == 10 || b == 13;
    }
    return printable;
}

size_t zlib9(const std::vector<std::uint8_t> &input, std::vector<std::uint8_t> &out)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, input.size()) + 16);
    z.next_in = const_cast<Bytef *>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = out.size() - z.avail_out;
    deflateEnd(&z);
    return n;
}

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t input = 0;
    double seconds[encoders] = {};
    std::uint64_t bytes[encoders] = {};
};

void measure(const std::vector<std::uint8_t> &data, Totals &t,
             libdeflate_compressor *const *compressors)
{
    std::vector<std::uint8_t> out;
    ++t.files;
    t.input += data.size();
    double start = cpuSeconds();
    t.bytes[0] += zlib9(data, out);
    t.seconds[0] += cpuSeconds() - start;
    for (int level = firstLevel; level <= lastLevel; ++level) {
        libdeflate_compressor *c = compressors[level - firstLevel];
        out.resize(libdeflate_deflate_compress_bound(c, data.size()));
        start = cpuSeconds();
        t.bytes[level - firstLevel + 1] +=
            libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
        t.seconds[level - firstLevel + 1] += cpuSeconds() - start;
    }
}

std::string wordsText(size_t size, unsigned seed)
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

void print(const std::string &corpus, const std::string &kind, const Totals &t)
{
    if (t.files == 0)
        return;
    std::printf("| %s | %s | %llu | %.1f |", corpus.c_str(), kind.c_str(),
                static_cast<unsigned long long>(t.files), static_cast<double>(t.input) / 1e6);
    for (int e = 0; e < encoders; ++e)
        std::printf(" %.2f s, %llu |", t.seconds[e], static_cast<unsigned long long>(t.bytes[e]));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    libdeflate_compressor *compressors[lastLevel - firstLevel + 1];
    for (int level = firstLevel; level <= lastLevel; ++level)
        compressors[level - firstLevel] = libdeflate_alloc_compressor(level);
    std::printf("| Corpus | Kind | Files | MB | zlib 9 |");
    for (int level = firstLevel; level <= lastLevel; ++level)
        std::printf(" libdeflate %d |", level);
    std::printf("\n|---|---|---:|---:|");
    for (int e = 0; e < encoders; ++e)
        std::printf("---|");
    std::printf("\n");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        Totals text;
        Totals binary;
        if (arg == "--words") {
            for (size_t size : {3000u, 6000u, 20000u, 100000u, 1000000u, 8000000u}) {
                const std::string s = wordsText(size, static_cast<unsigned>(size));
                measure(std::vector<std::uint8_t>(s.begin(), s.end()), text, compressors);
            }
            print("engine test words", "text", text);
            continue;
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(arg, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->is_symlink(ec))
                continue;
            const std::uintmax_t size = it->file_size(ec);
            if (ec || size == 0 || size > wholeFileLimit)
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
            if (data.size() != size)
                continue;
            measure(data, looksLikeText(data) ? text : binary, compressors);
        }
        print(arg, "text", text);
        print(arg, "binary", binary);
    }
    for (libdeflate_compressor *c : compressors)
        libdeflate_free_compressor(c);
    return 0;
}
