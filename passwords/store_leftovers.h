// What the stores of secrets (the saved passwords, the library, the vault's key) leave beside
// them: work files of a replacement that was cut short and copies of damaged files. Both may hold
// secrets, so they do not stay longer than they must.
#pragma once

#include <string>

namespace pwstore {

// The mkstemp pattern of a work file for replacing `target`: it names this process, so a later
// run can tell a dead writer's leftover from a live writer's file.
std::string workFilePattern(const std::string &target);

// Removes the work files of `target` whose process is gone (and the unnamed ones of older
// versions once they are an hour old), and all but the newest three "<target>.damaged-*" copies.
// The caller holds the store's lock. Windows keeps its own naming and sweeps nothing yet.
void sweepLeftovers(const std::string &target);

} // namespace pwstore
