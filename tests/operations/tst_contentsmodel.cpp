// ContentsModel against the real engine: rows arrive from the listing thread,
// a reload replaces them, a package without its password ends with 2.
#include "contentsmodel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test builds archives with python3 or 7z inside one temporary folder, hands them to a
// ContentsModel, and blocks on its finished signal before reading result() and rows.
class TestContentsModel : public QObject {
    Q_OBJECT

  private:
    // One folder serves the whole test object, so the archives of the first test are still on disk
    // during the second; their names differ, so nothing is overwritten.
    QTemporaryDir dir_;

    QString path(const QString &name) const { return dir_.filePath(name); }

    // A zip of `count` files "f<i>.txt" and a link pointing out of the destination.
    QString makeZip(const QString &name, int count)
    {
        // Entry i holds i bytes of 'x', so "f5.txt" has size 5. The link entry is written after
        // the loop, so for count files it becomes row count (row 3000 for 3000 files), and the
        // archive lists count + 1 rows.
        const QString script = QStringLiteral("import sys, zipfile\n"
                                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                              "    for i in range(int(sys.argv[2])):\n"
                                              "        z.writestr('f%d.txt' % i, b'x' * i)\n"
                                              "    link = zipfile.ZipInfo('out')\n"
                                              "    link.create_system = 3\n"
                                              "    link.external_attr = 0o120777 << 16\n"
                                              "    z.writestr(link, b'../../etc')\n");
        QProcess python;
        // The script gets the archive path as argv[1] and the number of files as argv[2].
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), script, path(name), QString::number(count)});
        // Blocks for up to Qt's default 30 seconds. The exit code is not read, so a failed script
        // shows only through the model's later results.
        python.waitForFinished();
        return path(name);
    }

    // The spy is made only after load() has returned, so a finished signal emitted inside load()
    // itself would be missed. The wait spins the event loop and returns false if no finished
    // arrives within 20 seconds.
    static bool waitForEnd(ContentsModel &model)
    {
        QSignalSpy finished(&model, &ContentsModel::finished);
        return finished.wait(20000);
    }

  private slots:
    // With 3000 entries the listing takes long enough that loading() is still true right after
    // load() returns, which shows that the listing runs off the calling thread.
    void rowsArriveAndAReloadReplacesThem()
    {
        ContentsModel model;
        model.load(makeZip(QStringLiteral("many.zip"), 3000));
        QVERIFY(model.loading());
        QVERIFY(waitForEnd(model));
        QCOMPARE(model.result(), 0);
        // 3000 files plus the one link entry give 3001 rows.
        QCOMPARE(model.rowCount(), 3001);
        const QModelIndex fifth = model.index(5);
        QCOMPARE(model.data(fifth, ContentsModel::NameRole).toString(), QStringLiteral("f5.txt"));
        QCOMPARE(model.data(fifth, ContentsModel::SizeRole).toLongLong(), 5);
        QCOMPARE(model.data(fifth, ContentsModel::KindRole).toString(), QStringLiteral("file"));
        QVERIFY(model.data(fifth, ContentsModel::ModifiedRole).toDateTime().isValid());
        // Row 3000 is the last row, the link the script appends after the files.
        const QModelIndex link = model.index(3000);
        QCOMPARE(model.data(link, ContentsModel::KindRole).toString(), QStringLiteral("link"));
        QCOMPARE(model.data(link, ContentsModel::LinkTargetRole).toString(),
                 QStringLiteral("../../etc"));
        // The target climbs two folders up, so the model attaches a non-empty refusal text to this
        // row.
        QVERIFY(!model.data(link, ContentsModel::RefusedRole).toString().isEmpty());

        // A reload in the middle of a listing: only the second archive's rows stay.
        model.load(path(QStringLiteral("many.zip")));
        // The second load() comes while the first listing of many.zip may still run; the 3 rows it
        // should leave are the 2 files plus the link.
        model.load(makeZip(QStringLiteral("few.zip"), 2));
        QVERIFY(waitForEnd(model));
        // 3 rows means nothing from the interrupted listing of 3000 entries was kept or mixed in.
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(!model.loading());
    }

    void aPackageWithoutItsPasswordEndsWithTwo()
    {
        const QString zip = makeZip(QStringLiteral("0123456789abcdef.zip"), 1);
        // A package: one AES-encrypted entry named by 16 hex digits and ".zip".
        QProcess pack;
        pack.setWorkingDirectory(dir_.path());
        // 7z encrypts the single zip with AES-256 under the password "Secret" and writes it as
        // p.nvx.
        pack.start(QStringLiteral("7z"),
                   {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                    QStringLiteral("-pSecret"), path(QStringLiteral("p.nvx")), zip});
        QVERIFY(pack.waitForFinished(20000));
        ContentsModel model;
        model.load(path(QStringLiteral("p.nvx")));
        QVERIFY(waitForEnd(model));
        // Without the password the listing ends with result 2 and adds no rows.
        QCOMPARE(model.result(), 2);
        QCOMPARE(model.rowCount(), 0);
        model.load(path(QStringLiteral("p.nvx")), QStringLiteral("Secret"));
        QVERIFY(waitForEnd(model));
        QCOMPARE(model.result(), 0);
        // The 2 rows are the inner zip's own entries ("f0.txt" and the link), not the one
        // encrypted entry of the package, so the model lists what lies inside the sealed layer.
        QCOMPARE(model.rowCount(), 2);
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestContentsModel)
#include "tst_contentsmodel.moc"
