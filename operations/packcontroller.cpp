/*
 * Turns the interface's requests into one NvxWorker thread at a time and turns that worker's
 * signals into this controller's properties and result signals. Every starter refuses while
 * isRunning_ is set; startWorker then resets the bars and the detail, records the worker as
 * worker_, connects its signals and starts it, and each handler first drops signals whose sender
 * is not worker_. The worker's single fraction becomes one bar, or two for a .nvx package, and its
 * activity becomes the entry and byte counts, which sampleRates smooths into a speed and a time
 * left. A run ends when the thread's finished signal arrives, or at once on cancel, which waits
 * for the thread and disconnects it. The remaining methods are queries passed on to the nvx engine
 * and the saved-password store.
 */
#include "packcontroller.h"

#include "desktopnotifier.h"
#include "filereveal.h"
#include "nvx.h"
#include "nvxworker.h"
#include "userdata.h"

#include <QMetaMethod>

#include <algorithm>

PackController::PackController(QObject *parent) : QObject(parent) {}

PackController::~PackController()
{
    // Waits for a worker that is still running so that the thread object is never deleted while
    // its run() goes on; this does not ask it to stop, so it blocks until the operation ends by
    // itself.
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

void PackController::setTwoStage(bool twoStage)
{
    // Emits only on a real change, so repeated starts of the same kind do not disturb the bound
    // view.
    if (twoStage_ == twoStage)
        return;
    twoStage_ = twoStage;
    emit twoStageChanged();
}

void PackController::setStatusText(const QString &text)
{
    statusText_ = text;
    emit statusTextChanged();
}

bool PackController::pack(const QList<QFileInfo> &files, const QString &destName,
                          const QString &password)
{
    QStringList paths;
    paths.reserve(files.size());
    for (const QFileInfo &file : files)
        paths.append(file.absoluteFilePath());
    return packPaths(paths, destName, password);
}

bool PackController::packPaths(const QStringList &paths, const QString &destName,
                               const QString &password)
{
    if (isRunning_)
        return false;
    // Two bars only when the destination ends in .nvx, in any case: "Out.NVX" counts, "out.zip"
    // does not.
    setTwoStage(destName.endsWith(QStringLiteral(".nvx"), Qt::CaseInsensitive));
    // Stored before startWorker, which clears it for every mode but Pack, so it survives to be
    // handed out with packSucceeded.
    currentPassword_ = password;
    return startWorker(new NvxWorker(NvxWorker::Pack, paths, destName, password), destName);
}

bool PackController::extract(const QString &sourceName, const QString &destPath,
                             const QString &password)
{
    if (isRunning_)
        return false;
    setTwoStage(sourceName.endsWith(QStringLiteral(".nvx"), Qt::CaseInsensitive));
    return startWorker(
        new NvxWorker(NvxWorker::Extract, QStringList{sourceName}, destPath, password),
        sourceName);
}

bool PackController::extractSelected(const QString &sourceName, const QString &destPath,
                                     const QString &password, const QStringList &names)
{
    // An empty selection is refused outright rather than read as the whole archive.
    if (isRunning_ || names.isEmpty())
        return false;
    setTwoStage(sourceName.endsWith(QStringLiteral(".nvx"), Qt::CaseInsensitive));
    auto *worker = new NvxWorker(NvxWorker::Extract, QStringList{sourceName}, destPath, password);
    worker->setSelection(names);
    return startWorker(worker, sourceName);
}

bool PackController::extractBatch(const QStringList &sources, const QStringList &passwords,
                                  const QString &baseDir, bool subfolder)
{
    if (isRunning_)
        return false;
    // A batch and a change always show one bar, even when the archives are .nvx packages.
    setTwoStage(false);
    // Set here because startWorker replaces currentArchives_ only for modes other than Batch;
    // notifyEnd names these archives.
    currentArchives_ = sources;
    return startWorker(
        new NvxWorker(NvxWorker::Batch, sources, baseDir, QString(), subfolder, passwords),
        sources.value(0));
}

bool PackController::change(const QString &archive, const QString &password,
                            const ArchiveChange &change)
{
    if (isRunning_)
        return false;
    setTwoStage(false);
    auto *worker = new NvxWorker(NvxWorker::Change, QStringList{archive}, archive, password);
    worker->setChange(change);
    return startWorker(worker, archive);
}

QStringList PackController::savedTriesFrom(const QString &first)
{
    const QStringList order = UserData::instance()->passwordsToTry();
    const qsizetype at = order.indexOf(first);
    // Example: with the try order {a, b, c, d}, first "b" gives {b, c, d}; a first not in the
    // order, "x", gives just {x}. A repeated password is found at its first place.
    return QStringList{first} + (at < 0 ? QStringList() : order.mid(at + 1));
}

bool PackController::extractWithSavedPassword(const QString &sourceName, const QString &destPath,
                                              const QString &password)
{
    if (isRunning_)
        return false;
    setTwoStage(sourceName.endsWith(QStringLiteral(".nvx"), Qt::CaseInsensitive));
    // The worker gets no password of its own; the single tries list, led by `password`, supplies
    // it.
    auto *worker = new NvxWorker(NvxWorker::Extract, QStringList{sourceName}, destPath, QString());
    worker->setSavedTries({savedTriesFrom(password)});
    return startWorker(worker, sourceName);
}

bool PackController::extractBatchWithSaved(const QStringList &sources, const QStringList &passwords,
                                           const QList<bool> &fromSaved, const QString &baseDir,
                                           bool subfolder)
{
    if (isRunning_)
        return false;
    setTwoStage(false);
    QList<QStringList> tries;
    // One tries list per source; where `fromSaved` or `passwords` is shorter than `sources`,
    // value() yields false or an empty string, so that archive gets an empty list and keeps its
    // own password.
    for (qsizetype i = 0; i < sources.size(); ++i)
        tries.append(fromSaved.value(i) ? savedTriesFrom(passwords.value(i)) : QStringList());
    auto *worker =
        new NvxWorker(NvxWorker::Batch, sources, baseDir, QString(), subfolder, passwords);
    worker->setSavedTries(tries);
    currentArchives_ = sources;
    return startWorker(worker, sources.value(0));
}

bool PackController::startWorker(NvxWorker *worker, const QString &archive)
{
    // Checked again here because the worker is already built: a refused start deletes it, so
    // nothing leaks.
    if (isRunning_) {
        delete worker;
        return false;
    }
    currentArchive_ = archive;
    // A single operation names just its one archive for the desktop notification.
    if (worker->mode() != NvxWorker::Batch)
        currentArchives_ = QStringList{archive};
    if (worker->mode() != NvxWorker::Pack)
        currentPassword_.clear();
    // Bars, status and detail are reset before isRunningChanged, so the view never shows the
    // previous operation's figures for the new one.
    firstProgress_ = 0;
    secondProgress_ = 0;
    statusText_.clear();
    emit firstProgressChanged();
    emit secondProgressChanged();
    emit statusTextChanged();
    resetDetail();
    // Set before the change is announced: what runs is read from it.
    worker_ = worker;
    isRunning_ = true;
    emit isRunningChanged();

    // The worker emits from its own thread, so these connections are queued and every handler runs
    // on the controller's thread.
    connect(worker, &NvxWorker::progress, this, &PackController::onCoreProgress);
    connect(worker, &NvxWorker::succeeded, this, &PackController::onWorkerSucceeded);
    connect(worker, &NvxWorker::failed, this, &PackController::onWorkerFailed);
    connect(worker, &QThread::finished, this, &PackController::onWorkerFinished);
    connect(worker, &NvxWorker::activity, this, &PackController::onWorkerActivity);
    connect(worker, &NvxWorker::overwriteQuestion, this, [this, worker](const QString &path) {
        // A question from a worker that is no longer current is ignored.
        if (worker != worker_)
            return;
        // With nothing connected to overwriteAsked the worker would wait for ever, so it is
        // answered at once with 1, keeping the user's file.
        if (!isSignalConnected(QMetaMethod::fromSignal(&PackController::overwriteAsked)))
            worker->answerOverwrite(1, false);
        else
            emit overwriteAsked(path);
    });
    connect(worker, &NvxWorker::savedPasswordWorked, this,
            &PackController::onWorkerSavedPasswordWorked);
    connect(worker, &NvxWorker::savedPasswordsFailed, this,
            &PackController::onWorkerSavedPasswordsFailed);
    connect(worker, &NvxWorker::passwordRefused, this, [this, worker] {
        // Only the current worker's refusal reaches the caller; the status text is left as it is.
        if (worker == worker_)
            emit changePasswordRefused();
    });
    setStatusText(worker->mode() == NvxWorker::Pack     ? tr("Packing...")
                  : worker->mode() == NvxWorker::Change ? tr("Changing...")
                                                        : tr("Extracting..."));
    // Started last, so every connection is in place before the first signal can be emitted.
    worker->start();
    return true;
}

bool PackController::isFromStaleWorker() const
{
    const QObject *from = sender();
    // A null sender means a direct call, not a signal, and is treated as current; any other worker
    // than worker_ is stale.
    return from && from != worker_;
}

bool PackController::currentIsPack() const
{
    return worker_ && worker_->mode() == NvxWorker::Pack;
}

bool PackController::currentIsChange() const
{
    return worker_ && worker_->mode() == NvxWorker::Change;
}

void PackController::onCoreProgress(double fraction)
{
    if (isFromStaleWorker())
        return;
    // Example with two bars: fraction 0.25 gives 0.5 and 0; fraction 0.75 gives 1.0 and 0.5; at
    // 0.5 the first bar is full and the second still empty.
    if (twoStage_) {
        firstProgress_ = std::min(2 * fraction, 1.0);
        secondProgress_ = fraction <= 0.5 ? 0.0 : std::min(2 * (fraction - 0.5), 1.0);
    } else {
        firstProgress_ = fraction;
        secondProgress_ = 0;
    }
    fraction_ = fraction;
    // A pack's bytes follow its fraction at once, not only at the worker's next report; so do
    // a package's, whose two passes count as one.
    if ((currentIsPack() || twoStage_) && bytesTotal_ > 0) {
        // Example: a total of 1,000,000 bytes at fraction 0.4 shows 400,000 bytes done.
        bytesDone_ = qint64(fraction * double(bytesTotal_));
        emit detailChanged();
    }
    emit firstProgressChanged();
    emit secondProgressChanged();
    sampleRates();
}

void PackController::resetDetail()
{
    currentEntry_.clear();
    bytesDone_ = 0;
    bytesTotal_ = -1;
    bytesPerSecond_ = 0;
    secondsLeft_ = -1;
    fraction_ = 0;
    // The clock runs from the start of each operation: the sampling times, the settle delay and
    // notifyEnd's threshold are all measured from here.
    clock_.start();
    sampleAt_ = 0;
    sampleBytes_ = 0;
    sampleFraction_ = 0;
    fractionRate_ = 0;
    emit detailChanged();
}

void PackController::onWorkerActivity(const QString &entry, qint64 done, qint64 total)
{
    if (isFromStaleWorker())
        return;
    if (!entry.isEmpty())
        currentEntry_ = entry;
    if (twoStage_ && !currentIsPack()) {
        // A package is read twice (the sealed layer, then the files in it), each pass counting
        // from 0: the package's size stands for the whole, worked through as the fraction says.
        if (bytesTotal_ <= 0 && total > 0)
            bytesTotal_ = total;
        if (bytesTotal_ > 0)
            bytesDone_ = qint64(fraction_ * double(bytesTotal_));
    } else {
        // Otherwise the worker's figures are taken as they are, -1 for an unknown total included.
        bytesDone_ = done;
        bytesTotal_ = total;
    }
    emit detailChanged();
    sampleRates();
}

void PackController::sampleRates()
{
    // Samples half a second apart, each weighing 30 % against the history: a steady figure
    // rather than one that jumps with every block.
    constexpr qint64 sampleMs = 500;
    constexpr double weight = 0.3;
    // Time left is shown only once the speed has had this long to settle.
    constexpr qint64 settleMs = 2000;
    const qint64 now = clock_.elapsed();
    // Calls closer than half a second to the last sample change nothing, so frequent reports cost
    // little.
    if (now - sampleAt_ < sampleMs)
        return;
    const double seconds = double(now - sampleAt_) / 1000.0;
    // Bytes that count from 0 again (a batch's next archive): its first sample only starts
    // afresh.
    if (bytesDone_ >= sampleBytes_) {
        const double speed = double(bytesDone_ - sampleBytes_) / seconds;
        // Example: a smoothed 10 MB/s and a new sample of 20 MB/s give 0.3 × 20 + 0.7 × 10 = 13
        // MB/s; the first sample, with nothing before it, is taken as is.
        bytesPerSecond_ = bytesPerSecond_ > 0 ? weight * speed + (1 - weight) * bytesPerSecond_
                                              : speed;
    }
    if (fraction_ >= sampleFraction_) {
        const double rate = (fraction_ - sampleFraction_) / seconds;
        fractionRate_ = fractionRate_ > 0 ? weight * rate + (1 - weight) * fractionRate_ : rate;
    }
    sampleAt_ = now;
    sampleBytes_ = bytesDone_;
    sampleFraction_ = fraction_;
    // The fraction runs evenly only where the engine knows the total; without one it is a
    // curve that slows down, and no estimate is better than a wrong one.
    secondsLeft_ = now >= settleMs && bytesTotal_ > 0 && fractionRate_ > 0 && fraction_ < 1
                       ? (1 - fraction_) / fractionRate_
                       : -1;
    emit detailChanged();
}

void PackController::onWorkerSucceeded(const QString &dest, const QStringList &notes)
{
    if (isFromStaleWorker())
        return;
    // A change is checked first and ends with an empty status and no desktop notification;
    // isRunning stays true until the thread's finished signal.
    if (currentIsChange()) {
        setStatusText(QString());
        emit changeSucceeded(dest);
    } else if (currentIsPack()) {
        setStatusText(tr("Pack succeeded!"));
        notifyEnd(true, true);
        // Copied and cleared before the signal, so the pack's password is held by the controller
        // no longer than needed.
        const QString password = currentPassword_;
        currentPassword_.clear();
        emit packSucceeded(dest, password, notes);
    } else {
        setStatusText(tr("Extract succeeded!"));
        notifyEnd(false, true);
        emit extractSucceeded(dest, notes);
    }
}

void PackController::onWorkerFailed(const QString &message)
{
    if (isFromStaleWorker())
        return;
    if (currentIsChange()) {
        setStatusText(QString());
        emit changeFailed(message);
    } else if (currentIsPack()) {
        setStatusText(tr("Pack failed: %1").arg(message));
        notifyEnd(true, false);
        emit packFailed(message);
    } else {
        setStatusText(tr("Extract failed: %1").arg(message));
        notifyEnd(false, false);
        emit extractFailed(message);
    }
}

void PackController::onWorkerSavedPasswordWorked(const QString &password)
{
    if (isFromStaleWorker())
        return;
    // The password is recorded in the store before listeners hear of it, so they read the updated
    // order.
    UserData::instance()->recordUsed(password);
    emit savedPasswordUsed(password);
}

void PackController::onWorkerSavedPasswordsFailed()
{
    if (isFromStaleWorker())
        return;
    // The status is emptied because the caller asks for another password; nothing else follows
    // from this worker.
    setStatusText(QString());
    emit savedPasswordsRejected();
}

void PackController::onWorkerFinished()
{
    if (isFromStaleWorker())
        return;
    if (worker_) {
        // deleteLater, not delete: this slot runs from the worker's own finished signal, and
        // deleting the sender inside its signal is not allowed.
        worker_->deleteLater();
        worker_ = nullptr;
    }
    currentPassword_.clear();
    // The flag is checked so that isRunningChanged is emitted once, even if cancel already cleared
    // it.
    if (isRunning_) {
        isRunning_ = false;
        emit isRunningChanged();
    }
}

void PackController::answerOverwrite(int choice, bool forAll)
{
    if (worker_)
        worker_->answerOverwrite(choice, forAll);
}

void PackController::cancel()
{
    // A worker that has already finished is left to onWorkerFinished, which ends the run the
    // normal way.
    if (!worker_ || !worker_->isRunning())
        return;
    // Cooperative: the engine stops at its next block and removes its own
    // temporary files; the thread is never killed.
    worker_->requestCancel();
    // Blocks the calling thread until the engine reaches its next block and run() returns.
    worker_->wait();
    // Whatever the worker queued before it stopped must not reach the user.
    worker_->disconnect(this);
    worker_->deleteLater();
    worker_ = nullptr;
    currentPassword_.clear();
    if (isRunning_) {
        isRunning_ = false;
        emit isRunningChanged();
    }
    emit cancelled();
}

void PackController::notifyEnd(bool isPack, bool ok) const
{
    // Notifies only when the operation took at least the notifier's threshold and the application
    // was in the background; changes never call this.
    if (!clock_.isValid() || clock_.elapsed() < DesktopNotifier::threshold() ||
        !DesktopNotifier::appInBackground())
        return;
    const QString summary = isPack ? (ok ? tr("Pack succeeded") : tr("Pack failed"))
                                   : (ok ? tr("Extraction succeeded") : tr("Extraction failed"));
    QStringList names;
    for (const QString &archive : currentArchives_)
        names.append(QFileInfo(archive).fileName());
    // A batch names its first few archives.
    constexpr qsizetype shown = 3;
    // Example: five archives a to e give "a, b, c, …"; three or fewer are all named without the
    // ellipsis.
    QString body = names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        body += QStringLiteral(", \u2026");
    DesktopNotifier::notify(summary, body, !ok);
}

void PackController::showInFolder(const QString &path) const
{
    revealInFileManager(path);
}

QString PackController::archiveKind(const QString &path) const
{
    // The engine takes UTF-8 paths and returns its kind name as Latin-1 text.
    return QString::fromLatin1(nvx::kindName(nvx::kindOfPath(path.toUtf8().constData())));
}

bool PackController::archiveSupported(const QString &path) const
{
    return nvx::pathIsSupported(path.toUtf8().constData());
}

bool PackController::archiveNeedsPassword(const QString &path) const
{
    return nvx::pathNeedsPassword(path.toUtf8().constData());
}

bool PackController::passwordOpens(const QString &archive, const QString &password) const
{
    // An empty password is never tried against the archive and counts as not opening it.
    return !password.isEmpty() &&
           nvx::passwordOpens(archive.toUtf8().constData(), password.toUtf8().constData());
}

QString PackController::savedPasswordFor(const QString &archive) const
{
    // Tries the saved passwords in the store's order and stops at the first the archive proves, so
    // each check reads the archive once more.
    for (const QString &password : UserData::instance()->passwordsToTry()) {
        if (passwordOpens(archive, password))
            return password;
    }
    return QString();
}

int PackController::formatCaps(const QString &dest) const
{
    return nvx::capsOfKind(nvx::kindOfPath(dest.toUtf8().constData()));
}

bool PackController::formatCanEncrypt(const QString &dest) const
{
    return (formatCaps(dest) & nvx::CapEncrypt) != 0;
}

bool PackController::formatRequiresPassword(const QString &dest) const
{
    // Only the nvx kind demands a password; other kinds that can encrypt leave it optional.
    return nvx::kindOfPath(dest.toUtf8().constData()) == nvx::Nvx;
}

bool PackController::formatIsSingleStream(const QString &dest) const
{
    const nvx::ArchiveKind kind = nvx::kindOfPath(dest.toUtf8().constData());
    // Any kind whose enum value lies from Gz to Zst inclusive counts as single-stream.
    return kind >= nvx::Gz && kind <= nvx::Zst;
}

bool PackController::packInputsFit(const QStringList &paths, const QString &dest) const
{
    // Kinds that hold many entries accept any non-empty list; a single-stream kind takes exactly
    // one path that is a file, so two files into a .gz, or one folder, are refused.
    if (!formatIsSingleStream(dest))
        return !paths.isEmpty();
    return paths.size() == 1 && QFileInfo(paths.first()).isFile();
}
