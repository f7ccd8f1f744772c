// The context menu for Linux file managers, generated from the same decisions as the Windows
// extension: a desktop entry for the program with one action per command, service menus and
// actions for the file managers that read them from a shared folder, and the MIME type of
// packages. Every command runs nuvrel-menu with its offset and the selected paths as separate
// arguments (the %F field code), never through a shell string.
#pragma once

#include <QString>

#include <map>
#include <string_view>
#include <vector>

namespace shellmenu::freedesktop {

inline constexpr std::string_view packageMimeType = "application/x-nuvrel-package";
inline constexpr std::string_view iconName = "nuvrel";
inline constexpr std::string_view helperName = "nuvrel-menu";

// The MIME types shared-mime-info gives names with this archive extension (current names and
// their older aliases); the first is the current one.
std::vector<std::string_view> mimeTypesOf(std::string_view extension);
// Every archive MIME type, in the order of the extension table, without repeats.
std::vector<std::string_view> archiveMimeTypes();

// A desktop-entry action identifier for a command ("pack-zip-encrypted").
QString actionId(unsigned offset);

// One argument of an Exec key, quoted and escaped when it needs it.
QString execArgument(const QString &argument);

// The files to install, by path below the data folder (share/), for programs installed in
// binDir.
std::map<QString, QString> generatedFiles(const QString &binDir);

} // namespace shellmenu::freedesktop
