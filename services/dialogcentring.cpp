#include "dialogcentring.h"

#include "windowplacement.h"

#include <QEvent>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

void DialogCentring::install(QObject *application)
{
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
    QRect frame(QPoint(), window->size());
    frame.moveCenter(owner && owner->isVisible() ? owner->geometry().center() : available.center());
    frame.moveLeft(std::clamp(frame.left(), available.left(),
                              std::max(available.left(), available.right() + 1 - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - frame.height())));
    window->setPosition(frame.topLeft());
    return false;
}
