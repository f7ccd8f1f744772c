// The library of managed packages as the window shows it: loading and saving
// library.json under its lock (the records themselves are libraryrecords'),
// the refresh pass, and the operations on packages.
#include "libraryindex.h"

#include "atomicfile.h"
#include "libraryrecords.h"

#include "nvx.h"
#include "store_file.h"
#include "vaultkeys.h"
#include "vaultpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>

using namespace libraryrecords;

namespace {

// The vault's own folder, documentsDir() plus "/Nuvrel". newArchivePath places new packages in it,
// and isOwnExtraction counts any real folder strictly below it as the vault's.
QString vaultDir()
{
    return documentsDir() + QStringLiteral("/Nuvrel");
}

// The folder the user chose in Preferences, else the vault's own.
QString extractionRoot()
{
    // Read from the user's native settings under the vault/extractionFolder key. Only a non-empty
    // absolute path is taken, so a relative value such as "Exports" falls back to
    // Documents/Nuvrel/Extractions instead of being resolved against the working directory.
    const QString chosen = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("Nuvrel Labs"), QStringLiteral("Nuvrel"))
                               .value(QStringLiteral("vault/extractionFolder"))
                               .toString();
    // cleanPath drops redundant separators and "..", so "/data/x/../out/" becomes "/data/out".
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return QDir::cleanPath(chosen);
    return documentsDir() + QStringLiteral("/Nuvrel/Extractions");
}

// A base name becomes one path component, so that a display name cannot place
// a new package or extraction folder outside the vault.
QString oneComponent(QString name)
{
    // Each separator becomes an underscore, so "a/../b" turns into the single name "a_.._b".
    // Backslashes count as separators only on Windows; elsewhere they stay as they are.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
#ifdef Q_OS_WIN
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
#endif
    return name;
}

// Whether a recorded extraction folder is one of the vault's own, which the
// vault may delete: a real folder (no link) strictly below the vault's folder
// or the extraction folder the user chose.
bool isOwnExtraction(const QString &folder)
{
    const QFileInfo info(folder);
    // isDir follows links, so a link to a folder has to be refused by its own check before any
    // canonical paths are compared.
    if (!info.isDir() || info.isSymLink())
        return false;
    const QString canonical = info.canonicalFilePath();
    // Empty when the chosen folder does not exist yet; the loop below skips an empty root.
    const QString extractions = QFileInfo(extractionRoot()).canonicalFilePath();
    for (const QString &root : {QFileInfo(vaultDir()).canonicalFilePath(), extractions}) {
        // Appending '/' keeps a sibling such as ".../Nuvrel2" from matching ".../Nuvrel". The
        // default extraction root, Documents/Nuvrel/Extractions, lies below the vault folder, so
        // without the inequality the root itself would pass as a folder below the vault. With it,
        // the root is refused under both roots.
        if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))
            && canonical != extractions)
            return true;
    }
    return false;
}

// True only when the folder passed isOwnExtraction and removeRecursively succeeded. Callers use
// the result to list the folder as deleted or kept.
bool deleteExtraction(const QString &folder)
{
    if (isOwnExtraction(folder))
        return QDir(folder).removeRecursively();
    qCWarning(lcVault) << "Not deleting an extraction folder outside the vault:" << folder;
    return false;
}

// Zero for a path that is missing or is a folder, so a size is never read from a directory.
qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}
} // namespace

LibraryIndex::LibraryIndex(QObject *parent)
    : QAbstractListModel(parent)
    , m_watcher(new QFileSystemWatcher(this))
    , m_reloadTimer(new QTimer(this))
{
    // A write by another process is a rename into the folder; a burst of them
    // (lock file, temporary file, rename) is taken in once.
    m_reloadTimer->setSingleShot(true);
    // Each directoryChanged restarts the single-shot timer, so reload runs once, 50 ms after the
    // last change in a burst.
    m_reloadTimer->setInterval(50);
    connect(m_reloadTimer, &QTimer::timeout, this, &LibraryIndex::reload);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer,
            qOverload<>(&QTimer::start));
    VaultKeys *keys = VaultKeys::instance();
    // data() shows clear passwords only while unlocked and opens sealed ones with the keys, so a
    // change of lock state invalidates both password roles on every row.
    connect(keys, &VaultKeys::unlockedChanged, this, &LibraryIndex::announcePasswords);
    // A new key pair: what waits in clear is sealed and written now.
    connect(keys, &VaultKeys::keysChanged, this, [this] {
        // If any item still holds a clear password, pending or legacy, the list is saved, because
        // save seals each item on the way out. Otherwise the file is only reread.
        const bool waiting = std::any_of(m_items.cbegin(), m_items.cend(), [](const LibraryItem &item) {
            return !item.pendingPassword.isEmpty() || !item.legacyPassword.isEmpty();
        });
        if (waiting)
            save();
        else
            reload();
    });
}

// A pending password wins over a legacy one. Nothing changes when there is no clear password, no
// key file, or sealing yields nothing, and in that case the clear copies stay on the item. On
// success both clear copies are dropped, leaving the sealed bytes as the only copy.
void LibraryIndex::seal(LibraryItem &item)
{
    const QString &plain = item.pendingPassword.isEmpty() ? item.legacyPassword : item.pendingPassword;
    if (plain.isEmpty() || !VaultKeys::keyFileExists())
        return;
    const QByteArray sealed = VaultKeys::instance()->seal(item.itemId, plain);
    if (sealed.isEmpty())
        return;
    item.sealedPassword = sealed;
    item.legacyPassword.clear();
    item.pendingPassword.clear();
}

// index(0) through the last row covers the whole list. An empty list is skipped, since index(-1)
// would be invalid.
void LibraryIndex::announcePasswords()
{
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1),
                         {SavedPasswordRole, PasswordUnreadableRole});
}

// Rewrites library.json on disk, under the exclusive lock, so that no record keeps a clear
// "password" field; it works on the file, not on m_items. Returns true when there was nothing to
// do or the write succeeded. Returns false when the lock is not held, the file is damaged, there
// is no key file, or any seal fails.
bool LibraryIndex::sealStoredPasswords()
{
    const QString path = indexFilePath();
    const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Exclusive);
    if (!lock.held())
        return false;
    IndexFile file = readIndexFile(path);
    if (file.state == IndexFile::Missing)
        return true;
    if (file.state == IndexFile::Damaged || !VaultKeys::keyFileExists())
        return false;
    bool changed = false;
    for (qsizetype i = 0; i < file.records.size(); ++i) {
        QJsonObject record = file.records.at(i).toObject();
        if (!record.contains(QStringLiteral("password")))
            continue;
        const QString plain = record.value(QStringLiteral("password")).toString();
        // A record that already has sealed bytes keeps them and only loses its clear field. An
        // empty clear field is dropped the same way.
        if (!plain.isEmpty() && record.value(QStringLiteral("sealed")).toString().isEmpty()) {
            const QByteArray sealed =
                VaultKeys::instance()->seal(record.value(QStringLiteral("id")).toString(), plain);
            // One failed seal abandons the whole pass before anything is written, so the file is
            // never left half sealed.
            if (sealed.isEmpty())
                return false;
            record.insert(QStringLiteral("sealed"), QString::fromLatin1(sealed));
        }
        record.remove(QStringLiteral("password"));
        file.records.replace(i, record);
        changed = true;
    }
    // Nothing is written when no record carried a clear field. Otherwise the file is written
    // compact, as save writes it.
    if (!changed)
        return true;
    return replaceFileAtomically(path, QJsonDocument(file.records).toJson(QJsonDocument::Compact));
}

int LibraryIndex::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant LibraryIndex::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const LibraryItem &item = m_items.at(index.row());
    switch (role) {
    case ItemIdRole: return item.itemId;
    case TypeRole: return item.type;
    case NameRole: return item.name;
    case PathRole: return item.path;
    case SizeRole: return formatSize(item.sizeBytes);
    case SizeBytesRole: return item.sizeBytes;
    case DateRole:
        // An item with no valid date shows an empty string.
        return item.added.isValid() ? item.added.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    case ArchiveIdRole: return item.archiveId;
    case ImportedRole: return item.imported;
    case SavedPasswordRole: {
        // A sealed copy takes precedence and is opened again on each call. A locked or unreadable
        // copy shows as an empty string.
        if (!item.sealedPassword.isEmpty()) {
            QString password;
            const auto opened = VaultKeys::instance()->open(item.itemId, item.sealedPassword, &password);
            return opened == VaultKeys::Opened::Password ? password : QString();
        }
        // Clear copies are shown only while the vault is unlocked. When both are set, the legacy
        // one is shown.
        if (!VaultKeys::instance()->unlocked())
            return QString();
        return item.legacyPassword.isEmpty() ? item.pendingPassword : item.legacyPassword;
    }
    case PasswordUnreadableRole: {
        // True only for a sealed copy that the keys open as Unreadable. A locked vault, or an item
        // with no sealed copy, reads false.
        QString password;
        return !item.sealedPassword.isEmpty()
            && VaultKeys::instance()->open(item.itemId, item.sealedPassword, &password)
            == VaultKeys::Opened::Unreadable;
    }
    case DecryptedRole: return item.decrypted;
    case ExtractionRole: return item.extraction;
    case MissingRole: return item.missing;
    case RelocationRole: return item.relocation;
    default: return {};
    }
}

QHash<int, QByteArray> LibraryIndex::roleNames() const
{
    // The names by which QML delegates read each role.
    return {
        {ItemIdRole, "itemId"},
        {TypeRole, "type"},
        {NameRole, "name"},
        {PathRole, "path"},
        {SizeRole, "size"},
        {SizeBytesRole, "sizeBytes"},
        {DateRole, "date"},
        {ArchiveIdRole, "archiveId"},
        {ImportedRole, "imported"},
        {SavedPasswordRole, "savedPassword"},
        {DecryptedRole, "decrypted"},
        {ExtractionRole, "extraction"},
        {MissingRole, "missing"},
        {PasswordUnreadableRole, "passwordUnreadable"},
        {RelocationRole, "relocation"},
    };
}

int LibraryIndex::archiveCount() const
{
    // Counts items of type Archive. load keeps only those, but rows that reload and save bring in
    // through mergeRecords and adopt are not filtered by type in this file.
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const LibraryItem &item) { return item.type == Archive; }));
}

int LibraryIndex::extractionCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(), [](const LibraryItem &item) {
        // The disk is checked on each call, so a folder deleted outside the vault stops counting
        // at once.
        return !item.extraction.isEmpty() && QFileInfo::exists(item.extraction);
    }));
}

QString LibraryIndex::formatSize(qint64 bytes)
{
    // Divides by 1024 until the value is below 1024 or the unit is TB. For example, 1536 gives
    // "1.5 KB", 500 gives "500 B" with no decimal, and 2048 TB stays "2048.0 TB".
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double x = double(bytes);
    int i = 0;
    while (x >= 1024.0 && i < 4) {
        x /= 1024.0;
        ++i;
    }
    return QString::number(x, 'f', i == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(units[i]);
}

QString LibraryIndex::fileHash(const QString &path)
{
    QFile file(path);
    // Empty when the file cannot be opened or read; otherwise 64 lowercase hex digits of SHA-256.
    // Callers treat empty as unknown content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!sha.addData(&file))
        return {};
    return QString::fromLatin1(sha.result().toHex());
}

QString LibraryIndex::folderHash(const QString &folder)
{
    const QDir dir(folder);
    // Empty only for a missing folder; an empty folder still yields the hash of no input.
    if (!dir.exists())
        return {};
    QStringList relative;
    // Takes regular files only, skipping links, in all subfolders. The paths are sorted so that
    // the iterator's order does not change the hash.
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        relative.append(dir.relativeFilePath(it.next()));
    std::sort(relative.begin(), relative.end());

    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const QString &name : std::as_const(relative)) {
        sha.addData(name.toUtf8());
        // A NUL after each name keeps name and content apart: name "ab" with content "c" and name
        // "a" with content "bc" feed different bytes.
        sha.addData(QByteArrayView("\0", 1));
        QFile file(dir.filePath(name));
        // A file that cannot be opened adds only its name.
        if (file.open(QIODevice::ReadOnly))
            sha.addData(&file);
    }
    return QString::fromLatin1(sha.result().toHex());
}

QString LibraryIndex::indexFilePath()
{
    return vaultpaths::indexFile();
}

void LibraryIndex::load()
{
    const QString path = indexFilePath();
    IndexFile file;
    {
        // The shared lock lives only in this block, so it is released before the model is touched
        // and before save takes the exclusive lock.
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Shared);
        file = readIndexFile(path);
    }
    // The folder is watched even when the file is missing or damaged, so a later write by another
    // process still triggers reload.
    watchFolder();
    // A missing or damaged file leaves the current list as it was.
    if (file.state != IndexFile::Read)
        return;

    bool rewrite = false;
    QList<LibraryItem> items;
    QSet<QString> seen;
    for (const QJsonValue &value : std::as_const(file.records)) {
        LibraryItem item = fromJson(value.toObject());
        // Only archive records with an id are kept. For a repeated id, the first record wins.
        if (item.itemId.isEmpty() || item.type != Archive || seen.contains(item.itemId))
            continue;
        seen.insert(item.itemId);
        // A record without a hash gains one from the file on disk, and a record whose extraction
        // folder exists is marked decrypted. Either change makes the list be saved below.
        if (item.hash.isEmpty() && QFileInfo::exists(item.path)) {
            const QString hash = fileHash(item.path);
            if (!hash.isEmpty()) {
                item.hash = hash;
                rewrite = true;
            }
        }
        if (!item.decrypted && !item.extraction.isEmpty() && QFileInfo::exists(item.extraction)) {
            item.decrypted = true;
            rewrite = true;
        }
        // missing and relocation are worked out from disk here rather than read from the record.
        item.missing = !QFileInfo::exists(item.path);
        item.relocation = relocationCandidate(item.path);
        items.append(item);
    }

    beginResetModel();
    m_items = items;
    // m_base keeps the file's contents as read, and later merges compare the file and m_items
    // against it.
    m_base = baseOf(file);
    endResetModel();
    emit countChanged();

    // save runs before refresh, which may save again when sizes on disk changed.
    if (rewrite)
        save();
    refresh();
}

void LibraryIndex::reload()
{
    const QString path = indexFilePath();
    IndexFile file;
    {
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Shared);
        file = readIndexFile(path);
    }
    watchFolder();
    if (file.state != IndexFile::Read)
        return;
    // The result is applied through adopt rather than a model reset, so unchanged rows keep their
    // place in the views.
    const QList<LibraryItem> merged = mergeRecords(file, m_base, m_items);
    m_base = baseOf(file);
    adopt(merged);
}

void LibraryIndex::save()
{
    const QString path = indexFilePath();
    {
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Exclusive);
        // When the lock is refused, m_items and m_base are left untouched, so these changes still
        // differ from the base and go into the next save.
        if (!lock.held()) {
            // Another process may be writing: this run's changes stay pending for the next save.
            qCWarning(lcVault) << "Cannot take the library's lock; not saved" << path;
            emit saveRefused(tr("The vault's list was not saved: its lock file %1 cannot be taken. "
                                "Your changes are kept until it can be.")
                                 .arg(QString::fromStdString(pwstore::lockPath(
                                     QFile::encodeName(path).toStdString()))));
            return;
        }
        // The file is reread under the exclusive lock so that changes another process wrote since
        // the last read are merged in rather than overwritten.
        const IndexFile file = readIndexFile(path);
        QList<LibraryItem> merged = mergeRecords(file, m_base, m_items);
        // Every item is sealed here, so clear passwords set while no key file existed get sealed
        // on the first save after one appears.
        for (LibraryItem &item : merged)
            seal(item);

        QJsonArray array;
        for (const LibraryItem &item : merged)
            array.append(toJson(item));
        const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Compact);
        // A damaged file is kept aside before being replaced, so its bytes are not lost.
        if (file.state == IndexFile::Damaged)
            keepDamagedAside(path);
        // On success the written list becomes the base. On failure the base becomes the file's
        // contents, so this process's changes still show as pending next time.
        if (replaceFileAtomically(path, text)) {
            m_base = baseOf(merged);
        } else {
            qCWarning(lcVault) << "Cannot write the library index" << path;
            // Unsaved, this process's changes stay pending against what the file holds.
            if (file.state == IndexFile::Read)
                m_base = baseOf(file);
        }
        // The merged list is adopted either way, which brings in records from other processes even
        // when this write failed.
        adopt(merged);
    }
    watchFolder();
}

void LibraryIndex::adopt(QList<LibraryItem> items)
{
    bool countsChanged = false;
    QSet<QString> wanted;
    for (const LibraryItem &item : std::as_const(items))
        wanted.insert(item.itemId);
    // Rows whose id is not in the new list are removed first, from the bottom up, so that the rows
    // still to be visited keep their indices.
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (!wanted.contains(m_items.at(row).itemId)) {
            beginRemoveRows(QModelIndex(), row, row);
            m_items.removeAt(row);
            endRemoveRows();
            countsChanged = true;
        }
    }
    // Each target row is then made to match. A row is updated in place when its id is already
    // there, moved up when the id sits lower, and inserted when the id is absent. For example,
    // with [A,B,C] held and [C,A] wanted: B goes, C moves from row 1 to row 0, and A is then found
    // at row 1 and compared.
    for (int row = 0; row < items.size(); ++row) {
        LibraryItem &item = items[row];
        const int at = rowForId(item.itemId);
        if (at == row) {
            LibraryItem &held = m_items[row];
            if (!sameRecord(held, item)) {
                // A changed extraction alters extractionCount, so it also causes countChanged.
                countsChanged = countsChanged || held.extraction != item.extraction;
                held = item;
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        if (at > row) {
            // A moved row keeps the missing flag it had. An item new to the list has the flag
            // checked on disk.
            item.missing = m_items.at(at).missing;
            beginRemoveRows(QModelIndex(), at, at);
            m_items.removeAt(at);
            endRemoveRows();
        } else {
            item.missing = !QFileInfo::exists(item.path);
        }
        beginInsertRows(QModelIndex(), row, row);
        m_items.insert(row, item);
        endInsertRows();
        countsChanged = true;
    }
    if (countsChanged)
        emit countChanged();
}

void LibraryIndex::watchFolder()
{
    // The folder rather than the file is watched, because the file is replaced by a rename into
    // that folder. The folder is added again whenever the watcher no longer lists it.
    const QString folder = QFileInfo(indexFilePath()).absolutePath();
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
}

void LibraryIndex::refresh()
{
    bool changed = false;
    for (int row = 0; row < m_items.size(); ++row) {
        LibraryItem &item = m_items[row];
        // Changes to missing and relocation only update the view; only a changed size marks the
        // list for saving. A missing file keeps its last known size.
        const bool missing = !QFileInfo::exists(item.path);
        QList<int> roles;
        if (missing != item.missing) {
            item.missing = missing;
            roles.append(MissingRole);
        }
        const QString relocation = relocationCandidate(item.path);
        if (relocation != item.relocation) {
            item.relocation = relocation;
            roles.append(RelocationRole);
        }
        if (!missing) {
            const qint64 size = fileSize(item.path);
            if (size != item.sizeBytes) {
                item.sizeBytes = size;
                roles.append({SizeRole, SizeBytesRole});
                changed = true;
            }
        }
        if (!roles.isEmpty())
            emitRowChanged(row, roles);
    }
    if (changed)
        save();
}

bool LibraryIndex::passwordKept(const QString &id, const QString &password) const
{
    const QString path = indexFilePath();
    IndexFile file;
    {
        // Reads the file itself, not m_items, so the answer reflects what is on disk. The first
        // record with the id decides.
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Shared);
        file = readIndexFile(path);
    }
    for (const QJsonValue &value : std::as_const(file.records)) {
        const LibraryItem item = fromJson(value.toObject());
        if (item.itemId != id)
            continue;
        // No sealed copy means the password is not kept, even if a clear copy exists.
        if (item.sealedPassword.isEmpty())
            return false;
        QString opened;
        switch (VaultKeys::instance()->open(id, item.sealedPassword, &opened)) {
        case VaultKeys::Opened::Password: return opened == password;
        // While the vault is locked, the sealed copy cannot be compared, so it counts as kept when
        // the keys can seal.
        case VaultKeys::Opened::Locked: return VaultKeys::instance()->canSeal();
        case VaultKeys::Opened::Unreadable: return false;
        }
    }
    return false;
}

bool LibraryIndex::relocate(const QString &id)
{
    const int row = rowForId(id);
    if (row < 0)
        return false;
    LibraryItem &item = m_items[row];
    // An empty candidate means there is no copy to move the record to.
    const QString candidate = relocationCandidate(item.path);
    if (candidate.isEmpty())
        return false;
    // The copy must be this very package when the record knows its content: a record
    // gains a file only from its own bytes.
    const QString hash = fileHash(candidate);
    // A record with no hash accepts any readable candidate and takes on its hash. A record with a
    // hash accepts only identical bytes.
    if (hash.isEmpty() || (!item.hash.isEmpty() && hash != item.hash))
        return false;
    item.path = candidate;
    item.hash = hash;
    item.missing = false;
    item.relocation.clear();
    item.sizeBytes = fileSize(candidate);
    emitRowChanged(row, {PathRole, MissingRole, RelocationRole, SizeRole, SizeBytesRole});
    save();
    return true;
}

int LibraryIndex::rowForId(const QString &id) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).itemId == id)
            return row;
    }
    return -1;
}

QString LibraryIndex::addArchive(const QString &path, bool imported, const QString &password)
{
    // The file is reread first so that a record another process added for this path is found and
    // updated instead of duplicated.
    reload();
    for (int row = 0; row < m_items.size(); ++row) {
        LibraryItem &item = m_items[row];
        if (pathKey(item.path) != pathKey(path))
            continue;
        // Another package now stands at this path: the record follows it.
        item.sizeBytes = fileSize(path);
        item.hash = fileHash(path);
        item.added = QDateTime::currentDateTime();
        item.imported = imported;
        item.sealedPassword.clear();
        item.legacyPassword.clear();
        // An empty password leaves all three password fields empty, since seal does nothing
        // without a clear one.
        item.pendingPassword = password;
        seal(item);
        item.missing = !QFileInfo::exists(path);
        emitRowChanged(row, {SizeRole, SizeBytesRole, DateRole, ImportedRole, SavedPasswordRole,
                             MissingRole, PasswordUnreadableRole});
        save();
        return item.itemId;
    }

    LibraryItem item;
    // A fresh UUID without braces. The name is the file name including its suffix.
    item.itemId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.type = Archive;
    item.name = QFileInfo(path).fileName();
    item.path = path;
    item.sizeBytes = fileSize(path);
    item.hash = fileHash(path);
    item.added = QDateTime::currentDateTime();
    item.imported = imported;
    item.pendingPassword = password;
    seal(item);
    item.missing = !QFileInfo::exists(path);

    const int row = int(m_items.size());
    beginInsertRows(QModelIndex(), row, row);
    m_items.append(item);
    endInsertRows();
    emit countChanged();
    save();
    return item.itemId;
}

QString LibraryIndex::importArchive(const QString &srcPath)
{
    // Returns empty for a missing source, a duplicate, or a failed copy.
    if (!QFileInfo::exists(srcPath))
        return {};

    reload();
    const QString hash = fileHash(srcPath);
    // An unreadable source hashes to empty and skips the duplicate check. On a match, only the
    // first such record is reported.
    if (!hash.isEmpty()) {
        for (const LibraryItem &item : std::as_const(m_items)) {
            if (item.hash == hash) {
                emit duplicateDetected(item.itemId, item.name);
                return {};
            }
        }
    }

    const QFileInfo source(srcPath);
    // completeBaseName stops at the last dot, so "a.tar.gz" gives "a.tar" and ".gz".
    const QString destination = newArchivePath(source.completeBaseName(),
                                               QLatin1Char('.') + source.suffix());
    if (!QFile::copy(srcPath, destination))
        return {};
    return addArchive(destination, true, QString());
}

QString LibraryIndex::newArchivePath(const QString &baseName, const QString &ext)
{
    const QString folder = vaultDir();
    // The vault folder is made if absent, since the copy goes into it.
    QDir().mkpath(folder);
    const QString base = folder + QLatin1Char('/')
        + oneComponent(baseName.isEmpty() ? QStringLiteral("archive") : baseName);
    const QString suffix = oneComponent(ext);

    QString candidate = base + suffix;
    // A taken name gets the current time appended, and then _1, _2 and so on. For example,
    // "report.nvx" becomes "report_<yyyyMMdd_HHmmss>.nvx", then "report_<stamp>_1.nvx".
    if (!QFileInfo::exists(candidate))
        return candidate;
    const QString stamped = base + QLatin1Char('_')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    candidate = stamped + suffix;
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = stamped + QStringLiteral("_%1").arg(n) + suffix;
    return candidate;
}

QString LibraryIndex::newExtractionDir(const QString &baseName)
{
    const QString base = extractionRoot() + QLatin1Char('/')
        + oneComponent(baseName.isEmpty() ? QStringLiteral("extracted") : baseName);
    QString candidate = base;
    // Names are tried in order: "Photos", then "Photos (1)", "Photos (2)", until one is free.
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = base + QStringLiteral(" (%1)").arg(n);
    // The extraction makes the folder, so that a failed one takes it away again.
    QDir().mkpath(extractionRoot());
    return candidate;
}

void LibraryIndex::setPassword(const QString &archiveItemId, const QString &password)
{
    const int row = rowForId(archiveItemId);
    // An empty password is ignored; clearPassword is the way to drop one.
    if (row < 0 || password.isEmpty())
        return;
    LibraryItem &item = m_items[row];
    item.sealedPassword.clear();
    item.legacyPassword.clear();
    item.pendingPassword = password;
    seal(item);
    emitRowChanged(row, {SavedPasswordRole, PasswordUnreadableRole});
    save();
}

int LibraryIndex::changePassword(const QString &archiveItemId, const QString &oldPassword,
                                 const QString &newPassword)
{
    const int row = rowForId(archiveItemId);
    // Returns -1 for an unknown id and otherwise nvx's result. The record changes only on nvx::Ok.
    if (row < 0)
        return -1;
    const QString path = m_items.at(row).path;
    const int result = nvx::changeArchivePassword(path.toUtf8().constData(),
                                                  oldPassword.toUtf8().constData(),
                                                  newPassword.toUtf8().constData(), nullptr,
                                                  nullptr);
    if (result != nvx::Ok)
        return result;
    // The file is the new one now: the record follows it.
    LibraryItem &item = m_items[row];
    item.sealedPassword.clear();
    item.legacyPassword.clear();
    item.pendingPassword = newPassword;
    seal(item);
    // The package's bytes changed, so hash and size are read anew. relocate and remove compare
    // against this hash.
    item.hash = fileHash(path);
    item.sizeBytes = fileSize(path);
    emitRowChanged(row, {SavedPasswordRole, SizeRole, SizeBytesRole, PasswordUnreadableRole});
    save();
    return result;
}

bool LibraryIndex::packageChanged(const QString &path)
{
    reload();
    bool found = false;
    // Every row at this path is updated, not only the first.
    for (int row = 0; row < m_items.size(); ++row) {
        if (pathKey(m_items.at(row).path) != pathKey(path))
            continue;
        found = true;
        const QString id = m_items.at(row).itemId;
        // The old extraction no longer matches the package, so its record is cleared. Its folder
        // is deleted only when unchanged since extraction, so edited files are kept.
        // clearExtraction saves on its own.
        if (!m_items.at(row).extraction.isEmpty())
            clearExtraction(id, extractionIntact(id));
        LibraryItem &item = m_items[row];
        item.sizeBytes = fileSize(path);
        item.hash = fileHash(path);
        item.added = QDateTime::currentDateTime();
        item.missing = !QFileInfo::exists(path);
        emitRowChanged(row, {SizeRole, SizeBytesRole, DateRole, MissingRole});
    }
    if (found)
        save();
    return found;
}

void LibraryIndex::clearPassword(const QString &archiveItemId)
{
    const int row = rowForId(archiveItemId);
    if (row < 0)
        return;
    LibraryItem &item = m_items[row];
    // With nothing to clear, there is no row change and no save.
    if (item.sealedPassword.isEmpty() && item.legacyPassword.isEmpty() && item.pendingPassword.isEmpty())
        return;
    item.sealedPassword.clear();
    item.legacyPassword.clear();
    item.pendingPassword.clear();
    emitRowChanged(row, {SavedPasswordRole, PasswordUnreadableRole});
    save();
}

void LibraryIndex::setDecrypted(const QString &archiveItemId, bool decrypted)
{
    const int row = rowForId(archiveItemId);
    // An unchanged flag causes no save.
    if (row < 0 || m_items.at(row).decrypted == decrypted)
        return;
    m_items[row].decrypted = decrypted;
    emitRowChanged(row, {DecryptedRole});
    save();
}

void LibraryIndex::setExtraction(const QString &archiveItemId, const QString &folderPath)
{
    const int row = rowForId(archiveItemId);
    if (row < 0)
        return;
    m_items[row].extraction = folderPath;
    // Hashes the folder as it is now; extractionIntact later compares against this hash.
    m_items[row].extractionHash = folderHash(folderPath);
    emitRowChanged(row, {ExtractionRole});
    // Emitted because extractionCount may change.
    emit countChanged();
    save();
}

QString LibraryIndex::extractionForArchive(const QString &archiveItemId) const
{
    const int row = rowForId(archiveItemId);
    if (row < 0)
        return {};
    const QString &folder = m_items.at(row).extraction;
    // Empty when no extraction was recorded or the folder is gone.
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return {};
    return folder;
}

bool LibraryIndex::extractionIntact(const QString &id) const
{
    const int row = rowForId(id);
    if (row < 0)
        return false;
    const LibraryItem &item = m_items.at(row);
    if (item.extraction.isEmpty() || !QFileInfo::exists(item.extraction))
        return false;
    // An extraction recorded without a hash counts as intact as long as its folder exists.
    if (item.extractionHash.isEmpty())
        return true;
    return folderHash(item.extraction) == item.extractionHash;
}

void LibraryIndex::clearExtraction(const QString &archiveItemId, bool deleteFromDisk)
{
    const int row = rowForId(archiveItemId);
    if (row < 0 || m_items.at(row).extraction.isEmpty())
        return;
    LibraryItem &item = m_items[row];
    // deleteExtraction refuses folders outside the vault. The record is cleared whether or not the
    // folder went.
    if (deleteFromDisk)
        deleteExtraction(item.extraction);
    item.extraction.clear();
    item.extractionHash.clear();
    emitRowChanged(row, {ExtractionRole});
    emit countChanged();
    save();
}

void LibraryIndex::clearExtractions(bool deleteFromDisk)
{
    bool changed = false;
    // All rows are cleared in one pass, with a single save at the end.
    for (int row = 0; row < m_items.size(); ++row) {
        LibraryItem &item = m_items[row];
        if (item.extraction.isEmpty())
            continue;
        if (deleteFromDisk)
            deleteExtraction(item.extraction);
        item.extraction.clear();
        item.extractionHash.clear();
        emitRowChanged(row, {ExtractionRole});
        changed = true;
    }
    if (changed) {
        emit countChanged();
        save();
    }
}

void LibraryIndex::rename(const QString &id, const QString &newName)
{
    const int row = rowForId(id);
    // Only the shown name changes; the file on disk keeps its name. A name that is blank after
    // trimming is ignored.
    const QString name = newName.trimmed();
    if (row < 0 || name.isEmpty())
        return;
    m_items[row].name = name;
    emitRowChanged(row, {NameRole});
    save();
}

QVariantMap LibraryIndex::remove(const QString &id, bool deleteFromDisk)
{
    // "removed" tells whether the record went. "deleted" and "kept" list the paths removed from
    // disk and the paths left there.
    QVariantMap answer{{QStringLiteral("removed"), false},
                       {QStringLiteral("deleted"), QStringList()},
                       {QStringLiteral("kept"), QStringList()}};
    const int row = rowForId(id);
    if (row < 0)
        return answer;
    QStringList deleted;
    QStringList kept;
    if (deleteFromDisk) {
        const LibraryItem &item = m_items.at(row);
        const QFileInfo file(item.path);
        // A path read from another machine's library may name another file of the same name.
        const bool same = file.isFile() && !file.isSymLink() &&
                          (item.hash.isEmpty() || fileHash(item.path) == item.hash);
        if (same && QFile::remove(item.path)) {
            deleted.append(item.path);
        } else if (file.exists() || file.isSymLink()) {
            qCWarning(lcVault) << "Not deleting a file that is not the recorded package:"
                               << item.path;
            kept.append(item.path);
        }
        if (!item.extraction.isEmpty() && QFileInfo::exists(item.extraction)) {
            if (deleteExtraction(item.extraction))
                deleted.append(item.extraction);
            else
                kept.append(item.extraction);
        }
    }
    // The record goes even when deletions were refused or failed.
    beginRemoveRows(QModelIndex(), row, row);
    m_items.removeAt(row);
    endRemoveRows();
    emit countChanged();
    save();
    answer.insert(QStringLiteral("removed"), true);
    answer.insert(QStringLiteral("deleted"), deleted);
    answer.insert(QStringLiteral("kept"), kept);
    return answer;
}

void LibraryIndex::markMissing(const QString &id)
{
    const int row = rowForId(id);
    if (row < 0 || m_items.at(row).missing)
        return;
    // Only the flag and the view change; no save follows.
    m_items[row].missing = true;
    emitRowChanged(row, {MissingRole});
}

void LibraryIndex::emitRowChanged(int row, const QList<int> &roles)
{
    // An empty roles list tells views that every role may have changed.
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}
