/*
 * Opens the per-scope store of the program's own path, and writes the path there only when the
 * store holds none yet.
 */
#include "programpath.h"

std::unique_ptr<QSettings> openProgramPathStore(QSettings::Scope scope)
{
#ifdef Q_OS_WIN
    auto store = std::make_unique<QSettings>(
        scope == QSettings::SystemScope ? QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Nuvrel")
                                        : QStringLiteral("HKEY_CURRENT_USER\\Software\\Nuvrel"),
        QSettings::NativeFormat);
#else
    auto store =
        std::make_unique<QSettings>(QSettings::NativeFormat, scope, QStringLiteral("Nuvrel Labs"),
                                    QStringLiteral("ProgramPath"));
#endif
    // Without this, a user-scope read could return the system scope's value.
    store->setFallbacksEnabled(false);
    return store;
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
    // An empty or absent value counts as unset, so a stored path is never replaced.
    if (!store->value(programPathKey()).toString().isEmpty())
        return;
    store->setValue(programPathKey(), programPath);
}
