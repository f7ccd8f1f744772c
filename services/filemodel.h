#pragma once

#include <QAbstractListModel>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// The files and folders gathered for packing. It records what was chosen and reads nothing from
// the disk beyond file information; rows are appended at the end and removed singly or all at once.
class FileModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList paths READ paths NOTIFY countChanged)

  public:
    enum Roles {
        FileNameRole = Qt::UserRole + 1,
        FilePathRole,
        FileSizeRole,
        FileKindRole,
        FileSuffixRole,
        IsDirectoryRole,
        FileIndexRole,
    };

    explicit FileModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    QStringList paths() const;

    Q_INVOKABLE void addFile(const QString &filePath);
    Q_INVOKABLE void addDirectory(const QString &dirPath);
    Q_INVOKABLE void removeRow(int row);
    Q_INVOKABLE void removeRows(const QList<int> &rows);
    Q_INVOKABLE void clear();
    Q_INVOKABLE QFileInfo getFileInfo(int index) const;
    Q_INVOKABLE QList<QFileInfo> getAllFileInfos() const;

    // "1.5 KB": bytes, then KB, MB and GB with at most two decimals.
    static QString sizeText(qint64 bytes);

  signals:
    void countChanged();

  private:
    struct Entry {
        QString fileName;
        QString filePath;
        QString fileSize;
        QString fileKind;
        QString fileSuffix;
        QFileInfo info;
        bool isDirectory = false;
    };

    void append(const Entry &entry);

    QList<Entry> m_entries;
    // The same QFileInfo values as the entries, in row order: what the pack controller receives.
    QList<QFileInfo> m_fileInfos;
};
