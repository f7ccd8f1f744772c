// What the zip reader decides about an entry before reading it.
#pragma once

#include "job/job.h"
#include "listing.h"

#include <zip.h>

#include <cstdint>
#include <filesystem>

#include <optional>
#include <string>
#include <string_view>

namespace nvx {

// A folder entry: a name ending in '/', or with no data: a name from a
// Windows host ending in a backslash, or, from tools that mark folders only
// by their attributes, the DOS directory attribute (0x10) or a Unix folder
// mode.
bool zipEntryIsFolder(zip_t *archive, zip_uint64_t index, std::string_view name,
                      const zip_stat_t &stat);

// The entry's modification time in seconds since 1970 UTC as peers read it:
// from the NTFS (0x000a) or extended timestamp (0x5455) extra field, which
// are UTC, before the DOS field (the writer's local time, read as ours);
// nothing when the entry has none.
std::optional<std::int64_t> zipEntryTime(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat);

// Whether libzip can decrypt the entry (or it is not encrypted). It cannot
// decrypt PKWARE's strong encryption, and libzip 1.7 leaks when asked to
// open such an entry, so it is never asked.
bool libzipDecrypts(const zip_stat_t &stat);

// The name of the first entry whose compression method this libzip cannot
// decode, or nothing when libzip reads them all.
std::optional<std::string> firstEntryLibzipCannotDecode(zip_t *archive);

// Extracts a zip that libzip cannot decode through libarchive, and when that
// finds a method it does not decode either, through the 7-Zip library. Fails
// with UnsupportedFormat (naming the entry) only when neither can.
int extractZipElsewhere(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                        const std::string &password, ProgressFn progress, void *user);

// A zip libzip would not open (its central directory missing or cut short)
// whose first bytes are a local header: the entries whose headers and data
// are whole are read by a streaming pass, listed or extracted, and the result
// is WrongPasswordOrCorrupt with the damage named even when all of them were.
// CannotOpen, doing nothing, for any other file.
int extractCutZip(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                  const std::string &password, ProgressFn progress, void *user);
int listCutZip(Job &job, const std::filesystem::path &archive, const std::string &password,
               const EntrySink &sink);

} // namespace nvx
