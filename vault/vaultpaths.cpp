/*
 * Builds the vault's file paths inside the writable app data folder, creating that folder on every
 * call so callers can write there at once.
 */
#include "vaultpaths.h"

#include <QDir>
#include <QStandardPaths>

namespace vaultpaths {

QString dataFolder()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString indexFile()
{
    return dataFolder() + QStringLiteral("/library.json");
}

QString keyFile()
{
    return dataFolder() + QStringLiteral("/vault.key");
}

} // namespace vaultpaths
