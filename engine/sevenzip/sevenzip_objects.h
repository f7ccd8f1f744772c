// The objects the program hands to the 7-Zip library: streams over files and
// the callbacks of opening, extracting and updating. The library calls some
// of them from threads of its own (input reads, GetStream and
// SetOperationResult overlap SetCompleted on the caller's thread), so the
// reference counts are atomic and the shared state of each object is either
// immutable, atomic or under its mutex.
#pragma once

#include "job/job.h"
#include "handles.h"
#include "output/output_file.h"
#include "sevenzip/p7_interfaces.h"
#include "pack/pack_sources.h"
#include "sevenzip/sevenzip.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nvx {

// ---- Text and memory shared with the library ----

// UTF-8 to UTF-16 code units; malformed input becomes U+FFFD.
std::u16string utf16Of(std::string_view utf8);
// A string from the library (one UTF-16 code unit per wchar_t) to UTF-8.
std::string utf8OfLibraryText(const wchar_t *text);
// A new BSTR from the library's allocator; the library frees it. Null on failure.
p7::BSTR newLibraryBstr(const std::u16string &text);
// Releases what a PROPVARIANT from the library holds.
void clearLibraryVariant(p7::PROPVARIANT &value);
// The library's CreateObject, or null when the library is absent.
p7::CreateObjectFn libraryCreateObject();

// Opens a file with a C stdio mode ("rb", "wb", "w+b").
FileHandle openFile(const std::filesystem::path &path, const char *mode);

// Holds one reference and releases it when it goes out of scope.
template <typename T> class ComRef {
  public:
    ComRef() = default;
    explicit ComRef(T *object) : object_(object) {} // adopts a reference
    ~ComRef() { reset(); }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    P7_CALLS_LIBRARY void reset()
    {
        if (object_)
            object_->Release();
        object_ = nullptr;
    }
    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For out parameters: releases the current object first.
    T **put()
    {
        reset();
        return &object_;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

  private:
    T *object_ = nullptr;
};

// A reference count over one interface; the object ends through its virtual
// destructor when the last reference goes.
template <typename Interface> class RefBase : public Interface {
  public:
    p7::ULONG P7_CALL AddRef() override
    {
        return count_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    p7::ULONG P7_CALL Release() override
    {
        const p7::ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~RefBase() = default;

  protected:
    RefBase() = default;

  private:
    std::atomic<p7::ULONG> count_{1};
};

// Shared by every object: the caller's cancel flag, captured at construction.
class CancelFlag {
  public:
    explicit CancelFlag(const std::atomic<bool> *flag) : flag_(flag) {}
    bool raised() const { return flag_ && flag_->load(std::memory_order_relaxed); }
    const std::atomic<bool> *get() const { return flag_; }

  private:
    const std::atomic<bool> *flag_;
};

// ---- Streams ----

class ArcInStream final : public RefBase<p7::IInStream> {
  public:
    ArcInStream(FileHandle file, const std::atomic<bool> *cancel);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::HRESULT P7_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) override;
    p7::HRESULT P7_CALL Seek(std::int64_t offset, std::uint32_t origin,
                             std::uint64_t *newPosition) override;

  private:
    FileHandle file_;
    CancelFlag cancel_;
};

// What the library's threads notice while they read the inputs of an update,
// told on the caller's thread once the update is over.
class UpdateNotes {
  public:
    void warn(const std::string &path, const char *text);
    void fail(const std::string &path, int error);
    // Reports the warnings and, when a read failed, sets the failure detail.
    void tell(const Job &job);

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, const char *>> warnings_;
    std::string failedPath_;
    int failedError_ = 0;
};

// One source file of an update: exactly the size its item was given (the
// library has stored it), cut or padded with zeros when the file changed.
class InStream final : public RefBase<p7::ISequentialInStream> {
  public:
    InStream(FileHandle file, const SourceInfo &info, std::string path,
             std::shared_ptr<UpdateNotes> notes, const std::atomic<bool> *cancel);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::HRESULT P7_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) override;

  private:
    FileHandle file_;
    SizedReader reader_;
    std::string path_;
    std::shared_ptr<UpdateNotes> notes_;
    bool told_ = false;
    CancelFlag cancel_;
};

// A symbolic link's target, handed to the library as the item's data.
class TextInStream final : public RefBase<p7::ISequentialInStream> {
  public:
    explicit TextInStream(std::string text);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::HRESULT P7_CALL Read(void *data, std::uint32_t size, std::uint32_t *processed) override;

  private:
    std::string text_;
    std::size_t position_ = 0;
};

// The new archive; the file belongs to the caller, who closes it.
class OutStream final : public RefBase<p7::IOutStream> {
  public:
    OutStream(std::FILE *file, const std::atomic<bool> *cancel);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::HRESULT P7_CALL Write(const void *data, std::uint32_t size,
                              std::uint32_t *processed) override;
    p7::HRESULT P7_CALL Seek(std::int64_t offset, std::uint32_t origin,
                             std::uint64_t *newPosition) override;
    p7::HRESULT P7_CALL SetSize(std::uint64_t newSize) override;

  private:
    std::FILE *file_;
    CancelFlag cancel_;
};

// One extracted item's data, written to a temporary file that takes the
// item's name only when the item checked out.
class FileOutStream final : public RefBase<p7::ISequentialOutStream> {
  public:
    FileOutStream(std::unique_ptr<OutputFile> file, const std::atomic<bool> *cancel);
    // For a symbolic link: the data is collected and becomes the link's target.
    struct Link {
        std::shared_ptr<ExtractDestination> dest;
        std::string name;
        EntryMetadata metadata;
    };
    FileOutStream(Link link, const std::atomic<bool> *cancel);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::HRESULT P7_CALL Write(const void *data, std::uint32_t size,
                              std::uint32_t *processed) override;
    // Gives the file its name when `keep` is set and every write went through,
    // else discards it; false when the data did not arrive under its name
    // (a refusal reports itself and is no failure).
    bool close(bool keep);

  private:
    std::mutex mutex_;
    std::unique_ptr<OutputFile> file_;
    std::optional<Link> link_;
    std::string target_;
    bool failed_ = false;
    CancelFlag cancel_;
};

// ---- Callbacks ----

// Progress shared by extraction and update: SetTotal stores the total,
// SetCompleted reports completed / total on the caller's thread and answers
// E_ABORT once the caller's cancel flag is raised.
class ProgressShare {
  public:
    ProgressShare(const Job &job, ProgressFn progress, void *user);
    void setTotal(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
    p7::HRESULT setCompleted(const std::uint64_t *completed);
    const CancelFlag &cancel() const { return cancel_; }
    // The caller's job, whose reporters are safe from the library's threads.
    const Job &job() const { return job_; }

  private:
    const Job &job_;
    ProgressFn progress_;
    void *user_;
    std::atomic<std::uint64_t> total_{0};
    std::thread::id caller_;
    CancelFlag cancel_;
};

class OpenCb final : public RefBase<p7::IArchiveOpenCallback>, public p7::ICryptoGetTextPassword {
  public:
    OpenCb(const Job &job, std::u16string password);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::ULONG P7_CALL AddRef() override { return RefBase::AddRef(); }
    p7::ULONG P7_CALL Release() override { return RefBase::Release(); }
    p7::HRESULT P7_CALL SetTotal(const std::uint64_t *files, const std::uint64_t *bytes) override;
    p7::HRESULT P7_CALL SetCompleted(const std::uint64_t *files,
                                     const std::uint64_t *bytes) override;
    p7::HRESULT P7_CALL CryptoGetTextPassword(p7::BSTR *password) override;
    // Whether the headers were encrypted, so the library asked for the password.
    bool passwordAsked() const { return passwordAsked_; }

  private:
    std::u16string password_;
    CancelFlag cancel_;
    bool passwordAsked_ = false;
};

class ExtractCb final : public RefBase<p7::IArchiveExtractCallback>,
                        public p7::ICryptoGetTextPassword {
  public:
    ExtractCb(const Job &job, std::vector<ExtractTarget> targets, std::shared_ptr<ExtractDestination> dest,
              std::u16string password, ProgressFn progress, void *user);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::ULONG P7_CALL AddRef() override { return RefBase::AddRef(); }
    p7::ULONG P7_CALL Release() override { return RefBase::Release(); }
    p7::HRESULT P7_CALL SetTotal(std::uint64_t total) override;
    p7::HRESULT P7_CALL SetCompleted(const std::uint64_t *completed) override;
    p7::HRESULT P7_CALL GetStream(std::uint32_t index, p7::ISequentialOutStream **stream,
                                  std::int32_t askExtractMode) override;
    p7::HRESULT P7_CALL PrepareOperation(std::int32_t askExtractMode) override;
    p7::HRESULT P7_CALL SetOperationResult(std::int32_t result) override;
    p7::HRESULT P7_CALL CryptoGetTextPassword(p7::BSTR *password) override;

    bool failed() const { return failed_.load(); }
    // Some item used a compression method the library does not decode.
    bool unsupportedMethod() const { return unsupportedMethod_.load(); }
    bool cancelled() const { return progress_.cancel().raised(); }
    // Ends the file still open when the library stopped early; its data is incomplete.
    void discardUnfinished();

  private:
    // Closes the current file; it keeps its name only when its item checked out.
    void finishCurrent(bool itemOk);

    const std::vector<ExtractTarget> targets_;
    const std::shared_ptr<ExtractDestination> dest_;
    const std::u16string password_;
    ProgressShare progress_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> unsupportedMethod_{false};
    std::mutex currentMutex_;
    FileOutStream *current_ = nullptr; // one reference held while its item runs
};

// Gives the library the items of a new archive, or of a changed one: an
// item kept from the archive being changed (UpdateItem::kept) is copied by
// the library, its properties, a new name aside, answered by `source`.
class UpdateCallback final : public RefBase<p7::IArchiveUpdateCallback>,
                             public p7::ICryptoGetTextPassword2,
                             public p7::ICryptoGetTextPassword {
  public:
    UpdateCallback(const Job &job, std::vector<UpdateItem> items, std::u16string password,
                   ProgressFn progress, void *user, p7::IInArchive *source = nullptr);
    p7::HRESULT P7_CALL QueryInterface(const p7::GUID *iid, void **object) override;
    p7::ULONG P7_CALL AddRef() override { return RefBase::AddRef(); }
    p7::ULONG P7_CALL Release() override { return RefBase::Release(); }
    p7::HRESULT P7_CALL SetTotal(std::uint64_t total) override;
    p7::HRESULT P7_CALL SetCompleted(const std::uint64_t *completed) override;
    p7::HRESULT P7_CALL GetUpdateItemInfo(std::uint32_t index, std::int32_t *newData,
                                          std::int32_t *newProperties,
                                          std::uint32_t *indexInArchive) override;
    p7::HRESULT P7_CALL GetProperty(std::uint32_t index, p7::PROPID id,
                                    p7::PROPVARIANT *value) override;
    p7::HRESULT P7_CALL GetStream(std::uint32_t index, p7::ISequentialInStream **stream) override;
    p7::HRESULT P7_CALL SetOperationResult(std::int32_t result) override;
    p7::HRESULT P7_CALL CryptoGetTextPassword2(std::int32_t *defined, p7::BSTR *password) override;
    // Asked when kept items of an encrypted solid block are decoded to be packed again.
    p7::HRESULT P7_CALL CryptoGetTextPassword(p7::BSTR *password) override;

    bool cancelled() const { return progress_.cancel().raised(); }
    // On the caller's thread, after UpdateItems: warnings and read failures.
    void tellNotes() { notes_->tell(progress_.job()); }

  private:
    const std::vector<UpdateItem> items_;
    const std::u16string password_;
    ProgressShare progress_;
    const std::shared_ptr<UpdateNotes> notes_ = std::make_shared<UpdateNotes>();
    p7::IInArchive *source_;
};

// ---- Opening an archive, shared by extraction and change ----

// An archive the library has opened; the stream and the open callback live
// as long as the handler, which goes first.
struct OpenedArchive {
    ComRef<ArcInStream> stream;
    ComRef<OpenCb> openCb;
    ComRef<p7::IInArchive> handler;
    std::uint32_t count = 0;
};

int openSevenZipArchive(const Job &job, const p7::GUID &format, const std::filesystem::path &archive,
                        const std::string &password, OpenedArchive &opened);
// An item's name with '/' between its elements.
std::string sevenZipItemName(p7::IInArchive &handler, std::uint32_t index);
// A yes/no property of an item (kpidIsDir, kpidEncrypted); no when it is missing.
bool sevenZipItemFlag(p7::IInArchive &handler, std::uint32_t index, p7::PROPID id);
// Header encryption on or off: off, names stay readable without the
// password (what we pack); a changed archive keeps what it had.
void setHeaderEncryption(p7::IOutArchive &handler, bool encrypted);

} // namespace nvx
