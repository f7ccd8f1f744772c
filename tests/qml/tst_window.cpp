// QtQuickTest runner for the desktop window (window/tst_*.qml): the real documents with the
// module's real singletons in a throw-away home. The context object "Harness" answers each
// message box as a test asks (Yes or No), records what the user would have been told, records
// what the desktop was asked to open instead of opening it, and reaches the file system.

#include "quicktestsetup.h"
#include "returnkey.h"
#include "testhome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QQmlContext>
#include <QRandomGenerator>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <QtQuickTest>

class Harness : public QObject {
    Q_OBJECT
    Q_PROPERTY(int boxCount READ boxCount NOTIFY changed)
    Q_PROPERTY(QStringList opened READ opened NOTIFY changed)
    // The button the next message boxes are answered with: true for Yes/OK, false for No.
    Q_PROPERTY(bool answerYes MEMBER m_answerYes)
    // For a box with answers of its own: the text of the one to click; empty for Cancel.
    Q_PROPERTY(QString answerText MEMBER m_answerText)

  public:
    explicit Harness(QString home) : m_home(std::move(home)) {}

    int boxCount() const { return int(m_boxes.size()); }
    QStringList opened() const { return m_opened; }

    Q_INVOKABLE QString boxText(int i) const { return m_boxes.value(i); }
    Q_INVOKABLE void clear()
    {
        m_boxes.clear();
        m_opened.clear();
        m_answerYes = true;
        m_answerText.clear();
        emit changed();
    }

    // A fresh folder below the test home.
    Q_INVOKABLE QString newFolder(const QString &name)
    {
        const QString path = m_home + QStringLiteral("/work/") + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }
    Q_INVOKABLE bool writeFile(const QString &path, const QString &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }
    // `megabytes` of random bytes: an input that takes a moment to pack.
    Q_INVOKABLE bool writeRandom(const QString &path, int megabytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            if (file.write(block) != block.size())
                return false;
        }
        return true;
    }
    Q_INVOKABLE QString tempDir() const { return QDir::tempPath(); }
    // A new folder holding the engine tests' traditionally encrypted zips (empty-first.zip,
    // proven-then-fails.zip); empty when the generator failed.
    Q_INVOKABLE QString zipCryptoFixtures()
    {
        const QString folder = newFolder(QStringLiteral("zipcrypto"));
        return QProcess::execute(QStringLiteral("python3"),
                                 {QStringLiteral(NVX_ZIPCRYPTO), folder}) == 0
                   ? folder
                   : QString();
    }
    Q_INVOKABLE QStringList entries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    Q_INVOKABLE QString readFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    // A key pressed and released in a window of its own (TestCase's keyClick reaches only the
    // test's window).
    Q_INVOKABLE void key(QObject *window, int key)
    {
        QTest::keyClick(qobject_cast<QWindow *>(window), Qt::Key(key));
    }
    Q_INVOKABLE void keyWith(QObject *window, int key, int modifiers)
    {
        QTest::keyClick(qobject_cast<QWindow *>(window), Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
    }
    // "700" and the like.
    Q_INVOKABLE QString permissions(const QString &path) const
    {
        const QFileDevice::Permissions p = QFileInfo(path).permissions();
        const auto digit = [p](QFileDevice::Permission r, QFileDevice::Permission w,
                               QFileDevice::Permission x) {
            return QString::number((p & r ? 4 : 0) + (p & w ? 2 : 0) + (p & x ? 1 : 0));
        };
        return digit(QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner)
               + digit(QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup)
               + digit(QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther);
    }
    // Damages a file in its middle, where a large stored entry's data lies.
    Q_INVOKABLE bool flipMiddleByte(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || file.size() < 2)
            return false;
        const qint64 middle = file.size() / 2;
        file.seek(middle);
        char byte = 0;
        if (!file.getChar(&byte))
            return false;
        file.seek(middle);
        return file.putChar(char(byte ^ 0x5a));
    }
    // Whether typed keys go to `window` (TestCase's keyClick types into the focus window).
    Q_INVOKABLE bool hasKeyboard(QObject *window) const
    {
        return QGuiApplication::focusWindow() == window;
    }
    Q_INVOKABLE bool exists(const QString &path) const { return QFileInfo::exists(path); }
    Q_INVOKABLE bool removeFile(const QString &path) const { return QFile::remove(path); }
    Q_INVOKABLE QString fileUrl(const QString &path) const
    {
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }

  public slots:
    // Stands in for the desktop's handler of file URLs.
    void openUrl(const QUrl &url)
    {
        m_opened.append(url.toLocalFile());
        emit changed();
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
                m_boxes.append(box->text());
                emit changed();
                const bool yes = m_answerYes;
                const QString text = m_answerText;
                // Clicked, as a person would: the static functions report the clicked button.
                QTimer::singleShot(0, box, [box, yes, text] {
                    QAbstractButton *button = box->button(QMessageBox::Ok);
                    if (box->standardButtons() & QMessageBox::Yes)
                        button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
                    for (QAbstractButton *own : box->buttons())
                        if (!text.isEmpty() && own->text() == text)
                            button = own;
                    if (button)
                        button->click();
                    else
                        box->reject();
                });
            }
        }
        return false;
    }

  private:
    QString m_home;
    QStringList m_boxes;
    QStringList m_opened;
    bool m_answerYes = true;
    QString m_answerText;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static TestHome home;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvrel"));
    Harness harness(home.path());
    app.installEventFilter(&harness);
    ReturnClicksButtons::install(&app);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &harness, "openUrl");
    QuickTestSetup setup(&harness);
    const int result = quick_test_main_with_setup(argc, argv, "window", NUVREL_QML_TESTS, &setup);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return result;
}

#include "tst_window.moc"
