// The entries of one archive as the rows of a tree view: folders open and close in place,
// folders come first, the rest sorted by a column and narrowed by a filter. The listing runs on
// a thread of its own (ContentsModel); the first rows show as soon as the first batch arrives
// and the tree grows while the rest is read.
#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

class ContentsModel;

class ArchiveTreeModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int result READ result NOTIFY finished)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY totalsChanged)
    Q_PROPERTY(int folderCount READ folderCount NOTIFY totalsChanged)
    Q_PROPERTY(double totalSize READ totalSize NOTIFY totalsChanged)
    Q_PROPERTY(double totalPacked READ totalPacked NOTIFY totalsChanged)
    Q_PROPERTY(bool anyEncrypted READ anyEncrypted NOTIFY totalsChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(int sortColumn READ sortColumn WRITE setSortColumn NOTIFY sortChanged)
    Q_PROPERTY(bool sortDescending READ sortDescending WRITE setSortDescending NOTIFY sortChanged)

  public:
    enum Column { ByName = 0, BySize, ByPacked, ByModified, ByKind };
    enum Roles {
        NameRole = Qt::UserRole + 1,
        PathRole,
        DepthRole,
        IsFolderRole,
        ExpandedRole,
        HasChildrenRole,
        SizeRole,
        PackedSizeRole,
        ModifiedRole,
        EncryptedRole,
        SuffixRole, // the file name's last suffix, lower case; "" for folders
    };

    explicit ArchiveTreeModel(QObject *parent = nullptr);
    ~ArchiveTreeModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loading() const;
    int result() const;
    int fileCount() const { return files_; }
    int folderCount() const { return folders_; }
    double totalSize() const { return double(totalSize_); }
    double totalPacked() const { return double(totalPacked_); }
    bool anyEncrypted() const { return anyEncrypted_; }
    QString filterText() const { return filter_; }
    void setFilterText(const QString &text);
    int sortColumn() const { return sortColumn_; }
    void setSortColumn(int column);
    bool sortDescending() const { return descending_; }
    void setSortDescending(bool descending);

    // Lists `archive` in place of what the model held; a listing under way is cancelled.
    Q_INVOKABLE void load(const QString &archive, const QString &password = QString());
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void setExpanded(int row, bool expanded);
    // The row of `path`, or -1 when it is not shown.
    Q_INVOKABLE int rowOfPath(const QString &path) const;
    // The row of the folder that holds `row`'s entry, or -1 at the top.
    Q_INVOKABLE int parentRow(int row) const;
    Q_INVOKABLE QString pathAt(int row) const;
    Q_INVOKABLE bool isFolderAt(int row) const;
    // Every path shown, in order (the rows Ctrl+A selects).
    Q_INVOKABLE QStringList shownPaths() const;

  signals:
    void loadingChanged();
    void finished(int result);
    // The rows were laid out again: a view puts its current row back by path.
    void rowsRebuilt();
    void totalsChanged();
    void filterTextChanged();
    void sortChanged();

  private:
    struct Node {
        QString name;
        QString path;
        int parent = -1;
        int depth = 0;
        QList<int> children;
        bool isFolder = true;
        bool expanded = false;
        qint64 size = -1;
        qint64 packedSize = -1;
        QDateTime modified;
        bool encrypted = false;
        QString suffix;
    };

    void reset();
    void take(int first, int last);
    int folderFor(const QString &path);
    int addNode(int parent, const QString &path, bool isFolder);
    void scheduleRebuild();
    void rebuild();
    bool less(int a, int b) const;
    void sortChildren(int node);
    bool walkFiltered(int node, QList<int> &into) const;
    void walk(int node, QList<int> &into);

    ContentsModel *contents_;
    QTimer rebuildTimer_;
    QCollator collator_;
    QList<Node> nodes_;
    QHash<QString, int> byPath_;
    QList<int> rows_;
    int files_ = 0;
    int folders_ = 0;
    qint64 totalSize_ = 0;
    qint64 totalPacked_ = 0;
    bool anyEncrypted_ = false;
    QString filter_;
    int sortColumn_ = ByName;
    bool descending_ = false;
    // Set when entries arrived or the order changed since the children were last sorted.
    bool unsorted_ = false;
};
