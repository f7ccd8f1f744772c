// Where the program records its own path, so that the file-manager integration can start it.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// Windows: the default value of HKEY_CURRENT_USER\Software\Nuvrel. Elsewhere a per-user settings
// file of our own ("$XDG_CONFIG_HOME/Nuvrel Labs/ProgramPath.conf", key "path"); a native
// settings object given a registry path would create a file of that name in the working folder.
// The system scope is the machine-wide counterpart (HKEY_LOCAL_MACHINE\Software\Nuvrel, or the
// same file below a system configuration folder), which the file-manager integration reads
// first. Neither store falls back to the other.
std::unique_ptr<QSettings> openProgramPathStore(QSettings::Scope scope = QSettings::UserScope);
QString programPathKey();

// Stores `programPath` unless a path is stored already: the first location the program ever ran
// from stays registered. Failures are silent.
void rememberProgramPath(const QString &programPath);
