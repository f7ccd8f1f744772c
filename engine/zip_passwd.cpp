// A new password for a package or an AES zip without packing it again: libzip
// decrypts each encrypted entry and encrypts it anew when only its encryption
// changes, and copies the compressed data as it is.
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

bool isAes(zip_uint16_t method)
{
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// The archive's bytes as they are, into the staging file.
bool copyBytes(const fs::path &from, const fs::path &to)
{
#ifdef _WIN32
    FILE *in = _wfopen(from.c_str(), L"rb");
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
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = std::fwrite(buffer.data(), 1, n, out) == n && !cancelRequested();
    }
    std::fclose(in);
    return std::fclose(out) == 0 && ok;
}

struct Progress {
    ProgressFn fn = nullptr;
    void *user = nullptr;
};

void reportProgress(zip_t *, double fraction, void *state)
{
    const auto *p = static_cast<const Progress *>(state);
    p->fn(fraction, p->user);
}

int cancelClose(zip_t *, void *)
{
    return cancelRequested() ? 1 : 0;
}

int change(const fs::path &path, const std::string &oldPassword, const std::string &newPassword,
           ProgressFn progress, void *user)
{
    if (newPassword.empty())
        return InvalidRequest;
    const ArchiveKind kind = kindOfPath(utf8Of(path).c_str());
    if (kind != Nvx && kind != Zip && kind != Unknown)
        return UnsupportedFormat;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return CannotOpen;

    StagedArchive staged(path);
    if (!staged.isOpen())
        return CannotOpen;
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
        if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method == ZIP_EM_NONE)
            continue;
        if (!isAes(stat.encryption_method)) {
            setFailureDetail("only WinZip AES encryption can be given a new password");
            return UnsupportedFormat;
        }
        if (!winZipAesCodeMatches(za, index, oldPassword))
            return WrongPasswordOrCorrupt;
        encrypted.emplace_back(index, stat.encryption_method);
    }
    if (encrypted.empty()) {
        setFailureDetail("nothing in the archive is encrypted");
        return InvalidRequest;
    }

    if (zip_set_default_password(za, oldPassword.c_str()) != 0)
        return InvalidRequest;
    for (const auto &[index, method] : encrypted) {
        if (zip_file_set_encryption(za, index, method, newPassword.c_str()) != 0)
            return InvalidRequest;
    }
    Progress state{progress, user};
    if (progress)
        zip_register_progress_callback_with_state(za, 0.01, reportProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(za, cancelClose, nullptr, nullptr);
    if (cancelRequested() || zip_close(za) != 0) {
        const int error = zip_error_code_zip(zip_get_error(za));
        archive.reset(); // discards; the staging file goes with `staged`
        // libzip checks what it decrypts; a bad entry shows here at the latest.
        return error == ZIP_ER_WRONGPASSWD || error == ZIP_ER_CRC || error == ZIP_ER_COMPRESSED_DATA
                   ? WrongPasswordOrCorrupt
                   : WriteFailed;
    }
    archive.release();
    return staged.commit() ? Ok : WriteFailed;
}

} // namespace

int changeArchivePassword(const char *archive, const char *oldPassword, const char *newPassword,
                          ProgressFn progress, void *user)
{
    clearFailureDetail();
    if (!archive || !*archive || !oldPassword || !newPassword)
        return InvalidRequest;
    return change(fileSystemPath(archive), oldPassword, newPassword, progress, user);
}

} // namespace nvx
