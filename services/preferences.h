#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// What the Preferences dialog sets, each kept in the settings store as soon as it is chosen:
// "vault/idleLockMinutes" (0 never, 1 to 120), "vault/onLock" (what locking does with the files
// extracted from the vault: "keep", "ask" or "remove"), "vault/extractionFolder" (empty: the
// vault's own folder) and "archive/nameEncoding" (the code page of names stored without one;
// empty: decided from the names themselves and the language).
class Preferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int idleLockMinutes READ idleLockMinutes WRITE setIdleLockMinutes NOTIFY changed)
    Q_PROPERTY(QString lockExtracted READ lockExtracted WRITE setLockExtracted NOTIFY changed)
    Q_PROPERTY(QString extractionFolder READ extractionFolder WRITE setExtractionFolder
                   NOTIFY changed)
    Q_PROPERTY(QString defaultExtractionFolder READ defaultExtractionFolder CONSTANT)
    Q_PROPERTY(QString nameEncoding READ nameEncoding WRITE setNameEncoding NOTIFY changed)
    Q_PROPERTY(QStringList nameEncodings READ nameEncodings CONSTANT)

  public:
    explicit Preferences(QObject *parent = nullptr);

    static constexpr int kMaxIdleLockMinutes = 120;

    int idleLockMinutes() const;
    void setIdleLockMinutes(int minutes);
    QString lockExtracted() const;
    void setLockExtracted(const QString &choice);
    QString extractionFolder() const;
    void setExtractionFolder(const QString &folder);
    static QString defaultExtractionFolder();
    QString nameEncoding() const;
    void setNameEncoding(const QString &encoding);
    static QStringList nameEncodings();

    // The stored code page handed to the engine; at start-up and on every change.
    static void applyNameEncoding();

  signals:
    void changed();
    void idleLockChanged();
};
