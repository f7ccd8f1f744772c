/*
 * Reads and writes four user preferences, each through a fresh settings store per call, and turns
 * missing or unusable stored text into defaults on read. Each setter checks its input and returns
 * quietly when it is rejected or when the value would not change. Otherwise it stores the value,
 * with an empty value removing the key, and emits changed. The idle setter also emits
 * idleLockChanged, and the encoding setter passes the new code page to the nvx engine through
 * applyNameEncoding.
 */
#include "preferences.h"

#include "settingsstore.h"

#include <nvx.h>

#include <QDir>
#include <QStandardPaths>

namespace {

const QString kIdleKey = QStringLiteral("vault/idleLockMinutes");
const QString kOnLockKey = QStringLiteral("vault/onLock");
const QString kExtractionKey = QStringLiteral("vault/extractionFolder");
const QString kEncodingKey = QStringLiteral("archive/nameEncoding");
constexpr int kDefaultIdleLockMinutes = 15;

QString stored(const QString &key)
{
    return settingsstore::open()->value(key).toString();
}

// An empty value removes the key instead of storing "", so the next read falls back to its
// default.
void store(const QString &key, const QString &value)
{
    auto settings = settingsstore::open();
    if (value.isEmpty())
        settings->remove(key);
    else
        settings->setValue(key, value);
}

} // namespace

Preferences::Preferences(QObject *parent)
    : QObject(parent)
{
}

int Preferences::idleLockMinutes() const
{
    bool ok = false;
    // Missing or non-numeric text fails toInt and gives 15; stored numbers are clamped, so "500"
    // reads as 120 and "-3" as 0.
    const int minutes = stored(kIdleKey).toInt(&ok);
    if (!ok)
        return kDefaultIdleLockMinutes;
    return qBound(0, minutes, kMaxIdleLockMinutes);
}

void Preferences::setIdleLockMinutes(int minutes)
{
    minutes = qBound(0, minutes, kMaxIdleLockMinutes);
    // With nothing stored, idleLockMinutes() already reports 15, so the isEmpty test lets a first
    // choice of 15 still be written and signalled.
    if (minutes == idleLockMinutes() && !stored(kIdleKey).isEmpty())
        return;
    store(kIdleKey, QString::number(minutes));
    emit changed();
    emit idleLockChanged();
}

QString Preferences::lockExtracted() const
{
    const QString choice = stored(kOnLockKey);
    // Any stored text other than "keep" or "remove", including none, reads as "ask".
    return choice == QLatin1String("keep") || choice == QLatin1String("remove")
        ? choice : QStringLiteral("ask");
}

void Preferences::setLockExtracted(const QString &choice)
{
    if (choice != QLatin1String("keep") && choice != QLatin1String("ask")
        && choice != QLatin1String("remove"))
        return;
    // Compared with the effective value, so choosing "ask" with nothing stored neither writes nor
    // signals.
    if (choice == lockExtracted())
        return;
    store(kOnLockKey, choice);
    emit changed();
}

QString Preferences::extractionFolder() const
{
    const QString folder = stored(kExtractionKey);
    return folder.isEmpty() ? defaultExtractionFolder() : folder;
}

void Preferences::setExtractionFolder(const QString &folder)
{
    // Only a folder named in full; the vault's own is kept as "nothing chosen".
    QString chosen = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    if (!chosen.isEmpty() && !QDir::isAbsolutePath(chosen))
        return;
    // The default folder is stored as empty, which removes the key, so extractionFolder() keeps
    // following defaultExtractionFolder().
    if (chosen == QDir::cleanPath(defaultExtractionFolder()))
        chosen.clear();
    if (chosen == stored(kExtractionKey))
        return;
    store(kExtractionKey, chosen);
    emit changed();
}

QString Preferences::defaultExtractionFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Nuvrel/Extractions");
}

QString Preferences::nameEncoding() const
{
    return stored(kEncodingKey);
}

void Preferences::setNameEncoding(const QString &encoding)
{
    // An empty name clears the override; any other name outside nameEncodings() is ignored.
    if (!encoding.isEmpty() && !nameEncodings().contains(encoding))
        return;
    if (encoding == nameEncoding())
        return;
    store(kEncodingKey, encoding);
    applyNameEncoding();
    emit changed();
}

QStringList Preferences::nameEncodings()
{
    // The code pages that old archives were written in most often, by script.
    return {QStringLiteral("GB18030"), QStringLiteral("BIG5"),   QStringLiteral("CP932"),
            QStringLiteral("CP949"),   QStringLiteral("CP1251"), QStringLiteral("CP866"),
            QStringLiteral("KOI8-R"),  QStringLiteral("CP1252"), QStringLiteral("CP437"),
            QStringLiteral("CP850")};
}

void Preferences::applyNameEncoding()
{
    const QString encoding = stored(kEncodingKey);
    // An empty stored value hands the engine nullptr rather than an empty string.
    nvx::forceNameEncoding(encoding.isEmpty() ? nullptr : encoding.toUtf8().constData());
}
