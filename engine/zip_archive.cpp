#include "zip_archive.h"

namespace nvx {
int packZip(const std::vector<std::filesystem::path> &, const std::filesystem::path &,
            const std::string &, ProgressFn, void *) { return UnsupportedFormat; }
int packContainer(const std::vector<std::filesystem::path> &, const std::filesystem::path &,
                  const std::string &, ProgressFn, void *) { return UnsupportedFormat; }
int extractZipOrContainer(const std::filesystem::path &, const std::filesystem::path &,
                          const std::string &, ProgressFn, void *) { return UnsupportedFormat; }
bool zipNeedsPassword(const std::filesystem::path &) { return false; }
bool zipIsReadable(const std::filesystem::path &) { return false; }
} // namespace nvx
