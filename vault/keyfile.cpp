/*
 * Guards a secret key with the master password: Argon2id turns the password and a salt into a key,
 * and XChaCha20-Poly1305 encrypts the secret with the public key bound in as associated data. A
 * generic-hash checksum covers every stored field. encode writes the key file, and parse reads it
 * back through a small strict parser, checking limits, sizes and the checksum. Saved passwords are
 * sealed to the public key together with a random hex id that is also stored in clear on the line,
 * so open can check that the two agree. libsodium requires init to succeed before any other call.
 */
#include "keyfile.h"

#include <sodium.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace vaultkey {

namespace {

constexpr int kVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
const std::string kContext = "nuvrel vault key v1";
// Begins a sealed saved password: no one types it.
const std::string kLineMark = "\x01sealed ";
constexpr size_t kIdBytes = 16;

const unsigned char *bytes(const std::string &data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

// Everything the checksum covers, in a fixed order.
std::string checkedText(const KeyFile &key)
{
    // The limits are written as decimal text separated by ':', and the binary fields follow with
    // no separators. parse checks each field's exact size, so the boundaries between them are
    // fixed.
    return kContext + std::to_string(key.opsLimit) + ':' + std::to_string(key.memLimit) + ':' +
           key.salt + key.nonce + key.publicKey + key.secretKey;
}

std::string checksum(const KeyFile &key)
{
    const std::string text = checkedText(key);
    std::string sum(crypto_generichash_BYTES, '\0');
    // The hash is unkeyed and uses the library's default output length.
    crypto_generichash(reinterpret_cast<unsigned char *>(sum.data()), sum.size(), bytes(text),
                       text.size(), nullptr, 0);
    return sum;
}

// The key file is one flat JSON object of strings and numbers; anything else is damage.
struct Value {
    // number is meaningful only when isNumber is set; otherwise text holds the string value.
    bool isNumber = false;
    std::string text;
    double number = 0;
};

// Accepts exactly one non-empty object whose values are strings or numbers, and nothing else: no
// nesting, arrays, booleans or null. Names must not repeat, and nothing but whitespace may follow
// the closing brace. A number is a run of digits and "+-.eE" characters that strtod must read
// completely, so {"a": 1e3} gives 1000 but "1-2" is refused.
bool parseObject(const std::string &in, std::map<std::string, Value> *out)
{
    size_t i = 0;
    const auto skip = [&] {
        while (i < in.size() && std::isspace(static_cast<unsigned char>(in[i])))
            ++i;
    };
    const auto string = [&](std::string *s) {
        if (i >= in.size() || in[i] != '"')
            return false;
        for (++i; i < in.size() && in[i] != '"'; ++i) {
            if (in[i] == '\\') {
                if (++i >= in.size())
                    return false;
                const char c = in[i];
                if (c == '"' || c == '\\' || c == '/')
                    s->push_back(c);
                else
                    return false; // nothing the key file holds needs another escape
            } else {
                s->push_back(in[i]);
            }
        }
        if (i >= in.size())
            return false;
        ++i;
        return true;
    };
    skip();
    if (i >= in.size() || in[i++] != '{')
        return false;
    skip();
    if (i < in.size() && in[i] == '}')
        return false;
    for (;;) {
        skip();
        std::string name;
        if (!string(&name))
            return false;
        skip();
        if (i >= in.size() || in[i++] != ':')
            return false;
        skip();
        Value value;
        if (i < in.size() && in[i] == '"') {
            if (!string(&value.text))
                return false;
        } else {
            const size_t start = i;
            while (i < in.size() && (std::isdigit(static_cast<unsigned char>(in[i])) ||
                                     std::strchr("+-.eE", in[i])))
                ++i;
            const std::string digits = in.substr(start, i - start);
            char *end = nullptr;
            value.number = std::strtod(digits.c_str(), &end);
            if (digits.empty() || *end != '\0')
                return false;
            value.isNumber = true;
        }
        // A repeated name makes the whole file damaged instead of one value silently winning.
        if (!out->emplace(name, value).second)
            return false;
        skip();
        if (i < in.size() && in[i] == ',') {
            ++i;
            continue;
        }
        if (i >= in.size() || in[i++] != '}')
            return false;
        skip();
        return i == in.size();
    }
}

// The output is sized for an XChaCha20-Poly1305 key, with the stored limits and salt as the
// Argon2id parameters.
bool deriveKey(const std::string &master, const KeyFile &key, unsigned char *out)
{
    return crypto_pwhash(out, kKeyBytes, master.data(), master.size(), bytes(key.salt),
                         key.opsLimit, key.memLimit, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

std::string randomBytes(size_t size)
{
    std::string out(size, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

} // namespace

// sodium_malloc may return null, so every user checks data before use.
Guarded::Guarded(size_t size) : data(static_cast<unsigned char *>(sodium_malloc(size))) {}

Guarded::~Guarded()
{
    if (data)
        sodium_free(data);
}

bool init()
{
    return sodium_init() >= 0;
}

// Checks run in this order: structure, then version, kdf and whole-number limits, then the library
// minimums, then the program's maximums, and only then the decoded fields and the checksum.
Status parse(const std::string &text, KeyFile *key)
{
    std::map<std::string, Value> o;
    if (!parseObject(text, &o))
        return Status::Damaged;
    const auto str = [&](const char *name) {
        const auto it = o.find(name);
        return it == o.end() || it->second.isNumber ? std::string() : it->second.text;
    };
    const auto num = [&](const char *name) {
        const auto it = o.find(name);
        // A missing or wrongly typed number reads as -1, which fails both the version check and
        // the minimum checks.
        return it == o.end() || !it->second.isNumber ? -1.0 : it->second.number;
    };
    const double ops = num("opsLimit");
    const double mem = num("memLimit");
    // Comparing with floor refuses fractional limits such as 2.5.
    if (num("version") != kVersion || str("kdf") != "argon2id13" || ops != std::floor(ops) ||
        mem != std::floor(mem))
        return Status::Damaged;
    // Checked before anything else is trusted or derived: a key file asking for more fails at
    // once, not after hours.
    if (ops < double(crypto_pwhash_OPSLIMIT_MIN) || mem < double(crypto_pwhash_MEMLIMIT_MIN))
        return Status::Damaged;
    // Limits over the program's maximums give TooCostly rather than Damaged.
    if (ops > double(kMaxOpsLimit) || mem > double(kMaxMemLimit))
        return Status::TooCostly;
    key->opsLimit = static_cast<unsigned long long>(ops);
    key->memLimit = static_cast<size_t>(mem);
    key->salt = fromBase64(str("salt"));
    key->nonce = fromBase64(str("nonce"));
    key->publicKey = fromBase64(str("publicKey"));
    key->secretKey = fromBase64(str("secretKey"));
    // fromBase64 returns an empty string for bad input, so any malformed field then fails its size
    // check.
    const std::string check = fromBase64(str("check"));
    const std::string expected = checksum(*key);
    const bool sane =
        key->salt.size() == crypto_pwhash_SALTBYTES &&
        key->nonce.size() == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES &&
        key->publicKey.size() == kPublicBytes &&
        key->secretKey.size() == kSecretBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES &&
        check.size() == expected.size() &&
        sodium_memcmp(check.data(), expected.data(), check.size()) == 0;
    return sane ? Status::Ok : Status::Damaged;
}

Status readFile(const std::filesystem::path &path, KeyFile *key)
{
    std::error_code error;
    // An error while checking existence counts as damage; only a clean "not there" gives Missing.
    if (!std::filesystem::exists(path, error))
        return error ? Status::Damaged : Status::Missing;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Status::Damaged;
    // A key file is a few hundred bytes; a large one is not ours.
    std::string text;
    char buffer[4096];
    // The last short read sets the fail state, but gcount is still above zero, so those bytes are
    // appended before the loop ends. Anything over 64 KiB is refused.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, size_t(file.gcount()));
        if (text.size() > 65536)
            return Status::Damaged;
    }
    return parse(text, key);
}

// Names are written in alphabetical order. Base64 text contains no quote or backslash, so the
// output needs no escapes and parseObject reads it back.
std::string encode(const KeyFile &key)
{
    const auto field = [](const char *name, const std::string &value, bool quoted) {
        return std::string("    \"") + name + "\": " + (quoted ? "\"" + value + "\"" : value);
    };
    return "{\n" + field("check", toBase64(checksum(key)), true) + ",\n" +
           field("kdf", "argon2id13", true) + ",\n" +
           field("memLimit", std::to_string(key.memLimit), false) + ",\n" +
           field("nonce", toBase64(key.nonce), true) + ",\n" +
           field("opsLimit", std::to_string(key.opsLimit), false) + ",\n" +
           field("publicKey", toBase64(key.publicKey), true) + ",\n" +
           field("salt", toBase64(key.salt), true) + ",\n" +
           field("secretKey", toBase64(key.secretKey), true) + ",\n" +
           field("version", std::to_string(kVersion), false) + "\n}\n";
}

// Every call draws a fresh salt and nonce. secret must point to kSecretBytes bytes.
bool encryptSecret(const std::string &master, const unsigned char *secret,
                   const std::string &publicKey, unsigned long long opsLimit, size_t memLimit,
                   KeyFile *key)
{
    key->opsLimit = opsLimit;
    key->memLimit = memLimit;
    key->salt = randomBytes(crypto_pwhash_SALTBYTES);
    key->nonce = randomBytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    key->publicKey = publicKey;
    Guarded derived(kKeyBytes);
    if (!derived.data || !deriveKey(master, *key, derived.data))
        return false;
    // The public key is part of the associated data, so pairing the ciphertext with another public
    // key makes decryption fail.
    const std::string ad = kContext + publicKey;
    key->secretKey.assign(kSecretBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(key->secretKey.data()),
                                               &length, secret, kSecretBytes, bytes(ad), ad.size(),
                                               nullptr, bytes(key->nonce), derived.data);
    return true;
}

// A failed authentication gives WrongPassword, whether the cause is the password or altered bytes.
// A secret that does not produce the stored public key gives Damaged, and in that case the
// caller's buffer already holds the decrypted bytes.
Status decryptSecret(const std::string &master, const KeyFile &key, unsigned char *secret)
{
    Guarded derived(kKeyBytes);
    if (!derived.data || !deriveKey(master, key, derived.data))
        return Status::Failed;
    const std::string ad = kContext + key.publicKey;
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(secret, &length, nullptr, bytes(key.secretKey),
                                                   key.secretKey.size(), bytes(ad), ad.size(),
                                                   bytes(key.nonce), derived.data) != 0 ||
        length != kSecretBytes)
        return Status::WrongPassword;
    unsigned char publicKey[kPublicBytes];
    crypto_scalarmult_base(publicKey, secret);
    return sodium_memcmp(publicKey, key.publicKey.data(), kPublicBytes) == 0 ? Status::Ok
                                                                             : Status::Damaged;
}

std::string seal(const std::string &publicKey, const std::string &id, const std::string &password)
{
    if (publicKey.size() != kPublicBytes)
        return {};
    // The id and password are separated by a NUL byte; hex ids never contain one.
    std::string message = id + '\0' + password;
    std::string sealed(message.size() + crypto_box_SEALBYTES, '\0');
    const int status = crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()),
                                       bytes(message), message.size(), bytes(publicKey));
    wipe(message);
    return status == 0 ? sealed : std::string();
}

bool open(const unsigned char *secret, const std::string &id, const std::string &sealed,
          std::string *password)
{
    // The sealed data must be longer than the sealing overhead, so that at least the separator
    // byte is inside.
    if (!secret || sealed.size() <= crypto_box_SEALBYTES)
        return false;
    unsigned char publicKey[kPublicBytes];
    // The public key is recomputed from the secret rather than taken from the key file.
    crypto_scalarmult_base(publicKey, secret);
    const size_t length = sealed.size() - crypto_box_SEALBYTES;
    Guarded message(length);
    if (!message.data ||
        crypto_box_seal_open(message.data, bytes(sealed), sealed.size(), publicKey, secret) != 0)
        return false;
    const std::string expected = id + '\0';
    // The id found inside the sealed message must equal the id written on the line, which ties
    // each sealed password to its own line.
    if (length < expected.size() || std::memcmp(message.data, expected.data(), expected.size()) != 0)
        return false;
    password->assign(reinterpret_cast<const char *>(message.data) + expected.size(),
                     length - expected.size());
    return true;
}

// compare returns 0 only when the line begins with the mark; a shorter line never matches.
bool isSealedLine(const std::string &line)
{
    return line.compare(0, kLineMark.size(), kLineMark) == 0;
}

std::string sealLine(const std::string &publicKey, const std::string &password)
{
    // 16 random bytes become 32 hex digits. The line reads as mark, id, one space, then base64 of
    // the sealed message.
    const std::string id = toHex(randomBytes(kIdBytes));
    const std::string sealed = seal(publicKey, id, password);
    return sealed.empty() ? std::string() : kLineMark + id + ' ' + toBase64(sealed);
}

bool openLine(const unsigned char *secret, const std::string &line, std::string *password)
{
    if (!isSealedLine(line))
        return false;
    // The id ends at the first space after the mark; base64 contains no spaces, so the rest is all
    // payload.
    const size_t space = line.find(' ', kLineMark.size());
    if (space == std::string::npos)
        return false;
    const std::string id = line.substr(kLineMark.size(), space - kLineMark.size());
    return open(secret, id, fromBase64(line.substr(space + 1)), password);
}

std::string toHex(const std::string &in)
{
    // bin2hex also writes a terminating NUL, which explains the extra byte and the pop_back. For
    // example, 16 bytes use a 33-byte buffer and leave 32 digits.
    std::string out(in.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes(in), in.size());
    out.pop_back();
    return out;
}

std::string fromHex(const std::string &hex)
{
    // Any character that is not a hex digit fails because no ignore set is given, and the result
    // is cut to the bytes actually decoded.
    std::string out(hex.size() / 2, '\0');
    size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), hex.data(),
                       hex.size(), nullptr, &length, nullptr) != 0)
        return {};
    out.resize(length);
    return out;
}

std::string toBase64(const std::string &in)
{
    // The encoded length includes the terminating NUL, and strlen trims the string back to the
    // text.
    std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string fromBase64(const std::string &text)
{
    // Decoded data is never longer than its text, so text.size() is a safe bound. end must reach
    // the end of the text, so trailing junk is refused.
    std::string out(text.size(), '\0');
    size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return {};
    out.resize(length);
    return out;
}

// The bytes are zeroed in place before clear, since clear alone would leave them in the buffer.
void wipe(std::string &secret)
{
    if (!secret.empty())
        sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace vaultkey
