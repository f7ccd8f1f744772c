#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Guards the vault with its master password. The master password encrypts the vault's secret
// key (VaultKeys): unlocking decrypts it, locking wipes it. An older library's verifier (salted,
// iterated SHA-256 in the settings store) is accepted once, at the first unlock after the update,
// which makes the key pair, seals every package password and then removes the verifier.
// Unlocked, the vault locks itself after a time without user input to the program
// ("vault/idleLockMinutes" in the settings store, 15 by default, 0 for never).
class VaultAuth : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY unlockedChanged)
    Q_PROPERTY(bool hasMasterPassword READ hasMasterPassword NOTIFY configChanged)
    // Why the last unlock or change failed when it was not a wrong password; else empty.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit VaultAuth(QObject *parent = nullptr);

    bool unlocked() const;
    bool hasMasterPassword() const;
    QString lastError() const { return m_lastError; }

    Q_INVOKABLE bool setMasterPassword(const QString &pw);
    Q_INVOKABLE bool unlock(const QString &pw);
    Q_INVOKABLE void lock();
    // Whether the vault can keep a new package's password now (its key is set up and sound).
    Q_INVOKABLE bool canKeepPasswords() const;
    // Re-encrypts the secret key only; the records stay as they are.
    Q_INVOKABLE bool changeMasterPassword(const QString &oldPw, const QString &newPw);

    static constexpr int kIterations = 120000;
    static constexpr double kDefaultIdleLockMinutes = 15.0;

    // Called after each step of the migration (1 key file written, 2 library sealed, 3 old
    // verifier removed; the saved passwords' 4 store sealed, 5 damaged copies sealed): tests end
    // a process there to see what a crash leaves.
    static void setMigrationHook(std::function<void(int)> hook);
    static void reachedMigrationStep(int step);

    // What the user reads when a key file asks for too much, or has changed while locked.
    static QString tooCostlyText();
    static QString keyFileChangedText();

public slots:
    // Starts the idle time afresh with the stored minutes (none while locked or set to never).
    void armIdleLock();

signals:
    void unlockedChanged();
    void configChanged();
    void lastErrorChanged();
    // A password was not sealed because the key file is not the vault's own any more.
    void sealRefused(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool hasOldVerifier() const;
    bool checkOldVerifier(const QString &pw) const;
    // Seals what the library still holds in clear, then drops the old verifier.
    void finishMigration();
    void setLastError(const QString &text);

    QString m_lastError;
    QTimer m_idleLock;
};
