// The password list as QML sees it: every change lands in the list, the store's table and the
// file together.

#include "testhome.h"
#include "userdata.h"
#include "userdataexposer.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Returns the list's names in row order. Every row's password must equal its name plus "-pw", as
// init() adds them. Otherwise "<misaligned>" follows that name, so a move that shifted names
// without their passwords fails the comparison.
QStringList listNames(const PasswordModel *model)
{
    QStringList names;
    for (int r = 0; r < model->count(); ++r) {
        names << model->nameAt(r);
        // Passwords travel with their names.
        if (model->passwordAt(r) != model->nameAt(r) + "-pw")
            names << "<misaligned>";
    }
    return names;
}

// Reads column 0 of the store's shared table, a separate view from the list model, so a change
// that updates one but not the other shows up.
QStringList tableNames()
{
    QStringList names;
    const QStandardItemModel *table = UserData::instance()->model();
    for (int r = 0; r < table->rowCount(); ++r)
        names << table->item(r, 0)->text();
    return names;
}

// Returns the decompressed file split into lines, or an empty list when the file cannot be opened.
QList<QByteArray> fileLines()
{
    QFile file(UserData::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = qUncompress(file.readAll()).split('\n');
    // For example, "3\nalpha\nalpha-pw\n" splits into four parts, the last one empty.
    lines.removeLast(); // after the final line feed
    return lines;
}

QStringList fileNames()
{
    const QList<QByteArray> lines = fileLines();
    QStringList names;
    for (qsizetype i = 1; i + 1 < lines.size(); i += 2)
        names << QString::fromUtf8(lines.at(i));
    return names;
}

// A second instance loading the file shows what a restart would see.
QStringList reloadedNames()
{
    UserDataExposer fresh;
    fresh.load();
    return listNames(fresh.passwordModel());
}

} // namespace

// Each test starts from an absent file and three entries alpha, beta and gamma, with their "-pw"
// passwords.
class TestPasswordList : public QObject {
    Q_OBJECT

    UserDataExposer *exposer = nullptr;

  private slots:
    // Removing the file first makes load() start empty. The model tester is a child of the
    // exposer, so it is deleted in cleanup(). It fails the test on any inconsistent model signal.
    void init()
    {
        QFile::remove(UserData::filePath());
        exposer = new UserDataExposer(this);
        new QAbstractItemModelTester(exposer->passwordModel(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     exposer);
        exposer->load();
        for (const char *name : {"alpha", "beta", "gamma"})
            exposer->addPassword(name, QString(name) + "-pw");
    }
    // Deleting the exposer also deletes its model tester.
    void cleanup() { delete exposer; }

    // countSignals is the expected number of countChanged emissions: 0 for moves, which keep the
    // count, and for refused indices.
    void listOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("countSignals");
        const QStringList unchanged{"alpha", "beta", "gamma"};
        QTest::addRow("move 0 to 1")
            << "move" << 0 << 1 << QStringList{"beta", "alpha", "gamma"} << 0;
        QTest::addRow("move 2 to 1")
            << "move" << 2 << 1 << QStringList{"alpha", "gamma", "beta"} << 0;
        QTest::addRow("move 0 to 2")
            << "move" << 0 << 2 << QStringList{"beta", "gamma", "alpha"} << 0;
        QTest::addRow("move 2 to 0")
            << "move" << 2 << 0 << QStringList{"gamma", "alpha", "beta"} << 0;
        QTest::addRow("move 1 to 1") << "move" << 1 << 1 << unchanged << 0;
        QTest::addRow("move -1 to 0") << "move" << -1 << 0 << unchanged << 0;
        // Index 3 equals the count of three, so it counts as out of range and nothing moves.
        QTest::addRow("move 0 to count") << "move" << 0 << 3 << unchanged << 0;
        QTest::addRow("remove 1") << "remove" << 1 << 0 << QStringList{"alpha", "gamma"} << 1;
        QTest::addRow("remove 0") << "remove" << 0 << 0 << QStringList{"beta", "gamma"} << 1;
        QTest::addRow("remove -1") << "remove" << -1 << 0 << unchanged << 0;
        QTest::addRow("remove count") << "remove" << 3 << 0 << unchanged << 0;
    }
    void listOperations()
    {
        // Removing the file before the operation means fileNames() returns an empty list unless
        // this call itself wrote the file.
        QFETCH(QString, operation);
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QStringList, expected);
        QFETCH(int, countSignals);

        QFile::remove(UserData::filePath()); // every operation rewrites it, even a no-op
        QSignalSpy passwordsChanged(exposer, &UserDataExposer::passwordsChanged);
        QSignalSpy countChanged(exposer->passwordModel(), &PasswordModel::countChanged);
        if (operation == "move")
            exposer->movePassword(a, b);
        else
            exposer->removePassword(a);

        // passwordsChanged fires exactly once, even when the indices were refused.
        QCOMPARE(passwordsChanged.count(), 1);
        QCOMPARE(countChanged.count(), countSignals);
        // The same order must appear in four places: the list, the store's table, the file and a
        // fresh load.
        QCOMPARE(listNames(exposer->passwordModel()), expected);
        QCOMPARE(tableNames(), expected);
        QCOMPARE(fileNames(), expected);
        QCOMPARE(reloadedNames(), expected);
    }

    // The empty name is paired with "-pw", which equals "" + "-pw", so listNames() does not flag
    // it as misaligned.
    void addAppendsEverywhere()
    {
        QSignalSpy passwordsChanged(exposer, &UserDataExposer::passwordsChanged);
        QSignalSpy countChanged(exposer->passwordModel(), &PasswordModel::countChanged);
        exposer->addPassword("", "-pw");           // nothing is validated: an empty name is kept
        exposer->addPassword("alpha", "alpha-pw"); // and so is a repeated one
        QCOMPARE(passwordsChanged.count(), 2);
        QCOMPARE(countChanged.count(), 2);
        const QStringList expected{"alpha", "beta", "gamma", "", "alpha"};
        QCOMPARE(listNames(exposer->passwordModel()), expected);
        QCOMPARE(fileNames(), expected);
        QCOMPARE(reloadedNames(), expected);
    }

    // One value per line in the file: a line feed inside one would shift every later pair.
    void lineFeedIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addRow("in the name") << "two\nlines"
                                     << "pw";
        QTest::addRow("in the password") << "name"
                                         << "pass\nword";
        QTest::addRow("carriage return") << "name" << "pass\rword";
        QTest::addRow("NUL") << "na" + QString(QChar(0)) + "me" << "pw";
    }
    // The warning must appear, or QTest fails. The count stays at the three entries from init(),
    // and the file's lines must be byte-for-byte unchanged.
    void lineFeedIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QSignalSpy passwordsChanged(exposer, &UserDataExposer::passwordsChanged);
        const QList<QByteArray> before = fileLines();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("line break or NUL"));
        exposer->addPassword(name, password);
        QCOMPARE(passwordsChanged.count(), 0);
        QCOMPARE(exposer->passwordModel()->count(), 3);
        QCOMPARE(fileLines(), before);
    }

    // Out-of-range rows, -1 or count, read as an empty QString rather than failing.
    void modelReads()
    {
        const PasswordModel *model = exposer->passwordModel();
        QCOMPARE(model->nameAt(model->count()), QString());
        QCOMPARE(model->passwordAt(-1), QString());
        QCOMPARE(model->nameAt(1), QStringLiteral("beta"));
        QCOMPARE(model->passwordAt(2), QStringLiteral("gamma-pw"));
        QCOMPARE(model->property("count").toInt(), 3);

        // Roles are Qt::UserRole + 1 to + 3 (257 to 259). DisplayRole, + 4 and an invalid index
        // give an invalid QVariant.
        const QModelIndex row2 = model->index(2);
        QCOMPARE(model->data(row2, Qt::UserRole + 1).toString(), QStringLiteral("gamma"));
        QCOMPARE(model->data(row2, Qt::UserRole + 2).toString(), QStringLiteral("gamma-pw"));
        QCOMPARE(model->data(row2, Qt::UserRole + 3), QVariant(2));
        QVERIFY(!model->data(row2, Qt::DisplayRole).isValid());
        QVERIFY(!model->data(row2, Qt::UserRole + 4).isValid());
        QVERIFY(!model->data(QModelIndex(), Qt::UserRole + 1).isValid());

        const QHash<int, QByteArray> roles{
            {257, "passwordName"}, {258, "password"}, {259, "passwordIndex"}};
        QCOMPARE(model->roleNames(), roles);
    }

    // Setting the same value twice still emits twice. Each set is saved at once as the file's
    // first line.
    void lastIndexIsSavedAndAlwaysSignalled()
    {
        QSignalSpy changed(exposer, &UserDataExposer::lastIndexChanged);
        exposer->setLastIndex(3);
        exposer->setLastIndex(3);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(fileLines().value(0), QByteArray("3"));
        // setProperty returning true shows lastIndex is writable from QML, and -1 is stored as
        // given.
        QVERIFY(exposer->setProperty("lastIndex", -1));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(fileLines().value(0), QByteArray("-1"));
        QCOMPARE(exposer->lastIndex(), -1);
    }

    // The path lies under the temporary home set up before the application. loaded counts rows in
    // memory, so it stays 3 while the file is absent.
    void storageStatus()
    {
        const QString path = QDir::homePath() + "/.nvx/userdata";
        QFile::remove(UserData::filePath());
        QCOMPARE(exposer->storageStatus(), QString("path=%1\nexists=NO size=0 loaded=3").arg(path));
        exposer->save();
        const qint64 size = QFileInfo(path).size();
        QVERIFY(size > 4);
        QCOMPARE(exposer->storageStatus(),
                 QString("path=%1\nexists=YES size=%2 loaded=3").arg(path).arg(size));
    }

    // Another instance's load replaces the store's table; this list must keep working on the new
    // one.
    void secondInstanceLoadKeepsFirstWorking()
    {
        // The instance is destroyed at the end of this test, after its load has replaced the
        // shared table.
        UserDataExposer other;
        QCOMPARE(other.passwordModel()->count(), 0); // its own list, empty until its own load
        other.load();
        QCOMPARE(other.passwordModel()->count(), 3);

        exposer->addPassword("delta", "delta-pw");
        // Moving delta from index 3 to 0 puts it in front of the three entries from init().
        exposer->movePassword(3, 0);
        exposer->save();
        const QStringList expected{"delta", "alpha", "beta", "gamma"};
        QCOMPARE(listNames(exposer->passwordModel()), expected);
        QCOMPARE(fileNames(), expected);
    }

    // A load with no file yields an empty list, signalled once by countChanged and once by
    // modelReset.
    void loadRebuildsFromFile()
    {
        QSignalSpy countChanged(exposer->passwordModel(), &PasswordModel::countChanged);
        QSignalSpy reset(exposer->passwordModel(), &QAbstractItemModel::modelReset);
        QFile::remove(UserData::filePath());
        exposer->load();
        QCOMPARE(exposer->passwordModel()->count(), 0);
        QCOMPARE(countChanged.count(), 1);
        QCOMPARE(reset.count(), 1);
    }
};

// The macro sets up the temporary home before the QCoreApplication. noChild makes a "--child"
// start return 2.
NUVREL_TEST_MAIN(TestPasswordList, QCoreApplication)
#include "tst_passwordlist.moc"
