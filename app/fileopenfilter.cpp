/*
 * Passes each file-open event's local path to the registered FilePicker and stops the event there.
 */
#include "fileopenfilter.h"

#include "filepicker.h"
#include "qmlregistration.h"

#include <QFileOpenEvent>
#include <QUrl>

bool FileOpenFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);

    const auto *open = static_cast<QFileOpenEvent *>(event);
    QString path = open->file();
    // Some events carry only a URL; a local one is turned into a path.
    if (path.isEmpty() && open->url().isLocalFile())
        path = open->url().toLocalFile();
    FilePicker *picker = filePickerInstance();
    if (!path.isEmpty() && picker)
        picker->receiveFile(path);
    return true;
}
