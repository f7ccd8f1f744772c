/*
 * Makes private copies of archive entries, notices when an opened copy is saved, and runs the
 * archive test on a worker thread. extractCopies creates the owner-only folder through makeFolder
 * on first use, then a numbered subfolder for each request, and extracts the selected entries
 * there. copyUrls and openCopy build on extractCopies, and openCopy registers its copy with watch.
 * After that, file-system signals restart the settle timer and checkWatched compares time and
 * size. test keeps one thread per run, sharing a TestRun whose cancel flag the engine job reads;
 * progress, damage and the result return through queued calls guarded by QPointer. clear, called
 * by setArchive and the destructor, drops the password, the watches and the folder.
 */
#include "archivesession.h"

#include "job/job.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Handed as the user pointer to both engine callbacks; it lives on the worker's stack for the
// whole testArchive call. lastSent starts at -1, so the first report always passes the throttle.
struct TestCall {
    QPointer<ArchiveSession> session;
    double lastSent = -1;
};

// Runs on the worker thread, so nothing is emitted here; the signal is queued to the session's
// thread. Example: with lastSent 0.50, a report of 0.505 is dropped and 0.52 is sent; a fraction
// of 1 or more always passes, so the bar can reach its end.
void sendProgress(double fraction, void *user)
{
    auto &call = *static_cast<TestCall *>(user);
    // A hundred steps are plenty for a bar.
    if (fraction < 1 && fraction - call.lastSent < 0.01)
        return;
    call.lastSent = fraction;
    QPointer<ArchiveSession> session = call.session;
    QMetaObject::invokeMethod(
        session.data(),
        [session, fraction] {
            if (session)
                emit session->testProgress(fraction);
        },
        Qt::QueuedConnection);
}

// The engine's name is converted to a QString here, before queuing, so the queued call carries its
// own copy rather than the engine's pointer.
void sendDamage(const char *name, void *user)
{
    QPointer<ArchiveSession> session = static_cast<TestCall *>(user)->session;
    const QString entry = QString::fromUtf8(name);
    QMetaObject::invokeMethod(
        session.data(),
        [session, entry] {
            if (session)
                emit session->entryDamaged(entry);
        },
        Qt::QueuedConnection);
}

// Archives may carry folders without the owner's write permission; they would stay behind.
void makeRemovable(const QString &folder)
{
    // Gives owner read, write and search to every folder below `folder`, hidden ones included, so
    // removeRecursively can enter and empty them; the iterator does not visit `folder` itself.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOwner
                                       | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

} // namespace

ArchiveSession::ArchiveSession(QObject *parent)
    : QObject(parent), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this))
{
    // An application saves in several steps (a new file renamed over the old, or written in
    // pieces): the copy is looked at once it has been quiet for a moment.
    settle_->setSingleShot(true);
    // Each change signal restarts the single-shot timer, so checkWatched runs only after 400 ms
    // without changes; three writes 100 ms apart give a single check.
    settle_->setInterval(400);
    connect(settle_, &QTimer::timeout, this, &ArchiveSession::checkWatched);
    connect(watcher_, &QFileSystemWatcher::fileChanged, settle_, qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, qOverload<>(&QTimer::start));
}

// The cancel flag is set before the join so a running test can end early; the thread must be
// joined before it is destroyed, since destroying a joinable std::thread terminates the program.
ArchiveSession::~ArchiveSession()
{
    cancelTest();
    if (thread_.joinable())
        thread_.join();
    clear();
}

// A different archive drops the old one's password, watches and copies before the new path is
// stored; setting the same path does nothing.
void ArchiveSession::setArchive(const QString &archive)
{
    if (archive == archive_)
        return;
    clear();
    archive_ = archive;
    emit archiveChanged();
}

// An existing folder is reused; if it has vanished from disk, a new one replaces folder_. mkdtemp
// fills in the X's of the buffer in place, so pattern holds the created path afterwards.
bool ArchiveSession::makeFolder()
{
    if (!folder_.isEmpty() && QFileInfo(folder_).isDir())
        return true;
    // mkdtemp: a new folder only its owner may enter.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/nuvrel-open-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return false;
    folder_ = QFile::decodeName(pattern);
    emit privateFolderChanged();
    return true;
}

QStringList ArchiveSession::extractCopies(const QStringList &names)
{
    if (names.isEmpty() || archive_.isEmpty() || !makeFolder())
        return {};
    // Each request in a folder of its own: a second copy of the same file never meets the first.
    const QString into = folder_ + QLatin1Char('/') + QString::number(++copies_);
    if (!QDir().mkpath(into))
        return {};
    std::vector<std::string> selection;
    selection.reserve(size_t(names.size()));
    for (const QString &name : names)
        selection.push_back(name.toStdString());
    // A fresh folder of the program's own: nothing of the user's to ask about.
    nvx::Job job;
    job.selectEntries(selection);
    const int code = nvx::extractArchive(job, archive_.toUtf8().constData(),
                                         into.toUtf8().constData(),
                                         password_.toUtf8().constData(), nullptr, nullptr);
    if (code != nvx::Ok)
        return {};
    QStringList copies;
    // Only names whose copy exists after extraction are returned, so the list can be shorter than
    // `names`; cleanPath normalises forms such as "a//b".
    for (const QString &name : names) {
        const QString copy = into + QLatin1Char('/') + name;
        if (QFileInfo::exists(copy))
            copies.append(QDir::cleanPath(copy));
    }
    return copies;
}

QStringList ArchiveSession::copyUrls(const QStringList &names)
{
    QStringList urls;
    const QStringList copies = extractCopies(names);
    for (const QString &copy : copies)
        urls.append(QUrl::fromLocalFile(copy).toString());
    return urls;
}

bool ArchiveSession::openCopy(const QString &name)
{
    // On success the copy is watched even if openUrl then reports that no application took it.
    const QStringList copies = extractCopies({name});
    if (copies.isEmpty())
        return false;
    watch(name, copies.first());
    return QDesktopServices::openUrl(QUrl::fromLocalFile(copies.first()));
}

void ArchiveSession::watch(const QString &name, const QString &copy)
{
    const QFileInfo file(copy);
    // The copy's time and size at extraction are the baseline for checkWatched; a second watch of
    // the same path replaces the record.
    watched_.insert(copy, {name, file.lastModified(), file.size()});
    // The folder too: a save that renames a new file over the copy ends the file's watch.
    watcher_->addPath(copy);
    watcher_->addPath(file.absolutePath());
}

void ArchiveSession::checkWatched()
{
    // A copy that is absent mid-save is skipped but keeps its record, so a later check sees it. A
    // save that replaced the file drops its watch, which is added again here. Each difference in
    // time or size updates the stored values and emits copyEdited once.
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
        const QFileInfo file(it.key());
        if (!file.isFile())
            continue;
        if (!watcher_->files().contains(it.key()))
            watcher_->addPath(it.key());
        if (file.lastModified() == it->modified && file.size() == it->size)
            continue;
        it->modified = file.lastModified();
        it->size = file.size();
        emit copyEdited(it->name, it.key());
    }
}

void ArchiveSession::clear()
{
    // The password's characters are overwritten before the string is emptied.
    password_.fill(QLatin1Char('\0'));
    password_.clear();
    settle_->stop();
    watched_.clear();
    // The watches and the timer go before the folder is deleted, so the deletion starts no checks
    // of its own.
    if (!watcher_->files().isEmpty())
        watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty())
        watcher_->removePaths(watcher_->directories());
    // copies_ and privateFolderChanged are only touched when a folder existed.
    if (folder_.isEmpty())
        return;
    makeRemovable(folder_);
    QDir(folder_).removeRecursively();
    folder_.clear();
    copies_ = 0;
    emit privateFolderChanged();
}

void ArchiveSession::test()
{
    // Only one test at a time: a call while test_ is set does nothing. An earlier finished thread
    // is joined before thread_ is assigned, since assigning to a joinable std::thread terminates
    // the program.
    if (test_ || archive_.isEmpty())
        return;
    if (thread_.joinable())
        thread_.join();
    test_ = std::make_shared<TestRun>();
    emit testingChanged();
    // The worker holds its own share of the TestRun, so the cancel flag outlives endTest's reset
    // of test_.
    const std::shared_ptr<TestRun> run = test_;
    const QPointer<ArchiveSession> self(this);
    const QByteArray path = archive_.toUtf8();
    QByteArray secret = password_.toUtf8();
    // The lambda owns byte copies of the path and the password; it is mutable so the password
    // bytes can be wiped once the engine returns.
    thread_ = std::thread([run, self, path, secret]() mutable {
        TestCall call{self};
        nvx::Job job;
        job.setCancelFlag(&run->cancel);
        const int code = nvx::testArchive(job, path.constData(), secret.constData(),
                                          &sendProgress, &sendDamage, &call);
        secret.fill('\0');
        // endTest runs on the session's thread; by then the worker has only to return, so the join
        // there is short.
        QMetaObject::invokeMethod(
            self.data(),
            [self, code] {
                if (self)
                    self->endTest(code);
            },
            Qt::QueuedConnection);
    });
}

void ArchiveSession::cancelTest()
{
    // Only sets the flag; the run still ends through endTest with whatever code testArchive
    // returns.
    if (test_)
        test_->cancel.store(true);
}

// testingChanged comes before testFinished, so a handler of the result already sees testing() as
// false.
void ArchiveSession::endTest(int code)
{
    if (thread_.joinable())
        thread_.join();
    test_.reset();
    emit testingChanged();
    emit testFinished(code);
}

// The size is given as a double so QML receives it as a plain number.
QVariantMap ArchiveSession::facts() const
{
    const QFileInfo file(archive_);
    return {
        {QStringLiteral("kind"),
         QString::fromLatin1(nvx::kindName(nvx::kindOfPath(archive_.toUtf8().constData())))},
        {QStringLiteral("size"), double(file.size())},
        {QStringLiteral("modified"), file.lastModified()},
        {QStringLiteral("folder"), file.absolutePath()},
    };
}
