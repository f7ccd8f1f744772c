// Package passwords sealed under the master password: never on disk in clear, readable only
// while unlocked, migrated once from an older library, and failing closed on damage. A second
// process (this program started again) stands for a restart and for a crash at each step.
#include "libraryindex.h"
#include "testhome.h"
#include "vaultauth.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

const QString kFixtures = QStringLiteral(NUVREL_VAULT_FIXTURES);
const QString kLegacyMaster = QStringLiteral("legacy master");
// The fixture's passwords by record id.
const QMap<QString, QString> kLegacyPasswords{
    {"0b6f2a4e-1c3d-4e5f-8a9b-0c1d2e3f4a5b", QStringLiteral("pässwörd-β")},
    {"1c7a3b5f-2d4e-4f60-9bac-1d2e3f4a5b6c", QStringLiteral("密码-c")},
    {"2d8b4c60-3e5f-4071-acbd-2e3f4a5b6c7d", QString()},
};

std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Nuvrel Labs"), QStringLiteral("Nuvrel"));
}

QString docs()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString appData()
{
    return QFileInfo(LibraryIndex::indexFilePath()).absolutePath();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QJsonArray readIndex()
{
    return QJsonDocument::fromJson(readFile(LibraryIndex::indexFilePath())).array();
}

QJsonObject keyObject()
{
    return QJsonDocument::fromJson(readFile(VaultKeys::keyFilePath())).object();
}

QString passwordOf(const LibraryIndex &index, const QString &id)
{
    return index.data(index.index(index.rowForId(id)), LibraryIndex::SavedPasswordRole).toString();
}

bool unreadable(const LibraryIndex &index, const QString &id)
{
    return index.data(index.index(index.rowForId(id)), LibraryIndex::PasswordUnreadableRole).toBool();
}

// Places today's library and settings (as the previous version wrote them) in the home.
void installLegacyFixture()
{
    QVERIFY(writeFile(LibraryIndex::indexFilePath(), readFile(kFixtures + "/legacy-library.json")));
    QSettings legacy(kFixtures + "/legacy-settings.ini", QSettings::IniFormat);
    auto s = store();
    for (const QString &key : legacy.allKeys())
        s->setValue(key, legacy.value(key));
    s->sync();
}

// The second process. "expect MASTER all|none": after a start, unlocking with MASTER opens every
// password of the legacy fixture (all) or none while the vault stays locked; the exit code says
// which record differs. "add PATH PASSWORD": a package added by a locked process. "migrate
// MASTER N": the first unlock, ended abruptly after migration step N.
int child(const QStringList &args)
{
    const QString command = args.value(0);
    if (command == "create-at-default-cost")
        return VaultKeys::instance()->create(args.value(1)) == VaultKeys::Result::Ok ? 0 : 1;
    VaultKeys::setDerivationCost(1, 8192);
    if (command == "add") {
        LibraryIndex index;
        if (VaultKeys::instance()->unlocked())
            return 5;
        return index.addArchive(args.value(1), false, args.value(2)).isEmpty() ? 1 : 0;
    }
    if (command == "migrate") {
        const int step = args.value(2).toInt();
        VaultAuth::setMigrationHook([step](int reached) {
            if (reached == step)
                ::_exit(9);
        });
        VaultAuth auth;
        return auth.unlock(args.value(1)) ? 0 : 1;
    }
    if (command == "expect") {
        VaultAuth auth;
        LibraryIndex index;
        index.load();
        if (index.count() != kLegacyPasswords.size())
            return 10;
        const bool all = args.value(2) == "all";
        if (auth.unlock(args.value(1)) != all || auth.unlocked() != all)
            return 11;
        int code = 20;
        for (auto it = kLegacyPasswords.cbegin(); it != kLegacyPasswords.cend(); ++it, ++code) {
            if (passwordOf(index, it.key()) != (all ? it.value() : QString()))
                return code;
        }
        return 0;
    }
    return 2;
}

} // namespace

class VaultSealTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        VaultKeys::setDerivationCost(1, 8192);
        VaultKeys::instance()->lock();
        QDir(appData()).removeRecursively();
        QDir(docs()).removeRecursively();
        store()->clear();
        store()->sync();
    }

    // Added through the library while locked, unlocked, before any master password and by
    // import, and by another process: no file below the home holds a password in clear.
    void noPasswordReachesTheDisk()
    {
        const QString home = QDir::homePath();
        const QString tmp = QDir::tempPath();
        QStringList passwords;
        for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
            QVERIFY(writeFile(docs() + "/Nuvrel/" + name + ".nvx", QByteArray("package ") + name));
            passwords << QStringLiteral("Geheim-%1-Ω密").arg(QLatin1String(name));
        }
        LibraryIndex index;
        index.load();
        VaultAuth auth;
        // No key pair yet: held in memory only, sealed when the master password is set.
        const QString a = index.addArchive(docs() + "/Nuvrel/a.nvx", false, passwords[0]);
        QVERIFY(!readFile(LibraryIndex::indexFilePath()).isEmpty());
        QVERIFY(auth.setMasterPassword("master"));
        QVERIFY(auth.unlocked());
        const QString b = index.addArchive(docs() + "/Nuvrel/b.nvx", false, passwords[1]);
        auth.lock();
        const QString c = index.addArchive(docs() + "/Nuvrel/c.nvx", false, passwords[2]);
        index.setPassword(a, passwords[0]);
        QVERIFY(writeFile(tmp + "/outside/imported.zip", "imported"));
        const QString d = index.importArchive(tmp + "/outside/imported.zip");
        QVERIFY(!d.isEmpty());
        index.setPassword(d, passwords[3]);
        QCOMPARE(runChild({"add", docs() + "/Nuvrel/e.nvx", passwords[4]}), 0);
        QCOMPARE(passwordOf(index, c), QString()); // locked
        QVERIFY(auth.unlock("master"));
        index.reload();
        QCOMPARE(index.count(), 5);
        QCOMPARE(passwordOf(index, a), passwords[0]);
        QCOMPARE(passwordOf(index, b), passwords[1]);
        QCOMPARE(passwordOf(index, c), passwords[2]);
        QCOMPARE(passwordOf(index, d), passwords[3]);
        const QString e = index.data(index.index(4), LibraryIndex::ItemIdRole).toString();
        QCOMPARE(passwordOf(index, e), passwords[4]);
        QCOMPARE(filesHolding(home, passwords), QStringList());
        QCOMPARE(filesHolding(tmp, passwords), QStringList());
    }

    // After a start (new objects in a new process): a wrong master password opens none, the
    // right one all.
    void onlyTheMasterPasswordOpens()
    {
        installLegacyFixture();
        QCOMPARE(runChild({"expect", kLegacyMaster, "all"}), 0); // migrates, then reads
        QCOMPARE(runChild({"expect", "Legacy master", "none"}), 0);
        QCOMPARE(runChild({"expect", "", "none"}), 0);
        QCOMPARE(runChild({"expect", kLegacyMaster, "all"}), 0);
        // Here, locked: nothing to read.
        LibraryIndex index;
        index.load();
        for (auto it = kLegacyPasswords.cbegin(); it != kLegacyPasswords.cend(); ++it) {
            QCOMPARE(passwordOf(index, it.key()), QString());
            QVERIFY(!unreadable(index, it.key()));
        }
    }

    // The first unlock after the update seals the older library, then drops the verifier.
    // Ended after any step, the next start still reads the library and finishes the work.
    void migrationSurvivesACrashAtEachStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("never ends") << 0;
        QTest::newRow("after the key file") << 1;
        QTest::newRow("after sealing the library") << 2;
        QTest::newRow("after dropping the verifier") << 3;
    }

    void migrationSurvivesACrashAtEachStep()
    {
        QFETCH(int, step);
        installLegacyFixture();
        {
            // Before it, the previous version's library loads as it is.
            LibraryIndex index;
            index.load();
            QCOMPARE(index.count(), 3);
            VaultAuth auth;
            QVERIFY(auth.hasMasterPassword());
        }
        QCOMPARE(runChild({"migrate", "wrong", QString::number(step)}), 1);
        QVERIFY(!QFileInfo::exists(VaultKeys::keyFilePath()));
        QCOMPARE(readFile(LibraryIndex::indexFilePath()),
                 readFile(kFixtures + "/legacy-library.json"));

        QCOMPARE(runChild({"migrate", kLegacyMaster, QString::number(step)}), step == 0 ? 0 : 9);
        // Whatever was left: every record there, each password in clear or sealed, never neither.
        const QJsonArray records = readIndex();
        QCOMPARE(records.size(), 3);
        for (const QJsonValue &record : records) {
            const QString id = record["id"].toString();
            QVERIFY(kLegacyPasswords.contains(id));
            if (!kLegacyPasswords.value(id).isEmpty()) {
                const bool clear = record["password"].toString() == kLegacyPasswords.value(id);
                QVERIFY2(clear != !record["sealed"].toString().isEmpty(), qPrintable(id));
            }
        }
        QCOMPARE(store()->contains("vault/verifier"), step == 1 || step == 2);

        // The next start: the same master password opens everything and the work is done.
        QCOMPARE(runChild({"expect", kLegacyMaster, "all"}), 0);
        const QByteArray text = readFile(LibraryIndex::indexFilePath());
        QVERIFY(!text.contains("\"password\""));
        QVERIFY(!store()->contains("vault/verifier"));
        QVERIFY(!store()->contains("vault/salt"));
        QCOMPARE(filesHolding(QDir::homePath(), kLegacyPasswords.values().mid(0, 2)), QStringList());
        VaultAuth auth;
        QVERIFY(auth.hasMasterPassword());
    }

    // A new master password re-encrypts the key alone: the records stay byte for byte.
    void changeMasterPassword()
    {
        QVERIFY(writeFile(docs() + "/Nuvrel/p.nvx", "p"));
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("first"));
        LibraryIndex index;
        const QString id = index.addArchive(docs() + "/Nuvrel/p.nvx", false, "package pw");
        const QByteArray library = readFile(LibraryIndex::indexFilePath());
        const QByteArray key = readFile(VaultKeys::keyFilePath());

        QVERIFY(!auth.changeMasterPassword("wrong", "second"));
        QVERIFY(!auth.changeMasterPassword("first", ""));
        QCOMPARE(readFile(VaultKeys::keyFilePath()), key);
        QVERIFY(auth.changeMasterPassword("first", "second"));
        QVERIFY(readFile(VaultKeys::keyFilePath()) != key);
        QCOMPARE(readFile(LibraryIndex::indexFilePath()), library);
        QCOMPARE(int(QFileInfo(VaultKeys::keyFilePath()).permissions() & 0x0077), 0);

        auth.lock();
        QVERIFY(!auth.unlock("first"));
        QVERIFY(auth.lastError().isEmpty());
        QVERIFY(auth.unlock("second"));
        QCOMPARE(passwordOf(index, id), "package pw");
        // A master password already set is never replaced by setting one.
        QVERIFY(!auth.setMasterPassword("third"));
        auth.lock();
        QVERIFY(auth.unlock("second"));
    }

    // Locking hides every password at once; after the configured time without input the vault
    // locks itself, and input puts that off.
    void lockAndIdleLock()
    {
        QVERIFY(writeFile(docs() + "/Nuvrel/p.nvx", "p"));
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("master"));
        LibraryIndex index;
        const QString id = index.addArchive(docs() + "/Nuvrel/p.nvx", false, "package pw");
        QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
        QSignalSpy unlocked(&auth, &VaultAuth::unlockedChanged);
        auth.lock();
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(passwordOf(index, id), QString());
        QVERIFY(!unreadable(index, id));

        store()->setValue("vault/idleLockMinutes", 0.005); // 300 ms
        store()->sync();
        QVERIFY(auth.unlock("master"));
        QCOMPARE(passwordOf(index, id), "package pw");
        // Input keeps it open past the idle time.
        for (int i = 0; i < 8; ++i) {
            QTest::qWait(100);
            QEvent input(QEvent::KeyPress);
            QCoreApplication::sendEvent(&index, &input);
        }
        QVERIFY(auth.unlocked());
        QTRY_VERIFY_WITH_TIMEOUT(!auth.unlocked(), 3000);
        QCOMPARE(passwordOf(index, id), QString());

        // 0: never.
        store()->setValue("vault/idleLockMinutes", 0);
        store()->sync();
        QVERIFY(auth.unlock("master"));
        QTest::qWait(500);
        QVERIFY(auth.unlocked());
    }

    // A record whose sealed password does not open (damaged, or another record's) says so and
    // stays as it is; a damaged key file keeps the vault locked and the library untouched.
    void damageFailsClosed()
    {
        for (const char *name : {"a", "b", "c"})
            QVERIFY(writeFile(docs() + "/Nuvrel/" + name + ".nvx", name));
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("master"));
        {
            LibraryIndex index;
            index.addArchive(docs() + "/Nuvrel/a.nvx", false, "pw a");
            index.addArchive(docs() + "/Nuvrel/b.nvx", false, "pw b");
            index.addArchive(docs() + "/Nuvrel/c.nvx", false, "pw c");
        }
        QJsonArray records = readIndex();
        QJsonObject a = records.at(0).toObject();
        QJsonObject b = records.at(1).toObject();
        QByteArray damaged = QByteArray::fromBase64(a["sealed"].toString().toLatin1());
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 1);
        a["sealed"] = QString::fromLatin1(damaged.toBase64());
        b["sealed"] = records.at(2)["sealed"]; // c's password moved onto b
        records.replace(0, a);
        records.replace(1, b);
        QVERIFY(writeFile(LibraryIndex::indexFilePath(), QJsonDocument(records).toJson(QJsonDocument::Compact)));
        const QByteArray library = readFile(LibraryIndex::indexFilePath());

        LibraryIndex index;
        index.load();
        index.refresh();
        QVERIFY(unreadable(index, a["id"].toString()));
        QVERIFY(unreadable(index, b["id"].toString()));
        QCOMPARE(passwordOf(index, a["id"].toString()), QString());
        QCOMPARE(passwordOf(index, b["id"].toString()), QString());
        QCOMPARE(passwordOf(index, records.at(2)["id"].toString()), "pw c");
        QCOMPARE(readFile(LibraryIndex::indexFilePath()), library);

        // The key file: a changed public key, a changed encrypted key, or no JSON at all.
        auth.lock();
        const QByteArray key = readFile(VaultKeys::keyFilePath());
        const QJsonObject keyObject = QJsonDocument::fromJson(key).object();
        QList<QByteArray> tampered;
        for (const char *member : {"publicKey", "secretKey", "salt"}) {
            QByteArray value = QByteArray::fromBase64(keyObject[member].toString().toLatin1());
            value[0] = char(value[0] ^ 0x40);
            QJsonObject changedKey = keyObject;
            changedKey[member] = QString::fromLatin1(value.toBase64());
            tampered << QJsonDocument(changedKey).toJson();
        }
        tampered << key.left(key.size() / 2);
        for (const QByteArray &content : std::as_const(tampered)) {
            QVERIFY(writeFile(VaultKeys::keyFilePath(), content));
            VaultAuth fresh;
            QVERIFY(fresh.hasMasterPassword());
            QVERIFY(!fresh.unlock("master"));
            QVERIFY(!fresh.unlocked());
            QVERIFY(!fresh.lastError().isEmpty());
            QCOMPARE(passwordOf(index, records.at(2)["id"].toString()), QString());
            QCOMPARE(readFile(LibraryIndex::indexFilePath()), library);
        }
        QVERIFY(writeFile(VaultKeys::keyFilePath(), key));
        QVERIFY(auth.unlock("master"));
        QCOMPARE(passwordOf(index, records.at(2)["id"].toString()), "pw c");
    }

    // New key files are derived at libsodium's moderate level (3 passes, 256 MiB); one made at
    // less is written again at today's cost at its next unlock, keeping its key pair.
    void keyFileCost()
    {
        QCOMPARE(runChild({"create-at-default-cost", "master"}), 0);
        QCOMPARE(keyObject()["opsLimit"].toDouble(), 3.0);
        QCOMPARE(keyObject()["memLimit"].toDouble(), double(256 << 20));
        QVERIFY(QFile::remove(VaultKeys::keyFilePath()));

        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("master"));
        const QJsonObject weak = keyObject();
        QCOMPARE(weak["opsLimit"].toDouble(), 1.0);
        auth.lock();
        // As the previous version wrote it (Qt's JSON writer), it still opens.
        QVERIFY(writeFile(VaultKeys::keyFilePath(), QJsonDocument(weak).toJson()));
        QVERIFY(auth.unlock("master"));
        auth.lock();
        VaultKeys::setDerivationCost(2, 16384);
        QVERIFY(!auth.unlock("wrong"));
        QCOMPARE(keyObject(), weak);
        QVERIFY(auth.unlock("master"));
        const QJsonObject strong = keyObject();
        QCOMPARE(strong["opsLimit"].toDouble(), 2.0);
        QCOMPARE(strong["memLimit"].toDouble(), 16384.0);
        QCOMPARE(strong["publicKey"], weak["publicKey"]);
        QVERIFY(strong["salt"] != weak["salt"]);
        QCOMPARE(int(QFileInfo(VaultKeys::keyFilePath()).permissions() & 0x0077), 0);
        // Written beside it and renamed: nothing else is left in the folder.
        QCOMPARE(QDir(appData()).entryList({"vault.key*"}, QDir::Files | QDir::Hidden),
                 QStringList({"vault.key", "vault.key.lock"}));
        auth.lock();
        QVERIFY(auth.unlock("master"));
        QCOMPARE(keyObject(), strong);
    }

    // A key file asking for more than a key file may is refused before any derivation, with a
    // message: the vault stays locked at once instead of working for hours or taking 4 GiB.
    void costlyKeyFileFailsClosed_data()
    {
        QTest::addColumn<double>("ops");
        QTest::addColumn<double>("mem");
        QTest::newRow("2^32-1 passes") << 4294967295.0 << 8192.0;
        QTest::newRow("5 passes") << 5.0 << 8192.0;
        QTest::newRow("4 GiB") << 1.0 << 4294967296.0;
        QTest::newRow("1 GiB and 1 KiB") << 1.0 << double((1 << 30) + 1024);
    }

    void costlyKeyFileFailsClosed()
    {
        QFETCH(double, ops);
        QFETCH(double, mem);
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("master"));
        auth.lock();
        QJsonObject key = keyObject();
        key["opsLimit"] = ops;
        key["memLimit"] = mem;
        const QByteArray tampered = QJsonDocument(key).toJson();
        QVERIFY(writeFile(VaultKeys::keyFilePath(), tampered));
        QVERIFY(!auth.unlock("master"));
        QVERIFY(!auth.unlocked());
        QCOMPARE(auth.lastError(), VaultAuth::tooCostlyText());
        QVERIFY(!auth.changeMasterPassword("master", "other"));
        QCOMPARE(auth.lastError(), VaultAuth::tooCostlyText());
        QCOMPARE(readFile(VaultKeys::keyFilePath()), tampered);
    }

    // Locked, a key file that is not the one pinned at the last unlock gets nothing: the next
    // package and saved password are not sealed to it, and the user is told why.
    void keyFileReplacedWhileLockedGetsNothing()
    {
        QVERIFY(writeFile(docs() + "/Nuvrel/p.nvx", "p"));
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("someone else"));
        const QByteArray other = readFile(VaultKeys::keyFilePath());
        auth.lock();
        QVERIFY(QFile::remove(VaultKeys::keyFilePath()));
        QVERIFY(auth.setMasterPassword("master"));
        auth.lock();
        QVERIFY(!VaultKeys::instance()->keyFileChanged());
        QVERIFY(writeFile(VaultKeys::keyFilePath(), other));
        QVERIFY(VaultKeys::instance()->keyFileChanged());

        QSignalSpy refused(&auth, &VaultAuth::sealRefused);
        LibraryIndex index;
        const QString id = index.addArchive(docs() + "/Nuvrel/p.nvx", false, "packed after the swap");
        QVERIFY(!id.isEmpty());
        QCOMPARE(readIndex().at(0)["sealed"].toString(), QString());
        QVERIFY(!refused.isEmpty());
        QCOMPARE(refused.first().first().toString(), VaultAuth::keyFileChangedText());
        QVERIFY(VaultKeys::instance()->sealLine("saved after the swap").isEmpty());
        QCOMPARE(filesHolding(QDir::homePath(), {"packed after the swap"}), QStringList());
    }

    // Unlocked, a key file replaced by another vault's gets no password sealed to it: the
    // password waits in memory instead.
    void replacedKeyFileGetsNothing()
    {
        QVERIFY(writeFile(docs() + "/Nuvrel/p.nvx", "p"));
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword("master"));
        const QByteArray own = readFile(VaultKeys::keyFilePath());
        auth.lock();
        QVERIFY(QFile::remove(VaultKeys::keyFilePath()));
        QVERIFY(auth.setMasterPassword("someone else"));
        const QByteArray other = readFile(VaultKeys::keyFilePath());
        auth.lock();
        QVERIFY(writeFile(VaultKeys::keyFilePath(), own));
        QVERIFY(auth.unlock("master"));

        QVERIFY(writeFile(VaultKeys::keyFilePath(), other));
        LibraryIndex index;
        const QString id = index.addArchive(docs() + "/Nuvrel/p.nvx", false, "waiting pw");
        QCOMPARE(readIndex().at(0)["sealed"].toString(), QString());
        QCOMPARE(passwordOf(index, id), "waiting pw");
        QCOMPARE(filesHolding(QDir::homePath(), {"waiting pw"}), QStringList());

        // The vault's own key back: sealed at the next save.
        QVERIFY(writeFile(VaultKeys::keyFilePath(), own));
        index.setDecrypted(id, true);
        QVERIFY(!readIndex().at(0)["sealed"].toString().isEmpty());
        QCOMPARE(passwordOf(index, id), "waiting pw");
    }
};

NUVREL_TEST_MAIN_WITH_CHILD(VaultSealTest, QCoreApplication, child)

#include "tst_vaultseal.moc"
