/*
 * Checks that a master password unlocks the vault through a key file kept by VaultKeys, and that
 * an older salt and verifier kept in QSettings is accepted once and then replaced by that key
 * file. Each test starts from init, which lowers the key derivation cost, locks the shared
 * VaultKeys instance, deletes the key file's directory and clears the settings store. SignalLog
 * records the order in which VaultAuth emits its two signals, so each test can check which changes
 * were announced. verifierFor rebuilds the older verifier format on its own, so the tests do not
 * lean on VaultAuth's code to produce expected values.
 */
#include "libraryindex.h"
#include "testhome.h"
#include "vaultauth.h"
#include "vaultkeys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Each call opens a new QSettings on the same user-scope store, so tests can see what VaultAuth
// wrote there or seed values before it starts.
std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Nuvrel Labs"), QStringLiteral("Nuvrel"));
}

// Written out here on its own so the stored format is checked, not assumed.
QByteArray verifierFor(const QString &pw, const QByteArray &salt, int n)
{
    // The salt comes before the UTF-8 password. The result is hashed n times: n = 2 gives
    // sha256(sha256(salt + pw)), and n = 0 returns the bytes unhashed, which the count-0 row
    // relies on.
    QByteArray v = salt + pw.toUtf8();
    for (int i = 0; i < n; ++i)
        v = QCryptographicHash::hash(v, QCryptographicHash::Sha256);
    return v;
}

// Records the order in which the two signals arrive.
struct SignalLog
{
    explicit SignalLog(VaultAuth &auth)
    {
        // Every emission appends one name, so a repeated signal shows up twice in names.
        QObject::connect(&auth, &VaultAuth::configChanged, [this] { names << "config"; });
        QObject::connect(&auth, &VaultAuth::unlockedChanged, [this] { names << "unlocked"; });
    }
    QStringList names;
};

} // namespace

class VaultAuthTest : public QObject
{
    Q_OBJECT

public:
    // The TestHome reference is taken by the constructor but not kept.
    explicit VaultAuthTest(const TestHome &) {}

private slots:
    void init()
    {
        // A cost of 1 and 8192 keeps each key derivation quick, so the test runs fast.
        VaultKeys::setDerivationCost(1, 8192);
        // VaultKeys is one shared instance, so a key left unlocked by the previous test would
        // otherwise carry over.
        VaultKeys::instance()->lock();
        QDir(QFileInfo(VaultKeys::keyFilePath()).absolutePath()).removeRecursively();
        store()->clear();
    }

    void withoutMasterPasswordNothingUnlocks()
    {
        VaultAuth auth;
        SignalLog log(auth);
        QVERIFY(!auth.hasMasterPassword());
        QVERIFY(!auth.unlock(QString()));
        QVERIFY(!auth.unlock(QStringLiteral("anything")));
        QVERIFY(!auth.unlocked());
        auth.lock();
        QVERIFY(log.names.isEmpty());
    }

    void emptyMasterPasswordIsRefused()
    {
        VaultAuth auth;
        SignalLog log(auth);
        QVERIFY(!auth.setMasterPassword(QString()));
        QVERIFY(store()->allKeys().isEmpty());
        QVERIFY(!QFileInfo::exists(VaultKeys::keyFilePath()));
        QVERIFY(log.names.isEmpty());
        QVERIFY(!auth.unlocked());
    }

    // The master password encrypts a new key pair's secret key; no verifier is stored.
    void setMasterPasswordMakesTheKeyFile()
    {
        // This cost differs from the one set in init, so the opsLimit and memLimit checks below
        // prove the key file records the cost in force when the file was made.
        VaultKeys::setDerivationCost(2, 65536);
        VaultAuth auth;
        SignalLog log(auth);
        QVERIFY(auth.setMasterPassword(QStringLiteral("sésame 1")));
        QCOMPARE(log.names, QStringList({"config", "unlocked"}));
        QVERIFY(auth.unlocked());
        QVERIFY(auth.hasMasterPassword());
        QVERIFY(!store()->contains("vault/verifier"));

        const QString path = VaultKeys::keyFilePath();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(LibraryIndex::indexFilePath()).absolutePath());
        // 0x0077 covers every group and other permission bit in QFileDevice::Permissions, so only
        // owner and user bits may be set.
        QCOMPARE(int(QFileInfo(path).permissions() & 0x0077), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        const QJsonObject key = QJsonDocument::fromJson(text).object();
        QCOMPARE(key["kdf"].toString(), "argon2id13");
        QCOMPARE(key["opsLimit"].toInt(), 2);
        QCOMPARE(key["memLimit"].toInt(), 65536);
        QCOMPARE(QByteArray::fromBase64(key["publicKey"].toString().toLatin1()).size(), 32);
        QCOMPARE(QByteArray::fromBase64(key["secretKey"].toString().toLatin1()).size(), 48);
        // The password's text must not appear anywhere in the key file.
        QVERIFY(!text.contains("sésame"));

        // Set again: refused, the key pair stays (its sealed passwords would be lost).
        log.names.clear();
        QVERIFY(!auth.setMasterPassword(QStringLiteral("other")));
        QVERIFY(log.names.isEmpty());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The key file is still byte for byte the same after the refused second set.
        QCOMPARE(file.readAll(), text);
    }

    void unlockAfterRestart_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same password") << QStringLiteral("Open Sesame") << true;
        // Letter case and a trailing blank both count, so the typed password is compared exactly,
        // with no trimming.
        QTest::newRow("other letter case") << QStringLiteral("open sesame") << false;
        QTest::newRow("trailing blank") << QStringLiteral("Open Sesame ") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void unlockAfterRestart()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QVERIFY(VaultAuth().setMasterPassword(QStringLiteral("Open Sesame")));
        // Locking the shared keys makes the next VaultAuth start locked over the existing key
        // file.
        VaultKeys::instance()->lock(); // as at a start

        VaultAuth restarted;
        QVERIFY(!restarted.unlocked());
        SignalLog log(restarted);
        QCOMPARE(restarted.unlock(typed), accepted);
        QCOMPARE(restarted.unlocked(), accepted);
        // A refused unlock emits nothing, and an accepted one emits only unlockedChanged, never
        // configChanged.
        QCOMPARE(log.names, accepted ? QStringList({"unlocked"}) : QStringList());

        // Unlocked stays unlocked through any further unlock, silently.
        if (!accepted)
            QVERIFY(restarted.unlock(QStringLiteral("Open Sesame")));
        log.names.clear();
        QVERIFY(restarted.unlock(QStringLiteral("Open Sesame")));
        // A wrong password while unlocked still returns false but does not lock.
        QVERIFY(!restarted.unlock(QStringLiteral("wrong")));
        QVERIFY(restarted.unlocked());
        QVERIFY(log.names.isEmpty());
    }

    void unlockUsesStoredState_data()
    {
        // A fixed salt makes every expected verifier reproducible from the row data.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QString pw = QStringLiteral("pw");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("verifier");
        QTest::addColumn<QVariant>("iters"); // invalid: key absent
        QTest::addColumn<bool>("accepted");
        auto hex = [](const QByteArray &b) { return QString::fromLatin1(b.toHex()); };
        // With no vault/iters key, the verifier must have been hashed 120000 times.
        QTest::newRow("count absent, 120000 used")
            << hex(salt) << hex(verifierFor(pw, salt, 120000)) << QVariant() << true;
        QTest::newRow("stored count 7 used")
            << hex(salt) << hex(verifierFor(pw, salt, 7)) << QVariant(7) << true;
        QTest::newRow("stored count differs from the verifier's")
            << hex(salt) << hex(verifierFor(pw, salt, 120000)) << QVariant(7) << false;
        // The salt is written in upper case and a ':' is put after the eighth hex digit, and both
        // must still decode.
        QTest::newRow("upper-case hex with separators decodes")
            << hex(salt).toUpper() << hex(verifierFor(pw, salt, 3)).insert(8, ':') << QVariant(3) << true;
        QTest::newRow("count 0 compares the unhashed bytes")
            << hex(salt) << hex(salt + pw.toUtf8()) << QVariant(0) << true;
        // Only the first byte is changed, to ff, so the length still matches.
        QTest::newRow("damaged verifier")
            << hex(salt) << hex(verifierFor(pw, salt, 7)).replace(0, 2, "ff") << QVariant(7) << false;
        // Only the first 16 of the 32 verifier bytes are stored.
        QTest::newRow("verifier of another length")
            << hex(salt) << hex(verifierFor(pw, salt, 7).left(16)) << QVariant(7) << false;
    }

    void unlockUsesStoredState()
    {
        QFETCH(QString, salt);
        QFETCH(QString, verifier);
        QFETCH(QVariant, iters);
        QFETCH(bool, accepted);
        {
            auto s = store();
            s->setValue("vault/salt", salt);
            s->setValue("vault/verifier", verifier);
            if (iters.isValid())
                s->setValue("vault/iters", iters);
        }
        VaultAuth auth;
        // A stored salt and verifier count as a master password even before any key file exists.
        QVERIFY(auth.hasMasterPassword());
        QCOMPARE(auth.unlock(QStringLiteral("pw")), accepted);
        QCOMPARE(auth.unlocked(), accepted);
        // Accepted once: the key pair takes over from the verifier.
        QCOMPARE(QFileInfo::exists(VaultKeys::keyFilePath()), accepted);
        QCOMPARE(store()->contains("vault/verifier"), !accepted);
        if (accepted) {
            // After migration the verifier is gone, so this unlock must go through the new key
            // file, which checks it was sealed with the same password.
            auth.lock();
            QVERIFY(auth.hasMasterPassword());
            QVERIFY(!auth.unlock(QStringLiteral("other")));
            QVERIFY(auth.unlock(QStringLiteral("pw")));
        }
    }

    void lockOnlySignalsAChange()
    {
        VaultAuth auth;
        QVERIFY(auth.setMasterPassword(QStringLiteral("x")));
        SignalLog log(auth);
        auth.lock();
        QVERIFY(!auth.unlocked());
        // A second lock changes nothing and so emits nothing, and a failed unlock adds no signal
        // either.
        auth.lock();
        QCOMPARE(log.names, QStringList({"unlocked"}));
        QVERIFY(!auth.unlock(QStringLiteral("y")));
        QCOMPARE(log.names.size(), 1);
    }
};

NUVREL_TEST_MAIN_WITH_HOME(VaultAuthTest, QCoreApplication)

#include "tst_vaultauth.moc"
