// What one extraction created (files, links, folders), so that a caller for
// whom a failed or cancelled extraction must leave nothing behind can remove
// exactly that, and nothing the user had or changed meanwhile. Installed on
// the caller's thread around the engine call, like RefusalReportScope; files
// replaced in place are not the run's to remove and are not recorded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nvx {

class CreatedPaths {
  public:
    // A name this run made; `isFolder` for folders, removed only when empty.
    void add(const std::string &path, bool isFolder);
    // Removes every recorded path still the very one made (same device and
    // inode), files and links first, then folders deepest first. Returns how
    // many could not be removed.
    int removeAll();
    size_t size() const;

  private:
    struct Entry {
        std::string path;
        bool isFolder;
        dev_t device;
        ino_t inode;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class ExtractUndoScope {
  public:
    ExtractUndoScope();
    ~ExtractUndoScope();
    ExtractUndoScope(const ExtractUndoScope &) = delete;
    ExtractUndoScope &operator=(const ExtractUndoScope &) = delete;

    // Removes what the extractions of this scope created; see removeAll.
    int undo() { return created_->removeAll(); }

  private:
    std::shared_ptr<CreatedPaths> created_ = std::make_shared<CreatedPaths>();
    std::shared_ptr<CreatedPaths> previous_;
};

// The journal installed on this thread, or null; a destination captures it.
std::shared_ptr<CreatedPaths> currentCreatedPaths();

} // namespace nvx
