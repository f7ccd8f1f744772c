#include "nvxworker.h"

#include "cancel.h"
#include "nvx.h"

#include <exception>
#include <vector>

NvxWorker::NvxWorker(int mode, const QStringList &paths, const QString &dest,
                     const QString &password, QObject *parent)
    : QThread(parent), mode_(mode), paths_(paths), dest_(dest), password_(password)
{
}

NvxWorker::NvxWorker(int mode, const QStringList &paths, const QString &dest,
                     const QString &password, bool subfolder, const QStringList &passwords,
                     QObject *parent)
    : QThread(parent), mode_(mode), paths_(paths), dest_(dest), password_(password),
      subfolder_(subfolder), passwords_(passwords)
{
}

void NvxWorker::reportProgress(double fraction, void *user)
{
    emit static_cast<NvxWorker *>(user)->progress(fraction);
}

void NvxWorker::reportBatchProgress(double fraction, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    const int total = worker->total_ > 0 ? worker->total_ : 1;
    emit worker->progress((worker->currentIndex_ + fraction) / total);
}

QString NvxWorker::messageForResult(int result)
{
    switch (result) {
    case nvx::CannotOpen:
        return tr("Cannot open file");
    case nvx::WrongPasswordOrCorrupt:
        return tr("Wrong password or corrupt file");
    case nvx::UnsupportedFormat:
        return tr("Unsupported format");
    default:
        return tr("Operation failed");
    }
}

void NvxWorker::run()
{
    // The engine polls this thread's flag at every block of work.
    const nvx::CancelScope scope(&cancelled_);
    try {
        runOperation();
    } catch (const std::exception &error) {
        if (!isCancelled())
            emit failed(QString::fromUtf8(error.what()));
    } catch (...) {
        if (!isCancelled())
            emit failed(tr("Operation failed"));
    }
}

void NvxWorker::runOperation()
{
    const QByteArray password = password_.toUtf8();
    if (mode_ == Batch) {
        runBatch();
        return;
    }
    int result = nvx::InvalidRequest;
    if (mode_ == Extract && !savedTries_.value(0).isEmpty()) {
        QString worked;
        result = extractTrying(paths_.value(0), dest_, savedTries_.value(0),
                               &NvxWorker::reportProgress, worked);
        if (isCancelled())
            return;
        if (result == nvx::WrongPasswordOrCorrupt) {
            emit savedPasswordsFailed();
            return;
        }
        if (result == nvx::Ok)
            emit savedPasswordWorked(worked);
    } else if (mode_ == Extract) {
        const QByteArray archive = paths_.isEmpty() ? QByteArray() : paths_.first().toUtf8();
        result = nvx::extractArchive(archive.constData(), dest_.toUtf8().constData(),
                                     password.constData(), &NvxWorker::reportProgress, this);
    } else {
        std::vector<QByteArray> utf8;
        utf8.reserve(static_cast<size_t>(paths_.size()));
        for (const QString &path : paths_)
            utf8.push_back(path.toUtf8());
        std::vector<const char *> pointers;
        for (const QByteArray &path : utf8)
            pointers.push_back(path.constData());
        result = nvx::packArchive(pointers.data(), static_cast<int>(pointers.size()),
                                  dest_.toUtf8().constData(), password.constData(),
                                  &NvxWorker::reportProgress, this);
    }
    if (isCancelled())
        return;
    if (result == nvx::Ok)
        emit succeeded(dest_);
    else
        emit failed(messageForResult(result));
}

int NvxWorker::extractTrying(const QString &archive, const QString &dest, const QStringList &tries,
                             void (*progress)(double, void *), QString &worked)
{
    const QByteArray archiveName = archive.toUtf8();
    const QByteArray destName = dest.toUtf8();
    int result = nvx::WrongPasswordOrCorrupt;
    for (qsizetype i = 0; i < tries.size() && !isCancelled(); ++i) {
        const QByteArray password = tries.at(i).toUtf8();
        // Only a password the archive proves right writes anything.
        if (i > 0 && !nvx::passwordOpens(archiveName.constData(), password.constData()))
            continue;
        result = nvx::extractArchive(archiveName.constData(), destName.constData(),
                                     password.constData(), progress, this);
        if (result == nvx::Ok)
            worked = tries.at(i);
        if (result != nvx::WrongPasswordOrCorrupt)
            break;
    }
    return result;
}
