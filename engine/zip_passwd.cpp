// A new password for a package or an AES zip without packing it again: each
// encrypted entry's compressed data is decrypted with the old password and
// encrypted with the new one, never decompressed.
#include "nvx.h"

#include "cancel.h"
#include "failure_detail.h"
#include "handles.h"
#include "paths.h"
#include "staged_archive.h"
#include "zip_aes_verify.h"
#include "zip_archive.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

namespace fs = std::filesystem;

namespace {

// Only the three WinZip AES strengths pass; traditional zip encryption and any other method fail,
// and change() refuses the whole archive for them.
bool isAes(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// The archive's bytes as they are, into the staging file.
bool copyBytes(const fs::path &from, const fs::path &to)
{
#ifdef _WIN32
    FILE *in = _wfopen(from.c_str(), L"rb");
    // "r+b" opens an existing file for update without truncating it, so this fails unless the
    // staging file already exists; it is only tried once the input has opened.
    FILE *out = in ? _wfopen(to.c_str(), L"r+b") : nullptr;
#else
    FILE *in = std::fopen(from.c_str(), "rb");
    FILE *out = in ? std::fopen(to.c_str(), "r+b") : nullptr;
#endif
    if (!out) {
        if (in)
            std::fclose(in);
        return false;
    }
    // Copies in 64 KiB chunks (1 << 16 = 65536 bytes).
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        // fread returns 0 both at end of file and on a read error; ferror tells them apart, so a
        // clean end leaves ok true.
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        // A short write or a cancel request, checked after every chunk, ends the loop with ok
        // false.
        ok = std::fwrite(buffer.data(), 1, n, out) == n && !cancelRequested();
    }
    std::fclose(in);
    // Both files are closed whatever ok is; the output's close is checked because buffered data is
    // flushed there and can still fail.
    return std::fclose(out) == 0 && ok;
}

// Carries the caller's callback and its user pointer through libzip's single state pointer.
struct Progress {
    ProgressFn fn = nullptr;
    void *user = nullptr;
};

// Registered only when fn is non-null (see change()), so fn is not checked here.
void reportProgress(zip_t *, double fraction, void *state)
{
    const auto *p = static_cast<const Progress *>(state);
    p->fn(fraction, p->user);
}

// A non-zero return asks libzip to stop while zip_close is writing.
int cancelClose(zip_t *, void *)
{
    return cancelRequested() ? 1 : 0;
}

// An encrypted entry's data decrypted but still compressed, handed to libzip
// as an entry's new data: libzip then only encrypts it (with a fresh salt).
// libzip's own zip_source_zip gives such data without a CRC, which it then
// refuses to add.
struct CompressedEntry {
    // The read-only original the data is read from, not the archive being rewritten.
    zip_t *archive = nullptr;
    zip_uint64_t index = 0;
    std::string password;
    zip_stat_t stat{};
    // Open only between ZIP_SOURCE_OPEN and ZIP_SOURCE_CLOSE or FREE; null otherwise.
    zip_file_t *file = nullptr;
    zip_error_t error{};
};

// libzip drives this source by command. OPEN opens the entry with ZIP_FL_COMPRESSED and the old
// password, so each READ yields decrypted but still compressed bytes.
zip_int64_t compressedEntrySource(void *state, void *data, zip_uint64_t length,
                                  zip_source_cmd_t command)
{
    auto *entry = static_cast<CompressedEntry *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        entry->file = zip_fopen_index_encrypted(entry->archive, entry->index, ZIP_FL_COMPRESSED,
                                                entry->password.c_str());
        // Any failure to open is reported as a wrong password; other causes are not told apart
        // here.
        if (!entry->file) {
            zip_error_set(&entry->error, ZIP_ER_WRONGPASSWD, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_int64_t n = zip_fread(entry->file, data, length);
        if (n < 0)
            zip_error_set(&entry->error, zip_error_code_zip(zip_file_get_error(entry->file)), 0);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (entry->file)
            zip_fclose(entry->file);
        entry->file = nullptr;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // The size, method, CRC and mtime come from the original's stat, so libzip gets the CRC
        // that zip_source_zip would leave out and takes the bytes as already compressed.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = entry->stat.size;
        st->comp_method = entry->stat.comp_method;
        st->crc = entry->stat.crc;
        st->mtime = entry->stat.mtime;
        // The bytes handed over are plain; the new encryption comes from zip_file_set_encryption.
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&entry->error, data, length);
    // Once zip_source_function has succeeded, the source owns the CompressedEntry, and it is
    // deleted here on every path, including zip_source_free after a failed replace.
    case ZIP_SOURCE_FREE:
        if (entry->file)
            zip_fclose(entry->file);
        zip_error_fini(&entry->error);
        delete entry;
        return 0;
    // Lists exactly the commands handled above; any other command reaches default and fails with
    // ZIP_ER_OPNOTSUPP.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

int change(const fs::path &path, const std::string &oldPassword, const std::string &newPassword,
           ProgressFn progress, void *user)
{
    if (newPassword.empty())
        return InvalidRequest;
    const ArchiveKind kind = kindOfPath(utf8Of(path).c_str());
    // Unknown is let through, so an archive whose kind the path does not reveal is still tried as
    // a zip.
    if (kind != Nvx && kind != Zip && kind != Unknown)
        return UnsupportedFormat;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return CannotOpen;

    StagedArchive staged(path);
    if (!staged.isOpen())
        return staged.refuse();
    // The staging file starts as a byte copy of the archive; every edit goes to it and the
    // original stays as it is until commit.
    if (!copyBytes(path, staged.path()))
        return WriteFailed;
    ZipHandle archive = openZip(staged.path(), 0);
    if (!archive)
        return CannotOpen;
    zip_t *za = archive.get();

    // Every encrypted entry must prove the old password before anything changes.
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::vector<std::pair<zip_uint64_t, zip_uint16_t>> encrypted;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za, index, 0, &stat) != 0)
            return WrongPasswordOrCorrupt;
        // Entries without encryption, or with no encryption method given, are left as they are.
        if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
            continue;
        if (!isAes(stat.encryption_method)) {
            setFailureDetail("only WinZip AES encryption can be given a new password");
            return UnsupportedFormat;
        }
        // Every encrypted entry is checked against the same old password, so an archive whose
        // entries use different passwords is refused as a whole.
        if (!winZipAesCodeMatches(za, index, oldPassword))
            return WrongPasswordOrCorrupt;
        encrypted.emplace_back(index, stat.encryption_method);
    }
    // An archive with no encrypted entry is refused rather than encrypted for the first time.
    if (encrypted.empty()) {
        setFailureDetail("nothing in the archive is encrypted");
        return InvalidRequest;
    }

    // The entries' data comes from the original, read on its own.
    ZipHandle original = openZip(path, ZIP_RDONLY);
    if (!original)
        return CannotOpen;
    for (const auto &[index, method] : encrypted) {
        // Until zip_source_function succeeds, this function still owns the entry and deletes it on
        // each failure below.
        auto *entry = new CompressedEntry{original.get(), index, oldPassword};
        zip_error_init(&entry->error);
        zip_stat_init(&entry->stat);
        // The stat is taken from the original, because that is the archive the source reads from.
        if (zip_stat_index(original.get(), index, 0, &entry->stat) != 0) {
            zip_error_fini(&entry->error);
            delete entry;
            return WrongPasswordOrCorrupt;
        }
        // Read now, because once the source owns the entry it may be deleted before the
        // compression check below.
        const zip_uint16_t compression = entry->stat.comp_method;
        zip_source_t *data = zip_source_function(za, compressedEntrySource, entry);
        if (!data) {
            zip_error_fini(&entry->error);
            delete entry;
            return InvalidRequest;
        }
        // zip_source_free runs the FREE command, which deletes the entry along with the source.
        if (zip_file_replace(za, index, data, 0) != 0) {
            zip_source_free(data);
            return InvalidRequest;
        }
        // A stored entry stays stored; other methods come with the data.
        if (compression == ZIP_CM_STORE && zip_set_file_compression(za, index, ZIP_CM_STORE, 0) != 0)
            return InvalidRequest;
        // The entry keeps its AES strength and takes the new password.
        if (zip_file_set_encryption(za, index, method, newPassword.c_str()) != 0)
            return InvalidRequest;
    }
    // state stays alive on the stack until zip_close returns, and libzip uses the pointer only
    // while it closes; 0.01 asks for a report at every 1% step.
    Progress state{progress, user};
    if (progress)
        zip_register_progress_callback_with_state(za, 0.01, reportProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(za, cancelClose, nullptr, nullptr);
    // zip_close does the real work: it reads each replacement source, encrypts it and writes the
    // staging file.
    if (cancelRequested() || zip_close(za) != 0) {
        const int error = zip_error_code_zip(zip_get_error(za));
        setFailureDetail(zip_error_strerror(zip_get_error(za)));
        archive.reset(); // discards; the staging file goes with `staged`
        // libzip checks what it decrypts; a bad entry shows here at the latest.
        return error == ZIP_ER_WRONGPASSWD || error == ZIP_ER_CRC || error == ZIP_ER_COMPRESSED_DATA
                   ? WrongPasswordOrCorrupt
                   : WriteFailed;
    }
    // On success zip_close has already freed the zip_t, so the handle must let go of it without
    // closing it again.
    archive.release();
    // The staged file is committed only after a successful close; a failed commit reports through
    // refuse().
    return staged.commit() ? Ok : staged.refuse();
}

} // namespace

// Clears any earlier failure detail first. A null or empty archive path and a null password are
// refused; an empty old password is passed on, and an empty new one is refused in change().
int changeArchivePassword(const char *archive, const char *oldPassword, const char *newPassword,
                          ProgressFn progress, void *user)
{
    clearFailureDetail();
    if (!archive || !*archive || !oldPassword || !newPassword)
        return InvalidRequest;
    return change(fileSystemPath(archive), oldPassword, newPassword, progress, user);
}

} // namespace nvx
