#include "libraryrecords.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStandardPaths>

#include <cmath>

Q_LOGGING_CATEGORY(lcVault, "nuvrel.vault")

namespace libraryrecords {

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

namespace {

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
    if (value.isEmpty() || QDir::isAbsolutePath(value))
        return value;
    return documentsDir() + QLatin1Char('/') + value;
}

} // namespace

QString relocationCandidate(const QString &path)
{
    // A library brought from another home: its packages under that home's documents
    // folder may be here under ours. Only offered; the record keeps its own path until
    // the person takes the copy (an unmounted drive with a "Documents" folder of its own
    // must lose nothing).
    const QString marker = QStringLiteral("/Documents/");
    const qsizetype at = path.lastIndexOf(marker);
    if (at < 0 || QFileInfo::exists(path))
        return QString();
    const QString mapped = documentsDir() + path.mid(at + marker.size() - 1);
    return mapped != path && QFileInfo(mapped).isFile() ? mapped : QString();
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

namespace {

// A size read from the file: a whole number of bytes, or 0 for a value no file
// size can have (negative, beyond 2^53, not a number), whose conversion would be
// undefined.
qint64 storedSize(double value)
{
    constexpr double largest = 9007199254740992.0;
    return value >= 0 && value <= largest ? qint64(value) : 0;
}

} // namespace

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

// One record per package path where a record this process added (not in `base`)
// meets another for the same file: the newer stays (the later one in the list on a
// tie), since the newer package replaced the file. Records that were already in the
// file are never merged into one another: each may hold the only copy of a password.
QList<LibraryItem> oneRecordPerPath(const QList<LibraryItem> &items,
                                    const QHash<QString, QJsonObject> &base)
{
    QHash<QString, qsizetype> newest;
    QSet<QString> addedHere;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LibraryItem &item = items.at(i);
        if (item.path.isEmpty())
            continue; // names no file: nothing to be a duplicate of
        const QString key = pathKey(item.path);
        if (!base.contains(item.itemId))
            addedHere.insert(key);
        const auto found = newest.constFind(key);
        if (found == newest.constEnd() || !(item.added < items.at(*found).added))
            newest.insert(key, i);
    }
    QList<LibraryItem> result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const LibraryItem &item = items.at(i);
        const QString key = pathKey(item.path);
        if (item.path.isEmpty() || !addedHere.contains(key) || newest.value(key) == i)
            result.append(item);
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
        return oneRecordPerPath(held, base);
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
    return oneRecordPerPath(merged, base);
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

} // namespace libraryrecords
