#include "launchmode.h"

#include "nvx.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isPackageOrZip(const QString &path)
{
    return path.endsWith(QLatin1String(".nvx"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

LaunchRequest quit()
{
    LaunchRequest request;
    request.mode = LaunchRequest::Quit;
    return request;
}

LaunchRequest browse(const QString &archive)
{
    LaunchRequest request;
    request.mode = LaunchRequest::Browse;
    request.archive = QFileInfo(archive).absoluteFilePath();
    return request;
}

// The forms with a switch; `args` excludes the program path and has at least three entries.
LaunchRequest parseSwitch(const QStringList &args)
{
    const QString &flag = args.at(0);
    LaunchRequest request;

    if (flag == QLatin1String("-p") || flag == QLatin1String("-z")) {
        request.mode = LaunchRequest::Pack;
        request.extension =
            flag == QLatin1String("-p") ? QStringLiteral(".nvx") : QStringLiteral(".zip");
        request.askPassword = true;
        request.folder = args.at(1).trimmed();
        request.files = args.mid(2);
        return request;
    }
    if (flag == QLatin1String("-pk")) {
        if (args.size() < 5)
            return quit();
        request.mode = LaunchRequest::Pack;
        request.extension = args.at(1);
        request.askPassword = args.at(2) == QLatin1String("1");
        request.folder = args.at(3).trimmed();
        request.files = args.mid(4);
        return request;
    }
    if (flag == QLatin1String("-x")) {
        request.mode = LaunchRequest::Extract;
        request.folder = args.at(1).trimmed();
        request.archive = args.at(2);
        return request;
    }
    if (flag == QLatin1String("-xc") || flag == QLatin1String("-xs")) {
        request.mode = LaunchRequest::ExtractBatch;
        request.folder = args.at(1).trimmed();
        request.archives = args.mid(2);
        request.subfolder = flag == QLatin1String("-xs");
        return request;
    }
    return quit();
}

} // namespace

LaunchRequest parseCommandLine(const QStringList &arguments)
{
    // Counted with the program path, as the operating system hands them over.
    switch (arguments.size()) {
    case 0:
    case 1:
        return {};
    case 3:
        if (arguments.at(1) == QLatin1String("--open"))
            return browse(arguments.at(2));
        return {};
    case 2: {
        const QString &archive = arguments.at(1);
        // Packages and zip archives extract beside themselves; every other kind we read is
        // looked into; anything else ends at once.
        if (!isPackageOrZip(archive))
            return nvx::kindOfPath(archive.toUtf8().constData()) == nvx::Unknown
                       ? quit()
                       : browse(archive);
        LaunchRequest request;
        request.mode = LaunchRequest::Extract;
        request.archive = archive;
        request.folder = QFileInfo(archive).absolutePath();
        return request;
    }
    default:
        return parseSwitch(arguments.mid(1));
    }
}

QString uniqueExtractDir(const QString &folder, const QString &archive)
{
    const QString separator = folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    const QString base = folder + separator + QFileInfo(archive).completeBaseName();
    QString candidate = base;
    for (int n = 1; QFileInfo(candidate).isDir(); ++n)
        candidate = base + QStringLiteral(" (%1)").arg(n);
    return candidate;
}

QString uniquePackagePath(const QString &folder, const QString &name, const QString &extension)
{
    const QString dir = folder.isEmpty() ? QDir::homePath() : folder;
    // Cleaned, so that "Work/" is named Work like "Work".
    const QString absolute = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    QString prefix = absolute;
    // A root ("/", "D:/") already ends with the separator.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    QString stem = name;
    if (stem.isEmpty())
        stem = QFileInfo(absolute).completeBaseName();
    if (stem.isEmpty()) {
        // A drive root such as D:\ is named by its letter. A root without one ("/") has no
        // character that could name a file.
        const QChar first = dir.isEmpty() ? QChar() : dir.at(0);
        stem = first.isLetterOrNumber() ? QString(first) : QStringLiteral("archive");
    }

    QString candidate = prefix + stem + extension;
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = prefix + stem + QStringLiteral(" (%1)").arg(n) + extension;
    return candidate;
}

QString packageNameFor(const QStringList &files)
{
    return files.size() == 1 ? QFileInfo(files.first()).completeBaseName() : QString();
}

QString extractDestination(const LaunchRequest &request)
{
    return uniqueExtractDir(request.folder, request.archive);
}

QString packDestination(const LaunchRequest &request)
{
    return uniquePackagePath(request.folder, packageNameFor(request.files), request.extension);
}
