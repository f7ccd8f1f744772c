#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Shows the platform's file choosers and holds a file handed to the running
// program by the system until the user interface collects it.
class FilePicker : public QObject
{
    Q_OBJECT

public:
    explicit FilePicker(QObject *parent = nullptr);

    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void pickArchive();
    Q_INVOKABLE QString takePendingFile();

    // For the application's file-open event filter: keeps the path as the
    // pending file (replacing one nobody collected) and announces it.
    void receiveFile(const QString &path);

signals:
    void picked(const QStringList &paths);
    void cancelled();
    void fileReceived(const QString &path);

private:
    QString m_pendingFile;
};
