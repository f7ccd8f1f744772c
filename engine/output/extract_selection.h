// An extraction of some entries only (a contents window's "Extract selected"):
// the caller installs the chosen names on its thread around the engine call,
// the way RefusalReportScope passes a reporter, and every destination made
// while it stands writes only those entries and what lies below a chosen
// folder. The rest are skipped without a report, as if not in the archive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nvx {

class ExtractSelectionScope {
  public:
    // `names` as a listing gives them; a folder stands for everything below it.
    explicit ExtractSelectionScope(const std::vector<std::string> &names);
    ~ExtractSelectionScope();
    ExtractSelectionScope(const ExtractSelectionScope &) = delete;
    ExtractSelectionScope &operator=(const ExtractSelectionScope &) = delete;

    struct Names {
        // Normalised twice: archives differ on whether a backslash separates.
        std::unordered_set<std::string> backslashSeparates;
        std::unordered_set<std::string> backslashKept;
    };

  private:
    std::shared_ptr<const Names> previous_;
};

// The selection installed on this thread when it was captured (everything
// when none is); a destination keeps one, as the 7-Zip library asks from
// threads of its own.
class ExtractSelection {
  public:
    ExtractSelection();
    // Whether the entry with this normalised name is to be extracted.
    bool includes(std::string_view normalisedName, bool backslashSeparates) const;

  private:
    std::shared_ptr<const ExtractSelectionScope::Names> names_;
};

} // namespace nvx
