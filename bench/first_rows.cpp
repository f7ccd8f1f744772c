// How soon an archive window shows its first rows, and how long the whole listing takes, for a
// zip of many entries (100,000 by default), written here with libzip as stored empty-ish files.
//
//     first_rows [ENTRIES] [ARCHIVE]
//
// The archive is made once (kept when ARCHIVE is given), then listed through the model the
// window uses, on its worker thread, with this thread's event loop delivering the batches.
#include "archivetree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <zip.h>

#include <cstdio>

namespace {

bool writeZip(const QByteArray &path, int entries)
{
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    static const char data[] = "x";
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = QStringLiteral("folder%1/file%2.txt").arg(i / 1000).arg(i).toUtf8();
        zip_source_t *source = zip_source_buffer(archive, data, 1, 0);
        if (!source || zip_file_add(archive, name.constData(), source, 0) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : dir.filePath(QStringLiteral("many.zip"));
    if (!QFile::exists(path) && !writeZip(QFile::encodeName(path), entries)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }

    ArchiveTreeModel model;
    QElapsedTimer clock;
    qint64 firstRows = -1;
    QObject::connect(&model, &ArchiveTreeModel::rowsRebuilt, &app, [&] {
        if (firstRows < 0 && model.rowCount() > 0)
            firstRows = clock.elapsed();
    });
    QObject::connect(&model, &ArchiveTreeModel::finished, &app, [&](int code) {
        std::printf("entries %d  result %d  first rows %lld ms  all %lld ms  files %d folders %d\n",
                    entries, code, firstRows, clock.elapsed(), model.fileCount(),
                    model.folderCount());
        QCoreApplication::quit();
    });
    clock.start();
    model.load(path);
    return QCoreApplication::exec();
}
