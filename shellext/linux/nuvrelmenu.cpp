// Runs one context-menu command for a Linux file manager:
//   nuvrel-menu OFFSET PATH...
// OFFSET is the command's offset (0 to 10); the selected paths follow as separate arguments and
// reach the program unchanged. The program is the one whose path is stored machine-wide (below
// a system configuration folder) or else for the user; when neither store exists, the program
// installed beside this helper.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "menudecisions.h"
#include "programpath.h"

namespace {

shellmenu::StoredPath read(QSettings &store)
{
    shellmenu::StoredPath stored;
    stored.exists = QFileInfo::exists(store.fileName());
    const QVariant value = store.value(programPathKey());
    if (stored.exists && value.isValid())
        stored.value = value.toString().toStdString();
    return stored;
}

// The first system configuration folder that holds the store, as the XDG search order has it.
shellmenu::StoredPath machineStore()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir);
        const auto store = openProgramPathStore(QSettings::SystemScope);
        if (QFileInfo::exists(store->fileName()))
            return read(*store);
    }
    return {};
}

int refuse(const char *why)
{
    std::fprintf(stderr, "nuvrel-menu: %s\n", why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string offsetText = argc > 1 ? argv[1] : "";
    if (offsetText.empty() || offsetText.size() > 2 ||
        offsetText.find_first_not_of("0123456789") != std::string::npos)
        return refuse("usage: nuvrel-menu OFFSET PATH...");
    const std::vector<std::string> selection(argv + std::min(argc, 2), argv + argc);
    if (selection.empty())
        return refuse("nothing selected");
    const auto invocation = shellmenu::decideInvocation(false, std::stoul(offsetText), selection);
    if (invocation.kind == shellmenu::Invocation::Refuse)
        return refuse("this command extracts archives only, or does not exist");

    // The folder the file manager shows is the one its selection lies in.
    const QString working = QFileInfo(QFile::decodeName(argv[2])).absolutePath();
    std::unique_ptr<QCoreApplication> application;
    QString chosen;
    if (invocation.kind == shellmenu::Invocation::ChooseFolderThenLaunch) {
        application = std::make_unique<QApplication>(argc, argv);
        // The chooser speaks the system's language, as the desktop's own dialogs do.
        auto *translator = new QTranslator(application.get());
        if (translator->load(QStringLiteral("qt_") + QLocale::system().name(),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        chosen = QFileDialog::getExistingDirectory(
            nullptr,
            QString::fromUtf16(shellmenu::chooseFolderTitle.data(),
                               static_cast<qsizetype>(shellmenu::chooseFolderTitle.size())),
            working);
        if (chosen.isEmpty())
            return 0;
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }

    const shellmenu::StoredPath machine = machineStore();
    const auto userStore = openProgramPathStore(QSettings::UserScope);
    const shellmenu::StoredPath user = machine.exists ? shellmenu::StoredPath{} : read(*userStore);
    std::optional<std::string> program = shellmenu::programToRun(machine, user);
    if (!machine.exists && !user.exists) {
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/Nuvrel");
        if (QFileInfo(installed).isExecutable())
            program = installed.toStdString();
    }
    if (!program)
        return refuse("the program's path is not recorded");

    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string folder =
        shellmenu::targetFolder(chosen.toStdString(), working.toStdString(), documents);
    QStringList arguments;
    for (const auto &argument : shellmenu::commandArgumentList(*invocation.command))
        arguments << QString::fromStdString(argument);
    arguments << QString::fromStdString(folder);
    for (int i = 2; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    if (!QProcess::startDetached(QString::fromStdString(*program), arguments)) {
        std::fprintf(stderr, "nuvrel-menu: cannot start %s\n", program->c_str());
        return 1;
    }
    return 0;
}
