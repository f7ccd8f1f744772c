// Extracting 7z archives through the 7-Zip library.
#include "cancel.h"
#include "output_file.h"
#include "paths.h"
#include "sevenzip.h"
#include "sevenzip_objects.h"

#include <memory>
#include <new>
#include <system_error>

namespace nvx {

using namespace p7;

namespace {

// How far Open looks for the start of the archive (an archive behind a stub).
constexpr std::uint64_t maxStartSearch = 8388608;

// Only a BSTR path is used; a failed call or any other type gives an empty name, and an unnamed
// item is not extracted.
P7_CALLS_LIBRARY std::string itemName(p7::IInArchive &handler, std::uint32_t index)
{
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    std::string name;
    if (handler.GetProperty(index, kpidPath, &value) == S_OK && value.vt == VT_BSTR)
        name = utf8OfLibraryText(value.bstrVal);
    // The variant starts as VT_EMPTY, so it is cleared on every path, whether or not GetProperty
    // filled it.
    clearLibraryVariant(value);
    return name;
}

P7_CALLS_LIBRARY bool itemIsDir(p7::IInArchive &handler, std::uint32_t index)
{
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    // A missing or non-boolean property counts as not a folder.
    const bool isDir = handler.GetProperty(index, kpidIsDir, &value) == S_OK &&
                       value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
    clearLibraryVariant(value);
    return isDir;
}

P7_CALLS_LIBRARY int extract(const fs::path &archive, const fs::path &destDir,
                             const std::string &password, ProgressFn progress, void *user)
{
    const CreateObjectFn createObject = libraryCreateObject();
    if (!createObject)
        return UnsupportedFormat;
    ComRef<p7::IInArchive> handler;
    if (createObject(&p7::CLSID_Format7z, &p7::IID_IInArchive, handler.putVoid()) != S_OK ||
        !handler)
        return InvalidRequest;

    FileHandle file = openFile(archive, "rb");
    if (!file)
        return CannotOpen;
    ComRef<ArcInStream> stream(new ArcInStream(std::move(file), currentCancelFlag()));
    ComRef<OpenCb> openCb(new OpenCb(utf16Of(password)));
    // Headers encrypted with another password fail here.
    if (handler->Open(stream.get(), &maxStartSearch, openCb.get()) != S_OK)
        return cancelRequested() ? WriteFailed : CannotOpen;

    // When the count cannot be read the archive is treated as empty and Extract still runs with no
    // targets.
    std::uint32_t count = 0;
    if (handler->GetNumberOfItems(&count) != S_OK)
        count = 0;
    auto dest = std::make_shared<ExtractDestination>(destDir);
    if (!dest->isOpen())
        return WriteFailed;

    // Targets are indexed by the library's item index; `extract` is false for an unnamed item or a
    // name the destination refuses.
    std::vector<ExtractTarget> targets(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = itemName(*handler.get(), i);
        const bool isDir = itemIsDir(*handler.get(), i);
        const bool extract = !name.empty() && dest->accepts(name);
        targets[i] = {std::move(name), isDir, extract};
    }

    ComRef<ExtractCb> callback(
        new ExtractCb(std::move(targets), dest, utf16Of(password), progress, user));
    // Null indices with 0xFFFFFFFF ask for every item; the 0 asks for extraction rather than a
    // test.
    const HRESULT hr = handler->Extract(nullptr, 0xFFFFFFFFu, 0, callback.get());
    // Runs before the results are read, so a file left open by an early stop is dropped rather
    // than kept under its name.
    callback->discardUnfinished();
    const bool failed = callback->failed();
    const bool cancelled = callback->cancelled();
    callback.reset();
    // The callback goes first, then the handler is closed and released before the stream it reads
    // from.
    handler->Close();
    handler.reset();
    openCb.reset();
    stream.reset();

    // Cancellation is checked first, so a cancelled run is never reported as a wrong password.
    if (cancelled)
        return WriteFailed;
    if (hr != S_OK || failed)
        return WrongPasswordOrCorrupt;
    if (progress)
        progress(1.0, user);
    return Ok;
}

} // namespace

int extractSevenZip(const fs::path &archive, const fs::path &destDir, const std::string &password,
                    ProgressFn progress, void *user)
{
    try {
        return extract(archive, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WrongPasswordOrCorrupt;
    }
}

} // namespace nvx
