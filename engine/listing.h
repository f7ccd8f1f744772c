// Listing an archive's entries as each backend reads its headers.
#pragma once

#include "job/job.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nvx {

// One entry as a backend reads it; the refusal is worked out once, for all.
struct ListedEntry {
    std::string name;
    EntryKind kind = EntryFile;
    std::int64_t size = -1;
    std::int64_t packedSize = -1;
    bool hasTime = false;
    std::int64_t mtime = 0;
    bool encrypted = false;
    bool special = false;  // a device, FIFO or socket
    const char *specialType = ""; // which, in EntryInfo::special's words
    bool hardLink = false; // linkTarget names another entry
    std::string linkTarget;
    bool linkOutside = false;       // found leading out by a backend that does not give the target
    bool backslashSeparates = true; // as extraction reads the name
};

// False when the receiver wants no more.
using EntrySink = std::function<bool(const ListedEntry &)>;

int listLibarchive(Job &job, const std::filesystem::path &source,
                   const std::vector<std::filesystem::path> &volumes, const std::string &password,
                   const EntrySink &sink);
int listSevenZip(Job &job, const std::filesystem::path &archive, const std::string &password,
                 const EntrySink &sink);
// A RAR5 archive through the 7-Zip library, which reads the headers of one
// whose data is encrypted where libarchive stops at the first entry.
int listRar5WithSevenZip(Job &job, const std::filesystem::path &archive, const std::string &password,
                         const EntrySink &sink);

} // namespace nvx
