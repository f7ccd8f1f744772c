#include "libarchive_writer.h"

namespace nvx {
int packLibarchive(const std::vector<std::filesystem::path> &, const std::filesystem::path &,
                   ArchiveKind, ProgressFn, void *) { return UnsupportedFormat; }
} // namespace nvx
