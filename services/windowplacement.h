#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QWindow;

// Where the main window opens: its size and minimum fitted to the screen at any scale, and the
// size, position and maximised state it had when last closed on the same screens.
namespace windowplacement {

struct Screen {
    QRect geometry;  // logical pixels
    QRect available; // without panels and docks
    qreal scale = 1;
};

// Names a set of screens by their geometries and scales, e.g. "1280x800_0_0_2".
QString configurationKey(const QList<Screen> &screens);

// `wanted`, shrunk to fit in `available` (never below 1x1).
QSize fitted(QSize wanted, QSize available);

// The minimum size on a screen with `available` room: the designed one, but never more than
// four fifths of the room. On a small screen at a large scale (1280x800 at 2 leaves 640x400 or
// less) the designed minimum would fill it, and a window that cannot be made smaller than the
// screen cannot be moved aside either.
QSize minimumFor(QSize designed, QSize available);

// `saved` moved (and if need be shrunk, not below `minimum`) into the available area of the
// screen it mostly lies on, or of the first screen when it lies on none.
QRect keptOnScreen(const QRect &saved, const QList<Screen> &screens, QSize minimum);

// A window of `size` over `centre`, moved as little as needed to lie inside `available`
// (its top-left corner stays inside when it is larger).
QRect centredInside(QSize size, QPoint centre, const QRect &available);

// The screens present now.
QList<Screen> currentScreens();

} // namespace windowplacement

// Attached to the main window before it shows: applies the fitted or remembered geometry, keeps
// the minimum inside the screen when screens change, and remembers the geometry when the window
// hides, under the key of the screens present.
class WindowPlacement : public QObject {
    Q_OBJECT

  public:
    explicit WindowPlacement(QWindow *window);

    static QString settingsGroup(const QString &configuration);
    static QString groupFor(const QWindow *window, const QString &configuration);

  private:
    void fitMinimum();
    void track();
    void save();

    QPointer<QWindow> m_window;
    QSize m_wantedMinimum;
    QRect m_normalGeometry;
};
