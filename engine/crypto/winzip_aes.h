// engine/crypto: WinZip AES — key derivation, counter mode, authentication.
// Reading WinZip AES entries through our own layer: AES-CTR over OpenSSL's
// EVP interface in large batches, HMAC-SHA1 over the whole ciphertext, and
// PBKDF2 with algorithms fetched once per process. libzip's own path does one
// cipher call per 16 bytes and a byte loop around it.
#pragma once

#include "job/job.h"

#include <zip.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nvx {

enum class AesEntryRead { Written, Failed, Cancelled };

// Takes each piece of decoded data in order; false stops the read.
using AesSink = std::function<bool(const unsigned char *data, size_t size)>;

// Whether this layer reads the entry: WinZip AES over stored or deflated data.
bool winZipAesReadable(const zip_stat_t &stat);

// Decrypts, decodes and checks one entry. Written only when every byte came
// out, the size and any stored CRC match, and the authentication code checks
// out; the sink has then seen exactly the entry's data.
AesEntryRead readWinZipAesEntry(const Job &job, zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                                const std::string &password, const AesSink &sink);

// Writing one entry as WinZip AES (AE-2), laid out as libzip writes it: salt,
// password verifier, the data encrypted, the first 10 bytes of an HMAC-SHA1
// over the encrypted data. The keys are derived once (the costly part, which
// may run on another thread); `start` then begins an encryption of the entry
// and may be called again to begin it anew with the same salt and keys.
class WinZipAesWriter {
public:
    WinZipAesWriter();
    ~WinZipAesWriter();
    WinZipAesWriter(const WinZipAesWriter &) = delete;
    WinZipAesWriter &operator=(const WinZipAesWriter &) = delete;

    // A fresh random salt and the keys derived from it.
    bool deriveKeys(const std::string &password, zip_uint16_t method);
    bool start();
    // Salt and verifier, which precede the encrypted data.
    const unsigned char *header() const;
    size_t headerLength() const;
    // Encrypts in place; any size, in order.
    bool encrypt(unsigned char *data, size_t size);
    // The authentication code, after the last data.
    static constexpr size_t codeLength = 10;
    bool finish(unsigned char *code);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decrypting one entry's raw data a piece at a time, with the authentication
// code computed over the encrypted bytes as they pass.
class WinZipAesDecrypter {
public:
    WinZipAesDecrypter();
    ~WinZipAesDecrypter();
    WinZipAesDecrypter(const WinZipAesDecrypter &) = delete;
    WinZipAesDecrypter &operator=(const WinZipAesDecrypter &) = delete;

    // Salt and verifier in front of the data of an entry of this method.
    static size_t headerLength(zip_uint16_t method);
    // Derives the keys from the entry's header; false when the password's
    // verifier does not match it.
    bool begin(const std::string &password, zip_uint16_t method, const unsigned char *header);
    // In place, in order; every piece but the last a multiple of 16 bytes.
    bool decrypt(unsigned char *data, size_t size);
    // Whether the stored code matches the data decrypted; ends the entry.
    bool codeMatches(const unsigned char *code);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Shared with the authentication-code check.
namespace aes {

// The key length of a WinZip AES method; 0 for any other.
size_t keyLengthOf(zip_uint16_t method);

// Reads exactly `length` bytes of an open entry.
bool readExactly(zip_file_t *file, unsigned char *buffer, size_t length);

// Derived keys, wiped on every way out.
struct KeyMaterial {
    explicit KeyMaterial(size_t size) : bytes(size) {}
    ~KeyMaterial();
    KeyMaterial(const KeyMaterial &) = delete;
    KeyMaterial &operator=(const KeyMaterial &) = delete;
    std::vector<unsigned char> bytes;
};

// PBKDF2-HMAC-SHA1 into `out`.
bool deriveKeys(const std::string &password, const unsigned char *salt, size_t saltLength,
                unsigned iterations, unsigned char *out, size_t outLength);

} // namespace aes

} // namespace nvx
