#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

class QDialog;
class QWindow;

// What the QML screens take from Qt Widgets and the platform: file and folder choosers, message
// boxes, the clipboard, password generation and strength, and the string settings store.
// Every call is synchronous on the GUI thread; dialogs block until closed. Each dialog belongs to
// the window it was asked from (centred on it, above it, which gets the keyboard back after);
// choosers start in the folder last chosen from, else in the home folder.
class AppBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QQuickWindow *mainWindow READ mainWindow WRITE setMainWindow NOTIFY mainWindowChanged)

  public:
    explicit AppBackend(QObject *parent = nullptr);
    ~AppBackend() override;

    QQuickWindow *mainWindow() const { return m_mainWindow; }
    void setMainWindow(QQuickWindow *window);

    // The 71 characters of generated passwords: no 0, 1, I, O, l or o.
    static const QString passwordAlphabet;

    // Before the window first shows: its size and minimum fitted to the screen, or the size,
    // place and maximised state it had when last closed on the same screens; remembered again
    // when it closes.
    Q_INVOKABLE void placeWindow(QQuickWindow *window);

    Q_INVOKABLE QStringList getOpenFileNames(const QString &caption = QString());
    Q_INVOKABLE QStringList getExistingDirectories(const QString &caption = QString());
    Q_INVOKABLE QString getSaveFileName(const QString &caption = QString(),
                                        const QString &filter = QString());
    // One existing file, the chooser showing only what `filter` names ("Archives (*.zip *.7z)").
    Q_INVOKABLE QString getOpenFileName(const QString &caption, const QString &filter);
    Q_INVOKABLE QString getExistingDirectory(const QString &caption = QString(),
                                             const QString &dir = QString());
    Q_INVOKABLE QString generateRandomPassword() const;
    Q_INVOKABLE bool isStrongPassword(const QString &pw) const;
    // How hard the password is to guess, 0 (at once) to 4 (very hard), from zxcvbn's estimate.
    Q_INVOKABLE int passwordStrength(const QString &pw) const;
    Q_INVOKABLE void copyToClipboard(const QString &text);
    Q_INVOKABLE void showMessageBox(const QString &title, const QString &message,
                                    const QString &type = QStringLiteral("info"));
    // A question whose Yes destroys or replaces something: No is the default answer.
    Q_INVOKABLE bool confirm(const QString &title, const QString &message);
    // A question with its own answers, the first the default, and Cancel (also Escape): the
    // index of the answer given, -1 for Cancel.
    Q_INVOKABLE int choose(const QString &title, const QString &message,
                           const QStringList &answers);
    Q_INVOKABLE bool fileExists(const QString &path) const;
    Q_INVOKABLE QString getSetting(const QString &key,
                                   const QString &defaultValue = QString()) const;
    Q_INVOKABLE void setSetting(const QString &key, const QString &value);

    // The settings key of the folder the choosers start in.
    static const QString lastFolderKey;

  signals:
    void mainWindowChanged();

  private:
    QWindow *dialogOwner() const;
    // Runs `dialog` modally as a child of the owner's window; the owner is active again after.
    int runDialog(QDialog &dialog);
    QString startFolder() const;
    void rememberFolder(const QString &folder);

    QPointer<QQuickWindow> m_mainWindow;
};
