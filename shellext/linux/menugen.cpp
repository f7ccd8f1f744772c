// Writes the file-manager integration's files for programs installed in BINDIR into DATADIR,
// with the program's icon made from LOGO in the usual sizes.
//   nuvrel-menugen BINDIR DATADIR LOGO
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

#include "freedesktopmenu.h"

int main(int argc, char **argv)
{
    // Wrong argument counts exit with 2, write failures with 1, success with 0.
    if (argc != 4) {
        std::fprintf(stderr, "usage: nuvrel-menugen BINDIR DATADIR LOGO\n");
        return 2;
    }
    const QString binDir = QFile::decodeName(argv[1]);
    const QDir dataDir(QFile::decodeName(argv[2]));
    // Each path is relative to DATADIR. The first file that cannot be written stops the run, and
    // files already written stay.
    for (const auto &[path, content] : shellmenu::freedesktop::generatedFiles(binDir)) {
        const QString target = dataDir.filePath(path);
        QFile file(target);
        // Missing parent folders are created first, and Truncate makes a rerun fully replace a
        // longer older file.
        if (!QDir().mkpath(QFileInfo(target).path()) ||
            !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content.toUtf8()) < 0 || !file.flush()) {
            std::fprintf(stderr, "nuvrel-menugen: cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    const QImage logo(QFile::decodeName(argv[3]));
    for (const int size : {48, 128, 256}) {
        const QString dir = dataDir.filePath(QStringLiteral("icons/hicolor/%1x%1/apps").arg(size));
        // A logo that fails to load gives a null image, reported at the first size, 48.
        // KeepAspectRatio leaves a non-square logo smaller than size on its shorter side.
        if (logo.isNull() || !QDir().mkpath(dir) ||
            !logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                 .save(dir + QStringLiteral("/nuvrel.png"))) {
            std::fprintf(stderr, "nuvrel-menugen: cannot write the %d pixel icon\n", size);
            return 1;
        }
    }
    return 0;
}
