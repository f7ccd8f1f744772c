#include "zip_archive.h"

#include "cancel.h"
#include "output_file.h"
#include "parallel_deflate.h"
#include "failure_detail.h"
#include "libarchive_reader.h"
#include "name_encoding.h"
#include "paths.h"
#include "scratch_file.h"
#include "staged_archive.h"
#include "winzip_aes.h"
#include "zip_aes_verify.h"
#include "zip_read_checks.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

namespace nvx {

namespace {

constexpr size_t copyChunk = 32768;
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

zip_source_t *fileSource(const fs::path &path, zip_error_t *error)
{
#ifdef _WIN32
    return zip_source_win32w_create(path.c_str(), 0, -1, error);
#else
    return zip_source_file_create(path.c_str(), 0, -1, error);
#endif
}

// zip_close writes the whole archive: it is the commit. On failure the
// archive is discarded at once, so the destination keeps what it held, and
// `state` need not outlive this call.
bool commit(ZipHandle &archive, ProgressState &state)
{
    if (state.progress)
        zip_register_progress_callback_with_state(archive.get(), progressPrecision,
                                                  reportWriteProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive.get(), cancelWrite, nullptr, nullptr);
    if (cancelRequested() || zip_close(archive.get()) != 0) {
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

bool isAesMethod(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// libzip 1.7.3 ends every AE-2 entry (stored CRC 0) with a CRC error even when
// all its bytes were decrypted correctly; it reports a failed authentication
// code with the same error. Such an entry counts as read only when it has no
// CRC of its own, all its bytes came out, and its authentication code checks
// out.
bool isFalseCrcError(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, int errorCode,
                     zip_uint64_t delivered, const std::string &password)
{
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    if (errorCode != ZIP_ER_CRC || (stat.valid & needed) != needed)
        return false;
    const bool noStoredCrc = !(stat.valid & ZIP_STAT_CRC) || stat.crc == 0;
    if (!isAesMethod(stat.encryption_method) || !noStoredCrc || delivered != stat.size)
        return false;
    return winZipAesCodeMatches(archive, index, password);
}

struct CopyProgress {
    ProgressFn progress = nullptr;
    void *user = nullptr;
    double offset = 0.0;
    double scale = 1.0;
    zip_uint64_t total = 1;
    zip_uint64_t done = 0;

    void advance(zip_uint64_t bytes)
    {
        done += bytes;
        if (progress) {
            const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
            progress(offset + part * scale, user);
        }
    }
};

enum class Outcome { Written, Skipped, Failed, Unsupported, Cancelled };

// Copies an entry's data into `out` (an OutputFile or a ScratchFile) and
// checks it: the caller keeps the data only when this answers Written.
template <typename Sink>
Outcome copyEntry(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                  const std::string &password, std::vector<char> &buffer, CopyProgress &copy,
                  Sink &out)
{
    if (!password.empty() && winZipAesReadable(stat)) {
        const AesSink sink = [&](const unsigned char *data, size_t size) {
            if (!out.write(data, size))
                return false;
            copy.advance(size);
            return true;
        };
        switch (readWinZipAesEntry(archive, index, stat, password, sink)) {
        case AesEntryRead::Written:
            return Outcome::Written;
        case AesEntryRead::Cancelled:
            return Outcome::Cancelled;
        case AesEntryRead::Failed:
            break;
        }
        return Outcome::Failed;
    }
    ZipFileHandle entry(password.empty() ? zip_fopen_index(archive, index, ZIP_FL_UNCHANGED)
                                         : zip_fopen_index_encrypted(
                                               archive, index, ZIP_FL_UNCHANGED, password.c_str()));
    if (!entry)
        return Outcome::Failed;

    zip_uint64_t delivered = 0;
    bool readFailed = false;
    for (;;) {
        if (cancelRequested())
            return Outcome::Cancelled;
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        if (!out.write(buffer.data(), size))
            return Outcome::Failed;
        delivered += size;
        copy.advance(size);
    }
    if (readFailed) {
        const int errorCode = zip_error_code_zip(zip_file_get_error(entry.get()));
        entry.reset();
        if (!isFalseCrcError(archive, index, stat, errorCode, delivered, password))
            return Outcome::Failed;
    }
    // Data that decodes to more or fewer bytes than the entry declares is
    // damaged, even when the checksum of what came out matches.
    if ((stat.valid & ZIP_STAT_SIZE) && delivered != stat.size)
        return Outcome::Failed;
    return Outcome::Written;
}

Outcome extractEntry(zip_t *archive, zip_uint64_t index, ExtractDestination &dest,
                     const std::string &password, std::vector<char> &buffer, CopyProgress &copy)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_UNCHANGED, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !stat.name || !*stat.name)
        return Outcome::Skipped;
    const std::string decoded = zipEntryName(archive, index, stat.name);
    const std::string_view name(decoded);
    if (zipEntryIsFolder(archive, index, name, stat)) {
        // A folder that cannot be made shows in the entries it should hold.
        dest.folder(name);
        return Outcome::Written;
    }
    if (!libzipDecrypts(stat)) {
        setFailureDetail("no reader here decrypts \"" + std::string(name) + "\"");
        return Outcome::Unsupported;
    }
    OutputFile out;
    switch (dest.file(name, out)) {
    case Placement::Refused:
        return Outcome::Skipped;
    case Placement::Failed:
        return Outcome::Failed;
    case Placement::Ready:
        break;
    }
    // The data takes the entry's name only once it has checked out.
    const Outcome copied = copyEntry(archive, index, stat, password, buffer, copy, out);
    if (copied != Outcome::Written)
        return copied;
    switch (out.commit()) {
    case Placement::Ready:
        return Outcome::Written;
    case Placement::Refused:
        return Outcome::Skipped;
    case Placement::Failed:
        break;
    }
    return Outcome::Failed;
}

void countTotal(zip_t *archive, zip_int64_t count, CopyProgress &copy)
{
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE))
            copy.total += stat.size;
    }
    if (copy.total == 0)
        copy.total = 1;
}

int extractFromZip(zip_t *archive, const fs::path &destDir, const std::string &password,
                   ProgressFn progress, void *user, double offset, double scale)
{
    if (!password.empty())
        zip_set_default_password(archive, password.c_str());
    ExtractDestination dest(destDir);
    if (!dest.isOpen())
        return WriteFailed;

    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    CopyProgress copy{progress, user, offset, scale, 0, 0};
    countTotal(archive, count, copy);

    std::vector<char> buffer(copyChunk);
    int failures = 0;
    bool unsupported = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        switch (extractEntry(archive, static_cast<zip_uint64_t>(i), dest, password, buffer, copy)) {
        case Outcome::Cancelled:
            return WriteFailed;
        case Outcome::Failed:
            ++failures;
            break;
        case Outcome::Unsupported:
            unsupported = true;
            break;
        case Outcome::Written:
        case Outcome::Skipped:
            break;
        }
    }
    if (cancelRequested())
        return WriteFailed;
    if (failures > 0)
        return WrongPasswordOrCorrupt;
    return unsupported ? UnsupportedFormat : Ok;
}

// Entries compressed in a way this libzip does not decode (LZMA, XZ,
// Zstandard, PPMd ...): libarchive's zip reader decodes them, the 7-Zip
// library what libarchive cannot (Deflate64 ...).
int extractOpenedZip(ZipHandle archive, const fs::path &archivePath, const fs::path &destDir,
                     const std::string &password, ProgressFn progress, void *user, double offset,
                     double scale)
{
    if (firstEntryLibzipCannotDecode(archive.get())) {
        archive.reset();
        return extractZipElsewhere(archivePath, destDir, password, progress, user);
    }
    return extractFromZip(archive.get(), destDir, password, progress, user, offset, scale);
}

int extractZipUnchecked(const fs::path &archivePath, const fs::path &destDir,
                        const std::string &password, ProgressFn progress, void *user, double offset,
                        double scale)
{
    ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
    if (!archive)
        return CannotOpen;
    return extractOpenedZip(std::move(archive), archivePath, destDir, password, progress, user,
                            offset, scale);
}

// Opens the archive a stream holds (the stream then belongs to the archive).
ZipHandle openZipStream(std::FILE *stream)
{
    if (!stream)
        return {};
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(zip_source_filep_create(stream, 0, -1, &error));
    zip_error_fini(&error);
    if (!source) {
        std::fclose(stream);
        return {};
    }
    zip_error_init(&error);
    ZipHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (archive)
        source.release(); // the archive owns it now
    return archive;
}

int packContainerUnchecked(const std::vector<fs::path> &inputs, const fs::path &dest,
                           const std::string &password, ProgressFn progress, void *user)
{
    // Declared first: the archives' sources use it until they are gone.
    DeflatePool pool;
    // The inner archive holds the user's files in clear: it is staged in a
    // file without a name, which the system reclaims however the process ends.
    ScratchFile inner;
    if (!inner.create())
        return CannotOpen;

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
        if (!commit(archive, innerState))
            return WriteFailed;
    }

    ProgressState outerState{progress, user, 0.5, 0.5};
    StagedArchive staged(dest);
    if (!staged.isOpen())
        return CannotOpen;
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
    if (!commit(outer, outerState))
        return WriteFailed;
    return staged.commit() ? Ok : WriteFailed;
}

int extractZipOrContainerUnchecked(const fs::path &archivePath, const fs::path &destDir,
                                   const std::string &password, ProgressFn progress, void *user)
{
    ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
    if (!archive)
        return CannotOpen;
    if (!isContainer(archive.get()))
        return extractOpenedZip(std::move(archive), archivePath, destDir, password, progress, user,
                                0.0, 1.0);

    // Stage one decrypts the inner archive into a file without a name, which
    // the system reclaims however the process ends.
    ScratchFile inner;
    if (!inner.create())
        return WriteFailed;
    zip_set_default_password(archive.get(), password.c_str());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, ZIP_FL_UNCHANGED, &stat) != 0)
        return CannotOpen;
    CopyProgress copy{progress, user, 0.0, 0.5, 0, 0};
    countTotal(archive.get(), 1, copy);
    std::vector<char> buffer(copyChunk);
    switch (copyEntry(archive.get(), 0, stat, password, buffer, copy, inner)) {
    case Outcome::Written:
        break;
    case Outcome::Cancelled:
        return WriteFailed;
    default:
        return WrongPasswordOrCorrupt;
    }
    archive.reset();
    if (cancelRequested())
        return WriteFailed;
    ZipHandle innerArchive = openZipStream(inner.reopenForReading());
    if (!innerArchive)
        return WrongPasswordOrCorrupt;
    return extractFromZip(innerArchive.get(), destDir, std::string(), progress, user, 0.5, 0.5);
}

} // namespace

ZipHandle openZip(const fs::path &path, int flags)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(fileSource(path, &error));
    zip_error_fini(&error);
    if (!source)
        return {};
    if (!(flags & ZIP_CREATE)) {
        // libzip would open an empty file as an archive with no entries.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            stat.size == 0)
            return {};
    }
    zip_error_init(&error);
    ZipHandle archive(zip_open_from_source(source.get(), flags, &error));
    zip_error_fini(&error);
    if (!archive)
        return {};
    source.release(); // the archive owns it now
    return archive;
}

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
        hasChildren = true;
        const fs::path &child = it->path();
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

bool isContainer(zip_t *archive, std::string *entryName)
{
    if (zip_get_num_entries(archive, ZIP_FL_UNCHANGED) != 1)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, 0, ZIP_FL_UNCHANGED, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !stat.name)
        return false;
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
        return false;
    const std::string_view name(stat.name);
    const size_t dot = name.rfind('.');
    const size_t separator = name.find_last_of("/\\");
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator))
        return false;
    std::string extension(name.substr(dot + 1));
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension != "zip")
        return false;
    if (entryName)
        *entryName = std::string(name);
    return true;
}

int packZip(const std::vector<fs::path> &inputs, const fs::path &dest, const std::string &password,
            ProgressFn progress, void *user)
{
    try {
        ProgressState state{progress, user, 0.0, 1.0};
        DeflatePool pool; // outlives the archive, whose sources use it
        StagedArchive staged(dest);
        if (!staged.isOpen())
            return CannotOpen;
        ZipHandle archive = openZip(staged.path(), ZIP_CREATE | ZIP_TRUNCATE);
        if (!archive)
            return CannotOpen;
        const bool encrypt = !password.empty();
        if (encrypt && zip_set_default_password(archive.get(), password.c_str()) != 0)
            return WriteFailed;
        if (!addInputs(archive.get(), inputs, encrypt ? &password : nullptr, pool))
            return WriteFailed;
        if (!commit(archive, state))
            return WriteFailed;
        return staged.commit() ? Ok : WriteFailed;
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

int extractZip(const fs::path &archive, const fs::path &destDir, const std::string &password,
               ProgressFn progress, void *user, double offset, double scale)
{
    try {
        return extractZipUnchecked(archive, destDir, password, progress, user, offset, scale);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int extractZipOrContainer(const fs::path &archive, const fs::path &destDir,
                          const std::string &password, ProgressFn progress, void *user)
{
    try {
        return extractZipOrContainerUnchecked(archive, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

bool zipNeedsPassword(const fs::path &archivePath)
{
    try {
        const ZipHandle archive = openZip(archivePath, ZIP_RDONLY);
        if (!archive)
            return false;
        const zip_int64_t count = zip_get_num_entries(archive.get(), ZIP_FL_UNCHANGED);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_UNCHANGED,
                               &stat) == 0 &&
                (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
                return true;
        }
        return false;
    } catch (const std::exception &) {
        return false;
    }
}

bool zipIsReadable(const fs::path &archivePath)
{
    try {
        return openZip(archivePath, ZIP_RDONLY) != nullptr;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace nvx
