#include "desktopnotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotifier {

qint64 threshold()
{
    bool ok = false;
    const qint64 fromEnvironment = qEnvironmentVariable("NUVREL_NOTIFY_AFTER_MS").toLongLong(&ok);
    return ok && fromEnvironment >= 0 ? fromEnvironment : 5000;
}

bool appInBackground()
{
    // Without a GUI (a command-line host, a unit test) there is no desktop to tell.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::applicationState() != Qt::ApplicationActive ||
           !QGuiApplication::focusWindow();
}

void notify(const QString &summary, const QString &body, bool isError)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"),
                 isError ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("nuvrel"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << QStringLiteral("Nuvrel") << quint32(0)
         << (isError ? QStringLiteral("dialog-error") : QStringLiteral("dialog-information"))
         << summary << body
         << QStringList() << hints << qint32(-1);
    // Fire and forget: an absent service answers with an error nobody needs to hear.
    bus.call(call, QDBus::NoBlock);
}

} // namespace DesktopNotifier
