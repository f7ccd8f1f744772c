// Our own check of a WinZip AES entry's authentication code. libzip 1.7.3
// reports a CRC error at the end of every AE-2 entry (stored CRC 0, as 7-Zip
// and WinZip write them) although the data is right; the authentication code
// tells that false alarm from a damaged or wrongly decrypted entry.
#pragma once

#include "job/job.h"

#include <zip.h>

#include <string>

namespace nvx {

// True when the entry is WinZip AES encrypted and the HMAC-SHA1 of its
// encrypted data, keyed from `password` and the entry's salt, matches the
// stored authentication code.
bool winZipAesCodeMatches(const Job &job, zip_t *archive, zip_uint64_t index, const std::string &password);

// True when the entry is WinZip AES encrypted and `password` passes its 2-byte
// verifier: a wrong password does so once in 65536 tries, so an entry that
// passes here and fails its authentication code is damaged.
bool winZipAesVerifierMatches(zip_t *archive, zip_uint64_t index, const std::string &password);

} // namespace nvx
