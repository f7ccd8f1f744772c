// The user data file, byte for byte: what save writes and what load makes of any text.

#include "testhome.h"
#include "userdata.h"
#include "userdataexposer.h"

#include <QFileInfo>

#include <QFile>
#include <QStandardItemModel>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>

using Rows = QList<QPair<QString, QString>>;

namespace {

QByteArray readRaw()
{
    QFile file(UserData::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QByteArray &bytes)
{
    QDir().mkpath(UserData::folderPath());
    QFile file(UserData::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

Rows tableRows()
{
    Rows rows;
    const QStandardItemModel *table = UserData::instance()->model();
    for (int r = 0; r < table->rowCount(); ++r)
        rows.append({table->item(r, 0)->text(), table->item(r, 1)->text()});
    return rows;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A second process. Without arguments it touches the store but never loads
// it. With "damaged" it loads, tries every way of writing, and prints what the
// store would tell the user (twice asked) and its read-only state.
int child(const QStringList &arguments)
{
    UserData *store = UserData::instance();
    const QString mode = arguments.value(0);
    if (mode == QLatin1String("changedElsewhere")) {
        // Loaded and used; then another process rewrites the file before this one ends.
        store->load();
        store->setLastIndex(2);
        writeRaw(qCompress(QByteArray("1\nother\nfrom-tool\n"), -1));
        store->save(); // as the window does when it closes
        return 0;
    }
    if (mode == QLatin1String("adder")) {
        // One run of the program adding passwords, one save each, while others do the same.
        UserDataExposer exposer;
        exposer.load();
        const QString prefix = arguments.value(1);
        for (int i = 0; i < arguments.value(2).toInt(); ++i) {
            exposer.addPassword(prefix + QString::number(i), "pw");
            if (i % 4 == 0)
                exposer.setLastIndex(1);
        }
        return 0;
    }
    if (mode == QLatin1String("saveFailed")) {
        // A change whose save failed (a folder in the file's place, which even root cannot
        // write over) is written at exit.
        store->load();
        QFile::remove(UserData::filePath());
        QDir().mkpath(UserData::filePath());
        store->model()->appendRow({new QStandardItem("late"), new QStandardItem("pw")});
        store->save();
        return QDir().rmdir(UserData::filePath()) ? 0 : 1;
    }
    if (mode != QLatin1String("damaged"))
        return 0;
    store->load();
    store->model()->appendRow({new QStandardItem("new"), new QStandardItem("secret")});
    store->save();
    store->setLastIndex(3);
    store->load();
    std::printf("readOnly=%d\n", store->isReadOnly() ? 1 : 0);
    std::printf("first=%s\n", qPrintable(store->takeDamageNotice().replace('\n', ' ')));
    std::printf("second=%s\n", qPrintable(store->takeDamageNotice()));
    std::printf("backup=%s\n", qPrintable(store->backupPath()));
    return 0;
}

// The nvx tool on the same home, the password (if any) on its standard input.
bool tool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral(NVX_CLI), arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QByteArray fileText()
{
    return qUncompress(readRaw());
}

QStringList listNames(const PasswordModel *model)
{
    QStringList names;
    for (int r = 0; r < model->count(); ++r)
        names << model->nameAt(r);
    return names;
}

} // namespace

class TestUserData : public QObject {
    Q_OBJECT

  private slots:
    void init()
    {
        QFile::remove(UserData::filePath());
        QDir(UserData::folderPath()).removeRecursively();
    }

    void emptyStoreIsOneIndexLine()
    {
        UserData *store = UserData::instance();
        store->load();
        store->setLastIndex(0);

        const QByteArray raw = readRaw();
        QCOMPARE(raw, qCompress(QByteArray("0\n"), -1));
        QCOMPARE(raw.left(4), QByteArray("\0\0\0\2", 4)); // big-endian length of the text
        QCOMPARE(qUncompress(raw), QByteArray("0\n"));

        store->load();
        QCOMPARE(store->model()->rowCount(), 0);
        QCOMPARE(store->model()->columnCount(), 2);
        QCOMPARE(store->lastIndex(), 0);
    }

    void fileAndFolderAreOwnerOnly()
    {
        UserData *store = UserData::instance();
        store->load();
        store->save();
        QCOMPARE(modeOf(UserData::folderPath()), mode_t(0700));
        QCOMPARE(modeOf(UserData::filePath()), mode_t(0600));
        QCOMPARE(modeOf(UserData::filePath() + ".lock"), mode_t(0600));

        // A file left readable by others is replaced by an owner-only one on the next save.
        QVERIFY(QFile::setPermissions(UserData::filePath(), QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ReadOther));
        store->save();
        QCOMPARE(modeOf(UserData::filePath()), mode_t(0600));
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<Rows>("rows");
        QTest::addRow("non-ASCII names keep their order")
            << 2 << Rows{{"密码一", "p1"}, {"Ünïcødé ñame", "p2"}, {"ascii", "p3"}};
        QTest::addRow("empty name and empty password stay aligned")
            << 1 << Rows{{"", "only-password"}, {"only-name", ""}, {"after", "pw"}};
        QTest::addRow("negative index") << -1 << Rows{{"a", "b"}};
        QTest::addRow("carriage return kept") << 0 << Rows{{"a\r", "b\r"}};
    }
    void roundTrip()
    {
        QFETCH(int, index);
        QFETCH(Rows, rows);
        UserData *store = UserData::instance();
        store->load();
        for (const auto &row : rows)
            store->model()->appendRow(
                {new QStandardItem(row.first), new QStandardItem(row.second)});
        store->setLastIndex(index);

        QCOMPARE(qUncompress(readRaw()), UserData::encode(index, rows));

        store->setLastIndex(12345); // in memory only: load must bring back the file's value
        writeRaw(qCompress(UserData::encode(index, rows), -1));
        store->load();
        QCOMPARE(store->lastIndex(), index);
        QCOMPARE(tableRows(), rows);
    }

    void encodeFormat()
    {
        QCOMPARE(UserData::encode(-1, {{"名", "pw"}, {"", ""}}),
                 QByteArray("-1\n\xe5\x90\x8d\npw\n\n\n"));
    }

    // Texts written by hand (or damaged), loaded over a store whose index was 7.
    void load_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("index");
        QTest::addColumn<Rows>("rows");
        const auto z = [](const char *text, int size = -1) {
            return qCompress(QByteArray(text, size < 0 ? int(qstrlen(text)) : size), -1);
        };
        QTest::addRow("index only") << z("0\n") << 0 << Rows{};
        QTest::addRow("even line count keeps the index")
            << z("a\nb\nc\nd\n") << 7 << Rows{{"a", "b"}, {"c", "d"}};
        QTest::addRow("non-numeric index line gives 0") << z("x\na\nb\n") << 0 << Rows{{"a", "b"}};
        QTest::addRow("index parsed like atoi") << z("  -12abc\na\nb\n") << -12 << Rows{{"a", "b"}};
        QTest::addRow("no final line feed") << z("3\na\nb") << 3 << Rows{{"a", "b"}};
        QTest::addRow("empty lines are values") << z("1\n\n\n") << 1 << Rows{{"", ""}};
        QTest::addRow("zero byte ends a value")
            << z("2\nab\0cd\npw\n", 11) << 2 << Rows{{"ab", "pw"}};
        QTest::addRow("empty text") << z("") << 7 << Rows{};
        QTest::addRow("zero-length file") << QByteArray() << 7 << Rows{};
        QTest::addRow("four-byte file") << QByteArray("\0\0\0\0", 4) << 7 << Rows{};
    }
    void load()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, index);
        QFETCH(Rows, rows);
        UserData *store = UserData::instance();
        store->load();
        store->setLastIndex(7);
        writeRaw(raw);
        store->load();
        QCOMPARE(store->lastIndex(), index);
        QCOMPARE(tableRows(), rows);
    }

    // A file that cannot be read is never replaced, however the run goes on: it
    // stays byte for byte, an owner-only copy lies beside it (one, however
    // often it is met), and the user is told once per run.
    void damagedFileIsKeptAndCopied_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QByteArray truncated = qCompress(QByteArray("1\nname\npassword\n"), -1);
        truncated.chop(6);
        QTest::addRow("truncated") << truncated;
        QTest::addRow("not zlib") << QByteArray("\0\0\0\x10garbage-garbage!", 20);
        QTest::addRow("four bytes") << QByteArray("abcd");
        // Announces a 2.9 GB text: never handed to the decompressor (found by fuzzing).
        QTest::addRow("claims gigabytes") << QByteArray("\xaf\x28\x86\xe7\xa0\x81\nabc\n");
    }
    void damagedFileIsKeptAndCopied()
    {
        QFETCH(QByteArray, raw);
        for (const QFileInfo &old :
             QDir(UserData::folderPath()).entryInfoList({"userdata.damaged-*"}))
            QFile::remove(old.filePath());
        writeRaw(raw);
        for (int run = 0; run < 2; ++run) {
            QByteArray out;
            QCOMPARE(runChild({"damaged"}, &out), 0);
            QCOMPARE(readRaw(), raw);
            QVERIFY2(out.contains("readOnly=1\n"), out.constData());
            QVERIFY2(out.contains("first=The saved passwords cannot be read: " +
                                  UserData::filePath().toUtf8()),
                     out.constData());
            QVERIFY2(out.contains("A copy was saved as: "), out.constData());
            QVERIFY2(out.contains("second=\n"), out.constData());
            const QList<QFileInfo> copies =
                QDir(UserData::folderPath()).entryInfoList({"userdata.damaged-*"});
            QCOMPARE(copies.size(), 1);
            QVERIFY2(out.contains("backup=" + copies.first().filePath().toUtf8()), out.constData());
            QFile copy(copies.first().filePath());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), raw);
            QCOMPARE(modeOf(copy.fileName()), mode_t(0600));
        }
    }

    // An empty file holds nothing to lose: it loads empty and is written over.
    void emptyFileIsNoDamage()
    {
        writeRaw(QByteArray());
        UserData *store = UserData::instance();
        store->load();
        QCOMPARE(store->model()->rowCount(), 0);
        QVERIFY(!store->isReadOnly());
        store->setLastIndex(2);
        QCOMPARE(qUncompress(readRaw()), QByteArray("2\n"));
    }

    void missingFileLoadsEmptyAndCreatesFolder()
    {
        UserData *store = UserData::instance();
        store->load();
        QCOMPARE(store->model()->rowCount(), 0);
        QVERIFY(QFileInfo(UserData::folderPath()).isDir());
        QVERIFY(!QFileInfo::exists(UserData::filePath()));
    }

    void headerTexts()
    {
        UserData::instance()->load();
        const QStandardItemModel *table = UserData::instance()->model();
        QCOMPARE(table->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Password Name"));
        QCOMPARE(table->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Password"));
    }

    // A process that never loads the store must not overwrite the saved passwords when it ends.
    void unloadedStoreKeepsFileAtExit()
    {
        const QByteArray saved = qCompress(QByteArray("0\nname\npassword\n"), -1);
        writeRaw(saved);
        QCOMPARE(runChild({}), 0);
        QCOMPARE(readRaw(), saved);
    }

    // The program's exit (and any save with nothing new) writes only what has not reached the
    // file: a change another process made meanwhile survives, and a change whose save failed is
    // written then.
    void exitWritesOnlyUnsavedChanges_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("changed by another process") << "changedElsewhere"
                                                   << QByteArray("1\nother\nfrom-tool\n");
        QTest::newRow("save failed") << "saveFailed" << QByteArray("0\nname\npassword\nlate\npw\n");
    }

    void exitWritesOnlyUnsavedChanges()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, expected);
        writeRaw(qCompress(QByteArray("0\nname\npassword\n"), -1));
        QCOMPARE(runChild({mode}), 0);
        QCOMPARE(qUncompress(readRaw()), expected);
    }

    // While this run holds the list, the nvx tool changes the file; this run's next change is
    // made to the file as it is then, and its list takes in the tool's rows.
    void othersChangesSurviveThisRunsSave_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("toolDoes"); // "add NAME PASSWORD" | "remove NAME"
        QTest::addColumn<QString>("windowDoes");   // "index N" | "add NAME" | "remove ROW" |
                                                   // "move FROM TO" | "save"
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("listed");

        QTest::addRow("tool adds, the window sets the index")
            << QByteArray("0\na\na-pw\nb\nb-pw\n") << QStringList{"add t t-pw"} << "index 2"
            << QByteArray("2\na\na-pw\nb\nb-pw\nt\nt-pw\n") << QStringList{"a", "b", "t"};
        QTest::addRow("tool adds, the window saves without a change of its own")
            << QByteArray("0\na\na-pw\n") << QStringList{"add t t-pw"} << "save"
            << QByteArray("0\na\na-pw\nt\nt-pw\n") << QStringList{"a", "t"};
        QTest::addRow("both add") << QByteArray("0\na\na-pw\n") << QStringList{"add t t-pw"}
                                  << "add w" << QByteArray("0\na\na-pw\nt\nt-pw\nw\nw-pw\n")
                                  << QStringList{"a", "t", "w"};
        QTest::addRow("tool removes, the window adds")
            << QByteArray("0\na\na-pw\nb\nb-pw\n") << QStringList{"remove a"} << "add w"
            << QByteArray("0\nb\nb-pw\nw\nw-pw\n") << QStringList{"b", "w"};
        QTest::addRow("tool removes, the window moves another up")
            << QByteArray("0\na\na-pw\nb\nb-pw\nc\nc-pw\n") << QStringList{"remove b"} << "move 2 0"
            << QByteArray("0\nc\nc-pw\na\na-pw\n") << QStringList{"c", "a"};
        QTest::addRow("tool changes a password, the window removes another")
            << QByteArray("0\na\na-pw\nb\nb-pw\n") << QStringList{"add a a-new"} << "remove 1"
            << QByteArray("0\na\na-new\n") << QStringList{"a"};
        QTest::addRow("the last used keeps naming its row")
            << QByteArray("3\na\na-pw\nb\nb-pw\nc\nc-pw\n") << QStringList{"remove a"} << "add w"
            << QByteArray("2\nb\nb-pw\nc\nc-pw\nw\nw-pw\n") << QStringList{"b", "c", "w"};
        QTest::addRow("the window's choice names the row it saw")
            << QByteArray("0\na\na-pw\nb\nb-pw\nc\nc-pw\n") << QStringList{"remove a", "add t t-pw"}
            << "index 3" << QByteArray("2\nb\nb-pw\nc\nc-pw\nt\nt-pw\n")
            << QStringList{"b", "c", "t"};
    }
    void othersChangesSurviveThisRunsSave()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, toolDoes);
        QFETCH(QString, windowDoes);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, listed);
        writeRaw(qCompress(before, -1));
        UserDataExposer exposer;
        exposer.load();

        for (const QString &step : toolDoes) {
            const QStringList words = step.split(' ');
            if (words[0] == "add")
                QVERIFY(tool({"passwords", "add", words[1], "--password-stdin"},
                             words[2].toUtf8() + '\n'));
            else
                QVERIFY(tool({"passwords", "remove", words[1]}));
        }

        const QStringList words = windowDoes.split(' ');
        if (words[0] == "index")
            exposer.setLastIndex(words[1].toInt());
        else if (words[0] == "add")
            exposer.addPassword(words[1], words[1] + "-pw");
        else if (words[0] == "remove")
            exposer.removePassword(words[1].toInt());
        else if (words[0] == "move")
            exposer.movePassword(words[1].toInt(), words[2].toInt());
        else
            exposer.save();

        QCOMPARE(fileText(), after);
        QCOMPARE(listNames(exposer.passwordModel()), listed);
        QCOMPARE(tableRows().size(), listed.size());
        QCOMPARE(UserData::instance()->lastIndex(), after.split('\n').first().toInt());
    }

    // Two runs of the program and the tool add passwords at the same time, each saving after
    // every one: no save drops what another wrote.
    void concurrentSavesLoseNothing()
    {
        constexpr int each = 15;
        QList<QProcess *> runs;
        for (const char *prefix : {"first-", "second-"}) {
            auto *run = new QProcess(this);
            run->start(QCoreApplication::applicationFilePath(),
                       {"--child", "adder", prefix, QString::number(each)});
            runs.append(run);
        }
        auto *toolLoop = new QProcess(this);
        toolLoop->start("sh", {"-c", QStringLiteral("for i in $(seq 1 %1); do echo pw | '%2' "
                                                    "passwords add tool-$i --password-stdin "
                                                    "|| exit 1; done")
                                         .arg(each)
                                         .arg(NVX_CLI)});
        runs.append(toolLoop);
        for (QProcess *run : runs) {
            QVERIFY(run->waitForFinished(-1));
            QCOMPARE(run->exitCode(), 0);
        }

        UserData::instance()->load();
        QStringList names;
        for (const auto &row : tableRows())
            names << row.first;
        QStringList expected;
        for (int i = 0; i < each; ++i)
            expected << QStringLiteral("first-%1").arg(i) << QStringLiteral("second-%1").arg(i)
                     << QStringLiteral("tool-%1").arg(i + 1);
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    void pathsUnderHome()
    {
        QCOMPARE(UserData::filePath(), QDir::homePath() + "/.nvx/userdata");
        // Never the developer's home: the test's home and TMPDIR share one scratch folder.
        QCOMPARE(QFileInfo(QDir::homePath()).path(), QFileInfo(QDir::tempPath()).path());
    }
};

NUVREL_TEST_MAIN_WITH_CHILD(TestUserData, QCoreApplication, child)
#include "tst_userdata.moc"
