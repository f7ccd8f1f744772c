#include "programpath.h"

std::unique_ptr<QSettings> openProgramPathStore()
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\Nuvrel"),
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Nuvrel Labs"),
                                       QStringLiteral("ProgramPath"));
#endif
}

QString programPathKey()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".");
#else
    return QStringLiteral("path");
#endif
}

void rememberProgramPath(const QString &programPath)
{
    const auto store = openProgramPathStore();
    if (!store->value(programPathKey()).toString().isEmpty())
        return;
    store->setValue(programPathKey(), programPath);
}
