// Mode 2 of the worker: several archives, one after the other, each into the
// base folder or a uniquely named folder of its own below it.
#include "nvxworker.h"

#include "nvx.h"
#include "libarchive/volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

QString NvxWorker::chooseBatchFolder(const QString &archive)
{
    QString base = QFileInfo(archive).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("extracted");
    const QDir baseDir(dest_);
    QString candidate = base;
    for (int n = 1; baseDir.exists(candidate) || usedNames_.contains(candidate); ++n)
        candidate = base + QStringLiteral(" (%1)").arg(n);
    usedNames_.insert(candidate);
    // Made by the extraction itself, so that a failed one takes it away again.
    return baseDir.filePath(candidate);
}

void NvxWorker::runBatch()
{
    total_ = static_cast<int>(paths_.size());
    QStringList failedNames;
    QStringList reasons;
    // The volumes of one multi-volume set extract once, from its first volume.
    QSet<QString> setsDone;
    for (int i = 0; i < paths_.size(); ++i) {
        if (isCancelled())
            return;
        currentIndex_ = i;
        const QString first = QString::fromStdString(
            nvx::firstVolumeOf(paths_.at(i).toUtf8().toStdString()));
        if (!first.isEmpty()) {
            if (setsDone.contains(first))
                continue;
            setsDone.insert(first);
        }
        const QString archive = first.isEmpty() ? paths_.at(i) : first;
        const QString target = subfolder_ ? chooseBatchFolder(archive) : dest_;
        const QString password = i < passwords_.size() ? passwords_.at(i) : QString();
        const QStringList tries = savedTries_.value(i);
        QString worked;
        const int result =
            !tries.isEmpty()
                ? extractTrying(archive, target, tries, &NvxWorker::reportBatchProgress, worked)
                : extractOnce(archive, target, password, &NvxWorker::reportBatchProgress);
        if (isCancelled())
            return;
        if (result == nvx::Ok && !tries.isEmpty())
            emit savedPasswordWorked(worked);
        if (result != nvx::Ok) {
            failedNames.append(QFileInfo(archive).fileName());
            reasons.append(describeFailure(result, archive, tries.isEmpty() ? password : worked));
        }
    }
    emit progress(1.0);
    if (failedNames.isEmpty())
        emit succeeded(dest_, notes());
    else
        emit failed(tr("%1 of %2 archive(s) failed: %3")
                        .arg(failedNames.size())
                        .arg(total_)
                        .arg(failedNames.join(QStringLiteral(", "))) +
                    QLatin1Char('\n') + reasons.join(QLatin1Char('\n')));
}
