#pragma once

#include <QObject>

// Our own dialog windows open over the centre of the window they belong to (or of the screen,
// when they belong to none, as in the shell-launched mode), inside the screen's available area:
// without a window manager that places them they would open at the screen's top-left corner.
// Installed once on the application; the main window keeps its own remembered placement.
class DialogCentring : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    static void install(QObject *application);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
