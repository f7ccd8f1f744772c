// Packing through libarchive's writer: tar family, 7z without password and the
// single compressed streams.
#pragma once

#include "nvx.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct archive;

namespace nvx {

int packLibarchive(const std::vector<std::filesystem::path> &inputs,
                   const std::filesystem::path &dest, ArchiveKind kind, ProgressFn progress,
                   void *user);

} // namespace nvx
