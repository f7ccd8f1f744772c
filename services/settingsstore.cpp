/*
 * Opens the per-user QSettings store. For writers, it first narrows the store file's permissions
 * to owner read and write, and creates the file and its folder when they are absent.
 */
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace settingsstore {

std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QLatin1String(organizationName),
                                       QLatin1String(applicationName));
}

std::unique_ptr<QSettings> openForWriting()
{
    auto settings = open();
    const QString path = settings->fileName();
    // The Windows registry names a key here, not a file.
    if (!QDir::isAbsolutePath(path))
        return settings;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFileInfo::exists(path)) {
        // Another writer may have created it with the default permissions.
        const QFileDevice::Permissions current = QFile::permissions(path);
        // Any bit beyond owner and user read/write, such as group or other access, leads to
        // narrowing to owner read/write.
        if (current & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
            QFile::setPermissions(path, ownerOnly);
        return settings;
    }

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        // The parents are made with default permissions; only the last folder is created
        // owner-only.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QDir().mkdir(folder,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QFile file(path);
    // NewOnly fails when the file appeared in the meantime, which leaves that file as it is.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        file.close();
    return settings;
}

} // namespace settingsstore
