/*
 * Tests file picking and opening. FilePicker keeps only the latest received file and hands it out
 * once. Its two choosers report either a selection or a cancel. FileOpener passes paths to the
 * desktop's file URL handler, or emits failed with the path. The chooser tests must arm
 * whenChooserShown before calling pickFiles or pickArchive, because those calls block in the
 * dialog's own event loop.
 */
#include "fileopener.h"
#include "filepicker.h"
#include "testhome.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

// Stands in for the desktop: records what it was asked to open.
class DesktopStandIn : public QObject
{
    Q_OBJECT

public:
    // URLs in the order open was called; the test compares the whole list, order included.
    QList<QUrl> opened;

public slots:
    // Must keep the name "open": setUrlHandler calls the slot by that string.
    void open(const QUrl &url) { opened << url; }
};

// Acts on the chooser once it is shown; the chooser runs its own event loop.
static void whenChooserShown(const std::function<void(QFileDialog *)> &act)
{
    // A zero-delay timer fires inside the chooser's modal loop. If the active modal widget is not
    // yet a QFileDialog, the function re-arms itself, so act runs once the dialog is there; it
    // keeps retrying if none ever appears.
    QTimer::singleShot(0, [act] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            act(dialog);
        else
            whenChooserShown(act);
    });
}

class VaultFilesTest : public QObject
{
    Q_OBJECT

public:
    explicit VaultFilesTest(const TestHome &home)
        : m_scratch(home.scratch())
    {
    }

private:
    const QString m_scratch;

private slots:
    void pendingFileIsTakenOnce()
    {
        FilePicker picker;
        QSignalSpy received(&picker, &FilePicker::fileReceived);
        // Before anything is received, taking yields an empty string.
        QCOMPARE(picker.takePendingFile(), QString());
        picker.receiveFile("/data/first.nvx");
        // A second receipt replaces the first, but each one still emits fileReceived.
        picker.receiveFile("/data/second.nvx");
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.at(1).at(0).toString(), "/data/second.nvx");
        QCOMPARE(picker.takePendingFile(), "/data/second.nvx");
        // Taking clears the pending file, so a second take is empty again.
        QCOMPARE(picker.takePendingFile(), QString());
    }

    void choosers_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("choose");
        QTest::newRow("files, closed") << false << false;
        QTest::newRow("archive, closed") << true << false;
        QTest::newRow("files, chosen") << false << true;
        QTest::newRow("archive, chosen") << true << true;
    }

    void choosers()
    {
        QFETCH(bool, archive);
        QFETCH(bool, choose);
        const QString file = m_scratch + "/pick/a.nvx";
        QDir().mkpath(m_scratch + "/pick");
        // An empty file is enough; the chooser only needs an existing file to select.
        QFile(file).open(QIODevice::WriteOnly);

        FilePicker picker;
        QSignalSpy picked(&picker, &FilePicker::picked);
        QSignalSpy cancelled(&picker, &FilePicker::cancelled);
        QString caption;
        whenChooserShown([&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            if (choose) {
                dialog->setDirectory(m_scratch + "/pick");
                dialog->selectFile(file);
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        if (archive)
            picker.pickArchive();
        else
            picker.pickFiles();

        // Caption is set inside the dialog but compared only here, after pick returns once the
        // dialog has closed.
        QCOMPARE(caption, archive ? "Select archive" : "Select files");
        QCOMPARE(cancelled.size(), choose ? 0 : 1);
        QCOMPARE(picked.size(), choose ? 1 : 0);
        if (choose)
            QCOMPARE(picked.at(0).at(0).toStringList(), QStringList({file}));
    }

    void openingGoesToTheDesktop()
    {
        DesktopStandIn desktop;
        QDesktopServices::setUrlHandler("file", &desktop, "open");
        FileOpener opener;
        QSignalSpy failed(&opener, &FileOpener::failed);
        opener.openExternally(m_scratch + "/some folder");
        opener.shareFile(m_scratch + "/pick/a.nvx");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(failed.size(), 0);
        // shareFile hands the desktop the containing folder, not the file itself.
        QCOMPARE(desktop.opened,
                 QList<QUrl>({QUrl::fromLocalFile(m_scratch + "/some folder"),
                              QUrl::fromLocalFile(m_scratch + "/pick")}));
    }

    void refusedOpenReportsThePath()
    {
        // The offscreen platform has no desktop to hand anything to: every open is refused.
        FileOpener opener;
        QSignalSpy failed(&opener, &FileOpener::failed);
        const QString missing = m_scratch + "/missing/file.nvx";
        opener.openExternally(missing);
        opener.shareFile(missing);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0).at(0).toString(), "Could not open " + missing);
        // The share failure names the folder, matching what a successful share opens.
        QCOMPARE(failed.at(1).at(0).toString(), "Could not open " + m_scratch + "/missing");
    }
};

NUVREL_TEST_MAIN_WITH_HOME(VaultFilesTest, QApplication)

#include "tst_vaultfiles.moc"
