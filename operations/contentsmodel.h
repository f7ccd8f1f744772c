// The entries of one archive for a "Contents" window: listed by the engine on a
// thread of its own and appended in batches as they come, so a large archive
// shows its first rows at once. Names are decoded as extraction decodes them.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class ContentsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int result READ result NOTIFY finished)

  public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        KindRole,       // "file", "folder" or "link"
        SizeRole,       // bytes, -1 when the archive does not say
        PackedSizeRole, // bytes stored, -1 when unknown
        ModifiedRole,   // QDateTime, invalid when the archive has no time
        EncryptedRole,
        RefusedRole, // why extraction would refuse it (English), "" when it would not
        LinkTargetRole,
    };

    explicit ContentsModel(QObject *parent = nullptr);
    ~ContentsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(entries_.size()); }
    bool loading() const { return loading_; }
    // The engine's result code of the last listing (0 ok); -1 before one ends.
    int result() const { return result_; }

    // Lists `archive` in place of what the model held; a listing under way is cancelled.
    Q_INVOKABLE void load(const QString &archive, const QString &password = QString());
    // Stops a listing under way; the rows read so far stay and finished() reports 4.
    Q_INVOKABLE void cancel();

    struct Entry {
        QString name;
        QString kind;
        qint64 size = -1;
        qint64 packedSize = -1;
        QDateTime modified;
        bool encrypted = false;
        QString refused;
        QString linkTarget;
    };

  signals:
    void countChanged();
    void loadingChanged();
    void finished(int result);

  private:
    // Shared with the listing thread, which may outlive a reload.
    struct Run {
        std::atomic<bool> cancel{false};
        int generation = 0;
    };

    void appendBatch(int generation, const QList<Entry> &batch);
    void end(int generation, int code);
    void stop();

    QList<Entry> entries_;
    bool loading_ = false;
    int result_ = -1;
    int generation_ = 0;
    std::shared_ptr<Run> run_;
    std::thread thread_;
};
