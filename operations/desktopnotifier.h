// A desktop notification (freedesktop Notifications over the session bus) for an operation
// that ended while the user was looking elsewhere. Without a bus or a notification service
// nothing happens, and nothing is said.
#pragma once

#include <QString>

namespace DesktopNotifier {

// How long, in milliseconds, an operation must have run to be worth a notification: 5000, or
// the environment variable NUVREL_NOTIFY_AFTER_MS (tests set it to stay quick).
qint64 threshold();

// No window of ours is active: the application is not, or none of its windows has the focus.
bool appInBackground();

// Sends the notification without waiting for an answer. Never pass a password here.
void notify(const QString &summary, const QString &body, bool isError);

} // namespace DesktopNotifier
