/*
 * Places windows according to the screens present. The constructor fits the window's minimum size
 * to its screen. It then reads the geometry and maximised flag saved under a group named from the
 * window's object name and the current screens, and applies them; with nothing saved, it centres
 * the designed size instead. Afterwards it records the normal, unmaximised geometry on every move
 * or resize, and refits the minimum when the screen or its available area changes. When the window
 * hides, it writes that geometry and the maximised state.
 */
#include "windowplacement.h"

#include "settingsstore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace windowplacement {

QString configurationKey(const QList<Screen> &screens)
{
    QStringList parts;
    for (const Screen &screen : screens) {
        const QRect &g = screen.geometry;
        // One 2560x1600 screen at (0,0) with scale 1.5 gives "2560x1600_0_0_1p5". Screens are
        // joined with "__" in the order given, so the same screens listed in another order give
        // another key.
        parts << QStringLiteral("%1x%2_%3_%4_%5")
                     .arg(g.width())
                     .arg(g.height())
                     .arg(g.x())
                     .arg(g.y())
                     .arg(QString::number(screen.scale).replace(QLatin1Char('.'), QLatin1Char('p')));
    }
    return parts.join(QStringLiteral("__"));
}

QSize fitted(QSize wanted, QSize available)
{
    return QSize(std::max(1, std::min(wanted.width(), available.width())),
                 std::max(1, std::min(wanted.height(), available.height())));
}

QSize minimumFor(QSize designed, QSize available)
{
    // A 640x400 room becomes 2560x1600 after the multiply and 512x320 after the divide, which caps
    // the designed minimum.
    return fitted(designed, available * 4 / 5);
}

QRect centredInside(QSize size, QPoint centre, const QRect &available)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(centre);
    // Taking the max with the left edge keeps std::clamp's upper bound from falling below its
    // lower one when the frame is wider than the area; the frame then sits at available.left().
    frame.moveLeft(std::clamp(frame.left(), available.left(),
                              std::max(available.left(), available.right() + 1 - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - frame.height())));
    return frame;
}

QRect keptOnScreen(const QRect &saved, const QList<Screen> &screens, QSize minimum)
{
    if (screens.isEmpty())
        return saved;
    // Starts at the first screen, which stays chosen when saved overlaps none; only a strictly
    // larger overlap replaces the choice, so ties keep the earlier screen.
    const Screen *best = &screens.first();
    qint64 bestArea = 0;
    for (const Screen &screen : screens) {
        const QRect common = screen.available.intersected(saved);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    const QRect area = best->available;
    // The minimum is fitted to the area, the saved size is grown to it, and the result is shrunk
    // to the area. Saved 300x200, minimum 800x600 and area 1920x1040 give 800x600.
    const QSize size =
        fitted(saved.size().expandedTo(fitted(minimum, area.size())), area.size());
    QRect placed(saved.topLeft(), size);
    // The size never exceeds the area here, so the clamp bounds stay ordered. With area left 0,
    // right 1919 and width 800, the left edge ends between 0 and 1120.
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() + 1 - size.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() + 1 - size.height()));
    return placed;
}

QList<Screen> currentScreens()
{
    QList<Screen> screens;
    const QList<QScreen *> present = QGuiApplication::screens();
    for (QScreen *screen : present)
        screens.append({screen->geometry(), screen->availableGeometry(),
                        screen->devicePixelRatio()});
    return screens;
}

} // namespace windowplacement

namespace {

const QString geometryKey = QStringLiteral("geometry");
const QString maximizedKey = QStringLiteral("maximized");

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect rectFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // Anything other than four comma-separated integers gives an empty QRect, which the
    // constructor treats as nothing saved.
    if (parts.size() != 4)
        return {};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

} // namespace

QString WindowPlacement::settingsGroup(const QString &configuration)
{
    return QStringLiteral("window/") + configuration;
}

// Other windows than the main one (named by their object name) keep a geometry of their own.
QString WindowPlacement::groupFor(const QWindow *window, const QString &configuration)
{
    const QString name = window ? window->objectName() : QString();
    return name.isEmpty() ? settingsGroup(configuration)
                          : QStringLiteral("window-%1/%2").arg(name, configuration);
}

WindowPlacement::WindowPlacement(QWindow *window)
    : QObject(window), m_window(window), m_wantedMinimum(window->minimumSize())
{
    using namespace windowplacement;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // The 640x400 area is used only when no screen is known at all.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 640, 400);
    fitMinimum();

    auto settings = settingsstore::open();
    settings->beginGroup(groupFor(window, configurationKey(currentScreens())));
    const QRect saved = rectFromText(settings->value(geometryKey).toString());
    const bool maximized = settings->value(maximizedKey).toBool();
    settings->endGroup();

    QRect geometry;
    if (saved.isValid()) {
        // keptOnScreen receives the minimum as fitMinimum just set it for this screen.
        geometry = keptOnScreen(saved, currentScreens(), window->minimumSize());
    } else {
        // First run on these screens: the designed size where it fits, centred.
        geometry = QRect(QPoint(), fitted(window->size(), available.size()));
        geometry.moveCenter(available.center());
    }
    // The normal geometry is set and recorded before maximising, so the size to return to is known
    // even when the window opens maximised.
    window->setGeometry(geometry);
    m_normalGeometry = geometry;
    if (maximized)
        window->setWindowStates(Qt::WindowMaximized);

    // On a move to another screen, the minimum is refitted and that screen's area changes are
    // followed too. UniqueConnection stops a return to the same screen from connecting twice.
    connect(window, &QWindow::screenChanged, this, [this](QScreen *now) {
        fitMinimum();
        if (now)
            connect(now, &QScreen::availableGeometryChanged, this, &WindowPlacement::fitMinimum,
                    Qt::UniqueConnection);
    });
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &WindowPlacement::fitMinimum);
    connect(window, &QWindow::xChanged, this, &WindowPlacement::track);
    connect(window, &QWindow::yChanged, this, &WindowPlacement::track);
    connect(window, &QWindow::widthChanged, this, &WindowPlacement::track);
    connect(window, &QWindow::heightChanged, this, &WindowPlacement::track);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            save();
    });
}

void WindowPlacement::fitMinimum()
{
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        m_window->setMinimumSize(
            windowplacement::minimumFor(m_wantedMinimum, screen->availableGeometry().size()));
}

void WindowPlacement::track()
{
    // The size and place to come back to: those of the window as neither maximised nor full
    // screen.
    if (m_window && m_window->isVisible() && m_window->windowStates() == Qt::WindowNoState)
        m_normalGeometry = m_window->geometry();
}

void WindowPlacement::save()
{
    // Nothing is written once the window is gone or when no valid normal geometry was recorded.
    if (!m_window || !m_normalGeometry.isValid())
        return;
    // openForWriting makes the store file owner-only before anything is written.
    auto settings = settingsstore::openForWriting();
    settings->beginGroup(
        groupFor(m_window, windowplacement::configurationKey(windowplacement::currentScreens())));
    settings->setValue(geometryKey, rectText(m_normalGeometry));
    settings->setValue(maximizedKey,
                       bool(m_window->windowStates() & Qt::WindowMaximized));
    settings->endGroup();
}
