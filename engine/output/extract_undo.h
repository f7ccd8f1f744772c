// What one extraction created (files, links, folders), so that a caller for
// whom a failed or cancelled extraction must leave nothing behind can remove
// exactly that, and nothing the user had or changed meanwhile. A job keeps
// one when asked (Job::keepUndoJournal); files replaced in place are not the
// run's to remove and are not recorded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <cstdint>
#include <vector>

namespace nvx {

class CreatedPaths {
  public:
    // A name this run made; `isFolder` for folders, removed only when empty.
    void add(const std::string &path, bool isFolder);
    // The same for a name whose identity the caller knows already.
    void add(const std::string &path, bool isFolder, std::uint64_t device, std::uint64_t inode);
    // Removes every recorded path still the very one made (same device and
    // inode), files and links first, then folders deepest first. Returns how
    // many could not be removed.
    int removeAll();
    size_t size() const;

  private:
    struct Entry {
        std::string path;
        bool isFolder;
        std::uint64_t device; // the volume's serial number on Windows
        std::uint64_t inode;  // the file index on Windows
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace nvx
