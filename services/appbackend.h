#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

class QWidget;

// What the QML screens take from Qt Widgets and the platform: file and folder choosers, message
// boxes, the clipboard, password generation and strength, and the string settings store.
// Every call is synchronous on the GUI thread; dialogs block until closed.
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

    Q_INVOKABLE QStringList getOpenFileNames(const QString &caption = QString());
    Q_INVOKABLE QStringList getExistingDirectories(const QString &caption = QString());
    Q_INVOKABLE QString getSaveFileName(const QString &caption = QString(),
                                        const QString &filter = QString());
    Q_INVOKABLE QString getExistingDirectory(const QString &caption = QString(),
                                             const QString &dir = QString());
    Q_INVOKABLE QString generateRandomPassword() const;
    Q_INVOKABLE bool isStrongPassword(const QString &pw) const;
    Q_INVOKABLE void copyToClipboard(const QString &text);
    Q_INVOKABLE void showMessageBox(const QString &title, const QString &message,
                                    const QString &type = QStringLiteral("info"));
    // A question whose Yes destroys or replaces something: No is the default answer.
    Q_INVOKABLE bool confirm(const QString &title, const QString &message);
    Q_INVOKABLE bool fileExists(const QString &path) const;
    Q_INVOKABLE QString getSetting(const QString &key,
                                   const QString &defaultValue = QString()) const;
    Q_INVOKABLE void setSetting(const QString &key, const QString &value);

  signals:
    void mainWindowChanged();

  private:
    QPointer<QQuickWindow> m_mainWindow;
    // Never shown: the parent of every dialog, kept on top of the QML windows.
    QWidget *m_dialogParent;
};
