#include "vaultauth.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QSettings>

#include <cstring>

namespace {

const QString kOrganisation = QStringLiteral("Nuvrel Labs");
const QString kApplication = QStringLiteral("Nuvrel");
const QString kSaltKey = QStringLiteral("vault/salt");
const QString kVerifierKey = QStringLiteral("vault/verifier");
const QString kItersKey = QStringLiteral("vault/iters");

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
}

// SHA-256 applied `iterations` times to salt followed by the UTF-8 password;
// with no iteration the input comes back unhashed.
QByteArray derive(const QString &pw, const QByteArray &salt, int iterations)
{
    QByteArray secret = pw.toUtf8();
    QByteArray value = salt + secret;
    wipe(secret);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (int i = 0; i < iterations; ++i) {
        sha.reset();
        sha.addData(value);
        wipe(value);
        value = sha.result();
    }
    return value;
}

// Same length assumed; every byte is visited so the time does not depend on
// where the first difference lies.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

VaultAuth::VaultAuth(QObject *parent)
    : QObject(parent)
{
}

bool VaultAuth::hasMasterPassword() const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    return !settings.value(kVerifierKey).toString().isEmpty();
}

bool VaultAuth::setMasterPassword(const QString &pw)
{
    if (pw.isEmpty())
        return false;

    quint32 words[4];
    QRandomGenerator64::system()->fillRange(words);
    const QByteArray salt(reinterpret_cast<const char *>(words), sizeof words);
    const QByteArray verifier = derive(pw, salt, kIterations);

    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
        settings.setValue(kSaltKey, QString::fromLatin1(salt.toHex()));
        settings.setValue(kVerifierKey, QString::fromLatin1(verifier.toHex()));
        settings.setValue(kItersKey, kIterations);
        settings.sync();
        // The store is a plain file outside Windows: keep it to its owner.
        const QString file = settings.fileName();
        if (QFileInfo(file).isFile())
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    emit configChanged();
    setUnlocked(true);
    return true;
}

bool VaultAuth::unlock(const QString &pw)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    const QByteArray salt = QByteArray::fromHex(settings.value(kSaltKey).toString().toLatin1());
    const QByteArray verifier = QByteArray::fromHex(settings.value(kVerifierKey).toString().toLatin1());
    const int iterations = settings.value(kItersKey, kIterations).toInt();

    if (verifier.isEmpty())
        return false;
    QByteArray derived = derive(pw, salt, iterations);
    const bool match = derived.size() == verifier.size() && equalInConstantTime(derived, verifier);
    wipe(derived);
    if (!match)
        return false;
    setUnlocked(true);
    return true;
}

void VaultAuth::lock()
{
    setUnlocked(false);
}

void VaultAuth::setUnlocked(bool unlocked)
{
    if (m_unlocked == unlocked)
        return;
    m_unlocked = unlocked;
    emit unlockedChanged();
}
