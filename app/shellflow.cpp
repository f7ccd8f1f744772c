#include "shellflow.h"

#include "failuremessage.h"
#include "launchmode.h"
#include "libraryindex.h"
#include "nvx.h"
#include "packcontroller.h"
#include "qmlregistration.h"
#include "userdata.h"
#include "vaultauth.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

namespace {

bool registered = false;
QPointer<QQmlApplicationEngine> engine;
QPointer<QObject> progressWindow;
QPointer<QObject> resultWindow;
QPointer<QObject> overwriteWindow;
// Whether the password of the pack about to run went to the clipboard (a generated one).
bool packPasswordCopied = false;

// Ends the current run of the event loop. exit() rather than quit(): Qt's quit first asks every
// window to close, and these windows turn a close into a user's answer.
void endRun()
{
    QCoreApplication::exit(0);
}

// Receives the result window's closed(): ends the operation's run, and with it the program.
class ResultCloser : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  public slots:
    void onClosed() { endRun(); }
};

// A dialog from the module's resources, without parent, in the engine's root context.
QObject *createDialog(const char *document)
{
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Nuvrel/qml/%1.qml").arg(document)));
    QObject *window = component.create(engine->rootContext());
    if (!window)
        qWarning().noquote() << QStringLiteral("Failed to create %1:").arg(document)
                             << component.errors();
    return window;
}

// Keeps a shell-launched package in the vault as the window does, so that its password is never
// only in the clipboard; what to tell the user about it.
QString recordPackage(const QString &destName, const QString &password)
{
    LibraryIndex *library = libraryInstance();
    // Nothing is sealed to a key file that is not the vault's own; the password would be lost
    // with this process.
    if (VaultKeys::instance()->keyFileChanged())
        return VaultAuth::keyFileChangedText() + QLatin1Char('\n') +
               QCoreApplication::translate("MainWindow", "Keep the package's password safe.");
    const QString id = library ? library->addArchive(destName, false, password) : QString();
    if (id.isEmpty() || !library->passwordKept(id, password))
        return QCoreApplication::translate(
            "MainWindow", "The package could not be added to the vault: keep its password safe.");
    return packPasswordCopied
               ? QCoreApplication::translate(
                     "MainWindow",
                     "The password was copied to the clipboard and is kept in the vault.")
               : QCoreApplication::translate("MainWindow", "The password is kept in the vault.");
}

} // namespace

void PasswordHelper::onAccepted()
{
    password = window->property("enteredPassword").toString();
    master = window->property("enteredMaster").toString();
    copied = window->property("passwordCopied").toBool();
    accepted = true;
    endRun();
}

void PasswordHelper::onRejected()
{
    endRun();
}

QQmlApplicationEngine *shellEngine()
{
    return engine;
}

void ensureShellEngine(QCoreApplication *app)
{
    if (!registered) {
        registerQmlTypes(app);
        registered = true;
    }
    if (!engine)
        engine = new QQmlApplicationEngine(app);
}

QString promptPassword(QCoreApplication *app, bool forPack, const QString &promptName,
                       const QString &verifyPath, MasterPrompt *master)
{
    ensureShellEngine(app);
    QObject *window = createDialog("PasswordDialog");
    if (!window)
        return QString();

    window->setProperty("isForPack", forPack);
    window->setProperty("promptName", promptName);
    window->setProperty("verifyPath", verifyPath);
    if (master) {
        window->setProperty("askMaster", true);
        window->setProperty("wrongMaster", master->wrong);
    }

    PasswordHelper helper(window);
    QObject::connect(window, SIGNAL(accepted()), &helper, SLOT(onAccepted()));
    QObject::connect(window, SIGNAL(rejected()), &helper, SLOT(onRejected()));
    QMetaObject::invokeMethod(window, "show");
    QCoreApplication::exec();

    QString result = helper.accepted ? helper.password : QString();
    if (master) {
        master->entered = helper.accepted ? helper.master : QString();
        // The master password was typed, not the archive's.
        if (!master->entered.isEmpty())
            result = QString();
    }
    if (forPack)
        packPasswordCopied = helper.accepted && helper.copied;
    delete window;
    return result;
}

bool runShellOperation(QCoreApplication *app, const ShellOperation &operation,
                       const QString &archive, bool isPack)
{
    ensureShellEngine(app);
    if (!progressWindow && engine) {
        progressWindow = createDialog("ProgressDialog");
        // No other window shows the work: closing this one asks to stop it.
        if (progressWindow)
            progressWindow->setProperty("closeCancels", true);
    }

    PackController *controller = packControllerInstance();
    if (!controller) {
        qWarning("Failed to get PackController singleton");
        return false;
    }

    // The connections of this run only: a later run makes its own.
    QObject run;
    QObject::connect(controller, &PackController::packSucceeded, &run,
                     [app](const QString &destName, const QString &password,
                           const QStringList &notes) {
                         QStringList lines{QCoreApplication::translate(
                                               "MainWindow", "Pack succeeded!\nFile saved: %1")
                                               .arg(destName)};
                         if (!password.isEmpty())
                             lines.append(recordPackage(destName, password));
                         showResult(app, (lines + notes).join(QLatin1Char('\n')), false,
                                    destName);
                     });
    QObject::connect(controller, &PackController::extractSucceeded, &run,
                     [app](const QString &destPath, const QStringList &notes) {
                         const QString done =
                             QCoreApplication::translate("MainWindow",
                                                         "Extract succeeded!\nFiles extracted to: %1")
                                 .arg(destPath);
                         showResult(app, (QStringList{done} + notes).join(QLatin1Char('\n')),
                                    false, destPath);
                     });
    QObject::connect(controller, &PackController::cancelled, &run, [] {
        if (progressWindow)
            QMetaObject::invokeMethod(progressWindow, "hide");
        endRun();
    });
    QObject::connect(controller, &PackController::packFailed, &run,
                     [app](const QString &message) { showResult(app, message, true); });
    QObject::connect(controller, &PackController::extractFailed, &run,
                     [app](const QString &message) { showResult(app, message, true); });
    // A file the user has where an entry goes: asked over the progress window.
    QObject::connect(controller, &PackController::overwriteAsked, &run,
                     [controller](const QString &path) {
                         if (!overwriteWindow) {
                             overwriteWindow = createDialog("OverwriteDialog");
                             if (!overwriteWindow) {
                                 controller->answerOverwrite(1, false);
                                 return;
                             }
                             QObject::connect(overwriteWindow, SIGNAL(answered(int, bool)),
                                              controller, SLOT(answerOverwrite(int, bool)));
                         }
                         QMetaObject::invokeMethod(overwriteWindow, "ask",
                                                   Q_ARG(QVariant, QVariant(path)));
                     });
    bool rejected = false;
    QObject::connect(controller, &PackController::savedPasswordsRejected, &run, [&rejected] {
        rejected = true;
        if (progressWindow)
            QMetaObject::invokeMethod(progressWindow, "hide");
        endRun();
    });

    // The work starts once the progress window has drawn its first frame: started at once, it
    // takes the machine's cores (packing deflates on all of them) before the window is painted,
    // and the user looks at a black box until the first frame squeezes through.
    bool started = false;
    const auto start = [&] {
        if (started)
            return;
        started = true;
        operation(controller);
    };
    if (progressWindow) {
        progressWindow->setProperty("expectedArchive", archive);
        progressWindow->setProperty("expectedIsPack", isPack);
    }
    auto *quickWindow = qobject_cast<QQuickWindow *>(progressWindow.data());
    if (quickWindow) {
        // Queued from the render thread where there is one; the run's object ends the wait.
        QObject::connect(quickWindow, &QQuickWindow::frameSwapped, &run, start,
                         Qt::SingleShotConnection);
        // A window that is never exposed draws nothing: the work does not wait for it forever.
        QTimer::singleShot(2000, &run, start);
        QMetaObject::invokeMethod(quickWindow, "show");
    } else {
        if (progressWindow)
            QMetaObject::invokeMethod(progressWindow, "show");
        start();
    }
    QCoreApplication::exec();
    return rejected;
}

void showResult(QCoreApplication *app, const QString &message, bool isError,
                const QString &revealPath)
{
    if (progressWindow)
        QMetaObject::invokeMethod(progressWindow, "hide");
    if (!resultWindow && engine) {
        resultWindow = createDialog("ResultDialog");
        // Made once with the window, so that later results add no second connection.
        if (resultWindow)
            QObject::connect(resultWindow, SIGNAL(closed()), new ResultCloser(app),
                             SLOT(onClosed()));
    }
    if (!resultWindow) {
        endRun();
        return;
    }
    resultWindow->setProperty("message", message);
    resultWindow->setProperty("isError", isError);
    resultWindow->setProperty("revealPath", isError ? QString() : revealPath);
    if (const PackController *controller = packControllerInstance())
        resultWindow->setProperty("archiveName", QFileInfo(controller->currentArchive()).fileName());
    QMetaObject::invokeMethod(resultWindow, "show");
}

namespace {

bool needsPassword(const QString &archive)
{
    return nvx::pathNeedsPassword(archive.toUtf8().constData());
}

struct ExtractPassword {
    QString password; // null when the prompt was declined
    bool saved = false;
};

// A saved password that the archive proves right, else the prompt's answer. With sealed saved
// passwords and the vault locked, the prompt first asks for the master password (or "Skip" to
// type the archive's): once it opens the vault they are tried too.
ExtractPassword passwordForExtract(QCoreApplication *app, const QString &archive)
{
    // The controller exists once the engine is set up; the prompt would set it up anyway.
    ensureShellEngine(app);
    const PackController *controller = packControllerInstance();
    const QString name = QFileInfo(archive).fileName();
    if (controller) {
        const QString saved = controller->savedPasswordFor(archive);
        if (!saved.isNull())
            return {saved, true};
    }
    VaultAuth *vault = vaultAuthInstance();
    MasterPrompt master;
    while (controller && vault && !vault->unlocked() && UserData::instance()->hasSealedPasswords()) {
        const QString typed = promptPassword(app, false, name, archive, &master);
        if (master.entered.isEmpty())
            return {typed, false}; // skipped to the archive's own password, or declined
        master.wrong = !vault->unlock(master.entered);
        master.entered.fill(QLatin1Char('\0'));
        if (master.wrong)
            continue;
        const QString saved = controller->savedPasswordFor(archive);
        if (!saved.isNull())
            return {saved, true};
    }
    return {promptPassword(app, false, name, archive), false};
}

// The vault opened for this run's saved passwords is locked again: its key is forgotten.
void forgetVaultKey()
{
    if (VaultAuth *vault = vaultAuthInstance())
        vault->lock();
}

int extractOne(QCoreApplication *app, const LaunchRequest &request)
{
    const QString dest = extractDestination(request);
    ExtractPassword chosen;
    if (needsPassword(request.archive)) {
        chosen = passwordForExtract(app, request.archive);
        if (chosen.password.isNull())
            return 0;
    }
    if (chosen.saved) {
        const bool rejected = runShellOperation(
            app,
            [&](PackController *controller) {
                controller->extractWithSavedPassword(request.archive, dest, chosen.password);
            },
            request.archive);
        if (!rejected)
            return 0;
        // Proven on the archive, yet no saved password extracted it: the user is asked.
        chosen.password =
            promptPassword(app, false, QFileInfo(request.archive).fileName(), request.archive);
        if (chosen.password.isNull())
            return 0;
    }
    runShellOperation(
        app,
        [&](PackController *controller) {
            controller->extract(request.archive, dest, chosen.password);
        },
        request.archive);
    return 0;
}

int extractBatch(QCoreApplication *app, const LaunchRequest &request)
{
    QStringList archives;
    QStringList passwords;
    QList<bool> fromSaved;
    for (const QString &archive : request.archives) {
        ExtractPassword chosen;
        if (needsPassword(archive)) {
            chosen = passwordForExtract(app, archive);
            if (chosen.password.isNull())
                continue;
        }
        archives.append(archive);
        passwords.append(chosen.password);
        fromSaved.append(chosen.saved);
    }
    if (archives.isEmpty())
        return 0;
    runShellOperation(
        app,
        [&](PackController *controller) {
            controller->extractBatchWithSaved(archives, passwords, fromSaved, request.folder,
                                              request.subfolder);
        },
        archives.first());
    return 0;
}

int pack(QCoreApplication *app, const LaunchRequest &request)
{
    // The destination is settled before the prompt.
    const QString dest = packDestination(request);
    ensureShellEngine(app);
    // Refused before any question or work: a single stream would drop all but one file.
    if (const PackController *controller = packControllerInstance();
        controller && !controller->packInputsFit(request.files, dest)) {
        showResult(app, FailureMessage::ofSingleStream(dest), true);
        QCoreApplication::exec();
        return 0;
    }
    QString password;
    if (request.askPassword) {
        // The vault keeps the package's password, sealed under the master password: without
        // one it would live only in the clipboard.
        if (const VaultAuth *vault = vaultAuthInstance(); vault && !vault->hasMasterPassword()) {
            showResult(app,
                       QCoreApplication::translate(
                           "MainWindow",
                           "Nothing was packed. Set a master password in Nuvrel first: the "
                           "vault keeps the passwords of the packages it makes."),
                       true);
            QCoreApplication::exec();
            return 0;
        }
        // A master password from before the vault had its key, or a damaged key file: the
        // password could be kept nowhere, so nothing is packed until the window unlocks.
        if (!VaultKeys::instance()->canSeal()) {
            showResult(app,
                       QCoreApplication::translate(
                           "MainWindow",
                           "Nothing was packed. Open Nuvrel and unlock the vault first: its key "
                           "is not ready to keep the passwords of new packages."),
                       true);
            QCoreApplication::exec();
            return 0;
        }
        password = promptPassword(app, true, QString());
        if (password.isNull())
            return 0;
    }
    QList<QFileInfo> files;
    for (const QString &path : request.files)
        files.append(QFileInfo(path));
    runShellOperation(
        app, [&](PackController *controller) { controller->pack(files, dest, password); }, dest,
        true);
    return 0;
}

} // namespace

int runShellLaunched(QCoreApplication *app, const LaunchRequest &request)
{
    switch (request.mode) {
    case LaunchRequest::Extract:
        extractOne(app, request);
        forgetVaultKey();
        return 0;
    case LaunchRequest::ExtractBatch:
        extractBatch(app, request);
        forgetVaultKey();
        return 0;
    case LaunchRequest::Pack:
        return pack(app, request);
    case LaunchRequest::Window:
    case LaunchRequest::Browse:
    case LaunchRequest::Quit:
        break;
    }
    return 0;
}

#include "shellflow.moc"
