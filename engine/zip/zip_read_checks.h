// What the zip reader decides about an entry before reading it.
#pragma once

#include "job/job.h"

#include <zip.h>

#include <filesystem>

#include <optional>
#include <string>
#include <string_view>

namespace nvx {

// A folder entry: a name ending in '/', or, from tools that mark folders only
// by their attributes, the DOS directory attribute (0x10) or a Unix folder
// mode, with no data.
bool zipEntryIsFolder(zip_t *archive, zip_uint64_t index, std::string_view name,
                      const zip_stat_t &stat);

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

} // namespace nvx
