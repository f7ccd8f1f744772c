// Extracting 7z archives through the 7-Zip library.
#include "listing.h"

#include "job/job.h"
#include "output/output_file.h"
#include "names/paths.h"
#include "sevenzip/sevenzip.h"
#include "sevenzip/sevenzip_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <system_error>

namespace nvx {

using namespace p7;

namespace {

// How far Open looks for the start of the archive (an archive behind a stub).
constexpr std::uint64_t maxStartSearch = 8388608;

} // namespace

P7_CALLS_LIBRARY std::string sevenZipItemName(p7::IInArchive &handler, std::uint32_t index)
{
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    std::string name;
    if (handler.GetProperty(index, kpidPath, &value) == S_OK && value.vt == VT_BSTR)
        name = utf8OfLibraryText(value.bstrVal);
    clearLibraryVariant(value);
#ifdef _WIN32
    // The library on Windows puts '\' between a name's elements; the engine's names use '/'.
    std::replace(name.begin(), name.end(), '\\', '/');
#endif
    return name;
}

P7_CALLS_LIBRARY bool sevenZipItemFlag(p7::IInArchive &handler, std::uint32_t index, PROPID id)
{
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    const bool set = handler.GetProperty(index, id, &value) == S_OK && value.vt == VT_BOOL &&
                     value.boolVal != VARIANT_FALSE;
    clearLibraryVariant(value);
    return set;
}

namespace {

// The mode (with the Unix extension the library's Unix builds write) and
// the modification time of an item.
P7_CALLS_LIBRARY EntryMetadata itemMetadata(p7::IInArchive &handler, std::uint32_t index,
                                            bool &isLink)
{
    constexpr std::uint32_t unixExtension = 0x8000;
    constexpr std::uint32_t typeBits = 0170000;
    constexpr std::uint32_t symbolicLink = 0120000;
    EntryMetadata metadata;
    isLink = false;
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    if (handler.GetProperty(index, kpidAttrib, &value) == S_OK && value.vt == VT_UI4 &&
        (value.ulVal & unixExtension)) {
        const std::uint32_t mode = value.ulVal >> 16;
        isLink = (mode & typeBits) == symbolicLink;
        if ((mode & 07777) != 0)
            metadata.mode = static_cast<int>(mode & 07777);
    }
    clearLibraryVariant(value);
    value.vt = VT_EMPTY;
    if (handler.GetProperty(index, kpidMTime, &value) == S_OK && value.vt == VT_FILETIME) {
        // 100-ns steps since 1601.
        constexpr std::int64_t epochOffset = 116444736000000000;
        const std::int64_t ticks =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(value.filetime.dwHighDateTime)
                                       << 32) |
                                      value.filetime.dwLowDateTime) -
            epochOffset;
        metadata.hasTime = true;
        metadata.seconds = ticks / 10000000;
        metadata.nanoseconds = static_cast<long>(ticks % 10000000) * 100;
        if (metadata.nanoseconds < 0) {
            metadata.seconds -= 1;
            metadata.nanoseconds += 1000000000;
        }
    }
    clearLibraryVariant(value);
    return metadata;
}

// Why a file the library would not open failed: a 7z whose start header
// promises more than the file holds is cut short, one whose encrypted headers
// took the password is a wrong password (or damage past it), any other 7z is
// damaged; the rest cannot be opened at all.
int openFailure(const Job &job, const fs::path &archive, bool passwordAsked)
{
    if (passwordAsked) {
        job.setFailureDetail("wrong password, or the archive's encrypted headers are damaged");
        return WrongPasswordOrCorrupt;
    }
    unsigned char head[32] = {};
    FileHandle file = openFile(archive, "rb");
    static const unsigned char signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (!file || std::fread(head, 1, sizeof(head), file.get()) != sizeof(head) ||
        std::memcmp(head, signature, sizeof(signature)) != 0)
        return CannotOpen;
    const auto le64 = [&head](int at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | head[at + i];
        return v;
    };
    std::error_code ec;
    const std::uint64_t size = fs::file_size(archive, ec);
    const std::uint64_t offset = le64(12);
    const std::uint64_t length = le64(20);
    const bool cut = !ec && (offset > size || length > size || sizeof(head) + offset + length > size);
    job.setFailureDetail(cut ? "the archive is cut short" : "the archive's headers are damaged");
    return WrongPasswordOrCorrupt;
}

} // namespace

P7_CALLS_LIBRARY int openSevenZipArchive(const Job &job, const GUID &format, const fs::path &archive,
                                         const std::string &password, OpenedArchive &opened)
{
    const CreateObjectFn createObject = libraryCreateObject();
    if (!createObject)
        return UnsupportedFormat;
    if (createObject(&format, &p7::IID_IInArchive, opened.handler.putVoid()) != S_OK ||
        !opened.handler)
        return InvalidRequest;
    FileHandle file = openFile(archive, "rb");
    if (!file)
        return CannotOpen;
    *opened.stream.put() = new ArcInStream(std::move(file), job.cancelFlag());
    *opened.openCb.put() = new OpenCb(job, utf16Of(password));
    // Headers encrypted with another password fail here.
    if (opened.handler->Open(opened.stream.get(), &maxStartSearch, opened.openCb.get()) != S_OK) {
        if (job.cancelRequested())
            return WriteFailed;
        return openFailure(job, archive, opened.openCb->passwordAsked());
    }
    if (opened.handler->GetNumberOfItems(&opened.count) != S_OK)
        opened.count = 0;
    return Ok;
}

namespace {

// A size property of an item; -1 when the archive does not give it.
P7_CALLS_LIBRARY std::int64_t itemSize(p7::IInArchive &handler, std::uint32_t index, PROPID id)
{
    PROPVARIANT value{};
    value.vt = VT_EMPTY;
    std::int64_t size = -1;
    if (handler.GetProperty(index, id, &value) == S_OK && value.vt == VT_UI8) {
#ifdef _WIN32
        size = static_cast<std::int64_t>(value.uhVal.QuadPart);
#else
        size = static_cast<std::int64_t>(value.uhVal);
#endif
    }
    clearLibraryVariant(value);
    return size;
}

void noteLinkOutside(const char *entryName, Refusal why, void *user)
{
    if (why == Refusal::LinkOutside)
        static_cast<std::set<std::string> *>(user)->insert(entryName);
}

// Up to this much content in all, the links' targets are read for the listing;
// in a solid block that decodes what comes before them, which a listing of a
// large archive should not wait for (extraction judges them anyway).
constexpr std::int64_t linkCheckLimit = std::int64_t{64} << 20;

// The links whose target leads out of the destination: a link's target is its
// item's data, so the links alone are extracted in a dry run.
P7_CALLS_LIBRARY std::set<std::string> linksOutside(const Job &job, p7::IInArchive &handler, std::uint32_t count,
                                                    const std::string &password)
{
    std::set<std::string> outside;
    std::vector<ExtractTarget> targets(count);
    std::vector<std::uint32_t> links;
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        total += std::max<std::int64_t>(0, itemSize(handler, i, kpidSize));
    if (total > linkCheckLimit)
        return outside;
    for (std::uint32_t i = 0; i < count; ++i) {
        bool isLink = false;
        const EntryMetadata metadata = itemMetadata(handler, i, isLink);
        if (!isLink || sevenZipItemFlag(handler, i, kpidIsDir) || sevenZipItemFlag(handler, i, kpidEncrypted))
            continue;
        std::string name = sevenZipItemName(handler, i);
        if (name.empty())
            continue;
        targets[i] = {std::move(name), false, true, true, metadata};
        links.push_back(i);
    }
    if (links.empty())
        return outside;
    // A job of its own: the links are judged, nothing is written, and only
    // the refusals for leading outside are heard.
    Job linkCheck;
    linkCheck.setCancelFlag(job.cancelFlag());
    linkCheck.setRefusalReporter(&noteLinkOutside, &outside);
    linkCheck.setDryRun(nullptr, nullptr);
    auto dest = std::make_shared<ExtractDestination>(linkCheck, systemTempDir());
    ComRef<ExtractCb> callback(new ExtractCb(linkCheck, std::move(targets), dest,
                                             utf16Of(password), nullptr, nullptr));
    handler.Extract(links.data(), static_cast<std::uint32_t>(links.size()), 0, callback.get());
    callback->discardUnfinished();
    return outside;
}

P7_CALLS_LIBRARY int list(const Job &job, const GUID &format, const fs::path &archive,
                          const std::string &password, const EntrySink &sink)
{
    OpenedArchive opened;
    if (const int opening = openSevenZipArchive(job, format, archive, password, opened); opening != Ok)
        return opening;
    p7::IInArchive &handler = *opened.handler.get();
    const std::set<std::string> outside = sameId(format, p7::CLSID_Format7z)
                                              ? linksOutside(job, handler, opened.count, password)
                                              : std::set<std::string>();
    int result = Ok;
    for (std::uint32_t i = 0; i < opened.count && result == Ok; ++i) {
        if (job.cancelRequested()) {
            result = WriteFailed;
            break;
        }
        ListedEntry listed;
        listed.name = sevenZipItemName(handler, i);
        const bool isDir = sevenZipItemFlag(handler, i, kpidIsDir);
        bool isLink = false;
        const EntryMetadata metadata = itemMetadata(handler, i, isLink);
        listed.kind = isDir ? EntryFolder : isLink ? EntryLink : EntryFile;
        listed.size = isDir ? -1 : itemSize(handler, i, kpidSize);
        listed.packedSize = itemSize(handler, i, kpidPackSize);
        listed.hasTime = metadata.hasTime;
        listed.mtime = metadata.seconds;
        listed.encrypted = sevenZipItemFlag(handler, i, kpidEncrypted);
        listed.linkOutside = isLink && outside.count(listed.name) > 0;
        if (!sink(listed))
            result = WriteFailed;
    }
    handler.Close();
    return result;
}

P7_CALLS_LIBRARY bool passwordPasses(const fs::path &archive, const std::string &password)
{
    const Job job; // a probe: nothing to cancel, nothing to report
    OpenedArchive opened;
    if (openSevenZipArchive(job, p7::CLSID_Format7z, archive, password, opened) != Ok)
        return false;
    p7::IInArchive &handler = *opened.handler.get();
    bool passes = false;
    for (std::uint32_t i = 0; i < opened.count; ++i) {
        if (sevenZipItemFlag(handler, i, kpidIsDir) || !sevenZipItemFlag(handler, i, kpidEncrypted))
            continue;
        // Test mode: the library asks for no stream and writes nothing; a wrong key
        // shows as a data or CRC error of the item.
        ComRef<ExtractCb> callback(
            new ExtractCb(job, {}, nullptr, utf16Of(password), nullptr, nullptr));
        const HRESULT hr = handler.Extract(&i, 1, 1, callback.get());
        passes = hr == S_OK && !callback->failed();
        break;
    }
    handler.Close();
    return passes;
}

P7_CALLS_LIBRARY int extract(const Job &job, const GUID &format, const fs::path &archive, const fs::path &destDir,
                             const std::string &password, ProgressFn progress, void *user)
{
    OpenedArchive opened;
    if (const int opening = openSevenZipArchive(job, format, archive, password, opened); opening != Ok)
        return opening;
    ComRef<p7::IInArchive> &handler = opened.handler;
    const std::uint32_t count = opened.count;
    auto dest = std::make_shared<ExtractDestination>(job, destDir);
    if (!dest->isOpen())
        return reportWriteFailure(*dest);

    std::vector<ExtractTarget> targets(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = sevenZipItemName(*handler.get(), i);
        const bool isDir = sevenZipItemFlag(*handler.get(), i, kpidIsDir);
        const bool extract = !name.empty() && dest->accepts(name);
        bool isLink = false;
        const EntryMetadata metadata = itemMetadata(*handler.get(), i, isLink);
        targets[i] = {std::move(name), isDir, extract, isLink && !isDir, metadata};
    }

    ComRef<ExtractCb> callback(
        new ExtractCb(job, std::move(targets), dest, utf16Of(password), progress, user));
    const HRESULT hr = handler->Extract(nullptr, 0xFFFFFFFFu, 0, callback.get());
    callback->discardUnfinished();
    const bool failed = callback->failed();
    const bool unsupported = callback->unsupportedMethod();
    const bool cancelled = callback->cancelled();
    callback.reset();
    handler->Close();
    handler.reset();

    if (cancelled)
        return WriteFailed;
    // A failed write stops the library too: it is the cause, not damage.
    if (dest->writeFailure())
        return reportWriteFailure(*dest);
    if (unsupported)
        return UnsupportedFormat;
    if (hr != S_OK || failed)
        return WrongPasswordOrCorrupt;
    if (progress)
        progress(1.0, user);
    return Ok;
}

} // namespace

int extractSevenZip(Job &job, const fs::path &archive, const fs::path &destDir, const std::string &password,
                    ProgressFn progress, void *user)
{
    try {
        return extract(job, p7::CLSID_Format7z, archive, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WrongPasswordOrCorrupt;
    }
}

int listSevenZip(Job &job, const fs::path &archive, const std::string &password, const EntrySink &sink)
{
    try {
        return list(job, p7::CLSID_Format7z, archive, password, sink);
    } catch (const std::exception &) {
        return WrongPasswordOrCorrupt;
    }
}

int listRar5WithSevenZip(Job &job, const fs::path &archive, const std::string &password,
                         const EntrySink &sink)
{
    try {
        return list(job, p7::CLSID_FormatRar5, archive, password, sink);
    } catch (const std::exception &) {
        return WrongPasswordOrCorrupt;
    }
}

bool sevenZipPasswordOpens(const fs::path &archive, const std::string &password)
{
    try {
        return passwordPasses(archive, password);
    } catch (const std::exception &) {
        return false;
    }
}

int extractZipWithSevenZip(Job &job, const fs::path &archive, const fs::path &destDir,
                           const std::string &password, ProgressFn progress, void *user)
{
    try {
        return extract(job, p7::CLSID_FormatZip, archive, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WrongPasswordOrCorrupt;
    }
}

} // namespace nvx
