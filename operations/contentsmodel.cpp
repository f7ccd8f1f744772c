/*
 * Lists an archive's entries on a std::thread of its own and feeds them to the view in batches.
 * load() stops any earlier listing, clears the rows, stamps a new generation and starts a thread
 * that runs nvx::listArchive with collect() as the per-entry callback. Batches and the final code
 * reach the model's thread as queued calls, where appendBatch() and end() drop whatever carries a
 * generation that is no longer current. stop() raises the shared cancel flag and joins the thread,
 * before a reload and on destruction.
 */
#include "contentsmodel.h"

#include "job/job.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace {

// Rows reach the view in batches of this many, or sooner when this much time passed.
constexpr int batchSize = 512;
constexpr qint64 batchMilliseconds = 100;

// The state of one listing, kept on the listing thread and handed to collect() as its user
// pointer. The generation travels with every batch, so stale batches can be told apart.
struct Listing {
    QPointer<ContentsModel> model;
    int generation = 0;
    QList<ContentsModel::Entry> batch;
    QElapsedTimer sinceSent;
    std::function<void(int, QList<ContentsModel::Entry>)> send;
};

// Any kind other than folder or link becomes "file". The time stays an invalid QDateTime when
// hasTime is false, and refused stays empty when refusal is 0.
ContentsModel::Entry entryOf(const nvx::EntryInfo &info)
{
    ContentsModel::Entry entry;
    entry.name = QString::fromUtf8(info.name);
    entry.kind = info.kind == nvx::EntryFolder ? QStringLiteral("folder")
                 : info.kind == nvx::EntryLink ? QStringLiteral("link")
                                               : QStringLiteral("file");
    entry.size = info.size;
    entry.packedSize = info.packedSize;
    if (info.hasTime)
        entry.modified = QDateTime::fromSecsSinceEpoch(info.mtime);
    entry.encrypted = info.encrypted;
    if (info.refusal != 0)
        entry.refused =
            QString::fromUtf8(nvx::refusalText(static_cast<nvx::Refusal>(info.refusal)));
    entry.linkTarget = QString::fromUtf8(info.linkTarget);
    return entry;
}

// Always returns true, so only the cancel flag ends a listing early. Example: with 1,200 entries
// arriving within 100 ms, batches of 512 and 512 go out here, and the last 176 go out after
// listArchive returns.
bool collect(const nvx::EntryInfo *info, void *user)
{
    auto &listing = *static_cast<Listing *>(user);
    listing.batch.append(entryOf(*info));
    if (listing.batch.size() >= batchSize || listing.sinceSent.elapsed() >= batchMilliseconds) {
        // std::exchange hands over the full batch and leaves listing.batch empty for the entries
        // that follow.
        listing.send(listing.generation, std::exchange(listing.batch, {}));
        listing.sinceSent.restart();
    }
    return true;
}

} // namespace

ContentsModel::ContentsModel(QObject *parent) : QAbstractListModel(parent) {}

ContentsModel::~ContentsModel()
{
    stop();
}

int ContentsModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat list, so only the invisible root has rows.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant ContentsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= entries_.size())
        return {};
    const Entry &entry = entries_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case KindRole:
        return entry.kind;
    case SizeRole:
        return entry.size;
    case PackedSizeRole:
        return entry.packedSize;
    case ModifiedRole:
        return entry.modified;
    case EncryptedRole:
        return entry.encrypted;
    case RefusedRole:
        return entry.refused;
    case LinkTargetRole:
        return entry.linkTarget;
    default:
        return {};
    }
}

QHash<int, QByteArray> ContentsModel::roleNames() const
{
    return {{NameRole, "name"},         {KindRole, "kind"},
            {SizeRole, "size"},         {PackedSizeRole, "packedSize"},
            {ModifiedRole, "modified"}, {EncryptedRole, "encrypted"},
            {RefusedRole, "refused"},   {LinkTargetRole, "linkTarget"}};
}

// The flag is raised before the join, so a running listing returns early instead of holding the
// join until the whole archive is read.
void ContentsModel::stop()
{
    if (run_)
        run_->cancel.store(true);
    if (thread_.joinable())
        thread_.join();
    run_.reset();
}

void ContentsModel::load(const QString &archive, const QString &password)
{
    stop();
    beginResetModel();
    entries_.clear();
    endResetModel();
    emit countChanged();
    // result_ stays -1 until end() reports this listing's code.
    result_ = -1;
    loading_ = true;
    emit loadingChanged();

    run_ = std::make_shared<Run>();
    // Incrementing generation_ makes every later batch and end() from an earlier listing stale.
    run_->generation = ++generation_;
    // The thread keeps its own shared_ptr, so the cancel flag stays alive however run_ is reset or
    // replaced.
    const std::shared_ptr<Run> run = run_;
    const QPointer<ContentsModel> self(this);
    const QByteArray path = archive.toUtf8();
    QByteArray secret = password.toUtf8();
    thread_ = std::thread([run, self, path, secret]() mutable {
        Listing listing;
        listing.model = self;
        listing.generation = run->generation;
        listing.sinceSent.start();
        // This runs on the listing thread but queues the append onto the model's thread. self is
        // checked again there, because the model may have been destroyed in between.
        listing.send = [self](int generation, QList<Entry> batch) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, batch] {
                    if (self)
                        self->appendBatch(generation, batch);
                },
                Qt::QueuedConnection);
        };
        nvx::Job job;
        job.setCancelFlag(&run->cancel);
        const int code =
            nvx::listArchive(job, path.constData(), secret.constData(), &collect, &listing);
        // The password bytes are overwritten once the engine has finished with them.
        secret.fill('\0');
        // The remaining entries are posted before end(), so the queued order puts end() after the
        // last rows.
        if (!listing.batch.isEmpty())
            listing.send(listing.generation, std::exchange(listing.batch, {}));
        const int generation = listing.generation;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, code] {
                if (self)
                    self->end(generation, code);
            },
            Qt::QueuedConnection);
    });
}

// This only raises the flag. The thread stops at the engine's next check, and end() still arrives
// with its code.
void ContentsModel::cancel()
{
    if (run_)
        run_->cancel.store(true);
}

void ContentsModel::appendBatch(int generation, const QList<Entry> &batch)
{
    // Stale batches are dropped, and so are empty ones, which would give beginInsertRows a last
    // row before its first. Example: with 1,000 rows, a batch of 512 announces rows 1000 to 1511.
    if (generation != generation_ || batch.isEmpty())
        return;
    const int first = int(entries_.size());
    beginInsertRows(QModelIndex(), first, first + int(batch.size()) - 1);
    entries_.append(batch);
    endInsertRows();
    emit countChanged();
}

void ContentsModel::end(int generation, int code)
{
    // The thread posted this call as its last act, so the join finishes quickly and leaves thread_
    // unjoinable for the next load().
    if (generation != generation_)
        return;
    if (thread_.joinable())
        thread_.join();
    result_ = code;
    loading_ = false;
    emit loadingChanged();
    emit finished(code);
}
