/*
 * Keeps the vault's libsodium box key pair. create makes the pair and writes the key file with the
 * secret key encrypted under the master password. unlock and change read that file under a file
 * lock, and a successful unlock decrypts the secret into guarded memory held in m_secret until
 * lock. Every sealing call goes through sealingKey, which checks the key file's public key against
 * the one the held secret implies and against the pin in the settings store. Opening needs
 * m_secret, so it works only while unlocked, but sealing needs just the public key.
 */
#include "vaultkeys.h"

#include "atomicfile.h"
#include "keyfile.h"
#include "vaultpaths.h"
#include "store_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>


namespace {

constexpr size_t kSecretBytes = vaultkey::kSecretBytes;
constexpr size_t kPublicBytes = vaultkey::kPublicBytes;

// New key files cost libsodium's moderate level (tests lower it).
unsigned long long gOpsLimit = vaultkey::kOpsLimit;
size_t gMemLimit = vaultkey::kMemLimit;

const QString kOrganisation = QStringLiteral("Nuvrel Labs");
const QString kApplication = QStringLiteral("Nuvrel");
// The public key, kept apart from the key file: a key file replaced by someone who could write
// the data folder once does not get the passwords added after that.
const QString kPinKey = QStringLiteral("vault/publicKey");

using vaultkey::Guarded;

// Paths go to the vaultkey and pwstore calls as std::string in the file system's 8-bit encoding.
std::string path8(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Damaged and Failed both fall through to Damaged, so a key file that fails to read for any other
// reason is reported as damaged (Status::Failed gives Result::Damaged).
VaultKeys::Result resultOf(vaultkey::Status status)
{
    switch (status) {
    case vaultkey::Status::Ok:
        return VaultKeys::Result::Ok;
    case vaultkey::Status::Missing:
        return VaultKeys::Result::Missing;
    case vaultkey::Status::TooCostly:
        return VaultKeys::Result::TooCostly;
    case vaultkey::Status::WrongPassword:
        return VaultKeys::Result::WrongPassword;
    case vaultkey::Status::Damaged:
    case vaultkey::Status::Failed:
        break;
    }
    return VaultKeys::Result::Damaged;
}

// Takes no lock itself: unlock, change and upgrade hold one around it, while sealingKey and
// keyFileChanged read without one.
VaultKeys::Result readKeyFile(vaultkey::KeyFile *key)
{
    return resultOf(vaultkey::readFile(path8(VaultKeys::keyFilePath()), key));
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QByteArray encodeKeyFile(const vaultkey::KeyFile &key)
{
    return QByteArray::fromStdString(vaultkey::encode(key));
}

// Callers treat an empty result as no pin yet.
std::string pinned()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    return vaultkey::fromHex(settings.value(kPinKey).toString().toStdString());
}

// An unchanged pin is not written again, so repeated unlocks of the same key file leave the
// settings alone. sync flushes at once, so another process reading the pin sees the new value.
void pin(const std::string &publicKey)
{
    if (pinned() == publicKey)
        return;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    settings.setValue(kPinKey, QString::fromStdString(vaultkey::toHex(publicKey)));
    settings.sync();
}

} // namespace

// The static lambda runs once: it initialises libsodium before any key use and creates the only
// instance, which this function never deletes. If no QCoreApplication exists at that first call,
// no quit connection is made, and the secret is wiped only by an explicit lock.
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

// The guarded buffer is allocated on the first call and reused afterwards, so a second create or
// unlock overwrites the held secret in place.
void VaultKeys::hold(const unsigned char *secret)
{
    if (!m_secret)
        m_secret = static_cast<unsigned char *>(sodium_malloc(kSecretBytes));
    std::memcpy(m_secret, secret, kSecretBytes);
}

// The existence check happens under the exclusive lock, so two processes cannot both create a key
// file. The lock is released before the signals, letting slots read the new file. `was` is taken
// before hold, so unlockedChanged fires only on a change from locked to unlocked.
VaultKeys::Result VaultKeys::create(const QString &master)
{
    const QString path = keyFilePath();
    bool was = false;
    {
        const pwstore::Lock lock(path8(path), pwstore::Lock::Exclusive);
        if (!lock.held() || keyFileExists())
            return Result::WriteFailed;
        std::string publicKey(kPublicBytes, '\0');
        Guarded secret(kSecretBytes);
        if (!secret.data)
            return Result::WriteFailed;
        crypto_box_keypair(reinterpret_cast<unsigned char *>(publicKey.data()), secret.data);
        vaultkey::KeyFile key;
        std::string secretText = utf8(master);
        const bool encrypted =
            vaultkey::encryptSecret(secretText, secret.data, publicKey, gOpsLimit, gMemLimit, &key);
        vaultkey::wipe(secretText);
        if (!encrypted || !replaceFileAtomically(path, encodeKeyFile(key)))
            return Result::WriteFailed;
        // The pin is written only after the key file is in place, so a failed write leaves any
        // earlier pin untouched.
        pin(publicKey);
        was = unlocked();
        hold(secret.data);
    }
    emit keysChanged();
    if (!was)
        emit unlockedChanged();
    return Result::Ok;
}

// The shared lock covers only the read. It is released before the slow decryption and before
// upgrade, which takes an exclusive lock on the same path.
VaultKeys::Result VaultKeys::unlock(const QString &master)
{
    vaultkey::KeyFile key;
    {
        const pwstore::Lock lock(path8(keyFilePath()), pwstore::Lock::Shared);
        const Result read = readKeyFile(&key);
        if (read != Result::Ok)
            return read;
    }
    Guarded secret(kSecretBytes);
    if (!secret.data)
        return Result::Damaged;
    std::string secretText = utf8(master);
    const Result opened = resultOf(vaultkey::decryptSecret(secretText, key, secret.data));
    if (opened == Result::Ok) {
        // The master password proved this key file: its key is the vault's from now on.
        pin(key.publicKey);
        // Runs before the password text is wiped, because the stronger file is encrypted with the
        // same password.
        upgrade(secretText, key, secret.data);
    }
    vaultkey::wipe(secretText);
    if (opened != Result::Ok)
        return opened;
    const bool was = unlocked();
    hold(secret.data);
    if (!was)
        emit unlockedChanged();
    return Result::Ok;
}

// The file is rewritten when either stored cost is below today's, each rising to the larger value.
// For example, stored ops 2 against today's 3 gives ops 3, with the memory limit kept if already
// higher. Any failure leaves the old file, and the next unlock tries again.
void VaultKeys::upgrade(const std::string &master, const vaultkey::KeyFile &key,
                        const unsigned char *secret)
{
    if (key.opsLimit >= gOpsLimit && key.memLimit >= gMemLimit)
        return;
    const QString path = keyFilePath();
    const pwstore::Lock lock(path8(path), pwstore::Lock::Exclusive);
    if (!lock.held())
        return; // tried again at the next unlock
    // Only the file just opened is replaced, never one another process wrote meanwhile.
    vaultkey::KeyFile now;
    // Comparing encodings catches a rewrite by another process between unlock's read and this
    // lock.
    if (readKeyFile(&now) != Result::Ok || vaultkey::encode(now) != vaultkey::encode(key))
        return;
    vaultkey::KeyFile stronger;
    // Written beside it and renamed over it: a crash leaves the old file or the new one.
    if (vaultkey::encryptSecret(master, secret, key.publicKey, std::max(key.opsLimit, gOpsLimit),
                                std::max(key.memLimit, gMemLimit), &stronger))
        replaceFileAtomically(path, encodeKeyFile(stronger));
}

// Read, decrypt and write all happen under one exclusive lock, so concurrent changes run one after
// another. The public key and m_secret stay as they are, so records sealed earlier still open.
// Costs never drop below the stored ones.
VaultKeys::Result VaultKeys::change(const QString &oldMaster, const QString &newMaster)
{
    const QString path = keyFilePath();
    {
        const pwstore::Lock lock(path8(path), pwstore::Lock::Exclusive);
        if (!lock.held())
            return Result::WriteFailed;
        vaultkey::KeyFile key;
        const Result read = readKeyFile(&key);
        if (read != Result::Ok)
            return read;
        Guarded secret(kSecretBytes);
        if (!secret.data)
            return Result::Damaged;
        std::string oldText = utf8(oldMaster);
        const Result opened = resultOf(vaultkey::decryptSecret(oldText, key, secret.data));
        vaultkey::wipe(oldText);
        if (opened != Result::Ok)
            return opened;
        vaultkey::KeyFile renewed;
        std::string newText = utf8(newMaster);
        const bool encrypted = vaultkey::encryptSecret(newText, secret.data, key.publicKey,
                                                       std::max(key.opsLimit, gOpsLimit),
                                                       std::max(key.memLimit, gMemLimit), &renewed);
        vaultkey::wipe(newText);
        if (!encrypted || !replaceFileAtomically(path, encodeKeyFile(renewed)))
            return Result::WriteFailed;
        pin(key.publicKey);
    }
    emit keysChanged();
    return Result::Ok;
}

// When already locked this does nothing and emits nothing.
void VaultKeys::lock()
{
    if (!m_secret)
        return;
    sodium_free(m_secret); // wipes it
    m_secret = nullptr;
    emit unlockedChanged();
}

// While unlocked, the public key is derived from the held secret and compared in constant time
// with the file's. While locked, only the pin check applies. const_cast is needed to emit from a
// const method.
std::string VaultKeys::sealingKey() const
{
    vaultkey::KeyFile key;
    if (readKeyFile(&key) != Result::Ok)
        return {};
    if (m_secret) {
        // Unlocked, a public key that is not the secret key's own (a replaced key file) gets
        // nothing: what it seals this vault could never open.
        unsigned char own[kPublicBytes];
        crypto_scalarmult_base(own, m_secret);
        if (sodium_memcmp(own, key.publicKey.data(), kPublicBytes) != 0) {
            emit const_cast<VaultKeys *>(this)->sealRefused();
            return {};
        }
    }
    const std::string known = pinned();
    if (known.empty()) {
        // A key file from before the pin: the first one seen is the vault's.
        pin(key.publicKey);
    } else if (known != key.publicKey) {
        emit const_cast<VaultKeys *>(this)->sealRefused();
        return {};
    }
    return key.publicKey;
}

// False when the key file is unreadable or nothing is pinned yet. Unlike sealingKey, it never pins
// or emits.
bool VaultKeys::keyFileChanged() const
{
    vaultkey::KeyFile key;
    const std::string known = pinned();
    return readKeyFile(&key) == Result::Ok && !known.empty() && known != key.publicKey;
}

// The id goes into the seal, binding it to that record. The result is base64, empty when sealing
// is refused or fails.
QByteArray VaultKeys::seal(const QString &id, const QString &password) const
{
    const std::string publicKey = sealingKey();
    if (publicKey.empty())
        return {};
    std::string text = utf8(password);
    const std::string sealed = vaultkey::seal(publicKey, utf8(id), text);
    vaultkey::wipe(text);
    return sealed.empty() ? QByteArray() : QByteArray::fromStdString(sealed).toBase64();
}

VaultKeys::Opened VaultKeys::open(const QString &id, const QByteArray &sealed,
                                  QString *password) const
{
    if (!m_secret)
        return Opened::Locked;
    // With this option, malformed base64 decodes to nothing rather than to partial bytes.
    const QByteArray data = QByteArray::fromBase64(sealed, QByteArray::AbortOnBase64DecodingErrors);
    std::string opened;
    if (!vaultkey::open(m_secret, utf8(id), data.toStdString(), &opened))
        return Opened::Unreadable;
    *password = QString::fromStdString(opened);
    vaultkey::wipe(opened);
    return Opened::Password;
}

QString VaultKeys::sealLine(const QString &password) const
{
    const std::string publicKey = sealingKey();
    if (publicKey.empty())
        return {};
    std::string text = utf8(password);
    const std::string line = vaultkey::sealLine(publicKey, text);
    vaultkey::wipe(text);
    return QString::fromStdString(line);
}

bool VaultKeys::isSealedLine(const QString &line)
{
    return vaultkey::isSealedLine(utf8(line));
}

// A plain line is returned as it is even while locked, so only sealed lines need the secret key.
VaultKeys::Opened VaultKeys::openLine(const QString &line, QString *password) const
{
    if (!isSealedLine(line)) {
        *password = line;
        return Opened::Password;
    }
    if (!m_secret)
        return Opened::Locked;
    std::string opened;
    if (!vaultkey::openLine(m_secret, utf8(line), &opened))
        return Opened::Unreadable;
    *password = QString::fromStdString(opened);
    vaultkey::wipe(opened);
    return Opened::Password;
}
