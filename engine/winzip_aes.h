// Reading WinZip AES entries through our own layer: AES-CTR over OpenSSL's
// EVP interface in large batches, HMAC-SHA1 over the whole ciphertext, and
// PBKDF2 with algorithms fetched once per process. libzip's own path does one
// cipher call per 16 bytes and a byte loop around it.
#pragma once

#include <zip.h>

#include <cstddef>
#include <functional>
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
AesEntryRead readWinZipAesEntry(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                                const std::string &password, const AesSink &sink);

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
