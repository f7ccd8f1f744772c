/*
 * Tests LibraryIndex, the list model of package records that keeps itself in a JSON array file in
 * the app data folder and stores paths under the documents folder relative to it. Before every
 * test function and every data row, init wipes app data, documents and a scratch "outside" folder,
 * then creates a fresh unlocked key pair so saved passwords can be sealed and read back. The
 * helpers below write index files by hand, read them back and hash bytes. The tests then drive
 * load, refresh, add and import, extraction, password and removal calls, and check model roles,
 * emitted signals and what reaches the disk. Most changing calls are expected to save at once, so
 * readIndex right after a call already sees the change.
 */
#include "libraryindex.h"
#include "nvx.h"
#include "testhome.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// A folder as an extraction into it leaves it.
QString madeExtractionDir(LibraryIndex &index, const QString &base)
{
    // newExtractionDir only hands out a free name and creates nothing, as
    // newExtractionDirNumbersCollisions shows. Without the mkpath, the next call for the same base
    // would return this same folder again.
    const QString folder = index.newExtractionDir(base);
    QDir().mkpath(folder);
    return folder;
}

// The vault and its Extractions folder sit under this folder. Paths beneath it are stored relative
// to it, while all other paths are stored absolute.
QString docs()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString vault()
{
    return docs() + "/Nuvrel";
}

QString extractionRoot()
{
    return docs() + "/Nuvrel/Extractions";
}

// Holds library.json, the library.json.lock file that saving uses, and, as the comment in
// loadWithoutFileCreatesOnlyTheFolder says, the key file as well.
QString appData()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString indexFile()
{
    return appData() + "/library.json";
}

// Creates missing parent folders and truncates any old content. The QVERIFY2 and QCOMPARE here
// return only from this helper, so a failed write is recorded but the calling test carries on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(content), content.size());
}

// A file that cannot be opened reads as an empty array, the same as an empty file. The "package
// gone" checks rely on this.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Content that is not a JSON array, or is not valid JSON at all, gives an empty array, so size
// checks on it read 0.
QJsonArray readIndex()
{
    return QJsonDocument::fromJson(readFile(indexFile())).array();
}

void writeIndex(const QJsonArray &records)
{
    // Uses the compact form, the same form the index itself writes, as
    // fileFormatRolesAndPermissions checks.
    writeFile(indexFile(), QJsonDocument(records).toJson(QJsonDocument::Compact));
}

QString sha256(const QByteArray &data)
{
    // Lowercase hex SHA-256, the form the index uses in its hash fields and that
    // LibraryIndex::fileHash returns.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// For a row out of range, index() gives an invalid model index, and data is then expected to
// return an invalid QVariant.
QVariant role(const LibraryIndex &index, int row, int role)
{
    return index.data(index.index(row), role);
}

QJsonObject recordFor(const QString &id, const QString &path)
{
    // The smallest record that load keeps: a non-empty id and type 0. It has no hash, size, sealed
    // password or extraction, so load and save have to fill these in.
    return {{"id", id}, {"type", 0}, {"name", QFileInfo(path).fileName()}, {"path", path}};
}

QList<int> rolesOf(const QSignalSpy &spy, int i)
{
    // dataChanged carries topLeft, bottomRight and the role list. Argument 2 is that role list.
    return spy.at(i).at(2).value<QList<int>>();
}

} // namespace

class LibraryIndexTest : public QObject
{
    Q_OBJECT

public:
    // The scratch folder lies outside the documents folder, so paths there are stored absolute and
    // the documents-relative mapping never applies to them.
    explicit LibraryIndexTest(const TestHome &home)
        : m_outside(home.scratch() + "/outside")
    {
    }

private:
    // A folder outside the documents folder, standing for another drive.
    const QString m_outside;

private slots:
    // Clearing all three folders gives each row a clean start: no index file, no vault, no
    // extractions and no stored keys.
    void init()
    {
        QDir(appData()).removeRecursively();
        QDir(docs()).removeRecursively();
        QDir(m_outside).removeRecursively();
        // A vault with its key pair, unlocked: passwords are sealed and read back.
        VaultKeys::setDerivationCost(1, 8192);
        VaultKeys::instance()->lock();
        // The app data folder was just removed, so this creates a new pair under the master
        // password. Every test therefore seals passwords with fresh keys.
        QCOMPARE(VaultKeys::instance()->create("master"), VaultKeys::Result::Ok);
    }

    // This test removes app data again after init, so it starts with no folder at all.
    void loadWithoutFileCreatesOnlyTheFolder()
    {
        QDir(appData()).removeRecursively(); // the key file lives there too
        QVERIFY(!QFileInfo::exists(appData()));
        LibraryIndex index;
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        QSignalSpy resets(&index, &QAbstractItemModel::modelReset);
        // With no file to read, load must create the folder but write no index. It must emit
        // neither countChanged nor modelReset, because the empty model has not changed.
        index.load();
        QVERIFY(QFileInfo(appData()).isDir());
        QVERIFY(!QFileInfo::exists(indexFile()));
        QCOMPARE(index.count(), 0);
        QCOMPARE(counts.size(), 0);
        QCOMPARE(resets.size(), 0);
    }

    // Three kinds of content load cannot use: a JSON object where an array belongs, truncated
    // JSON, and zero bytes.
    void loadLeavesIndexOnUnusableFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("object at top level") << QByteArray(R"({"id":"x","type":0})");
        QTest::newRow("damaged") << QByteArray(R"([{"id":"x",)");
        QTest::newRow("empty") << QByteArray();
    }

    void loadLeavesIndexOnUnusableFile()
    {
        QFETCH(QByteArray, content);
        writeFile(m_outside + "/p.nvx", "p");
        LibraryIndex index;
        // addArchive saves a file with one record. The next line overwrites it, so load sees only
        // the unusable content.
        index.addArchive(m_outside + "/p.nvx");
        writeFile(indexFile(), content);
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        // Load must keep the record already in memory, emit nothing, and leave the bad file byte
        // for byte as it was.
        index.load();
        QCOMPARE(index.count(), 1);
        QCOMPARE(counts.size(), 0);
        QCOMPARE(readFile(indexFile()), content);
    }

    void loadDropsRecordsWithoutIdOrOfAnotherType()
    {
        const QString package = m_outside + "/p.nvx";
        writeFile(package, "p");
        QJsonObject extraction = recordFor("b", package);
        extraction["type"] = 1;
        QJsonObject noId = recordFor("", package);
        QJsonObject missingId = recordFor("c", package);
        missingId.remove("id");
        // Of these four records only "a" survives load: "b" has type 1, one has an empty id, and
        // one has no id key at all.
        writeIndex({recordFor("a", package), extraction, noId, missingId});

        LibraryIndex index;
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        index.load();
        QCOMPARE(index.count(), 1);
        QCOMPARE(index.archiveCount(), 1);
        // The check allows load to signal more than once. It only requires at least one
        // countChanged, because the count goes from 0 to 1.
        QVERIFY(counts.size() >= 1);
        QCOMPARE(index.rowForId("a"), 0);
        // Ids are matched case-sensitively, so "A" finds nothing even though "a" exists.
        QCOMPARE(index.rowForId("A"), -1);
        QCOMPARE(index.rowForId("b"), -1);
        QCOMPARE(index.rowForId("nothing"), -1);
        // The dropped records must not come back from the file: saving writes only the one record
        // that was kept.
        index.save();
        const QJsonArray saved = readIndex();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.at(0)["id"].toString(), "a");
    }

    // Sizes no file can have are read without an undefined conversion (found by fuzzing with
    // UBSan; fuzz/corpus/library_index/odd.json replays it); refresh then takes the real size.
    void loadSurvivesSizesNoFileCanHave()
    {
        QJsonArray records;
        // The sizes are a fraction, a negative value, values far beyond 64-bit range, and 2^53.
        // Every package file holds the single byte "p", so after load each SizeBytesRole must read
        // 1, whatever the record carried.
        const double sizes[] = {12.7, -1.0, 1e300, -1e300, 9007199254740992.0};
        for (int i = 0; i < 5; ++i) {
            const QString package = m_outside + QString("/p%1.nvx").arg(i);
            writeFile(package, "p");
            QJsonObject record = recordFor(QString::number(i), package);
            record["sizeBytes"] = sizes[i];
            records.append(record);
        }
        writeIndex(records);
        LibraryIndex index;
        index.load();
        QCOMPARE(index.count(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(index.data(index.index(i), LibraryIndex::SizeBytesRole).toLongLong(), 1);
    }

    // A package whose file is gone (an unmounted drive) keeps its record, with
    // its password, marked missing; it comes back when the file does.
    void refreshKeepsMissingPackagesAndUpdatesSizes()
    {
        // All three packages start at 5 bytes. Only c later changes size, to 2000 bytes, so only
        // row 2 should see a size change.
        for (const char *name : {"a", "b", "c"})
            writeFile(m_outside + "/" + name + ".nvx", "12345");
        const QString folder = extractionRoot() + "/b";
        writeFile(folder + "/f.txt", "f");
        LibraryIndex index;
        const QString a = index.addArchive(m_outside + "/a.nvx");
        const QString b = index.addArchive(m_outside + "/b.nvx", false, "pw");
        const QString c = index.addArchive(m_outside + "/c.nvx");
        // An extraction folder on b, the package that will go missing, checks that refresh does
        // not clear or delete the folder of a missing record.
        index.setExtraction(b, folder);
        QCOMPARE(role(index, 1, LibraryIndex::MissingRole).toBool(), false);
        QCOMPARE(index.roleNames().value(LibraryIndex::MissingRole), QByteArray("missing"));

        // Renaming the file away makes b missing the way an unmounted drive would, while the bytes
        // are kept so the file can come back later.
        QVERIFY(QFile::rename(m_outside + "/b.nvx", m_outside + "/b.away"));
        writeFile(m_outside + "/c.nvx", QByteArray(2000, 'c'));

        QSignalSpy removed(&index, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        index.refresh();
        QCOMPARE(removed.size(), 0);
        QCOMPARE(counts.size(), 0);
        // There are exactly two dataChanged signals, one per changed row. Row 1 changes only
        // MissingRole. Row 2 changes roles 261 and 262, which by the role order checked in
        // fileFormatRolesAndPermissions are size and sizeBytes.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(rolesOf(changed, 0), QList<int>({LibraryIndex::MissingRole}));
        QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(rolesOf(changed, 1), QList<int>({261, 262}));
        QCOMPARE(index.count(), 3);
        QCOMPARE(role(index, 1, LibraryIndex::MissingRole).toBool(), true);
        QCOMPARE(role(index, 1, LibraryIndex::SavedPasswordRole).toString(), "pw");
        QCOMPARE(role(index, 2, LibraryIndex::SizeBytesRole).toLongLong(), 2000);
        QVERIFY(QFileInfo(folder).isDir());

        // Nothing to do the second time: no signal.
        index.refresh();
        QCOMPARE(changed.size(), 2);

        // And from the file, through load: every record stays, with its real path.
        QCOMPARE(readIndex().size(), 3);
        // a's file is deleted before a fresh load. Load must mark a missing rather than drop it,
        // and must not shrink the file.
        QVERIFY(QFile::remove(m_outside + "/a.nvx"));
        LibraryIndex fresh;
        fresh.load();
        QCOMPARE(fresh.count(), 3);
        QCOMPARE(role(fresh, fresh.rowForId(a), LibraryIndex::MissingRole).toBool(), true);
        // b's path reads back as the recorded .nvx path, not the .away name the file has at this
        // moment.
        QCOMPARE(role(fresh, fresh.rowForId(b), LibraryIndex::PathRole).toString(),
                 m_outside + "/b.nvx");
        QCOMPARE(role(fresh, fresh.rowForId(b), LibraryIndex::SavedPasswordRole).toString(), "pw");
        QCOMPARE(role(fresh, fresh.rowForId(c), LibraryIndex::MissingRole).toBool(), false);
        QCOMPARE(readIndex().size(), 3);

        // The drive is back.
        QVERIFY(QFile::rename(m_outside + "/b.away", m_outside + "/b.nvx"));
        // Once the file is back, refresh alone clears the missing flag. No load is needed.
        fresh.refresh();
        QCOMPARE(role(fresh, fresh.rowForId(b), LibraryIndex::MissingRole).toBool(), false);
        // Removing a saves at once, leaving two records in the file.
        fresh.remove(a);
        QCOMPARE(readIndex().size(), 2);
    }

    // Three records test what load fills in. "nohash" needs a hash from its file. "extracted"
    // names an extraction folder that exists. "vanished" names one that does not. None of them
    // carries a decrypted field.
    void loadCompletesHashesAndRepairsDecrypted()
    {
        writeFile(vault() + "/p.nvx", "package bytes");
        writeFile(vault() + "/q.nvx", "q");
        writeFile(vault() + "/r.nvx", "r");
        writeFile(extractionRoot() + "/p/f.txt", "f");
        QJsonObject noHash = recordFor("nohash", "Nuvrel/p.nvx");
        QJsonObject extracted = recordFor("extracted", "Nuvrel/q.nvx");
        extracted["hash"] = "kept";
        extracted["extractionPath"] = "Nuvrel/Extractions/p";
        QJsonObject vanished = recordFor("vanished", "Nuvrel/r.nvx");
        vanished["hash"] = "kept";
        vanished["extractionPath"] = "Nuvrel/Extractions/gone";
        writeIndex({noHash, extracted, vanished});

        LibraryIndex index;
        index.load();
        QCOMPARE(index.count(), 3);
        const QJsonArray saved = readIndex();
        // The saved hash equals the SHA-256 of the file's bytes, so load computed the hash and
        // wrote it back. The existing hash "kept" is left as it is, not recomputed.
        QCOMPARE(saved.at(0)["hash"].toString(), sha256("package bytes"));
        QCOMPARE(saved.at(1)["hash"].toString(), "kept");
        // An extraction folder that exists on disk makes load set decrypted to true and store it.
        QCOMPARE(saved.at(1)["decrypted"].toBool(), true);
        QCOMPARE(role(index, 1, LibraryIndex::DecryptedRole).toBool(), true);
        // The record whose extraction folder is gone reads not decrypted, both in the file and in
        // the model.
        QCOMPARE(saved.at(2)["decrypted"].toBool(), false);
        QCOMPARE(role(index, 2, LibraryIndex::DecryptedRole).toBool(), false);
        // Recorded without a folder hash: nothing to compare, so intact.
        QVERIFY(index.extractionIntact("extracted"));
        // Only the "extracted" record's folder exists, so only that one counts as an extraction.
        QCOMPARE(index.extractionCount(), 1);
    }

    // Only paths inside the documents folder become relative. A sibling whose name merely starts
    // with the documents path, like docs()+"x", stays absolute, so the match is made on whole path
    // components.
    void storedFormOfPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored");
        QTest::newRow("under documents") << vault() + "/a.nvx" << "Nuvrel/a.nvx";
        QTest::newRow("documents name as a prefix only")
            << docs() + "x/a.nvx" << docs() + "x/a.nvx";
        QTest::newRow("outside documents") << m_outside + "/a.nvx" << m_outside + "/a.nvx";
    }

    void storedFormOfPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, stored);
        writeFile(path, "a");
        // The extraction folder sits beside the package, so it falls under the same rule as the
        // package path.
        const QString folder = QFileInfo(path).absolutePath() + "/extracted";
        QDir().mkpath(folder);
        LibraryIndex index;
        const QString id = index.addArchive(path);
        index.setExtraction(id, folder);
        const QJsonObject record = readIndex().at(0).toObject();
        QCOMPARE(record["path"].toString(), stored);
        // extractionPath is stored in the same form as path: relative under documents, absolute
        // elsewhere.
        QCOMPARE(record["extractionPath"].toString(), QFileInfo(stored).path() + "/extracted");

        LibraryIndex fresh;
        fresh.load();
        // A fresh load turns the stored form back into the absolute path, and also the extraction
        // folder.
        QCOMPARE(role(fresh, 0, LibraryIndex::PathRole).toString(), path);
        QCOMPARE(role(fresh, 0, LibraryIndex::ExtractionRole).toString(), folder);
        // Load leaves the stored relative form in the file and does not rewrite it as absolute.
        QCOMPARE(readIndex().at(0)["path"].toString(), stored);
    }

    // Each row gives a stored path, the only file created, the path load should resolve, and the
    // relocation copy it should offer, or an empty string when none is offered.
    void readingStoredPaths_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("existing"); // the one file there is, or none
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("offered"); // the copy offered for a missing package
        QTest::newRow("relative") << "Nuvrel/a.nvx" << vault() + "/a.nvx" << vault() + "/a.nvx"
                                  << QString();
        // Another home's documents folder: the record keeps its path, the copy here is offered.
        QTest::newRow("documents of another home")
            << "/Users/x/Documents/Nuvrel/a.nvx" << vault() + "/a.nvx"
            << "/Users/x/Documents/Nuvrel/a.nvx" << vault() + "/a.nvx";
        // With nested Documents components, the part after the last one is what gets looked up
        // under this documents folder. So "old/Documents/..." still points to the vault's a.nvx.
        QTest::newRow("last documents wins")
            << "/Users/x/Documents/old/Documents/Nuvrel/a.nvx" << vault() + "/a.nvx"
            << "/Users/x/Documents/old/Documents/Nuvrel/a.nvx" << vault() + "/a.nvx";
        // An absolute path outside documents whose file exists stays as it is, and no copy is
        // offered.
        QTest::newRow("absolute elsewhere")
            << m_outside + "/a.nvx" << m_outside + "/a.nvx" << m_outside + "/a.nvx" << QString();
        // A drive with a "Documents" folder of its own keeps its real path, even
        // when our documents folder has a file of the same name.
        QTest::newRow("a drive's own Documents")
            << m_outside + "/Documents/Nuvrel/a.nvx" << m_outside + "/Documents/Nuvrel/a.nvx"
            << m_outside + "/Documents/Nuvrel/a.nvx" << QString();
        // Neither there (the drive is not mounted): the real path stays.
        QTest::newRow("unmounted drive") << m_outside + "/Documents/Nuvrel/a.nvx" << QString()
                                         << m_outside + "/Documents/Nuvrel/a.nvx" << QString();
    }

    void readingStoredPaths()
    {
        QFETCH(QString, stored);
        QFETCH(QString, existing);
        QFETCH(QString, resolved);
        QFETCH(QString, offered);
        // The "unmounted drive" row leaves existing empty, so no file is written and the package
        // resolves as missing.
        if (!existing.isEmpty())
            writeFile(existing, "a");
        // This row also puts a different file at the mapped path under this documents folder. The
        // recorded path exists, so nothing may be offered even though a file of the same name is
        // there.
        if (QTest::currentDataTag() == QLatin1String("a drive's own Documents"))
            writeFile(vault() + "/a.nvx", "another file");
        writeIndex({recordFor("a", stored)});
        const QByteArray before = readFile(indexFile());
        LibraryIndex index;
        index.load();
        QCOMPARE(index.count(), 1);
        QCOMPARE(role(index, 0, LibraryIndex::PathRole).toString(), resolved);
        // The missing flag must match exactly whether the resolved path exists on disk.
        QCOMPARE(role(index, 0, LibraryIndex::MissingRole).toBool(), !QFile::exists(resolved));
        QCOMPARE(role(index, 0, LibraryIndex::RelocationRole).toString(), offered);
        if (!offered.isEmpty())
            QCOMPARE(readFile(indexFile()), before); // nothing rewritten on a guess
        // Saving again keeps what was stored for a package that is not there.
        index.rename("a", "renamed");
        // This check runs only when the file is absent. For a package that exists under documents,
        // the stored form is the relative one anyway.
        if (!QFile::exists(resolved))
            QCOMPARE(readIndex().at(0)["path"].toString(), stored);
    }

    // A lock file that is a link is no lock: the save is refused and said, the file and the
    // link's target untouched, and the change kept for a later save.
    void saveWithoutItsLockIsRefused()
    {
        writeFile(vault() + "/a.nvx", "a");
        LibraryIndex index;
        const QString id = index.addArchive(vault() + "/a.nvx");
        const QByteArray before = readFile(indexFile());
        writeFile(m_outside + "/elsewhere", "not a lock");
        // Removes a lock left by the earlier save so the symbolic link can take its name.
        QFile::remove(indexFile() + ".lock");
        // The lock path now points to a file outside app data. Saving must neither write through
        // it nor count it as holding the lock.
        QVERIFY(QFile::link(m_outside + "/elsewhere", indexFile() + ".lock"));
        QSignalSpy refused(&index, &LibraryIndex::saveRefused);
        // rename saves at once. That save has to be refused, with exactly one saveRefused signal.
        index.rename(id, "renamed");
        QCOMPARE(refused.size(), 1);
        QCOMPARE(readFile(indexFile()), before);
        QCOMPARE(readFile(m_outside + "/elsewhere"), QByteArray("not a lock"));
        // Once the link is gone, an explicit save writes the rename, which shows the change stayed
        // in memory after the refusal.
        QVERIFY(QFile::remove(indexFile() + ".lock"));
        index.save();
        QCOMPARE(readIndex().at(0)["name"].toString(), "renamed");
    }

    // Taking the offered copy: only the same package by content, and then it is kept.
    void relocatingOnRequest()
    {
        // Both records come from another home's documents folder, and both map to files in this
        // vault. Only a's file has content matching its recorded hash.
        writeFile(vault() + "/a.nvx", "package a");
        writeFile(vault() + "/b.nvx", "not package b");
        QJsonObject a = recordFor("a", "/Users/x/Documents/Nuvrel/a.nvx");
        a["hash"] = sha256("package a");
        QJsonObject b = recordFor("b", "/Users/x/Documents/Nuvrel/b.nvx");
        b["hash"] = sha256("package b");
        writeIndex({a, b});
        LibraryIndex index;
        index.load();
        // relocate returns true only when the offered file's hash matches the record. For b the
        // contents differ, so b stays missing at its old path.
        QVERIFY(index.relocate("a"));
        QVERIFY(!index.relocate("b"));
        QCOMPARE(role(index, 0, LibraryIndex::PathRole).toString(), vault() + "/a.nvx");
        QVERIFY(!role(index, 0, LibraryIndex::MissingRole).toBool());
        QCOMPARE(role(index, 1, LibraryIndex::PathRole).toString(), "/Users/x/Documents/Nuvrel/b.nvx");
        QVERIFY(role(index, 1, LibraryIndex::MissingRole).toBool());
        // A successful relocate saves the new path, in relative form because it is under
        // documents. b's record keeps both its old path and its own hash.
        QCOMPARE(readIndex().at(0)["path"].toString(), "Nuvrel/a.nvx");
        QCOMPARE(readIndex().at(1)["path"].toString(), "/Users/x/Documents/Nuvrel/b.nvx");
        QCOMPARE(readIndex().at(1)["hash"].toString(), sha256("package b"));
    }

    // Two records for one path in the file (an older version's library): both stay, each
    // with its own password, and neither takes the other's hash.
    void recordsForOnePathAllStay()
    {
        QJsonObject first = recordFor("a", "Nuvrel/p.nvx");
        // Two different sealed values that this key pair cannot unseal. The test only checks that
        // each stays with its own record through a save.
        first["sealed"] = "c2VhbGVkLTE=";
        QJsonObject second = recordFor("b", "Nuvrel/p.nvx");
        second["sealed"] = "c2VhbGVkLTI=";
        writeIndex({first, second});
        LibraryIndex index;
        index.load();
        QCOMPARE(index.count(), 2);
        // The rename makes the index save. Both records for the same path must be written back
        // unchanged, in order.
        index.rename("a", "renamed");
        const QJsonArray records = readIndex();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0)["sealed"].toString(), "c2VhbGVkLTE=");
        QCOMPARE(records.at(1)["sealed"].toString(), "c2VhbGVkLTI=");
    }

    void fileFormatRolesAndPermissions()
    {
        const QString package = vault() + "/p.nvx";
        // 1536 bytes is exactly 1.5 × 1024, which gives the "1.5 KB" checked later.
        writeFile(package, QByteArray(1536, 'p'));
        LibraryIndex index;
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        QSignalSpy inserted(&index, &QAbstractItemModel::rowsInserted);
        const QString id = index.addArchive(package, true, "pässword");
        // One add emits one countChanged and one rowsInserted.
        QCOMPARE(counts.size(), 1);
        QCOMPARE(inserted.size(), 1);
        // The id is a lowercase UUID with hyphens and no braces.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(id).hasMatch());

        const QByteArray text = readFile(indexFile());
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        // The file is compact JSON: parsing it and writing it out again compactly gives the same
        // bytes.
        QCOMPARE(doc.toJson(QJsonDocument::Compact), text);
        const QJsonObject record = doc.array().at(0).toObject();
        // QJsonObject keys come back sorted, so this checks the exact key set. There is no key
        // that holds the password in plain text.
        QCOMPARE(record.keys(), QStringList({"added", "archiveId", "decrypted", "extractionHash",
                                             "extractionPath", "hash", "id", "imported", "name",
                                             "path", "sealed", "sizeBytes", "type"}));
        QCOMPARE(record["id"].toString(), id);
        QCOMPARE(record["type"].toInt(-1), 0);
        QCOMPARE(record["name"].toString(), "p.nvx");
        QCOMPARE(record["sizeBytes"].toDouble(), 1536.0);
        // The added time is stored to whole seconds, with no time zone or milliseconds.
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)")
                    .match(record["added"].toString()).hasMatch());
        QCOMPARE(record["imported"].toBool(), true);
        QVERIFY(!record["sealed"].toString().isEmpty());
        // The plain password text appears nowhere in the file; only the sealed value is stored.
        QVERIFY(!text.contains("pässword"));
        QCOMPARE(record["hash"].toString(), sha256(QByteArray(1536, 'p')));
        // Even without an extraction, the record stores extractionPath as an empty string.
        QCOMPARE(record["extractionPath"].toString(), QString());

        // Owner-only, also when it was not before.
        QCOMPARE(int(QFileInfo(indexFile()).permissions() & 0x0077), 0);
        // The file is made readable by group and others first, so the save below has to remove
        // those bits again rather than just keep owner-only bits.
        QVERIFY(QFile::setPermissions(indexFile(), QFile::permissions(indexFile()) | QFile::ReadOther
                                                       | QFile::ReadGroup));
        index.save();
        QCOMPARE(int(QFileInfo(indexFile()).permissions() & 0x0077), 0);

        QHash<int, QByteArray> names = index.roleNames();
        // There are 15 custom roles, numbered 257 to 271 in this order. The raw role numbers in
        // other tests, such as 261, 266 and 268, come from this list.
        QCOMPARE(names.size(), 15);
        const QList<QByteArray> expected = {"itemId",   "type",          "name",      "path",
                                            "size",     "sizeBytes",     "date",      "archiveId",
                                            "imported", "savedPassword", "decrypted", "extraction",
                                            "missing",  "passwordUnreadable", "relocation"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(names.value(257 + i), expected.at(i));

        // Setting the decrypted flag gives the fresh copy a value other than the default, so the
        // role-by-role comparison checks it too.
        index.setDecrypted(id, true);
        LibraryIndex fresh;
        fresh.load();
        QCOMPARE(fresh.count(), 1);
        // The model is a flat list: a row has no children.
        QCOMPARE(fresh.rowCount(fresh.index(0)), 0);
        // Every custom role must match after a save and a fresh load. This includes the password,
        // which is unsealed with the same key pair.
        for (int r = 257; r <= 271; ++r)
            QCOMPARE(role(fresh, 0, r), role(index, 0, r));
        QCOMPARE(role(fresh, 0, LibraryIndex::SavedPasswordRole).toString(), "pässword");
        QCOMPARE(role(fresh, 0, LibraryIndex::SizeRole).toString(), "1.5 KB");
        // DateRole shows the added time to the minute, with a space instead of the T used in the
        // file.
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d$)")
                    .match(role(fresh, 0, LibraryIndex::DateRole).toString())
                    .hasMatch());
        // 272 is one past the last custom role. DisplayRole is not served, and row 1 is out of
        // range. All three give an invalid value.
        QVERIFY(!role(fresh, 0, 272).isValid());
        QVERIFY(!role(fresh, 0, Qt::DisplayRole).isValid());
        QVERIFY(!role(fresh, 1, LibraryIndex::NameRole).isValid());
    }

    // Units step by 1024, from KB upward with one decimal place, and TB is the largest. 1048575 is
    // 1024×1024−1, so it stays in KB and rounds up to "1024.0 KB": the unit is chosen from the
    // exact byte count before rounding.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const qint64 tb = qint64(1) << 40;
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1 GB") << (qint64(1) << 30) << "1.0 GB";
        QTest::newRow("1 TB") << tb << "1.0 TB";
        QTest::newRow("1024 TB stays in TB") << tb * 1024 << "1024.0 TB";
    }

    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(LibraryIndex::formatSize(bytes), text);
    }

    void fileHash()
    {
        // The digest of the three-byte file is pinned as lowercase hex. A missing path and a
        // folder both give an empty string, not the digest of nothing.
        writeFile(m_outside + "/abc", "abc");
        QCOMPARE(LibraryIndex::fileHash(m_outside + "/abc"),
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QCOMPARE(LibraryIndex::fileHash(m_outside + "/missing"), QString());
        QCOMPARE(LibraryIndex::fileHash(m_outside), QString());
    }

    void folderHashPinned()
    {
        const QString root = m_outside + "/pinned";
        // A folder that does not exist gives an empty string. An empty folder that exists gives
        // the digest of zero bytes.
        QCOMPARE(LibraryIndex::folderHash(root), QString());
        QDir().mkpath(root);
        QCOMPARE(LibraryIndex::folderHash(root), sha256(QByteArray()));
        writeFile(root + "/a", "x");
        writeFile(root + "/B/c", "yy");
        // Sorted by UTF-16 code units: "B/c" before "a"; each path ends with a zero byte.
        QCOMPARE(LibraryIndex::folderHash(root), sha256(QByteArray("B/c\0yya\0x", 9)));
    }

    // The hash covers relative file paths and file contents. An empty file counts because its name
    // is hashed. Empty folders, hidden files and anything inside a hidden folder are left out.
    void folderHashFollowsNamesAndContents_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("none") << "none" << true;
        QTest::newRow("file renamed") << "rename" << false;
        QTest::newRow("file modified") << "modify" << false;
        QTest::newRow("empty file added") << "add" << false;
        QTest::newRow("empty folder added") << "mkdir" << true;
        QTest::newRow("hidden file added") << "hidden" << true;
        QTest::newRow("file in a hidden folder") << "hiddenDir" << true;
    }

    void folderHashFollowsNamesAndContents()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        // Builds two identical trees, then changes only "two", so any difference in the hashes
        // comes from that one change.
        for (const QString &name : {QStringLiteral("one"), QStringLiteral("two")}) {
            const QString root = m_outside + "/" + name;
            writeFile(root + "/a.txt", "alpha");
            writeFile(root + "/sub/b.bin", QByteArray("\0\1\2", 3));
            writeFile(root + "/.hidden", "h");
        }
        const QString two = m_outside + "/two";
        if (change == "rename")
            QVERIFY(QFile::rename(two + "/sub/b.bin", two + "/sub/c.bin"));
        else if (change == "modify")
            writeFile(two + "/a.txt", "alphA");
        else if (change == "add")
            writeFile(two + "/sub/new", "");
        else if (change == "mkdir")
            QVERIFY(QDir().mkpath(two + "/empty"));
        else if (change == "hidden")
            writeFile(two + "/sub/.cache", "c");
        else if (change == "hiddenDir")
            writeFile(two + "/.git/config", "c");
        const QString a = LibraryIndex::folderHash(m_outside + "/one");
        const QString b = LibraryIndex::folderHash(two);
        // 64 hex characters, a full SHA-256 digest.
        QCOMPARE(a.size(), 64);
        QCOMPARE(a == b, same);
    }

    // A duplicate is found by content alone: the second file has another name and another
    // extension.
    void importDetectsDuplicateContent()
    {
        writeFile(m_outside + "/first.nvx", "same content");
        writeFile(m_outside + "/other name.zip", "same content");
        LibraryIndex index;
        const QString id = index.importArchive(m_outside + "/first.nvx");
        QVERIFY(!id.isEmpty());
        index.rename(id, "My package");
        // The vault listing is taken after the first import, so the check below proves the
        // duplicate import copied nothing.
        const QStringList before = QDir(vault()).entryList(QDir::Files);

        QSignalSpy duplicates(&index, &LibraryIndex::duplicateDetected);
        // A duplicate import returns an empty id and emits duplicateDetected with the existing
        // record's id and its current name, here the renamed one.
        QCOMPARE(index.importArchive(m_outside + "/other name.zip"), QString());
        QCOMPARE(duplicates.size(), 1);
        QCOMPARE(duplicates.at(0).at(0).toString(), id);
        QCOMPARE(duplicates.at(0).at(1).toString(), "My package");
        QCOMPARE(index.count(), 1);
        QCOMPARE(QDir(vault()).entryList(QDir::Files), before);
        // A source that does not exist also gives an empty id.
        QCOMPARE(index.importArchive(m_outside + "/missing.nvx"), QString());
    }

    void importNamesCopiesWithoutCollision()
    {
        for (const char *n : {"1", "2", "3"})
            writeFile(m_outside + "/" + n + "/a.nvx", QByteArray("content ") + n);
        LibraryIndex index;

        const QString first = index.importArchive(m_outside + "/1/a.nvx");
        // Importing copies the package into the vault under its own file name and leaves the
        // source where it was.
        QCOMPARE(role(index, 0, LibraryIndex::PathRole).toString(), vault() + "/a.nvx");
        QCOMPARE(role(index, 0, LibraryIndex::NameRole).toString(), "a.nvx");
        QCOMPARE(role(index, 0, LibraryIndex::ImportedRole).toBool(), true);
        QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), QString());
        QVERIFY(QFileInfo::exists(m_outside + "/1/a.nvx"));

        // The timestamps taken before and after the import bracket the stamp the index adds, even
        // if the clock moves to the next second during the import.
        const QString before = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
        QVERIFY(!index.importArchive(m_outside + "/2/a.nvx").isEmpty());
        const QString after = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
        const QRegularExpressionMatch second =
            QRegularExpression("/a_(\\d{8}_\\d{6})\\.nvx$")
                .match(role(index, 1, LibraryIndex::PathRole).toString());
        QVERIFY(second.hasMatch());
        // Comparing strings works here because the stamps have a fixed width and run from year
        // down to second.
        QVERIFY(second.captured(1) >= before && second.captured(1) <= after);
        QCOMPARE(readFile(vault() + "/a_" + second.captured(1) + ".nvx"), "content 2");

        // Take every stamp the next import may see, so it must add the counter.
        QStringList stamps;
        const QDateTime now = QDateTime::currentDateTime();
        // Takes the stamp for now and the next two seconds. A stamp the second import already used
        // is skipped, so that copy is not overwritten.
        for (int s = 0; s < 3; ++s) {
            stamps << now.addSecs(s).toString("yyyyMMdd_HHmmss");
            if (!QFileInfo::exists(vault() + "/a_" + stamps.last() + ".nvx"))
                writeFile(vault() + "/a_" + stamps.last() + ".nvx", "taken");
        }
        // Every stamp the import might use is taken, so the name gets a "_1" counter after the
        // stamp.
        QVERIFY(!index.importArchive(m_outside + "/3/a.nvx").isEmpty());
        const QRegularExpressionMatch third =
            QRegularExpression("/a_(\\d{8}_\\d{6})_1\\.nvx$")
                .match(role(index, 2, LibraryIndex::PathRole).toString());
        QVERIFY2(third.hasMatch(), qPrintable(role(index, 2, LibraryIndex::PathRole).toString()));
        QVERIFY(stamps.contains(third.captured(1)));
        QCOMPARE(readFile(role(index, 2, LibraryIndex::PathRole).toString()), "content 3");
        QVERIFY(!first.isEmpty());
    }

    // An empty base becomes "archive" with the given suffix. The vault folder is created, but the
    // file is not.
    void newArchivePathWithEmptyBase()
    {
        LibraryIndex index;
        const QString path = index.newArchivePath(QString(), ".nvx");
        QCOMPARE(path, vault() + "/archive.nvx");
        QVERIFY(QFileInfo(vault()).isDir());
        QVERIFY(!QFileInfo::exists(path));
    }

    // An empty base becomes "extracted". The path separator is replaced by "_", so "../x" becomes
    // ".._x" and cannot leave the Extractions folder. A name already taken gets " (1)".
    void newExtractionDirNumbersCollisions_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("plain") << "x" << "x" << "x (1)";
        QTest::newRow("empty") << "" << "extracted" << "extracted (1)";
        QTest::newRow("separator stays inside") << "../x" << ".._x" << ".._x (1)";
    }

    void newExtractionDirNumbersCollisions()
    {
        QFETCH(QString, base);
        QFETCH(QString, first);
        QFETCH(QString, second);
        LibraryIndex index;
        // Only a name: the extraction makes the folder, so a failed one leaves the name free.
        QCOMPARE(index.newExtractionDir(base), extractionRoot() + "/" + first);
        QVERIFY(!QFileInfo::exists(extractionRoot() + "/" + first));
        QVERIFY(QFileInfo(extractionRoot()).isDir());
        // The name was never created, so asking again returns the same name.
        QCOMPARE(index.newExtractionDir(base), extractionRoot() + "/" + first);
        QVERIFY(QDir().mkpath(extractionRoot() + "/" + first));
        // Once the folder exists, the next call numbers the name.
        QCOMPARE(index.newExtractionDir(base), extractionRoot() + "/" + second);
    }

    // Any change to a file's name, content or presence makes the extraction no longer intact.
    // Removing the whole folder also makes it stop counting.
    void extractionIntactFollowsTheFolder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("intact");
        QTest::newRow("untouched") << "none" << true;
        QTest::newRow("file modified") << "modify" << false;
        QTest::newRow("file added") << "add" << false;
        QTest::newRow("file renamed") << "rename" << false;
        QTest::newRow("file deleted") << "delete" << false;
        QTest::newRow("folder deleted") << "rmdir" << false;
    }

    void extractionIntactFollowsTheFolder()
    {
        QFETCH(QString, change);
        QFETCH(bool, intact);
        writeFile(vault() + "/p.nvx", "p");
        LibraryIndex index;
        const QString id = index.addArchive(vault() + "/p.nvx");
        const QString folder = madeExtractionDir(index, "p");
        writeFile(folder + "/doc.txt", "text");
        writeFile(folder + "/sub/pic.png", "png");
        // setExtraction records the folder as it is at this point. Later checks compare against
        // that record.
        index.setExtraction(id, folder);
        QVERIFY(index.extractionIntact(id));
        QCOMPARE(index.extractionCount(), 1);

        if (change == "modify")
            writeFile(folder + "/doc.txt", "texT");
        else if (change == "add")
            writeFile(folder + "/sub/new.txt", "n");
        else if (change == "rename")
            QVERIFY(QFile::rename(folder + "/doc.txt", folder + "/doc2.txt"));
        else if (change == "delete")
            QVERIFY(QFile::remove(folder + "/sub/pic.png"));
        else if (change == "rmdir")
            QVERIFY(QDir(folder).removeRecursively());

        // After the folder is removed, extractionCount and extractionForArchive no longer report
        // it.
        QCOMPARE(index.extractionIntact(id), intact);
        const bool exists = change != "rmdir";
        QCOMPARE(index.extractionCount(), exists ? 1 : 0);
        QCOMPARE(index.extractionForArchive(id), exists ? folder : QString());
        // The record keeps the folder until it is cleared.
        QCOMPARE(role(index, 0, LibraryIndex::ExtractionRole).toString(), folder);
    }

    void clearingExtractions()
    {
        writeFile(vault() + "/p.nvx", "p");
        writeFile(vault() + "/q.nvx", "q");
        LibraryIndex index;
        const QString p = index.addArchive(vault() + "/p.nvx", false, "pw");
        const QString q = index.addArchive(vault() + "/q.nvx");
        const QString pFolder = madeExtractionDir(index, "p");
        const QString qFolder = madeExtractionDir(index, "q");

        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        index.setExtraction(p, pFolder);
        QCOMPARE(changed.size(), 1);
        // Role 268 is the extraction role. Setting an extraction also emits countChanged once, as
        // the next check shows.
        QCOMPARE(rolesOf(changed, 0), QList<int>({268}));
        QCOMPARE(counts.size(), 1);
        index.setDecrypted(p, true);
        QCOMPARE(index.extractionForArchive(p), pFolder);

        // Forgotten but kept on disk; flag and password stay.
        index.clearExtraction(p, false);
        QVERIFY(QFileInfo(pFolder).isDir());
        QCOMPARE(index.extractionForArchive(p), QString());
        // A record with no extraction is never intact.
        QVERIFY(!index.extractionIntact(p));
        QCOMPARE(role(index, 0, LibraryIndex::DecryptedRole).toBool(), true);
        QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), "pw");
        QCOMPARE(readIndex().at(0)["extractionPath"].toString(), QString());
        QCOMPARE(readIndex().at(0)["extractionHash"].toString(), QString());

        // By default the folder goes too.
        index.setExtraction(p, pFolder);
        index.clearExtraction(p);
        QVERIFY(!QFileInfo::exists(pFolder));

        // All at once: one count signal, one row signal each, folders kept when asked.
        QDir().mkpath(pFolder);
        // The folder was deleted by the default clear above, so it is recreated before it is
        // recorded again.
        index.setExtraction(p, pFolder);
        index.setExtraction(q, qFolder);
        changed.clear();
        counts.clear();
        index.clearExtractions(false);
        // clearExtractions emits one dataChanged per record that had an extraction, but only one
        // countChanged for the whole batch.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(counts.size(), 1);
        QVERIFY(QFileInfo(pFolder).isDir() && QFileInfo(qFolder).isDir());
        // Nothing is recorded any more, so this call emits no further countChanged.
        index.clearExtractions();
        QCOMPARE(counts.size(), 1);
        index.setExtraction(q, qFolder);
        // Only q's folder is recorded at this point. p's folder on disk is not recorded, so the
        // default clear leaves it in place.
        index.clearExtractions();
        QVERIFY(!QFileInfo::exists(qFolder));
        QVERIFY(QFileInfo(pFolder).isDir());
    }

    void passwordAndDecryptedFlag()
    {
        writeFile(vault() + "/p.nvx", "p");
        LibraryIndex index;
        const QString id = index.addArchive(vault() + "/p.nvx");
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);

        // None of these three calls changes anything, so none emits a signal: an empty password
        // with none saved, clearing a password that is absent, and a false decrypted flag that is
        // already false.
        index.setPassword(id, QString());
        index.clearPassword(id);
        index.setDecrypted(id, false);
        QCOMPARE(changed.size(), 0);

        index.setPassword(id, "secret");
        index.setPassword(id, "secret");
        // Setting the same password a second time still emits, so each setPassword with a
        // non-empty value signals.
        QCOMPARE(changed.size(), 2);
        // 266 and 270 are savedPassword and passwordUnreadable.
        QCOMPARE(rolesOf(changed, 0), QList<int>({266, 270}));
        // An empty password does not clear the saved one. Clearing goes through clearPassword
        // only.
        index.setPassword(id, QString());
        QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), "secret");
        QVERIFY(!readIndex().at(0)["sealed"].toString().isEmpty());

        index.clearPassword(id);
        index.clearPassword(id);
        index.setDecrypted(id, true);
        index.setDecrypted(id, true);
        // Clearing twice signals once, and so does setting decrypted to true twice. That makes 4
        // signals in all.
        QCOMPARE(changed.size(), 4);
        QCOMPARE(rolesOf(changed, 2), QList<int>({266, 270}));
        QCOMPARE(rolesOf(changed, 3), QList<int>({267}));
        QCOMPARE(readIndex().at(0)["sealed"].toString(), QString());
        QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), QString());
        QCOMPARE(readIndex().at(0)["decrypted"].toBool(), true);
    }

    void changePasswordKeepsTheRecordInStep_data()
    {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<int>("result");
        // Result codes as the row names give them: 0 done, 2 wrong old password, 5 empty new
        // password, 1 package gone.
        QTest::newRow("done") << "pw" << "新的 pw" << false << 0;
        QTest::newRow("wrong old password") << "nope" << "new" << false << 2;
        QTest::newRow("empty new password") << "pw" << "" << false << 5;
        QTest::newRow("package gone") << "pw" << "new" << true << 1;
    }

    // The package gets its new password in place, and only a replaced file moves the record's
    // password, hash and size along; any failure leaves file and record as they were.
    void changePasswordKeepsTheRecordInStep()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(bool, fileGone);
        QFETCH(int, result);

        writeFile(m_outside + "/notes.txt", "the notes");
        const QString package = vault() + "/p.nvx";
        QDir().mkpath(vault());
        // The source path is passed to packArchive in the local file name encoding, as a one-entry
        // C array.
        const QByteArray source = QFile::encodeName(m_outside + "/notes.txt");
        const char *sources[] = {source.constData()};
        // Builds a real package with the password "pw", so changePassword has something it can
        // actually open.
        QCOMPARE(nvx::packArchive(sources, 1, package.toUtf8().constData(), "pw", nullptr,
                                  nullptr),
                 int(nvx::Ok));
        LibraryIndex index;
        const QString id = index.addArchive(package, false, "pw");
        const QByteArray before = readFile(package);
        if (fileGone)
            QVERIFY(QFile::remove(package));
        const QByteArray indexBefore = readFile(indexFile());
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);

        QCOMPARE(index.changePassword(id, oldPassword, newPassword), result);
        // Nothing is left beside the package.
        QCOMPARE(QDir(vault()).entryList(QDir::Files | QDir::Hidden),
                 fileGone ? QStringList() : QStringList{"p.nvx"});
        // On any failure the package bytes, the index file, the signals and the saved password all
        // stay unchanged.
        if (result != 0) {
            QCOMPARE(readFile(package), fileGone ? QByteArray() : before);
            QCOMPARE(readFile(indexFile()), indexBefore);
            QCOMPARE(changed.size(), 0);
            QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), "pw");
            return;
        }
        const QByteArray after = readFile(package);
        QVERIFY(after != before);
        const QByteArray path = package.toUtf8();
        // The old password must no longer open the rewritten package, and the new one must.
        QVERIFY(!nvx::passwordOpens(path.constData(), "pw"));
        QVERIFY(nvx::passwordOpens(path.constData(), newPassword.toUtf8().constData()));
        const QString out = m_outside + "/out";
        // Extracting with the new password gives back the original file, so the content survived
        // the rewrite.
        QCOMPARE(nvx::extractArchive(path.constData(), out.toUtf8().constData(),
                                     newPassword.toUtf8().constData(), nullptr, nullptr),
                 int(nvx::Ok));
        QCOMPARE(readFile(out + "/notes.txt"), QByteArray("the notes"));

        // A successful change emits one dataChanged. The record takes the new password, the new
        // size and the new hash.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(role(index, 0, LibraryIndex::SavedPasswordRole).toString(), newPassword);
        QCOMPARE(role(index, 0, LibraryIndex::SizeBytesRole).toLongLong(), qint64(after.size()));
        const QJsonObject stored = readIndex().at(0).toObject();
        QVERIFY(!stored["sealed"].toString().isEmpty());
        // The new password is stored only in sealed form, under no plain "password" key.
        QVERIFY(!stored.contains("password"));
        QCOMPARE(stored["hash"].toString(), sha256(after));
        // The record still names the very file: removing it deletes it.
        index.remove(id, true);
        QVERIFY(!QFileInfo::exists(package));
    }

    void renameTrims_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        // Surrounding blanks, tabs included, are trimmed. A name that is blank or empty falls back
        // to the package's file name.
        QTest::newRow("blanks around") << "  x \t" << "x";
        QTest::newRow("blanks only") << "   " << "p.nvx";
        QTest::newRow("empty") << "" << "p.nvx";
    }

    void renameTrims()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        writeFile(vault() + "/p.nvx", "p");
        LibraryIndex index;
        const QString id = index.addArchive(vault() + "/p.nvx");
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        index.rename(id, typed);
        QCOMPARE(role(index, 0, LibraryIndex::NameRole).toString(), name);
        QCOMPARE(readIndex().at(0)["name"].toString(), name);
        // A signal comes only when the name actually changes. Blank input leaves the file name as
        // it was, so it emits nothing.
        QCOMPARE(changed.size(), name == "x" ? 1 : 0);
        // Renaming changes only the record. The package file keeps its name.
        QVERIFY(QFileInfo::exists(vault() + "/p.nvx"));
    }

    // Removing with deletion takes the recorded package and the vault's own
    // extraction folder, and says what went and what stayed; without, only forgets.
    void removeKeepsOrDeletesThePackage()
    {
        writeFile(vault() + "/p.nvx", "p");
        writeFile(vault() + "/q.nvx", "q");
        writeFile(vault() + "/r.nvx", "r");
        writeFile(m_outside + "/elsewhere/f.txt", "f");
        LibraryIndex index;
        const QString p = index.addArchive(vault() + "/p.nvx");
        const QString q = index.addArchive(vault() + "/q.nvx");
        const QString r = index.addArchive(vault() + "/r.nvx");
        // Only q's extraction folder has content. It is removed together with q's package.
        const QString folder = madeExtractionDir(index, "q");
        writeFile(folder + "/x.txt", "x");
        index.setExtraction(p, madeExtractionDir(index, "p"));
        index.setExtraction(q, folder);
        // r's extraction is a folder outside the vault's Extractions folder, so deleting r must
        // not touch it.
        index.setExtraction(r, m_outside + "/elsewhere");
        // r's file is replaced after it was added, so its content no longer matches the hash
        // recorded for it.
        writeFile(vault() + "/r.nvx", "r, replaced by another file");
        QSignalSpy counts(&index, &LibraryIndex::countChanged);

        // Removing without deletion forgets the record but reports nothing deleted, and both p's
        // package and p's folder stay.
        QVariantMap answer = index.remove(p, false);
        QCOMPARE(answer.value("removed").toBool(), true);
        QCOMPARE(answer.value("deleted").toStringList(), QStringList());
        QVERIFY(QFileInfo::exists(vault() + "/p.nvx"));
        QVERIFY(QFileInfo::exists(extractionRoot() + "/p"));

        // Without the flag, remove deletes. The answer lists the package and the extraction folder
        // as deleted.
        answer = index.remove(q);
        QCOMPARE(answer.value("deleted").toStringList(), QStringList({vault() + "/q.nvx", folder}));
        QCOMPARE(answer.value("kept").toStringList(), QStringList());
        QVERIFY(!QFileInfo::exists(vault() + "/q.nvx"));
        QVERIFY(!QFileInfo::exists(folder));

        // r's changed file and its outside folder are both reported as kept, and neither is
        // touched.
        answer = index.remove(r, true);
        QCOMPARE(answer.value("deleted").toStringList(), QStringList());
        QCOMPARE(answer.value("kept").toStringList(),
                 QStringList({vault() + "/r.nvx", m_outside + "/elsewhere"}));
        QCOMPARE(readFile(m_outside + "/elsewhere/f.txt"), QByteArray("f"));

        // A second remove of the same id finds nothing, so removed is false.
        QCOMPARE(index.remove(r, true).value("removed").toBool(), false);
        // The three successful removes emit three countChanged signals. The last one leaves an
        // empty array in the file.
        QCOMPARE(counts.size(), 3);
        QCOMPARE(index.count(), 0);
        QCOMPARE(readFile(indexFile()), "[]");
    }

    void addArchiveOfMissingPath()
    {
        LibraryIndex index;
        // A path that does not exist is still added. It gets its file name as the name, size 0, no
        // hash, and is marked missing.
        const QString id = index.addArchive(m_outside + "/nowhere/z.nvx");
        QCOMPARE(index.rowForId(id), 0);
        QCOMPARE(role(index, 0, LibraryIndex::NameRole).toString(), "z.nvx");
        QCOMPARE(role(index, 0, LibraryIndex::SizeBytesRole).toLongLong(), 0);
        QCOMPARE(role(index, 0, LibraryIndex::SizeRole).toString(), "0 B");
        QCOMPARE(readIndex().at(0)["hash"].toString(), QString());
        QCOMPARE(role(index, 0, LibraryIndex::MissingRole).toBool(), true);
        // Reloading reads the one saved record back, so the record survives even though its file
        // is absent.
        index.load();
        QCOMPARE(index.count(), 1);
        QCOMPARE(readIndex().size(), 1);
    }

    // Deleting acts on the recorded file and the vault's own extraction
    // folders only: never on another file that a mapped path happens to name,
    // a folder, or an extraction folder elsewhere or behind a link.
    void deletionStaysOnWhatTheRecordNames()
    {
        // A library from another machine names a package whose hash does not
        // match the file of that name here.
        writeFile(vault() + "/a.nvx", "this machine's own a.nvx");
        // This path maps to the vault's a.nvx, but the hash belongs to other content, so deletion
        // must leave the local file alone.
        QJsonObject record = recordFor("a", "/Users/x/Documents/Nuvrel/a.nvx");
        record["hash"] = sha256("the other machine's a.nvx");
        // A record naming a folder.
        QDir().mkpath(m_outside + "/folder.nvx");
        writeFile(m_outside + "/folder.nvx/inside.txt", "kept");
        writeIndex({record, recordFor("f", m_outside + "/folder.nvx")});
        LibraryIndex index;
        index.load();
        QCOMPARE(index.count(), 2);
        index.remove("a", true);
        index.remove("f", true);
        QCOMPARE(index.count(), 0);
        QCOMPARE(readFile(vault() + "/a.nvx"), QByteArray("this machine's own a.nvx"));
        QCOMPARE(readFile(m_outside + "/folder.nvx/inside.txt"), QByteArray("kept"));

        // Extraction folders: the vault's own one goes; one elsewhere, one behind a
        // link, the vault's folders themselves stay.
        writeFile(vault() + "/p.nvx", "p");
        const QString p = index.addArchive(vault() + "/p.nvx", false, "pw");
        const QString own = madeExtractionDir(index, "p");
        writeFile(own + "/x.txt", "x");
        writeFile(m_outside + "/mine/keep.txt", "mine");
        QVERIFY(QFile::link(m_outside + "/mine", extractionRoot() + "/linked"));
        // Folders that clearing must never delete: one outside the vault, a link inside
        // Extractions, the Extractions folder itself, and the vault.
        const QStringList kept{m_outside + "/mine", extractionRoot() + "/linked", extractionRoot(),
                               vault()};
        // Each folder is checked twice, once through clearExtraction and once through
        // clearExtractions, and must still exist after both.
        for (const QString &folder : kept) {
            index.setExtraction(p, folder);
            index.clearExtraction(p);
            QCOMPARE(index.extractionForArchive(p), QString());
            QVERIFY2(QFileInfo::exists(folder), qPrintable(folder));
            index.setExtraction(p, folder);
            index.clearExtractions();
            QVERIFY2(QFileInfo::exists(folder), qPrintable(folder));
        }
        QCOMPARE(readFile(m_outside + "/mine/keep.txt"), QByteArray("mine"));
        QCOMPARE(readFile(vault() + "/p.nvx"), QByteArray("p"));
        // The vault's own extraction folder, created through newExtractionDir, is the one that
        // clearing does delete.
        index.setExtraction(p, own);
        index.clearExtraction(p);
        QVERIFY(!QFileInfo::exists(own));

        // The recorded package itself does go.
        index.remove(p, true);
        QVERIFY(!QFileInfo::exists(vault() + "/p.nvx"));
    }

    void unknownIdsChangeNothing()
    {
        writeFile(vault() + "/p.nvx", "p");
        LibraryIndex index;
        const QString id = index.addArchive(vault() + "/p.nvx", false, "pw");
        index.setExtraction(id, madeExtractionDir(index, "p"));
        const QByteArray before = readFile(indexFile());
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&index, &LibraryIndex::countChanged);
        QSignalSpy removed(&index, &QAbstractItemModel::rowsRemoved);

        // Ids are case-sensitive, so the uppercased id names no record. Every call below must then
        // be a no-op.
        const QString other = id.toUpper();
        index.setPassword(other, "x");
        index.clearPassword(other);
        index.setDecrypted(other, true);
        index.setExtraction(other, extractionRoot());
        QCOMPARE(index.extractionForArchive(other), QString());
        QVERIFY(!index.extractionIntact(other));
        index.clearExtraction(other);
        index.rename(other, "y");
        // changePassword returns -1 for an unknown id.
        QCOMPARE(index.changePassword(other, "pw", "new"), -1);
        index.remove(other, true);
        QCOMPARE(changed.size() + counts.size() + removed.size(), 0);
        QCOMPARE(readFile(indexFile()), before);
        QVERIFY(QFileInfo::exists(vault() + "/p.nvx"));
    }
};

// Runs LibraryIndexTest under a QCoreApplication. The test's constructor takes the TestHome whose
// scratch folder it uses.
NUVREL_TEST_MAIN_WITH_HOME(LibraryIndexTest, QCoreApplication)

#include "tst_libraryindex.moc"
