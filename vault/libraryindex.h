#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

class QFileSystemWatcher;
class QTimer;

// One managed package of the vault.
struct LibraryItem
{
    QString itemId;             // random UUID, 36 lower-case characters, never changes
    int type = 0;               // LibraryIndex::ItemType; always Archive
    QString name;               // display name
    QString path;               // absolute path of the package file
    qint64 sizeBytes = 0;
    QDateTime added;            // local time
    QString archiveId;          // empty for Archive records
    QString extraction;         // folder of the last extraction, or empty
    bool imported = false;      // copied into the vault folder rather than packed here
    // The package's password, sealed to the vault's public key and bound to itemId (base64).
    QByteArray sealedPassword;
    // In clear only as an older version wrote it, until the vault's key pair exists; written
    // back as read, never anew.
    QString legacyPassword;
    // Given before any key pair exists: held in memory, sealed once one does, never written.
    QString pendingPassword;
    bool decrypted = false;
    QString hash;           // SHA-256 of the package, or empty when unreadable
    QString extractionHash; // folder hash taken when the extraction was recorded
    bool missing = false;   // the package file is not there (an unmounted drive); not stored
    QString relocation;     // a copy found in this home's documents folder, offered; not stored
};

// The vault's list of packages, persisted as "library.json" in the
// application-data folder and rewritten after every change. More than one process
// writes it (the window and the shell-launched flow): every save merges this
// process's own changes since its last read into the file as it is then, under a
// lock, and a running index picks up what others wrote.
class LibraryIndex : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int archiveCount READ archiveCount NOTIFY countChanged)
    Q_PROPERTY(int extractionCount READ extractionCount NOTIFY countChanged)

public:
    enum ItemType { Archive = 0, Extraction = 1 };
    Q_ENUM(ItemType)

    enum Role {
        ItemIdRole = Qt::UserRole + 1, // 257
        TypeRole,
        NameRole,
        PathRole,
        SizeRole,
        SizeBytesRole,
        DateRole,
        ArchiveIdRole,
        ImportedRole,
        SavedPasswordRole,
        DecryptedRole,
        ExtractionRole, // 268
        MissingRole,    // 269
        PasswordUnreadableRole, // 270: a sealed password that does not open with the vault's key
        RelocationRole,         // 271: where a missing package seems to be now, or empty
    };

    explicit LibraryIndex(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    int archiveCount() const;
    int extractionCount() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void save();
    // Takes in what other processes wrote since the last read, keeping this
    // process's unsaved changes; nothing is written.
    Q_INVOKABLE void reload();
    // Updates sizes and the missing flags. A record is never dropped here: it
    // may hold the only copy of its package's password; only remove() drops one.
    Q_INVOKABLE void refresh();
    // Marks a row missing at once (an open found its package gone).
    Q_INVOKABLE void markMissing(const QString &id);
    // Takes the copy offered for a missing package (its relocation role) as the record's
    // file, when it is the same package by content; false and nothing changed otherwise.
    Q_INVOKABLE bool relocate(const QString &id);
    Q_INVOKABLE int rowForId(const QString &id) const;

    // One record per path: adding a package at a path already recorded brings that
    // record up to date (password, hash, size, date) and returns its id.
    Q_INVOKABLE QString addArchive(const QString &path, bool imported = false,
                                   const QString &password = QString());
    Q_INVOKABLE QString importArchive(const QString &srcPath);
    // Whether the record `id` as written in the file holds `password` sealed (opened and
    // compared while unlocked): only then may anyone say the vault keeps it.
    Q_INVOKABLE bool passwordKept(const QString &id, const QString &password) const;
    Q_INVOKABLE QString newArchivePath(const QString &baseName, const QString &ext);
    Q_INVOKABLE QString newExtractionDir(const QString &baseName);
    Q_INVOKABLE void setPassword(const QString &archiveItemId, const QString &password);
    Q_INVOKABLE void clearPassword(const QString &archiveItemId);
    // Gives a package a new password in place (its data is re-encrypted, never recompressed,
    // and the file replaced only by a complete new one); the record then keeps the new
    // password and the new file's hash and size. The archive engine's result: 0 done, 2 the
    // old password does not open it, 5 an empty new password or nothing encrypted, 3 another
    // kind or encryption, 1 no file, 4 a write failure; -1 for an unknown id. On anything but
    // 0 neither the file nor the record changes. Runs to its end before it returns.
    Q_INVOKABLE int changePassword(const QString &archiveItemId, const QString &oldPassword,
                                   const QString &newPassword);
    // The package at `path` was changed in place (entries added, deleted or renamed): its
    // record's size, hash and date follow the file; the sealed password stays. A recorded
    // extraction no longer matches the package: one untouched since goes, one the person
    // changed is only forgotten. False when no record holds the path.
    Q_INVOKABLE bool packageChanged(const QString &path);
    Q_INVOKABLE void setDecrypted(const QString &archiveItemId, bool decrypted);
    Q_INVOKABLE void setExtraction(const QString &archiveItemId, const QString &folderPath);
    Q_INVOKABLE QString extractionForArchive(const QString &archiveItemId) const;
    Q_INVOKABLE bool extractionIntact(const QString &id) const;
    // Deleting removes the recorded folder only when it is a folder of the vault's
    // own (below its folder in the documents folder, not a link); any other is only forgotten.
    Q_INVOKABLE void clearExtraction(const QString &archiveItemId, bool deleteFromDisk = true);
    Q_INVOKABLE void clearExtractions(bool deleteFromDisk = true);
    Q_INVOKABLE void rename(const QString &id, const QString &newName);
    // Deleting removes the package file only when it is the very file recorded
    // (a regular file whose content has the recorded hash) and the extraction
    // folder only when it is one of the vault's own (as clearExtraction). The
    // answer: "removed" (a record was dropped), "deleted" and "kept" (the paths
    // deleted from disk and those left there).
    Q_INVOKABLE QVariantMap remove(const QString &id, bool deleteFromDisk = true);

    // The display form of a size: "512 B", "1.5 KB", ... up to TB.
    static QString formatSize(qint64 bytes);
    // SHA-256 of a file's content as 64 lower-case hex digits; empty when unreadable.
    static QString fileHash(const QString &path);
    // SHA-256 over the sorted relative paths and contents of the visible files
    // below a folder; empty when the folder does not exist.
    static QString folderHash(const QString &folder);
    // Where the index lives; the folder is created on the way.
    static QString indexFilePath();
    // Seals every password the file still holds in clear (an older version's), in one atomic
    // replacement. True when none is left in clear (or there is no file); false without a key
    // pair, for a damaged file, or when it could not be written.
    static bool sealStoredPasswords();

signals:
    void countChanged();
    void duplicateDetected(const QString &existingId, const QString &existingName);
    // A save that could not take the file's lock and wrote nothing.
    void saveRefused(const QString &message);

private:
    void emitRowChanged(int row, const QList<int> &roles);
    // The records of the file as it is now merged with this process's changes,
    // taken as the model's rows; the file's state becomes the new base.
    void adopt(QList<LibraryItem> items);
    void watchFolder();
    // Seals what is held in clear, when the vault has a key pair.
    static void seal(LibraryItem &item);
    void announcePasswords();

    QList<LibraryItem> m_items;
    // The records as they were in the file at the last read or write, by id, in
    // stored form: what differs from them in m_items is this process's own change.
    QHash<QString, QJsonObject> m_base;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_reloadTimer = nullptr;
};
