// The vault's key file and what is sealed to its key, without Qt: the program and the nvx tool
// read the same file and seal the same way.
//
// The key file ("vault.key", JSON) holds the public key in clear and the secret key encrypted
// under a key derived from the master password with Argon2id, the derivation's parameters, and a
// checksum over all of it. A value is sealed to the public key (crypto_box_seal) together with
// the id of what holds it, so a sealed value moved elsewhere does not open there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vaultkey {

constexpr size_t kPublicBytes = 32;
constexpr size_t kSecretBytes = 32;

// What new key files cost: libsodium's moderate level, its advice for keys kept on disk.
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = size_t(256) << 20;
// What a key file may ask for: beyond it a tampered file would make an unlock run for hours or
// take gigabytes, so it is refused before any derivation.
constexpr unsigned long long kMaxOpsLimit = 4;
constexpr size_t kMaxMemLimit = size_t(1) << 30;

struct KeyFile {
    unsigned long long opsLimit = 0;
    size_t memLimit = 0;
    std::string salt;
    std::string nonce;
    std::string publicKey;
    std::string secretKey; // encrypted
};

enum class Status { Ok, Missing, Damaged, TooCostly, WrongPassword, Failed };

// Bytes in guarded memory (sodium_malloc), wiped and freed with the holder; data is null when
// none could be had.
struct Guarded {
    explicit Guarded(size_t size);
    ~Guarded();
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    unsigned char *data;
};

// Makes libsodium ready; false when it cannot be.
bool init();

Status parse(const std::string &text, KeyFile *key);
Status readFile(const std::filesystem::path &path, KeyFile *key);
std::string encode(const KeyFile &key);

// A new key file's fields for `secret` under `master`, with a fresh salt and nonce.
bool encryptSecret(const std::string &master, const unsigned char *secret,
                   const std::string &publicKey, unsigned long long opsLimit, size_t memLimit,
                   KeyFile *key);
// WrongPassword when the secret key does not decrypt; Damaged when it does but is not the
// public key's.
Status decryptSecret(const std::string &master, const KeyFile &key, unsigned char *secret);

// `password` sealed to `publicKey` together with `id` (raw bytes); empty when the key is not one.
std::string seal(const std::string &publicKey, const std::string &id, const std::string &password);
// False when `sealed` does not open with `secret` or was sealed for another id.
bool open(const unsigned char *secret, const std::string &id, const std::string &sealed,
          std::string *password);

// A saved password as the store keeps it once sealed: one line of its own id and the sealed
// bytes. A typed password never starts with the control character that begins it.
bool isSealedLine(const std::string &line);
std::string sealLine(const std::string &publicKey, const std::string &password);
bool openLine(const unsigned char *secret, const std::string &line, std::string *password);

std::string toHex(const std::string &bytes);
std::string fromHex(const std::string &hex);
std::string toBase64(const std::string &bytes);
// Empty for text that is not base64.
std::string fromBase64(const std::string &text);

void wipe(std::string &secret);

} // namespace vaultkey
