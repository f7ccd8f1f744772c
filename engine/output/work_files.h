// Names of the files this program writes beside a destination while it works
// (a packed archive before it takes its name, an extracted file on a file
// system without unnamed files), and how the leftovers of a killed run are
// recognised: the name carries the process id of the run that made it, so a
// later run removes only what a run that no longer exists left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nvx {

// ".nvx-<pid>-<16 hex digits>.part".
std::string workFileName();

// Whether `name` is a work file of a process that is no longer running (also
// libzip's own "<work file>.XXXXXX" beside it). Never true for this process.
bool isDeadRunWorkFile(std::string_view name);

#ifndef _WIN32
// Removes this user's regular files in the folder that isDeadRunWorkFile()
// accepts; nothing else. Cheap enough to run once per folder a run writes to.
void removeDeadRunWorkFiles(int folderFd);
#endif
void removeDeadRunWorkFiles(const std::filesystem::path &folder);

} // namespace nvx
