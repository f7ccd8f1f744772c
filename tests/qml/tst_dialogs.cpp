// QtQuickTest runner for the dialogs and the shared visual pieces (dialogs/tst_*.qml), with the
// module's real singletons. The application is a widgets one because AppBackend shows widget
// message boxes; the context object "Harness" records each box and dismisses it, so tests can
// read what the user would have been told, and reads the clipboard and sets the palette.

#include "quicktestsetup.h"
#include "testhome.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <QtQuickTest>

class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

  public:
    int count() const { return int(m_entries.size()); }

    Q_INVOKABLE QString text(int i) const { return m_entries.value(i).first; }
    Q_INVOKABLE QString kind(int i) const { return m_entries.value(i).second; }
    Q_INVOKABLE void clear()
    {
        m_entries.clear();
        QGuiApplication::clipboard()->clear();
        emit changed();
    }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    // A key pressed and released in a dialog's own window (TestCase's keyClick reaches only the
    // test's window).
    Q_INVOKABLE void key(QObject *window, int key)
    {
        QTest::keyClick(qobject_cast<QWindow *>(window), Qt::Key(key));
    }
    // The active palette's window colour decides the touch layout's light or dark tokens.
    Q_INVOKABLE void setWindowColor(const QString &color)
    {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, QColor(color));
        QGuiApplication::setPalette(palette);
    }

  signals:
    void changed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                const QString kind = box->icon() == QMessageBox::Warning ? QStringLiteral("warning")
                                     : box->icon() == QMessageBox::Critical
                                         ? QStringLiteral("critical")
                                         : QStringLiteral("info");
                m_entries.append({box->text(), kind});
                emit changed();
                QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
            }
        }
        return false;
    }

  private:
    QList<QPair<QString, QString>> m_entries;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The saved passwords and settings of a throw-away home.
    static TestHome home;

    QApplication app(argc, argv);
    Harness harness;
    app.installEventFilter(&harness);
    QuickTestSetup setup(&harness);
    return quick_test_main_with_setup(argc, argv, "dialogs", NUVREL_QML_TESTS, &setup);
}

#include "tst_dialogs.moc"
