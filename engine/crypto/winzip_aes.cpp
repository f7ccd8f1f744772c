// WinZip AES: key derivation (PBKDF2-HMAC-SHA1 with several SHA-1 lanes at
// once), the counter mode and the authentication code, for writing and for
// reading. Long because the lane-parallel key derivation and the two ways of
// reading an entry (decrypt then inflate, or both alongside) belong together:
// split, each half would need the other's internals.
#include "crypto/winzip_aes.h"

#include "job/job.h"

// SHA1_Transform and the SHA-1 state: the key derivation below needs both.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "handles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <memory>
#include <vector>

namespace nvx {

namespace aes {

size_t keyLengthOf(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_AES_128:
        return 16;
    case ZIP_EM_AES_192:
        return 24;
    case ZIP_EM_AES_256:
        return 32;
    default:
        return 0;
    }
}

bool readExactly(zip_file_t *file, unsigned char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const zip_int64_t n = zip_fread(file, buffer + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

KeyMaterial::~KeyMaterial()
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace aes

namespace {

using aes::KeyMaterial;
using aes::keyLengthOf;
using aes::readExactly;

// The WinZip AES layout: salt, 2-byte password verifier, encrypted data,
// 10-byte authentication code (the first half of an HMAC-SHA1).
constexpr unsigned keyIterations = 1000;
constexpr size_t verifierLength = 2;
constexpr size_t codeLength = 10;
constexpr size_t aesBlock = 16;
constexpr size_t chunkSize = 1 << 16; // a multiple of the AES block
// Entries at least this large are read in two overlapping stages.
constexpr zip_uint64_t pipelineThreshold = 8u << 20;
constexpr size_t writerStream = 4096; // keystream a writer makes at a time

using MacContextHandle = std::unique_ptr<EVP_MAC_CTX, DeleterOf<EVP_MAC_CTX_free>>;
using CipherContextHandle = std::unique_ptr<EVP_CIPHER_CTX, DeleterOf<EVP_CIPHER_CTX_free>>;

// Fetched once: a fetch per entry costs more than the cipher on small files.
struct Algorithms {
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    EVP_CIPHER *aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_CIPHER *aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
    EVP_CIPHER *aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);

    const EVP_CIPHER *ecb(size_t keyLength) const
    {
        return keyLength == 16 ? aes128 : keyLength == 24 ? aes192 : aes256;
    }
};

const Algorithms &algorithms()
{
    static const Algorithms fetched;
    return fetched;
}

} // namespace

namespace aes {

namespace {

void putDigest(unsigned char *out, const SHA_CTX &c)
{
    const SHA_LONG h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(h[i]);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NVX_SHA_LANES 1

// The iterations of PBKDF2 with the x86 SHA extensions, for the four output
// blocks of a key at once: each SHA-1 round instruction waits on the one
// before it, so four independent chains keep the unit busy where one cannot.
// A chain stays in the registers' own layout from one iteration to the next
// (A-D in one register with A highest, E in the top lane of another), which
// is also the layout of the next message's first words.
constexpr int lanes = 4;

struct LaneState {
    __m128i abcd;
    __m128i e;
};

#define NVX_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

template <int G>
NVX_SHA_TARGET __attribute__((always_inline)) inline void sha1Group(__m128i (&abcd)[lanes], __m128i (&e0)[lanes],
                                     __m128i (&e1)[lanes], __m128i (&m)[lanes][4])
{
    for (int l = 0; l < lanes; ++l) {
        __m128i &current = G % 2 == 0 ? e0[l] : e1[l];
        __m128i &next = G % 2 == 0 ? e1[l] : e0[l];
        current = G == 0 ? _mm_add_epi32(current, m[l][0]) : _mm_sha1nexte_epu32(current, m[l][G % 4]);
        next = abcd[l];
        if (G >= 3 && G <= 18)
            m[l][(G + 1) % 4] = _mm_sha1msg2_epu32(m[l][(G + 1) % 4], m[l][G % 4]);
        abcd[l] = _mm_sha1rnds4_epu32(abcd[l], current, G / 5);
        if (G >= 1 && G <= 16)
            m[l][(G + 3) % 4] = _mm_sha1msg1_epu32(m[l][(G + 3) % 4], m[l][G % 4]);
        if (G >= 2 && G <= 17)
            m[l][(G + 2) % 4] = _mm_xor_si128(m[l][(G + 2) % 4], m[l][G % 4]);
    }
}

template <int... G>
NVX_SHA_TARGET __attribute__((always_inline)) inline void sha1Groups(std::integer_sequence<int, G...>, __m128i (&abcd)[lanes],
                                      __m128i (&e0)[lanes], __m128i (&e1)[lanes],
                                      __m128i (&m)[lanes][4])
{
    (sha1Group<G>(abcd, e0, e1, m), ...);
}

// One compression from `start` of a 20-byte message per lane (the value of
// the previous compression, padded as the 84th byte of an HMAC's hash).
NVX_SHA_TARGET __attribute__((always_inline)) inline void sha1Lanes(const LaneState &start, LaneState (&value)[lanes])
{
    __m128i abcd[lanes];
    __m128i e0[lanes];
    __m128i e1[lanes];
    __m128i m[lanes][4];
    const __m128i padding = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, 84 * 8);
    for (int l = 0; l < lanes; ++l) {
        m[l][0] = value[l].abcd;
        m[l][1] = _mm_or_si128(value[l].e, padding);
        m[l][2] = _mm_setzero_si128();
        m[l][3] = length;
        abcd[l] = start.abcd;
        e0[l] = start.e;
    }
    sha1Groups(std::make_integer_sequence<int, 20>(), abcd, e0, e1, m);
    for (int l = 0; l < lanes; ++l) {
        value[l].abcd = _mm_add_epi32(abcd[l], start.abcd);
        value[l].e = _mm_sha1nexte_epu32(e0[l], start.e);
    }
}

LaneState laneStateOf(const std::uint32_t (&h)[5])
{
    return {_mm_set_epi32(static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]),
                          static_cast<int>(h[3])),
            _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0)};
}

// Iterations 2 to `iterations` for the four blocks whose first values are in
// `sums` (20 bytes each), XORing every value into them.
NVX_SHA_TARGET void iterateLanes(const SHA_CTX &inner, const SHA_CTX &outer, unsigned iterations,
                                 unsigned char (&sums)[lanes][20])
{
    const std::uint32_t innerH[5] = {inner.h0, inner.h1, inner.h2, inner.h3, inner.h4};
    const std::uint32_t outerH[5] = {outer.h0, outer.h1, outer.h2, outer.h3, outer.h4};
    const LaneState innerStart = laneStateOf(innerH);
    const LaneState outerStart = laneStateOf(outerH);
    LaneState value[lanes];
    LaneState sum[lanes];
    for (int l = 0; l < lanes; ++l) {
        std::uint32_t h[5];
        for (int i = 0; i < 5; ++i)
            h[i] = static_cast<std::uint32_t>(sums[l][4 * i]) << 24 |
                   static_cast<std::uint32_t>(sums[l][4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(sums[l][4 * i + 2]) << 8 | sums[l][4 * i + 3];
        value[l] = sum[l] = laneStateOf(h);
    }
    for (unsigned i = 1; i < iterations; ++i) {
        sha1Lanes(innerStart, value);
        sha1Lanes(outerStart, value);
        for (int l = 0; l < lanes; ++l) {
            sum[l].abcd = _mm_xor_si128(sum[l].abcd, value[l].abcd);
            sum[l].e = _mm_xor_si128(sum[l].e, value[l].e);
        }
    }
    for (int l = 0; l < lanes; ++l) {
        const std::uint32_t h[5] = {
            static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].abcd, 3)),
            static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].abcd, 2)),
            static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].abcd, 1)),
            static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].abcd, 0)),
            static_cast<std::uint32_t>(_mm_extract_epi32(sum[l].e, 3))};
        for (int i = 0; i < 5; ++i)
            for (int b = 0; b < 4; ++b)
                sums[l][4 * i + b] = static_cast<unsigned char>(h[i] >> (24 - 8 * b));
    }
    volatile unsigned char *wipe = reinterpret_cast<volatile unsigned char *>(value);
    for (size_t i = 0; i < sizeof(value); ++i)
        wipe[i] = 0;
    wipe = reinterpret_cast<volatile unsigned char *>(sum);
    for (size_t i = 0; i < sizeof(sum); ++i)
        wipe[i] = 0;
}

bool shaLanesAvailable()
{
    // Asked of CPUID itself: older clang rejects "sha" as a feature name.
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
    }();
    return available;
}
#endif

} // namespace

// OpenSSL 3's PBKDF2 duplicates an HMAC context per iteration, which costs
// more than the hashing on archives of many small entries. Here the key's
// pads are hashed once and each iteration is two SHA-1 compressions of a
// block padded by hand.
bool deriveKeys(const std::string &password, const unsigned char *salt, size_t saltLength,
                unsigned iterations, unsigned char *out, size_t outLength)
{
    std::array<unsigned char, 64> key{};
    if (password.size() > key.size())
        SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), key.data());
    else
        std::copy(password.begin(), password.end(), key.begin());
    std::array<unsigned char, 64> pad{};
    SHA_CTX inner;
    SHA_CTX outer;
    for (size_t i = 0; i < pad.size(); ++i)
        pad[i] = key[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad.data(), pad.size());
    for (size_t i = 0; i < pad.size(); ++i)
        pad[i] = key[i] ^ 0x5c;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad.data(), pad.size());
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(pad.data(), pad.size());

#ifdef NVX_SHA_LANES
    if (outLength <= lanes * 20 && shaLanesAvailable()) {
        unsigned char sums[lanes][20];
        for (int l = 0; l < lanes; ++l) {
            const unsigned char counter[4] = {0, 0, 0, static_cast<unsigned char>(l + 1)};
            SHA_CTX c = inner;
            SHA1_Update(&c, salt, saltLength);
            SHA1_Update(&c, counter, sizeof(counter));
            SHA1_Final(sums[l], &c);
            c = outer;
            SHA1_Update(&c, sums[l], 20);
            SHA1_Final(sums[l], &c);
            OPENSSL_cleanse(&c, sizeof(c));
        }
        iterateLanes(inner, outer, iterations, sums);
        for (int l = 0; outLength > 0; ++l) {
            const size_t n = std::min<size_t>(outLength, 20);
            std::copy_n(sums[l], n, out);
            out += n;
            outLength -= n;
        }
        OPENSSL_cleanse(sums, sizeof(sums));
        OPENSSL_cleanse(&inner, sizeof(inner));
        OPENSSL_cleanse(&outer, sizeof(outer));
        return true;
    }
#endif
    std::array<unsigned char, 64> block{}; // the running value, padded as one SHA-1 block
    std::array<unsigned char, 20> sum{};
    for (std::uint32_t index = 1; outLength > 0; ++index) {
        const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24),
                                          static_cast<unsigned char>(index >> 16),
                                          static_cast<unsigned char>(index >> 8),
                                          static_cast<unsigned char>(index)};
        SHA_CTX c = inner;
        SHA1_Update(&c, salt, saltLength);
        SHA1_Update(&c, counter, sizeof(counter));
        SHA1_Final(block.data(), &c);
        c = outer;
        SHA1_Update(&c, block.data(), 20);
        SHA1_Final(block.data(), &c);
        std::copy_n(block.begin(), 20, sum.begin());
        std::fill(block.begin() + 20, block.end(), 0);
        block[20] = 0x80;
        block[62] = (84 * 8) >> 8; // 64 bytes of pad and 20 of message, in bits
        block[63] = (84 * 8) & 0xff;
        for (unsigned i = 1; i < iterations; ++i) {
            c = inner;
            SHA1_Transform(&c, block.data());
            putDigest(block.data(), c);
            c = outer;
            SHA1_Transform(&c, block.data());
            putDigest(block.data(), c);
            for (size_t j = 0; j < sum.size(); ++j)
                sum[j] ^= block[j];
        }
        const size_t n = std::min(outLength, sum.size());
        std::copy_n(sum.begin(), n, out);
        out += n;
        outLength -= n;
    }
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(sum.data(), sum.size());
    OPENSSL_cleanse(&inner, sizeof(inner));
    OPENSSL_cleanse(&outer, sizeof(outer));
    return true;
}

} // namespace aes

namespace {

// WinZip's CTR mode: a little-endian block counter from 1, encrypted with
// AES in ECB, XORed over the data. Keystream is made a chunk at a time.
class CounterMode {
public:
    bool init(const unsigned char *key, size_t keyLength)
    {
        context_.reset(EVP_CIPHER_CTX_new());
        const EVP_CIPHER *cipher = algorithms().ecb(keyLength);
        return context_ && cipher &&
               EVP_EncryptInit_ex2(context_.get(), cipher, key, nullptr, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(context_.get(), 0) == 1;
    }

    // `size` is a multiple of the AES block except for the entry's last piece.
    // Keystream is made a batch at a time in buffers of the object's own: an
    // allocation per entry costs more than the cipher on small entries.
    bool apply(unsigned char *data, size_t size)
    {
        while (size > 0) {
            const size_t n = std::min(size, batch);
            const size_t blocks = (n + aesBlock - 1) / aesBlock;
            for (size_t i = 0; i < blocks; ++i) {
                std::uint64_t counter = ++counter_;
                for (size_t b = 0; b < 8; ++b, counter >>= 8)
                    counters_[i * aesBlock + b] = static_cast<unsigned char>(counter);
            }
            int produced = 0;
            if (EVP_EncryptUpdate(context_.get(), stream_.data(), &produced, counters_.data(),
                                  static_cast<int>(blocks * aesBlock)) != 1 ||
                static_cast<size_t>(produced) != blocks * aesBlock)
                return false;
            xorInto(data, stream_.data(), n);
            data += n;
            size -= n;
        }
        return true;
    }

    ~CounterMode() { OPENSSL_cleanse(stream_.data(), stream_.size()); }

private:
    static constexpr size_t batch = 4096;

    static void xorInto(unsigned char *data, const unsigned char *stream, size_t size)
    {
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, data + i, 8);
            std::memcpy(&b, stream + i, 8);
            a ^= b;
            std::memcpy(data + i, &a, 8);
        }
        for (; i < size; ++i)
            data[i] ^= stream[i];
    }

    CipherContextHandle context_;
    std::uint64_t counter_ = 0;
    std::array<unsigned char, batch> counters_{}; // the high 8 bytes of each block stay 0
    std::array<unsigned char, batch> stream_{};
};

MacContextHandle startMac(const unsigned char *key, size_t keyLength)
{
    if (!algorithms().hmac)
        return {};
    MacContextHandle mac(EVP_MAC_CTX_new(algorithms().hmac));
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (!mac || EVP_MAC_init(mac.get(), key, keyLength, params) != 1)
        return {};
    return mac;
}

} // namespace

struct WinZipAesWriter::State {
    size_t keyLength = 0;
    std::array<unsigned char, 16 + verifierLength> header{};
    std::unique_ptr<KeyMaterial> keys;
    std::unique_ptr<CounterMode> cipher;
    MacContextHandle mac;
    // Keystream made a chunk at a time; `used` of it spent.
    std::vector<unsigned char> stream;
    size_t used = 0;

    ~State() { OPENSSL_cleanse(stream.data(), stream.size()); }
};

WinZipAesWriter::WinZipAesWriter() : state_(std::make_unique<State>()) {}

WinZipAesWriter::~WinZipAesWriter() = default;

bool WinZipAesWriter::deriveKeys(const std::string &password, zip_uint16_t method)
{
    State &s = *state_;
    s.keyLength = keyLengthOf(method);
    if (s.keyLength == 0 || password.empty())
        return false;
    const size_t saltLength = s.keyLength / 2;
    if (RAND_bytes(s.header.data(), static_cast<int>(saltLength)) != 1)
        return false;
    s.keys = std::make_unique<KeyMaterial>(2 * s.keyLength + verifierLength);
    if (!aes::deriveKeys(password, s.header.data(), saltLength, keyIterations,
                         s.keys->bytes.data(), s.keys->bytes.size()))
        return false;
    std::copy_n(s.keys->bytes.data() + 2 * s.keyLength, verifierLength,
                s.header.data() + saltLength);
    return true;
}

bool WinZipAesWriter::start()
{
    State &s = *state_;
    if (!s.keys)
        return false;
    s.cipher = std::make_unique<CounterMode>();
    if (!s.cipher->init(s.keys->bytes.data(), s.keyLength))
        return false;
    s.mac = startMac(s.keys->bytes.data() + s.keyLength, s.keyLength);
    s.stream.assign(writerStream, 0);
    s.used = s.stream.size();
    return s.mac != nullptr;
}

const unsigned char *WinZipAesWriter::header() const
{
    return state_->header.data();
}

size_t WinZipAesWriter::headerLength() const
{
    return state_->keyLength / 2 + verifierLength;
}

bool WinZipAesWriter::encrypt(unsigned char *data, size_t size)
{
    State &s = *state_;
    if (size == 0)
        return true;
    if (!s.mac)
        return false;
    for (size_t done = 0; done < size;) {
        if (s.used == s.stream.size()) {
            std::fill(s.stream.begin(), s.stream.end(), 0);
            if (!s.cipher->apply(s.stream.data(), s.stream.size()))
                return false;
            s.used = 0;
        }
        const size_t n = std::min(size - done, s.stream.size() - s.used);
        for (size_t i = 0; i < n; ++i)
            data[done + i] ^= s.stream[s.used + i];
        if (EVP_MAC_update(s.mac.get(), data + done, n) != 1)
            return false;
        s.used += n;
        done += n;
    }
    return true;
}

bool WinZipAesWriter::finish(unsigned char *code)
{
    State &s = *state_;
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
    size_t computedLength = 0;
    if (!s.mac || EVP_MAC_final(s.mac.get(), computed.data(), &computedLength, computed.size()) != 1 ||
        computedLength < codeLength)
        return false;
    std::copy_n(computed.begin(), codeLength, code);
    // Thousands of entries wait for libzip to finish the archive: each keeps
    // only its keys, not its buffers.
    s.mac.reset();
    s.cipher.reset();
    OPENSSL_cleanse(s.stream.data(), s.stream.size());
    std::vector<unsigned char>().swap(s.stream);
    return true;
}

struct WinZipAesDecrypter::State {
    size_t keyLength = 0;
    CounterMode cipher;
    MacContextHandle mac;
};

WinZipAesDecrypter::WinZipAesDecrypter() : state_(std::make_unique<State>()) {}

WinZipAesDecrypter::~WinZipAesDecrypter() = default;

size_t WinZipAesDecrypter::headerLength(zip_uint16_t method)
{
    return keyLengthOf(method) / 2 + verifierLength;
}

bool WinZipAesDecrypter::begin(const std::string &password, zip_uint16_t method,
                               const unsigned char *header)
{
    State &s = *state_;
    s.keyLength = keyLengthOf(method);
    if (s.keyLength == 0)
        return false;
    const size_t saltLength = s.keyLength / 2;
    KeyMaterial keys(2 * s.keyLength + verifierLength);
    if (!aes::deriveKeys(password, header, saltLength, keyIterations, keys.bytes.data(),
                         keys.bytes.size()) ||
        CRYPTO_memcmp(keys.bytes.data() + 2 * s.keyLength, header + saltLength, verifierLength) !=
            0 ||
        !s.cipher.init(keys.bytes.data(), s.keyLength))
        return false;
    s.mac = startMac(keys.bytes.data() + s.keyLength, s.keyLength);
    return s.mac != nullptr;
}

bool WinZipAesDecrypter::decrypt(unsigned char *data, size_t size)
{
    State &s = *state_;
    return s.mac && EVP_MAC_update(s.mac.get(), data, size) == 1 && s.cipher.apply(data, size);
}

bool WinZipAesDecrypter::codeMatches(const unsigned char *code)
{
    State &s = *state_;
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
    size_t computedLength = 0;
    const bool matches = s.mac &&
                         EVP_MAC_final(s.mac.get(), computed.data(), &computedLength,
                                       computed.size()) == 1 &&
                         computedLength >= codeLength &&
                         CRYPTO_memcmp(computed.data(), code, codeLength) == 0;
    s.mac.reset();
    return matches;
}

namespace {

// Stored or deflated data on its way to the sink, counted and checksummed.
class Decoder {
public:
    explicit Decoder(bool deflated) : deflated_(deflated)
    {
        if (deflated_)
            ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        out_.resize(chunkSize);
    }
    ~Decoder()
    {
        if (deflated_ && ready_)
            inflateEnd(&z_);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool feed(const unsigned char *data, size_t size, const AesSink &sink)
    {
        if (!ready_)
            return false;
        if (!deflated_)
            return deliver(data, size, sink);
        if (ended_)
            return size == 0; // data after the end of the deflate stream is damage
        z_.next_in = const_cast<unsigned char *>(data);
        z_.avail_in = static_cast<uInt>(size);
        do {
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            const int result = inflate(&z_, Z_NO_FLUSH);
            if (result == Z_BUF_ERROR && z_.avail_in == 0)
                break; // all input taken, nothing pending
            if (result != Z_OK && result != Z_STREAM_END)
                return false;
            if (!deliver(out_.data(), out_.size() - z_.avail_out, sink))
                return false;
            if (result == Z_STREAM_END) {
                ended_ = true;
                return z_.avail_in == 0;
            }
        } while (z_.avail_in > 0 || z_.avail_out == 0);
        return true;
    }

    bool complete() const { return !deflated_ || ended_; }
    std::uint64_t size() const { return size_; }
    std::uint32_t crc() const { return crc_; }

private:
    bool deliver(const unsigned char *data, size_t size, const AesSink &sink)
    {
        if (size == 0)
            return true;
        crc_ = static_cast<std::uint32_t>(crc32(crc_, data, static_cast<uInt>(size)));
        size_ += size;
        return sink(data, size);
    }

    bool deflated_;
    bool ready_ = true;
    bool ended_ = false;
    z_stream z_{};
    std::vector<unsigned char> out_;
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
};

// Reads the stored authentication code after the data and compares it with
// the one computed.
bool codeMatches(zip_file_t *raw, EVP_MAC_CTX *mac)
{
    std::array<unsigned char, codeLength> stored{};
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
    size_t computedLength = 0;
    return readExactly(raw, stored.data(), stored.size()) &&
           EVP_MAC_final(mac, computed.data(), &computedLength, computed.size()) == 1 &&
           computedLength >= codeLength &&
           CRYPTO_memcmp(computed.data(), stored.data(), codeLength) == 0;
}

// The rest of an entry after its header, ending with its authentication code
// checked: decrypted and decoded on this thread, a chunk at a time.
AesEntryRead decryptInTurn(const Job &job, zip_file_t *raw, zip_uint64_t remaining, EVP_MAC_CTX *mac,
                           CounterMode &cipher, Decoder &decoder, const AesSink &sink)
{
    std::vector<unsigned char> buffer(chunkSize);
    while (remaining > 0) {
        if (job.cancelRequested())
            return AesEntryRead::Cancelled;
        const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(remaining, chunkSize));
        if (!readExactly(raw, buffer.data(), want) || EVP_MAC_update(mac, buffer.data(), want) != 1 ||
            !cipher.apply(buffer.data(), want) || !decoder.feed(buffer.data(), want, sink))
            return AesEntryRead::Failed;
        remaining -= want;
    }
    return codeMatches(raw, mac) ? AesEntryRead::Written : AesEntryRead::Failed;
}

// The same for a large entry (a package's inner archive) in two stages that
// overlap: another thread reads, authenticates and decrypts chunk after chunk
// while this one decodes them and hands them to the sink. What the sink gets
// counts only once the code has checked out, as above.
AesEntryRead decryptAlongside(const Job &job, zip_file_t *raw, zip_uint64_t remaining, EVP_MAC_CTX *mac,
                              CounterMode &cipher, Decoder &decoder, const AesSink &sink)
{
    constexpr size_t slots = 4;
    constexpr size_t slotSize = 4 * chunkSize;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::array<std::vector<unsigned char>, slots> data;
        std::array<size_t, slots> size{};
        size_t produced = 0;
        size_t consumed = 0;
        bool finished = false; // the reader is done; `authentic` tells how
        bool authentic = false;
        bool stop = false;
    } shared;
    for (auto &slot : shared.data)
        slot.resize(slotSize);

    const auto readAll = [&] {
        zip_uint64_t left = remaining;
        bool ok = true;
        while (ok && left > 0) {
            size_t slot = 0;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.changed.wait(lock, [&] {
                    return shared.stop || shared.produced - shared.consumed < slots;
                });
                if (shared.stop)
                    return;
                slot = shared.produced % slots;
            }
            const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(left, slotSize));
            unsigned char *data = shared.data[slot].data();
            ok = readExactly(raw, data, want) && EVP_MAC_update(mac, data, want) == 1 &&
                 cipher.apply(data, want);
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (ok) {
                shared.size[slot] = want;
                ++shared.produced;
                left -= want;
            }
            shared.changed.notify_all();
        }
        const bool authentic = ok && codeMatches(raw, mac);
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.finished = true;
        shared.authentic = authentic;
        shared.changed.notify_all();
    };
    std::thread reader;
    try {
        reader = std::thread(readAll);
    } catch (const std::system_error &) {
        return decryptInTurn(job, raw, remaining, mac, cipher, decoder, sink);
    }

    AesEntryRead result = AesEntryRead::Written;
    for (;;) {
        size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] {
                return shared.consumed < shared.produced || shared.finished;
            });
            if (shared.consumed == shared.produced) {
                if (!shared.authentic)
                    result = AesEntryRead::Failed;
                break;
            }
            slot = shared.consumed % slots;
        }
        if (job.cancelRequested())
            result = AesEntryRead::Cancelled;
        else if (!decoder.feed(shared.data[slot].data(), shared.size[slot], sink))
            result = AesEntryRead::Failed;
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (result != AesEntryRead::Written) {
            shared.stop = true;
            shared.changed.notify_all();
            break;
        }
        ++shared.consumed;
        shared.changed.notify_all();
    }
    reader.join();
    for (auto &slot : shared.data)
        OPENSSL_cleanse(slot.data(), slot.size());
    return result;
}

} // namespace

bool winZipAesReadable(const zip_stat_t &stat)
{
    constexpr zip_uint64_t needed =
        ZIP_STAT_COMP_SIZE | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_COMP_METHOD;
    return (stat.valid & needed) == needed && keyLengthOf(stat.encryption_method) != 0 &&
           (stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_STORE);
}

AesEntryRead readWinZipAesEntry(const Job &job, zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                                const std::string &password, const AesSink &sink)
{
    if (!winZipAesReadable(stat))
        return AesEntryRead::Failed;
    const size_t keyLength = keyLengthOf(stat.encryption_method);
    const size_t saltLength = keyLength / 2;
    const size_t headerLength = saltLength + verifierLength;
    if (stat.comp_size < headerLength + codeLength)
        return AesEntryRead::Failed;

    // The raw entry as stored: salt, verifier, encrypted data, code.
    ZipFileHandle raw(zip_fopen_index(archive, index, ZIP_FL_UNCHANGED | ZIP_FL_ENCRYPTED));
    if (!raw)
        return AesEntryRead::Failed;
    std::array<unsigned char, 16 + verifierLength> header{};
    if (!readExactly(raw.get(), header.data(), headerLength))
        return AesEntryRead::Failed;

    KeyMaterial keys(2 * keyLength + verifierLength);
    if (!aes::deriveKeys(password, header.data(), saltLength, keyIterations, keys.bytes.data(),
                         keys.bytes.size()))
        return AesEntryRead::Failed;
    if (CRYPTO_memcmp(keys.bytes.data() + 2 * keyLength, header.data() + saltLength,
                      verifierLength) != 0)
        return AesEntryRead::Failed;

    CounterMode cipher;
    if (!cipher.init(keys.bytes.data(), keyLength))
        return AesEntryRead::Failed;
    MacContextHandle mac = startMac(keys.bytes.data() + keyLength, keyLength);
    if (!mac)
        return AesEntryRead::Failed;

    Decoder decoder(stat.comp_method == ZIP_CM_DEFLATE);
    const zip_uint64_t remaining = stat.comp_size - headerLength - codeLength;
    const AesEntryRead read = remaining >= pipelineThreshold
                                  ? decryptAlongside(job, raw.get(), remaining, mac.get(), cipher,
                                                     decoder, sink)
                                  : decryptInTurn(job, raw.get(), remaining, mac.get(), cipher,
                                                  decoder, sink);
    // Nothing counts as read before the authentication code checks out.
    if (read != AesEntryRead::Written)
        return read;
    if (!decoder.complete())
        return AesEntryRead::Failed;
    if ((stat.valid & ZIP_STAT_SIZE) && decoder.size() != stat.size)
        return AesEntryRead::Failed;
    // AE-1 entries carry a CRC as well; AE-2 entries store 0 there.
    if ((stat.valid & ZIP_STAT_CRC) && stat.crc != 0 && decoder.crc() != stat.crc)
        return AesEntryRead::Failed;
    return AesEntryRead::Written;
}

} // namespace nvx
