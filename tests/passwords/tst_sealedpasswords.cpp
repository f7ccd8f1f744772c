// Saved passwords sealed to the vault's key once a master password exists: added without an
// unlock, read only with the right master password, never on disk in clear, and a plain store
// migrated at the first unlock so that a crash after any step loses nothing. A second process
// (this program started again) stands for a restart and for a crash.
#include "passwordmodel.h"
#include "store_file.h"
#include "testhome.h"
#include "userdata.h"
#include "userdataexposer.h"
#include "vaultauth.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <unistd.h>

namespace {

const QString kMaster = QStringLiteral("master ω");
const QStringList kPasswords{QStringLiteral("first-пароль"), QStringLiteral("second 密码"),
                             QStringLiteral("third")};

QString damagedCopy()
{
    return UserData::filePath() + QStringLiteral(".damaged-20260101-000000");
}

// The store as a version before the master password left it, and a copy of a damaged one.
void writePlainStore()
{
    pwstore::Contents contents;
    contents.lastIndex = 2;
    for (int i = 0; i < kPasswords.size(); ++i)
        contents.rows.push_back({QStringLiteral("name %1").arg(i).toStdString(),
                                 kPasswords[i].toUtf8().toStdString()});
    QVERIFY(pwstore::write(QFile::encodeName(UserData::filePath()).toStdString(), contents));
    QFile copy(damagedCopy());
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write("\x00\x00\x00\x10 not zlib " + kPasswords[0].toUtf8());
}

pwstore::ReadResult readStore()
{
    return pwstore::read(QFile::encodeName(UserData::filePath()).toStdString());
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The second process. "create MASTER": a key file made by a process that holds no saved
// passwords (as the previous version's vault). "migrate MASTER N": the first unlock, ended
// abruptly after migration step N (4 the store sealed, 5 the damaged copies). "expect MASTER
// all|none": after a start, unlocking opens every saved password (all) or, refused, none.
int child(const QStringList &args)
{
    VaultKeys::setDerivationCost(1, 8192);
    const QString command = args.value(0);
    if (command == "create")
        return VaultKeys::instance()->create(args.value(1)) == VaultKeys::Result::Ok ? 0 : 1;
    UserData *store = UserData::instance();
    store->load();
    VaultAuth auth;
    if (command == "migrate") {
        const int step = args.value(2).toInt();
        VaultAuth::setMigrationHook([step](int reached) {
            if (reached == step)
                ::_exit(9);
        });
        return auth.unlock(args.value(1)) ? 0 : 1;
    }
    if (command == "expect") {
        const bool all = args.value(2) == "all";
        if (store->model()->rowCount() != kPasswords.size())
            return 10;
        if (auth.unlock(args.value(1)) != all)
            return 11;
        return sorted(store->passwordsToTry()) == (all ? sorted(kPasswords) : QStringList()) ? 0
                                                                                             : 12;
    }
    return 2;
}

} // namespace

class SealedPasswordsTest : public QObject {
    Q_OBJECT

  private slots:
    void init()
    {
        VaultKeys::setDerivationCost(1, 8192);
        VaultKeys::instance()->lock();
        QFile::remove(VaultKeys::keyFilePath());
        QDir(UserData::folderPath()).removeRecursively();
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("Nuvrel Labs"), QStringLiteral("Nuvrel"));
        settings.clear();
        settings.sync();
        UserData::instance()->load();
    }

    // Before a master password the store is as it always was; setting one seals it, and from
    // then on adding (locked or not) seals too. Names stay readable; passwords only unlocked.
    void sealedOnceAMasterPasswordExists()
    {
        UserDataExposer list;
        list.load();
        VaultAuth auth;
        list.addPassword("name 0", kPasswords[0]);
        QCOMPARE(filesHolding(QDir::homePath(), {kPasswords[0]}),
                 QStringList{UserData::filePath()});

        QVERIFY(auth.setMasterPassword(kMaster));
        list.addPassword("name 1", kPasswords[1]);
        auth.lock();
        list.addPassword("name 2", kPasswords[2]);
        QCOMPARE(list.passwordModel()->count(), 3);
        QCOMPARE(list.passwordModel()->nameAt(2), "name 2");
        QCOMPARE(list.passwordModel()->passwordAt(2), QString());
        QCOMPARE(UserData::instance()->passwordsToTry(), QStringList());
        QVERIFY(UserData::instance()->hasSealedPasswords());
        QCOMPARE(filesHolding(QDir::homePath(), kPasswords), QStringList());
        QCOMPARE(filesHolding(QDir::tempPath(), kPasswords), QStringList());
        for (const pwstore::Row &row : readStore().contents.rows)
            QVERIFY(VaultKeys::isSealedLine(QString::fromStdString(row.password)));

        // A restart: a wrong master password opens none, the right one all.
        QCOMPARE(runChild({"expect", "Master ω", "none"}), 0);
        QCOMPARE(runChild({"expect", kMaster, "all"}), 0);
        QVERIFY(auth.unlock(kMaster));
        QCOMPARE(list.passwordModel()->passwordAt(0), kPasswords[0]);
        QCOMPARE(sorted(UserData::instance()->passwordsToTry()), sorted(kPasswords));
    }

    // The first unlock seals a plain store (one replacement of the file), then the copies of
    // damaged files beside it. Ended after any step, the next start reads every saved password
    // and the next unlock finishes the work.
    void migrationSurvivesAKillAfterEachStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("never ends") << 0;
        QTest::newRow("after sealing the store") << 4;
        QTest::newRow("after sealing the damaged copies") << 5;
    }

    void migrationSurvivesAKillAfterEachStep()
    {
        QFETCH(int, step);
        writePlainStore();
        QCOMPARE(runChild({"create", kMaster}), 0);
        const QByteArray before = [] {
            QFile f(UserData::filePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QCOMPARE(runChild({"migrate", "wrong", QString::number(step)}), 1);
        QFile plain(UserData::filePath());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), before);

        QCOMPARE(runChild({"migrate", kMaster, QString::number(step)}), step == 0 ? 0 : 9);
        // Whatever was left reads, every row in clear or sealed.
        pwstore::ReadResult read = readStore();
        QCOMPARE(int(read.state), int(pwstore::State::Read));
        QCOMPARE(int(read.contents.rows.size()), kPasswords.size());
        QCOMPARE(read.contents.lastIndex, 2);
        for (const pwstore::Row &row : read.contents.rows)
            QVERIFY(VaultKeys::isSealedLine(QString::fromStdString(row.password)));
        QCOMPARE(QFileInfo::exists(damagedCopy()), step == 4);
        QVERIFY(QFileInfo::exists(damagedCopy() + ".sealed") || step == 4);

        QCOMPARE(runChild({"expect", kMaster, "all"}), 0);
        QCOMPARE(filesHolding(QDir::homePath(), kPasswords), QStringList());
        QVERIFY(QFileInfo::exists(damagedCopy() + ".sealed"));
        QCOMPARE(int(QFileInfo(damagedCopy() + ".sealed").permissions() & 0x0077), 0);
    }

    // A store that cannot be read is kept as it is, but the copy made of it is sealed at the
    // unlock. Last: such a store is left alone for the rest of the run.
    void damagedStoreCopySealedAtUnlock()
    {
        QCOMPARE(runChild({"create", kMaster}), 0);
        QFile damaged(UserData::filePath());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("\x00\x00\x00\x10 not zlib " + kPasswords[1].toUtf8());
        damaged.close();
        UserData::instance()->load();
        QVERIFY(UserData::instance()->isReadOnly());
        QCOMPARE(filesHolding(QDir::homePath(), {kPasswords[1]}).size(), 2);
        VaultAuth auth;
        QVERIFY(auth.unlock(kMaster));
        QCOMPARE(filesHolding(QDir::homePath(), {kPasswords[1]}), QStringList{UserData::filePath()});
        QVERIFY(UserData::instance()->backupPath().isEmpty()
                || QFileInfo::exists(UserData::instance()->backupPath() + ".sealed"));
    }
};

NUVREL_TEST_MAIN_WITH_CHILD(SealedPasswordsTest, QCoreApplication, child)

#include "tst_sealedpasswords.moc"
