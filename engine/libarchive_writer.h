// Packing through libarchive's writer: tar family, 7z without password and the
// single compressed streams.
#pragma once

#include "nvx.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct archive;

namespace nvx {

int packLibarchive(const std::vector<std::filesystem::path> &inputs,
                   const std::filesystem::path &dest, ArchiveKind kind, ProgressFn progress,
                   void *user);

// Shared by the writing steps of one pack call.
struct WriteContext {
    archive *writer = nullptr;
    ProgressFn progress = nullptr;
    void *user = nullptr;
    std::int64_t total = 0;                         // bytes expected, counted before writing starts
    std::int64_t written = 0;                       // bytes handed to the writer so far
    std::vector<unsigned char> buffer;              // the one copy buffer, made on first use
    std::vector<std::filesystem::path> openFolders; // folders being written, to stop link cycles
};

// Writes `path` under `name`: a folder as its directory entry followed by its
// whole tree, anything else as a file entry. False when an entry failed; the
// remaining children are still written unless the call was cancelled.
bool addLibarchiveTree(WriteContext &context, const std::string &name,
                       const std::filesystem::path &path);

// One regular file with permissions 0644. False when its header is refused,
// it cannot be opened or read, the writer refuses data, or its length at copy
// time is not the size in its header (the file changed while being packed).
bool writeFileEntry(WriteContext &context, const std::string &name,
                    const std::filesystem::path &path);

// A directory entry "name/" with permissions 0755.
void writeDirEntry(WriteContext &context, const std::string &name);

// Bytes of the regular files below a folder (symbolic links to folders are not
// followed) or the size of a file; -1 for each size that cannot be read.
std::int64_t treeSize(const std::filesystem::path &path);

} // namespace nvx
