// The shell-launched mode: one pack or extract operation with only a password prompt, a progress
// window and a result window, each window's wait a run of the application's event loop.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class PackController;
class QCoreApplication;
class QQmlApplicationEngine;
struct LaunchRequest;

// Starts one operation on the controller. Its captures must outlive the operation's run.
using ShellOperation = std::function<void(PackController *)>;

// Turns the password window's answer into the end of the prompt's event-loop run.
class PasswordHelper : public QObject {
    Q_OBJECT

  public:
    explicit PasswordHelper(QObject *window) : window(window) {}

    QString password;
    QString master; // typed in the master-password field, when the window showed one
    bool accepted = false;
    bool copied = false; // a generated password, copied to the clipboard
    QObject *window;

  public slots:
    void onAccepted();
    void onRejected();
};

// Registers the QML module (once per process) and creates the engine the dialogs come from.
void ensureShellEngine(QCoreApplication *app);

// The master password asked in the password window, for sealed saved passwords.
struct MasterPrompt {
    bool wrong = false;  // the last one typed did not open the vault: say so
    QString entered;     // what was typed; empty when the user skipped to the archive's password
};

// The password the user accepted, or a null string when the window was declined or could not
// be created.
// With `verifyPath`, a password that package does not take is refused in the dialog and asked
// again. With `master`, the window first asks for the master password instead (a null result
// then, and the master password in `master`), unless the user skips to the archive's password.
QString promptPassword(QCoreApplication *app, bool forPack, const QString &promptName,
                       const QString &verifyPath = QString(), MasterPrompt *master = nullptr);

// Runs the operation with the progress window; returns once the result window is dismissed, at
// once when there is no controller. True when the operation instead ran out of saved passwords
// (no result window: the caller asks for one).
// `archive` and `isPack` name the work in the progress window from its first frame.
bool runShellOperation(QCoreApplication *app, const ShellOperation &operation,
                       const QString &archive = QString(), bool isPack = false);

// Puts the result window in the progress window's place. A success's revealPath (the file or
// folder it made) is offered to the user as "Open folder".
void showResult(QCoreApplication *app, const QString &message, bool isError,
                const QString &revealPath = QString());

// Carries out a shell-launched request (prompts, then the operation). Always returns 0.
int runShellLaunched(QCoreApplication *app, const LaunchRequest &request);

// The engine of the shell-launched mode, null until ensureShellEngine.
QQmlApplicationEngine *shellEngine();
