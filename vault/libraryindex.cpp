// The library of managed packages: its records, library.json and its lock,
// the refresh pass and the model the window shows. Long because loading,
// merging and saving one shared file under a lock are one piece of logic.
#include "libraryindex.h"

#include "atomicfile.h"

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
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcVault, "nuvrel.vault")

namespace {

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString vaultDir()
{
    return documentsDir() + QStringLiteral("/Nuvrel");
}

QString extractionRoot()
{
    return documentsDir() + QStringLiteral("/Nuvrel/Extractions");
}

// Paths under the documents folder are kept relative to it, so that the index
// survives a move to another home.
QString storedForm(const QString &path)
{
    const QString prefix = documentsDir() + QLatin1Char('/');
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

QString resolvedForm(const QString &value)
{
    if (value.isEmpty())
        return value;
    const QString documents = documentsDir();
    if (value.startsWith(QLatin1Char('/'))) {
        // A documents folder of another home maps onto ours, so a library moved from
        // another machine keeps working. A path that exists as stored is taken as it is
        // (a drive with a "Documents" folder of its own), and one whose mapped form is
        // not here either keeps its real path, so an unmounted drive loses nothing.
        const QString marker = QStringLiteral("/Documents/");
        const qsizetype at = value.lastIndexOf(marker);
        if (at >= 0 && !QFileInfo::exists(value)) {
            const QString mapped = documents + value.mid(at + marker.size() - 1);
            if (QFileInfo::exists(mapped))
                return mapped;
        }
        return value;
    }
    if (QDir::isAbsolutePath(value))
        return value;
    return documents + QLatin1Char('/') + value;
}

// A base name becomes one path component, so that a display name cannot place
// a new package or extraction folder outside the vault.
QString oneComponent(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
#ifdef Q_OS_WIN
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
#endif
    return name;
}

// Whether a recorded extraction folder is one of the vault's own, which the
// vault may delete: a real folder (no link) strictly below the vault's folder.
bool isOwnExtraction(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return false;
    const QString root = QFileInfo(vaultDir()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    const QString extractions = QFileInfo(extractionRoot()).canonicalFilePath();
    return !root.isEmpty() && canonical.startsWith(root + QLatin1Char('/')) &&
           canonical != extractions;
}

bool deleteExtraction(const QString &folder)
{
    if (isOwnExtraction(folder))
        return QDir(folder).removeRecursively();
    qCWarning(lcVault) << "Not deleting an extraction folder outside the vault:" << folder;
    return false;
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

QJsonObject toJson(const LibraryItem &item)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), item.itemId);
    o.insert(QStringLiteral("type"), item.type);
    o.insert(QStringLiteral("name"), item.name);
    o.insert(QStringLiteral("path"), storedForm(item.path));
    o.insert(QStringLiteral("sizeBytes"), double(item.sizeBytes));
    o.insert(QStringLiteral("added"), item.added.toString(Qt::ISODate));
    o.insert(QStringLiteral("archiveId"), item.archiveId);
    o.insert(QStringLiteral("extractionPath"),
             item.extraction.isEmpty() ? QString() : storedForm(item.extraction));
    o.insert(QStringLiteral("imported"), item.imported);
    // Never a password in clear, except an older file's own until it is sealed.
    o.insert(QStringLiteral("sealed"), QString::fromLatin1(item.sealedPassword));
    if (item.sealedPassword.isEmpty() && !item.legacyPassword.isEmpty())
        o.insert(QStringLiteral("password"), item.legacyPassword);
    o.insert(QStringLiteral("decrypted"), item.decrypted);
    o.insert(QStringLiteral("hash"), item.hash);
    o.insert(QStringLiteral("extractionHash"), item.extractionHash);
    return o;
}

// A size read from the file: a whole number of bytes, or 0 for a value no file
// size can have (negative, beyond 2^53, not a number), whose conversion would be
// undefined.
qint64 storedSize(double value)
{
    constexpr double largest = 9007199254740992.0;
    return value >= 0 && value <= largest ? qint64(value) : 0;
}

LibraryItem fromJson(const QJsonObject &o)
{
    LibraryItem item;
    item.itemId = o.value(QStringLiteral("id")).toString();
    item.type = o.value(QStringLiteral("type")).toInt();
    item.name = o.value(QStringLiteral("name")).toString();
    item.path = resolvedForm(o.value(QStringLiteral("path")).toString());
    item.sizeBytes = storedSize(o.value(QStringLiteral("sizeBytes")).toDouble());
    item.added = QDateTime::fromString(o.value(QStringLiteral("added")).toString(), Qt::ISODate);
    item.archiveId = o.value(QStringLiteral("archiveId")).toString();
    item.extraction = resolvedForm(o.value(QStringLiteral("extractionPath")).toString());
    item.imported = o.value(QStringLiteral("imported")).toBool();
    item.sealedPassword = o.value(QStringLiteral("sealed")).toString().toLatin1();
    if (item.sealedPassword.isEmpty())
        item.legacyPassword = o.value(QStringLiteral("password")).toString();
    item.decrypted = o.value(QStringLiteral("decrypted")).toBool();
    item.hash = o.value(QStringLiteral("hash")).toString();
    item.extractionHash = o.value(QStringLiteral("extractionHash")).toString();
    return item;
}

struct IndexFile
{
    enum State { Missing, Read, Damaged };
    State state = Missing;
    QJsonArray records;
};

// The caller holds the lock. An empty file holds nothing to lose, as a missing
// one; anything else that is not an array is damaged.
IndexFile readIndexFile(const QString &path)
{
    IndexFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.state = file.exists() ? IndexFile::Damaged : IndexFile::Missing;
        return result;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.state = IndexFile::Damaged;
        return result;
    }
    if (text.trimmed().isEmpty())
        return result; // holds nothing, as no file

    const QJsonDocument doc = QJsonDocument::fromJson(text);
    result.state = doc.isArray() ? IndexFile::Read : IndexFile::Damaged;
    result.records = doc.array();
    return result;
}

// A damaged index is kept aside rather than overwritten: it may hold records
// (and passwords) that can still be recovered by hand.
void keepDamagedAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(path, aside))
        qCWarning(lcVault) << "The library index was damaged; kept aside as" << aside;
}

QString pathKey(const QString &path)
{
    return QDir::cleanPath(path);
}

// One record per package path: of several, the newest by date added stays
// (the later one in the list on a tie), where it stands.
QList<LibraryItem> oneRecordPerPath(const QList<LibraryItem> &items)
{
    QHash<QString, qsizetype> keeper;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).path.isEmpty())
            continue; // names no file: nothing to be a duplicate of
        const QString key = pathKey(items.at(i).path);
        const auto found = keeper.constFind(key);
        if (found == keeper.constEnd() || !(items.at(i).added < items.at(*found).added))
            keeper.insert(key, i);
    }
    QList<LibraryItem> result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).path.isEmpty() || keeper.value(pathKey(items.at(i).path)) == i)
            result.append(items.at(i));
    }
    return result;
}

// The file's records (`current`) with this process's own changes since `base`
// applied: a record it removed goes, a field it changed takes its value, a
// record it added goes to the end. What others added or changed stays; a record
// another process removed stays removed, the removal being the later decision.
// Without a readable file, what this process holds is all there is.
QList<LibraryItem> mergeRecords(const IndexFile &current, const QHash<QString, QJsonObject> &base,
                                const QList<LibraryItem> &held)
{
    if (current.state != IndexFile::Read)
        return oneRecordPerPath(held);
    QHash<QString, qsizetype> heldRow;
    for (qsizetype i = 0; i < held.size(); ++i)
        heldRow.insert(held.at(i).itemId, i);

    QList<LibraryItem> merged;
    QSet<QString> taken;
    for (const QJsonValue &value : current.records) {
        QJsonObject record = value.toObject();
        LibraryItem item = fromJson(record);
        if (item.itemId.isEmpty() || item.type != LibraryIndex::Archive || taken.contains(item.itemId))
            continue;
        const auto row = heldRow.constFind(item.itemId);
        if (row == heldRow.constEnd()) {
            if (base.contains(item.itemId))
                continue; // removed here
        } else {
            const LibraryItem &mine = held.at(*row);
            const QJsonObject ours = toJson(mine);
            const auto was = base.constFind(item.itemId);
            for (auto it = ours.constBegin(); it != ours.constEnd(); ++it) {
                if (was == base.constEnd() || was->value(it.key()) != it.value())
                    record.insert(it.key(), it.value());
            }
            if (was != base.constEnd()) {
                for (auto it = was->constBegin(); it != was->constEnd(); ++it) {
                    if (!ours.contains(it.key()))
                        record.remove(it.key()); // dropped here (a password now sealed)
                }
            }
            item = fromJson(record);
            item.missing = mine.missing;
            item.pendingPassword = mine.pendingPassword;
        }
        taken.insert(item.itemId);
        merged.append(item);
    }
    for (const LibraryItem &item : held) {
        if (!taken.contains(item.itemId) && !base.contains(item.itemId))
            merged.append(item);
    }
    return oneRecordPerPath(merged);
}

QHash<QString, QJsonObject> baseOf(const QList<LibraryItem> &items)
{
    QHash<QString, QJsonObject> base;
    for (const LibraryItem &item : items)
        base.insert(item.itemId, toJson(item));
    return base;
}

QHash<QString, QJsonObject> baseOf(const IndexFile &file)
{
    QHash<QString, QJsonObject> base;
    for (const QJsonValue &value : file.records) {
        const LibraryItem item = fromJson(value.toObject());
        if (!item.itemId.isEmpty() && item.type == LibraryIndex::Archive && !base.contains(item.itemId))
            base.insert(item.itemId, toJson(item));
    }
    return base;
}

// Whether two records show the same in every role and stored member.
bool sameRecord(const LibraryItem &a, const LibraryItem &b)
{
    return toJson(a) == toJson(b) && a.missing == b.missing;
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
    m_reloadTimer->setInterval(50);
    connect(m_reloadTimer, &QTimer::timeout, this, &LibraryIndex::reload);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_reloadTimer,
            qOverload<>(&QTimer::start));
    VaultKeys *keys = VaultKeys::instance();
    connect(keys, &VaultKeys::unlockedChanged, this, &LibraryIndex::announcePasswords);
    // A new key pair: what waits in clear is sealed and written now.
    connect(keys, &VaultKeys::keysChanged, this, [this] {
        const bool waiting = std::any_of(m_items.cbegin(), m_items.cend(), [](const LibraryItem &item) {
            return !item.pendingPassword.isEmpty() || !item.legacyPassword.isEmpty();
        });
        if (waiting)
            save();
        else
            reload();
    });
}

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

void LibraryIndex::announcePasswords()
{
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1),
                         {SavedPasswordRole, PasswordUnreadableRole});
}

bool LibraryIndex::sealStoredPasswords()
{
    const QString path = indexFilePath();
    const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Exclusive);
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
        if (!plain.isEmpty() && record.value(QStringLiteral("sealed")).toString().isEmpty()) {
            const QByteArray sealed =
                VaultKeys::instance()->seal(record.value(QStringLiteral("id")).toString(), plain);
            if (sealed.isEmpty())
                return false;
            record.insert(QStringLiteral("sealed"), QString::fromLatin1(sealed));
        }
        record.remove(QStringLiteral("password"));
        file.records.replace(i, record);
        changed = true;
    }
    if (!changed)
        return true;
    return replaceFileAtomically(path, QJsonDocument(file.records).toJson(QJsonDocument::Compact));
}

int LibraryIndex::rowCount(const QModelIndex &parent) const
{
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
        return item.added.isValid() ? item.added.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    case ArchiveIdRole: return item.archiveId;
    case ImportedRole: return item.imported;
    case SavedPasswordRole: {
        if (!item.sealedPassword.isEmpty()) {
            QString password;
            const auto opened = VaultKeys::instance()->open(item.itemId, item.sealedPassword, &password);
            return opened == VaultKeys::Opened::Password ? password : QString();
        }
        if (!VaultKeys::instance()->unlocked())
            return QString();
        return item.legacyPassword.isEmpty() ? item.pendingPassword : item.legacyPassword;
    }
    case PasswordUnreadableRole: {
        QString password;
        return !item.sealedPassword.isEmpty()
            && VaultKeys::instance()->open(item.itemId, item.sealedPassword, &password)
            == VaultKeys::Opened::Unreadable;
    }
    case DecryptedRole: return item.decrypted;
    case ExtractionRole: return item.extraction;
    case MissingRole: return item.missing;
    default: return {};
    }
}

QHash<int, QByteArray> LibraryIndex::roleNames() const
{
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
    };
}

int LibraryIndex::archiveCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(),
                             [](const LibraryItem &item) { return item.type == Archive; }));
}

int LibraryIndex::extractionCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(), [](const LibraryItem &item) {
        return !item.extraction.isEmpty() && QFileInfo::exists(item.extraction);
    }));
}

QString LibraryIndex::formatSize(qint64 bytes)
{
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
    if (!dir.exists())
        return {};
    QStringList relative;
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        relative.append(dir.relativeFilePath(it.next()));
    std::sort(relative.begin(), relative.end());

    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (const QString &name : std::as_const(relative)) {
        sha.addData(name.toUtf8());
        sha.addData(QByteArrayView("\0", 1));
        QFile file(dir.filePath(name));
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
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Shared);
        file = readIndexFile(path);
    }
    watchFolder();
    if (file.state != IndexFile::Read)
        return;

    bool rewrite = false;
    QList<LibraryItem> items;
    QSet<QString> seen;
    for (const QJsonValue &value : std::as_const(file.records)) {
        LibraryItem item = fromJson(value.toObject());
        if (item.itemId.isEmpty() || item.type != Archive || seen.contains(item.itemId))
            continue;
        seen.insert(item.itemId);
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
        item.missing = !QFileInfo::exists(item.path);
        items.append(item);
    }
    const QList<LibraryItem> unique = oneRecordPerPath(items);
    rewrite = rewrite || unique.size() != items.size();

    beginResetModel();
    m_items = unique;
    m_base = baseOf(file);
    endResetModel();
    emit countChanged();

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
    const QList<LibraryItem> merged = mergeRecords(file, m_base, m_items);
    m_base = baseOf(file);
    adopt(merged);
}

void LibraryIndex::save()
{
    const QString path = indexFilePath();
    {
        const pwstore::Lock lock(QFile::encodeName(path).toStdString(), pwstore::Lock::Exclusive);
        const IndexFile file = readIndexFile(path);
        QList<LibraryItem> merged = mergeRecords(file, m_base, m_items);
        for (LibraryItem &item : merged)
            seal(item);

        QJsonArray array;
        for (const LibraryItem &item : merged)
            array.append(toJson(item));
        const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Compact);
        if (file.state == IndexFile::Damaged)
            keepDamagedAside(path);
        if (replaceFileAtomically(path, text)) {
            m_base = baseOf(merged);
        } else {
            qCWarning(lcVault) << "Cannot write the library index" << path;
            // Unsaved, this process's changes stay pending against what the file holds.
            if (file.state == IndexFile::Read)
                m_base = baseOf(file);
        }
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
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (!wanted.contains(m_items.at(row).itemId)) {
            beginRemoveRows(QModelIndex(), row, row);
            m_items.removeAt(row);
            endRemoveRows();
            countsChanged = true;
        }
    }
    for (int row = 0; row < items.size(); ++row) {
        LibraryItem &item = items[row];
        const int at = rowForId(item.itemId);
        if (at == row) {
            LibraryItem &held = m_items[row];
            if (!sameRecord(held, item)) {
                countsChanged = countsChanged || held.extraction != item.extraction;
                held = item;
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        if (at > row) {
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
    const QString folder = QFileInfo(indexFilePath()).absolutePath();
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
}

void LibraryIndex::refresh()
{
    bool changed = false;
    for (int row = 0; row < m_items.size(); ++row) {
        LibraryItem &item = m_items[row];
        const bool missing = !QFileInfo::exists(item.path);
        QList<int> roles;
        if (missing != item.missing) {
            item.missing = missing;
            roles.append(MissingRole);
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
        item.pendingPassword = password;
        seal(item);
        item.missing = !QFileInfo::exists(path);
        emitRowChanged(row, {SizeRole, SizeBytesRole, DateRole, ImportedRole, SavedPasswordRole,
                             MissingRole, PasswordUnreadableRole});
        save();
        return item.itemId;
    }

    LibraryItem item;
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
    if (!QFileInfo::exists(srcPath))
        return {};

    reload();
    const QString hash = fileHash(srcPath);
    if (!hash.isEmpty()) {
        for (const LibraryItem &item : std::as_const(m_items)) {
            if (item.hash == hash) {
                emit duplicateDetected(item.itemId, item.name);
                return {};
            }
        }
    }

    const QFileInfo source(srcPath);
    const QString destination = newArchivePath(source.completeBaseName(),
                                               QLatin1Char('.') + source.suffix());
    if (!QFile::copy(srcPath, destination))
        return {};
    return addArchive(destination, true, QString());
}

QString LibraryIndex::newArchivePath(const QString &baseName, const QString &ext)
{
    const QString folder = vaultDir();
    QDir().mkpath(folder);
    const QString base = folder + QLatin1Char('/')
        + oneComponent(baseName.isEmpty() ? QStringLiteral("archive") : baseName);
    const QString suffix = oneComponent(ext);

    QString candidate = base + suffix;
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
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = base + QStringLiteral(" (%1)").arg(n);
    // The extraction makes the folder, so that a failed one takes it away again.
    QDir().mkpath(extractionRoot());
    return candidate;
}

void LibraryIndex::setPassword(const QString &archiveItemId, const QString &password)
{
    const int row = rowForId(archiveItemId);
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
    item.hash = fileHash(path);
    item.sizeBytes = fileSize(path);
    emitRowChanged(row, {SavedPasswordRole, SizeRole, SizeBytesRole, PasswordUnreadableRole});
    save();
    return result;
}

void LibraryIndex::clearPassword(const QString &archiveItemId)
{
    const int row = rowForId(archiveItemId);
    if (row < 0)
        return;
    LibraryItem &item = m_items[row];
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
    m_items[row].extractionHash = folderHash(folderPath);
    emitRowChanged(row, {ExtractionRole});
    emit countChanged();
    save();
}

QString LibraryIndex::extractionForArchive(const QString &archiveItemId) const
{
    const int row = rowForId(archiveItemId);
    if (row < 0)
        return {};
    const QString &folder = m_items.at(row).extraction;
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
    const QString name = newName.trimmed();
    if (row < 0 || name.isEmpty())
        return;
    m_items[row].name = name;
    emitRowChanged(row, {NameRole});
    save();
}

QVariantMap LibraryIndex::remove(const QString &id, bool deleteFromDisk)
{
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
    m_items[row].missing = true;
    emitRowChanged(row, {MissingRole});
}

void LibraryIndex::emitRowChanged(int row, const QList<int> &roles)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}
