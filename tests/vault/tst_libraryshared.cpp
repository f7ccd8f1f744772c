// library.json shared between processes: the test program started again as a second process
// writes the same index while this one holds it.
#include "libraryindex.h"
#include "testhome.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

QString docs()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString packageDir()
{
    return docs() + "/Nuvrel";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

QJsonArray readIndex()
{
    return QJsonDocument::fromJson(readFile(LibraryIndex::indexFilePath())).array();
}

QVariant role(const LibraryIndex &index, const QString &id, int role)
{
    return index.data(index.index(index.rowForId(id)), role);
}

// The second process. "add PREFIX N": N packages added one by one through one index that is
// never reloaded by hand; "add-one PATH PASSWORD"; "rename PATH NAME".
int child(const QStringList &args)
{
    LibraryIndex index;
    const QString command = args.value(0);
    if (command == "add") {
        for (int i = 0; i < args.value(2).toInt(); ++i) {
            const QString path = args.value(1) + QString::number(i) + ".nvx";
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(path.toUtf8()) <= 0)
                return 3;
            file.close();
            index.addArchive(path, false, "pw" + QString::number(i));
        }
        return 0;
    }
    if (command == "add-one")
        return index.addArchive(args.value(1), false, args.value(2)).isEmpty() ? 1 : 0;
    if (command == "rename") {
        index.load();
        for (int row = 0; row < index.count(); ++row) {
            const QModelIndex at = index.index(row);
            if (at.data(LibraryIndex::PathRole).toString() == args.value(1)) {
                index.rename(at.data(LibraryIndex::ItemIdRole).toString(), args.value(2));
                return 0;
            }
        }
        return 1;
    }
    return 2;
}

} // namespace

class LibrarySharedTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(QFileInfo(LibraryIndex::indexFilePath()).absolutePath()).removeRecursively();
        QDir(docs()).removeRecursively();
        QDir().mkpath(packageDir());
        VaultKeys::setDerivationCost(1, 8192);
        VaultKeys::instance()->lock();
        QCOMPARE(VaultKeys::instance()->create("master"), VaultKeys::Result::Ok);
    }

    // Two other processes add packages while this one does too: every record reaches the
    // file, once.
    void concurrentWritersLoseNoRecord()
    {
        LibraryIndex mine;
        mine.load();
        QList<QProcess *> children;
        for (const char *prefix : {"a", "b"}) {
            auto *process = new QProcess(this);
            process->start(QCoreApplication::applicationFilePath(),
                           {"--child", "add", packageDir() + "/" + prefix, "20"});
            children.append(process);
        }
        for (int i = 0; i < 10; ++i) {
            const QString path = packageDir() + "/c" + QString::number(i) + ".nvx";
            writeFile(path, path.toUtf8());
            mine.addArchive(path, false, "mine");
        }
        for (QProcess *process : std::as_const(children)) {
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }

        const QJsonArray records = readIndex();
        QSet<QString> paths;
        QSet<QString> ids;
        for (const QJsonValue &value : records) {
            paths.insert(value["path"].toString());
            ids.insert(value["id"].toString());
        }
        QCOMPARE(records.size(), 50);
        QCOMPARE(paths.size(), 50);
        QCOMPARE(ids.size(), 50);
        QVERIFY(paths.contains("Nuvrel/a19.nvx"));
        QVERIFY(paths.contains("Nuvrel/b0.nvx"));

        // The index of this process shows them all.
        mine.reload();
        QCOMPARE(mine.count(), 50);
    }

    // A loaded index takes in a record another process added, without being asked, and
    // keeps it through its own later saves; field changes of both processes to one
    // record both stay.
    void loadedIndexSeesOthersRecords()
    {
        const QString first = packageDir() + "/first.nvx";
        const QString second = packageDir() + "/second.nvx";
        writeFile(first, "first");
        writeFile(second, "second");
        LibraryIndex window;
        window.load();
        const QString firstId = window.addArchive(first, false, "one");
        QSignalSpy inserted(&window, &QAbstractItemModel::rowsInserted);

        QCOMPARE(runChild({"add-one", second, "two"}), 0);
        QTRY_COMPARE(window.count(), 2);
        QCOMPARE(inserted.size(), 1);
        const QString secondId =
            window.data(window.index(1), LibraryIndex::ItemIdRole).toString();
        QCOMPARE(role(window, secondId, LibraryIndex::PathRole).toString(), second);

        // Another process renames the first record while this one changes its password.
        QCOMPARE(runChild({"rename", first, "renamed"}), 0);
        window.setPassword(firstId, "changed here");
        window.setDecrypted(secondId, true);
        QCOMPARE(role(window, firstId, LibraryIndex::NameRole).toString(), "renamed");
        const QJsonArray records = readIndex();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0)["name"].toString(), "renamed");
        QCOMPARE(records.at(1)["decrypted"].toBool(), true);

        LibraryIndex fresh;
        fresh.load();
        QCOMPARE(role(fresh, firstId, LibraryIndex::SavedPasswordRole).toString(), "changed here");
        QCOMPARE(role(fresh, secondId, LibraryIndex::SavedPasswordRole).toString(), "two");

        // A record this process removes stays removed although the other index still holds it.
        window.remove(secondId, false);
        fresh.rename(firstId, "again");
        QCOMPARE(readIndex().size(), 1);
        QCOMPARE(fresh.count(), 1);
    }

    // One record per path: adding at a recorded path, here or in another process, updates
    // that record; a file that already holds duplicates keeps the newest of each.
    void oneRecordPerPath()
    {
        const QString path = packageDir() + "/p.nvx";
        writeFile(path, "old content");
        LibraryIndex index;
        index.load();
        const QString id = index.addArchive(path, false, "old");
        writeFile(path, "new, longer content");
        QCOMPARE(index.addArchive(path, false, "new"), id);
        QCOMPARE(index.count(), 1);
        QCOMPARE(role(index, id, LibraryIndex::SavedPasswordRole).toString(), "new");
        QCOMPARE(role(index, id, LibraryIndex::SizeBytesRole).toLongLong(), 19);

        writeFile(path, "third");
        QCOMPARE(runChild({"add-one", path, "from the shell"}), 0);
        index.reload();
        QCOMPARE(index.count(), 1);
        QCOMPARE(role(index, id, LibraryIndex::SavedPasswordRole).toString(), "from the shell");
        QCOMPARE(readIndex().size(), 1);
        QCOMPARE(readIndex().at(0)["hash"].toString(), LibraryIndex::fileHash(path));

        // Written by an older version: three rows for one path, and one for another. Loading
        // and saving keep every one of them, each with its own password.
        const QString other = packageDir() + "/q.nvx";
        writeFile(other, "q");
        auto record = [&](const QString &rid, const QString &at, const QString &added) {
            return QJsonObject{{"id", rid}, {"type", 0}, {"name", "n"}, {"path", at},
                               {"added", added}, {"password", rid}};
        };
        const QJsonArray old{record("x", path, "2026-01-02T10:00:00"),
                             record("y", path, "2026-03-01T10:00:00"),
                             record("q", other, "2026-01-01T10:00:00"),
                             record("z", path, "2026-02-01T10:00:00")};
        writeFile(LibraryIndex::indexFilePath(), QJsonDocument(old).toJson());
        LibraryIndex loaded;
        loaded.load();
        QCOMPARE(loaded.count(), 4);
        loaded.rename("q", "renamed");
        const QJsonArray saved = readIndex();
        QCOMPARE(saved.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(saved.at(i)["id"].toString(), old.at(i)["id"].toString());
            QCOMPARE(loaded.data(loaded.index(i), LibraryIndex::SavedPasswordRole).toString(),
                     old.at(i)["id"].toString());
        }
    }

    // An open that finds its package gone marks the row at once; the file keeps the record.
    void markMissing()
    {
        const QString path = packageDir() + "/m.nvx";
        writeFile(path, "m");
        LibraryIndex index;
        const QString id = index.addArchive(path);
        QFile::remove(path);
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        index.markMissing(id);
        index.markMissing(id);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{LibraryIndex::MissingRole});
        QCOMPARE(role(index, id, LibraryIndex::MissingRole).toBool(), true);
        QCOMPARE(readIndex().size(), 1);
    }

    // The lock and the index stay the owner's.
    void filesAreOwnerOnly()
    {
        LibraryIndex index;
        index.addArchive(packageDir() + "/o.nvx", false, "pw");
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        for (const QString &file : {LibraryIndex::indexFilePath(), LibraryIndex::indexFilePath() + ".lock"}) {
            const auto permissions = QFileInfo(file).permissions() &
                                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser);
            QCOMPARE(permissions, ownerOnly);
        }
    }
};

NUVREL_TEST_MAIN_WITH_CHILD(LibrarySharedTest, QCoreApplication, child)

#include "tst_libraryshared.moc"
