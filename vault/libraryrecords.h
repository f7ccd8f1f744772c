#pragma once

#include "libraryindex.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcVault)

// The library's records as library.json holds them: one JSON object per
// package, paths under the documents folder kept relative to it, and the
// merge that lets every process save only its own changes into the file as it
// finds it. The caller holds the file's lock around reading and writing.
namespace libraryrecords {

QString documentsDir();

QJsonObject toJson(const LibraryItem &item);
LibraryItem fromJson(const QJsonObject &o);

struct IndexFile
{
    enum State { Missing, Read, Damaged };
    State state = Missing;
    QJsonArray records;
};

IndexFile readIndexFile(const QString &path);
// A damaged index is kept aside rather than overwritten: it may hold records
// (and passwords) that can still be recovered by hand.
void keepDamagedAside(const QString &path);

QString pathKey(const QString &path);
// Where a missing package of another home's documents folder is in ours, or empty.
QString relocationCandidate(const QString &path);
// One record per package path where this process added one: the newest stays.
QList<LibraryItem> oneRecordPerPath(const QList<LibraryItem> &items,
                                    const QHash<QString, QJsonObject> &base);
// The file's records with this process's own changes since `base` applied.
QList<LibraryItem> mergeRecords(const IndexFile &current, const QHash<QString, QJsonObject> &base,
                                const QList<LibraryItem> &held);
QHash<QString, QJsonObject> baseOf(const QList<LibraryItem> &items);
QHash<QString, QJsonObject> baseOf(const IndexFile &file);
// Whether two records show the same in every role and stored member.
bool sameRecord(const LibraryItem &a, const LibraryItem &b);

} // namespace libraryrecords
