/*
 * Reports every archive as beyond this backend: extraction answers UnsupportedFormat, nothing
 * needs a password or is readable, and raw entries are named "data".
 */
#include "libarchive_reader.h"

namespace nvx {
int extractLibarchive(const std::filesystem::path &, const std::filesystem::path &,
                      const std::string &, ProgressFn, void *) { return UnsupportedFormat; }
bool libarchiveNeedsPassword(const std::filesystem::path &) { return false; }
bool libarchiveIsReadable(const std::filesystem::path &) { return false; }
std::string rawEntryName(const std::filesystem::path &) { return "data"; }
} // namespace nvx
