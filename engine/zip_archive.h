// Zip archives and the .nvx container through libzip.
#pragma once

#include "nvx.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

// Any input that cannot be added fails the whole pack; an empty password packs without encryption.
int packZip(const std::vector<std::filesystem::path> &inputs, const std::filesystem::path &dest,
            const std::string &password, ProgressFn progress, void *user);
// The clear inner zip goes to a scratch file, then becomes one AES-256 entry with a random name.
int packContainer(const std::vector<std::filesystem::path> &inputs,
                  const std::filesystem::path &dest, const std::string &password,
                  ProgressFn progress, void *user);
// A lone encrypted ".zip" entry is decrypted to scratch and its contents extracted; any other
// archive is extracted directly.
int extractZipOrContainer(const std::filesystem::path &archive, const std::filesystem::path &destDir,
                          const std::string &password, ProgressFn progress, void *user);
bool zipNeedsPassword(const std::filesystem::path &archive);
bool zipIsReadable(const std::filesystem::path &archive);

} // namespace nvx
