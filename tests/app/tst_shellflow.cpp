// The shell-launched flow with the real controller, engine and dialogs. Each case runs in a child
// process, because the flow's engine and windows are made once per process; a driver in the
// child answers each window as it is shown and writes what it saw, one line per window.

#include "launchmode.h"
#include "nvx.h"
#include "packcontroller.h"
#include "vaultauth.h"
#include "vaultkeys.h"
#include "qmlregistration.h"
#include "shellflow.h"
#include "testhome.h"
#include "userdata.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// ---- the child's side --------------------------------------------------------------------

void say(const QString &line)
{
    // Newlines are escaped so that each window gives exactly one output line, because the parent
    // splits standard output on '\n'. This is why the expected strings carry a literal
    // backslash-n, as in "Extract succeeded!\\nFiles extracted to: ...".
    QString escaped = line;
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // Standard output into a pipe is buffered, so each line is flushed at once. A line is then not
    // lost if the child ends before the buffer would have been written.
    std::printf("%s\n", escaped.toUtf8().constData());
    std::fflush(stdout);
}

// The window object's own children are searched first. For a QQuickWindow the search then goes
// under its content item, because the items of a Quick window hang from the content item and not
// from the window. The result is null when neither search finds the name.
QObject *findInWindow(QObject *window, const char *name)
{
    if (QObject *found = window->findChild<QObject *>(QLatin1String(name)))
        return found;
    if (auto *quick = qobject_cast<QQuickWindow *>(window))
        return quick->contentItem()->findChild<QObject *>(QLatin1String(name));
    return nullptr;
}

// Answers the password windows in order ("-" declines with the close button, anything else is
// typed into both fields and accepted) and dismisses the result window.
class Driver : public QObject {
  public:
    explicit Driver(QStringList answers) : m_answers(std::move(answers)) {}

  protected:
    // Only Show events of window objects are handled. The window kind is matched on a prefix of
    // the class name, so a suffix on a generated QML class name still matches.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWindowType())
            return false;
        const QString type = QString::fromLatin1(watched->metaObject()->className());
        // QPointer lets the deferred lambdas below see whether the window was destroyed before
        // they ran.
        QPointer<QObject> window = watched;
        if (type.startsWith(QLatin1String("PasswordDialog"))) {
            // For example, the pack dialog prints "prompt (pack)" and an extraction prompt prints
            // "prompt secret.nvx".
            say(QStringLiteral("prompt %1%2")
                    .arg(window->property("promptName").toString(),
                         window->property("isForPack").toBool() ? QStringLiteral("(pack)")
                                                                : QString()));
            answerNext(window);
        } else if (type.startsWith(QLatin1String("ProgressDialog"))) {
            say(QStringLiteral("progress"));
        } else if (type.startsWith(QLatin1String("ResultDialog"))) {
            say(QStringLiteral("result %1 %2")
                    .arg(window->property("isError").toBool() ? QStringLiteral("error")
                                                              : QStringLiteral("ok"),
                         window->property("message").toString()));
            // A zero timer closes the result window after its Show event has been delivered, not
            // from inside it.
            QTimer::singleShot(0, this, [window] {
                if (window)
                    qobject_cast<QWindow *>(window)->close();
            });
        }
        // The filter always returns false, so every event still reaches its window as usual.
        return false;
    }

  private:
    // A window that stays after its answer asks again ("asked again"): the next answer goes in.
    void answerNext(QPointer<QObject> window)
    {
        // Once the answers run out, "-" is used, so an unplanned prompt is declined and not left
        // waiting.
        const QString answer = m_answers.isEmpty() ? QStringLiteral("-") : m_answers.takeFirst();
        // The answer is captured by value because m_answers has already moved past it.
        QTimer::singleShot(0, this, [this, window, answer] {
            if (!window)
                return;
            if (answer == QLatin1String("-")) {
                qobject_cast<QWindow *>(window)->close();
                return;
            }
            // The same text goes into both fields, so the confirm check passes in either dialog
            // mode.
            findInWindow(window, "passwordField")->setProperty("text", answer);
            findInWindow(window, "confirmField")->setProperty("text", answer);
            QMetaObject::invokeMethod(window, "validateAndAccept");
            // The window is checked again because validateAndAccept may have closed or destroyed
            // it. If it is still visible, the answer was rejected and the next one is used. With
            // "wrong-password|other-pw", the first answer stays open, "asked again" is printed,
            // and "other-pw" goes in.
            if (window && qobject_cast<QWindow *>(window)->isVisible()) {
                say(QStringLiteral("asked again"));
                answerNext(window);
            }
        });
    }

    // The answers are used front to back across every password window of the run.
    QStringList m_answers;
};

// Makes one dialog document unloadable, as a damaged installation would.
class BlockDocument : public QQmlAbstractUrlInterceptor {
  public:
    // An empty document name blocks nothing.
    explicit BlockDocument(QString document) : m_document(std::move(document)) {}
    QUrl intercept(const QUrl &url, DataType) override
    {
        // Only the path ending in "/<name>.qml" is redirected. The leading slash keeps
        // "ProgressDialog" from matching a longer name that ends the same way. The parent then
        // expects "Failed to create ProgressDialog:" on standard error.
        if (!m_document.isEmpty() && url.path().endsWith(QLatin1Char('/') + m_document + ".qml"))
            return QUrl(QStringLiteral("qrc:/Nuvrel/qml/Absent.qml"));
        return url;
    }

  private:
    QString m_document;
};

// child: "flow" ANSWERS BLOCKED ARGS... runs a command line; "prompt" ANSWERS BLOCKED FORPACK
// asks once and reports what promptPassword returned.
int child(QApplication &app, const QStringList &arguments)
{
    // Argument layout: 0 is the mode, 1 is the answers joined by '|', 2 is the blocked document,
    // and 3 onward is the rest. An empty answers string gives an empty list, since split("") would
    // yield one empty answer that would be typed in as a password.
    const QString mode = arguments.value(0);
    const QStringList answers =
        arguments.value(1).isEmpty() ? QStringList{} : arguments.value(1).split(QLatin1Char('|'));
    // The interceptor is added right after the engine exists, so it covers every dialog document
    // loaded later. It lives on this stack and is removed before the function returns.
    BlockDocument blocker(arguments.value(2));
    ensureShellEngine(&app);
    shellEngine()->addUrlInterceptor(&blocker);

    Driver driver(answers);
    // Installing the filter on the application lets it see the Show event of every window the flow
    // opens.
    app.installEventFilter(&driver);
    // Controller failures are printed, so failureReachesResultUnchanged can compare the message
    // with the one in the result window.
    QObject::connect(packControllerInstance(), &PackController::packFailed,
                     [](const QString &m) { say("controller failed " + m); });
    QObject::connect(packControllerInstance(), &PackController::extractFailed,
                     [](const QString &m) { say("controller failed " + m); });

    int code = 0;
    // The "prompt" mode asks with the pack dialog only when argument 3 is "pack". A null result
    // prints "null", which keeps a decline apart from an empty password.
    if (mode == QLatin1String("prompt")) {
        const QString password =
            promptPassword(&app, arguments.value(3) == QLatin1String("pack"), "x.nvx");
        say(password.isNull() ? QStringLiteral("null") : "password " + password);
    } else {
        // A program name is put in front so that parseCommandLine gets the shape of a real argv.
        // For example, {"flow", "pw-1", "", "-p", src, photos} becomes {"Nuvrel", "-p", src,
        // photos}.
        code = runShellLaunched(&app, parseCommandLine(QStringList{"Nuvrel"} + arguments.mid(3)));
    }
    // "exit N" is always the last line. declinedPromptIsNull reads the line just before it.
    say(QStringLiteral("exit %1").arg(code));
    shellEngine()->removeUrlInterceptor(&blocker);
    // The process always exits with 0. The flow's own code travels in the "exit" line.
    return 0;
}

// ---- the parent's side -------------------------------------------------------------------

struct ChildRun {
    // Standard output of the child, one entry per line it printed.
    QStringList lines;
    // Standard error of the child, where failed QML component creation shows up.
    QByteArray errors;
};

ChildRun runFlowChild(const QStringList &arguments)
{
    QProcess process;
    // The test binary relaunches itself with "--child", which main routes to child().
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    ChildRun run;
    // A failed wait or a crash returns empty lines, so the caller's comparison fails instead of
    // reading partial output. The -1 means there is no timeout.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return run;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // SkipEmptyParts drops the empty piece after the final '\n'.
    run.lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = process.readAllStandardError();
    return run;
}

// Only files are listed, sorted, with paths relative to the folder, such as "secret/hello.txt".
// Folders themselves never appear.
QStringList filesBelow(const QString &folder, const QString &name)
{
    QStringList found;
    QDirIterator it(folder, QStringList{name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // The result is false when the file cannot be opened or when fewer bytes are written than
    // given.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The UTF-8 bytes are kept in `path`, so the pointer placed in `paths` stays valid for the call.
// The result is true only when packArchive returns nvx::Ok.
bool pack(const QString &dest, const QString &source, const char *password)
{
    const QByteArray path = source.toUtf8();
    const char *paths[] = {path.constData()};
    return nvx::packArchive(paths, 1, dest.toUtf8().constData(), password, nullptr, nullptr) ==
           nvx::Ok;
}

bool haveTool(const QString &tool)
{
    // findExecutable searches PATH and returns an empty string when the tool is not found.
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

} // namespace

class ShellFlowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void flow_data();
    void flow();
    void packWithoutMasterPasswordIsRefused_data();
    void packWithoutMasterPasswordIsRefused();
    void declinedPromptIsNull_data();
    void declinedPromptIsNull();
    void failureReachesResultUnchanged();
    void wrongPasswordIsAskedAgain_data();
    void wrongPasswordIsAskedAgain();
    void savedPasswordsBeforeThePrompt_data();
    void savedPasswordsBeforeThePrompt();

  private:
    // Every fixture lives in one temporary directory, which is removed along with the test object.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QTemporaryDir m_dir;
};

// The fixtures are src/hello.txt, src/photos/one.jpg (5000 bytes), and in/ holding plain.zip,
// secret.nvx (s3cret) and other.nvx (other-pw).
void ShellFlowTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(path("src/photos")));
    QVERIFY(writeFile(path("src/hello.txt"), "hello\n"));
    QVERIFY(writeFile(path("src/photos/one.jpg"), QByteArray(5000, 'j')));
    QVERIFY(QDir().mkpath(path("in")));
    QVERIFY(pack(path("in/plain.zip"), path("src/hello.txt"), nullptr));
    QVERIFY(pack(path("in/secret.nvx"), path("src/hello.txt"), "s3cret"));
    QVERIFY(pack(path("in/other.nvx"), path("src/hello.txt"), "other-pw"));
    // The script fills in/, where savedPasswordsBeforeThePrompt later finds empty-first.zip and
    // proven-then-fails.zip.
    QCOMPARE(QProcess::execute("python3", {NVX_ZIPCRYPTO, path("in")}), 0);
    // The vault that keeps the passwords of shell-launched packages (cheap to derive here).
    VaultKeys::setDerivationCost(1, 8192);
    // The cost is set before the master password so its key is derived cheaply. A master password
    // has to exist for the pack rows of flow, as packWithoutMasterPasswordIsRefused shows.
    QVERIFY(VaultAuth().setMasterPassword(QStringLiteral("master")));
}

// Without a vault key that can seal there is nowhere safe to keep a new package's password:
// nothing is packed and the user is told so, before any question.
void ShellFlowTest::packWithoutMasterPasswordIsRefused_data()
{
    QTest::addColumn<QByteArray>("keyFile"); // what the key file holds; empty: none
    QTest::addColumn<QString>("oldVerifier"); // an older version's master password check
    QTest::addColumn<QString>("said");
    const QString noMaster = "Nothing was packed. Set a master password in Nuvrel first: the "
                             "vault keeps the passwords of the packages it makes.";
    const QString notReady = "Nothing was packed. Open Nuvrel and unlock the vault first: its "
                             "key is not ready to keep the passwords of new packages.";
    // With no key file and no verifier, the user is told to set a master password.
    QTest::newRow("no master password") << QByteArray() << QString() << noMaster;
    QTest::newRow("an older vault, not yet unlocked") << QByteArray() << "c2FsdA==:aGFzaA=="
                                                      << notReady;
    // A key file that is present but unreadable is treated like a vault that is not unlocked.
    QTest::newRow("a damaged key file") << QByteArray("NVXK damaged") << QString() << notReady;
}

void ShellFlowTest::packWithoutMasterPasswordIsRefused()
{
    QFETCH(QByteArray, keyFile);
    QFETCH(QString, oldVerifier);
    QFETCH(QString, said);
    // The key file is moved aside and restored after the child, so later cases still find the
    // vault that initTestCase made.
    const QString key = VaultKeys::keyFilePath();
    QVERIFY(QFile::rename(key, key + ".away"));
    if (!keyFile.isEmpty())
        QVERIFY(writeFile(key, keyFile));
    // The verifier is written and synced before the child starts, because the child is a separate
    // process that reads the stored settings.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Nuvrel Labs", "Nuvrel");
    if (!oldVerifier.isEmpty())
        settings.setValue("vault/verifier", oldVerifier);
    settings.sync();
    // The answer "pw-1" would be typed if any prompt appeared. The expected lines hold no prompt,
    // which proves the refusal comes before any question.
    const ChildRun run = runFlowChild(
        QStringList{"flow", "pw-1", ""} + QStringList{"-p", path("src"), path("src/photos")});
    // Cleanup runs before QCOMPARE, because a failed comparison returns from the function and
    // would otherwise leave the key file moved away.
    settings.remove("vault/verifier");
    settings.sync();
    QFile::remove(key);
    QVERIFY(QFile::rename(key + ".away", key));
    QCOMPARE(run.lines, QStringList({"result error " + said, "exit 0"}));
    QVERIFY(!QFileInfo::exists(path("src/photos.nvx")));
}

void ShellFlowTest::flow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("outFolder");
    QTest::addColumn<QStringList>("outFiles");

    const QString in = path("in");
    // "-" declines, so there is neither a progress nor a result line.
    QTest::newRow("declined: no operation")
        << QStringList{in + "/secret.nvx"} << "-"
        << "" << QStringList{"prompt secret.nvx", "exit 0"} << in << QStringList{};
    QTest::newRow("package given alone")
        << QStringList{in + "/secret.nvx"} << "s3cret"
        << ""
        << QStringList{"prompt secret.nvx", "progress",
                       QStringLiteral(
                           "result ok Extract succeeded!\\nFiles extracted to: %1/secret")
                           .arg(in),
                       "exit 0"}
        << in << QStringList{"secret/hello.txt"};
    // plain.zip needs no password. Both prompts come before the single progress window.
    QTest::newRow("batch: two prompts before the progress window")
        << QStringList{"-xs", path("out1"), in + "/plain.zip", in + "/secret.nvx",
                       in + "/other.nvx"}
        << "s3cret|other-pw"
        << ""
        << QStringList{"prompt secret.nvx", "prompt other.nvx", "progress", "result ok *", "exit 0"}
        << path("out1") << QStringList{"other/hello.txt", "plain/hello.txt", "secret/hello.txt"};
    // The declined secret.nvx is left out, so no "secret" folder is written.
    QTest::newRow("batch: a declined archive is dropped")
        << QStringList{"-xs", path("out2"), in + "/plain.zip", in + "/secret.nvx",
                       in + "/other.nvx"}
        << "-|other-pw"
        << ""
        << QStringList{"prompt secret.nvx", "prompt other.nvx", "progress", "result ok *", "exit 0"}
        << path("out2") << QStringList{"other/hello.txt", "plain/hello.txt"};
    // With every archive declined, nothing runs and no progress window appears.
    QTest::newRow("batch: every archive declined")
        << QStringList{"-xc", path("out3"), in + "/secret.nvx", in + "/other.nvx"} << "-|-"
        << "" << QStringList{"prompt secret.nvx", "prompt other.nvx", "exit 0"} << path("out3")
        << QStringList{};
    QTest::newRow("pack asks with the pack dialog")
        << QStringList{"-p", path("src"), path("src/hello.txt")} << "pw-1"
        << ""
        << QStringList{"prompt (pack)", "progress",
                       QStringLiteral("result ok Pack succeeded!\\nFile saved: %1/hello.nvx\\n"
                                      "The password is kept in the vault.")
                           .arg(path("src")),
                       "exit 0"}
        << path("src") << QStringList{"hello.nvx"};
    // Blocking ProgressDialog removes the "progress" line, yet the result and the archive still
    // appear.
    QTest::newRow("without a progress window the result still shows")
        << QStringList{"-pk", ".tar.gz", "0", path("out4"), path("src/photos")} << ""
        << "ProgressDialog"
        << QStringList{QStringLiteral("result ok Pack succeeded!\\nFile saved: %1/photos.tar.gz")
                           .arg(path("out4")),
                       "exit 0"}
        << path("out4") << QStringList{"photos.tar.gz"};
    // Blocking ResultDialog ends the run right after progress, and the archive is still written.
    QTest::newRow("without a result window the run ends at once")
        << QStringList{"-pk", ".zip", "0", path("out5"), path("src/photos")} << ""
        << "ResultDialog" << QStringList{"progress", "exit 0"} << path("out5")
        << QStringList{"photos.zip"};
    // A password window that cannot be created acts like a decline, and nothing is written.
    QTest::newRow("password window missing: as declined")
        << QStringList{"-z", path("out6"), path("src/hello.txt")} << ""
        << "PasswordDialog" << QStringList{"exit 0"} << path("out6") << QStringList{};
}

void ShellFlowTest::flow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, answers);
    QFETCH(QString, blocked);
    QFETCH(QStringList, expected);
    QFETCH(QString, outFolder);
    QFETCH(QStringList, outFiles);

    // The folder is created first, so filesBelow can list it even when the run writes nothing.
    QVERIFY(QDir().mkpath(outFolder));
    const ChildRun run = runFlowChild(QStringList{"flow", answers, blocked} + arguments);
    QStringList lines = run.lines;
    // Batch results name folders by the batch rules; only the kind of outcome matters here.
    for (int i = 0; i < expected.size() && i < lines.size(); ++i) {
        if (expected.at(i).endsWith(QLatin1Char('*')) &&
            lines.at(i).startsWith(expected.at(i).chopped(1)))
            lines[i] = expected.at(i);
    }
    QCOMPARE(lines, expected);
    // The stderr check proves that the row really took the missing-window path.
    if (!blocked.isEmpty())
        QVERIFY2(run.errors.contains("Failed to create " + blocked.toUtf8() + ":"),
                 run.errors.constData());

    // src and in hold the fixtures and are shared by rows, so only the listed files are checked.
    // With none listed, a missing "secret" folder shows that the declined extraction wrote
    // nothing.
    if (outFolder == path("src") || outFolder == path("in")) {
        // Shared folders: look only at what this row creates.
        for (const QString &file : outFiles)
            QVERIFY2(QFileInfo::exists(outFolder + "/" + file), qPrintable(file));
        if (outFiles.isEmpty())
            QVERIFY(!QFileInfo::exists(outFolder + "/secret"));
    } else {
        // Any other folder belongs to this row alone and must hold exactly these files.
        QCOMPARE(filesBelow(outFolder, QStringLiteral("*")), outFiles);
    }

    // A written archive is read back by a peer tool.
    for (const QString &file : outFiles) {
        const QString archive = outFolder + "/" + file;
        QStringList command;
        if (file.endsWith(QLatin1String(".tar.gz")))
            command = {"bsdtar", "-tzf", archive};
        else if (file.endsWith(QLatin1String(".zip")))
            command = {"unzip", "-l", archive};
        if (command.isEmpty())
            continue;
        if (!haveTool(command.first()))
            QSKIP(qPrintable(command.first() + " is not installed"));
        QProcess tool;
        // takeFirst removes the program name and leaves its arguments in `command`.
        tool.start(command.takeFirst(), command);
        QVERIFY(tool.waitForFinished(-1));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(tool.readAllStandardOutput().contains("photos/one.jpg"));
    }
}

void ShellFlowTest::declinedPromptIsNull_data()
{
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("close button, unlock") << "-"
                                          << ""
                                          << "unlock"
                                          << "null";
    QTest::newRow("close button, pack") << "-"
                                        << ""
                                        << "pack"
                                        << "null";
    QTest::newRow("accepted") << "typed"
                              << ""
                              << "unlock"
                              << "password typed";
    // A password window that cannot be created also gives a null password.
    QTest::newRow("window missing") << ""
                                    << "PasswordDialog"
                                    << "pack"
                                    << "null";
}

void ShellFlowTest::declinedPromptIsNull()
{
    QFETCH(QString, answers);
    QFETCH(QString, blocked);
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    const ChildRun run = runFlowChild(QStringList{"prompt", answers, blocked, mode});
    // At least the prompt's outcome and "exit" are needed.
    QVERIFY2(run.lines.size() >= 2, run.errors.constData());
    // The second-to-last line is the outcome of promptPassword, just before "exit".
    QCOMPARE(run.lines.at(run.lines.size() - 2), expected);
}

void ShellFlowTest::failureReachesResultUnchanged()
{
    // A zip cut short: no password is asked, the extraction fails.
    QFile whole(path("in/plain.zip"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(path("in/cut.zip"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Half of plain.zip leaves a zip that is cut short.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    const ChildRun run = runFlowChild(QStringList{"flow", "", "", path("in/cut.zip")});
    // The four lines expected are: progress, the controller failure, the result, and exit.
    QVERIFY2(run.lines.size() == 4, qPrintable(run.lines.join('\n') + run.errors));
    QCOMPARE(run.lines.at(0), QStringLiteral("progress"));
    // The text after the prefix must appear verbatim after "result error ".
    const QString message = run.lines.at(1).mid(QStringLiteral("controller failed ").size());
    QVERIFY(run.lines.at(1).startsWith(QLatin1String("controller failed ")));
    QVERIFY(!message.isEmpty());
    QCOMPARE(run.lines.at(2), "result error " + message);
    QCOMPARE(run.lines.at(3), QStringLiteral("exit 0"));
}

// A wrong password is asked again in the same window, until the right one or Cancel.
void ShellFlowTest::wrongPasswordIsAskedAgain_data()
{
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("then the right one")
        << "wrong-password|other-pw"
        << QStringList{"prompt other.nvx", "asked again", "progress", "result ok *", "exit 0"};
    QTest::newRow("then cancelled")
        << "wrong-password|-" << QStringList{"prompt other.nvx", "asked again", "exit 0"};
}

void ShellFlowTest::wrongPasswordIsAskedAgain()
{
    QFETCH(QString, answers);
    QFETCH(QStringList, expected);
    // The "again" folder is cleared for each row, so output from the previous row does not change
    // this row's result text.
    const QString out = path("again");
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QFile::copy(path("in/other.nvx"), out + "/other.nvx");
    const ChildRun run = runFlowChild(QStringList{"flow", answers, "", out + "/other.nvx"});
    QStringList lines = run.lines;
    // The success text names the output folder, so only the kind of outcome is compared.
    for (QString &line : lines)
        if (line.startsWith(QLatin1String("result ok ")))
            line = QStringLiteral("result ok *");
    QCOMPARE(lines, expected);
}

void ShellFlowTest::savedPasswordsBeforeThePrompt_data()
{
    QTest::addColumn<QString>("archive"); // in "in"
    QTest::addColumn<QString>("saved");   // name=password, ...
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("outFiles");
    QTest::addColumn<int>("lastIndexAfter");
    // The success message for a folder under "saved", as the result window prints it.
    const auto done = [this](const QString &folder) {
        return QStringLiteral("result ok Extract succeeded!\\nFiles extracted to: %1/%2")
            .arg(path("saved"), folder);
    };
    // lastIndexAfter counts saved rows from 1 and is 0 when none fitted. Here c, the third, fits,
    // so the value is 3 and no prompt appears.
    QTest::newRow("the third fits: no prompt")
        << "secret.nvx"
        << "a=miss one,b=miss two,c=s3cret"
        << "" << QStringList{"progress", done("secret"), "exit 0"}
        << QStringList{"secret/hello.txt"} << 3;
    QTest::newRow("none fits: the prompt, declined")
        << "secret.nvx"
        << "a=miss one,b=other-pw"
        << "-" << QStringList{"prompt secret.nvx", "exit 0"} << QStringList{} << 0;
    QTest::newRow("none fits: the prompt, answered")
        << "secret.nvx"
        << "a=miss one"
        << "s3cret" << QStringList{"prompt secret.nvx", "progress", done("secret"), "exit 0"}
        << QStringList{"secret/hello.txt"} << 0;
    // Traditionally encrypted zips with wrong passwords that pass the header check (made by the
    // engine tests' generator).
    const QStringList emptyFirst{"empty-first/data.txt", "empty-first/empty.txt"};
    const QStringList bothEntries{"proven-then-fails/one.txt", "proven-then-fails/two.txt"};
    QTest::newRow("an empty first entry proves nothing")
        << "empty-first.zip"
        << "w=wrong-162,r=right"
        << "" << QStringList{"progress", done("empty-first"), "exit 0"} << emptyFirst << 2;
    QTest::newRow("proven yet failing: the next saved one")
        << "proven-then-fails.zip"
        << "n=near-2818,r=right"
        << "" << QStringList{"progress", done("proven-then-fails"), "exit 0"} << bothEntries << 2;
    // A saved password that passes the header check still fails inside the extraction. So one
    // progress window comes first, then the prompt, then a second progress window.
    QTest::newRow("proven yet failing, no other: the prompt")
        << "proven-then-fails.zip"
        << "n=near-2818"
        << "right"
        << QStringList{"progress", "prompt proven-then-fails.zip", "progress",
                       done("proven-then-fails"), "exit 0"}
        << bothEntries << 0;
}

void ShellFlowTest::savedPasswordsBeforeThePrompt()
{
    QFETCH(QString, archive);
    QFETCH(QString, saved);
    QFETCH(QString, answers);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, outFiles);
    QFETCH(int, lastIndexAfter);

    // Each pair is split at its first '=', so "a=miss one" becomes ("a", "miss one").
    QList<QPair<QString, QString>> rows;
    for (const QString &pair : saved.split(QLatin1Char(',')))
        rows.append({pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    QVERIFY(QDir().mkpath(UserData::folderPath()));
    // The store is written before the run with the last-used index at 0.
    QVERIFY(writeFile(UserData::filePath(), qCompress(UserData::encode(0, rows))));
    const QString out = path("saved");
    QDir(out).removeRecursively();
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QFile::copy(path("in/" + archive), out + "/" + archive));

    const ChildRun run = runFlowChild(QStringList{"flow", answers, "", out + "/" + archive});
    QCOMPARE(run.lines, expected);
    QStringList files = filesBelow(out, QStringLiteral("*"));
    // The copied archive sits in the same folder, so it is dropped from the listing.
    files.removeAll(archive);
    QCOMPARE(files, outFiles);
    // The one that fitted became the last used; the list kept its order.
    QFile store(UserData::filePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    // The same rows in the same order, with only the index changed.
    QCOMPARE(qUncompress(store.readAll()), UserData::encode(lastIndexAfter, rows));
    store.close();
    // Removing the store makes the next row start from its own saved list.
    QFile::remove(UserData::filePath());
}

int main(int argc, char **argv)
{
    // The offscreen platform lets windows be shown without a display, unless the caller chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        // Closing one dialog must not make the application quit while the flow still has windows
        // to show.
        QApplication::setQuitOnLastWindowClosed(false);
        return child(app, app.arguments().mid(2));
    }
    // TestHome is static, so it lives until the process ends and is made before the QApplication.
    static TestHome home(TestHome::Paths::Shared);
    QApplication app(argc, argv);
    ShellFlowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shellflow.moc"
