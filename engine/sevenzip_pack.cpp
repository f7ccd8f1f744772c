// Packing password-protected 7z archives through the 7-Zip library.
#include "cancel.h"
#include "paths.h"
#include "sevenzip.h"
#include "sevenzip_objects.h"
#include "staged_archive.h"

#include <chrono>
#include <system_error>

namespace nvx {

using namespace p7;

namespace {

// Seconds since 1970 of the last write, floored, so a time with a fraction before 1970 rounds one
// second earlier. It is 0 when the time cannot be read.
std::int64_t modificationTime(const fs::path &path)
{
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec)
        return 0;
    // file_clock::to_sys turns the filesystem clock into the system clock, so the count is Unix
    // time.
    const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since1970).count();
}

// False when an input cannot go into the archive whole: it is missing (or a
// link that leads nowhere), it is neither a file nor a folder, or a folder
// cannot be listed. Packing then fails rather than leave it out silently.
bool collect(const std::u16string &archivePath, const fs::path &diskPath,
             std::vector<UpdateItem> &items, std::vector<fs::path> &openFolders)
{
    std::error_code ec;
    // fs::status follows links, so a link to a file packs the file's content, and a dangling link
    // fails here.
    const fs::file_status status = fs::status(diskPath, ec);
    if (ec || !fs::exists(status))
        return false;
    if (fs::is_directory(status)) {
        // A link back to a folder being walked would never end.
        const fs::path identity = fs::canonical(diskPath, ec);
        if (!ec) {
            for (const fs::path &open : openFolders) {
                // A folder already on the chain being walked adds no entry and still counts as
                // success.
                if (open == identity)
                    return true;
            }
        }
        // The folder's own entry goes before its contents, with no disk path and size 0.
        items.push_back({archivePath, std::string(), true, 0, modificationTime(diskPath)});
        // Pushed here and popped after the loop, so openFolders holds only the current chain of
        // ancestors. A folder reached twice without a loop is packed twice.
        if (!ec)
            openFolders.push_back(identity);
        bool complete = true;
        std::error_code walk;
        // The walk stops at the first child that fails. A listing error, seen as walk after the
        // loop, fails the whole folder.
        for (fs::directory_iterator it(diskPath, walk), end; !walk && it != end && complete;
             it.increment(walk)) {
            // Entries isPackOutput marks are left out as though absent, not counted as failures.
            if (isPackOutput(it->path()))
                continue;
            // Archive names always join with '/'. The filename passes through UTF-8 into UTF-16.
            complete = collect(archivePath + u'/' + utf16Of(utf8Of(it->path().filename())),
                               it->path(), items, openFolders);
        }
        if (!ec)
            openFolders.pop_back();
        return complete && !walk;
    }
    if (!fs::is_regular_file(status))
        return false;
    // The size read here is the one recorded for the entry.
    const std::uintmax_t size = fs::file_size(diskPath, ec);
    if (ec)
        return false;
    items.push_back({archivePath, utf8Of(diskPath), false, static_cast<std::int64_t>(size),
                     modificationTime(diskPath)});
    return true;
}

// The name an input enters the archive under: its final component, also
// when it is given as "folder/" or ".".
fs::path topLevelName(const fs::path &input)
{
    // "docs/" has an empty filename and "." has "." itself, so both fall back to the resolved
    // absolute path. For example, "." in /work/proj gives "proj", while "/" gives an empty name,
    // which packSevenZip fails.
    fs::path name = input.filename();
    if (name.empty() || name == "." || name == "..") {
        std::error_code ec;
        const fs::path whole = fs::weakly_canonical(fs::absolute(input, ec), ec);
        name = ec ? fs::path() : whole.filename();
    }
    return name;
}

// Returns Ok only after the staged archive has been committed over dest. Every failure returns a
// code and leaves dest as it was.
P7_CALLS_LIBRARY int pack(const std::vector<UpdateItem> &items, const fs::path &dest,
                          const std::string &password, ProgressFn progress, void *user)
{
    const CreateObjectFn createObject = libraryCreateObject();
    if (!createObject)
        return UnsupportedFormat;
    ComRef<p7::IOutArchive> handler;
    if (createObject(&p7::CLSID_Format7z, &p7::IID_IOutArchive, handler.putVoid()) != S_OK ||
        !handler)
        return InvalidRequest;

    ComRef<p7::ISetProperties> properties;
    // Setting properties is best effort: a handler without ISetProperties, or a failed
    // SetProperties, still packs.
    if (handler->QueryInterface(&p7::IID_ISetProperties, properties.putVoid()) == S_OK &&
        properties) {
        // Header encryption off: entry names stay readable without the password.
        const wchar_t *names[] = {L"he"};
        PROPVARIANT value{};
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_FALSE;
        properties->SetProperties(names, &value, 1);
        properties.reset();
    }
    if (items.empty())
        return InvalidRequest;

    // The archive is written to a staging file, and dest is touched only by commit.
    StagedArchive staged(dest);
    if (!staged.isOpen())
        return staged.refuse();
    FileHandle file = openFile(staged.path(), "w+b");
    if (!file)
        return CannotOpen;
    ComRef<OutStream> stream(new OutStream(file.get(), currentCancelFlag()));
    ComRef<UpdateCallback> callback(new UpdateCallback(items, utf16Of(password), progress, user));
    const HRESULT hr = handler->UpdateItems(stream.get(), static_cast<std::uint32_t>(items.size()),
                                            callback.get());
    // Read before the callback is released.
    const bool cancelled = callback->cancelled();
    // Every reference that was handed the raw FILE pointer is dropped before fclose.
    callback.reset();
    stream.reset();
    handler.reset();
    // fclose flushes buffered data, so its result is part of success. release() stops FileHandle
    // from closing the same FILE again.
    const bool closed = std::fclose(file.release()) == 0;

    // On any failure the StagedArchive destructor deletes the staging file.
    if (hr != S_OK || !closed || cancelled)
        return WriteFailed;
    if (!staged.commit())
        return staged.refuse();
    // Progress reaches 1.0 only once the archive has its final name.
    if (progress)
        progress(1.0, user);
    return Ok;
}

} // namespace

bool collectUpdateItems(const std::u16string &archivePath, const fs::path &diskPath,
                        std::vector<UpdateItem> &items)
{
    // A fresh ancestor chain for each top-level input.
    std::vector<fs::path> openFolders;
    return collect(archivePath, diskPath, items, openFolders);
}

int packSevenZipItems(const std::vector<UpdateItem> &items, const fs::path &dest,
                      const std::string &password, ProgressFn progress, void *user)
{
    // This path always encrypts: an empty password is refused before anything else happens.
    if (password.empty())
        return InvalidRequest;
    // Any std::exception from pack becomes WriteFailed instead of leaving this function.
    try {
        return pack(items, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int packSevenZip(const std::vector<fs::path> &inputs, const fs::path &dest,
                 const std::string &password, ProgressFn progress, void *user)
{
    if (inputs.empty() || password.empty())
        return InvalidRequest;
    if (!sevenZipLibrary().available())
        return UnsupportedFormat;
    try {
        std::vector<UpdateItem> items;
        for (const fs::path &input : inputs) {
            if (isPackOutput(input))
                continue;
            const fs::path name = topLevelName(input);
            // All inputs are walked before anything is written. One failing input fails the whole
            // pack with WriteFailed.
            if (name.empty() || !collectUpdateItems(utf16Of(utf8Of(name)), input, items))
                return WriteFailed;
        }
        return packSevenZipItems(items, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
