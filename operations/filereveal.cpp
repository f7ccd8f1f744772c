/*
 * Reveals a path in the file manager. Over the session bus it asks the freedesktop FileManager1
 * service to show the item. Without a bus, or when the asynchronous call returns an error, it
 * opens the containing folder through QDesktopServices instead.
 */
#include "filereveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

void openFolder(const QString &folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

void revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    const bool isFolder = info.isDir();
    // A folder falls back to itself, and a file falls back to the folder that holds it.
    const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // The service takes a list of fully encoded file URLs and a startup id, which is left empty
    // here.
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // Answered later: a session without the service falls back to opening the folder.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher is the context object, so the connection ends when deleteLater removes the
    // watcher.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder] {
                         if (watcher->isError())
                             openFolder(folder);
                         watcher->deleteLater();
                     });
}
