#pragma once

#include <QObject>
#include <QString>

// Opens files and folders with the desktop's default handler.
class FileOpener : public QObject
{
    Q_OBJECT

public:
    explicit FileOpener(QObject *parent = nullptr);

    Q_INVOKABLE void openExternally(const QString &filePath);
    Q_INVOKABLE void shareFile(const QString &filePath);

signals:
    void failed(const QString &message);

private:
    void open(const QString &path);
};
