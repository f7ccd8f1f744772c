#include "vaultkeys.h"

#include "atomicfile.h"
#include "vaultpaths.h"
#include "store_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <cstring>
#include <memory>


namespace {

constexpr int kVersion = 1;
constexpr size_t kSecretBytes = crypto_box_SECRETKEYBYTES;
constexpr size_t kPublicBytes = crypto_box_PUBLICKEYBYTES;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
const QByteArray kContext = QByteArrayLiteral("nuvrel vault key v1");

// About half a second and 64 MiB on the machines we build for: slow enough against guessing,
// quick enough for an unlock.
unsigned long long gOpsLimit = 2;
size_t gMemLimit = size_t(64) << 20;

// Bytes in guarded memory, wiped and freed with the holder.
struct Guarded
{
    explicit Guarded(size_t size)
        : data(static_cast<unsigned char *>(sodium_malloc(size)))
    {
    }
    ~Guarded()
    {
        if (data)
            sodium_free(data);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    unsigned char *data;
};

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

struct KeyFile
{
    unsigned long long opsLimit = 0;
    size_t memLimit = 0;
    QByteArray salt;
    QByteArray nonce;
    QByteArray publicKey;
    QByteArray secretKey; // encrypted
};

// Everything the check covers, in a fixed order.
QByteArray checkedText(const KeyFile &key)
{
    return kContext + QByteArray::number(key.opsLimit) + ':' + QByteArray::number(qulonglong(key.memLimit))
        + ':' + key.salt + key.nonce + key.publicKey + key.secretKey;
}

QByteArray checksum(const KeyFile &key)
{
    const QByteArray text = checkedText(key);
    QByteArray sum(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(sum.data()), size_t(sum.size()), bytes(text),
                       size_t(text.size()), nullptr, 0);
    return sum;
}

QByteArray encode(const KeyFile &key)
{
    const auto b64 = [](const QByteArray &data) { return QString::fromLatin1(data.toBase64()); };
    const QJsonObject o{
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("kdf"), QStringLiteral("argon2id13")},
        {QStringLiteral("opsLimit"), double(key.opsLimit)},
        {QStringLiteral("memLimit"), double(key.memLimit)},
        {QStringLiteral("salt"), b64(key.salt)},
        {QStringLiteral("nonce"), b64(key.nonce)},
        {QStringLiteral("publicKey"), b64(key.publicKey)},
        {QStringLiteral("secretKey"), b64(key.secretKey)},
        {QStringLiteral("check"), b64(checksum(key))},
    };
    return QJsonDocument(o).toJson();
}

// Missing, Damaged or Ok.
VaultKeys::Result readKeyFile(KeyFile *key)
{
    QFile file(VaultKeys::keyFilePath());
    if (!file.exists())
        return VaultKeys::Result::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return VaultKeys::Result::Damaged;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject o = doc.object();
    const auto b64 = [&](const char *name) {
        return QByteArray::fromBase64(o.value(QLatin1String(name)).toString().toLatin1(),
                                      QByteArray::AbortOnBase64DecodingErrors);
    };
    key->opsLimit = (unsigned long long)(o.value(QStringLiteral("opsLimit")).toDouble());
    key->memLimit = size_t(o.value(QStringLiteral("memLimit")).toDouble());
    key->salt = b64("salt");
    key->nonce = b64("nonce");
    key->publicKey = b64("publicKey");
    key->secretKey = b64("secretKey");
    const QByteArray check = b64("check");
    const bool sane = doc.isObject() && o.value(QStringLiteral("version")).toInt() == kVersion
        && o.value(QStringLiteral("kdf")).toString() == QStringLiteral("argon2id13")
        && key->opsLimit >= crypto_pwhash_OPSLIMIT_MIN && key->opsLimit <= crypto_pwhash_OPSLIMIT_MAX
        && key->memLimit >= crypto_pwhash_MEMLIMIT_MIN && key->memLimit <= (size_t(4) << 30)
        && key->salt.size() == crypto_pwhash_SALTBYTES
        && key->nonce.size() == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES
        && key->publicKey.size() == qsizetype(kPublicBytes)
        && key->secretKey.size() == qsizetype(kSecretBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        && check.size() == crypto_generichash_BYTES
        && sodium_memcmp(check.constData(), checksum(*key).constData(), size_t(check.size())) == 0;
    return sane ? VaultKeys::Result::Ok : VaultKeys::Result::Damaged;
}

bool deriveKey(const QString &master, const KeyFile &key, unsigned char *out)
{
    QByteArray secret = master.toUtf8();
    const int status = crypto_pwhash(out, kKeyBytes, secret.constData(), size_t(secret.size()),
                                     bytes(key.salt), key.opsLimit, key.memLimit,
                                     crypto_pwhash_ALG_ARGON2ID13);
    wipe(secret);
    return status == 0;
}

// Encrypts `secret` into a new key file under `master`, with a fresh salt and nonce.
bool encryptSecret(const QString &master, const unsigned char *secret, const QByteArray &publicKey,
                   KeyFile *key)
{
    key->opsLimit = gOpsLimit;
    key->memLimit = gMemLimit;
    key->salt = QByteArray(crypto_pwhash_SALTBYTES, '\0');
    randombytes_buf(key->salt.data(), size_t(key->salt.size()));
    key->nonce = QByteArray(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0');
    randombytes_buf(key->nonce.data(), size_t(key->nonce.size()));
    key->publicKey = publicKey;
    Guarded derived(kKeyBytes);
    if (!derived.data || !deriveKey(master, *key, derived.data))
        return false;
    const QByteArray ad = kContext + publicKey;
    key->secretKey = QByteArray(int(kSecretBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES), '\0');
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char *>(key->secretKey.data()), &length, secret, kSecretBytes,
        bytes(ad), size_t(ad.size()), nullptr, bytes(key->nonce), derived.data);
    return true;
}

// WrongPassword when the secret key does not decrypt; Damaged when it does but is not the
// public key's.
VaultKeys::Result decryptSecret(const QString &master, const KeyFile &key, unsigned char *secret)
{
    Guarded derived(kKeyBytes);
    if (!derived.data || !deriveKey(master, key, derived.data))
        return VaultKeys::Result::Damaged;
    const QByteArray ad = kContext + key.publicKey;
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(secret, &length, nullptr, bytes(key.secretKey),
                                                   size_t(key.secretKey.size()), bytes(ad),
                                                   size_t(ad.size()), bytes(key.nonce), derived.data)
            != 0
        || length != kSecretBytes)
        return VaultKeys::Result::WrongPassword;
    unsigned char publicKey[kPublicBytes];
    crypto_scalarmult_base(publicKey, secret);
    const bool matches = sodium_memcmp(publicKey, key.publicKey.constData(), kPublicBytes) == 0;
    return matches ? VaultKeys::Result::Ok : VaultKeys::Result::Damaged;
}

std::string lockName(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

VaultKeys *VaultKeys::instance()
{
    static VaultKeys *keys = [] {
        if (sodium_init() < 0)
            qFatal("libsodium cannot be initialised");
        auto *created = new VaultKeys;
        // The secret key goes before the program does.
        if (auto *app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, created, &VaultKeys::lock);
            QObject::connect(app, &QObject::destroyed, created, [created] { created->lock(); });
        }
        return created;
    }();
    return keys;
}

VaultKeys::VaultKeys() = default;

VaultKeys::~VaultKeys()
{
    if (m_secret)
        sodium_free(m_secret);
}

QString VaultKeys::keyFilePath()
{
    return vaultpaths::keyFile();
}

bool VaultKeys::keyFileExists()
{
    return QFileInfo::exists(keyFilePath());
}

void VaultKeys::setDerivationCost(unsigned long long opsLimit, size_t memLimit)
{
    gOpsLimit = opsLimit;
    gMemLimit = memLimit;
}

void VaultKeys::hold(const unsigned char *secret)
{
    if (!m_secret)
        m_secret = static_cast<unsigned char *>(sodium_malloc(kSecretBytes));
    std::memcpy(m_secret, secret, kSecretBytes);
}

VaultKeys::Result VaultKeys::create(const QString &master)
{
    const QString path = keyFilePath();
    bool was = false;
    {
        const pwstore::Lock lock(lockName(path), pwstore::Lock::Exclusive);
        if (!lock.held() || keyFileExists())
            return Result::WriteFailed;
        unsigned char publicKey[kPublicBytes];
        Guarded secret(kSecretBytes);
        if (!secret.data)
            return Result::WriteFailed;
        crypto_box_keypair(publicKey, secret.data);
        KeyFile key;
        if (!encryptSecret(master, secret.data,
                           QByteArray(reinterpret_cast<const char *>(publicKey), kPublicBytes), &key)
            || !replaceFileAtomically(path, encode(key)))
            return Result::WriteFailed;
        was = unlocked();
        hold(secret.data);
    }
    emit keysChanged();
    if (!was)
        emit unlockedChanged();
    return Result::Ok;
}

VaultKeys::Result VaultKeys::unlock(const QString &master)
{
    KeyFile key;
    {
        const pwstore::Lock lock(lockName(keyFilePath()), pwstore::Lock::Shared);
        const Result read = readKeyFile(&key);
        if (read != Result::Ok)
            return read;
    }
    Guarded secret(kSecretBytes);
    if (!secret.data)
        return Result::Damaged;
    const Result opened = decryptSecret(master, key, secret.data);
    if (opened != Result::Ok)
        return opened;
    const bool was = unlocked();
    hold(secret.data);
    if (!was)
        emit unlockedChanged();
    return Result::Ok;
}

VaultKeys::Result VaultKeys::change(const QString &oldMaster, const QString &newMaster)
{
    const QString path = keyFilePath();
    {
        const pwstore::Lock lock(lockName(path), pwstore::Lock::Exclusive);
        if (!lock.held())
            return Result::WriteFailed;
        KeyFile key;
        const Result read = readKeyFile(&key);
        if (read != Result::Ok)
            return read;
        Guarded secret(kSecretBytes);
        if (!secret.data)
            return Result::Damaged;
        const Result opened = decryptSecret(oldMaster, key, secret.data);
        if (opened != Result::Ok)
            return opened;
        KeyFile renewed;
        if (!encryptSecret(newMaster, secret.data, key.publicKey, &renewed)
            || !replaceFileAtomically(path, encode(renewed)))
            return Result::WriteFailed;
    }
    emit keysChanged();
    return Result::Ok;
}

void VaultKeys::lock()
{
    if (!m_secret)
        return;
    sodium_free(m_secret); // wipes it
    m_secret = nullptr;
    emit unlockedChanged();
}

QByteArray VaultKeys::seal(const QString &id, const QString &password) const
{
    KeyFile key;
    if (readKeyFile(&key) != Result::Ok)
        return {};
    if (m_secret) {
        // Unlocked, a public key that is not the secret key's own (a replaced key file) gets
        // nothing: what it seals this vault could never open.
        unsigned char own[kPublicBytes];
        crypto_scalarmult_base(own, m_secret);
        if (sodium_memcmp(own, key.publicKey.constData(), kPublicBytes) != 0)
            return {};
    }
    QByteArray message = id.toUtf8() + '\0' + password.toUtf8();
    QByteArray sealed(message.size() + qsizetype(crypto_box_SEALBYTES), '\0');
    crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()), bytes(message),
                    size_t(message.size()), bytes(key.publicKey));
    wipe(message);
    return sealed.toBase64();
}

VaultKeys::Opened VaultKeys::open(const QString &id, const QByteArray &sealed,
                                  QString *password) const
{
    if (!m_secret)
        return Opened::Locked;
    const QByteArray data =
        QByteArray::fromBase64(sealed, QByteArray::AbortOnBase64DecodingErrors);
    if (data.size() <= qsizetype(crypto_box_SEALBYTES))
        return Opened::Unreadable;
    unsigned char publicKey[kPublicBytes];
    crypto_scalarmult_base(publicKey, m_secret);
    const size_t length = size_t(data.size()) - crypto_box_SEALBYTES;
    Guarded message(length);
    if (!message.data
        || crypto_box_seal_open(message.data, bytes(data), size_t(data.size()), publicKey, m_secret)
            != 0)
        return Opened::Unreadable;
    // The record's own id before the password: a sealed value moved to another record does
    // not open there.
    const QByteArray expected = id.toUtf8() + '\0';
    if (length < size_t(expected.size())
        || std::memcmp(message.data, expected.constData(), size_t(expected.size())) != 0)
        return Opened::Unreadable;
    *password = QString::fromUtf8(reinterpret_cast<const char *>(message.data) + expected.size(),
                                  qsizetype(length) - expected.size());
    return Opened::Password;
}
