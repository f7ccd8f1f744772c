/*
 * Centres each QQuickWindow at its Show event, over its visible transient parent or else the
 * screen, clamped inside the available area. Windows that carry a WindowPlacement are skipped.
 */
#include "dialogcentring.h"

#include "windowplacement.h"

#include <QEvent>
#include <QQuickWindow>
#include <QScreen>

void DialogCentring::install(QObject *application)
{
    // The filter's parent is the application, which owns it.
    application->installEventFilter(new DialogCentring(application));
}

bool DialogCentring::eventFilter(QObject *watched, QEvent *event)
{
    // The show event comes before the window is mapped, so it appears where it belongs.
    if (event->type() != QEvent::Show)
        return false;
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window || window->findChild<WindowPlacement *>(QString(), Qt::FindDirectChildrenOnly))
        return false;
    QScreen *screen = window->screen();
    if (!screen)
        return false;
    const QWindow *owner = window->transientParent();
    const QRect available = screen->availableGeometry();
    const QRect frame = windowplacement::centredInside(
        window->size(),
        owner && owner->isVisible() ? owner->geometry().center() : available.center(), available);
    window->setPosition(frame.topLeft());
    // Always returns false, so the window still gets its show event.
    return false;
}
