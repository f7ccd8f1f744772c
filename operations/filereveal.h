// Shows a result in the user's file manager.
#pragma once

#include <QString>

// A file: its folder opens with the file selected, through the freedesktop FileManager1
// service where the session has one, else the folder alone through the desktop's default
// handler. A folder opens as itself. The path never passes through a shell.
void revealInFileManager(const QString &path);
