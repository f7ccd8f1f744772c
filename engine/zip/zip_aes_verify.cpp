/*
 * Checks a password against a WinZip AES entry by reading the raw stored bytes, without decrypting
 * them. openWithVerifier derives keys from the password and the entry's salt and checks the 2-byte
 * verifier. The verifier-only check stops there. The full check keeps reading from the same
 * handle: it computes HMAC-SHA1 over the encrypted data and compares the result with the stored
 * code. Both checks first run statOfAesEntry, since the sizes and the method must be known before
 * anything is read.
 */
#include "zip/zip_aes_verify.h"

#include "job/job.h"

#include "handles.h"
#include "crypto/winzip_aes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace nvx {

namespace {

// The WinZip AES layout: salt, 2-byte password verifier, encrypted data,
// 10-byte authentication code (the first half of an HMAC-SHA1).
constexpr int keyIterations = 1000;
// Bytes that follow the salt in the stored entry.
constexpr size_t verifierLength = 2;
constexpr size_t codeLength = 10;
constexpr size_t chunkSize = 32768;

using MacHandle = std::unique_ptr<EVP_MAC, DeleterOf<EVP_MAC_free>>;
using MacContextHandle = std::unique_ptr<EVP_MAC_CTX, DeleterOf<EVP_MAC_CTX_free>>;
using aes::KeyMaterial;
using aes::keyLengthOf;
using aes::readExactly;

} // namespace

namespace {

// Opens the raw entry and checks the password against its 2-byte verifier;
// the entry is left positioned after the salt and verifier.
ZipFileHandle openWithVerifier(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                               const std::string &password, KeyMaterial &keys, size_t &keyLength)
{
    keyLength = keyLengthOf(stat.encryption_method);
    if (keyLength == 0)
        return {};
    // The salt is half the key length: 16 bytes for a 32-byte key, 8 for a 16-byte key.
    const size_t saltLength = keyLength / 2;
    const size_t headerLength = saltLength + verifierLength;
    // Guarantees that the data-length subtraction in winZipAesCodeMatches cannot wrap below zero.
    if (stat.comp_size < headerLength + codeLength)
        return {};
    // The raw entry as stored: salt, verifier, encrypted data, code.
    ZipFileHandle raw(zip_fopen_index(archive, index, ZIP_FL_UNCHANGED | ZIP_FL_ENCRYPTED));
    if (!raw)
        return {};
    // Sized for the longest salt (16 bytes) plus the verifier; only headerLength bytes are filled.
    std::array<unsigned char, 16 + verifierLength> header{};
    if (!readExactly(raw.get(), header.data(), headerLength))
        return {};
    // PBKDF2 output layout: encryption key, then HMAC key, then the 2-byte verifier. For a 16-byte
    // key that is 34 bytes. The encryption key is not read in this file.
    keys.bytes.assign(2 * keyLength + verifierLength, 0);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), header.data(),
                               static_cast<int>(saltLength), keyIterations,
                               static_cast<int>(keys.bytes.size()), keys.bytes.data()) != 1)
        return {};
    // Constant-time comparison of the derived verifier with the stored one, which follows the
    // salt.
    if (CRYPTO_memcmp(keys.bytes.data() + 2 * keyLength, header.data() + saltLength,
                      verifierLength) != 0)
        return {};
    // On success the handle has read exactly headerLength bytes, so the next read starts at the
    // encrypted data.
    return raw;
}

bool statOfAesEntry(zip_t *archive, zip_uint64_t index, zip_stat_t &stat)
{
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_UNCHANGED, &stat) != 0)
        return false;
    constexpr zip_uint64_t needed = ZIP_STAT_COMP_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    // Both fields must be valid, because the key length and the entry's layout depend on them.
    return (stat.valid & needed) == needed;
}

} // namespace

bool winZipAesVerifierMatches(zip_t *archive, zip_uint64_t index, const std::string &password)
{
    zip_stat_t stat;
    if (!statOfAesEntry(archive, index, stat))
        return false;
    KeyMaterial keys(0);
    size_t keyLength = 0;
    return static_cast<bool>(openWithVerifier(archive, index, stat, password, keys, keyLength));
}

bool winZipAesCodeMatches(const Job &job, zip_t *archive, zip_uint64_t index, const std::string &password)
{
    zip_stat_t stat;
    if (!statOfAesEntry(archive, index, stat))
        return false;
    KeyMaterial keys(0);
    size_t keyLength = 0;
    ZipFileHandle raw = openWithVerifier(archive, index, stat, password, keys, keyLength);
    if (!raw)
        return false;
    const size_t headerLength = keyLength / 2 + verifierLength;

    MacHandle mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    if (!mac)
        return false;
    MacContextHandle context(EVP_MAC_CTX_new(mac.get()));
    if (!context)
        return false;
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const pointer.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // The HMAC key is the second keyLength bytes of the derived material.
    if (EVP_MAC_init(context.get(), keys.bytes.data() + keyLength, keyLength, params) != 1)
        return false;

    std::vector<unsigned char> buffer(chunkSize);
    // Only the encrypted data is authenticated. Example: comp_size 100 with a 16-byte key gives
    // 100 − 10 − 10 = 80 bytes.
    zip_uint64_t remaining = stat.comp_size - headerLength - codeLength;
    while (remaining > 0) {
        // Cancellation is checked before each chunk, so a large entry can be abandoned partway
        // through.
        if (job.cancelRequested())
            return false;
        const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(remaining, chunkSize));
        if (!readExactly(raw.get(), buffer.data(), want))
            return false;
        if (EVP_MAC_update(context.get(), buffer.data(), want) != 1)
            return false;
        remaining -= want;
    }
    std::array<unsigned char, codeLength> stored{};
    if (!readExactly(raw.get(), stored.data(), stored.size()))
        return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
    size_t computedLength = 0;
    // SHA-1 yields 20 bytes, and only the first codeLength of them are stored in the entry.
    if (EVP_MAC_final(context.get(), computed.data(), &computedLength, computed.size()) != 1 ||
        computedLength < codeLength)
        return false;
    return CRYPTO_memcmp(computed.data(), stored.data(), codeLength) == 0;
}

} // namespace nvx
