/*
 * Keeps two lists in step: entries for display, and their QFileInfo values. Every insert, removal
 * and reset changes both together, so row n of one is row n of the other. Each addition goes
 * through append, which refuses a path whose cleaned absolute form is already listed. Selection is
 * a flag on each entry plus a running count. setSelectedQuietly changes one row and sends its
 * dataChanged, and each public selection call sends selectionChanged at most once, only when the
 * count moved.
 */
#include "filemodel.h"

#include <QDir>

#include <algorithm>
#include <functional>

namespace {

// Two decimals, then trailing zeros and a bare decimal point dropped: 1.50 -> 1.5, 10.00 -> 10.
QString numberText(double value)
{
    // The zero loop stops at the decimal point that "%.2f" writes, so integer digits such as the 0
    // of 10 are never cut.
    QString text = QString::asprintf("%.2f", value);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

FileModel::FileModel(QObject *parent) : QAbstractListModel(parent) {}

int FileModel::rowCount(const QModelIndex &) const
{
    return count();
}

QVariant FileModel::data(const QModelIndex &index, int role) const
{
    // Rows outside the list give an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case FileNameRole:
        return entry.fileName;
    case FilePathRole:
        return entry.filePath;
    case FileSizeRole:
        return entry.fileSize;
    case FileKindRole:
        return entry.fileKind;
    case FileSuffixRole:
        return entry.fileSuffix;
    case IsDirectoryRole:
        return entry.isDirectory;
    case FileIndexRole:
        // Computed from the index, not stored, so it follows the row when earlier rows are
        // removed.
        return index.row();
    case SelectedRole:
        return entry.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileModel::roleNames() const
{
    return {
        {FileNameRole, "fileName"},     {FilePathRole, "filePath"},
        {FileSizeRole, "fileSize"},     {FileKindRole, "fileKind"},
        {FileSuffixRole, "fileSuffix"}, {IsDirectoryRole, "isDirectory"},
        {FileIndexRole, "fileIndex"},   {SelectedRole, "selected"},
    };
}

QString FileModel::sizeText(qint64 bytes)
{
    // Each unit is chosen by the value before rounding. 1023 stays bytes and 1024 gives "1 KB",
    // but 1048575 bytes is 1023.999 KB, which prints as "1024 KB". Negative sizes also take the
    // byte branch.
    if (bytes <= 1023)
        return tr("%1 B").arg(bytes);
    const double k = double(bytes) / 1024;
    if (k < 1024)
        return numberText(k) + tr(" KB");
    const double m = double(bytes) / 1024 / 1024;
    if (m < 1024)
        return numberText(m) + tr(" MB");
    // Every size of 1024 MB and above is shown in GB; no larger unit exists.
    return numberText(m / 1024) + tr(" GB");
}

QString FileModel::key(const QFileInfo &info)
{
    return QDir::cleanPath(info.absoluteFilePath());
}

bool FileModel::contains(const QString &path) const
{
    // Each call scans every row and cleans each stored path again.
    const QString wanted = key(QFileInfo(path));
    return std::any_of(m_fileInfos.cbegin(), m_fileInfos.cend(),
                       [&wanted](const QFileInfo &info) { return key(info) == wanted; });
}

bool FileModel::append(const Entry &entry)
{
    if (contains(entry.info.filePath()))
        return false;
    const int row = count();
    // Both lists change between beginInsertRows and endInsertRows, so views never see the two
    // lists at different lengths.
    beginInsertRows(QModelIndex(), row, row);
    m_entries.append(entry);
    m_fileInfos.append(entry.info);
    endInsertRows();
    emit countChanged();
    return true;
}

bool FileModel::addFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        return false;
    Entry entry;
    entry.fileName = info.fileName();
    // filePath holds the containing folder, not the full path; the full path stays in info.
    entry.filePath = info.absolutePath();
    // The size text is fixed when the file is added and is not refreshed if the file changes
    // later.
    entry.fileSize = sizeText(info.size());
    entry.fileSuffix = info.suffix();
    entry.fileKind = entry.fileSuffix.isEmpty() ? tr("File") : entry.fileSuffix;
    entry.info = info;
    entry.isDirectory = false;
    return append(entry);
}

bool FileModel::addDirectory(const QString &dirPath)
{
    QString path = dirPath;
    // Trailing separators are removed first, or fileName would be empty for "C:/data/". A path
    // made only of separators becomes empty and fails exists.
    while (!path.isEmpty() && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return false;
    Entry entry;
    entry.fileName = info.fileName();
    entry.filePath = info.absolutePath();
    entry.fileKind = tr("Folder");
    entry.info = info;
    entry.isDirectory = true;
    return append(entry);
}

void FileModel::removeRow(int row)
{
    if (row < 0 || row >= count())
        return;
    // Read before removal. The selected count drops after endRemoveRows, so selectionChanged
    // follows countChanged.
    const bool wasSelected = m_entries.at(row).selected;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.removeAt(row);
    m_fileInfos.removeAt(row);
    endRemoveRows();
    emit countChanged();
    if (wasSelected) {
        --m_selectedCount;
        emit selectionChanged();
    }
}

void FileModel::removeRows(const QList<int> &rows)
{
    QList<int> descending = rows;
    // Removing from the highest row down means each removal leaves the rows still waiting
    // untouched. A repeated index removes the row that has moved into its place.
    std::sort(descending.begin(), descending.end(), std::greater<int>());
    for (const int row : std::as_const(descending))
        removeRow(row);
}

void FileModel::clear()
{
    // A reset instead of removing row by row: views rebuild once.
    beginResetModel();
    m_entries.clear();
    m_fileInfos.clear();
    endResetModel();
    emit countChanged();
    if (m_selectedCount != 0) {
        m_selectedCount = 0;
        emit selectionChanged();
    }
}

QFileInfo FileModel::getFileInfo(int index) const
{
    return index >= 0 && index < m_fileInfos.size() ? m_fileInfos.at(index) : QFileInfo();
}

QList<QFileInfo> FileModel::getAllFileInfos() const
{
    return m_fileInfos;
}

QStringList FileModel::paths() const
{
    QStringList paths;
    for (const Entry &entry : m_entries)
        paths.append(entry.info.absoluteFilePath());
    return paths;
}

bool FileModel::isSelected(int row) const
{
    return row >= 0 && row < count() && m_entries.at(row).selected;
}

void FileModel::setSelectedQuietly(int row, bool selected)
{
    // Returns without a change when the row is out of range or the flag already matches, so the
    // count moves only on a real change.
    if (row < 0 || row >= count() || m_entries.at(row).selected == selected)
        return;
    m_entries[row].selected = selected;
    m_selectedCount += selected ? 1 : -1;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {SelectedRole});
}

void FileModel::setSelected(int row, bool selected)
{
    const int before = m_selectedCount;
    setSelectedQuietly(row, selected);
    if (m_selectedCount != before)
        emit selectionChanged();
}

void FileModel::selectRange(int from, int to)
{
    const int before = m_selectedCount;
    // Bounded below by 0 and above by the last row. From 5 to 2 in a four-row list, rows 2 and 3
    // are selected.
    for (int row = std::max(0, std::min(from, to)); row <= std::max(from, to) && row < count();
         ++row)
        setSelectedQuietly(row, true);
    if (m_selectedCount != before)
        emit selectionChanged();
}

void FileModel::selectAll()
{
    // On an empty list this is selectRange(0, -1), which selects nothing and sends no signal.
    selectRange(0, count() - 1);
}

void FileModel::clearSelection()
{
    if (m_selectedCount == 0)
        return;
    for (int row = 0; row < count(); ++row)
        setSelectedQuietly(row, false);
    emit selectionChanged();
}

QList<int> FileModel::selectedRows() const
{
    QList<int> rows;
    for (int row = 0; row < count(); ++row) {
        if (m_entries.at(row).selected)
            rows.append(row);
    }
    return rows;
}

void FileModel::removeSelected()
{
    removeRows(selectedRows());
}
