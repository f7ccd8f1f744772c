#pragma once

#include <QObject>
#include <QPointer>

class QQuickItem;

// Return and Enter on a focused Qt Quick button click it, as Space does: the controls react to
// Space alone, while desktop users expect either. Installed once on the application; keys on
// anything but a focused button (fields, lists, dialogs' own Return handling) pass untouched.
class ReturnClicksButtons : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    static void install(QObject *application);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // The button a Return press went to, so its release goes there too.
    QPointer<QQuickItem> m_pressed;
};
