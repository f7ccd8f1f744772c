/*
 * Turns Return and Enter on a focused, enabled, visible Qt Quick button into a Space press and
 * release sent to that same button, and swallows the original events. m_pressed links the two
 * halves: a press records the button, and only a release delivered to that recorded button is
 * converted, which also clears the record.
 */
#include "returnkey.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace {

bool isReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The button templates' class, named rather than included: its header is private to Qt.
bool isFocusedButton(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && item->hasActiveFocus() && item->isEnabled() && item->isVisible()
           && item->inherits("QQuickAbstractButton");
}

void sendSpace(QQuickItem *item, QEvent::Type type, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent space(type, Qt::Key_Space, modifiers, QStringLiteral(" "));
    QCoreApplication::sendEvent(item, &space);
}

} // namespace

void ReturnClicksButtons::install(QObject *application)
{
    application->installEventFilter(new ReturnClicksButtons(application));
}

bool ReturnClicksButtons::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isReturn(key))
        return false;
    if (event->type() == QEvent::KeyPress) {
        if (!isFocusedButton(watched))
            return false;
        // Held down, the key clicks once, as Space does.
        if (!key->isAutoRepeat()) {
            m_pressed = static_cast<QQuickItem *>(watched);
            sendSpace(m_pressed, QEvent::KeyPress, key->modifiers());
        }
        return true;
    }
    // A release with no recorded press, or one arriving at another object, passes on untouched, so
    // that object's own Return handling still sees it.
    if (!m_pressed || watched != m_pressed)
        return false;
    // Auto-repeat releases come between repeated presses; they are swallowed without sending a
    // Space release.
    if (key->isAutoRepeat())
        return true;
    QQuickItem *button = m_pressed;
    m_pressed.clear();
    sendSpace(button, QEvent::KeyRelease, key->modifiers());
    return true;
}
