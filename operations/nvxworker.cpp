/*
 * Runs one archive operation on its own QThread: extracting, packing, changing an archive, or
 * extracting a batch. run() guards runOperation(), which dispatches by mode. Every engine call
 * gets a Job set up by prepare(), which wires in the cancel flag and static callbacks that receive
 * this worker as their user pointer. Those callbacks run on the engine's thread and collect
 * refusals, kept files, pack warnings, and entry and byte activity under mutexes. An overwrite
 * question blocks the engine until answerOverwrite() wakes it. At the end, notes() goes out with
 * succeeded(), or describeFailure() words the text for failed().
 */
#include "nvxworker.h"

#include "failuremessage.h"
#include "job/job.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <filesystem>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<QByteArray> utf8Of(const QStringList &strings)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(static_cast<size_t>(strings.size()));
    for (const QString &string : strings)
        utf8.push_back(string.toUtf8());
    return utf8;
}

// The pointers point into the QByteArrays from utf8Of(), so that vector must outlive this one and
// stay unchanged while it is used.
std::vector<const char *> pointersTo(const std::vector<QByteArray> &strings)
{
    std::vector<const char *> pointers;
    pointers.reserve(strings.size());
    for (const QByteArray &string : strings)
        pointers.push_back(string.constData());
    return pointers;
}

} // namespace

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

// The engine reports a fraction from 0 to 1. For a pack with measured inputs the bytes are derived
// from it: 40 MB of inputs at 0.25 gives 10 MB of 40 MB. A fraction of 1.0 forces the activity
// past the throttle.
void NvxWorker::reportProgress(double fraction, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    emit worker->progress(fraction);
    // libzip tells a pack's progress only as a fraction: the bytes follow from the inputs.
    if (worker->mode_ == Pack && worker->inputBytes_ >= 0) {
        {
            QMutexLocker lock(&worker->activityMutex_);
            worker->bytesDone_ = qint64(fraction * double(worker->inputBytes_));
            worker->bytesTotal_ = worker->inputBytes_;
        }
        worker->sendActivity(fraction >= 1.0);
    }
}

// Only the name is recorded here. The throttle in sendActivity() decides whether it is shown now.
void NvxWorker::noteEntry(const char *name, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    {
        QMutexLocker lock(&worker->activityMutex_);
        worker->entry_ = QString::fromUtf8(name);
    }
    worker->sendActivity(false);
}

// For a pack the engine's own byte counts are ignored.
void NvxWorker::noteBytes(std::int64_t done, std::int64_t total, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    if (worker->mode_ == Pack)
        return; // counted against the inputs instead (reportProgress)
    {
        QMutexLocker lock(&worker->activityMutex_);
        worker->bytesDone_ = done;
        worker->bytesTotal_ = total;
    }
    worker->sendActivity(false);
}

// A snapshot is taken under the lock and emitted after the lock is released, so the signal is
// never delivered while the mutex is held. Example: calls at 0, 40 and 120 ms emit at 0 and 120,
// and a forced call emits whenever it comes.
void NvxWorker::sendActivity(bool force)
{
    QString entry;
    qint64 done = 0;
    qint64 total = -1;
    {
        QMutexLocker lock(&activityMutex_);
        // Thousands of small entries a second would only flood the window.
        if (!force && lastActivity_.isValid() && !lastActivity_.hasExpired(100))
            return;
        lastActivity_.start();
        entry = entry_;
        done = bytesDone_;
        total = bytesTotal_;
    }
    emit activity(entry, done, total);
}

// Sums the sizes of the regular files a pack will read. An error on a path or a file skips it
// rather than failing, so the total can fall short and the byte progress is then an estimate.
qint64 NvxWorker::measureInputs() const
{
    namespace fs = std::filesystem;
    qint64 total = 0;
    std::error_code error;
    for (const QString &path : paths_) {
        const fs::path input(path.toStdString());
        if (fs::is_regular_file(fs::status(input, error))) {
            // A single input that is a link is followed (a single stream packs its target).
            const std::uintmax_t size = fs::file_size(input, error);
            if (!error)
                total += qint64(size);
            continue;
        }
        // symlink_status does not follow links, so a link to a folder is not walked and counts
        // nothing.
        if (!fs::is_directory(fs::symlink_status(input, error)))
            continue;
        // Links are stored as links, never followed: only regular files count.
        for (fs::recursive_directory_iterator it(
                 input, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end && !isCancelled(); it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
                const std::uintmax_t size = it->file_size(ignored);
                if (!ignored)
                    total += qint64(size);
            }
        }
        // A failed walk leaves error set, so it is cleared before the next input.
        error.clear();
    }
    return total;
}

// Maps one archive's fraction onto the whole batch. Example: index 1 of 4 at 0.5 gives 0.375. A
// total_ of 0 is treated as 1.
void NvxWorker::reportBatchProgress(double fraction, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    const int total = worker->total_ > 0 ? worker->total_ : 1;
    emit worker->progress((worker->currentIndex_ + fraction) / total);
}

// The engine calls these one at a time, from whatever thread it extracts on.
void NvxWorker::noteRefusal(const char *entryName, int why, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    QString reason;
    // Each refusal kind gets a translated reason, and a value outside these cases is recorded with
    // an empty reason.
    switch (static_cast<nvx::Refusal>(why)) {
    case nvx::Refusal::UnsafeName:
        reason = tr("its name leads outside the destination");
        break;
    case nvx::Refusal::LinkInDestination:
        reason = tr("a symbolic link in the destination is in the way");
        break;
    case nvx::Refusal::LinkOutside:
        reason = tr("a symbolic link that points outside the destination");
        break;
    case nvx::Refusal::SpecialFile:
        reason = tr("a device, FIFO or socket");
        break;
    case nvx::Refusal::LinkToNothing:
        reason = tr("a hard link to nothing extracted here");
        break;
    case nvx::Refusal::KeptExisting:
        // The user's own choice, not a refusal: told apart.
        worker->keptFiles_.append(QString::fromUtf8(entryName));
        return;
    }
    worker->refusals_.append(QStringLiteral("\"%1\": %2").arg(QString::fromUtf8(entryName), reason));
}

void NvxWorker::notePackWarning(const char *path, const char *text, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    worker->packWarnings_.append(
        QStringLiteral("\"%1\": %2").arg(QString::fromUtf8(path), QString::fromUtf8(text)));
}

// Runs on the engine's thread and blocks it until answerOverwrite() sets answer_. A stored
// answerForAll_ skips the question altogether. The wait wakes every 200 ms to check for a cancel,
// and a cancel with no answer leaves answer_ at -1, which maps to Skip. Answer 0 means Replace, 2
// means KeepBoth, and anything else means Skip.
nvx::Overwrite NvxWorker::askOverwrite(const char *path, void *user)
{
    auto *worker = static_cast<NvxWorker *>(user);
    QMutexLocker lock(&worker->answerMutex_);
    if (worker->answerForAll_ < 0) {
        // answer_ is reset before the question goes out, so an answer to an earlier question
        // cannot satisfy this one.
        worker->answer_ = -1;
        emit worker->overwriteQuestion(QString::fromUtf8(path));
        // Woken by the answer; a cancel is noticed within a moment.
        while (worker->answer_ < 0 && !worker->isCancelled())
            worker->answered_.wait(&worker->answerMutex_, 200);
    }
    const int answer = worker->answerForAll_ >= 0 ? worker->answerForAll_ : worker->answer_;
    return answer == 0 ? nvx::Overwrite::Replace
           : answer == 2 ? nvx::Overwrite::KeepBoth
                         : nvx::Overwrite::Skip;
}

// A choice outside 0 to 2 is taken as 1, which is Skip. With forAll set, the same answer stands
// for every later question from this worker.
void NvxWorker::answerOverwrite(int choice, bool forAll)
{
    QMutexLocker lock(&answerMutex_);
    answer_ = choice >= 0 && choice <= 2 ? choice : 1;
    if (forAll)
        answerForAll_ = answer_;
    answered_.wakeAll();
}

// The one warning an extraction gives today: a tar whose end is missing.
void NvxWorker::noteArchiveCutShort(const char *, void *user)
{
    // Only a flag is set, and the engine's text is ignored; notes() words the warning itself.
    static_cast<NvxWorker *>(user)->archiveCutShort_ = true;
}

// The notes come in a fixed order: cut short, refusals, kept files, then pack warnings. Empty
// groups are left out.
QStringList NvxWorker::notes() const
{
    QStringList notes;
    if (archiveCutShort_)
        notes.append(tr("The archive is cut short: everything before the cut was extracted, "
                        "whatever followed it is missing."));
    if (!refusals_.isEmpty())
        notes.append(FailureMessage::ofRefusals(refusals_));
    if (!keptFiles_.isEmpty())
        notes.append(tr("Kept as they were (%n file(s) already there):", nullptr,
                        int(keptFiles_.size())) +
                     QLatin1Char('\n') + keptFiles_.join(QLatin1Char('\n')));
    if (!packWarnings_.isEmpty())
        notes.append(tr("Stored as read (%n file(s) changed meanwhile):", nullptr,
                        int(packWarnings_.size())) +
                     QLatin1Char('\n') + packWarnings_.join(QLatin1Char('\n')));
    return notes;
}

// Whether the password is to blame is checked only for extraction and change. It counts as proven
// when the archive needs no password, when passwordOpens accepts it, or when
// passwordPassesVerifier does, checked in that order and stopping at the first yes. The answer is
// also stored in passwordProven_ for runOperation() to read.
QString NvxWorker::describeFailure(int result, const QString &archive,
                                   const QString &password) const
{
    FailureFacts facts;
    facts.pack = mode_ == Pack;
    facts.change = mode_ == Change;
    facts.archive = archive;
    facts.result = result;
    facts.detail = lastDetail_;
    if (!facts.pack) {
        const QByteArray name = archive.toUtf8();
        facts.archiveMissing = !QFileInfo::exists(archive);
        const QByteArray secret = password.toUtf8();
        // Asked after the failure, so the answers cost nothing on success.
        facts.passwordProven = result == nvx::WrongPasswordOrCorrupt &&
                               (!nvx::pathNeedsPassword(name.constData()) ||
                                nvx::passwordOpens(name.constData(), secret.constData()) ||
                                nvx::passwordPassesVerifier(name.constData(), secret.constData()));
    }
    passwordProven_ = facts.passwordProven;
    QString message = FailureMessage::of(facts);
    // filesPutBack_ adds up over every undone extraction of this worker, including earlier
    // archives in a batch.
    if (filesPutBack_ > 0)
        message += QLatin1Char('\n') + tr("The %n file(s) it had replaced are back as they were.",
                                          nullptr, filesPutBack_);
    return message;
}

// An exception becomes failed(), unless the operation was cancelled, in which case nothing is
// emitted.
void NvxWorker::run()
{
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

void NvxWorker::prepare(nvx::Job &job)
{
    // The engine polls the flag at every block of work.
    job.setCancelFlag(&cancelled_);
    // A captureless lambda adapts the engine's enum to noteRefusal's int parameter.
    job.setRefusalReporter(
        [](const char *name, nvx::Refusal why, void *user) {
            noteRefusal(name, static_cast<int>(why), user);
        },
        this);
    job.setPackWarningReporter(&NvxWorker::notePackWarning, this);
    job.setArchiveWarningReporter(&NvxWorker::noteArchiveCutShort, this);
    // A file of the user's is replaced only when they say so.
    job.setOverwrite(nvx::Overwrite::Ask, &NvxWorker::askOverwrite, this);
    nvx::ActivityReporter reporter;
    reporter.entry = &NvxWorker::noteEntry;
    reporter.bytes = &NvxWorker::noteBytes;
    reporter.user = this;
    job.setActivityReporter(reporter);
}

int NvxWorker::extractOnce(const QString &archive, const QString &dest, const QString &password,
                           void (*progress)(double, void *))
{
    nvx::Job job;
    prepare(job);
    // The journal lets undo() remove what this run wrote and put replaced files back.
    job.keepUndoJournal();
    // Only a non-empty selection restricts the job.
    if (!selection_.isEmpty()) {
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(selection_.size()));
        for (const QString &name : selection_)
            names.push_back(name.toStdString());
        job.selectEntries(names);
    }
    const int result =
        nvx::extractArchive(job, archive.toUtf8().constData(), dest.toUtf8().constData(),
                            password.toUtf8().constData(), progress, this);
    // Saved for describeFailure(), which reads it after the job is gone.
    lastDetail_ = QString::fromStdString(job.failureDetail());
    if (result != nvx::Ok || isCancelled()) {
        // A failed run leaves nothing behind: a retry lands in the same folder.
        job.undo();
        // These lists are shared by every archive of a batch, so clearing them here also drops
        // those of earlier archives.
        refusals_.clear();
        keptFiles_.clear();
        filesPutBack_ += job.replacedPutBack();
    }
    return result;
}

void NvxWorker::runOperation()
{
    if (mode_ == Batch) {
        runBatch();
        return;
    }
    int result = nvx::InvalidRequest;
    QString usedPassword = password_;
    // With saved passwords, a wrong password or damage after every try asks again through
    // savedPasswordsFailed() rather than failing. usedPassword becomes worked, which stays empty
    // unless a try succeeded.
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
        usedPassword = worked;
    } else if (mode_ == Extract) {
        result = extractOnce(paths_.value(0), dest_, password_, &NvxWorker::reportProgress);
    } else if (mode_ == Change) {
        result = runChange(password_);
    } else {
        const std::vector<QByteArray> utf8 = utf8Of(paths_);
        const std::vector<const char *> pointers = pointersTo(utf8);
        const QByteArray password = password_.toUtf8();
        // The inputs are measured before the job starts, so reportProgress can turn fractions into
        // bytes.
        inputBytes_ = measureInputs();
        nvx::Job job;
        prepare(job);
        result = nvx::packArchive(job, pointers.data(), static_cast<int>(pointers.size()),
                                  dest_.toUtf8().constData(), password.constData(),
                                  &NvxWorker::reportProgress, this);
        lastDetail_ = QString::fromStdString(job.failureDetail());
    }
    if (isCancelled())
        return;
    // The last word on the entry and bytes, whatever the throttle held back.
    if (result == nvx::Ok && mode_ == Pack) {
        QMutexLocker lock(&activityMutex_);
        bytesDone_ = bytesTotal_ = inputBytes_;
    }
    sendActivity(true);
    if (result == nvx::Ok) {
        emit succeeded(dest_, notes());
        return;
    }
    // A pack failure names the destination, and any other failure names the first path.
    const QString message =
        describeFailure(result, mode_ == Pack ? dest_ : paths_.value(0), usedPassword);
    // A change that fails with a password not proven asks for one again through passwordRefused()
    // instead of reporting a failure.
    if (mode_ == Change && result == nvx::WrongPasswordOrCorrupt && !passwordProven_)
        emit passwordRefused();
    else
        emit failed(message);
}

int NvxWorker::runChange(const QString &password)
{
    nvx::Job job;
    prepare(job);
    // This replaces the Ask set by prepare(), so no overwrite question is asked.
    if (change_.replace)
        job.setOverwrite(nvx::Overwrite::Replace);
    const QByteArray archive = paths_.value(0).toUtf8();
    const QByteArray secret = password.toUtf8();
    int result = nvx::InvalidRequest;
    switch (change_.op) {
    case ArchiveChange::Add: {
        const std::vector<QByteArray> inputs = utf8Of(change_.inputs);
        const std::vector<const char *> pointers = pointersTo(inputs);
        result = nvx::addToArchive(job, archive.constData(), pointers.data(),
                                   int(pointers.size()), change_.folder.toUtf8().constData(),
                                   secret.constData(), &NvxWorker::reportProgress, this);
        break;
    }
    case ArchiveChange::Delete: {
        const std::vector<QByteArray> names = utf8Of(change_.names);
        const std::vector<const char *> pointers = pointersTo(names);
        result = nvx::deleteFromArchive(job, archive.constData(), pointers.data(),
                                        int(pointers.size()), secret.constData(),
                                        &NvxWorker::reportProgress, this);
        break;
    }
    case ArchiveChange::Rename:
        result = nvx::renameInArchive(job, archive.constData(), change_.from.toUtf8().constData(),
                                      change_.to.toUtf8().constData(), secret.constData(),
                                      &NvxWorker::reportProgress, this);
        break;
    case ArchiveChange::NewFolder:
        result = nvx::makeFolderInArchive(job, archive.constData(),
                                          change_.to.toUtf8().constData(), secret.constData(),
                                          &NvxWorker::reportProgress, this);
        break;
    }
    // If no case ran, the result stays InvalidRequest, and the detail is still read from the job.
    lastDetail_ = QString::fromStdString(job.failureDetail());
    return result;
}

// Tries saved passwords in order. The first one extracts directly, but each later one must first
// pass passwordOpens, so a wrong guess writes nothing. The loop ends at the first result that is
// not WrongPasswordOrCorrupt. Example: with tries a, b and c where b opens the archive, a fails
// and is undone, b extracts and is returned in worked, and c is never tried.
int NvxWorker::extractTrying(const QString &archive, const QString &dest, const QStringList &tries,
                             void (*progress)(double, void *), QString &worked)
{
    const QByteArray archiveName = archive.toUtf8();
    int result = nvx::WrongPasswordOrCorrupt;
    for (qsizetype i = 0; i < tries.size() && !isCancelled(); ++i) {
        const QByteArray password = tries.at(i).toUtf8();
        // Only a password the archive proves right writes anything.
        if (i > 0 && !nvx::passwordOpens(archiveName.constData(), password.constData()))
            continue;
        result = extractOnce(archive, dest, tries.at(i), progress);
        if (result == nvx::Ok)
            worked = tries.at(i);
        if (result != nvx::WrongPasswordOrCorrupt)
            break;
    }
    return result;
}
