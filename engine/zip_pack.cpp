// Packing zip archives and the .nvx container through libzip: the inputs'
// files deflated ahead on a pool of threads, written by libzip in zip_close,
// which is the commit.
#include "zip_archive.h"

#include "cancel.h"
#include "failure_detail.h"
#include "parallel_deflate.h"
#include "paths.h"
#include "scratch_file.h"
#include "staged_archive.h"

#include <exception>
#include <system_error>

namespace nvx {

namespace {

zip_source_t *fileSource(const fs::path &path, zip_error_t *error)
{
#ifdef _WIN32
    return zip_source_win32w_create(path.c_str(), 0, -1, error);
#else
    return zip_source_file_create(path.c_str(), 0, -1, error);
#endif
}

constexpr double progressPrecision = 0.01;

// What libzip's progress callback reports through: offset + p * scale.
struct ProgressState {
    ProgressFn progress = nullptr;
    void *user = nullptr;
    double offset = 0.0;
    double scale = 1.0;
};

void reportWriteProgress(zip_t *, double fraction, void *state)
{
    const auto *s = static_cast<const ProgressState *>(state);
    s->progress(s->offset + fraction * s->scale, s->user);
}

int cancelWrite(zip_t *, void *)
{
    return cancelRequested() ? 1 : 0;
}

// zip_close writes the whole archive: it is the commit. On failure the
// archive is discarded at once, so the destination keeps what it held, and
// `state` need not outlive this call.
bool commit(ZipHandle &archive, ProgressState &state, const std::string &writing)
{
    if (state.progress)
        zip_register_progress_callback_with_state(archive.get(), progressPrecision,
                                                  reportWriteProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive.get(), cancelWrite, nullptr, nullptr);
    if (cancelRequested()) {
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
        setFailureDetail(writeSide ? "cannot write \"" + writing + "\": " + text : text);
        archive.reset();
        return false;
    }
    archive.release();
    return true;
}

// The name an input enters the archive under: its final component, also for
// "dir/", "." or "..".
std::string itemName(const fs::path &path)
{
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        std::error_code ec;
        fs::path full = fs::absolute(path, ec).lexically_normal();
        if (!full.has_filename())
            full = full.parent_path();
        name = full.filename();
    }
    return utf8Of(name);
}

// Every input must make it into the archive: one that cannot be added fails
// the pack rather than going missing silently.
bool addInputs(zip_t *archive, const std::vector<fs::path> &inputs, const std::string *password,
               DeflatePool &pool)
{
    for (const fs::path &input : inputs) {
        if (isPackOutput(input))
            continue;
        const std::string name = itemName(input);
        if (name.empty())
            return false;
        std::error_code ec;
        const bool added = fs::is_directory(input, ec)
                               ? addZipTree(archive, name, input, password, &pool)
                               : addZipFile(archive, name, input, password, &pool);
        if (!added)
            return false;
    }
    return true;
}

int packContainerUnchecked(const std::vector<fs::path> &inputs, const fs::path &dest,
                           const std::string &password, ProgressFn progress, void *user)
{
    // Declared first: the archives' sources use it until they are gone.
    DeflatePool pool;
    // The inner archive holds the user's files in clear: it is staged in a
    // file without a name, which the system reclaims however the process ends.
    ScratchFile inner;
    if (!inner.create()) {
        setFailureDetail(inner.failure());
        return WriteFailed;
    }

    ProgressState innerState{progress, user, 0.0, 0.5};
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
        if (!addInputs(archive.get(), inputs, nullptr, pool))
            return WriteFailed;
        if (!commit(archive, innerState, "the temporary folder")) {
            if (!inner.failure().empty())
                setFailureDetail(inner.failure());
            return WriteFailed;
        }
    }

    ProgressState outerState{progress, user, 0.5, 0.5};
    StagedArchive staged(dest);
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
    const zip_int64_t index = zip_file_add(outer.get(), (randomHexToken() + ".zip").c_str(),
                                           source.get(), ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0)
        return InvalidRequest;
    source.release(); // the archive owns it now
    if (zip_file_set_encryption(outer.get(), static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                nullptr) != 0)
        return InvalidRequest;
    if (!commit(outer, outerState, utf8Of(dest)))
        return WriteFailed;
    return staged.commit() ? Ok : staged.refuse();
}

} // namespace

bool addZipFile(zip_t *archive, const std::string &entryName, const fs::path &file,
                const std::string *password, DeflatePool *pool)
{
    // libzip takes a missing path for a new file and would only fail when
    // the archive is written.
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // A FIFO, socket or device is no file to pack: reading a FIFO would wait
    // for a writer for ever.
    if (ec || !fs::is_regular_file(status))
        return false;
    // An empty file is left to libzip, which stores it.
    const bool deflateHere = pool && fs::file_size(file, ec) > 0 && !ec;
    zip_error_t error;
    zip_error_init(&error);
    const bool encrypt = password && !password->empty();
    ZipSourceHandle source(deflateHere ? pool->fileSource(file, &error, password)
                                       : fileSource(file, &error));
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
    return !encrypt || zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                               ZIP_EM_AES_256, nullptr) == 0;
}

bool addZipTree(zip_t *archive, const std::string &prefix, const fs::path &folder,
                const std::string *password, DeflatePool *pool)
{
    std::error_code ec;
    bool hasChildren = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &child = it->path();
        if (isPackOutput(child))
            continue;
        hasChildren = true;
        const std::string name = prefix + '/' + utf8Of(child.filename());
        std::error_code statusError;
        const bool added = fs::is_directory(child, statusError)
                               ? addZipTree(archive, name, child, password, pool)
                               : addZipFile(archive, name, child, password, pool);
        if (!added)
            return false;
    }
    // A folder that cannot be listed cannot be packed.
    if (ec)
        return false;
    if (hasChildren)
        return true;
    if (zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8) >= 0)
        return true;
    // Two empty folders of the same name from different inputs make one entry.
    return zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS;
}

int packZip(const std::vector<fs::path> &inputs, const fs::path &dest, const std::string &password,
            ProgressFn progress, void *user)
{
    try {
        ProgressState state{progress, user, 0.0, 1.0};
        DeflatePool pool; // outlives the archive, whose sources use it
        StagedArchive staged(dest);
        if (!staged.isOpen())
            return staged.refuse();
        ZipHandle archive = openZip(staged.path(), ZIP_CREATE | ZIP_TRUNCATE);
        if (!archive)
            return CannotOpen;
        const bool encrypt = !password.empty();
        if (encrypt && zip_set_default_password(archive.get(), password.c_str()) != 0)
            return WriteFailed;
        if (!addInputs(archive.get(), inputs, encrypt ? &password : nullptr, pool))
            return WriteFailed;
        if (!commit(archive, state, utf8Of(dest)))
            return WriteFailed;
        return staged.commit() ? Ok : staged.refuse();
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int packContainer(const std::vector<fs::path> &inputs, const fs::path &dest,
                  const std::string &password, ProgressFn progress, void *user)
{
    try {
        return packContainerUnchecked(inputs, dest, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
