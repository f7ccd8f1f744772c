#pragma once

#include <QObject>
#include <QString>

// Guards the vault page with a master password. Only a random salt and a
// verifier derived from the password are stored (in the settings store); being
// unlocked lasts for the running program only.
class VaultAuth : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY unlockedChanged)
    Q_PROPERTY(bool hasMasterPassword READ hasMasterPassword NOTIFY configChanged)

public:
    explicit VaultAuth(QObject *parent = nullptr);

    bool unlocked() const { return m_unlocked; }
    bool hasMasterPassword() const;

    Q_INVOKABLE bool setMasterPassword(const QString &pw);
    Q_INVOKABLE bool unlock(const QString &pw);
    Q_INVOKABLE void lock();

    static constexpr int kIterations = 120000;

signals:
    void unlockedChanged();
    void configChanged();

private:
    void setUnlocked(bool unlocked);

    bool m_unlocked = false;
};
