// Runs one context-menu command for a Linux file manager:
//   nuvrel-menu OFFSET PATH...
// OFFSET is the command's offset (0 to 10); the selected paths follow as separate arguments and
// reach the program unchanged. The program is the one whose path is stored machine-wide (below
// a system configuration folder) or else for the user; when neither store exists, or the
// recorded file could have been planted or changed by another user, the program installed beside
// this helper, under the same check.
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
#include "trustedprogram.h"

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

    // The recorded program, else the one installed beside this helper, whichever is first to
    // pass the check: a recorded path may point into a folder where others can plant a file.
    const shellmenu::StoredPath machine = machineStore();
    const auto userStore = openProgramPathStore(QSettings::UserScope);
    const shellmenu::StoredPath user = machine.exists ? shellmenu::StoredPath{} : read(*userStore);
    std::vector<std::string> candidates;
    if (machine.exists || user.exists) {
        const std::optional<std::string> recorded = shellmenu::programToRun(machine, user);
        if (!recorded)
            return refuse("the program's path is not recorded");
        candidates.push_back(QFile::encodeName(QString::fromStdString(*recorded)).toStdString());
    }
    const std::string installed =
        QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/Nuvrel"))
            .toStdString();
    if (candidates.empty() || candidates.front() != installed)
        candidates.push_back(installed);
    std::optional<std::string> program;
    for (const std::string &candidate : candidates) {
        const ProgramCheck check = checkProgram(candidate);
        if (check.problem.empty()) {
            program = check.path;
            break;
        }
        std::fprintf(stderr, "nuvrel-menu: not starting %s: %s\n", candidate.c_str(),
                     check.problem.c_str());
    }
    if (!program)
        return refuse("nothing started: no program file that only you or root can change");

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
    if (!QProcess::startDetached(QFile::decodeName(program->c_str()), arguments)) {
        std::fprintf(stderr, "nuvrel-menu: cannot start %s\n", program->c_str());
        return 1;
    }
    return 0;
}
