/*
 * Puts the vault's master password in front of VaultKeys: unlocking, locking, setting and changing
 * it, with each failure turned into a translated lastError text. It also migrates a vault from the
 * older salted SHA-256 verifier kept in QSettings to a key file. The first correct unlock creates
 * the key pair, finishMigration seals the library's clear passwords, and only then is the verifier
 * removed, reporting steps 1 to 3 to an optional hook. An application-wide event filter restarts
 * the idle-lock timer on user input, and the timer's timeout locks the keys.
 */
#include "vaultauth.h"

#include "libraryindex.h"
#include "vaultkeys.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstring>

namespace {

// Every QSettings access in this file uses this scope: the older verifier's salt, hash and
// iteration count, and the idle-lock minutes.
const QString kOrganisation = QStringLiteral("Nuvrel Labs");
const QString kApplication = QStringLiteral("Nuvrel");
const QString kSaltKey = QStringLiteral("vault/salt");
const QString kVerifierKey = QStringLiteral("vault/verifier");
const QString kItersKey = QStringLiteral("vault/iters");
const QString kIdleKey = QStringLiteral("vault/idleLockMinutes");

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation; it stays empty until setMigrationHook.
std::function<void(int)> &migrationHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void reached(int step)
{
    VaultAuth::reachedMigrationStep(step);
}

// Zeroes the bytes in place so a secret does not linger in freed memory; an empty array is left
// alone.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
}

// The older verifier: SHA-256 applied `iterations` times to salt followed by the UTF-8
// password; with no iteration the input comes back unhashed.
QByteArray derive(const QString &pw, const QByteArray &salt, int iterations)
{
    // With 2 iterations the result is SHA-256(SHA-256(salt + UTF-8 password)); each round wipes
    // the previous value before replacing it.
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
    // Callers check the sizes first (as checkOldVerifier does): a shorter b would be read past its
    // end.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only these events count as the person being present; paint, timer and focus events do not keep
// the vault unlocked.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

VaultAuth::VaultAuth(QObject *parent)
    : QObject(parent)
{
    VaultKeys *keys = VaultKeys::instance();
    // Rearming on every unlock change starts the timer when the vault opens and stops it when it
    // closes.
    connect(keys, &VaultKeys::unlockedChanged, this, [this] {
        armIdleLock();
        emit unlockedChanged();
    });
    connect(keys, &VaultKeys::keysChanged, this, &VaultAuth::configChanged);
    connect(keys, &VaultKeys::sealRefused, this, [this] { emit sealRefused(keyFileChangedText()); });
    m_idleLock.setSingleShot(true);
    connect(&m_idleLock, &QTimer::timeout, this, &VaultAuth::lock);
    // Filtering at the application sees input meant for every object, so activity anywhere
    // restarts the idle timer.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    // Starts the timer at once in case the keys were already unlocked before this object existed.
    armIdleLock();
}

bool VaultAuth::unlocked() const
{
    return VaultKeys::instance()->unlocked();
}

bool VaultAuth::hasMasterPassword() const
{
    // A vault not yet migrated has only the older verifier, yet it still has a master password.
    return VaultKeys::keyFileExists() || hasOldVerifier();
}

bool VaultAuth::canKeepPasswords() const
{
    return VaultKeys::instance()->canSeal();
}

bool VaultAuth::hasOldVerifier() const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    return !settings.value(kVerifierKey).toString().isEmpty();
}

bool VaultAuth::checkOldVerifier(const QString &pw) const
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    const QByteArray salt = QByteArray::fromHex(settings.value(kSaltKey).toString().toLatin1());
    const QByteArray verifier = QByteArray::fromHex(settings.value(kVerifierKey).toString().toLatin1());
    // When no count is stored, kIterations is used.
    const int iterations = settings.value(kItersKey, kIterations).toInt();
    if (verifier.isEmpty())
        return false;
    QByteArray derived = derive(pw, salt, iterations);
    // The size test comes first because equalInConstantTime assumes equal lengths.
    const bool match = derived.size() == verifier.size() && equalInConstantTime(derived, verifier);
    wipe(derived);
    return match;
}

bool VaultAuth::setMasterPassword(const QString &pw)
{
    if (pw.isEmpty())
        return false;
    // An existing key pair is never replaced: the passwords sealed to it would be lost.
    if (VaultKeys::instance()->create(pw) != VaultKeys::Result::Ok) {
        setLastError(tr("The vault's key file could not be written."));
        return false;
    }
    setLastError({});
    finishMigration();
    return true;
}

bool VaultAuth::unlock(const QString &pw)
{
    VaultKeys *keys = VaultKeys::instance();
    // A missing key file leaves only the verifier path. The password it proves becomes the key
    // pair's password, so the person never sets a new one.
    if (!VaultKeys::keyFileExists()) {
        if (!hasOldVerifier() || !checkOldVerifier(pw))
            return false;
        // The first unlock after the update: the verifier has proved the password.
        if (keys->create(pw) != VaultKeys::Result::Ok) {
            setLastError(tr("The vault's key file could not be written."));
            return false;
        }
        reached(1);
        setLastError({});
        finishMigration();
        return true;
    }
    // A wrong password falls through to default and clears lastError, so a mistyped password shows
    // no message.
    switch (keys->unlock(pw)) {
    case VaultKeys::Result::Ok:
        setLastError({});
        // A migration cut short is finished now.
        finishMigration();
        return true;
    case VaultKeys::Result::Damaged:
        setLastError(tr("The vault's key file is damaged. The vault stays locked and the library "
                        "is left as it is."));
        return false;
    case VaultKeys::Result::TooCostly:
        setLastError(tooCostlyText());
        return false;
    default:
        setLastError({});
        return false;
    }
}

QString VaultAuth::tooCostlyText()
{
    return tr("The vault's key file asks for more work than a key file may (at most 4 passes and "
              "1 GiB of memory), so it was not tried. The vault stays locked.");
}

QString VaultAuth::keyFileChangedText()
{
    return tr("The vault's key file has changed since the vault was last unlocked, so no password "
              "was sealed to it. Put the vault's own key file back, or unlock with the master "
              "password of the new one.");
}

void VaultAuth::lock()
{
    VaultKeys::instance()->lock();
}

bool VaultAuth::changeMasterPassword(const QString &oldPw, const QString &newPw)
{
    if (newPw.isEmpty())
        return false;
    // The old password is checked inside VaultKeys::change; a wrong one also ends in default with
    // no message.
    switch (VaultKeys::instance()->change(oldPw, newPw)) {
    case VaultKeys::Result::Ok:
        setLastError({});
        return true;
    case VaultKeys::Result::Damaged:
        setLastError(tr("The vault's key file is damaged. The vault stays locked and the library "
                        "is left as it is."));
        return false;
    case VaultKeys::Result::WriteFailed:
        setLastError(tr("The vault's key file could not be written."));
        return false;
    case VaultKeys::Result::TooCostly:
        setLastError(tooCostlyText());
        return false;
    default:
        setLastError({});
        return false;
    }
}

void VaultAuth::setMigrationHook(std::function<void(int)> hook)
{
    migrationHook() = std::move(hook);
}

void VaultAuth::reachedMigrationStep(int step)
{
    if (migrationHook())
        migrationHook()(step);
}

void VaultAuth::finishMigration()
{
    // Sealing comes before removing the verifier. If it fails, the next unlock with the key file
    // returns Ok and calls this again, so the migration resumes.
    if (!LibraryIndex::sealStoredPasswords())
        return; // the verifier stays until the library is sealed
    // Reported even when there was no verifier, for example after setMasterPassword on a fresh
    // vault.
    reached(2);
    if (!hasOldVerifier())
        return;
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
        settings.remove(kSaltKey);
        settings.remove(kVerifierKey);
        settings.remove(kItersKey);
        // Written out before step 3 is reported, so the hook sees the removal on disk.
        settings.sync();
    }
    reached(3);
    emit configChanged();
}

void VaultAuth::setLastError(const QString &text)
{
    // The signal is emitted only on a real change.
    if (m_lastError == text)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}

void VaultAuth::armIdleLock()
{
    if (!unlocked()) {
        m_idleLock.stop();
        return;
    }
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);
    // A setting of 0 or less disables the idle lock. For example, 15 minutes gives 900000 ms; very
    // large values are clamped to INT_MAX milliseconds.
    const double minutes = settings.value(kIdleKey, kDefaultIdleLockMinutes).toDouble();
    if (minutes <= 0) {
        m_idleLock.stop();
        return;
    }
    m_idleLock.start(int(qMin(minutes * 60000.0, double(INT_MAX))));
}

bool VaultAuth::eventFilter(QObject *watched, QEvent *event)
{
    // Restarts only a running timer, because restarting a stopped one would arm it while locked or
    // disabled. start() with no argument keeps the last interval.
    if (m_idleLock.isActive() && isUserInput(event->type()))
        m_idleLock.start();
    // Events are never consumed here; every event still reaches its target.
    return QObject::eventFilter(watched, event);
}
