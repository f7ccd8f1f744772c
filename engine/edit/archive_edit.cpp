/*
 * Normalises and checks the entry names an edit request carries, and works out the names that
 * adding and moving produce. checkEditRequest runs first on the raw request and rewrites its names
 * into the form editName gives. checkAgainstEntries and checkFoldersOnTheWay then test that form
 * against an archive through callbacks the backend supplies, so every backend applies the same
 * rules. placeAddedItem settles a clash for each added item from the job's overwrite choice, with
 * keptBothName supplying the free name.
 */
#include "edit/archive_edit.h"

#include "names/paths.h"

#include <system_error>

namespace nvx {

namespace fs = std::filesystem;

std::optional<std::string> editName(std::string_view name, bool backslashSeparates)
{
    std::optional<std::string> normal = normalisedEntryName(name, backslashSeparates);
    if (!normal)
        return std::nullopt;
    // Trailing slashes go after normalisation, so "a/b/" and "a/b" compare equal, and a name made
    // only of slashes ends up empty and is refused.
    while (!normal->empty() && normal->back() == '/')
        normal->pop_back();
    if (normal->empty() || *normal == ".")
        return std::nullopt;
    return normal;
}

bool isAtOrBelow(std::string_view name, std::string_view target)
{
    if (name.size() < target.size() || name.compare(0, target.size(), target) != 0)
        return false;
    // Matches whole elements only: "a/b" is below "a", but "ab" is not, because the byte after the
    // prefix must be '/' or the end of the name.
    return name.size() == target.size() || name[target.size()] == '/';
}

bool holdsAtOrBelow(const std::set<std::string> &names, const std::string &name)
{
    // Below "a" sorts "a/...", after "a" itself and before "a0".
    auto at = names.lower_bound(name);
    return at != names.end() && isAtOrBelow(*at, name);
}

std::string movedName(std::string_view name, std::string_view from, std::string_view to)
{
    // Expects `name` at or below `from` and swaps that prefix: moving "a/b/c" from "a/b" to "x"
    // gives "x/c".
    return std::string(to) + std::string(name.substr(from.size()));
}

std::string inputItemName(const fs::path &input)
{
    fs::path name = input.filename();
    // The filename of "dir/" is empty and that of "." or ".." is the dot itself, so the name comes
    // from the absolute, normalised path instead: "/x/y/.." normalises to "/x/", which has no
    // filename, so its parent "/x" gives "x".
    if (name.empty() || name == "." || name == "..") {
        // Errors are swallowed; a failed absolute() yields an empty path and so an empty item
        // name.
        std::error_code ec;
        fs::path full = fs::absolute(input, ec).lexically_normal();
        if (!full.has_filename())
            full = full.parent_path();
        name = full.filename();
    }
    return utf8Of(name);
}

std::string addedName(const EditRequest &request, const fs::path &input)
{
    const std::string item = inputItemName(input);
    // An input with no name stays "" rather than landing on the folder itself.
    if (item.empty())
        return item;
    return request.folder.empty() ? item : request.folder + '/' + item;
}

std::string keptBothName(const std::string &name,
                         const std::function<bool(const std::string &)> &taken)
{
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Examples: "d/report.txt" gives "d/report (1).txt"; ".bashrc" gives ".bashrc (1)"; in
    // "d.x/file" the dot lies before the base name, so the result is "d.x/file (1)".
    size_t dot = name.rfind('.');
    // A leading dot starts the name, not an extension.
    if (dot == std::string::npos || dot <= base)
        dot = name.size();
    // Ends only when `taken` rejects a candidate, counting up from 1.
    for (int n = 1;; ++n) {
        std::string candidate =
            name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
        if (!taken(candidate))
            return candidate;
    }
}

std::optional<std::string> placeAddedItem(const Job &job, const std::string &name,
                                          const std::function<bool(const std::string &)> &taken,
                                          bool &replacing)
{
    // Reset first, so a free name or a skip never leaves an earlier true behind.
    replacing = false;
    if (!taken(name))
        return name;
    switch (job.overwriteFor(name)) {
    case Overwrite::Replace:
        replacing = true;
        return name;
    case Overwrite::KeepBoth:
        return keptBothName(name, taken);
    // Any answer other than Replace or KeepBoth keeps the existing entry and reports it.
    default:
        job.reportRefusal(name, Refusal::KeptExisting);
        return std::nullopt;
    }
}

namespace {

int refuseName(const Job &job, std::string_view name)
{
    job.setFailureDetail("\"" + std::string(name) + "\" is no name for an entry");
    return InvalidRequest;
}

} // namespace

int checkEditRequest(const Job &job, EditRequest &request)
{
    using Op = EditRequest::Op;
    if (request.op == Op::Add) {
        if (request.inputs.empty())
            return InvalidRequest;
        if (!request.folder.empty()) {
            const std::optional<std::string> folder = editName(request.folder);
            if (!folder)
                return refuseName(job, request.folder);
            request.folder = *folder;
        }
        return Ok;
    }
    if (request.op == Op::Delete) {
        if (request.names.empty())
            return InvalidRequest;
        for (std::string &name : request.names) {
            const std::optional<std::string> clean = editName(name);
            if (!clean)
                return refuseName(job, name);
            name = *clean;
        }
        return Ok;
    }
    // Only Rename and NewFolder get past Add and Delete; Rename also checks `from`, then both
    // check `to`.
    if (request.op == Op::Rename) {
        const std::optional<std::string> from = editName(request.from);
        if (!from)
            return refuseName(job, request.from);
        request.from = *from;
    }
    const std::optional<std::string> to = editName(request.to);
    if (!to)
        return refuseName(job, request.to);
    request.to = *to;
    return Ok;
}

int checkAgainstEntries(const Job &job, const EditRequest &request,
                        const std::function<bool(const std::string &)> &taken)
{
    using Op = EditRequest::Op;
    auto missing = [&](const std::string &name) {
        job.setFailureDetail("\"" + name + "\" is not in the archive");
        return InvalidRequest;
    };
    auto occupied = [&](const std::string &name) {
        job.setFailureDetail("\"" + name + "\" is already in the archive");
        return InvalidRequest;
    };
    switch (request.op) {
    case Op::Delete:
        for (const std::string &name : request.names) {
            if (!taken(name))
                return missing(name);
        }
        return Ok;
    case Op::Rename:
        if (!taken(request.from))
            return missing(request.from);
        // Checked before the move-into-itself test, which a name equal to `from` would otherwise
        // fail.
        if (request.to == request.from)
            return Ok;
        // For example, renaming "a" to "a/b".
        if (isAtOrBelow(request.to, request.from)) {
            job.setFailureDetail("\"" + request.from + "\" cannot move into itself");
            return InvalidRequest;
        }
        return taken(request.to) ? occupied(request.to) : Ok;
    case Op::NewFolder:
        return taken(request.to) ? occupied(request.to) : Ok;
    case Op::Add:
        return Ok;
    }
    return Ok;
}

int checkFoldersOnTheWay(const Job &job, const EditRequest &request,
                         const std::function<bool(const std::string &)> &isFile)
{
    using Op = EditRequest::Op;
    // The folders to check are Add's target folder or the parent of `to`: "x/y/z" gives "x/y", and
    // "z" gives "", so nothing is checked. Delete leaves it empty.
    std::string inside;
    if (request.op == Op::Add)
        inside = request.folder;
    else if (request.op == Op::Rename || request.op == Op::NewFolder)
        inside = request.to.substr(0, request.to.rfind('/') == std::string::npos ? 0 : request.to.rfind('/'));
    // Tests each ancestor in turn, so "x/y" checks "x" and then "x/y". The search starts one past
    // the slash just found; the final npos takes the whole path and ends the loop.
    for (size_t end = 0; !inside.empty() && end != std::string::npos;) {
        end = inside.find('/', end + 1);
        const std::string folder = inside.substr(0, end);
        if (isFile(folder)) {
            job.setFailureDetail("\"" + folder + "\" is a file in the archive, not a folder");
            return InvalidRequest;
        }
    }
    return Ok;
}

} // namespace nvx
