// What the zip reader decides about an entry before reading it.
#pragma once

#include <zip.h>

#include <optional>
#include <string>
#include <string_view>

namespace nvx {

// A folder entry: a name ending in '/', or, from tools that mark folders only
// by their attributes, the DOS directory attribute (0x10) or a Unix folder
// mode, with no data.
bool zipEntryIsFolder(zip_t *archive, zip_uint64_t index, std::string_view name,
                      const zip_stat_t &stat);

// The name of the first entry whose compression method this libzip cannot
// decode, or nothing when libzip reads them all.
std::optional<std::string> firstEntryLibzipCannotDecode(zip_t *archive);

} // namespace nvx
