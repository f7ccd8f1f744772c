// Changing a 7z archive through the 7-Zip library's update: the archive is
// opened, and the library writes a new one in which every item that stays is
// copied as it is (a solid block that loses an item is packed again by the
// library, which the format needs), renamed items take their new names and
// added items are packed.
#include "edit/archive_edit.h"

#include "names/paths.h"
#include "sevenzip/sevenzip.h"
#include "sevenzip/sevenzip_objects.h"
#include "zip/staged_archive.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <system_error>

namespace nvx {

using namespace p7;

namespace {

// The archive's items as the library numbers them: names, dropped and folders are parallel,
// indexed by item index, while all holds the names still present and changes as the plan drops and
// adds, so later checks in the same request see earlier steps.
struct Items {
    std::vector<std::string> names; // as editName gives them, "" for none
    std::vector<bool> dropped;
    std::vector<bool> folders;
    std::set<std::string> all;
    std::set<std::string> files; // what is not a folder
    bool encrypted = false;
};

// An item whose name editName refuses keeps its slot as "" so indexes stay aligned, but enters
// neither set, so no check, drop or rename ever touches it. It is still copied into the new
// archive.
P7_CALLS_LIBRARY Items readItems(p7::IInArchive &handler, std::uint32_t count)
{
    Items items;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = editName(sevenZipItemName(handler, i)).value_or(std::string());
        const bool folder = sevenZipItemFlag(handler, i, kpidIsDir);
        if (!name.empty())
            items.all.insert(name);
        if (!name.empty() && !folder)
            items.files.insert(name);
        items.names.push_back(std::move(name));
        items.folders.push_back(folder);
        // One encrypted item marks the whole archive. Once it is true, the later items are not
        // asked.
        items.encrypted = items.encrypted || sevenZipItemFlag(handler, i, kpidEncrypted);
    }
    items.dropped.assign(count, false);
    return items;
}

// Marks the named item and every item isAtOrBelow counts under it, and takes their names out of
// all. Nameless items are never dropped.
void dropAtOrBelow(Items &items, const std::string &name)
{
    for (size_t i = 0; i < items.names.size(); ++i) {
        if (!items.names[i].empty() && isAtOrBelow(items.names[i], name)) {
            items.dropped[i] = true;
            items.all.erase(items.names[i]);
        }
    }
}

// The items of the new archive; `changed` says whether it differs.
int plan(Job &job, Items &old, const EditRequest &request, std::vector<UpdateItem> &items,
         bool &changed)
{
    using Op = EditRequest::Op;
    // Reads old.all by reference, so names dropped or inserted further down change its later
    // answers.
    auto taken = [&](const std::string &name) { return holdsAtOrBelow(old.all, name); };
    // Both checks run before anything in old is changed, so a refused request leaves the plan
    // empty.
    if (const int check = checkAgainstEntries(job, request, taken); check != Ok)
        return check;
    if (const int check = checkFoldersOnTheWay(
            job, request, [&](const std::string &name) { return old.files.count(name) > 0; });
        check != Ok)
        return check;
    std::vector<UpdateItem> added;
    switch (request.op) {
    case Op::Delete:
        for (const std::string &name : request.names)
            dropAtOrBelow(old, name);
        changed = true;
        break;
    case Op::Rename:
        // Renaming a name to itself is no change, and change then returns Ok without writing.
        changed = request.from != request.to;
        break;
    case Op::NewFolder: {
        UpdateItem folder;
        folder.archivePath = utf16Of(request.to);
        folder.isDir = true;
        folder.mode = 0755;
        folder.mtime = static_cast<std::int64_t>(std::time(nullptr));
        added.push_back(std::move(folder));
        changed = true;
        break;
    }
    case Op::Add:
        // Each input is judged against names placed by the inputs before it.
        for (const fs::path &input : request.inputs) {
            // The archive itself is never added to itself.
            if (job.isPackOutput(input))
                continue;
            // One input without a usable name fails the whole request. An input placeAddedItem
            // declines is only skipped.
            const std::string name = addedName(request, input);
            if (name.empty())
                return InvalidRequest;
            bool replacing = false;
            const std::optional<std::string> placed = placeAddedItem(job, name, taken, replacing);
            if (!placed)
                continue;
            // What is being replaced is dropped so that the old items do not stay beside the new
            // ones under the same name.
            if (replacing)
                dropAtOrBelow(old, name);
            if (!collectUpdateItems(job, utf16Of(*placed), input, added))
                return WriteFailed;
            old.all.insert(*placed);
            changed = true;
        }
        break;
    }
    // Surviving items come first, in their old order, each by its index. Added items follow them,
    // so itemCount is survivors plus additions. For example, with four items of which two are
    // dropped and one input adding a file, three items are written.
    for (size_t i = 0; i < old.names.size(); ++i) {
        if (old.dropped[i])
            continue;
        UpdateItem item;
        item.kept = static_cast<std::int64_t>(i);
        item.isDir = old.folders[i];
        // Every item at or below request.from takes the name movedName gives it. All other items
        // keep theirs.
        if (request.op == Op::Rename && changed && !old.names[i].empty() &&
            isAtOrBelow(old.names[i], request.from)) {
            item.archivePath = utf16Of(movedName(old.names[i], request.from, request.to));
            item.renamed = true;
        }
        items.push_back(std::move(item));
    }
    for (UpdateItem &item : added)
        items.push_back(std::move(item));
    return Ok;
}

P7_CALLS_LIBRARY int change(Job &job, const fs::path &path, const EditRequest &request)
{
    const std::string &password = request.password;
    OpenedArchive opened;
    if (const int opening = openSevenZipArchive(job, p7::CLSID_Format7z, path, password, opened);
        opening != Ok)
        return opening;
    Items old = readItems(*opened.handler.get(), opened.count);
    // The password is proved only when the archive has encrypted items and a password was given.
    // Without one, only Add is refused.
    if (old.encrypted && !password.empty() && !sevenZipPasswordOpens(path, password)) {
        job.setFailureDetail("the password does not open the archive");
        return WrongPasswordOrCorrupt;
    }
    // Added items are encrypted as the archive's are, with its own password.
    if (old.encrypted && password.empty() && request.op == EditRequest::Op::Add) {
        job.setFailureDetail("adding to an encrypted archive needs its password");
        return WrongPasswordOrCorrupt;
    }
    // Registered before plan so that isPackOutput skips the archive when it is given as an input
    // to add.
    job.rememberPackOutput(path);
    std::vector<UpdateItem> items;
    bool changed = false;
    // A failed plan returns its error. An unchanged plan returns Ok and leaves the file untouched.
    if (const int planned = plan(job, old, request, items, changed); planned != Ok || !changed)
        return planned;

    ComRef<p7::IOutArchive> out;
    if (opened.handler->QueryInterface(&p7::IID_IOutArchive, out.putVoid()) != S_OK || !out)
        return UnsupportedFormat;
    // Names that were hidden behind the password stay hidden.
    setHeaderEncryption(*out.get(), opened.openCb->passwordAsked());
    // The new archive is written to a staged path and takes the archive's place only at commit.
    StagedArchive staged(job, path);
    if (!staged.isOpen())
        return staged.refuse();
    FileHandle file = openFile(staged.path(), "w+b");
    if (!file)
        return CannotOpen;
    ComRef<OutStream> stream(new OutStream(file.get(), job.cancelFlag()));
    const auto itemCount = static_cast<std::uint32_t>(items.size());
    ComRef<UpdateCallback> callback(new UpdateCallback(job, std::move(items), utf16Of(password),
                                                       request.progress, request.user,
                                                       opened.handler.get()));
    const HRESULT hr = out->UpdateItems(stream.get(), itemCount, callback.get());
    const bool cancelled = callback->cancelled();
    callback->tellNotes();
    // Released in order: the library's objects first, then the opened archive's stream, so that
    // the old file is closed before commit renames over it.
    callback.reset();
    stream.reset();
    out.reset();
    // The archive's file closes before the new one takes its name.
    opened.handler.reset();
    opened.openCb.reset();
    opened.stream.reset();
    // A failed close counts as a failed write.
    const bool closed = std::fclose(file.release()) == 0;
    if (hr != S_OK || !closed || cancelled) {
        // A detail already set, such as one from the callback, is kept. A cancellation gets none.
        if (job.failureDetail().empty() && hr != S_OK && !cancelled)
            job.setFailureDetail("the 7-Zip library could not write the changed archive");
        return WriteFailed;
    }
    if (!staged.commit())
        return staged.refuse();
    request.report(1.0);
    return Ok;
}

} // namespace

int editSevenZip(Job &job, const fs::path &archive, const EditRequest &request)
{
    if (!sevenZipLibrary().available()) {
        job.setFailureDetail("changing a 7z archive needs the 7-Zip library");
        return UnsupportedFormat;
    }
    try {
        // The error_code form does not throw. A missing path or one that is not a regular file
        // gives CannotOpen.
        std::error_code ec;
        if (!fs::is_regular_file(archive, ec))
            return CannotOpen;
        return change(job, archive, request);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
