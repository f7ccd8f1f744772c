#pragma once

#include <QAbstractListModel>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// The files and folders gathered for packing. It records what was chosen and reads nothing from
// the disk beyond file information; rows are appended at the end and removed singly, by
// selection or all at once. A path already in the list, however spelt, is not added again.
// The list's selection lives here as well, so that it follows rows as they go.
class FileModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList paths READ paths NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)

  public:
    enum Roles {
        FileNameRole = Qt::UserRole + 1,
        FilePathRole,
        FileSizeRole,
        FileKindRole,
        FileSuffixRole,
        IsDirectoryRole,
        FileIndexRole,
        SelectedRole,
    };

    explicit FileModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    QStringList paths() const;
    int selectedCount() const { return m_selectedCount; }

    // True when a row was added: false for a path that does not exist or is in the list already.
    Q_INVOKABLE bool addFile(const QString &filePath);
    Q_INVOKABLE bool addDirectory(const QString &dirPath);
    // Whether the file or folder at `path` is in the list, whatever the spelling ("dir/", "./dir").
    Q_INVOKABLE bool contains(const QString &path) const;
    Q_INVOKABLE void removeRow(int row);
    Q_INVOKABLE void removeRows(const QList<int> &rows);
    Q_INVOKABLE void clear();
    Q_INVOKABLE QFileInfo getFileInfo(int index) const;
    Q_INVOKABLE QList<QFileInfo> getAllFileInfos() const;

    Q_INVOKABLE bool isSelected(int row) const;
    Q_INVOKABLE void setSelected(int row, bool selected);
    // Rows `from` to `to` (either order) join the selection.
    Q_INVOKABLE void selectRange(int from, int to);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QList<int> selectedRows() const;
    Q_INVOKABLE void removeSelected();

    // "1.5 KB": bytes, then KB, MB and GB with at most two decimals.
    static QString sizeText(qint64 bytes);

  signals:
    void countChanged();
    void selectionChanged();

  private:
    struct Entry {
        QString fileName;
        QString filePath;
        QString fileSize;
        QString fileKind;
        QString fileSuffix;
        QFileInfo info;
        bool isDirectory = false;
        bool selected = false;
    };

    // One spelling per file or folder: absolute, cleaned, without a trailing separator.
    static QString key(const QFileInfo &info);
    bool append(const Entry &entry);
    void setSelectedQuietly(int row, bool selected);

    QList<Entry> m_entries;
    // The same QFileInfo values as the entries, in row order: what the pack controller receives.
    QList<QFileInfo> m_fileInfos;
    int m_selectedCount = 0;
};
