// Archive kinds, capabilities, and the dispatch of the seven entry points to
// the backends.
#include "kinds.h"

#include "job/job.h"

#include "libarchive/filter_guard.h"
#include "handles.h"
#include "libarchive/libarchive_reader.h"
#include "libarchive/libarchive_writer.h"
#include "names/paths.h"
#include "zip/staged_archive.h"
#include "sevenzip/sevenzip.h"
#include "libarchive/volumes.h"
#include "zip/zip_archive.h"

#include <array>
#include <string_view>
#include <utility>

namespace nvx {

namespace {

// Longer suffixes first, so ".tar.gz" wins over ".gz".
constexpr std::array<std::pair<std::string_view, ArchiveKind>, 18> suffixes{{
    {".tar.gz", TarGz},  {".tgz", TarGz},   {".tar.bz2", TarBz2}, {".tbz2", TarBz2},
    {".tbz", TarBz2},    {".tar.xz", TarXz}, {".txz", TarXz},      {".tar.zst", TarZst},
    {".tzst", TarZst},   {".tar", Tar},      {".nvx", Nvx},        {".zip", Zip},
    {".rar", Rar},       {".7z", SevenZip},  {".gz", Gz},          {".bz2", Bz2},
    {".xz", Xz},         {".zst", Zst},
}};

// Indexed by the kind's numeric value, so the order here must follow ArchiveKind's values exactly.
constexpr std::array<const char *, 13> kindNames{"nvx", "zip", "rar", "7z",      "tar",
                                                 "tar.gz", "tar.bz2", "tar.xz", "tar.zst",
                                                 "gz",  "bz2", "xz",  "zst"};

// Asks a throwaway writer to add the filter, to learn whether this libarchive build can write it;
// a writer that cannot be made counts as no.
bool filterAccepted(int (*addFilter)(archive *))
{
    ArchiveWriter writer(archive_write_new());
    return writer && addFilter(writer.get()) == ARCHIVE_OK;
}

// Null entries are skipped, so the result can be shorter than count, and empty when every entry is
// null; packArchiveAs refuses that empty case as InvalidRequest.
std::vector<fs::path> pathsOf(const char *const *paths, int count)
{
    std::vector<fs::path> result;
    for (int i = 0; i < count; ++i) {
        if (paths[i])
            result.push_back(fileSystemPath(paths[i]));
    }
    return result;
}

// Unknown counts as zip-shaped, so a name that tells nothing is read as a zip unless its content
// is a compressed stream.
bool isZipShaped(ArchiveKind kind)
{
    return kind == Nvx || kind == Zip || kind == Unknown;
}

// Whether libzip reads the file: a zip-shaped name, unless the content is a
// gzip, bzip2, xz or zstd stream, which is a stream whatever its name.
bool readsAsZip(const fs::path &path, ArchiveKind kind)
{
    return isZipShaped(kind) && !isSingleStreamFilter(leadingFilter({path}));
}

// A volume of a rar set stands for the set: the probes look at its first volume.
std::optional<fs::path> firstRarVolume(const fs::path &path)
{
    // No set, or a set listing no volumes, gives nothing, and the caller then probes the path
    // itself.
    const std::optional<VolumeSet> set = rarVolumeSet(path);
    if (!set || set->volumes.empty())
        return std::nullopt;
    return set->volumes.front();
}

} // namespace

const char *kindName(ArchiveKind kind)
{
    // Values outside the table's range give "unknown" instead of reading past its end.
    if (kind < 0 || kind >= static_cast<int>(kindNames.size()))
        return "unknown";
    return kindNames[static_cast<size_t>(kind)];
}

// Only the last path component is matched, lowercased in ASCII, against the suffixes in table
// order; "Backup.TAR.GZ" becomes "backup.tar.gz", which meets ".tar.gz" before ".gz" and gives
// TarGz.
ArchiveKind kindOfPath(const char *path)
{
    if (!path)
        return Unknown;
    std::string_view whole(path);
    // Both slash and backslash end a folder name here on every platform, so a backslash in a POSIX
    // file name also cuts it.
    const size_t separator = whole.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? whole : whole.substr(separator + 1);
    std::string name(last);
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto &[suffix, kind] : suffixes) {
        if (std::string_view(name).ends_with(suffix))
            return kind;
    }
    return Unknown;
}

// A function-local static: both filters are probed on the first call only, and the language makes
// that first initialisation thread-safe.
const FilterSupport &filterWritable()
{
    static const FilterSupport support{filterAccepted(archive_write_add_filter_bzip2),
                                       filterAccepted(archive_write_add_filter_zstd)};
    return support;
}

// Without a writable bzip2 or zstd filter those kinds report 0, extraction included; 7z gains
// encryption only while the 7-Zip library is loaded, matching packArchiveAs.
Caps capsOfKind(ArchiveKind kind)
{
    constexpr Caps all = CapPack | CapExtract | CapEncrypt;
    constexpr Caps packAndExtract = CapPack | CapExtract;
    switch (kind) {
    case Nvx:
    case Zip:
        return all;
    case Rar:
        return CapExtract;
    case SevenZip:
        return sevenZipLibrary().available() ? all : packAndExtract;
    case Tar:
    case TarGz:
    case TarXz:
    case Gz:
    case Xz:
        return packAndExtract;
    case TarBz2:
    case Bz2:
        return filterWritable().bzip2 ? packAndExtract : 0;
    case TarZst:
    case Zst:
        return filterWritable().zstd ? packAndExtract : 0;
    default:
        return 0;
    }
}

// Any rar volume is judged by its set's first volume; otherwise the same zip-or-stream choice that
// extraction makes decides which reader is asked.
bool pathNeedsPassword(const char *path)
{
    if (!path)
        return false;
    if (const std::optional<fs::path> first = firstRarVolume(fileSystemPath(path)))
        return libarchiveNeedsPassword(*first);
    const fs::path file = fileSystemPath(path);
    return readsAsZip(file, kindOfPath(path)) ? zipNeedsPassword(file)
                                              : libarchiveNeedsPassword(file);
}

bool pathIsSupported(const char *path)
{
    if (!path)
        return false;
    if (const std::optional<fs::path> first = firstRarVolume(fileSystemPath(path)))
        return libarchiveIsReadable(*first);
    const fs::path file = fileSystemPath(path);
    return readsAsZip(file, kindOfPath(path)) ? zipIsReadable(file) : libarchiveIsReadable(file);
}

namespace {

// Picks one backend in a fixed order: a rar volume set, then a zip-shaped name whose content is
// not a compressed stream, then 7z through the loaded 7-Zip library, then libarchive for the rest.
int extractByKind(Job &job, const char *source, const char *destDir, const char *password,
                  ProgressFn progress, void *user)
{
    // Cleared first so that a job used again does not carry the previous call's reason.
    job.clearFailureDetail();
    if (!source || !destDir)
        return InvalidRequest;
    // A null password becomes an empty string, so no backend is handed null.
    const std::string secret = password ? password : "";
    const fs::path from = fileSystemPath(source);
    const fs::path to = fileSystemPath(destDir);
    // Any volume of a rar set extracts the whole set, from its first volume.
    if (const std::optional<VolumeSet> set = rarVolumeSet(from))
        return extractRarVolumes(job, *set, to, secret, progress, user);
    const ArchiveKind kind = kindOfPath(source);
    if (readsAsZip(from, kind))
        return extractZipOrContainer(job, from, to, secret, progress, user);
    if (kind == SevenZip && sevenZipLibrary().available())
        return extractSevenZip(job, from, to, secret, progress, user);
    // Any result other than Ok from refuseEmptyStream becomes the call's result, and libarchive is
    // not run.
    if (const int empty = refuseEmptyStream(job, from, kind); empty != Ok)
        return empty;
    return extractLibarchive(job, from, to, secret, progress, user);
}

} // namespace

int extractArchive(Job &job, const char *source, const char *destDir, const char *password,
                   ProgressFn progress, void *user)
{
    const int result = extractByKind(job, source, destDir, password, progress, user);
    // The user's files that were replaced go only once the whole run went through.
    job.settleReplaced(result == Ok);
    // The count settleReplaced returns is not passed on; the caller reads replacedPutBack for
    // that.
    return result;
}

int packArchive(Job &job, const char *const *paths, int count, const char *dest,
                const char *password, ProgressFn progress, void *user)
{
    if (!dest)
        return InvalidRequest;
    // A name with no known suffix is packed as Nvx; "out.bin", for example, gets an nvx container
    // under that very name.
    const ArchiveKind kind = kindOfPath(dest);
    return packArchiveAs(job, paths, count, dest, kind == Unknown ? Nvx : kind, password, progress,
                         user);
}

int packArchiveAs(Job &job, const char *const *paths, int count, const char *dest,
                  ArchiveKind kind, const char *password, ProgressFn progress, void *user)
{
    // A null list or a count of zero or less is refused before any path is read.
    if (!paths || count <= 0 || !dest)
        return InvalidRequest;
    const std::vector<fs::path> inputs = pathsOf(paths, count);
    if (inputs.empty())
        return InvalidRequest;
    const std::string secret = password ? password : "";
    const fs::path target = fileSystemPath(dest);
    // The archive the pack replaces; through a link, the file it points to.
    std::error_code ec;
    // symlink_status makes a link whose target is missing count as existing too; with ec, a failed
    // check counts as absent and throws nothing.
    if (fs::exists(fs::symlink_status(target, ec)))
        job.rememberPackOutput(target);
    switch (kind) {
    case Nvx:
        return packContainer(job, inputs, target, secret, progress, user);
    case Zip:
        return packZip(job, inputs, target, secret, progress, user);
    case SevenZip:
        // An unencrypted 7z is written by libarchive; only a password needs the 7-Zip library, and
        // without it the request is unsupported.
        if (secret.empty())
            return packLibarchive(job, inputs, target, kind, progress, user);
        return sevenZipLibrary().available() ? packSevenZip(job, inputs, target, secret, progress, user)
                                             : UnsupportedFormat;
    case Tar:
    case TarGz:
    case TarBz2:
    case TarXz:
    case TarZst:
    case Gz:
    case Bz2:
    case Xz:
    case Zst:
        // These tar and stream kinds have no encryption here, so a password makes the request
        // unsupported instead of leaving the data unprotected.
        return secret.empty() ? packLibarchive(job, inputs, target, kind, progress, user)
                              : UnsupportedFormat;
    // Unknown arrives here only through a direct call, since packArchive turns Unknown into Nvx.
    default:
        return UnsupportedFormat;
    }
}

} // namespace nvx
