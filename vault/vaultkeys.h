#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace vaultkey {
struct KeyFile;
}

// The vault's key pair. Package passwords, and saved passwords once a master password exists,
// are sealed to the public key, so any part of the program adds one while the vault is locked;
// only the secret key opens them. The key file
// ("vault.key", beside library.json, owner-only) holds the public key in clear and the secret
// key encrypted under a key derived from the master password (Argon2id), with the derivation's
// parameters. While unlocked the secret key lives in guarded memory, wiped on lock and at exit.
// One instance per process, shared by VaultAuth and every LibraryIndex.
class VaultKeys : public QObject
{
    Q_OBJECT

public:
    // TooCostly: the key file asks for more passes or memory than a key file may (a tampered
    // one); refused before any derivation.
    enum class Result { Ok, WrongPassword, Damaged, Missing, WriteFailed, TooCostly };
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
    // the key file is unreadable or fails its checks, Missing when there is none. The key file's
    // public key is pinned in the settings store, and a key file derived at less than today's
    // cost is written again at today's (beside it, then renamed over it).
    Result unlock(const QString &master);
    // Re-encrypts the secret key under `newMaster` and replaces the key file in one step.
    Result change(const QString &oldMaster, const QString &newMaster);
    void lock();

    // A record's password sealed to the public key, bound to the record's id (base64); empty
    // without a readable key file, or when the key file's public key is not the pinned one
    // (then sealRefused is emitted).
    QByteArray seal(const QString &id, const QString &password) const;
    // Whether a password given now would be sealed (a readable key file whose public key
    // this vault can open): without it a package's password has nowhere safe to go.
    bool canSeal() const { return !seal(QStringLiteral("check"), QStringLiteral("check")).isEmpty(); }
    // Opens a sealed password of the record `id`.
    Opened open(const QString &id, const QByteArray &sealed, QString *password) const;

    // A saved password as its store keeps it: sealed with an id of its own (see vaultkey); empty
    // when refused as seal() is.
    QString sealLine(const QString &password) const;
    static bool isSealedLine(const QString &line);
    // A line that is not sealed is the password itself.
    Opened openLine(const QString &line, QString *password) const;

    // The key file's public key differs from the one pinned at the last unlock.
    bool keyFileChanged() const;

    // The cost of the key derivation for new key files (tests lower it).
    static void setDerivationCost(unsigned long long opsLimit, size_t memLimit);

signals:
    void unlockedChanged();
    // A key file appeared or was replaced.
    void keysChanged();
    // Nothing was sealed: the key file is not the vault's own any more.
    void sealRefused();

private:
    VaultKeys();
    void hold(const unsigned char *secret);
    // The public key to seal to, checked against the pin and the secret key; empty if refused.
    std::string sealingKey() const;
    void upgrade(const std::string &master, const vaultkey::KeyFile &key, const unsigned char *secret);

    unsigned char *m_secret = nullptr; // sodium_malloc'd while unlocked
};
