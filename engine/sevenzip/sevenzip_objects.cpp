#include "sevenzip/sevenzip_objects.h"

#include "job/job.h"

#include "names/paths.h"
#include "names/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace nvx {

using namespace p7;

namespace {

// U+FFFD, the Unicode replacement character, stands in for every malformed sequence or lone
// surrogate in both conversion directions.
constexpr char32_t replacement = 0xFFFD;

// Expects a valid scalar value: not a surrogate and at most 0x10FFFF, as utf16Of guarantees.
// Example: U+1F600 minus 0x10000 is 0xF600, so the high unit is 0xD800|0x3D = 0xD83D and the low
// unit is 0xDC00|0x200 = 0xDE00.
void appendUtf16(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// Any exception inside a callback ends there: it must not unwind through the library.
template <typename F> HRESULT guarded(F &&body)
{
    // std::bad_alloc becomes E_OUTOFMEMORY and any other exception becomes E_FAIL, so the library
    // only ever sees an HRESULT.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Callers cast this to the interface that was asked for before passing it in, so with several base
// interfaces the stored pointer is the right subobject. The AddRef gives the caller one reference,
// which it must release.
template <typename Interface> HRESULT handOut(Interface *self, void **object)
{
    *object = self;
    self->AddRef();
    return S_OK;
}

// A failed query leaves the out pointer null, as COM callers expect.
HRESULT noInterface(void **object)
{
    *object = nullptr;
    return E_NOINTERFACE;
}

// Maps the library's origin codes: 0 is the start and 1 is the current position. Any other value,
// 5 for instance, is treated as the end.
int seekOrigin(std::uint32_t origin)
{
    return origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
}

// Uses the 64-bit seek and tell calls so that offsets past 2 GiB work. The new position is read
// back with tell rather than computed, and a negative tell result is reported as E_FAIL.
HRESULT seekFile(std::FILE *file, std::int64_t offset, std::uint32_t origin,
                 std::uint64_t *newPosition)
{
#ifdef _WIN32
    if (_fseeki64(file, offset, seekOrigin(origin)) != 0)
        return E_FAIL;
    const std::int64_t position = _ftelli64(file);
#else
    if (fseeko(file, static_cast<off_t>(offset), seekOrigin(origin)) != 0)
        return E_FAIL;
    const std::int64_t position = ftello(file);
#endif
    if (position < 0)
        return E_FAIL;
    if (newPosition)
        *newPosition = static_cast<std::uint64_t>(position);
    return S_OK;
}

// A zero size skips fread. A short read at end of file is still S_OK, with processed giving the
// smaller count, and only the stream's error flag turns the call into E_FAIL.
HRESULT readFile(std::FILE *file, void *data, std::uint32_t size, std::uint32_t *processed)
{
    const size_t n = size ? std::fread(data, 1, size, file) : 0;
    if (processed)
        *processed = static_cast<std::uint32_t>(n);
    return std::ferror(file) ? E_FAIL : S_OK;
}

// The same PROPVARIANT field is a ULARGE_INTEGER union on Windows and a plain 64-bit integer in
// the other build.
void setUInt64(PROPVARIANT &value, std::uint64_t number)
{
    value.vt = VT_UI8;
#ifdef _WIN32
    value.uhVal.QuadPart = number;
#else
    value.uhVal = number;
#endif
}

} // namespace

// ---- Text and memory ----

std::u16string utf16Of(std::string_view utf8)
{
    // Each UTF-8 sequence of n bytes yields at most n UTF-16 units (a 4-byte sequence yields 2),
    // so reserving the byte count is an upper bound.
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        }
        // A sequence cut off by the end of the input is malformed as well.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are malformed.
        if (valid && ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) ||
                      (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
            valid = false;
        // Only one byte is consumed for a malformed sequence, so decoding restarts at the next
        // byte. Example: for C3 28, C3 expects a continuation but 0x28 is not one, so the output
        // is U+FFFD and then '('.
        if (!valid) {
            out += static_cast<char16_t>(replacement);
            ++i;
            continue;
        }
        appendUtf16(out, c);
        i += static_cast<size_t>(length);
    }
    return out;
}

// Null input gives an empty string. A high surrogate pairs only with a following low one. Reading
// p[1] stays in bounds because *p is nonzero, so at worst p[1] is the terminator, which does not
// pair. Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. Lone surrogates and
// values above 0x10FFFF become U+FFFD, while a 32-bit wchar_t holding a plain code point passes
// through unchanged.
std::string utf8OfLibraryText(const wchar_t *text)
{
    std::string out;
    if (!text)
        return out;
    for (const wchar_t *p = text; *p; ++p) {
        const auto unit = static_cast<std::uint32_t>(*p);
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const auto next = static_cast<std::uint32_t>(p[1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++p;
            } else {
                c = replacement;
            }
        } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit > 0x10FFFF) {
            c = replacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Returns null when the library is not loaded or allocation fails, and callers map null to
// E_OUTOFMEMORY. Surrogate pairs are copied as two wchar_t units.
BSTR newLibraryBstr(const std::u16string &text)
{
    const SevenZipLibrary &library = sevenZipLibrary();
    if (!library.sysAllocString)
        return nullptr;
    // The library reads one UTF-16 code unit per wchar_t whatever its width.
    std::wstring units(text.begin(), text.end());
    return reinterpret_cast<SysAllocStringFn>(library.sysAllocString)(units.c_str());
}

// The variant is marked VT_EMPTY afterwards even when no clear function was found, so it is never
// read as holding a value.
void clearLibraryVariant(PROPVARIANT &value)
{
    const SevenZipLibrary &library = sevenZipLibrary();
    if (library.variantClear)
        reinterpret_cast<VariantClearFn>(library.variantClear)(&value);
    value.vt = VT_EMPTY;
}

// Null unless the library loaded and passed its checks, so callers test the result before creating
// objects.
CreateObjectFn libraryCreateObject()
{
    const SevenZipLibrary &library = sevenZipLibrary();
    return library.available() ? reinterpret_cast<CreateObjectFn>(library.createObject) : nullptr;
}

// On Windows both the path and the mode are passed as wide strings, so names outside the current
// code page open correctly.
FileHandle openFile(const std::filesystem::path &path, const char *mode)
{
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return FileHandle(_wfopen(path.c_str(), wideMode.c_str()));
#elif defined(__GLIBC__)
    // 'e': the descriptor does not leak into programs the process starts.
    const std::string closeOnExec = std::string(mode) + "e";
    return FileHandle(std::fopen(path.c_str(), closeOnExec.c_str()));
#else
    return FileHandle(std::fopen(path.c_str(), mode));
#endif
}

// ---- Streams ----

ArcInStream::ArcInStream(FileHandle file, const std::atomic<bool> *cancel)
    : file_(std::move(file)), cancel_(cancel)
{
}

// One object answers for IUnknown and both stream interfaces, all through its IInStream base.
HRESULT ArcInStream::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_ISequentialInStream) ||
        sameId(*iid, p7::IID_IInStream))
        return handOut(static_cast<p7::IInStream *>(this), object);
    return noInterface(object);
}

// processed is zeroed first, so a cancelled read reports no bytes. Seek does not check the cancel
// flag.
HRESULT ArcInStream::Read(void *data, std::uint32_t size, std::uint32_t *processed)
{
    if (processed)
        *processed = 0;
    if (cancel_.raised())
        return E_ABORT;
    return readFile(file_.get(), data, size, processed);
}

HRESULT ArcInStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t *newPosition)
{
    return seekFile(file_.get(), offset, origin, newPosition);
}

// reader_ takes file_'s raw pointer, so file_ must be declared before reader_: members are
// initialised in declaration order, not in list order.
InStream::InStream(FileHandle file, const SourceInfo &info, std::string path,
                   std::shared_ptr<UpdateNotes> notes, const std::atomic<bool> *cancel)
    : file_(std::move(file)), reader_(file_.get(), info), path_(std::move(path)),
      notes_(std::move(notes)), cancel_(cancel)
{
}

// Offers only sequential reading, with no seeking.
HRESULT InStream::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_ISequentialInStream))
        return handOut(static_cast<p7::ISequentialInStream *>(this), object);
    return noInterface(object);
}

// A negative count from the reader is recorded in the shared notes with the reader's error code,
// and the library gets E_FAIL.
HRESULT InStream::Read(void *data, std::uint32_t size, std::uint32_t *processed)
{
    if (processed)
        *processed = 0;
    if (cancel_.raised())
        return E_ABORT;
    return guarded([&]() -> HRESULT {
        const std::int64_t got = reader_.read(data, size);
        if (got < 0) {
            notes_->fail(path_, reader_.error());
            return E_FAIL;
        }
        if (processed)
            *processed = static_cast<std::uint32_t>(got);
        // The first time the reader reports a change, one warning is recorded for this path, and
        // told_ stops later reads from repeating it.
        if (reader_.change() && !told_) {
            told_ = true;
            notes_->warn(path_, reader_.change());
        }
        return S_OK;
    });
}

// Serves link targets as item data.
TextInStream::TextInStream(std::string text) : text_(std::move(text)) {}

HRESULT TextInStream::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_ISequentialInStream))
        return handOut(static_cast<p7::ISequentialInStream *>(this), object);
    return noInterface(object);
}

// Reads continue from position_. Once the text is used up they return 0 bytes with S_OK, which
// ends the data. Example: with 10 bytes and size 4, the reads return 4, 4, 2, then 0.
HRESULT TextInStream::Read(void *data, std::uint32_t size, std::uint32_t *processed)
{
    const std::size_t n = std::min<std::size_t>(size, text_.size() - position_);
    if (n)
        std::memcpy(data, text_.data() + position_, n);
    position_ += n;
    if (processed)
        *processed = static_cast<std::uint32_t>(n);
    return S_OK;
}

OutStream::OutStream(std::FILE *file, const std::atomic<bool> *cancel)
    : file_(file), cancel_(cancel)
{
}

HRESULT OutStream::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_ISequentialOutStream) ||
        sameId(*iid, p7::IID_IOutStream))
        return handOut(static_cast<p7::IOutStream *>(this), object);
    return noInterface(object);
}

// On a short write, processed tells how many bytes got through and the result is E_FAIL.
HRESULT OutStream::Write(const void *data, std::uint32_t size, std::uint32_t *processed)
{
    if (processed)
        *processed = 0;
    if (cancel_.raised())
        return E_ABORT;
    const size_t n = size ? std::fwrite(data, 1, size, file_) : 0;
    if (processed)
        *processed = static_cast<std::uint32_t>(n);
    return n == size ? S_OK : E_FAIL;
}

HRESULT OutStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t *newPosition)
{
    return seekFile(file_, offset, origin, newPosition);
}

// Buffered bytes are flushed first, so stdio cannot write them out after the truncation and
// lengthen the file again.
HRESULT OutStream::SetSize(std::uint64_t newSize)
{
    // Changing the size must really happen: a claimed but skipped truncation
    // would leave stale bytes behind the archive's end.
    if (std::fflush(file_) != 0)
        return E_FAIL;
#ifdef _WIN32
    return _chsize_s(_fileno(file_), static_cast<__int64>(newSize)) == 0 ? S_OK : E_FAIL;
#else
    return ftruncate(fileno(file_), static_cast<off_t>(newSize)) == 0 ? S_OK : E_FAIL;
#endif
}

// Regular-file mode: data goes to an OutputFile that is committed or discarded in close.
FileOutStream::FileOutStream(std::unique_ptr<OutputFile> file, const std::atomic<bool> *cancel)
    : file_(std::move(file)), cancel_(cancel)
{
}

// Link mode: the data is the link's target text, gathered in memory and turned into a link in
// close.
FileOutStream::FileOutStream(Link link, const std::atomic<bool> *cancel)
    : link_(std::move(link)), cancel_(cancel)
{
}

HRESULT FileOutStream::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_ISequentialOutStream))
        return handOut(static_cast<p7::ISequentialOutStream *>(this), object);
    return noInterface(object);
}

// mutex_ keeps Write and close from running at the same time on the same stream.
HRESULT FileOutStream::Write(const void *data, std::uint32_t size, std::uint32_t *processed)
{
    if (processed)
        *processed = 0;
    if (cancel_.raised())
        return E_ABORT;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (link_) {
        constexpr size_t longestTarget = 4096;
        // Link targets are capped at 4096 bytes. Example: 4000 bytes already held plus a 200-byte
        // write gives 4200, so the stream is marked failed.
        if (target_.size() + size > longestTarget) {
            failed_ = true;
            return E_FAIL;
        }
        target_.append(static_cast<const char *>(data), size);
        if (processed)
            *processed = size;
        return S_OK;
    }
    if (!file_ || !file_->isOpen())
        return E_FAIL;
    if (size && !file_->write(data, size)) {
        failed_ = true;
        return E_FAIL;
    }
    if (processed)
        *processed = size;
    return S_OK;
}

// keep false discards. A link returns true when it was made or not wanted. A file returns true
// only when it was committed. After the first call both link_ and file_ are empty, so a second
// call only returns !failed_.
bool FileOutStream::close(bool keep)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (link_) {
        const bool made = keep && !failed_ &&
                          link_->dest->symlink(link_->name, target_, link_->metadata) !=
                              Placement::Failed;
        link_.reset();
        return made || !keep;
    }
    if (!file_)
        return !failed_;
    if (!keep || failed_) {
        file_->discard();
        file_.reset();
        return false;
    }
    const Placement placed = file_->commit();
    file_.reset();
    if (placed == Placement::Failed)
        failed_ = true;
    return !failed_;
}

// ---- Progress ----

ProgressShare::ProgressShare(const Job &job, ProgressFn progress, void *user)
    : job_(job), progress_(progress), user_(user), caller_(std::this_thread::get_id()),
      cancel_(job.cancelFlag())
{
}

// Each progress tick is also a cancel point. A total of 0 means unknown: the job gets -1 and no
// fraction is reported. The fraction is capped at 1.0. Example: 150 of 100 reports 1.0.
HRESULT ProgressShare::setCompleted(const std::uint64_t *completed)
{
    if (cancel_.raised())
        return E_ABORT;
    const std::uint64_t total = total_.load(std::memory_order_relaxed);
    if (completed)
        job_.reportBytes(static_cast<std::int64_t>(*completed),
                        total != 0 ? static_cast<std::int64_t>(total) : -1);
    // Reports stay on the thread of the engine call, as its callers expect.
    if (completed && total != 0 && progress_ && std::this_thread::get_id() == caller_)
        progress_(std::min(1.0, static_cast<double>(*completed) / static_cast<double>(total)),
                  user_);
    return S_OK;
}

// ---- OpenCb ----

OpenCb::OpenCb(const Job &job, std::u16string password)
    : password_(std::move(password)), cancel_(job.cancelFlag())
{
}

// The two interfaces come from different bases, so each is handed out through its own cast.
HRESULT OpenCb::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_IArchiveOpenCallback))
        return handOut(static_cast<p7::IArchiveOpenCallback *>(this), object);
    if (sameId(*iid, p7::IID_ICryptoGetTextPassword))
        return handOut(static_cast<p7::ICryptoGetTextPassword *>(this), object);
    return noInterface(object);
}

// The open totals are not used.
HRESULT OpenCb::SetTotal(const std::uint64_t *, const std::uint64_t *)
{
    return S_OK;
}

// Used only as a cancel point while the archive opens.
HRESULT OpenCb::SetCompleted(const std::uint64_t *, const std::uint64_t *)
{
    return cancel_.raised() ? E_ABORT : S_OK;
}

// passwordAsked_ is set before the string is built, so it stays set even if allocation fails.
HRESULT OpenCb::CryptoGetTextPassword(BSTR *password)
{
    if (!password)
        return E_INVALIDARG;
    passwordAsked_ = true;
    return guarded([&] {
        *password = newLibraryBstr(password_);
        return *password ? S_OK : E_OUTOFMEMORY;
    });
}

// ---- ExtractCb ----

ExtractCb::ExtractCb(const Job &job, std::vector<ExtractTarget> targets, std::shared_ptr<ExtractDestination> dest,
                     std::u16string password, ProgressFn progress, void *user)
    : targets_(std::move(targets)), dest_(std::move(dest)), password_(std::move(password)),
      progress_(job, progress, user)
{
}

HRESULT ExtractCb::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_IProgress) ||
        sameId(*iid, p7::IID_IArchiveExtractCallback))
        return handOut(static_cast<p7::IArchiveExtractCallback *>(this), object);
    if (sameId(*iid, p7::IID_ICryptoGetTextPassword))
        return handOut(static_cast<p7::ICryptoGetTextPassword *>(this), object);
    return noInterface(object);
}

// Stored so that setCompleted can turn byte counts into a fraction.
HRESULT ExtractCb::SetTotal(std::uint64_t total)
{
    progress_.setTotal(total);
    return S_OK;
}

HRESULT ExtractCb::SetCompleted(const std::uint64_t *completed)
{
    return guarded([&] { return progress_.setCompleted(completed); });
}

// Returning S_OK with a null stream makes the library skip the item's data. That happens for test
// or skip modes, for an index beyond targets_, and for targets not chosen for extraction. Folders
// are created here and get no stream.
HRESULT ExtractCb::GetStream(std::uint32_t index, ISequentialOutStream **stream,
                             std::int32_t askExtractMode)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (progress_.cancel().raised())
        return E_ABORT;
    if (askExtractMode != kAskModeExtract || index >= targets_.size() || !targets_[index].extract)
        return S_OK; // the library skips the data
    return guarded([&]() -> HRESULT {
        const ExtractTarget &target = targets_[index];
        if (target.isDir) {
            dest_->folder(target.name, target.metadata);
            return S_OK;
        }
        FileOutStream *out = nullptr;
        if (target.isLink) {
            out = new FileOutStream(FileOutStream::Link{dest_, target.name, target.metadata},
                                    progress_.cancel().get());
        } else {
            // The destination decides placement: Refused skips the item, Failed aborts with
            // E_FAIL, and Ready goes on to write.
            auto file = std::make_unique<OutputFile>();
            switch (dest_->file(target.name, *file)) {
            case Placement::Refused:
                return S_OK; // reported; the library skips the data
            case Placement::Failed:
                failed_ = true;
                return E_FAIL;
            case Placement::Ready:
                break;
            }
            file->setMetadata(target.metadata);
            progress_.job().reportEntry(target.name);
            out = new FileOutStream(std::move(file), progress_.cancel().get());
        }
        {
            const std::lock_guard<std::mutex> lock(currentMutex_);
            if (current_) {
                // The previous item never reported its result: its data is not trusted.
                current_->close(false);
                current_->Release();
            }
            // current_ keeps its own reference, so the stream stays alive after the library
            // releases it, until finishCurrent closes it.
            out->AddRef();
            current_ = out;
        }
        *stream = out;
        return S_OK;
    });
}

HRESULT ExtractCb::PrepareOperation(std::int32_t)
{
    return S_OK;
}

// Any result other than OK marks the extraction failed, and an unsupported method is also flagged
// on its own. The current stream is committed only when the result is OK.
HRESULT ExtractCb::SetOperationResult(std::int32_t result)
{
    if (result != kOperationOk)
        failed_ = true;
    if (result == kOperationUnsupportedMethod)
        unsupportedMethod_ = true;
    return guarded([&] {
        finishCurrent(result == kOperationOk);
        return S_OK;
    });
}

// Unlike OpenCb, this does not record that a password was asked for.
HRESULT ExtractCb::CryptoGetTextPassword(BSTR *password)
{
    if (!password)
        return E_INVALIDARG;
    return guarded([&] {
        *password = newLibraryBstr(password_);
        return *password ? S_OK : E_OUTOFMEMORY;
    });
}

// When an item was OK but its file or link could not be placed, the whole extraction counts as
// failed. A discarded item's close result is ignored, because failed_ was already set in that
// case.
void ExtractCb::finishCurrent(bool itemOk)
{
    const std::lock_guard<std::mutex> lock(currentMutex_);
    if (!current_)
        return;
    // A file whose data failed (wrong password, damage, a write error) never
    // takes the item's name, so a file the user had there stays as it was.
    const bool written = current_->close(itemOk);
    current_->Release();
    current_ = nullptr;
    if (itemOk && !written)
        failed_ = true;
}

// Drops a stream that was still open when extraction stopped, the same way as a failed item.
void ExtractCb::discardUnfinished()
{
    finishCurrent(false);
}

// ---- UpdateCallback ----

void UpdateNotes::warn(const std::string &path, const char *text)
{
    // Warnings may be added on the library's thread and read on another, so the mutex guards the
    // list.
    const std::lock_guard<std::mutex> lock(mutex_);
    warnings_.emplace_back(path, text);
}

// Only the first failure is kept. An error of 0 is stored as EIO, so a nonzero failedError_ always
// means a failure was recorded.
void UpdateNotes::fail(const std::string &path, int error)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failedError_ == 0) {
        failedPath_ = path;
        failedError_ = error ? error : EIO;
    }
}

// Warnings are cleared after reporting, but the failure is not, so a second call reports it again.
void UpdateNotes::tell(const Job &job)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[path, text] : warnings_)
        job.reportPackWarning(fileSystemPath(path), text);
    warnings_.clear();
    if (failedError_ != 0)
        failToRead(job, fileSystemPath(failedPath_), failedError_);
}

namespace {

// The attributes p7zip gives an item on Unix: the MS-DOS flags, and the Unix
// extension bit with the file type and permissions in the high 16 bits.
std::uint32_t itemAttributes(const UpdateItem &item)
{
    // MS-DOS attribute bits: directory 0x10, archive 0x20, read-only 0x01. 0x8000 marks that the
    // high 16 bits hold a Unix type and permissions.
    constexpr std::uint32_t directory = 0x10;
    constexpr std::uint32_t archive = 0x20;
    constexpr std::uint32_t readOnly = 0x01;
    constexpr std::uint32_t unixExtension = 0x8000;
    std::uint32_t attributes = item.isDir ? directory : archive;
    // With mode 0, a file or folder gets only the MS-DOS flags. A link always gets the Unix part,
    // because its type can only be given there.
    if (item.mode == 0 && !item.isLink)
        return attributes;
    const std::uint32_t type = item.isDir ? unixFolder : item.isLink ? unixLink : unixRegular;
    // A file without the owner-write bit (0200) is also marked read-only. Example: mode 0444 sets
    // 0x01, and mode 0644 does not.
    if (!item.isDir && !item.isLink && !(item.mode & 0200))
        attributes |= readOnly;
    return attributes | unixExtension | ((type | (item.mode & 07777)) << 16);
}

} // namespace

UpdateCallback::UpdateCallback(const Job &job, std::vector<UpdateItem> items,
                               std::u16string password, ProgressFn progress, void *user,
                               p7::IInArchive *source)
    : items_(std::move(items)), password_(std::move(password)),
      progress_(job, progress, user), source_(source)
{
}

// Offers both password interfaces, so the library can use whichever it supports.
HRESULT UpdateCallback::QueryInterface(const GUID *iid, void **object)
{
    if (!object)
        return E_INVALIDARG;
    if (sameId(*iid, p7::IID_IUnknown) || sameId(*iid, p7::IID_IProgress) ||
        sameId(*iid, p7::IID_IArchiveUpdateCallback))
        return handOut(static_cast<p7::IArchiveUpdateCallback *>(this), object);
    if (sameId(*iid, p7::IID_ICryptoGetTextPassword2))
        return handOut(static_cast<p7::ICryptoGetTextPassword2 *>(this), object);
    if (sameId(*iid, p7::IID_ICryptoGetTextPassword))
        return handOut(static_cast<p7::ICryptoGetTextPassword *>(this), object);
    return noInterface(object);
}

HRESULT UpdateCallback::SetTotal(std::uint64_t total)
{
    progress_.setTotal(total);
    return S_OK;
}

HRESULT UpdateCallback::SetCompleted(const std::uint64_t *completed)
{
    return guarded([&] { return progress_.setCompleted(completed); });
}

// kept >= 0 means the item is copied from the existing archive at that index: no new data, and new
// properties only when renamed. Example: kept 7 and renamed gives newData 0, newProperties 1,
// indexInArchive 7. New items and out-of-range indexes get 1, 1 and 0xFFFFFFFF, meaning no source
// index.
HRESULT UpdateCallback::GetUpdateItemInfo(std::uint32_t index, std::int32_t *newData,
                                          std::int32_t *newProperties,
                                          std::uint32_t *indexInArchive)
{
    const bool kept = index < items_.size() && items_[index].kept >= 0;
    if (newData)
        *newData = kept ? 0 : 1;
    if (newProperties)
        *newProperties = kept && !items_[index].renamed ? 0 : 1;
    if (indexInArchive)
        *indexInArchive = kept ? static_cast<std::uint32_t>(items_[index].kept) : 0xFFFFFFFFu;
    return S_OK;
}

// value starts as VT_EMPTY, so unknown indexes and unhandled properties report nothing.
P7_CALLS_LIBRARY HRESULT UpdateCallback::GetProperty(std::uint32_t index, PROPID id, PROPVARIANT *value)
{
    if (!value)
        return E_INVALIDARG;
    value->vt = VT_EMPTY;
    if (index >= items_.size())
        return S_OK;
    const UpdateItem &item = items_[index];
    // A kept item is what it was in the archive, but for a new name.
    if (item.kept >= 0 && source_ && id != kpidPath)
        return source_->GetProperty(static_cast<std::uint32_t>(item.kept), id, value);
    return guarded([&]() -> HRESULT {
        switch (id) {
        // The path is the one property built here even for kept items, so a rename takes effect.
        case kpidPath:
            value->bstrVal = newLibraryBstr(item.archivePath);
            if (!value->bstrVal)
                return E_OUTOFMEMORY;
            value->vt = VT_BSTR;
            break;
        case kpidIsDir:
            value->vt = VT_BOOL;
            value->boolVal = item.isDir ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case kpidSize:
            setUInt64(*value, static_cast<std::uint64_t>(item.size));
            break;
        case kpidAttrib:
            value->vt = VT_UI4;
            value->ulVal = itemAttributes(item);
            break;
        case kpidMTime: {
            // 100 ns ticks since 1601; whole seconds only.
            constexpr std::int64_t epochOffset = 11644473600;
            // 11644473600 is the number of seconds between 1601 and 1970. Times before 1601 are
            // clamped to 0. Example: mtime 0 gives 116444736000000000 ticks.
            const std::int64_t seconds = std::max<std::int64_t>(item.mtime + epochOffset, 0);
            const auto ticks = static_cast<std::uint64_t>(seconds) * 10000000u;
            value->vt = VT_FILETIME;
            // FILETIME stores the tick count as two 32-bit halves.
            value->filetime.dwLowDateTime = static_cast<std::uint32_t>(ticks);
            value->filetime.dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
            break;
        }
        default:
            break; // kpidIsAnti and everything else: nothing to say
        }
        return S_OK;
    });
}

// Folders get no stream. A link's data is its target text, and a file's data is read from disk.
HRESULT UpdateCallback::GetStream(std::uint32_t index, ISequentialInStream **stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (progress_.cancel().raised())
        return E_ABORT;
    if (index >= items_.size() || items_[index].isDir)
        return S_OK;
    return guarded([&]() -> HRESULT {
        const UpdateItem &item = items_[index];
        if (item.isLink) {
            *stream = new TextInStream(item.linkTarget);
            return S_OK;
        }
        // Runs on the library's thread: a failure is told afterwards.
        const fs::path path = fileSystemPath(item.diskPath);
        // A file that cannot be opened is recorded in the notes and the library gets E_FAIL for
        // the item.
        OpenedSource source = openSource(progress_.job(), path, false);
        if (!source.file) {
            notes_->fail(item.diskPath, source.info.error);
            return E_FAIL;
        }
        // The library has taken the item's size; the data must match it.
        source.info.size = item.size;
        // The stream shares notes_, so read failures during compression end up in the same record.
        progress_.job().reportEntry(item.diskPath);
        *stream = new InStream(std::move(source.file), source.info, item.diskPath, notes_,
                               progress_.cancel().get());
        return S_OK;
    });
}

// Per-item results are not used. Failures come through notes_ instead.
HRESULT UpdateCallback::SetOperationResult(std::int32_t)
{
    return S_OK;
}

// A BSTR is allocated even for an empty password, with defined set to 0 so that new items are
// stored unencrypted. defined may be null.
HRESULT UpdateCallback::CryptoGetTextPassword2(std::int32_t *defined, BSTR *password)
{
    if (!password)
        return E_INVALIDARG;
    return guarded([&] {
        // Items added to an archive without a password are not encrypted.
        if (defined)
            *defined = password_.empty() ? 0 : 1;
        *password = newLibraryBstr(password_);
        return *password ? S_OK : E_OUTOFMEMORY;
    });
}

// Gives the same password and discards the defined flag.
HRESULT UpdateCallback::CryptoGetTextPassword(BSTR *password)
{
    std::int32_t defined = 0;
    return CryptoGetTextPassword2(&defined, password);
}

} // namespace nvx
