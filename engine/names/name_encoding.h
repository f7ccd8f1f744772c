// engine/names: entry names — code pages and their detection, path rules, UTF-8.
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

class NameSet;

// The code page legacy names are read in here: the one the user forced, else
// the guess of the archive being read (`names`, when there is one), else the
// language's.
std::string legacyNameEncoding(NameSet *names);

// `raw` converted from one code page to another (iconv names); nothing when a
// character does not decode or has no place in `to`.
bool convertText(std::string_view raw, const std::string &from, const std::string &to,
                 std::string &out);

// ASCII letters in upper case.
std::string upperAscii(std::string_view text);

// `raw` converted from `encoding` to UTF-8; nothing when it does not decode.
bool decodeName(std::string_view raw, const std::string &encoding, std::string &out);

// A name as the reader found it: valid UTF-8 stays as it is; anything else is
// read in legacyNameEncoding(names), and in CP437 when it does not decode there.
std::string legacyNameToUtf8(std::string_view raw, NameSet *names);

// A zip entry's name in UTF-8: a flagged or valid UTF-8 name as it is, one
// without the flag in the code page guessed from all such names of the
// archive (unless one is forced); `guessed` is libzip's own reading.
std::string zipEntryName(zip_t *archive, zip_uint64_t index, const char *guessed);

} // namespace nvx
