// QtQuickTest runner for the dialogs and the shared visual pieces (dialogs/tst_*.qml), with the
// module's real singletons. The application is a widgets one because AppBackend shows widget
// message boxes; the context object "Harness" records each box and dismisses it, so tests can
// read what the user would have been told (a question is answered Yes or No as a test asks),
// reads the clipboard, sets the palette and switches the language.

#include "quicktestsetup.h"
#include "testhome.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtTest>
#include <QtQuickTest>

// Marks every text that goes through translation, so a test can tell a translated text from one
// that never reaches the translator.
class MarkingTranslator : public QTranslator {
  public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("\u27e6") + QString::fromUtf8(sourceText) + QStringLiteral("\u27e7");
    }
    bool isEmpty() const override { return false; }
};

class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    // The button questions are answered with: Yes when true, No (their default) when false.
    Q_PROPERTY(bool answerYes MEMBER m_answerYes)

  public:
    int count() const { return int(m_entries.size()); }

    Q_INVOKABLE QString text(int i) const { return m_entries.value(i).first; }
    Q_INVOKABLE QString kind(int i) const { return m_entries.value(i).second; }
    Q_INVOKABLE void clear()
    {
        m_entries.clear();
        m_answerYes = false;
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

    // What a screen reader is told about an item: its name, role (QAccessible::Role) and
    // description.
    Q_INVOKABLE QVariantMap accessible(QObject *item) const
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        if (!face)
            return {};
        return {{QStringLiteral("name"), face->text(QAccessible::Name)},
                {QStringLiteral("role"), int(face->role())},
                {QStringLiteral("description"), face->text(QAccessible::Description)}};
    }

    // "zh" installs the program's Chinese translation, "marked" one that puts every translated
    // text between ⟦ and ⟧, anything else neither; the documents of `context`'s engine are
    // translated anew.
    Q_INVOKABLE bool setLanguage(const QString &language, QObject *context)
    {
        QCoreApplication::removeTranslator(&m_translator);
        QCoreApplication::removeTranslator(&m_marking);
        bool loaded = true;
        if (language == QLatin1String("zh")) {
            loaded = m_translator.load(QStringLiteral(NUVREL_QM_FILE));
            QCoreApplication::installTranslator(&m_translator);
        } else if (language == QLatin1String("marked")) {
            QCoreApplication::installTranslator(&m_marking);
        }
        if (QQmlEngine *engine = qmlEngine(context))
            engine->retranslate();
        return loaded;
    }

  signals:
    void changed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *box = qobject_cast<QMessageBox *>(watched);
            // A box may be shown twice on its way up (exec shows it again); answered once.
            if (box && !box->property("harnessSeen").toBool()) {
                box->setProperty("harnessSeen", true);
                const bool question = box->standardButtons() & QMessageBox::Yes;
                const QString kind = question ? QStringLiteral("question")
                                     : box->icon() == QMessageBox::Warning ? QStringLiteral("warning")
                                     : box->icon() == QMessageBox::Critical
                                         ? QStringLiteral("critical")
                                         : QStringLiteral("info");
                m_entries.append({box->text(), kind});
                emit changed();
                // Clicked, as a person would: the static functions report the clicked button.
                const bool yes = m_answerYes;
                QTimer::singleShot(0, box, [box, question, yes] {
                    if (question)
                        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    else
                        box->done(QMessageBox::Ok);
                });
            }
        }
        return false;
    }

  private:
    QList<QPair<QString, QString>> m_entries;
    QTranslator m_translator;
    MarkingTranslator m_marking;
    bool m_answerYes = false;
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
