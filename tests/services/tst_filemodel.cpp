// The list of items to pack, against real files and folders in a temporary folder.

#include "testhome.h"
#include "filemodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

enum { Name = 257, Path, Size, Kind, Suffix, IsDir, Index, Selected };

// A file of `size` bytes; large ones are sparse, so they cost no disk.
QString makeFile(const QString &path, qint64 size = 0)
{
    // Creating the parent folders first lets callers pass nested names such as "files/report.PDF";
    // qFatal stops the whole run, because every later check would depend on a file that does not
    // exist.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Resizing a freshly truncated file extends it to `size` bytes. A 3 GB row therefore gets its
    // length without any bytes being written.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot create %s", qPrintable(path));
    return path;
}

// The model is a one-column list, so index(row) is enough. A row past the end gives an invalid
// index, whose data is expected to be an invalid QVariant.
QVariant role(const FileModel &model, int row, int role)
{
    return model.data(model.index(row), role);
}

// Collects the Name role of every row in row order. The removal tests use it to compare what is
// left, and in which order.
QStringList names(const FileModel &model)
{
    QStringList result;
    for (int r = 0; r < model.count(); ++r)
        result << role(model, r, Name).toString();
    return result;
}

} // namespace

// One QTemporaryDir serves the whole test object, so files made by earlier tests stay on disk for
// later ones; only the model is recreated for each test.
class TestFileModel : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Parented to the test object, yet deleted in cleanup(), so each test function starts from an
    // empty model rather than one carrying earlier rows.
    FileModel *model = nullptr;

    // Builds an absolute path inside the shared temporary folder; the model reports absolute
    // paths, so comparisons use this form.
    QString at(const QString &name) const { return dir.filePath(name); }

  private slots:
    void init()
    {
        model = new FileModel(this);
        // Parented to the model so it goes away with it. It checks the model's structural signals
        // as they happen and fails the current test on any inconsistency.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model);
    }
    void cleanup() { delete model; }

    // Sizes below 1024 bytes are shown in B; larger ones are divided by powers of 1024 and keep at
    // most two decimals, with trailing zeros dropped. GB is the largest unit.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("0") << qint64(0) << "0 B";
        QTest::addRow("1023") << qint64(1023) << "1023 B";
        QTest::addRow("1024") << qint64(1024) << "1 KB";
        QTest::addRow("1536") << qint64(1536) << "1.5 KB";
        QTest::addRow("10240") << qint64(10240) << "10 KB";
        QTest::addRow("102400") << qint64(102400) << "100 KB";
        // 1025 / 1024 = 1.00098, which rounds to 1.00 and prints as "1".
        QTest::addRow("1025 rounds to two decimals") << qint64(1025) << "1 KB";
        // 1048575 / 1024 = 1023.999, which rounds to 1024 yet stays in KB. The expected text shows
        // that the unit is picked from the raw byte count, not from the rounded value.
        QTest::addRow("1 048 575 rounds up to 1024") << qint64(1048575) << "1024 KB";
        QTest::addRow("1 MB") << qint64(1048576) << "1 MB";
        QTest::addRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        // 1310720 / 1048576 is exactly 1.25, so both decimals are kept.
        QTest::addRow("1.25 MB") << qint64(1310720) << "1.25 MB";
        QTest::addRow("3 GB") << qint64(3221225472) << "3 GB";
        // 2048 << 30 bytes stays "2048 GB", since no larger unit exists.
        QTest::addRow("2048 GB, no larger unit") << (qint64(2048) << 30) << "2048 GB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // Static, so no model rows are involved; the next test reaches the same rule through real
        // files.
        QCOMPARE(FileModel::sizeText(bytes), text);
    }

    // The same rule, reached through real files as the list shows them.
    void sizeOfAddedFiles_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << qint64(0) << "0 B";
        QTest::addRow("1023") << qint64(1023) << "1023 B";
        QTest::addRow("10240") << qint64(10240) << "10 KB";
        QTest::addRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        QTest::addRow("3 GB sparse") << qint64(3221225472) << "3 GB";
    }
    void sizeOfAddedFiles()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The byte count goes into the file name, so each data row gets its own file.
        const QString path = makeFile(at(QString("size-%1.bin").arg(bytes)), bytes);
        model->addFile(path);
        QCOMPARE(role(*model, 0, Size).toString(), text);
        // Removed at once so large sparse files do not pile up in the shared temporary folder
        // across rows.
        QFile::remove(path);
    }

    // Kind repeats the suffix exactly as written, and only the part after the last dot counts. A
    // name without a dot gets Kind "File" and an empty suffix.
    void fileRows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("suffix");
        QTest::addRow("upper-case suffix kept") << "report.PDF"
                                                << "PDF"
                                                << "PDF";
        QTest::addRow("last suffix only") << "backup.tar.gz"
                                          << "gz"
                                          << "gz";
        QTest::addRow("no dot") << "README"
                                << "File"
                                << "";
        QTest::addRow("non-ASCII name") << "résumé 2024.docx"
                                        << "docx"
                                        << "docx";
    }
    void fileRows()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, suffix);
        // The file sits in a subfolder, so the Path role, which is the containing folder, differs
        // from the temporary root. Three bytes give "3 B".
        const QString path = makeFile(at("files/" + name), 3);
        // The spy is created before the add, so exactly one countChanged per added row is
        // expected.
        QSignalSpy countChanged(model, &FileModel::countChanged);
        model->addFile(path);
        QCOMPARE(countChanged.count(), 1);
        QCOMPARE(model->count(), 1);
        QCOMPARE(role(*model, 0, Name).toString(), name);
        QCOMPARE(role(*model, 0, Path).toString(), at("files"));
        QCOMPARE(role(*model, 0, Size).toString(), QStringLiteral("3 B"));
        QCOMPARE(role(*model, 0, Kind).toString(), kind);
        QCOMPARE(role(*model, 0, Suffix).toString(), suffix);
        QCOMPARE(role(*model, 0, IsDir), QVariant(false));
        QCOMPARE(role(*model, 0, Index), QVariant(0));
        // getFileInfo keeps the absolute path of the file, not just its name.
        QCOMPARE(model->getFileInfo(0).absoluteFilePath(), path);
    }

    void folderRows_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addRow("no trailing separator") << "";
        QTest::addRow("trailing slash") << "/";
        // A mix of slashes and a backslash must all be stripped before the folder's own name is
        // taken, leaving the row "data" with Path "parent".
        QTest::addRow("several trailing separators") << "//\\/";
    }
    void folderRows()
    {
        QFETCH(QString, ending);
        QDir().mkpath(at("parent/data"));
        QSignalSpy countChanged(model, &FileModel::countChanged);
        model->addDirectory(at("parent/data") + ending);
        QCOMPARE(countChanged.count(), 1);
        QCOMPARE(role(*model, 0, Name).toString(), QStringLiteral("data"));
        QCOMPARE(role(*model, 0, Path).toString(), at("parent"));
        // Folder rows have an empty Size and the fixed Kind "Folder", unlike file rows.
        QCOMPARE(role(*model, 0, Size).toString(), QString());
        QCOMPARE(role(*model, 0, Kind).toString(), QStringLiteral("Folder"));
        QCOMPARE(role(*model, 0, Suffix).toString(), QString());
        QCOMPARE(role(*model, 0, IsDir), QVariant(true));
        QCOMPARE(model->getFileInfo(0).absoluteFilePath(), at("parent/data"));
    }

    // One row per file or folder: another spelling of a path in the list adds nothing.
    void duplicatesRefused_data()
    {
        QTest::addColumn<QString>("firstMethod");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("secondMethod");
        QTest::addColumn<QString>("second");
        // Each row adds one spelling of a path, then another spelling of the same path that must
        // be refused. The REL: prefix marks a path given relative to the working folder.
        QTest::addRow("file twice") << "addFile" << "f.txt" << "addFile" << "f.txt";
        QTest::addRow("folder with and without slash") << "addDirectory" << "d"
                                                       << "addDirectory" << "d/";
        QTest::addRow("folder through ./") << "addDirectory" << "d" << "addDirectory" << "./d";
        QTest::addRow("file through ..") << "addFile" << "f.txt" << "addFile" << "d/../f.txt";
        QTest::addRow("relative to the working folder") << "addFile" << "f.txt"
                                                         << "addFile" << "REL:./f.txt";
        // A folder first added through addFile still blocks the same folder from being added by
        // addDirectory.
        QTest::addRow("folder as file, then as folder") << "addFile" << "d"
                                                         << "addDirectory" << "d//";
    }
    void duplicatesRefused()
    {
        QFETCH(QString, firstMethod);
        QFETCH(QString, first);
        QFETCH(QString, secondMethod);
        QFETCH(QString, second);
        // A private folder keeps f.txt and d apart from the shared temporary folder and removes
        // them when the test ends.
        QTemporaryDir own;
        makeFile(own.filePath("f.txt"));
        QDir().mkpath(own.filePath("d"));
        const QString previous = QDir::currentPath();
        // Made current so that "./f.txt" resolves to the file in the private folder.
        QDir::setCurrent(own.path());
        const auto full = [&own](const QString &p) {
            return p.startsWith("REL:") ? p.mid(4) : own.path() + '/' + p;
        };
        bool added = false;
        // The method is invoked by name so each data row can pick addFile or addDirectory. Both
        // must be invokable and return bool; a wrong name fails the QVERIFY.
        QVERIFY(QMetaObject::invokeMethod(model, firstMethod.toLatin1().constData(),
                                          Q_RETURN_ARG(bool, added), Q_ARG(QString, full(first))));
        QVERIFY(added);
        // contains() must already see the second spelling as present, so it normalizes paths the
        // same way the add methods do.
        QVERIFY(model->contains(full(second)));
        // The spy starts after the first add, so only the refused second add is counted.
        QSignalSpy countChanged(model, &FileModel::countChanged);
        QVERIFY(QMetaObject::invokeMethod(model, secondMethod.toLatin1().constData(),
                                          Q_RETURN_ARG(bool, added), Q_ARG(QString, full(second))));
        // The working folder is restored before any check, because a failing QVERIFY returns early
        // and would otherwise leave it changed for later tests.
        QDir::setCurrent(previous);
        QVERIFY(!added);
        QCOMPARE(model->count(), 1);
        QCOMPARE(countChanged.count(), 0);
        // Something else is still welcome.
        makeFile(own.filePath("g.txt"));
        // A different file is neither contained nor refused, so the refusal above is specific to
        // that path.
        QVERIFY(!model->contains(own.filePath("g.txt")));
        QVERIFY(model->addFile(own.filePath("g.txt")));
        QCOMPARE(model->count(), 2);
    }

    // addFile does not look at whether the path is a folder. The row is a file row whose Kind
    // comes from the ".dir" suffix.
    void folderAsFileIsAFileRow()
    {
        QDir().mkpath(at("plain.dir"));
        model->addFile(at("plain.dir"));
        QCOMPARE(model->count(), 1);
        QCOMPARE(role(*model, 0, IsDir), QVariant(false));
        QCOMPARE(role(*model, 0, Kind).toString(), QStringLiteral("dir"));
    }

    void ignoredPaths_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addRow("missing file") << "addFile"
                                      << "missing.txt";
        QTest::addRow("missing folder") << "addDirectory"
                                        << "missing-dir/";
        // An existing file passed to addDirectory is ignored, just as a missing folder is.
        QTest::addRow("file as folder") << "addDirectory"
                                        << "a-file.txt";
        QTest::addRow("empty file path") << "addFile"
                                         << "";
        QTest::addRow("only separators") << "addDirectory"
                                         << "///";
    }
    void ignoredPaths()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        makeFile(at("a-file.txt"));
        // An empty path and a separators-only path are passed to the model raw instead of being
        // joined onto the temporary folder.
        const QString full = path.isEmpty() || path.startsWith('/') ? path : at(path);
        QSignalSpy countChanged(model, &FileModel::countChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QVERIFY(
            QMetaObject::invokeMethod(model, method.toLatin1().constData(), Q_ARG(QString, full)));
        QCOMPARE(model->count(), 0);
        QCOMPARE(countChanged.count(), 0);
        // Ignored paths must change nothing at all: no rows inserted and no countChanged.
        QCOMPARE(inserted.count(), 0);
    }

    void removing_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("countSignals");
        // countSignals is the number of rows actually removed, one countChanged each.
        QTest::addRow("rows 0 and 2 of four") << QList<int>{0, 2} << QStringList{"b", "d"} << 2;
        QTest::addRow("given in ascending order is the same")
            << QList<int>{2, 0} << QStringList{"b", "d"} << 2;
        QTest::addRow("none") << QList<int>{} << QStringList{"a", "b", "c", "d"} << 0;
        // -1 and 4 lie outside the four rows and are skipped, so only row 3 ("d") goes, with one
        // signal.
        QTest::addRow("out-of-range skipped")
            << QList<int>{-1, 4, 3} << QStringList{"a", "b", "c"} << 1;
        QTest::addRow("all") << QList<int>{1, 3, 0, 2} << QStringList{} << 4;
    }
    void removing()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QStringList, left);
        QFETCH(int, countSignals);
        for (const char *name : {"a", "b", "c", "d"})
            model->addFile(makeFile(at(name)));
        QSignalSpy countChanged(model, &FileModel::countChanged);
        // The row numbers refer to the list as it was before the call. Removing 0 and then 2
        // leaves b and d whichever order they are given in.
        model->removeRows(rows);
        QCOMPARE(names(*model), left);
        QCOMPARE(countChanged.count(), countSignals);
        // The information list follows the rows.
        QStringList infoNames;
        // The list of file information is kept in step with the rows, in the same order.
        for (const QFileInfo &info : model->getAllFileInfos())
            infoNames << info.fileName();
        QCOMPARE(infoNames, left);
        // Index is renumbered after removals: "b", formerly row 1, now reports 0.
        for (int r = 0; r < model->count(); ++r)
            QCOMPARE(role(*model, r, Index), QVariant(r));
    }

    void removeRowOutOfRange()
    {
        model->addFile(makeFile(at("only")));
        QSignalSpy countChanged(model, &FileModel::countChanged);
        // Both -1 and count() are out of range and change nothing, without a signal.
        model->removeRow(-1);
        model->removeRow(1);
        QCOMPARE(model->count(), 1);
        QCOMPARE(countChanged.count(), 0);
        model->removeRow(0);
        QCOMPARE(model->count(), 0);
        QCOMPARE(countChanged.count(), 1);
    }

    void clearing()
    {
        QSignalSpy countChanged(model, &FileModel::countChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        model->clear();
        // clear() always resets the model and emits countChanged once, even when there was nothing
        // to remove.
        QCOMPARE(countChanged.count(), 1); // also when already empty
        QCOMPARE(reset.count(), 1);
        model->addFile(makeFile(at("x")));
        // The temporary folder itself goes in as a folder row, so clear() is seen dropping rows of
        // both kinds together with their file information.
        model->addDirectory(dir.path());
        model->clear();
        QCOMPARE(model->count(), 0);
        QVERIFY(model->getAllFileInfos().isEmpty());
    }

    void infoAndRoles()
    {
        const QString file = makeFile(at("info.txt"));
        model->addFile(file);
        model->addDirectory(at("files/"));
        // An out-of-range row gives a default QFileInfo with an empty path rather than failing.
        QCOMPARE(model->getFileInfo(-1).filePath(), QString());
        QCOMPARE(model->getFileInfo(2).filePath(), QString());
        const QList<QFileInfo> infos = model->getAllFileInfos();
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos.at(0).absoluteFilePath(), file);
        QCOMPARE(infos.at(1).absoluteFilePath(), at("files"));

        QCOMPARE(role(*model, 1, Index), QVariant(1));
        // Only the custom roles carry data; DisplayRole, Qt::UserRole (256) and 265, one past
        // Selected, give invalid values.
        QVERIFY(!role(*model, 0, Qt::DisplayRole).isValid());
        QVERIFY(!role(*model, 0, 256).isValid());
        QCOMPARE(role(*model, 0, Selected), QVariant(false));
        QVERIFY(!role(*model, 0, 265).isValid());
        // Row 5 does not exist, so even a valid role returns nothing there.
        QVERIFY(!model->data(model->index(5), Name).isValid());
        const QHash<int, QByteArray> roles{
            {257, "fileName"},   {258, "filePath"},    {259, "fileSize"}, {260, "fileKind"},
            {261, "fileSuffix"}, {262, "isDirectory"}, {263, "fileIndex"},
            {264, "selected"}};
        QCOMPARE(model->roleNames(), roles);
    }

    // The selection follows its rows as rows go, and goes with them.
    void selection()
    {
        for (const char *name : {"a", "b", "c", "d", "e"})
            model->addFile(makeFile(at(name)));
        QSignalSpy changed(model, &FileModel::selectionChanged);
        QSignalSpy dataChanged(model, &QAbstractItemModel::dataChanged);
        model->setSelected(3, true);
        model->setSelected(3, true); // no change, no signal
        model->setSelected(9, true); // out of range
        QCOMPARE(changed.count(), 1);
        QCOMPARE(dataChanged.count(), 1);
        // The third argument of dataChanged is the list of changed roles; a selection change names
        // Selected alone.
        QCOMPARE(dataChanged.at(0).at(2).value<QList<int>>(), QList<int>{Selected});
        model->removeRow(0);
        // Removing row 0 shifts the selection with its row: "d" moves from 3 to 2 and stays
        // selected.
        QCOMPARE(model->selectedRows(), QList<int>{2});
        QCOMPARE(role(*model, 2, Selected), QVariant(true));
        QCOMPARE(role(*model, 2, Name).toString(), QStringLiteral("d"));

        // A range either way round, one signal for it.
        changed.clear();
        // The ends may be given in either order. Rows 0 and 1 join the already selected row 2,
        // with a single selectionChanged.
        model->selectRange(1, 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model->selectedRows(), (QList<int>{0, 1, 2}));
        QCOMPARE(model->selectedCount(), 3);

        // On b, c, d, e with rows 0 to 2 selected, only "e" remains, and the selection is emptied
        // together with the removed rows.
        model->removeSelected();
        QCOMPARE(names(*model), QStringList{"e"});
        QCOMPARE(model->selectedCount(), 0);
        QVERIFY(model->selectedRows().isEmpty());

        model->selectAll();
        QCOMPARE(model->selectedCount(), 1);
        changed.clear();
        // Clearing the model empties the selection as well and reports it with one
        // selectionChanged.
        model->clear();
        QCOMPARE(model->selectedCount(), 0);
        QCOMPARE(changed.count(), 1);
        // File "a" is still on disk, since removing a row never deletes its file. The new row
        // starts unselected.
        model->addFile(at("a"));
        QVERIFY(!model->isSelected(0));
        model->setSelected(0, true);
        model->clearSelection();
        QCOMPARE(model->selectedCount(), 0);
    }

    void copiesAreIndependent()
    {
        model->addFile(makeFile(at("keep")));
        // The returned list must survive clear(); the model's own list is emptied, while this copy
        // keeps its entry.
        const QList<QFileInfo> before = model->getAllFileInfos();
        model->clear();
        QCOMPARE(before.size(), 1);
    }
};

NUVREL_TEST_MAIN(TestFileModel, QCoreApplication)
#include "tst_filemodel.moc"
