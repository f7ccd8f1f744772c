/*
 * Builds a tree of archive entries from the flat rows ContentsModel delivers and presents its
 * visible part as a flat list. take turns each inserted batch into Nodes in nodes_ (index 0 is the
 * top, and byPath_ maps paths to indexes). It creates any missing parent folders, updates the
 * totals and schedules a rebuild. rebuild sorts children when unsorted_ is set, then walks the
 * tree (or the filtered tree) into rows_, which holds the node indexes of the shown rows in order.
 * setExpanded edits rows_ in place with insert or remove notifications, while the sort and filter
 * setters rebuild at once. The row lookups translate between positions in rows_ and nodes.
 */
#include "archivetree.h"

#include "contentsmodel.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// While the listing runs the rows are laid out again at most this often.
constexpr int rebuildMilliseconds = 250;

// Names as people sort them: runs of digits by their value ("9" before "10"), the rest by the
// collator (the system's collation does not always know numeric order).
int naturalCompare(const QCollator &collator, const QString &a, const QString &b)
{
    // Compares the names run by run, a run being a longest stretch of all digits or all
    // non-digits. Example: "file9" against "file10" gives equal "file" runs, then "9" against
    // "10"; 9 has fewer digits, so the result is -1.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a.at(i).isDigit();
        const bool digitB = b.at(j).isDigit();
        qsizetype endA = i;
        qsizetype endB = j;
        while (endA < a.size() && a.at(endA).isDigit() == digitA)
            ++endA;
        while (endB < b.size() && b.at(endB).isDigit() == digitB)
            ++endB;
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            QStringView x = runA;
            QStringView y = runB;
            // Leading zeros are stripped down to one digit, so "007" compares as "7" and "000" as
            // "0"; "07" and "7" are then equal, and the following runs decide.
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            // Once the zeros are gone, fewer digits means a smaller value; digit strings of equal
            // length compare character by character, which is the same as comparing by value.
            order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        } else {
            order = collator.compare(runA, runB);
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    // When one name runs out, the one with less left is smaller: "file" comes before "file2" (0
    // left against 1).
    return (a.size() - i) < (b.size() - j) ? -1 : (a.size() - i) > (b.size() - j) ? 1 : 0;
}

} // namespace

ArchiveTreeModel::ArchiveTreeModel(QObject *parent)
    : QAbstractListModel(parent), contents_(new ContentsModel(this))
{
    // Case-insensitive, so "Readme" and "readme" can compare equal; sortChildren's stable sort
    // then keeps their arrival order.
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    rebuildTimer_.setSingleShot(true);
    connect(&rebuildTimer_, &QTimer::timeout, this, &ArchiveTreeModel::rebuild);
    connect(contents_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { take(first, last); });
    connect(contents_, &ContentsModel::loadingChanged, this, &ArchiveTreeModel::loadingChanged);
    // A pending timed rebuild is replaced by an immediate one, so the final layout holds the last
    // batch and can open a lone top folder.
    connect(contents_, &ContentsModel::finished, this, [this](int code) {
        rebuildTimer_.stop();
        rebuild();
        emit finished(code);
    });
    reset();
}

ArchiveTreeModel::~ArchiveTreeModel() = default;

bool ArchiveTreeModel::loading() const
{
    return contents_->loading();
}

int ArchiveTreeModel::result() const
{
    return contents_->result();
}

void ArchiveTreeModel::reset()
{
    // The top node's depth of -1 gives its children depth 0; it is expanded and found under the
    // path "", so folderFor ends its climb there.
    nodes_.clear();
    byPath_.clear();
    Node top;
    top.expanded = true;
    top.depth = -1;
    nodes_.append(top);
    byPath_.insert(QString(), 0);
    files_ = folders_ = 0;
    totalSize_ = totalPacked_ = 0;
    anyEncrypted_ = false;
    unsorted_ = false;
}

// The model reset empties the rows, and the totals and rowsRebuilt signals go out, before the new
// listing starts feeding take.
void ArchiveTreeModel::load(const QString &archive, const QString &password)
{
    rebuildTimer_.stop();
    beginResetModel();
    reset();
    rows_.clear();
    endResetModel();
    emit totalsChanged();
    emit rowsRebuilt();
    contents_->load(archive, password);
}

void ArchiveTreeModel::cancel()
{
    contents_->cancel();
}

// A node's index is its position in nodes_, and nodes are only dropped by reset, so the indexes in
// children, byPath_ and rows_ stay valid. The suffix exists only for files whose last dot is not
// the first character: "notes.TXT" gives "txt", ".bashrc" gives "". Made-up folders count in
// folders_ too.
int ArchiveTreeModel::addNode(int parent, const QString &path, bool isFolder)
{
    Node node;
    node.path = path;
    node.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    node.parent = parent;
    node.depth = nodes_[parent].depth + 1;
    node.isFolder = isFolder;
    if (!isFolder) {
        const qsizetype dot = node.name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0)
            node.suffix = node.name.mid(dot + 1).toLower();
    }
    const int at = int(nodes_.size());
    nodes_.append(node);
    nodes_[parent].children.append(at);
    byPath_.insert(path, at);
    if (isFolder)
        ++folders_;
    else
        ++files_;
    return at;
}

// A folder only named on the way to an entry is made up.
int ArchiveTreeModel::folderFor(const QString &path)
{
    // Climbs by recursion until it meets a known path: for "a/b/c" with nothing known, it creates
    // "a", then "a/b", then "a/b/c", each under the one before.
    if (const auto found = byPath_.constFind(path); found != byPath_.constEnd())
        return *found;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const int up = folderFor(slash < 0 ? QString() : path.left(slash));
    return addNode(up, path, true);
}

void ArchiveTreeModel::take(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        const QModelIndex index = contents_->index(i, 0);
        const QString name = contents_->data(index, ContentsModel::NameRole).toString();
        // Empty parts and "." parts are dropped, so "./a//b/" and "a/b" reach the same node.
        QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        const QString path = parts.join(QLatin1Char('/'));
        // A name made only of slashes and dots leaves no path and is skipped.
        if (path.isEmpty())
            continue;
        const bool isFolder =
            contents_->data(index, ContentsModel::KindRole).toString() == QLatin1String("folder");
        int at = -1;
        if (isFolder) {
            // A folder entry fills in a folder already made up on the way to earlier entries
            // rather than adding a second node.
            at = folderFor(path);
        } else if (const auto found = byPath_.constFind(path); found != byPath_.constEnd()) {
            at = *found; // the same name twice: the later entry wins, as extraction has it
        } else {
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            at = addNode(folderFor(slash < 0 ? QString() : path.left(slash)), path, false);
        }
        Node &node = nodes_[at];
        // Sizes are kept only for files; an unknown size of -1 adds 0 to the totals.
        if (!node.isFolder) {
            node.size = contents_->data(index, ContentsModel::SizeRole).toLongLong();
            node.packedSize = contents_->data(index, ContentsModel::PackedSizeRole).toLongLong();
            totalSize_ += std::max<qint64>(node.size, 0);
            totalPacked_ += std::max<qint64>(node.packedSize, 0);
        }
        node.modified = contents_->data(index, ContentsModel::ModifiedRole).toDateTime();
        node.encrypted = contents_->data(index, ContentsModel::EncryptedRole).toBool();
        anyEncrypted_ = anyEncrypted_ || node.encrypted;
    }
    // Every batch marks the order stale; the sort happens in the rebuild, not per entry.
    unsorted_ = true;
    emit totalsChanged();
    scheduleRebuild();
}

void ArchiveTreeModel::scheduleRebuild()
{
    // While a rebuild is pending, later batches simply join it.
    if (rebuildTimer_.isActive())
        return;
    // The very first rows go up at once; later ones wait a little so a large archive is not
    // laid out again for every batch.
    rebuildTimer_.start(rows_.isEmpty() ? 0 : rebuildMilliseconds);
}

// Folders come before files in both directions; descending_ reverses only the comparison after
// that, with ties on the column settled by name. Example, ByKind: "b.png" comes before "a.txt"
// because "png" sorts before "txt".
bool ArchiveTreeModel::less(int a, int b) const
{
    const Node &x = nodes_[a];
    const Node &y = nodes_[b];
    if (x.isFolder != y.isFolder)
        return x.isFolder;
    int order = 0;
    switch (sortColumn_) {
    case BySize:
        order = x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
        break;
    case ByPacked:
        order = x.packedSize < y.packedSize ? -1 : x.packedSize > y.packedSize ? 1 : 0;
        break;
    case ByModified:
        // QDateTime gives no three-way comparison, so both orders are tested.
        order = x.modified < y.modified ? -1 : y.modified < x.modified ? 1 : 0;
        break;
    case ByKind:
        order = naturalCompare(collator_, x.suffix, y.suffix);
        break;
    default:
        break;
    }
    if (order == 0)
        order = naturalCompare(collator_, x.name, y.name);
    return descending_ ? order > 0 : order < 0;
}

void ArchiveTreeModel::sortChildren(int node)
{
    QList<int> &children = nodes_[node].children;
    std::stable_sort(children.begin(), children.end(), [this](int a, int b) { return less(a, b); });
}

// Lays out rows depth first: each child, then the shown rows of its subtree when it is an open
// folder. A closed folder keeps the open state of the folders inside it.
void ArchiveTreeModel::walk(int node, QList<int> &into)
{
    for (int child : std::as_const(nodes_[node].children)) {
        into.append(child);
        if (nodes_[child].isFolder && nodes_[child].expanded)
            walk(child, into);
    }
}

// With a filter: the entries whose names hold it, inside the folders that lead to them (shown
// open). True when something below `node` matched.
bool ArchiveTreeModel::walkFiltered(int node, QList<int> &into) const
{
    bool any = false;
    for (int child : nodes_[node].children) {
        const Node &entry = nodes_[child];
        // Matched against the entry's own name, not its path. A matching folder is shown with only
        // those entries below it that match or lead to a match.
        const bool match = entry.name.contains(filter_, Qt::CaseInsensitive);
        if (entry.isFolder) {
            QList<int> below;
            const bool inside = walkFiltered(child, below);
            if (match || inside) {
                into.append(child);
                into.append(below);
                any = true;
            }
        } else if (match) {
            into.append(child);
            any = true;
        }
    }
    return any;
}

void ArchiveTreeModel::rebuild()
{
    if (unsorted_) {
        for (int i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].children.size() > 1)
                sortChildren(i);
        unsorted_ = false;
    }
    // An archive of one folder opens on it.
    const QList<int> &top = nodes_[0].children;
    // Opens the only top folder once the listing is done and at most that one row is shown.
    if (!contents_->loading() && top.size() == 1 && nodes_[top[0]].isFolder
        && rows_.size() <= 1)
        nodes_[top[0]].expanded = true;

    QList<int> shown;
    if (filter_.isEmpty())
        walk(0, shown);
    else
        walkFiltered(0, shown);
    // A full reset, after which rowsRebuilt lets the view find its current row again by path.
    beginResetModel();
    rows_ = shown;
    endResetModel();
    emit rowsRebuilt();
}

int ArchiveTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ArchiveTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const Node &node = nodes_[rows_[index.row()]];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return node.name;
    case PathRole:
        return node.path;
    case DepthRole:
        return node.depth;
    case IsFolderRole:
        return node.isFolder;
    case ExpandedRole:
        // With a filter every folder reports open, because walkFiltered shows its matches whatever
        // expanded says.
        return node.isFolder && (node.expanded || !filter_.isEmpty());
    case HasChildrenRole:
        return !node.children.isEmpty();
    case SizeRole:
        return double(node.size);
    case PackedSizeRole:
        return double(node.packedSize);
    case ModifiedRole:
        return node.modified;
    case EncryptedRole:
        return node.encrypted;
    case SuffixRole:
        return node.suffix;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArchiveTreeModel::roleNames() const
{
    return {{NameRole, "name"},         {PathRole, "path"},
            {DepthRole, "depth"},       {IsFolderRole, "isFolder"},
            {ExpandedRole, "expanded"}, {HasChildrenRole, "hasChildren"},
            {SizeRole, "size"},         {PackedSizeRole, "packedSize"},
            {ModifiedRole, "modified"}, {EncryptedRole, "encrypted"},
            {SuffixRole, "suffix"}};
}

void ArchiveTreeModel::setFilterText(const QString &text)
{
    if (text == filter_)
        return;
    filter_ = text;
    emit filterTextChanged();
    rebuild();
}

void ArchiveTreeModel::setSortColumn(int column)
{
    if (column == sortColumn_)
        return;
    sortColumn_ = column;
    unsorted_ = true;
    emit sortChanged();
    rebuild();
}

void ArchiveTreeModel::setSortDescending(bool descending)
{
    if (descending == descending_)
        return;
    descending_ = descending;
    unsorted_ = true;
    emit sortChanged();
    rebuild();
}

void ArchiveTreeModel::setExpanded(int row, bool expanded)
{
    // Ignored while filtering: rows_ then comes from walkFiltered, and splicing walk's rows into
    // it would mix the two layouts.
    if (row < 0 || row >= rows_.size() || !filter_.isEmpty())
        return;
    Node &node = nodes_[rows_[row]];
    if (!node.isFolder || node.expanded == expanded)
        return;
    node.expanded = expanded;
    // Only the rows below this one change.
    QList<int> below;
    // Example: opening the folder at row 3 whose walk gives two rows inserts them as rows 4 and 5.
    if (expanded) {
        walk(rows_[row], below);
        if (below.isEmpty()) {
            emit dataChanged(index(row), index(row), {ExpandedRole});
            return;
        }
        beginInsertRows(QModelIndex(), row + 1, row + int(below.size()));
        for (qsizetype i = 0; i < below.size(); ++i)
            rows_.insert(row + 1 + i, below[i]);
        endInsertRows();
    } else {
        // A folder's shown descendants directly follow it with greater depth, so closing removes
        // that run; at the next row of equal or lesser depth it stops.
        int end = row + 1;
        while (end < rows_.size() && nodes_[rows_[end]].depth > node.depth)
            ++end;
        if (end > row + 1) {
            beginRemoveRows(QModelIndex(), row + 1, end - 1);
            rows_.remove(row + 1, end - row - 1);
            endRemoveRows();
        }
    }
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

int ArchiveTreeModel::rowOfPath(const QString &path) const
{
    const auto found = byPath_.constFind(path);
    // The top's path "" gives -1, and so does an entry hidden in a closed folder or by the filter,
    // since indexOf finds no row for it.
    return found == byPath_.constEnd() || path.isEmpty() ? -1 : int(rows_.indexOf(*found));
}

int ArchiveTreeModel::parentRow(int row) const
{
    if (row < 0 || row >= rows_.size())
        return -1;
    const int up = nodes_[rows_[row]].parent;
    // A parent index of 0 is the top, which has no row.
    return up <= 0 ? -1 : int(rows_.indexOf(up));
}

QString ArchiveTreeModel::pathAt(int row) const
{
    return row < 0 || row >= rows_.size() ? QString() : nodes_[rows_[row]].path;
}

bool ArchiveTreeModel::isFolderAt(int row) const
{
    return row >= 0 && row < rows_.size() && nodes_[rows_[row]].isFolder;
}

QStringList ArchiveTreeModel::shownPaths() const
{
    QStringList paths;
    paths.reserve(rows_.size());
    for (int row : rows_)
        paths.append(nodes_[row].path);
    return paths;
}
