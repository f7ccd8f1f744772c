// Packing zip archives and the .nvx container through libzip: the inputs'
// files deflated ahead on a pool of threads, written by libzip in zip_close,
// which is the commit.
#include "zip/zip_archive.h"

#include "job/job.h"

#include "pack/pack_sources.h"
#include "zip/parallel_deflate.h"
#include "names/paths.h"
#include "output/scratch_file.h"
#include "zip/staged_archive.h"
#include "edit/archive_edit.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

namespace nvx {

namespace {


constexpr double progressPrecision = 0.01;

void reportWriteProgress(zip_t *, double fraction, void *state)
{
    const auto *s = static_cast<const ZipProgress *>(state);
    s->progress(s->offset + fraction * s->scale, s->user);
}

int cancelWrite(zip_t *, void *job)
{
    return static_cast<const Job *>(job)->cancelRequested() ? 1 : 0;
}

// The mode as Info-ZIP records it on Unix: type and permissions in the high
// 16 bits, the MS-DOS folder and read-only flags in the low byte.
zip_uint32_t externalAttributes(std::uint32_t type, const SourceInfo &info)
{
    zip_uint32_t dos = type == unixFolder ? 0x10 : 0;
    if (type != unixLink && !(info.mode & 0200))
        dos |= 0x01;
    return ((type | (info.mode & 07777)) << 16) | dos;
}

// Every entry carries its mode and modification time: in the DOS field,
// which is local time, and as Info-ZIP does in the extended timestamp field
// (0x5455), which is UTC and what peers read first.
bool stampEntry(zip_t *archive, zip_int64_t index, std::uint32_t type, const SourceInfo &info)
{
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         externalAttributes(type, info)) != 0 ||
        zip_file_set_mtime(archive, at, static_cast<time_t>(info.mtime), 0) != 0)
        return false;
    if (info.mtime < INT32_MIN || info.mtime > INT32_MAX)
        return true;
    constexpr zip_uint16_t timestampField = 0x5455;
    const auto seconds = static_cast<std::uint32_t>(static_cast<std::int32_t>(info.mtime));
    const zip_uint8_t field[5] = {1, static_cast<zip_uint8_t>(seconds), static_cast<zip_uint8_t>(seconds >> 8),
                                  static_cast<zip_uint8_t>(seconds >> 16),
                                  static_cast<zip_uint8_t>(seconds >> 24)};
    return zip_file_extra_field_set(archive, at, timestampField, ZIP_EXTRA_FIELD_NEW, field,
                                    sizeof(field), ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

// A symbolic link as Info-ZIP's "zip -y" stores it: the target as the data,
// the link type in the mode. Encrypted like any file entry: a target says
// where things are.
bool addZipLink(Job &job, zip_t *archive, const std::string &entryName, const fs::path &link,
                const SourceInfo &info, const std::string *password)
{
    std::string target;
    if (!readLinkTarget(job, link, target))
        return false;
    // libzip frees the copy with the source.
    void *data = std::malloc(target.size());
    if (!data)
        return false;
    std::memcpy(data, target.data(), target.size());
    ZipSourceHandle source(zip_source_buffer(archive, data, target.size(), 1));
    if (!source) {
        std::free(data);
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, entryName.c_str(), source.get(),
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0)
        return false;
    source.release(); // the archive owns it now
    if (password && !password->empty() &&
        zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                nullptr) != 0)
        return false;
    return stampEntry(archive, index, unixLink, info);
}

// Every input must make it into the archive: one that cannot be added fails
// the pack rather than going missing silently.
bool addInputs(Job &job, zip_t *archive, const std::vector<fs::path> &inputs, const std::string *password,
               DeflatePool &pool)
{
    for (const fs::path &input : inputs) {
        if (job.isPackOutput(input))
            continue;
        const std::string name = inputItemName(input);
        if (name.empty())
            return false;
        if (!addZipItem(job, archive, name, input, password, &pool))
            return false;
    }
    return true;
}

int packContainerUnchecked(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest,
                           const std::string &password, ProgressFn progress, void *user)
{
    // Declared first: the archives' sources use it until they are gone.
    DeflatePool pool(job);
    // The inner archive holds the user's files in clear: it is staged beside
    // the package in a file without a name, which the system reclaims
    // however the process ends.
    ScratchFile inner;
    if (!inner.create(dest.parent_path())) {
        job.setFailureDetail(inner.failure());
        return WriteFailed;
    }

    ZipProgress innerState{progress, user, 0.0, 0.5};
    {
        zip_error_t error;
        zip_error_init(&error);
        ZipSourceHandle source(inner.zipWriteSource(&error));
        zip_error_fini(&error);
        if (!source)
            return CannotOpen;
        zip_error_init(&error);
        ZipHandle archive(zip_open_from_source(source.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
        zip_error_fini(&error);
        if (!archive)
            return CannotOpen;
        source.release(); // the archive owns it now
        if (!addInputs(job, archive.get(), inputs, nullptr, pool))
            return WriteFailed;
        if (!commitZip(job, archive, innerState, utf8Of(dest.parent_path()))) {
            if (!inner.failure().empty())
                job.setFailureDetail(inner.failure());
            explainReadFailure(job, pool);
            return WriteFailed;
        }
    }

    return wrapContainer(job, pool, inner, dest, password, randomHexToken() + ".zip",
                         ZipProgress{progress, user, 0.5, 0.5});
}

} // namespace

// zip_close writes the whole archive: it is the commit. On failure the
// archive is discarded at once, so the destination keeps what it held, and
// `state` need not outlive this call.
bool commitZip(Job &job, ZipHandle &archive, ZipProgress &state, const std::string &writing)
{
    if (state.progress)
        zip_register_progress_callback_with_state(archive.get(), progressPrecision,
                                                  reportWriteProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive.get(), cancelWrite, nullptr, &job);
    if (job.cancelRequested()) {
        archive.reset();
        return false;
    }
    if (zip_close(archive.get()) != 0) {
        // Say which side failed: an input that cannot be read, or the file written.
        zip_error_t *error = zip_get_error(archive.get());
        const int code = zip_error_code_zip(error);
        const bool writeSide = code == ZIP_ER_WRITE || code == ZIP_ER_TMPOPEN ||
                               code == ZIP_ER_RENAME || code == ZIP_ER_CLOSE;
        const std::string text = zip_error_strerror(error);
        job.setFailureDetail(writeSide ? "cannot write \"" + writing + "\": " + text : text);
        archive.reset();
        return false;
    }
    archive.release();
    return true;
}

// A file the pool could not read fails the archive as a whole; libzip's
// error does not say which file it was.
void explainReadFailure(Job &job, DeflatePool &pool)
{
    fs::path path;
    int error = 0;
    if (pool.readFailure(path, error))
        failToRead(job, path, error);
}

// One thing from the walk, as it is: a folder's tree, a link as a link, a
// file's data. False, with the failure detail set, when it cannot be added.
bool addZipItem(Job &job, zip_t *archive, const std::string &name, const fs::path &path,
                const std::string *password, DeflatePool *pool)
{
    if (job.cancelRequested())
        return false;
    const SourceInfo info = inspectSource(path);
    switch (info.type) {
    case SourceType::Missing:
        failToRead(job, path, info.error);
        return false;
    case SourceType::Special:
        // A FIFO, socket or device is no file to pack: reading a FIFO would
        // wait for a writer for ever.
        failToRead(job, path, "not a regular file, folder or link");
        return false;
    case SourceType::Link:
        return addZipLink(job, archive, name, path, info, password);
    case SourceType::Folder:
        return addZipTree(job, archive, name, path, password, pool);
    case SourceType::File:
        break;
    }
    return addZipFile(job, archive, name, path, password, pool);
}

int wrapContainer(Job &job, DeflatePool &pool, const ScratchFile &inner, const fs::path &dest,
                  const std::string &password, const std::string &entryName, ZipProgress state)
{
    StagedArchive staged(job, dest);
    if (!staged.isOpen())
        return staged.refuse();
    ZipHandle outer = openZip(staged.path(), ZIP_CREATE | ZIP_TRUNCATE);
    if (!outer)
        return CannotOpen;
    // An empty password leaves the archive without one; the close then fails.
    zip_set_default_password(outer.get(), password.c_str());
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(pool.streamSource(inner.reopenForReading(), &error, &password));
    zip_error_fini(&error);
    if (!source)
        return WriteFailed;
    const zip_int64_t index = zip_file_add(outer.get(), entryName.c_str(), source.get(),
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0)
        return InvalidRequest;
    source.release(); // the archive owns it now
    if (zip_file_set_encryption(outer.get(), static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                nullptr) != 0)
        return InvalidRequest;
    if (!commitZip(job, outer, state, utf8Of(dest)) || !zipReadsBack(job, staged.path()))
        return WriteFailed;
    return staged.commit() ? Ok : staged.refuse();
}

bool zipReadsBack(const Job &job, const fs::path &path)
{
    // Its end record and whole directory, read from the file; checking every
    // local header too would cost a seek per entry for what libzip just wrote.
    if (openZip(path, ZIP_RDONLY))
        return true;
    job.setFailureDetail("the new archive \"" + utf8Of(path) + "\" does not read back");
    return false;
}

bool addZipFile(Job &job, zip_t *archive, const std::string &entryName, const fs::path &file,
                const std::string *password, DeflatePool *pool)
{
    // Opened now, and closed again, so that a file that cannot be read is
    // named here rather than as a read error of the whole archive when libzip
    // writes it; its data is read then. libzip alone would take a missing
    // path for a new file.
    SourceInfo info;
    {
        const OpenedSource opened = openSource(job, file, false);
        if (!opened.file)
            return false;
        info = opened.info;
    }
    zip_error_t error;
    zip_error_init(&error);
    const bool encrypt = password && !password->empty();
    zip_source_t *made = nullptr;
    if (info.size == 0)
        made = zip_source_buffer(archive, nullptr, 0, 0); // nothing to read
    else if (pool)
        made = pool->fileSource(file, &error, password);
    else
        made = zipFileSource(file, &error);
    ZipSourceHandle source(made);
    zip_error_fini(&error);
    if (!source)
        return false;
    const zip_int64_t index = zip_file_add(archive, entryName.c_str(), source.get(),
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0)
        return false;
    source.release(); // the archive owns it now
    // No password of its own: the archive's default password applies where
    // libzip encrypts, and libzip copies what the pool encrypted.
    if (encrypt && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                           ZIP_EM_AES_256, nullptr) != 0)
        return false;
    return stampEntry(archive, index, unixRegular, info);
}

// A folder entry for every folder, before what it holds, as zip -r writes
// them: its time and mode survive whoever extracts.
bool addZipTree(Job &job, zip_t *archive, const std::string &prefix, const fs::path &folder,
                const std::string *password, DeflatePool *pool)
{
    const zip_int64_t index = zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8);
    // Two folders of the same name from different inputs make one entry.
    if (index < 0 && zip_error_code_zip(zip_get_error(archive)) != ZIP_ER_EXISTS)
        return false;
    if (index >= 0) {
        const SourceInfo info = inspectSource(folder);
        if (info.type == SourceType::Missing) {
            failToRead(job, folder, info.error);
            return false;
        }
        if (!stampEntry(archive, index, unixFolder, info))
            return false;
    }
    std::error_code ec;
    for (const fs::path &child : folderEntries(folder, ec)) {
        if (job.isPackOutput(child))
            continue;
        if (!addZipItem(job, archive, prefix + '/' + utf8Of(child.filename()), child, password, pool))
            return false;
    }
    // A folder that cannot be listed cannot be packed.
    if (ec) {
        failToRead(job, folder, ec.value());
        return false;
    }
    return true;
}

int packZip(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest, const std::string &password,
            ProgressFn progress, void *user)
{
    try {
        job.clearFailureDetail();
        if (const int missing = refuseMissingInputs(job, inputs); missing != Ok)
            return missing;
        ZipProgress state{progress, user, 0.0, 1.0};
        DeflatePool pool(job); // outlives the archive, whose sources use it
        StagedArchive staged(job, dest);
        if (!staged.isOpen())
            return staged.refuse();
        ZipHandle archive = openZip(staged.path(), ZIP_CREATE | ZIP_TRUNCATE);
        if (!archive)
            return CannotOpen;
        const bool encrypt = !password.empty();
        if (encrypt && zip_set_default_password(archive.get(), password.c_str()) != 0)
            return WriteFailed;
        if (!addInputs(job, archive.get(), inputs, encrypt ? &password : nullptr, pool))
            return WriteFailed;
        if (!commitZip(job, archive, state, utf8Of(dest))) {
            explainReadFailure(job, pool);
            return WriteFailed;
        }
        return staged.commit() ? Ok : staged.refuse();
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int packContainer(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest,
                  const std::string &password, ProgressFn progress, void *user)
{
    try {
        job.clearFailureDetail();
        if (const int missing = refuseMissingInputs(job, inputs); missing != Ok)
            return missing;
        return packContainerUnchecked(job, inputs, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
