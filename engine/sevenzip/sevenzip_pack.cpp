// Packing password-protected 7z archives through the 7-Zip library.
#include "pack/pack_sources.h"

#include "job/job.h"
#include "names/paths.h"
#include "sevenzip/sevenzip.h"
#include "sevenzip/sevenzip_objects.h"
#include "zip/staged_archive.h"

#include <system_error>
#include <utility>

namespace nvx {

using namespace p7;

namespace {

// False, with the failure detail set, when an input cannot go into the
// archive whole: something in it is missing or unreadable, or is neither a
// file, a folder nor a link. Packing then fails rather than leave it out
// silently. A link is an item of its own, never followed.
bool collect(Job &job, const std::u16string &archivePath, const fs::path &diskPath,
             std::vector<UpdateItem> &items)
{
    // Every kind of input gets the same path, mtime and mode; the type picked here decides whether
    // the input is refused, becomes one item, or becomes a folder item followed by its contents.
    const SourceInfo info = inspectSource(diskPath);
    UpdateItem item;
    item.archivePath = archivePath;
    item.mtime = info.mtime;
    item.mode = info.mode;
    switch (info.type) {
    case SourceType::Missing:
        failToRead(job, diskPath, info.error);
        return false;
    case SourceType::Special:
        failToRead(job, diskPath, "not a regular file, folder or link");
        return false;
    case SourceType::Link:
        // The target text is the item's data, so its size is the target's length: a target such as
        // "../lib" gives a size of 6.
        if (!readLinkTarget(job, diskPath, item.linkTarget))
            return false;
        item.diskPath = utf8Of(diskPath);
        item.isLink = true;
        item.size = static_cast<std::int64_t>(item.linkTarget.size());
        items.push_back(std::move(item));
        return true;
    case SourceType::File: {
        // Opened now so that a file that cannot be read is named here; the
        // library reads it later on a thread of its own.
        const OpenedSource opened = openSource(job, diskPath, false);
        // The size recorded is the one seen now; the stream that reads the file later delivers
        // exactly that many bytes.
        if (!opened.file)
            return false;
        item.diskPath = utf8Of(diskPath);
        item.size = opened.info.size;
        items.push_back(std::move(item));
        return true;
    }
    case SourceType::Folder:
        break;
    }
    // The folder's own item goes in before its children, so a parent always precedes its entries
    // in `items`.
    item.isDir = true;
    items.push_back(std::move(item));
    std::error_code walk;
    for (const fs::path &child : folderEntries(diskPath, walk)) {
        // Skips the archive being written, so a destination inside an input folder is not packed
        // into itself.
        if (job.isPackOutput(child))
            continue;
        // A child's name is its parent's name, a '/', then its own: "docs" and "a.txt" give
        // "docs/a.txt". A failure anywhere below stops the whole collection.
        if (!collect(job, archivePath + u'/' + utf16Of(utf8Of(child.filename())), child, items))
            return false;
    }
    // An error while listing the folder counts as a failure even after the entries that were
    // listed went in.
    if (walk) {
        failToRead(job, diskPath, walk.value());
        return false;
    }
    return true;
}

// The name an input enters the archive under: its final component, also
// when it is given as "folder/" or ".".
fs::path topLevelName(const fs::path &input)
{
    fs::path name = input.filename();
    // "folder/" has an empty filename and "." or ".." name no real component, so the path is
    // resolved and its last component taken; a root resolves to an empty name, which the caller
    // refuses.
    if (name.empty() || name == "." || name == "..") {
        std::error_code ec;
        const fs::path whole = fs::weakly_canonical(fs::absolute(input, ec), ec);
        name = ec ? fs::path() : whole.filename();
    }
    return name;
}

P7_CALLS_LIBRARY int pack(Job &job, const std::vector<UpdateItem> &items, const fs::path &dest,
                          const std::string &password, ProgressFn progress, void *user)
{
    // Without the library nothing is created and the result is UnsupportedFormat.
    const CreateObjectFn createObject = libraryCreateObject();
    if (!createObject)
        return UnsupportedFormat;
    ComRef<p7::IOutArchive> handler;
    if (createObject(&p7::CLSID_Format7z, &p7::IID_IOutArchive, handler.putVoid()) != S_OK ||
        !handler)
        return InvalidRequest;

    setHeaderEncryption(*handler.get(), false);
    // Also reached when every input was skipped as the pack output itself.
    if (items.empty())
        return InvalidRequest;

    // The archive is written at the staged path and reaches `dest` only through `commit()` after
    // success.
    StagedArchive staged(job, dest);
    if (!staged.isOpen())
        return staged.refuse();
    // "w+b" truncates and allows reading as well as writing; the library may seek back through
    // OutStream.
    FileHandle file = openFile(staged.path(), "w+b");
    if (!file)
        return CannotOpen;
    // OutStream only borrows the FILE; the handle keeps ownership until the explicit close below.
    ComRef<OutStream> stream(new OutStream(file.get(), job.cancelFlag()));
    ComRef<UpdateCallback> callback(new UpdateCallback(job, items, utf16Of(password), progress, user));
    const HRESULT hr = handler->UpdateItems(stream.get(), static_cast<std::uint32_t>(items.size()),
                                            callback.get());
    // Read before the callback is released; the notes are told here on the caller's thread, after
    // the library's threads are done.
    const bool cancelled = callback->cancelled();
    callback->tellNotes();
    // Callback, stream and handler are released before the file is closed, so no library object
    // still points at the FILE.
    callback.reset();
    stream.reset();
    handler.reset();
    // Closed by hand so that a failed final flush is seen and turns into WriteFailed.
    const bool closed = std::fclose(file.release()) == 0;

    // A raised cancel flag fails the pack even when UpdateItems returned S_OK; the staged file is
    // then never committed.
    if (hr != S_OK || !closed || cancelled)
        return WriteFailed;
    if (!staged.commit())
        return staged.refuse();
    // The final 1.0 is reported only after the archive is in place.
    if (progress)
        progress(1.0, user);
    return Ok;
}

} // namespace

P7_CALLS_LIBRARY void setHeaderEncryption(p7::IOutArchive &handler, bool encrypted)
{
    ComRef<p7::ISetProperties> properties;
    if (handler.QueryInterface(&p7::IID_ISetProperties, properties.putVoid()) == S_OK &&
        properties) {
        // The result of SetProperties is not checked, and a handler without ISetProperties is left
        // as it is.
        const wchar_t *names[] = {L"he"};
        PROPVARIANT value{};
        value.vt = VT_BOOL;
        value.boolVal = encrypted ? VARIANT_TRUE : VARIANT_FALSE;
        properties->SetProperties(names, &value, 1);
    }
}

bool collectUpdateItems(Job &job, const std::u16string &archivePath, const fs::path &diskPath,
                        std::vector<UpdateItem> &items)
{
    return collect(job, archivePath, diskPath, items);
}

int packSevenZipItems(Job &job, const std::vector<UpdateItem> &items, const fs::path &dest,
                      const std::string &password, ProgressFn progress, void *user)
{
    // A password is required; an empty one is refused before any work.
    if (password.empty())
        return InvalidRequest;
    try {
        return pack(job, items, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int packSevenZip(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest,
                 const std::string &password, ProgressFn progress, void *user)
{
    if (inputs.empty() || password.empty())
        return InvalidRequest;
    if (!sevenZipLibrary().available())
        return UnsupportedFormat;
    try {
        job.clearFailureDetail();
        // A nonzero code from the missing-input check is returned as it is.
        if (const int missing = refuseMissingInputs(job, inputs); missing != Ok)
            return missing;
        std::vector<UpdateItem> items;
        for (const fs::path &input : inputs) {
            if (job.isPackOutput(input))
                continue;
            const fs::path name = topLevelName(input);
            // An input whose name resolves to nothing fails the whole pack instead of being left
            // out.
            if (name.empty() || !collectUpdateItems(job, utf16Of(utf8Of(name)), input, items))
                return WriteFailed;
        }
        return packSevenZipItems(job, items, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
