// Where the program records its own path, so that the file-manager integration can start it.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// Windows: the default value of HKEY_CURRENT_USER\Software\Nuvrel. Elsewhere a per-user settings
// file of our own ("$XDG_CONFIG_HOME/Nuvrel Labs/ProgramPath.conf", key "path"); a native
// settings object given a registry path would create a file of that name in the working folder.
std::unique_ptr<QSettings> openProgramPathStore();
QString programPathKey();

// Stores `programPath` unless a path is stored already: the first location the program ever ran
// from stays registered. Failures are silent.
void rememberProgramPath(const QString &programPath);
