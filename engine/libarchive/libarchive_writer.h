// Packing through libarchive's writer: tar family, 7z without password and the
// single compressed streams.
#pragma once

#include "handles.h"
#include "job/job.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>


namespace nvx {

int packLibarchive(Job &job, const std::vector<std::filesystem::path> &inputs,
                   const std::filesystem::path &dest, ArchiveKind kind, ProgressFn progress,
                   void *user);

// Shared by the writing steps of one pack call.
struct WriteContext {
    explicit WriteContext(Job &job) : job(job) {}
    Job &job;
    archive *writer = nullptr;
    ProgressFn progress = nullptr;
    void *user = nullptr;
    std::int64_t total = 0;                         // bytes expected, counted before writing starts
    std::int64_t written = 0;                       // bytes handed to the writer so far
    std::vector<unsigned char> buffer;              // the one copy buffer, made on first use
    // Tar formats: the second and later names of a file with several links
    // become hard links to the first.
    archive_entry_linkresolver *links = nullptr;
    std::string destination; // UTF-8, for messages
};

// A writer of `kind` (its format and filter, UTF-8 names) open on `path`;
// nothing, with `result` the code for it, when libarchive refuses.
ArchiveWriter openArchiveWriter(ArchiveKind kind, const std::filesystem::path &path, int &result);

// The entry's header; false, with the detail naming `name`, when refused.
bool writeHeader(WriteContext &context, archive_entry *entry, const std::string &name);

// Writes `path` under `name` as it is, never following a symbolic link: a
// folder as its directory entry followed by its whole tree, a link as a link,
// a file as a file entry. False, with the failure detail set, when something
// in it cannot be read or written; the rest is then left out.
bool addLibarchiveTree(WriteContext &context, const std::string &name,
                       const std::filesystem::path &path);

// One regular file with its permissions and modification time; `followLink`
// only for the input the user named for a single stream. False when it cannot
// be opened or read or the writer refuses it. A file that changes while it is
// read is stored at the size its header gives and reported as a warning.
bool writeFileEntry(WriteContext &context, const std::string &name,
                    const std::filesystem::path &path, bool followLink = false);

// Bytes of the regular files below a folder or the size of a file, never
// following a symbolic link; -1 for each size that cannot be read.
std::int64_t treeSize(const Job &job, const std::filesystem::path &path);

} // namespace nvx
