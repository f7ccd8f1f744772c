// engine/libarchive: all that libarchive reads and writes, and its guards.
// Extraction and the two probes through libarchive's reader: rar, the tar
// family, single compressed streams, and 7z when the 7-Zip library is absent.
#pragma once

#include "job/job.h"

#include <filesystem>
#include <string>

namespace nvx {

int extractLibarchive(Job &job, const std::filesystem::path &source, const std::filesystem::path &destDir,
                      const std::string &password, ProgressFn progress, void *user);
struct VolumeSet;

// A multi-volume rar set, read from its first volume through the last; fails
// with CannotOpen, naming the volume, when one is missing.
int extractRarVolumes(Job &job, const VolumeSet &set, const std::filesystem::path &destDir,
                      const std::string &password, ProgressFn progress, void *user);

// A compressed tar or single stream of no bytes at all is what a cut
// download leaves, not an archive of nothing: WrongPasswordOrCorrupt with
// "the file is empty" set on the job; Ok for anything else.
int refuseEmptyStream(const Job &job, const std::filesystem::path &source, ArchiveKind kind);

bool libarchiveNeedsPassword(const std::filesystem::path &source);
bool libarchiveIsReadable(const std::filesystem::path &source);

// The name a single compressed stream extracts to: "notes.txt.gz" -> "notes.txt",
// ".gz" -> "data".
std::string rawEntryName(const std::filesystem::path &source);

} // namespace nvx
