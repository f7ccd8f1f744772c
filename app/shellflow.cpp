#include "shellflow.h"

#include "launchmode.h"
#include "nvx.h"
#include "packcontroller.h"
#include "qmlregistration.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QUrl>

namespace {

bool registered = false;
QPointer<QQmlApplicationEngine> engine;
QPointer<QObject> progressWindow;
QPointer<QObject> resultWindow;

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

} // namespace

void PasswordHelper::onAccepted()
{
    password = window->property("enteredPassword").toString();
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

QString promptPassword(QCoreApplication *app, bool forPack, const QString &promptName)
{
    ensureShellEngine(app);
    QObject *window = createDialog("PasswordDialog");
    if (!window)
        return QString();

    window->setProperty("isForPack", forPack);
    window->setProperty("promptName", promptName);

    PasswordHelper helper(window);
    QObject::connect(window, SIGNAL(accepted()), &helper, SLOT(onAccepted()));
    QObject::connect(window, SIGNAL(rejected()), &helper, SLOT(onRejected()));
    QMetaObject::invokeMethod(window, "show");
    QCoreApplication::exec();

    const QString result = helper.accepted ? helper.password : QString();
    delete window;
    return result;
}

bool runShellOperation(QCoreApplication *app, const ShellOperation &operation)
{
    ensureShellEngine(app);
    if (!progressWindow && engine)
        progressWindow = createDialog("ProgressDialog");

    PackController *controller = packControllerInstance();
    if (!controller) {
        qWarning("Failed to get PackController singleton");
        return false;
    }

    // The connections of this run only: a later run makes its own.
    QObject run;
    QObject::connect(
        controller, &PackController::packSucceeded, &run, [app](const QString &destName) {
            showResult(app,
                       QCoreApplication::translate("MainWindow", "Pack succeeded!\nFile saved: %1")
                           .arg(destName),
                       false);
        });
    QObject::connect(controller, &PackController::extractSucceeded, &run,
                     [app](const QString &destPath) {
                         showResult(app,
                                    QCoreApplication::translate(
                                        "MainWindow", "Extract succeeded!\nFiles extracted to: %1")
                                        .arg(destPath),
                                    false);
                     });
    QObject::connect(controller, &PackController::packFailed, &run,
                     [app](const QString &message) { showResult(app, message, true); });
    QObject::connect(controller, &PackController::extractFailed, &run,
                     [app](const QString &message) { showResult(app, message, true); });
    bool rejected = false;
    QObject::connect(controller, &PackController::savedPasswordsRejected, &run, [&rejected] {
        rejected = true;
        if (progressWindow)
            QMetaObject::invokeMethod(progressWindow, "close");
        endRun();
    });

    if (progressWindow)
        QMetaObject::invokeMethod(progressWindow, "show");
    operation(controller);
    QCoreApplication::exec();
    return rejected;
}

void showResult(QCoreApplication *app, const QString &message, bool isError)
{
    if (progressWindow)
        QMetaObject::invokeMethod(progressWindow, "close");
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

// A saved password that the archive proves right, else the prompt's answer.
ExtractPassword passwordForExtract(QCoreApplication *app, const QString &archive)
{
    // The controller exists once the engine is set up; the prompt would set it up anyway.
    ensureShellEngine(app);
    if (const PackController *controller = packControllerInstance()) {
        const QString saved = controller->savedPasswordFor(archive);
        if (!saved.isNull())
            return {saved, true};
    }
    return {promptPassword(app, false, QFileInfo(archive).fileName()), false};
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
        const bool rejected = runShellOperation(app, [&](PackController *controller) {
            controller->extractWithSavedPassword(request.archive, dest, chosen.password);
        });
        if (!rejected)
            return 0;
        // Proven on the archive, yet no saved password extracted it: the user is asked.
        chosen.password = promptPassword(app, false, QFileInfo(request.archive).fileName());
        if (chosen.password.isNull())
            return 0;
    }
    runShellOperation(app, [&](PackController *controller) {
        controller->extract(request.archive, dest, chosen.password);
    });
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
    runShellOperation(app, [&](PackController *controller) {
        controller->extractBatchWithSaved(archives, passwords, fromSaved, request.folder,
                                          request.subfolder);
    });
    return 0;
}

int pack(QCoreApplication *app, const LaunchRequest &request)
{
    // The destination is settled before the prompt.
    const QString dest = packDestination(request);
    QString password;
    if (request.askPassword) {
        password = promptPassword(app, true, QString());
        if (password.isNull())
            return 0;
    }
    QList<QFileInfo> files;
    for (const QString &path : request.files)
        files.append(QFileInfo(path));
    runShellOperation(app,
                      [&](PackController *controller) { controller->pack(files, dest, password); });
    return 0;
}

} // namespace

int runShellLaunched(QCoreApplication *app, const LaunchRequest &request)
{
    switch (request.mode) {
    case LaunchRequest::Extract:
        return extractOne(app, request);
    case LaunchRequest::ExtractBatch:
        return extractBatch(app, request);
    case LaunchRequest::Pack:
        return pack(app, request);
    case LaunchRequest::Window:
    case LaunchRequest::Quit:
        break;
    }
    return 0;
}

#include "shellflow.moc"
