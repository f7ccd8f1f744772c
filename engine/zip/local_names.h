// Every zip entry's name is written twice: in the central directory, which
// readers list and extract under, and in the local header before its data.
// A flipped byte in one of them is damage that libzip does not look for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nvx {

struct NameMismatch {
    std::string central; // the name as the central directory has it (raw bytes)
    std::string local;   // the name as the entry's local header has it
};

// The first entry whose local header names it otherwise than the central
// directory (or that has no local header where the directory says), or
// nothing. An archive whose directory cannot be walked here is left to
// libzip's own checks.
std::optional<NameMismatch> firstNameMismatch(const std::filesystem::path &archive);

} // namespace nvx
