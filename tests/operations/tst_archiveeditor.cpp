// ArchiveEditor through the real PackController and engine: changes to real archives in a
// temporary folder, read back by peers (Python's zipfile; 7z for the package's outer layer),
// the overwrite question, a wrong password, and the vault record of a changed package.
#include "archiveeditor.h"
#include "libraryindex.h"
#include "nvx.h"
#include "packcontroller.h"
#include "testhome.h"
#include "vaultkeys.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int packInto(const QString &archive, const QStringList &sources, const char *password)
{
    std::vector<QByteArray> utf8;
    std::vector<const char *> pointers;
    for (const QString &source : sources)
        utf8.push_back(source.toUtf8());
    for (const QByteArray &source : utf8)
        pointers.push_back(source.constData());
    return nvx::packArchive(pointers.data(), int(pointers.size()), archive.toUtf8().constData(),
                            password, nullptr, nullptr);
}

// The names and contents a peer reads from a zip, or from a package's inner zip (7z takes
// off the outer, encrypted layer).
QMap<QString, QByteArray> peerRead(const QString &archive, const QString &password)
{
    QString zip = archive;
    if (archive.endsWith(QLatin1String(".nvx"))) {
        QProcess sevenZip;
        sevenZip.start(QStringLiteral("7z"),
                       {QStringLiteral("e"), QStringLiteral("-so"), QStringLiteral("-p") + password,
                        archive});
        if (!sevenZip.waitForFinished(60000) || sevenZip.exitCode() != 0)
            return {};
        zip = archive + QStringLiteral(".inner.zip");
        QFile inner(zip);
        if (!inner.open(QIODevice::WriteOnly))
            return {};
        inner.write(sevenZip.readAllStandardOutput());
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "for n in z.namelist(): print(n + '\\t' + z.read(n).hex())\n"),
                  zip});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    if (zip != archive)
        QFile::remove(zip);
    QMap<QString, QByteArray> entries;
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            entries.insert(QString::fromUtf8(line.left(tab)), QByteArray::fromHex(line.mid(tab + 1)));
    }
    return entries;
}

QStringList files(const QMap<QString, QByteArray> &entries)
{
    QStringList names;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (!it.key().endsWith(QLatin1Char('/')))
            names.append(it.key());
    return names;
}

} // namespace

class ArchiveEditorTest : public QObject {
    Q_OBJECT

  public:
    explicit ArchiveEditorTest(const TestHome &home) : work_(home.scratch() + "/work") {}

  private:
    const QString work_;
    PackController controller_;

    // An archive of a.txt and docs/b.txt, fresh for each test.
    QString freshArchive(const QString &name, const char *password)
    {
        const QString archive = work_ + "/" + name;
        QFile::remove(archive);
        if (packInto(archive, {work_ + "/src/a.txt", work_ + "/src/docs"}, password) != nvx::Ok)
            return QString();
        return archive;
    }

    // Runs one change to its end; the name of the signal it ended with.
    QString run(ArchiveEditor &editor, const std::function<bool()> &start)
    {
        QSignalSpy changed(&editor, &ArchiveEditor::changed);
        QSignalSpy failed(&editor, &ArchiveEditor::failed);
        QSignalSpy refused(&editor, &ArchiveEditor::passwordRefused);
        if (!start())
            return QStringLiteral("not started");
        if (!QTest::qWaitFor([&] { return !editor.running() && !controller_.isRunning(); }, 60000))
            return QStringLiteral("still running");
        return changed.size() == 1  ? QStringLiteral("changed ") + changed.at(0).at(0).toString()
               : failed.size() == 1 ? QStringLiteral("failed ") + failed.at(0).at(0).toString()
               : refused.size() == 1 ? QStringLiteral("password refused")
                                     : QStringLiteral("nothing");
    }

  private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("7z").isEmpty() ||
            QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("7z and python3 read what is written here");
        writeFile(work_ + "/src/a.txt", "alpha");
        writeFile(work_ + "/src/docs/b.txt", "beta");
        writeFile(work_ + "/new/extra.txt", "extra");
        writeFile(work_ + "/new/a.txt", "another alpha");
        VaultKeys::setDerivationCost(1, 8192);
        QCOMPARE(VaultKeys::instance()->create("master"), VaultKeys::Result::Ok);
    }

    void changesReadBackByPeer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("zip") << "plain.zip" << "";
        QTest::newRow("nvx") << "package.nvx" << "pw-7";
    }

    // Add into a folder, rename, a new folder, delete: each read back by a peer, the entries
    // left alone with their bytes.
    void changesReadBackByPeer()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        const QString archive = freshArchive(name, password.toUtf8().constData());
        QVERIFY(!archive.isEmpty());
        ArchiveEditor editor;
        editor.setController(&controller_);
        editor.setArchive(archive);
        editor.setPassword(password);
        QVERIFY(editor.canChange());

        QCOMPARE(run(editor, [&] { return editor.add({work_ + "/new/extra.txt"}, "docs"); }),
                 "changed docs/extra.txt");
        QCOMPARE(run(editor, [&] { return editor.rename("a.txt", "renamed.txt"); }),
                 "changed renamed.txt");
        QCOMPARE(run(editor, [&] { return editor.makeFolder("docs/empty"); }),
                 "changed docs/empty");
        QCOMPARE(run(editor, [&] { return editor.remove({"docs/b.txt"}); }), "changed ");
        // A name that is not there: refused with the entry named, nothing written.
        const QByteArray before = readFile(archive);
        const QString missing = run(editor, [&] { return editor.remove({"nothing.txt"}); });
        QVERIFY2(missing.startsWith("failed ") && missing.contains("nothing.txt"), qPrintable(missing));
        QCOMPARE(readFile(archive), before);

        const QMap<QString, QByteArray> entries = peerRead(archive, password);
        QCOMPARE(files(entries), (QStringList{"docs/extra.txt", "renamed.txt"}));
        QVERIFY(entries.contains("docs/empty/"));
        QCOMPARE(entries.value("renamed.txt"), QByteArray("alpha"));
        QCOMPARE(entries.value("docs/extra.txt"), QByteArray("extra"));
    }

    void addedNameThatIsThereAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("replace") << 0 << QStringList{"a.txt", "docs/b.txt"} << QByteArray("another alpha");
        QTest::newRow("skip") << 1 << QStringList{"a.txt", "docs/b.txt"} << QByteArray("alpha");
        QTest::newRow("keep both") << 2 << QStringList{"a (1).txt", "a.txt", "docs/b.txt"}
                                   << QByteArray("alpha");
    }

    // The question goes to the window through the editor; its answer decides.
    void addedNameThatIsThereAsks()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, content);
        const QString archive = freshArchive("asks.zip", "");
        ArchiveEditor editor;
        editor.setController(&controller_);
        editor.setArchive(archive);
        QStringList asked;
        connect(&editor, &ArchiveEditor::overwriteAsked, this, [&](const QString &name) {
            asked.append(name);
            controller_.answerOverwrite(answer, false);
        });
        QVERIFY(run(editor, [&] { return editor.add({work_ + "/new/a.txt"}, ""); })
                    .startsWith("changed"));
        QCOMPARE(asked, QStringList{"a.txt"});
        const QMap<QString, QByteArray> entries = peerRead(archive, "");
        QCOMPARE(files(entries), names);
        QCOMPARE(entries.value("a.txt"), content);
    }

    // Nothing is written with a wrong password; the same change goes through with the right one.
    void wrongPasswordChangesNothing()
    {
        const QString archive = freshArchive("locked.nvx", "right");
        const QByteArray before = readFile(archive);
        ArchiveEditor editor;
        editor.setController(&controller_);
        editor.setArchive(archive);
        editor.setPassword("wrong");
        QCOMPARE(run(editor, [&] { return editor.remove({"a.txt"}); }), "password refused");
        QCOMPARE(readFile(archive), before);
        QCOMPARE(run(editor, [&] { return editor.retry("right"); }), "changed ");
        QCOMPARE(files(peerRead(archive, "right")), QStringList{"docs/b.txt"});
    }

    // A package of the vault: size, hash and date follow the change, the sealed password stays,
    // and an extraction of the old package is no longer taken for the new one.
    void vaultRecordFollows()
    {
        const QString archive = freshArchive("vaulted.nvx", "pw");
        LibraryIndex library;
        library.load();
        const QString id = library.addArchive(archive, false, "pw");
        const int row = library.rowForId(id);
        const auto stored = [] {
            const QJsonArray records =
                QJsonDocument::fromJson(readFile(LibraryIndex::indexFilePath())).array();
            return records.isEmpty() ? QJsonObject() : records.at(0).toObject();
        };
        // An extraction of the package as it was: stale once the package changes.
        const QString extraction = library.newExtractionDir("vaulted");
        writeFile(extraction + "/a.txt", "alpha");
        library.setExtraction(id, extraction);
        const QJsonObject before = stored();
        QTest::qWait(1100); // the date is kept to the second
        ArchiveEditor editor;
        editor.setController(&controller_);
        editor.setLibrary(&library);
        editor.setArchive(archive);
        editor.setPassword("pw");
        QCOMPARE(run(editor, [&] { return editor.add({work_ + "/new/extra.txt"}, ""); }),
                 "changed extra.txt");

        const QJsonObject after = stored();
        QCOMPARE(after.value("hash").toString(), LibraryIndex::fileHash(archive));
        QVERIFY(after.value("hash") != before.value("hash"));
        QCOMPARE(qint64(after.value("sizeBytes").toDouble()), QFileInfo(archive).size());
        QVERIFY(after.value("added") != before.value("added"));
        QCOMPARE(after.value("sealed"), before.value("sealed"));
        QCOMPARE(library.data(library.index(row), LibraryIndex::SavedPasswordRole).toString(), "pw");
        // Untouched since it was made, the old extraction goes with the record of it.
        QCOMPARE(library.extractionForArchive(id), QString());
        QVERIFY(!QFileInfo::exists(extraction));
        // Not a path the vault holds: nothing to follow.
        QVERIFY(!library.packageChanged(work_ + "/plain.zip"));
    }

    void kindsThatCannotChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("can");
        QTest::newRow("zip") << "x.zip" << true;
        QTest::newRow("nvx") << "x.nvx" << true;
        QTest::newRow("tar.gz") << "x.tar.gz" << true;
        QTest::newRow("gz") << "x.gz" << false;
        QTest::newRow("zst") << "x.zst" << false;
        QTest::newRow("rar") << "x.rar" << false;
    }

    void kindsThatCannotChange()
    {
        QFETCH(QString, name);
        QFETCH(bool, can);
        ArchiveEditor editor;
        editor.setController(&controller_);
        editor.setArchive(work_ + "/" + name);
        QCOMPARE(editor.canChange(), can);
        if (!can)
            QVERIFY(!editor.remove({"a"}));
    }
};

NUVREL_TEST_MAIN_WITH_HOME(ArchiveEditorTest, QCoreApplication)

#include "tst_archiveeditor.moc"
