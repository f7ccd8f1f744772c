// PackController and NvxWorker against the real engine and real files.
#include "packcontroller.h"

#include "testhome.h"
#include "userdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every signal of the controller, by name, in the order emitted.
class SignalLog : public QObject {
public:
    // Records every controller signal as a plain name, so a test can compare the whole sequence
    // with one list. Because the connections use this object as context, they end when the log is
    // destroyed.
    explicit SignalLog(PackController *controller)
    {
        // Each slot captures a string literal's pointer, which lives for the whole program, so
        // keeping only the pointer is enough.
        auto add = [this](const char *name) {
            return [this, name] { names.append(QString::fromLatin1(name)); };
        };
        connect(controller, &PackController::isRunningChanged, this, add("isRunningChanged"));
        connect(controller, &PackController::firstProgressChanged, this, add("firstProgressChanged"));
        connect(controller, &PackController::secondProgressChanged, this, add("secondProgressChanged"));
        connect(controller, &PackController::twoStageChanged, this, add("twoStageChanged"));
        connect(controller, &PackController::statusTextChanged, this, add("statusTextChanged"));
        connect(controller, &PackController::packSucceeded, this, add("packSucceeded"));
        connect(controller, &PackController::packFailed, this, add("packFailed"));
        connect(controller, &PackController::extractSucceeded, this, add("extractSucceeded"));
        connect(controller, &PackController::extractFailed, this, add("extractFailed"));
    }
    // The log without the progress reports, which vary in number.
    QStringList withoutProgress() const
    {
        // Drops both progress names and keeps every other name in its emission order.
        QStringList result;
        for (const QString &name : names) {
            if (name != QLatin1String("firstProgressChanged") && name != QLatin1String("secondProgressChanged"))
                result.append(name);
        }
        return result;
    }
    // Public, so tests add names of their own (saved-password events) and clear the log between
    // steps.
    QStringList names;
};

// Creates missing parent folders first. A failed QVERIFY or QCOMPARE returns only from this
// helper, but the test function is still marked as failed.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Incompressible data, so that packing it takes real time.
void writeRandomFile(const QString &path, qint64 size)
{
    // The fixed seed gives the same bytes on every run. Whole 1 MiB blocks are written, so the
    // size is rounded up to a multiple of 1 MiB: 3 << 20 writes exactly 3 blocks, and a size of 5
    // would write a full block.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QRandomGenerator generator(7);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        // 1 MiB divided by 4 gives 262144 32-bit words, which fills the whole block.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QCOMPARE(file.write(block), block.size());
    }
}

// Polls isRunning() while letting events through, so queued signals from the worker arrive during
// the wait. Returns false if the controller is still running after the timeout (120 seconds by
// default).
bool waitIdle(PackController &controller, int timeoutMs = 120000)
{
    return QTest::qWaitFor([&] { return !controller.isRunning(); }, timeoutMs);
}

} // namespace

// Each test function drives a real PackController on files in its own temporary folder. The
// engine's temporary folder is pointed inside that folder, so every test also checks that nothing
// is left behind.
class TestPackController : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init() before each test function and before each data row, so every row starts
    // with an empty folder.
    void init();
    // Fails any test that left files in the temporary folder, then deletes the whole folder.
    void cleanup();
    void packAndExtractContainer();
    void progressMapping();
    void activityNamesEntriesAndBytes_data();
    void activityNamesEntriesAndBytes();
    void failureMessages_data();
    void failureMessages();
    void secondRequestWhileRunningIsRefused();
    void packResultCarriesItsPassword();
    void failedExtractionLeavesOnlyWhatWasThere();
    void batchNaming_data();
    void batchNaming();
    void batchFailureMessageAndProgress();
    void batchExtractsAVolumeSetOnce();
    void cancelStopsPackAndExtract_data();
    void cancelStopsPackAndExtract();
    void queries();
    void provenSavedPasswordsThatFailMoveOn();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    // Hidden entries are included, so temporary files that start with a dot count as leftovers
    // too.
    QStringList tempLeftovers() const { return QDir(path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    // Held by pointer so that init() can replace it with a fresh folder for each test.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestPackController::init()
{
    // A new QTemporaryDir per test; the old one, already reset in cleanup(), does not carry over.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QDir().mkpath(path("tmp"));
    // The engine's temporary files land here, where leftovers can be seen.
    qputenv("TMPDIR", path("tmp").toUtf8());
}

void TestPackController::cleanup()
{
    // Checked before reset(), which would delete the evidence.
    QCOMPARE(tempLeftovers(), QStringList());
    dir_.reset();
}

void TestPackController::packAndExtractContainer()
{
    writeFile(path("in/a.txt"), "alpha");
    writeFile(path("in/sub/b.txt"), "beta");
    PackController controller;
    SignalLog log(&controller);
    QSignalSpy packed(&controller, &PackController::packSucceeded);

    // The suffix is upper case, and the controller still treats the file as a package: twoStage()
    // is true right away.
    const QString dest = path("Backup.NVX");
    controller.packPaths({path("in")}, dest, QStringLiteral("pässwörd"));
    // twoStage, isRunning and the status text are all set synchronously by packPaths, before any
    // event is processed.
    QVERIFY(controller.twoStage());
    QVERIFY(controller.isRunning());
    QCOMPARE(controller.statusText(), QStringLiteral("Packing..."));
    QVERIFY(waitIdle(controller));
    QCOMPARE(packed.count(), 1);
    QCOMPARE(packed.first().first().toString(), dest);
    QCOMPARE(controller.statusText(), QStringLiteral("Pack succeeded!"));
    QCOMPARE(controller.firstProgress(), 1.0);
    QCOMPARE(controller.secondProgress(), 1.0);
    // The change to twoStage comes before the running flag, so a listener knows how many bars to
    // show when the start is announced. The three status texts are "Packing...", an intermediate
    // text, and "Pack succeeded!".
    QCOMPARE(log.withoutProgress(),
             QStringList({"twoStageChanged", "statusTextChanged", "isRunningChanged", "statusTextChanged",
                          "statusTextChanged", "packSucceeded", "isRunningChanged"}));
    QVERIFY(log.names.count(QStringLiteral("firstProgressChanged")) > 1);

    QSignalSpy extracted(&controller, &PackController::extractSucceeded);
    // The folder packed was "in", so its files come back under out/in.
    controller.extract(dest, path("out"), QStringLiteral("pässwörd"));
    QVERIFY(waitIdle(controller));
    QCOMPARE(extracted.count(), 1);
    QCOMPARE(extracted.first().first().toString(), path("out"));
    QCOMPARE(controller.statusText(), QStringLiteral("Extract succeeded!"));
    QFile a(path("out/in/a.txt"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("alpha"));
}

// Two stages split the engine's fraction in half. The first bar covers 0 to 0.5 scaled by two, and
// the second covers 0.5 to 1: 0.25 gives (0.5, 0), and 0.75 gives (1, (0.75 − 0.5) × 2 = 0.5). A
// fraction of 0 resets both bars.
void TestPackController::progressMapping()
{
    writeFile(path("f.txt"), "x");
    PackController controller;
    controller.packPaths({path("f.txt")}, path("two.nvx"), QStringLiteral("pw"));
    QVERIFY(waitIdle(controller));
    QVERIFY(controller.twoStage());
    const struct { double fraction, first, second; } twoStage[] = {
        {0.25, 0.5, 0}, {0.5, 1, 0}, {0.75, 1, 0.5}, {1.0, 1, 1}, {0, 0, 0}};
    for (const auto &row : twoStage) {
        // Called directly after the job has ended, so the mapping is checked with exact numbers,
        // free of the engine's own reports.
        controller.onCoreProgress(row.fraction);
        QCOMPARE(controller.firstProgress(), row.first);
        QCOMPARE(controller.secondProgress(), row.second);
    }

    // A zip without a password runs in one stage: the fraction goes straight to the first bar, and
    // the second stays at 0.
    controller.packPaths({path("f.txt")}, path("one.zip"), QString());
    QVERIFY(waitIdle(controller));
    QVERIFY(!controller.twoStage());
    for (const double fraction : {0.25, 0.75, 1.0}) {
        controller.onCoreProgress(fraction);
        QCOMPARE(controller.firstProgress(), fraction);
        QCOMPARE(controller.secondProgress(), 0.0);
    }
}

// What the progress window reads besides the bars: the entries as the engine reaches them and the
// bytes moved, through every backend the program packs and extracts with.
void TestPackController::activityNamesEntriesAndBytes_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("extractTotalKnown");
    QTest::newRow("zip (libzip)") << "out.zip" << QString() << true;
    QTest::newRow("package, two rounds") << "out.nvx" << "pw" << true;
    // A tar.gz stream does not state its total while extracting, so bytesTotal is expected to stay
    // -1.
    QTest::newRow("tar.gz (libarchive)") << "out.tar.gz" << QString() << false;
}

void TestPackController::activityNamesEntriesAndBytes()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(bool, extractTotalKnown);
    writeFile(path("data/a.txt"), "alpha");
    writeRandomFile(path("data/big.bin"), 3 << 20);
    // 5 bytes of "alpha" plus 3 MiB of random data, which is 3145733 bytes.
    const qint64 inputBytes = 5 + (3 << 20);

    PackController controller;
    QStringList entries;
    // The starting value -2 differs from the -1 that means an unknown total, so a handler that
    // never ran cannot pass for it.
    qint64 lastDone = -2;
    qint64 lastTotal = -2;
    // Collects each distinct non-empty entry name in the order first seen, and keeps only the
    // latest byte counts.
    connect(&controller, &PackController::detailChanged, this, [&] {
        if (!controller.currentEntry().isEmpty() && !entries.contains(controller.currentEntry()))
            entries.append(controller.currentEntry());
        lastDone = qint64(controller.bytesDone());
        lastTotal = qint64(controller.bytesTotal());
    });

    // A pack counts its work against the size of its inputs and names the files it reads.
    QVERIFY(controller.packPaths({path("data")}, path(archive), password));
    QVERIFY(waitIdle(controller));
    QVERIFY(QFileInfo::exists(path(archive)));
    QVERIFY(!entries.isEmpty());
    // While packing, entries are the absolute paths of the source files.
    for (const QString &entry : entries)
        QVERIFY2(entry == path("data/a.txt") || entry == path("data/big.bin"), qPrintable(entry));
    QCOMPARE(lastDone, inputBytes);
    QCOMPARE(lastTotal, inputBytes);

    // An extraction names the entries of the archive and counts what it wrote.
    entries.clear();
    QVERIFY(controller.extract(path(archive), path("out"), password));
    // extract() clears the pack's last entry synchronously, before the worker reports anything.
    QCOMPARE(controller.currentEntry(), QString()); // nothing left from the pack
    QVERIFY(waitIdle(controller));
    QVERIFY(QFileInfo::exists(path("out/data/big.bin")));
    QVERIFY(!entries.isEmpty());
    // While extracting, entries are the paths stored inside the archive, relative to it.
    for (const QString &entry : entries)
        QVERIFY2(entry == QLatin1String("data/a.txt") || entry == QLatin1String("data/big.bin"),
                 qPrintable(entry));
    // Only the .nvx row runs in two stages. Its totals are not compared with the input size, only
    // with each other.
    if (controller.twoStage()) {
        // A package's two passes count as one whole: the sealed layer's size, all worked through.
        QVERIFY2(lastTotal > 0, qPrintable(QString::number(lastTotal)));
        QCOMPARE(lastDone, lastTotal);
        return;
    }
    QCOMPARE(lastDone, inputBytes);
    QCOMPARE(lastTotal, extractTotalKnown ? inputBytes : qint64(-1));
}

// A copy of `from` with bytes in the middle of its data turned over.
void writeDamaged(const QString &from, const QString &to)
{
    // Each of the 8 bytes from the middle onward is XORed with a non-zero constant, so every one
    // of them changes. The file must be long enough (16 bytes or more) for those 8 bytes to fit.
    QFile source(from);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
    writeFile(to, bytes);
}

void TestPackController::failureMessages_data()
{
    QTest::addColumn<bool>("pack");
    QTest::addColumn<QStringList>("inputs"); // pack: sources; extract: the archive
    QTest::addColumn<QString>("target");     // pack: the archive; extract: the folder
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    // p.nvx is packed with "right" in the test body, so "wrong" is refused as a password.
    QTest::newRow("wrong password") << false << QStringList{"p.nvx"} << "out" << "wrong"
                                    << "Could not extract \"p.nvx\".\nWrong password.";
    QTest::newRow("damaged package, right password")
        << false << QStringList{"damaged.nvx"} << "out" << "right"
        << "Could not extract \"damaged.nvx\".\nThe archive is damaged.";
    QTest::newRow("damaged plain zip")
        << false << QStringList{"damaged.zip"} << "out" << ""
        << "Could not extract \"damaged.zip\".\nThe archive is damaged: the entry \"noise.bin\" "
           "failed its check.";
    // gone.nvx is never written. %DIR% in the messages stands for the temporary folder and is
    // replaced before comparing.
    QTest::newRow("package moved away")
        << false << QStringList{"gone.nvx"} << "out" << "right"
        << "Could not extract \"gone.nvx\".\nThe file \"%DIR%/gone.nvx\" is not there any more.";
    // removed.txt is never written, so reading the second source fails after f.txt.
    QTest::newRow("source removed") << true << QStringList{"f.txt", "removed.txt"} << "q.zip" << ""
                                    << "Could not pack \"q.zip\".\nCannot read \"%DIR%/removed.txt\": No such "
                                       "file or directory";
    // f.txt is a regular file, so no archive can be made beneath it.
    QTest::newRow("destination not writable")
        << true << QStringList{"f.txt"} << "f.txt/q.zip" << ""
        << "Could not pack \"q.zip\".\nCannot write \"%DIR%/f.txt/q.zip\": Not a directory";
    QTest::newRow("two files as gz") << true << QStringList{"f.txt", "noise.bin"} << "q.gz" << ""
                                     << "Could not pack \"q.gz\".\nA .gz file holds exactly one "
                                        "regular file. Pack folders or several files as q.tar.gz.";
    // A tar with a password counts as an unsupported kind.
    QTest::newRow("encrypted tar") << true << QStringList{"f.txt"} << "p.tar" << "pw"
                                   << "Could not pack \"p.tar\".\nThis kind of file is not "
                                      "supported.";
}

// Each failure says which archive and what went wrong, in words the user can act on.
void TestPackController::failureMessages()
{
    QFETCH(bool, pack);
    QFETCH(QStringList, inputs);
    QFETCH(QString, target);
    QFETCH(QString, password);
    QFETCH(QString, message);

    writeFile(path("f.txt"), "secret");
    writeRandomFile(path("noise.bin"), 1 << 20);
    PackController controller;
    // The fixtures are rebuilt for every row, because init() starts each row in a new folder.
    QVERIFY(controller.packPaths({path("f.txt"), path("noise.bin")}, path("p.nvx"), "right"));
    QVERIFY(waitIdle(controller));
    QVERIFY(controller.packPaths({path("f.txt"), path("noise.bin")}, path("p.zip"), QString()));
    QVERIFY(waitIdle(controller));
    writeDamaged(path("p.nvx"), path("damaged.nvx"));
    writeDamaged(path("p.zip"), path("damaged.zip"));

    QStringList paths;
    for (const QString &input : inputs)
        paths.append(path(input));
    // Only the signal for the direction under test is watched, and exactly one emission of it is
    // expected.
    QSignalSpy failed(&controller, pack ? &PackController::packFailed : &PackController::extractFailed);
    if (pack)
        QVERIFY(controller.packPaths(paths, path(target), password));
    else
        QVERIFY(controller.extract(paths.first(), path(target), password));
    QVERIFY(waitIdle(controller));
    QCOMPARE(failed.count(), 1);
    // QString(message) copies the row's text before replace(), which changes the string it is
    // called on.
    const QString expected = QString(message).replace("%DIR%", dir_->path());
    QCOMPARE(failed.first().first().toString(), expected);
    // The status line is the same message with "Pack failed: " or "Extract failed: " in front of
    // it.
    QCOMPARE(controller.statusText(), (pack ? "Pack failed: " : "Extract failed: ") + expected);
    // Nothing of a failed extraction stays: not even the folder it made.
    if (!pack)
        QVERIFY(!QFileInfo::exists(path(target)));
}

// A second request while one runs is refused at once and leaves the running one alone.
void TestPackController::secondRequestWhileRunningIsRefused()
{
    // 64 MiB of random data keeps the pack running while the refused calls below are made.
    writeRandomFile(path("big.bin"), 64 << 20);
    PackController controller;
    bool packWhenAnnounced = false;
    // The lambda reads the state when the signal fires, so the pack must already be recorded as
    // current before isRunningChanged is emitted.
    connect(&controller, &PackController::isRunningChanged, this,
            [&] { packWhenAnnounced = controller.isRunning() && controller.currentIsPack(); });
    QVERIFY(controller.packPaths({path("big.bin")}, path("big.zip"), QString()));
    QVERIFY(controller.isRunning());
    // What runs is known when the start is announced (the window names it then).
    QVERIFY(packWhenAnnounced);
    QVERIFY(!controller.twoStage());
    // Attached only after the start, so it records only what the refused calls below might emit.
    SignalLog log(&controller);
    QSignalSpy packed(&controller, &PackController::packSucceeded);
    // Each of the three calls returns false at once; none of them changes twoStage or the archive
    // in progress.
    QVERIFY(!controller.packPaths({path("big.bin")}, path("second.nvx"), QStringLiteral("pw")));
    QVERIFY(!controller.extract(path("big.zip"), path("out"), QString()));
    QVERIFY(!controller.extractBatch({path("big.zip")}, {}, path("out"), true));
    QCOMPARE(log.withoutProgress(), QStringList());
    QVERIFY(!controller.twoStage());
    QCOMPARE(controller.currentArchive(), path("big.zip"));
    QVERIFY(waitIdle(controller));
    QVERIFY(!QFile::exists(path("second.nvx")));
    QVERIFY(QFile::exists(path("big.zip")));
    // The result belongs to the first request, with its own (empty) password.
    QCOMPARE(packed.count(), 1);
    QCOMPARE(packed.first().at(0).toString(), path("big.zip"));
    QCOMPARE(packed.first().at(1).toString(), QString());
}

// The password a package was packed with comes back with its result, whatever came meanwhile.
void TestPackController::packResultCarriesItsPassword()
{
    writeFile(path("f.txt"), "content");
    PackController controller;
    QSignalSpy packed(&controller, &PackController::packSucceeded);
    QVERIFY(controller.packPaths({path("f.txt")}, path("a.nvx"), QStringLiteral("first")));
    QVERIFY(!controller.packPaths({path("f.txt")}, path("b.nvx"), QStringLiteral("second")));
    QVERIFY(waitIdle(controller));
    QCOMPARE(packed.count(), 1);
    QCOMPARE(packed.first().at(0).toString(), path("a.nvx"));
    QCOMPARE(packed.first().at(1).toString(), QStringLiteral("first"));
    // passwordOpens() checks the finished archive against the password given.
    QVERIFY(controller.passwordOpens(path("a.nvx"), QStringLiteral("first")));
}

// A failed extraction into a folder of the user's removes what it made and nothing else, and
// entries refused for safety are listed with a success.
void TestPackController::failedExtractionLeavesOnlyWhatWasThere()
{
    writeFile(path("src/a.txt"), "a");
    writeFile(path("src/sub/b.txt"), "b");
    // 1 MiB of random data gives the damage in the middle of p.zip a place to land in stored data.
    writeRandomFile(path("src/z.bin"), 1 << 20);
    PackController controller;
    QVERIFY(controller.packPaths({path("src/a.txt"), path("src/sub"), path("src/z.bin")},
                                 path("p.zip"), QString()));
    QVERIFY(waitIdle(controller));
    writeDamaged(path("p.zip"), path("damaged.zip"));
    // A file with the same name as an archive entry already exists, so afterwards it must still be
    // there next to the user's own file.
    writeFile(path("dest/mine.txt"), "the user's");
    writeFile(path("dest/a.txt"), "the user's a");

    QSignalSpy failed(&controller, &PackController::extractFailed);
    QVERIFY(controller.extract(path("damaged.zip"), path("dest"), QString()));
    QVERIFY(waitIdle(controller));
    QCOMPARE(failed.count(), 1);
    QDir dest(path("dest"));
    // Only the two files the user had remain; anything the failed extraction wrote was removed.
    QCOMPARE(dest.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"a.txt", "mine.txt"}));

    // A path a test made with Python: an unsafe name next to a good one.
    QProcess python;
    // The archive holds an entry named "../evil.txt", which points one folder above the
    // destination, next to good.txt.
    python.start("python3", {"-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                                   "z.writestr('../evil.txt','x'); z.writestr('good.txt','y')",
                             path("unsafe.zip")});
    QVERIFY(python.waitForFinished() && python.exitCode() == 0);
    QSignalSpy extracted(&controller, &PackController::extractSucceeded);
    QVERIFY(controller.extract(path("unsafe.zip"), path("safe"), QString()));
    QVERIFY(waitIdle(controller));
    QCOMPARE(extracted.count(), 1);
    // The second argument of extractSucceeded is the list of notes about refused entries; here
    // that is exactly one note naming "../evil.txt".
    const QStringList notes = extracted.first().at(1).toStringList();
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().contains("\"../evil.txt\""), qPrintable(notes.first()));
    QVERIFY(QFile::exists(path("safe/good.txt")));
    // Had the refused entry been written, it would sit in the test folder next to "safe".
    QVERIFY(!QFile::exists(path("evil.txt")));
}

// Rows describe how a batch names its folders. Archives with the same base name get " (1)",
// folders that already exist are skipped until " (2)", a name that is only a suffix becomes
// "extracted", and only the last suffix is removed ("photos.tar.gz" becomes "photos.tar").
void TestPackController::batchNaming_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("same base name") << QStringList() << QStringList{"a.zip", "a.tar"}
                                    << QStringList{"a", "a (1)"};
    QTest::newRow("existing folders") << QStringList{"a", "a (1)"} << QStringList{"a.zip"}
                                      << QStringList{"a (2)"};
    QTest::newRow("suffix alone") << QStringList() << QStringList{".zip"}
                                  << QStringList{"extracted"};
    QTest::newRow("complete base name") << QStringList() << QStringList{"photos.tar.gz"}
                                        << QStringList{"photos.tar"};
}

void TestPackController::batchNaming()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, archives);
    QFETCH(QStringList, folders);
    writeFile(path("f.txt"), "content");
    PackController controller;
    QStringList sources;
    QDir().mkpath(path("src"));
    for (const QString &name : archives) {
        // Each archive holds just f.txt, so every batch folder should contain f.txt.
        controller.packPaths({path("f.txt")}, path("src/") + name, QString());
        QVERIFY(waitIdle(controller));
        sources.append(path("src/") + name);
    }
    for (const QString &name : existing)
        QDir().mkpath(path("base/") + name);

    QSignalSpy succeeded(&controller, &PackController::extractSucceeded);
    // An empty password list, so no archive gets a password.
    controller.extractBatch(sources, {}, path("base"), true);
    QVERIFY(!controller.twoStage());
    QVERIFY(waitIdle(controller));
    QCOMPARE(succeeded.count(), 1);
    // A batch ends with one success signal that names the base folder, not one per archive.
    QCOMPARE(succeeded.first().first().toString(), path("base"));
    for (const QString &folder : folders)
        QVERIFY2(QFile::exists(path("base/") + folder + "/f.txt"), qPrintable(folder));
}

void TestPackController::batchFailureMessageAndProgress()
{
    writeFile(path("f.txt"), "content");
    PackController controller;
    // Two packages with different passwords and a plain zip, so the batch mixes the two kinds.
    controller.packPaths({path("f.txt")}, path("one.nvx"), QStringLiteral("pw1"));
    QVERIFY(waitIdle(controller));
    controller.packPaths({path("f.txt")}, path("two.nvx"), QStringLiteral("pw2"));
    QVERIFY(waitIdle(controller));
    controller.packPaths({path("f.txt")}, path("three.zip"), QString());
    QVERIFY(waitIdle(controller));

    // The second archive gets no password: the list is shorter than the batch.
    QList<double> fractions;
    connect(&controller, &PackController::firstProgressChanged, this,
            [&] { fractions.append(controller.firstProgress()); });
    QSignalSpy failed(&controller, &PackController::extractFailed);
    QSignalSpy packFailed(&controller, &PackController::packFailed);
    // Passwords pair with archives by position: one.nvx gets "pw1", and two.nvx and three.zip get
    // none.
    controller.extractBatch({path("one.nvx"), path("two.nvx"), path("three.zip")}, {"pw1"},
                            path("base"), true);
    QVERIFY(waitIdle(controller));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(packFailed.count(), 0);
    // The batch message counts the failures, names the failed archives, and then gives that
    // archive's own message.
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("1 of 3 archive(s) failed: two.nvx\nCould not extract \"two.nvx\".\n"
                            "Wrong password."));
    // The failed one's folder went with it.
    QVERIFY(!QFileInfo::exists(path("base/two")));
    QVERIFY(QFile::exists(path("base/one/f.txt")));
    QVERIFY(QFile::exists(path("base/three/f.txt")));

    // Progress is monotonic through the batch and ends at 1.
    QVERIFY(!fractions.isEmpty());
    QCOMPARE(fractions.last(), 1.0);
    // Each archive adds its share on top of those before it, so the recorded values never go down.
    QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));

    // Two archives: the first covers 0 to 0.5, the second 0.5 to 1, then 1 again.
    fractions.clear();
    // (each into a folder of its own: the second would otherwise ask about the first's file)
    controller.extractBatch({path("three.zip"), path("three.zip")}, {}, path("base2"), true);
    QVERIFY(waitIdle(controller));
    QVERIFY(fractions.contains(0.5));
    QCOMPARE(fractions.last(), 1.0);
    // 1.0 is reported twice: once when the second archive reaches its end, and once more as the
    // batch's final report.
    QCOMPARE(fractions.count(1.0), 2);
    for (double f : fractions)
        QVERIFY(f >= 0 && f <= 1);
}

void TestPackController::cancelStopsPackAndExtract_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    // One row per backend: a package with a password, a zip and a tar.gz.
    QTest::newRow("container") << "big.nvx" << "pw";
    QTest::newRow("zip") << "big.zip" << "";
    QTest::newRow("tar.gz") << "big.tar.gz" << "";
}

void TestPackController::cancelStopsPackAndExtract()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    // Many files, so that every backend reports progress well before the end.
    for (int i = 0; i < 40; ++i)
        writeRandomFile(path("in/part%1.bin").arg(i), 8 << 20);
    PackController controller;

    // Cancel a pack once it has reported progress.
    bool cancelled = false;
    QSignalSpy anyPack(&controller, &PackController::packSucceeded);
    QSignalSpy anyPackFail(&controller, &PackController::packFailed);
    QElapsedTimer timer;
    // The handle is kept so this handler can be disconnected before the second pack, which must
    // run to the end.
    auto cancelOnProgress = connect(&controller, &PackController::firstProgressChanged, this, [&] {
        if (!cancelled && controller.firstProgress() > 0) {
            cancelled = true;
            timer.start();
            // cancel() is called from inside the progress slot, while the worker is in mid-job.
            controller.cancel();
        }
    });
    controller.packPaths({path("in")}, path(archive), password);
    // Ends when either the cancel has happened or the controller has stopped by itself; the next
    // line tells the two apart.
    QVERIFY(QTest::qWaitFor([&] { return cancelled || !controller.isRunning(); }, 120000));
    QVERIFY(cancelled);
    QVERIFY2(timer.elapsed() < 5000, "cancel waited for the whole input");
    QVERIFY(!controller.isRunning());
    const QString statusAfterCancel = controller.statusText();
    // Gives late queued signals 200 ms to arrive: a cancelled pack must emit neither success nor
    // failure, and must leave the status as it was.
    QTest::qWait(200);
    QCOMPARE(anyPack.count() + anyPackFail.count(), 0);
    QCOMPARE(controller.statusText(), statusAfterCancel);
    QCOMPARE(tempLeftovers(), QStringList());
    disconnect(cancelOnProgress);

    // The controller takes a new operation afterwards, which succeeds.
    controller.packPaths({path("in")}, path(archive), password);
    // A full pack of 320 MiB gets up to 300 seconds.
    QVERIFY(waitIdle(controller, 300000));
    QCOMPARE(anyPack.count(), 1);

    // Cancel an extraction the same way.
    cancelled = false;
    QSignalSpy anyExtract(&controller, &PackController::extractSucceeded);
    QSignalSpy anyExtractFail(&controller, &PackController::extractFailed);
    // This handler stays connected until the controller is destroyed; nothing else runs on it
    // after the extraction.
    connect(&controller, &PackController::firstProgressChanged, this, [&] {
        if (!cancelled && controller.firstProgress() > 0) {
            cancelled = true;
            timer.start();
            controller.cancel();
        }
    });
    controller.extract(path(archive), path("out"), password);
    QVERIFY(QTest::qWaitFor([&] { return cancelled || !controller.isRunning(); }, 120000));
    QVERIFY(cancelled);
    QVERIFY2(timer.elapsed() < 5000, "cancel waited for the whole archive");
    QVERIFY(!controller.isRunning());
    QTest::qWait(200);
    QCOMPARE(anyExtract.count() + anyExtractFail.count(), 0);
    QCOMPARE(tempLeftovers(), QStringList());
}

void TestPackController::queries()
{
    writeFile(path("f.txt"), "content");
    PackController controller;
    controller.packPaths({path("f.txt")}, path("p.nvx"), QStringLiteral("pw"));
    QVERIFY(waitIdle(controller));
    controller.packPaths({path("f.txt")}, path("plain.tar.gz"), QString());
    QVERIFY(waitIdle(controller));

    QCOMPARE(controller.archiveKind(path("p.nvx")), QStringLiteral("nvx"));
    QCOMPARE(controller.archiveKind(path("plain.tar.gz")), QStringLiteral("tar.gz"));
    // The test folder itself is a directory, which is reported as "unknown".
    QCOMPARE(controller.archiveKind(dir_->path()), QStringLiteral("unknown"));
    QVERIFY(controller.archiveSupported(path("p.nvx")));
    QVERIFY(controller.archiveSupported(path("plain.tar.gz")));
    // archiveSupported looks at a file on disk and is false when the file is missing. The format*
    // queries below take names of files that do not exist and go by the name alone, ignoring case
    // ("X.NVX").
    QVERIFY(!controller.archiveSupported(path("missing.zip")));
    QVERIFY(controller.archiveNeedsPassword(path("p.nvx")));
    QVERIFY(!controller.archiveNeedsPassword(path("plain.tar.gz")));

    QCOMPARE(controller.formatCaps(QStringLiteral("x.zip")), 7);
    QCOMPARE(controller.formatCaps(QStringLiteral("x.rar")), 2);
    QCOMPARE(controller.formatCaps(QStringLiteral("backup.dat")), 0);
    QVERIFY(!controller.formatRequiresPassword(QStringLiteral("backup.dat")));
    QVERIFY(controller.formatRequiresPassword(QStringLiteral("X.NVX")));
    QVERIFY(!controller.formatRequiresPassword(QStringLiteral("x.zip")));
    QVERIFY(controller.formatCanEncrypt(QStringLiteral("x.zip")));
    QVERIFY(!controller.formatCanEncrypt(QStringLiteral("x.tar.gz")));
}


// Every volume of a rar set given to a batch: the set is extracted once, from
// its first volume, into one folder.
void TestPackController::batchExtractsAVolumeSetOnce()
{
    QProcess generator;
    // NVX_RAR_VOLUMES is a script path given at build time. It writes the three volumes
    // set.part1.rar to set.part3.rar into the test folder.
    generator.start(QStringLiteral("python3"),
                    {QStringLiteral(NVX_RAR_VOLUMES), dir_->path(), QStringLiteral("part1")});
    QVERIFY(generator.waitForFinished(30000));
    QCOMPARE(generator.exitCode(), 0);
    PackController controller;
    QSignalSpy succeeded(&controller, &PackController::extractSucceeded);
    // The volumes are given out of order and all three are listed, yet one success and one folder
    // named after the first volume are expected.
    controller.extractBatch({path("set.part2.rar"), path("set.part1.rar"), path("set.part3.rar")},
                            {}, path("base"), true);
    QVERIFY(waitIdle(controller));
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(QDir(path("base")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("set.part1")});
    for (const char *name : {"a.txt", "big.bin", "c.txt"})
        QVERIFY2(QFile::exists(path("base/set.part1/") + name), name);
}

// Traditionally encrypted zips where "near-2818" passes the first data entry whole yet fails
// the second, and "wrong-162" passes the header check of an empty first entry (made by the engine
// tests' generator). Only the one that extracts an archive becomes the last used.
void TestPackController::provenSavedPasswordsThatFailMoveOn()
{
    // The NVX_ZIPCRYPTO script writes the two traditionally encrypted zips into in/.
    QCOMPARE(
        QProcess::execute(QStringLiteral("python3"), {QStringLiteral(NVX_ZIPCRYPTO), path("in")}),
        0);
    const QString proven = path("in/proven-then-fails.zip");
    const QString emptyFirst = path("in/empty-first.zip");
    // Writes the saved rows as compressed user data with 0 as its first value, then reloads the
    // shared UserData instance, so every step starts from the same saved state.
    const auto useSaved = [](const QList<QPair<QString, QString>> &rows) {
        QDir().mkpath(UserData::folderPath());
        writeFile(UserData::filePath(), qCompress(UserData::encode(0, rows)));
        UserData::instance()->load();
    };
    PackController controller;
    SignalLog log(&controller);
    // Saved-password events are added to the same log, so their order relative to the result
    // signals can be compared.
    connect(&controller, &PackController::savedPasswordUsed, &log,
            [&log](const QString &password) { log.names.append("used " + password); });
    connect(&controller, &PackController::savedPasswordsRejected, &log,
            [&log] { log.names.append("rejected"); });
    // Keeps the result signals and the saved-password events, drops every "…Changed" name, and
    // clears the log so the next step starts empty.
    const auto outcome = [&log] {
        QStringList names;
        for (const QString &name : log.withoutProgress()) {
            if (!name.endsWith(QLatin1String("Changed")))
                names.append(name);
        }
        log.names.clear();
        return names;
    };

    useSaved({{"near", "near-2818"}, {"right", "right"}});
    // For each archive, savedPasswordFor returns the saved password that passes its first check:
    // "right" for the empty-first zip and "near-2818" for the other.
    QCOMPARE(controller.savedPasswordFor(emptyFirst), QStringLiteral("right"));
    QCOMPARE(controller.savedPasswordFor(proven), QStringLiteral("near-2818"));
    QCOMPARE(UserData::instance()->lastIndex(), 0); // finding one records nothing
    // The extraction starts with "near-2818", which fails partway through. The controller moves on
    // to the next saved password, so only "used right" is reported.
    controller.extractWithSavedPassword(proven, path("one"), QStringLiteral("near-2818"));
    QVERIFY(waitIdle(controller));
    QCOMPARE(outcome(), QStringList({"used right", "extractSucceeded"}));
    QVERIFY(QFile::exists(path("one/one.txt")) && QFile::exists(path("one/two.txt")));
    // After the second saved row opened the archive, lastIndex reads 2.
    QCOMPARE(UserData::instance()->lastIndex(), 2);

    // The same in a batch, beside an archive whose saved password is right at once.
    useSaved({{"near", "near-2818"}, {"right", "right"}});
    // Both archives take their found saved password, and both are flagged true.
    controller.extractBatchWithSaved({proven, emptyFirst}, {"near-2818", "right"}, {true, true},
                                     path("batch"), true);
    QVERIFY(waitIdle(controller));
    // Each archive reports "used right" once, and the batch ends with a single success.
    QCOMPARE(outcome(), QStringList({"used right", "used right", "extractSucceeded"}));
    QCOMPARE(QDir(path("batch")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({"empty-first", "proven-then-fails"}));
    QVERIFY(QFile::exists(path("batch/proven-then-fails/two.txt")));
    QCOMPARE(UserData::instance()->lastIndex(), 2);

    // No other saved password: the caller is told, and asks.
    useSaved({{"near", "near-2818"}});
    // Only the failing password is saved, so nothing else is tried: the caller gets "rejected" and
    // no extract signal, and lastIndex keeps the 0 it was written with.
    controller.extractWithSavedPassword(proven, path("two"), QStringLiteral("near-2818"));
    QVERIFY(waitIdle(controller));
    QCOMPARE(outcome(), QStringList({"rejected"}));
    QCOMPARE(UserData::instance()->lastIndex(), 0);
}

// A main function defined elsewhere in the project, run here with a QCoreApplication.
NUVREL_TEST_MAIN(TestPackController, QCoreApplication)
#include "tst_packcontroller.moc"
