#include "libraryindex.h"

#include "nvx.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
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

void deleteExtraction(const QString &folder)
{
    if (isOwnExtraction(folder))
        QDir(folder).removeRecursively();
    else
        qCWarning(lcVault) << "Not deleting an extraction folder outside the vault:" << folder;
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
    o.insert(QStringLiteral("password"), item.savedPassword);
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
    item.savedPassword = o.value(QStringLiteral("password")).toString();
    item.decrypted = o.value(QStringLiteral("decrypted")).toBool();
    item.hash = o.value(QStringLiteral("hash")).toString();
    item.extractionHash = o.value(QStringLiteral("extractionHash")).toString();
    return item;
}

} // namespace

LibraryIndex::LibraryIndex(QObject *parent)
    : QAbstractListModel(parent)
{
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
    case SavedPasswordRole: return item.savedPassword;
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
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.json");
}

void LibraryIndex::load()
{
    QFile file(indexFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isArray())
        return;

    bool rewrite = false;
    beginResetModel();
    m_items.clear();
    const QJsonArray array = doc.array();
    for (const QJsonValue &value : array) {
        LibraryItem item = fromJson(value.toObject());
        if (item.hash.isEmpty() && item.type == Archive && QFileInfo::exists(item.path)) {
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
        if (!item.itemId.isEmpty() && item.type == Archive)
            m_items.append(item);
    }
    endResetModel();
    emit countChanged();

    if (rewrite)
        save();
    refresh();
}

void LibraryIndex::save()
{
    QJsonArray array;
    for (const LibraryItem &item : std::as_const(m_items))
        array.append(toJson(item));
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Compact);

    QSaveFile file(indexFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The index keeps passwords in clear: never let it be readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcVault) << "Cannot restrict the library index to its owner; not saved";
        file.cancelWriting();
        return;
    }
    file.write(text);
    file.commit();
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
    LibraryItem item;
    item.itemId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.type = Archive;
    item.name = QFileInfo(path).fileName();
    item.path = path;
    item.sizeBytes = fileSize(path);
    item.hash = fileHash(path);
    item.added = QDateTime::currentDateTime();
    item.imported = imported;
    item.savedPassword = password;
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
    m_items[row].savedPassword = password;
    emitRowChanged(row, {SavedPasswordRole});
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
    item.savedPassword = newPassword;
    item.hash = fileHash(path);
    item.sizeBytes = fileSize(path);
    emitRowChanged(row, {SavedPasswordRole, SizeRole, SizeBytesRole});
    save();
    return result;
}

void LibraryIndex::clearPassword(const QString &archiveItemId)
{
    const int row = rowForId(archiveItemId);
    if (row < 0 || m_items.at(row).savedPassword.isEmpty())
        return;
    m_items[row].savedPassword.clear();
    emitRowChanged(row, {SavedPasswordRole});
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

void LibraryIndex::remove(const QString &id, bool deleteFromDisk)
{
    const int row = rowForId(id);
    if (row < 0)
        return;
    if (deleteFromDisk) {
        const LibraryItem &item = m_items.at(row);
        const QFileInfo file(item.path);
        // A path read from another machine's library may name another file of the same name.
        const bool same = file.isFile() && !file.isSymLink() &&
                          (item.hash.isEmpty() || fileHash(item.path) == item.hash);
        if (same)
            QFile::remove(item.path);
        else
            qCWarning(lcVault) << "Not deleting a file that is not the recorded package:"
                               << item.path;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_items.removeAt(row);
    endRemoveRows();
    emit countChanged();
    save();
}

void LibraryIndex::emitRowChanged(int row, const QList<int> &roles)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}
