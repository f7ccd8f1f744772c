#include "output/extract_selection.h"

#include "names/paths.h"

#include <optional>

namespace nvx {

namespace {

thread_local std::shared_ptr<const ExtractSelectionScope::Names> current;

} // namespace

ExtractSelectionScope::ExtractSelectionScope(const std::vector<std::string> &names)
    : previous_(current)
{
    auto selection = std::make_shared<Names>();
    for (const std::string &name : names) {
        // An unsafe name is never extracted anyway; it selects nothing.
        if (const std::optional<std::string> split = normalisedEntryName(name, true))
            selection->backslashSeparates.insert(*split);
        if (const std::optional<std::string> kept = normalisedEntryName(name, false))
            selection->backslashKept.insert(*kept);
    }
    current = std::move(selection);
}

ExtractSelectionScope::~ExtractSelectionScope()
{
    current = std::move(previous_);
}

ExtractSelection::ExtractSelection() : names_(current) {}

bool ExtractSelection::includes(std::string_view normalisedName, bool backslashSeparates) const
{
    if (!names_)
        return true;
    const std::unordered_set<std::string> &chosen =
        backslashSeparates ? names_->backslashSeparates : names_->backslashKept;
    if (chosen.count(".") > 0)
        return true;
    // The name itself, then each folder it lies in.
    std::string_view way = normalisedName;
    for (;;) {
        if (chosen.count(std::string(way)) > 0)
            return true;
        const size_t slash = way.rfind('/');
        if (slash == std::string_view::npos)
            return false;
        way = way.substr(0, slash);
    }
}

} // namespace nvx
