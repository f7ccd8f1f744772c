// The application backend on the offscreen platform: what can run without a person. Dialogs are
// opened for real and inspected, then answered, from the event loop they run.

#include "testhome.h"
#include "appbackend.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <sys/stat.h>

namespace {

// Calls `answer` with the modal dialog that `open` shows, from inside that dialog's event loop.
template <typename Open> void withModal(const std::function<void(QWidget *)> &answer, Open open)
{
    // Set once `answer` has run. If `open` returns without ever showing a modal dialog, the flag
    // stays false and the check at the end fails.
    bool answered = false;
    std::function<void()> poll;
    // poll keeps rescheduling itself with zero-delay timers until a visible modal widget exists.
    // Those timers fire inside the nested event loop that the dialog's exec starts, so `answer`
    // runs while `open` is still blocked.
    poll = [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            QTimer::singleShot(0, poll); // not shown yet
            return;
        }
        answered = true;
        // A failing QVERIFY or QCOMPARE inside `answer` returns only from that lambda. The test is
        // still marked failed, and the code below closes the dialog so that `open` can return.
        answer(modal);
        // A failed check inside `answer` returns early: close the dialog all the same.
        if (modal->isVisible()) {
            // reject() ends a QDialog's exec with Rejected. Any other modal widget is closed
            // instead.
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
    };
    // The poll is scheduled before open(), because open() does not return until its dialog has
    // closed.
    QTimer::singleShot(0, poll);
    open();
    QVERIFY(answered);
}

// Body for a child process: a fresh AppBackend prints the setting named by the first argument, or
// "<absent>" when that setting is unset. The tests compare this output to show that a setting
// outlives the process that wrote it.
int child(const QStringList &arguments)
{
    AppBackend backend;
    QTextStream(stdout) << backend.getSetting(arguments.value(0), QStringLiteral("<absent>"));
    return 0;
}

} // namespace

// All slots share one backend, so a setting or main window left by one slot is seen by the next.
// dialogsBelongToTheMainWindow resets the main window to null when it ends.
class TestAppBackend : public QObject {
    Q_OBJECT

    AppBackend backend;

  private slots:
    void randomPasswords()
    {
        const QString alphabet = AppBackend::passwordAlphabet;
        QCOMPARE(alphabet.size(), 71);
        // A set of the characters has the same size as the string only when the alphabet contains
        // no duplicates.
        QCOMPARE(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 71);

        QSet<QChar> seen;
        // 2000 passwords of 16 characters make 32000 draws. Each character must come from the
        // alphabet and must not be one of the look-alikes 0, 1, I, O, l or o.
        for (int i = 0; i < 2000; ++i) {
            const QString password = backend.generateRandomPassword();
            QCOMPARE(password.size(), 16);
            for (const QChar c : password) {
                QVERIFY2(alphabet.contains(c), qPrintable(password));
                QVERIFY2(!QStringLiteral("01IOlo").contains(c), qPrintable(password));
                seen.insert(c);
            }
        }
        // 32000 draws reach every one of the 71 characters, the last ones included.
        QCOMPARE(seen.size(), 71);
    }

    // The rows fit a rule of at least eight characters drawn from at least three of the classes
    // lower, upper, digit and symbol. "aB3$xyz" has all four classes but only seven characters,
    // and "abcd1234" has eight characters but only two classes. Non-ASCII letters count by their
    // case.
    void strength_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("strong");
        QTest::addRow("seven characters of all four classes") << "aB3$xyz" << false;
        QTest::addRow("lower-case and digits") << "abcd1234" << false;
        QTest::addRow("one letter made upper-case") << "abCd1234" << true;
        QTest::addRow("non-ASCII lower-case counts as lower") << "é!!!1234" << true;
        QTest::addRow("non-ASCII upper-case counts as upper") << "É!!!1234" << true;
        QTest::addRow("upper and symbols only") << "ABCDEFG!" << false;
        QTest::addRow("lower, upper, symbol") << "abcdEFG!" << true;
        QTest::addRow("empty") << "" << false;
    }
    void strength()
    {
        QFETCH(QString, password);
        QFETCH(bool, strong);
        QCOMPARE(backend.isStrongPassword(password), strong);
    }

    void clipboard()
    {
        // The text must be readable from the Clipboard mode, not only from the selection.
        backend.copyToClipboard(QStringLiteral("Zq7~secret"));
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
                 QStringLiteral("Zq7~secret"));
    }

    void settingDefaults()
    {
        QCOMPARE(backend.getSetting("never/written", "fallback"), QStringLiteral("fallback"));
        // With no default argument, an unset key reads as an empty string.
        QCOMPARE(backend.getSetting("never/written"), QString());
    }

    void settingSurvivesTheProcess()
    {
        // This process writes the value and a child process with its own backend reads it, so the
        // value must have reached storage, not just memory.
        backend.setSetting("i18n/langPref", "zh");
        QByteArray output;
        QCOMPARE(runChild({"i18n/langPref"}, &output), 0);
        QCOMPARE(output, QByteArray("zh"));
        QCOMPARE(runChild({"never/written"}, &output), 0);
        QCOMPARE(output, QByteArray("<absent>"));
    }

    void settingsFileIsOwnerOnly()
    {
        backend.setSetting("i18n/langPref", "en");
        // The file is located through QSettings with the same organisation and application names,
        // and it must lie under the home folder.
        const QString path =
            QSettings(QSettings::NativeFormat, QSettings::UserScope, "Nuvrel Labs", "Nuvrel")
                .fileName();
        QVERIFY2(path.startsWith(QDir::homePath()), qPrintable(path));
        QVERIFY(path.endsWith("/Nuvrel Labs/Nuvrel.conf"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Masking with 0777 keeps only the permission bits. The file must be 0600 (owner read and
        // write) and its folder 0700.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(backend.getSetting("i18n/langPref"), QStringLiteral("en"));

        // Left readable by others (say, by another writer), it is narrowed on the next write.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // After permissions were widened to 0644 above, the next write must bring the file back to
        // 0600 and still store the value.
        backend.setSetting("i18n/langPref", "zh");
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(backend.getSetting("i18n/langPref"), QStringLiteral("zh"));
    }

    void mainWindowSignalsOnlyChanges()
    {
        QSignalSpy changed(&backend, &AppBackend::mainWindowChanged);
        QQuickWindow window;
        // Setting the same window twice emits the signal once. Changing to null emits it a second
        // time.
        backend.setMainWindow(&window);
        backend.setMainWindow(&window);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(backend.mainWindow(), &window);
        backend.setMainWindow(nullptr);
        QCOMPARE(changed.count(), 2);
    }

    void messageBoxKind_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("icon");
        // Only the exact lower-case words "warning", "critical" and "info" are given as types.
        // "Warning" with a capital letter and the empty string both end with the Information icon.
        QTest::addRow("warning") << "warning" << int(QMessageBox::Warning);
        QTest::addRow("critical") << "critical" << int(QMessageBox::Critical);
        QTest::addRow("info") << "info" << int(QMessageBox::Information);
        QTest::addRow("capital W") << "Warning" << int(QMessageBox::Information);
        QTest::addRow("empty") << "" << int(QMessageBox::Information);
    }
    void messageBoxKind()
    {
        QFETCH(QString, type);
        QFETCH(int, icon);
        // showMessageBox blocks in the box's event loop, so the box is inspected from inside that
        // loop and closed by clicking its single Ok button.
        withModal(
            [&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box);
                QCOMPARE(int(box->icon()), icon);
                QCOMPARE(box->windowTitle(), QStringLiteral("Title"));
                QCOMPARE(box->text(), QStringLiteral("Message"));
                QCOMPARE(box->buttons().size(), 1);
                QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
                box->buttons().first()->click();
            },
            [&] { backend.showMessageBox("Title", "Message", type); });
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::addRow("Yes") << "yes" << true;
        QTest::addRow("No") << "no" << false;
        QTest::addRow("Escape") << "escape" << false;
        QTest::addRow("closed") << "close" << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, result);
        // The answer starts as the opposite of the expected result, so a confirm() that never
        // assigned it fails the comparison.
        bool answer = !result;
        withModal(
            [&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box);
                // The box offers only Yes and No. The rows expect Escape and closing the box to
                // both give false, like No.
                QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                if (how == "yes")
                    box->button(QMessageBox::Yes)->click();
                else if (how == "no")
                    box->button(QMessageBox::No)->click();
                else if (how == "escape")
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
            },
            [&] { answer = backend.confirm("Title", "Sure?"); });
        QCOMPARE(answer, result);
    }

    void saveDialogDefaults()
    {
        // The "unset" sentinel shows that getSaveFileName really returned: a rejected dialog must
        // give an empty string.
        QString chosen = "unset";
        withModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Save packed file"));
                QCOMPARE(dialog->nameFilters(),
                         QStringList({"nvx pack file (*.nvx)", "zip file (*.zip)"}));
                QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                dialog->reject();
            },
            [&] { chosen = backend.getSaveFileName(); });
        QCOMPARE(chosen, QString());
    }

    void multiFolderChooser()
    {
        QStringList chosen{"unset"};
        withModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Select directories to pack"));
                QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
                QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
                QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                // The list and tree views are the Qt widget dialog's own children, found because
                // the native dialog is turned off. ExtendedSelection on both lets several folders
                // be chosen at once.
                auto *list = dialog->findChild<QListView *>("listView");
                auto *tree = dialog->findChild<QTreeView *>();
                QVERIFY(list && tree);
                QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
                QCOMPARE(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
                dialog->reject();
            },
            [&] { chosen = backend.getExistingDirectories(); });
        QCOMPARE(chosen, QStringList());
    }

    void folderDialogUsesCaptionAndStart()
    {
        QString chosen = "unset";
        withModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Pick"));
                QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
                QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
                dialog->reject();
            },
            [&] { chosen = backend.getExistingDirectory("Pick", QDir::homePath()); });
        QCOMPARE(chosen, QString());
    }

    // Every dialog is a child of the main window: centred on it and transient for it, so that a
    // window manager keeps it above that window and not at the screen's corner.
    void dialogsBelongToTheMainWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("message box") << "message";
        QTest::addRow("question") << "confirm";
        QTest::addRow("files chooser") << "files";
        QTest::addRow("folders chooser") << "folders";
        QTest::addRow("save chooser") << "save";
        QTest::addRow("folder chooser") << "folder";
    }
    void dialogsBelongToTheMainWindow()
    {
        QFETCH(QString, kind);
        // The window is shown at a known geometry and waited on until exposed, so the dialog can
        // be compared against real coordinates.
        QQuickWindow window;
        window.setGeometry(60, 50, 700, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        backend.setMainWindow(&window);
        withModal(
            [&](QWidget *modal) {
                QVERIFY(modal->windowHandle());
                QCOMPARE(modal->windowHandle()->transientParent(), &window);
                // The dialog's frame centre must lie within 4 pixels (summed over x and y) of the
                // window's centre. The offset is printed as x,y on failure.
                const QPoint offset = modal->frameGeometry().center() - window.geometry().center();
                QVERIFY2(offset.manhattanLength() <= 4,
                         qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
            },
            [&] {
                if (kind == "message")
                    backend.showMessageBox("Title", "Message");
                else if (kind == "confirm")
                    backend.confirm("Title", "Sure?");
                else if (kind == "files")
                    backend.getOpenFileNames();
                else if (kind == "folders")
                    backend.getExistingDirectories();
                else if (kind == "save")
                    backend.getSaveFileName();
                else
                    backend.getExistingDirectory();
            });
        // The main window is reset so that later slots do not attach dialogs to this window, which
        // is destroyed when the slot ends.
        backend.setMainWindow(nullptr);
    }

    // Choosers start in the home folder, then where the user last chose something.
    void choosersStartInTheLastFolder()
    {
        // The remembered folder is cleared so that the first chooser starts in the home folder.
        backend.setSetting(AppBackend::lastFolderKey, QString());
        // Opens a chooser and returns the folder it starts in. withModal then rejects the dialog,
        // since `answer` leaves it open.
        const auto startOf = [&](const std::function<void()> &open) {
            QString start;
            withModal(
                [&](QWidget *modal) {
                    start = qobject_cast<QFileDialog *>(modal)->directory().absolutePath();
                },
                open);
            return start;
        };
        QCOMPARE(startOf([&] { backend.getOpenFileNames(); }), QDir::homePath());

        // The XXXXXX is replaced by random characters, and the folder is removed when `work` goes
        // out of scope.
        QTemporaryDir work(QDir::homePath() + "/work-XXXXXX");
        QVERIFY(QDir(work.path()).mkpath("photos/trip"));
        QFile file(work.path() + "/photos/a.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QStringList chosen;
        withModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                dialog->setDirectory(work.path() + "/photos");
                dialog->selectFile("a.txt");
                // accept() is reached through QDialog, where it is public. The virtual call still
                // runs QFileDialog's own accept, which takes the selected file, so choosing it in
                // photos makes that folder the remembered one.
                static_cast<QDialog *>(dialog)->accept();
            },
            [&] { chosen = backend.getOpenFileNames(); });
        QCOMPARE(chosen, QStringList{work.path() + "/photos/a.txt"});
        // Every chooser starts there now, and in a later run of the program too.
        QCOMPARE(startOf([&] { backend.getSaveFileName(); }), work.path() + "/photos");
        QCOMPARE(startOf([&] { backend.getExistingDirectories(); }), work.path() + "/photos");
        QCOMPARE(startOf([&] { backend.getExistingDirectory(); }), work.path() + "/photos");
        QByteArray output;
        // The child process reads the remembered folder from storage, showing that it survives
        // into a later run.
        QCOMPARE(runChild({AppBackend::lastFolderKey}, &output), 0);
        QCOMPARE(output, (work.path() + "/photos").toUtf8());
        // A folder named by the caller still wins.
        QCOMPARE(startOf([&] { backend.getExistingDirectory("Pick", work.path()); }), work.path());

        // A remembered folder that is gone falls back to the home folder.
        QVERIFY(QDir(work.path()).removeRecursively());
        // After the folder has been removed, the chooser falls back to the home folder.
        QCOMPARE(startOf([&] { backend.getOpenFileNames(); }), QDir::homePath());
    }

    void openFilesDialogDefaults()
    {
        QStringList chosen{"unset"};
        withModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Select files to pack"));
                // The files chooser offers a single "All files" filter and requires existing
                // files, so several can be chosen at once.
                QCOMPARE(dialog->nameFilters(), QStringList({"All files (*.*)"}));
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
                dialog->reject();
            },
            [&] { chosen = backend.getOpenFileNames(); });
        QCOMPARE(chosen, QStringList());
    }
};

NUVREL_TEST_MAIN_WITH_CHILD(TestAppBackend, QApplication, child)
#include "tst_appbackend.moc"
