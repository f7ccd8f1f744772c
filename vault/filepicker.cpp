/*
 * Shows parentless file dialogs and reports the choice through picked or cancelled. Separately, it
 * holds one path delivered from outside until takePendingFile collects it.
 */
#include "filepicker.h"

#include <QFileDialog>

FilePicker::FilePicker(QObject *parent)
    : QObject(parent)
{
}

void FilePicker::pickFiles()
{
#ifdef Q_OS_WIN
    const QString filter = tr("All files (*.*)");
#else
    // "*.*" would hide files without a dot outside Windows.
    const QString filter = tr("All files (*)");
#endif
    const QStringList paths = QFileDialog::getOpenFileNames(nullptr, tr("Select files"), QString(), filter);
    // An empty list means the dialog was cancelled.
    if (paths.isEmpty())
        emit cancelled();
    else
        emit picked(paths);
}

void FilePicker::pickArchive()
{
    const QString path = QFileDialog::getOpenFileName(nullptr, tr("Select archive"), QString(),
                                                      tr("Nuvrel / Zip (*.nvx *.zip)"));
    if (path.isEmpty())
        emit cancelled();
    else
        emit picked(QStringList{path});
}

QString FilePicker::takePendingFile()
{
    QString path;
    // Swapping hands back the path and empties the member, so a second call returns an empty
    // string.
    path.swap(m_pendingFile);
    return path;
}

void FilePicker::receiveFile(const QString &path)
{
    // An empty path is ignored and leaves any pending file in place.
    if (path.isEmpty())
        return;
    m_pendingFile = path;
    emit fileReceived(path);
}
