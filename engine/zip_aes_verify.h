// Our own check of a WinZip AES entry's authentication code. libzip 1.7.3
// reports a CRC error at the end of every AE-2 entry (stored CRC 0, as 7-Zip
// and WinZip write them) although the data is right; the authentication code
// tells that false alarm from a damaged or wrongly decrypted entry.
#pragma once

#include <zip.h>

#include <string>

namespace nvx {

// True when the entry is WinZip AES encrypted and the HMAC-SHA1 of its
// encrypted data, keyed from `password` and the entry's salt, matches the
// stored authentication code.
bool winZipAesCodeMatches(zip_t *archive, zip_uint64_t index, const std::string &password);

} // namespace nvx
