// Changing a zip archive, an AES zip or a package without unpacking it. The
// archive is opened on a source that reads the old file and writes the new
// one, so that zip_close copies every unchanged entry's bytes as they are
// (never decompressed, never decrypted) and writes only what changed.
#include "edit/archive_edit.h"

#include "handles.h"
#include "names/name_encoding.h"
#include "names/paths.h"
#include "output/scratch_file.h"
#include "zip/parallel_deflate.h"
#include "zip/staged_archive.h"
#include "zip/zip_archive.h"
#include "zip/zip_read_checks.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nvx {

namespace fs = std::filesystem;

namespace {

// Owns one raw file descriptor, opened read-only or read-write without asking to create, so the
// file must already exist. fd() is -1 when the open failed. close() resets it to -1, so closing
// early and then destroying never closes twice. Copying is deleted so only one owner closes it.
// O_CLOEXEC keeps it from child processes, and _O_BINARY stops Windows from translating bytes.
class Descriptor {
  public:
    Descriptor(const fs::path &path, bool write)
    {
#ifdef _WIN32
        fd_ = _wopen(path.c_str(), (write ? _O_RDWR : _O_RDONLY) | _O_BINARY);
#else
        fd_ = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
#endif
    }
    ~Descriptor() { close(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return fd_; }
    void close()
    {
#ifdef _WIN32
        if (fd_ >= 0)
            _close(fd_);
#else
        if (fd_ >= 0)
            ::close(fd_);
#endif
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// The archive's entries by the names edits compare, by index.
struct ZipEntries {
    // Kept at the archive's own indices, so names[i] is entry i. A deleted entry's name is
    // cleared, which makes later passes skip it.
    std::vector<std::string> names; // "" for an entry no edit can name
    std::vector<bool> folders;
    // Every nameable entry, files and folders alike; the `taken` test looks here for a name or
    // anything below it.
    std::set<std::string> all;
    std::set<std::string> files; // what is not a folder
    // True as soon as any entry reports an encryption method other than none.
    bool encrypted = false;
};

// Each index gets a slot, even one whose stat fails or has no name. That entry keeps an empty name
// and stays out of the sets, so the vectors still line up with libzip's indices.
ZipEntries readEntries(zip_t *archive)
{
    ZipEntries entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        std::string name;
        bool folder = false;
        if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_NAME) &&
            stat.name && *stat.name) {
            const std::string decoded = zipEntryName(archive, index, stat.name);
            folder = zipEntryIsFolder(archive, index, decoded, stat);
            // A decoded name that editName does not accept becomes "", the same as an unnamed
            // entry.
            name = editName(decoded).value_or(std::string());
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                entries.encrypted = true;
        }
        if (!name.empty())
            entries.all.insert(name);
        if (!name.empty() && !folder)
            entries.files.insert(name);
        entries.names.push_back(std::move(name));
        entries.folders.push_back(folder);
    }
    return entries;
}

// Records libzip's last error for this archive as the detail and reports WriteFailed.
int libzipFailure(const Job &job, zip_t *archive)
{
    job.setFailureDetail(zip_error_strerror(zip_get_error(archive)));
    return WriteFailed;
}

// Every entry at or below `name` goes.
bool deleteAtOrBelow(const Job &job, zip_t *archive, ZipEntries &entries, const std::string &name)
{
    // Deletes by index and clears the name, so a second call (a replace after a delete, say) does
    // not delete the same entry again. On a libzip error it records that error and yields false.
    for (size_t i = 0; i < entries.names.size(); ++i) {
        if (entries.names[i].empty() || !isAtOrBelow(entries.names[i], name))
            continue;
        if (zip_delete(archive, i) != 0)
            return libzipFailure(job, archive) == Ok;
        entries.all.erase(entries.names[i]);
        entries.names[i].clear();
    }
    return true;
}

// The change itself, on an open archive; `changed` says whether there is
// anything to write.
int apply(Job &job, zip_t *archive, const EditRequest &request, const std::string *password,
          DeflatePool &pool, bool &changed)
{
    using Op = EditRequest::Op;
    // The whole request is checked against the current entries before the first change, so a
    // refused request leaves the archive untouched.
    ZipEntries entries = readEntries(archive);
    auto taken = [&](const std::string &name) { return holdsAtOrBelow(entries.all, name); };
    if (const int check = checkAgainstEntries(job, request, taken); check != Ok)
        return check;
    // Refuses a request that needs a folder where a file entry stands.
    if (const int check = checkFoldersOnTheWay(
            job, request, [&](const std::string &name) { return entries.files.count(name) > 0; });
        check != Ok)
        return check;
    switch (request.op) {
    case Op::Delete:
        for (const std::string &name : request.names) {
            if (!deleteAtOrBelow(job, archive, entries, name))
                return WriteFailed;
        }
        changed = true;
        return Ok;
    case Op::Rename:
        // Nothing to do: `changed` stays false, so the caller writes nothing.
        if (request.from == request.to)
            return Ok;
        for (size_t i = 0; i < entries.names.size(); ++i) {
            const std::string &name = entries.names[i];
            if (name.empty() || !isAtOrBelow(name, request.from))
                continue;
            // The trailing '/' is put back on folder entries so they stay directory entries after
            // the move.
            const std::string moved =
                movedName(name, request.from, request.to) + (entries.folders[i] ? "/" : "");
            if (zip_file_rename(archive, i, moved.c_str(), ZIP_FL_ENC_UTF_8) != 0)
                return libzipFailure(job, archive);
        }
        changed = true;
        return Ok;
    case Op::NewFolder:
        // The folder becomes a directory entry, whose name ends in '/'.
        if (zip_dir_add(archive, (request.to + '/').c_str(), ZIP_FL_ENC_UTF_8) < 0)
            return libzipFailure(job, archive);
        changed = true;
        return Ok;
    case Op::Add:
        break;
    }
    // Only Add gets here; each input is named, placed and added in turn.
    for (const fs::path &input : request.inputs) {
        // The archive itself is never added to itself.
        if (job.isPackOutput(input))
            continue;
        const std::string name = addedName(request, input);
        if (name.empty())
            return InvalidRequest;
        bool replacing = false;
        // placeAddedItem may decline an input, which is then skipped. `replacing` says an existing
        // entry gives way to it.
        const std::optional<std::string> placed = placeAddedItem(job, name, taken, replacing);
        if (!placed)
            continue;
        // Everything at or below the old name goes first, so a replaced folder leaves no stale
        // children behind.
        if (replacing && !deleteAtOrBelow(job, archive, entries, name))
            return WriteFailed;
        // A cancel or a detail already set reports WriteFailed; otherwise the input simply could
        // not be opened.
        if (!addZipItem(job, archive, *placed, input, password, &pool))
            return job.cancelRequested() || !job.failureDetail().empty() ? WriteFailed
                                                                         : CannotOpen;
        // Later inputs of the same request see this name as taken.
        entries.all.insert(*placed);
        changed = true;
    }
    return Ok;
}

// An archive open for changes on the rewriting source `make` gives.
template <typename Make> ZipHandle openForChange(Make &&make)
{
    // When zip_open_from_source fails, the handle still owns the source and frees it. Ownership
    // passes to the archive only on success.
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(make(&error));
    zip_error_fini(&error);
    if (!source)
        return {};
    zip_error_init(&error);
    ZipHandle archive(zip_open_from_source(source.get(), 0, &error));
    zip_error_fini(&error);
    if (archive)
        source.release(); // the archive owns it now
    return archive;
}

// What a wrong or missing password stops before anything is written.
int refusePassword(const Job &job, const char *why)
{
    job.setFailureDetail(why);
    return WrongPasswordOrCorrupt;
}

// The archive is opened read-only first to check its shape and learn whether it is encrypted. The
// probe is closed before the rewrite opens the file again.
int editZipUnchecked(Job &job, const fs::path &path, const EditRequest &request)
{
    bool encrypted = false;
    {
        ZipHandle probe = openZip(path, ZIP_RDONLY);
        if (!probe)
            return CannotOpen;
        if (const int shape = checkZipShape(job, probe.get(), path); shape != Ok)
            return shape;
        encrypted = readEntries(probe.get()).encrypted;
    }
    const std::string &password = request.password;
    // The password is tested only on an encrypted archive. On a plain archive a given password
    // just becomes the default for added entries.
    if (encrypted && !password.empty() && !passwordOpens(utf8Of(path).c_str(), password.c_str()))
        return refusePassword(job, "the password does not open the archive");
    // Added entries are encrypted as the archive's are, with its own password.
    if (encrypted && password.empty() && request.op == EditRequest::Op::Add)
        return refusePassword(job, "adding to an encrypted archive needs its password");

    // Lets Add skip the archive itself when it is among the inputs.
    job.rememberPackOutput(path);
    DeflatePool pool(job); // outlives the archive, whose sources use it
    // The new archive is written to a staged file beside the old one, which is replaced only by
    // commit().
    StagedArchive staged(job, path);
    if (!staged.isOpen())
        return staged.refuse();
    Descriptor in(path, false);
    Descriptor out(staged.path(), true);
    if (in.fd() < 0 || out.fd() < 0)
        return CannotOpen;
    // Set by the rewriting source when a write fails, so the message can name the staged file
    // rather than libzip's generic error.
    int writeError = 0;
    ZipHandle archive = openForChange([&](zip_error_t *error) {
        return zipRewriteSource(in.fd(), out.fd(), &writeError, error);
    });
    if (!archive)
        return CannotOpen;
    if (!password.empty() && zip_set_default_password(archive.get(), password.c_str()) != 0)
        return WriteFailed;

    // With nothing changed this returns Ok before any commit. The staged file is never committed,
    // and the original stays as it was.
    bool changed = false;
    if (const int applied = apply(job, archive.get(), request, password.empty() ? nullptr : &password,
                                  pool, changed);
        applied != Ok || !changed)
        return applied;
    ZipProgress state{request.progress, request.user, 0.0, 1.0};
    if (!commitZip(job, archive, state, utf8Of(path))) {
        if (writeError != 0)
            job.setFailureDetail("cannot write \"" + utf8Of(staged.path()) + "\": " +
                                 std::strerror(writeError));
        explainReadFailure(job, pool);
        return WriteFailed;
    }
    // Both descriptors are closed before the staged file is read back and committed.
    out.close();
    in.close();
    if (!zipReadsBack(job, staged.path()))
        return WriteFailed;
    return staged.commit() ? Ok : staged.refuse();
}

// A package is opened, its one encrypted inner zip decrypted into a scratch file, and the edit
// applied while rewriting into a second scratch file. The result is then wrapped again under the
// old entry name and password. A package cannot be edited without its password.
int editContainerUnchecked(Job &job, const fs::path &path, const EditRequest &request)
{
    const std::string &password = request.password;
    std::string entryName;
    ScratchFile oldInner;
    ScratchFile newInner;
    {
        ZipHandle outer = openZip(path, ZIP_RDONLY);
        if (!outer)
            return CannotOpen;
        if (const int shape = checkZipShape(job, outer.get(), path); shape != Ok)
            return shape;
        if (!isContainer(outer.get(), &entryName))
            return refusePassword(job, "the file is not a package");
        if (password.empty())
            return refusePassword(job, "the package's contents need its password");
        if (!passwordOpens(utf8Of(path).c_str(), password.c_str()))
            return refusePassword(job, "the password does not open the package");
        // The inner archive holds the user's files in clear: beside the
        // package, in files without a name that a kill leaves to the system.
        for (ScratchFile *scratch : {&oldInner, &newInner}) {
            // Both scratch files are made in the package's folder, before anything is decrypted.
            if (!scratch->create(path.parent_path())) {
                job.setFailureDetail(scratch->failure());
                return WriteFailed;
            }
        }
        if (const int read = readContainerInner(job, outer.get(), password, oldInner); read != Ok)
            return read;
    }
    job.rememberPackOutput(path);
    DeflatePool pool(job);
    {
        // The inner archive is rewritten from one scratch file into the other. If it does not
        // open, the decrypted data is not a zip: that is reported as a wrong password or damage.
        ZipHandle inner = openForChange(
            [&](zip_error_t *error) { return oldInner.zipRewriteSource(newInner, error); });
        if (!inner)
            return WrongPasswordOrCorrupt;
        bool changed = false;
        // No password inside: the inner entries stay in clear, and only the outer entry is
        // encrypted.
        if (const int applied = apply(job, inner.get(), request, nullptr, pool, changed);
            applied != Ok || !changed)
            return applied;
        // Progress is split in halves: the inner commit runs from 0 to 0.5 and the wrap from 0.5
        // to 1.
        ZipProgress state{request.progress, request.user, 0.0, 0.5};
        // The scratch file has no name, so a write failure names the folder it lives in.
        if (!commitZip(job, inner, state, utf8Of(path.parent_path()))) {
            if (!newInner.failure().empty())
                job.setFailureDetail(newInner.failure());
            explainReadFailure(job, pool);
            return WriteFailed;
        }
    }
    // The outer entry keeps its name and the package its own password.
    return wrapContainer(job, pool, newInner, path, password, entryName,
                         ZipProgress{request.progress, request.user, 0.5, 0.5});
}

// Only a regular file is edited; anything else is CannotOpen. An exception thrown by the edit
// becomes WriteFailed.
template <typename Fn> int guarded(const fs::path &path, Fn &&edit)
{
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return CannotOpen;
        return edit();
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace

// Edits a plain or AES zip in place through a staged rewrite.
int editZip(Job &job, const fs::path &archive, const EditRequest &request)
{
    return guarded(archive, [&] { return editZipUnchecked(job, archive, request); });
}

// Edits a package's inner archive and wraps it again with the same password.
int editContainer(Job &job, const fs::path &package, const EditRequest &request)
{
    return guarded(package, [&] { return editContainerUnchecked(job, package, request); });
}

} // namespace nvx
