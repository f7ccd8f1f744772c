#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// The vault's key pair. Package passwords are sealed to the public key, so any part of the
// program adds one while the vault is locked; only the secret key opens them. The key file
// ("vault.key", beside library.json, owner-only) holds the public key in clear and the secret
// key encrypted under a key derived from the master password (Argon2id), with the derivation's
// parameters. While unlocked the secret key lives in guarded memory, wiped on lock and at exit.
// One instance per process, shared by VaultAuth and every LibraryIndex.
class VaultKeys : public QObject
{
    Q_OBJECT

public:
    enum class Result { Ok, WrongPassword, Damaged, Missing, WriteFailed };
    enum class Opened { Password, Locked, Unreadable };

    static VaultKeys *instance();
    ~VaultKeys() override;

    static QString keyFilePath();
    static bool keyFileExists();

    bool unlocked() const { return m_secret != nullptr; }

    // Makes a new key pair under `master`, writes the key file and keeps the pair unlocked.
    // Refused (WriteFailed) when a key file already exists: its sealed passwords would be lost.
    Result create(const QString &master);
    // Opens the secret key with `master`: WrongPassword when it does not decrypt, Damaged when
    // the key file is unreadable or fails its checks, Missing when there is none.
    Result unlock(const QString &master);
    // Re-encrypts the secret key under `newMaster` and replaces the key file in one step.
    Result change(const QString &oldMaster, const QString &newMaster);
    void lock();

    // A record's password sealed to the public key, bound to the record's id (base64); empty
    // without a readable key file.
    QByteArray seal(const QString &id, const QString &password) const;
    // Whether a password given now would be sealed (a readable key file whose public key
    // this vault can open): without it a package's password has nowhere safe to go.
    bool canSeal() const { return !seal(QStringLiteral("check"), QStringLiteral("check")).isEmpty(); }
    // Opens a sealed password of the record `id`.
    Opened open(const QString &id, const QByteArray &sealed, QString *password) const;

    // The cost of the key derivation for new key files (tests lower it).
    static void setDerivationCost(unsigned long long opsLimit, size_t memLimit);

signals:
    void unlockedChanged();
    // A key file appeared or was replaced.
    void keysChanged();

private:
    VaultKeys();
    void hold(const unsigned char *secret);

    unsigned char *m_secret = nullptr; // sodium_malloc'd while unlocked
};
