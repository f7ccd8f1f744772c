// engine/zip: zip and the .nvx container through libzip — read, pack, re-key.
// Zip archives and the .nvx container through libzip.
#pragma once

#include "handles.h"
#include "job/job.h"
#include "nvx.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nvx {

class DeflatePool;
class ScratchFile;

// Where libzip's progress in zip_close lands: offset + fraction * scale.
struct ZipProgress {
    ProgressFn progress = nullptr;
    void *user = nullptr;
    double offset = 0.0;
    double scale = 1.0;
};

// zip_close, which writes the whole archive: the commit. On failure the
// archive is discarded at once and the detail names the side that failed
// (`writing` is the file written, for the message).
bool commitZip(Job &job, ZipHandle &archive, ZipProgress &state, const std::string &writing);

// After a failed commit: the first file the pool could not read, as the detail.
void explainReadFailure(Job &job, DeflatePool &pool);

// One thing from the walk under `name`, as it is: a folder's tree, a link as
// a link, a file's data. False, with the failure detail set, when it cannot
// be added.
bool addZipItem(Job &job, zip_t *archive, const std::string &name, const std::filesystem::path &path,
                const std::string *password, DeflatePool *pool);

// Whether the archive written at `path` opens with its directory whole; the
// detail says so when not.
bool zipReadsBack(const Job &job, const std::filesystem::path &path);

// Writes a package at `dest` (staged beside it) holding `inner` as its one
// AES-256 entry named `entryName`.
int wrapContainer(Job &job, DeflatePool &pool, const ScratchFile &inner,
                  const std::filesystem::path &dest, const std::string &password,
                  const std::string &entryName, ZipProgress state);

// The inner archive of a package, decrypted and its authentication code
// checked, into `inner`: WrongPasswordOrCorrupt when the password does not
// open it or it is damaged.
int readContainerInner(Job &job, zip_t *package, const std::string &password, ScratchFile &inner);

// A libzip source reading a whole file.
zip_source_t *zipFileSource(const std::filesystem::path &path, zip_error_t *error);

// Opens a zip archive on a file source: ZIP_RDONLY to read, ZIP_CREATE |
// ZIP_TRUNCATE to write. Nothing when the file cannot be opened as an archive;
// an empty file is not an archive.
ZipHandle openZip(const std::filesystem::path &path, int flags);

// Adds one file under `entryName` (replacing an entry of that name), AES-256
// encrypted when `password` is given, which must be the archive's default
// password; with a pool, the file is deflated (and encrypted) there (the pool
// must outlive the archive).
bool addZipFile(Job &job, zip_t *archive, const std::string &entryName, const std::filesystem::path &file,
                const std::string *password, DeflatePool *pool = nullptr);

// Adds a folder's tree below `prefix`; a folder without content becomes a
// directory entry. False when anything in it could not be added.
bool addZipTree(Job &job, zip_t *archive, const std::string &prefix, const std::filesystem::path &folder,
                const std::string *password, DeflatePool *pool = nullptr);

// Whether the archive is a container: exactly one encrypted entry whose name
// ends in ".zip". The entry's name goes to `entryName` when asked for.
bool isContainer(zip_t *archive, std::string *entryName = nullptr);

int packZip(Job &job, const std::vector<std::filesystem::path> &inputs, const std::filesystem::path &dest,
            const std::string &password, ProgressFn progress, void *user);
int packContainer(Job &job, const std::vector<std::filesystem::path> &inputs,
                  const std::filesystem::path &dest, const std::string &password,
                  ProgressFn progress, void *user);

// Extracts one zip archive; progress runs from `offset` to `offset + scale`.
int extractZip(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
               const std::string &password, ProgressFn progress, void *user, double offset,
               double scale);
// Before anything of the archive is read for real: Ok, or 2 with the detail
// set when an entry's local header names it otherwise than the directory,
// or when a file named as a package does not hold the one encrypted
// "<16 hex digits>.zip" a package holds.
int checkZipShape(const Job &job, zip_t *archive, const std::filesystem::path &path);

int extractZipOrContainer(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                          const std::string &password, ProgressFn progress, void *user);
bool zipNeedsPassword(const std::filesystem::path &archive);
bool zipIsReadable(const std::filesystem::path &archive);

} // namespace nvx
