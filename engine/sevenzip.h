// The 7-Zip library bridge: found and loaded at run time when present.
#pragma once

#include "nvx.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

struct SevenZipLibrary {
    void *handle = nullptr;
    void *createObject = nullptr; // the library's CreateObject entry
    bool available() const { return handle && createObject; }
};

// Loaded at the first call; the same answer for the life of the process.
const SevenZipLibrary &sevenZipLibrary();

int extractSevenZip(const std::filesystem::path &archive, const std::filesystem::path &destDir,
                    const std::string &password, ProgressFn progress, void *user);
int packSevenZip(const std::vector<std::filesystem::path> &inputs,
                 const std::filesystem::path &dest, const std::string &password,
                 ProgressFn progress, void *user);

} // namespace nvx
