// Names of the files this program writes beside a destination while it works
// (a packed archive before it takes its name, an extracted file on a file
// system without unnamed files), and how the leftovers of a killed run are
// recognised. The name carries the process id and boot of the run that made
// it and a code keyed with a secret of this user's (~/.nvx/work.key) over
// them, this machine and its process namespace: a file an archive delivers,
// or one another host or namespace made, never passes for ours, and a later
// run removes only what a run of ours that no longer exists left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nvx {

// ".nvx-<pid>-<boot>-<token>-<code>.part": boot 8 hex digits of the boot id,
// token 16 random hex digits, code 16 hex digits.
std::string workFileName();
// The name a replaced file of the user's is kept under until the run ends:
// the same shape ending in ".kept" instead of ".part", which no sweep
// removes (after a kill, the user's file is still there to be found).
std::string keptAsideName();
// The same for another process id of this boot, for tests.
std::string workFileNameOf(long pid);

// Whether `name` is a work file one of our runs made and that run is no
// longer running (also libzip's own "<work file>.XXXXXX" beside it). Never
// true for this process, nor for a name whose code does not check out.
bool isDeadRunWorkFile(std::string_view name);

#ifndef _WIN32
// Removes this user's regular files in the folder that isDeadRunWorkFile()
// accepts; nothing else. Cheap enough to run once per folder a run writes to.
void removeDeadRunWorkFiles(int folderFd);
#endif
void removeDeadRunWorkFiles(const std::filesystem::path &folder);

} // namespace nvx
