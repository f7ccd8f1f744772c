// Entry names from systems that write names in their own code page and do not
// say so (zip without the UTF-8 flag, old tar and rar headers).
#pragma once

#include <string>
#include <string_view>

#include <zip.h>

namespace nvx {

bool isValidUtf8(std::string_view bytes);

// The code page in force (see nvx::setNameEncoding).
std::string nameEncoding();

// `raw` converted from `encoding` to UTF-8; nothing when it does not decode.
bool decodeName(std::string_view raw, const std::string &encoding, std::string &out);

// A name as the reader found it: valid UTF-8 stays as it is; anything else is
// read in the code page in force, and in CP437 when it does not decode there.
std::string legacyNameToUtf8(std::string_view raw);

// A zip entry's name in UTF-8: a flagged or valid UTF-8 name as it is, one
// without the flag through legacyNameToUtf8; `guessed` is libzip's own reading.
std::string zipEntryName(zip_t *archive, zip_uint64_t index, const char *guessed);

} // namespace nvx
