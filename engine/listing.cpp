// Listing and testing: the dispatch of both entry points to the backends, and
// the zip listing (libzip reads the central directory, names decoded as
// extraction decodes them).
#include "listing.h"

#include "job/job.h"

#include "libarchive/filter_guard.h"
#include "libarchive/libarchive_reader.h"
#include "handles.h"
#include "names/name_encoding.h"
#include "output/output_file.h"
#include "names/paths.h"
#include "output/scratch_file.h"
#include "sevenzip/sevenzip.h"
#include "libarchive/volumes.h"
#include "zip/zip_aes_verify.h"
#include "zip/zip_archive.h"
#include "zip/zip_read_checks.h"

#include <cstring>
#include <exception>
#include <memory>
#include <fstream>
#include <optional>
#include <unordered_set>
#include <vector>

namespace nvx {

namespace {

constexpr zip_uint64_t longestLinkTarget = 4096;

// What the entries so far left under each name, as extraction sees it: a
// hard link is made only to a name whose last entry was a regular file.
struct SeenNames {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> links;
};

// The refusal extraction applies to an entry, judged from its header and the
// entries before it.
int refusalOf(const ListedEntry &entry, SeenNames &seen)
{
    if (entry.special)
        return static_cast<int>(Refusal::SpecialFile);
    const std::optional<std::string> name =
        normalisedEntryName(entry.name, entry.backslashSeparates);
    if (!name || (entry.kind != EntryFolder && *name == "."))
        return static_cast<int>(Refusal::UnsafeName);
#ifdef _WIN32
    if (!isWindowsSafeName(*name))
        return static_cast<int>(Refusal::UnsafeName);
    if (entry.kind == EntryLink)
        return static_cast<int>(Refusal::SpecialFile); // links are not made here
#endif
    if (entry.kind == EntryFile) {
        seen.files.insert(*name);
        seen.links.erase(*name);
    }
    if (entry.kind != EntryLink)
        return 0;
    if (entry.linkOutside)
        return static_cast<int>(Refusal::LinkOutside);
    if (entry.hardLink) {
        const std::optional<std::string> target =
            normalisedEntryName(entry.linkTarget, entry.backslashSeparates);
        if (!target || seen.files.count(*target) == 0 || seen.links.count(*target) > 0)
            return static_cast<int>(Refusal::LinkToNothing);
        seen.files.insert(*name);
        seen.links.erase(*name);
        return 0;
    }
    seen.links.insert(*name);
    const size_t slash = name->rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(*name).substr(0, slash);
    // A link whose target the archive hides (encrypted) is judged when extracted.
    if (!entry.linkTarget.empty() && !linkStaysInside(folder, entry.linkTarget))
        return static_cast<int>(Refusal::LinkOutside);
    return 0;
}

EntrySink sinkFor(EntryFn onEntry, void *user)
{
    auto seen = std::make_shared<SeenNames>();
    return [onEntry, user, seen](const ListedEntry &listed) {
        if (!onEntry)
            return true;
        EntryInfo info;
        info.name = listed.name.c_str();
        info.kind = listed.kind;
        info.size = listed.size;
        info.packedSize = listed.packedSize;
        info.hasTime = listed.hasTime;
        info.mtime = listed.mtime;
        info.encrypted = listed.encrypted;
        info.refusal = refusalOf(listed, *seen);
        info.linkTarget = listed.linkTarget.c_str();
        info.hardLink = listed.hardLink;
        info.special = listed.specialType;
        return onEntry(&info, user);
    };
}

// The mode a Unix zip tool stored (type bits included), or -1.
int unixMode(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, ZIP_FL_UNCHANGED, &system, &attributes) !=
            0 ||
        system != ZIP_OPSYS_UNIX)
        return -1;
    return static_cast<int>(attributes >> 16);
}

std::string linkTargetOf(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat)
{
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size == 0 || stat.size > longestLinkTarget)
        return {};
    ZipFileHandle file(zip_fopen_index(archive, index, ZIP_FL_UNCHANGED));
    if (!file)
        return {};
    std::string target(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t got = zip_fread(file.get(), target.data(), stat.size);
    return got == static_cast<zip_int64_t>(stat.size) ? target : std::string();
}

int listZipEntries(Job &job, zip_t *archive, const EntrySink &sink)
{
    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (job.cancelRequested())
            return WriteFailed;
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, ZIP_FL_UNCHANGED, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !stat.name || !*stat.name)
            continue; // extraction skips it too
        ListedEntry listed;
        listed.name = zipEntryName(archive, index, stat.name);
        const int mode = unixMode(archive, index);
        listed.backslashSeparates = mode < 0;
        if (stat.valid & ZIP_STAT_SIZE)
            listed.size = static_cast<std::int64_t>(stat.size);
        if (stat.valid & ZIP_STAT_COMP_SIZE)
            listed.packedSize = static_cast<std::int64_t>(stat.comp_size);
        if (const std::optional<std::int64_t> time = zipEntryTime(archive, index, stat)) {
            listed.hasTime = true;
            listed.mtime = *time;
        }
        listed.encrypted =
            (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        constexpr int typeBits = 0170000;
        constexpr int symbolicLink = 0120000;
        if (zipEntryIsFolder(archive, index, listed.name, stat)) {
            listed.kind = EntryFolder;
            listed.size = -1;
        } else if (mode >= 0 && (mode & typeBits) == symbolicLink) {
            listed.kind = EntryLink;
            if (!listed.encrypted)
                listed.linkTarget = linkTargetOf(archive, index, stat);
        }
        if (!sink(listed))
            return WriteFailed;
    }
    return Ok;
}

// A .nvx package lists the inner archive, decrypted (and its authentication
// code checked) into a scratch file without a name.
int listContainer(Job &job, zip_t *archive, const std::string &password, const EntrySink &sink)
{
    if (password.empty()) {
        job.setFailureDetail("the package's contents need its password");
        return WrongPasswordOrCorrupt;
    }
    ScratchFile inner;
    if (!inner.create(systemTempDir())) {
        job.setFailureDetail(inner.failure());
        return WriteFailed;
    }
    if (const int read = readContainerInner(job, archive, password, inner); read != Ok)
        return read;
    std::FILE *stream = inner.reopenForReading();
    if (!stream)
        return WriteFailed;
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle source(zip_source_filep_create(stream, 0, -1, &error));
    zip_error_fini(&error);
    if (!source) {
        std::fclose(stream);
        return WriteFailed;
    }
    zip_error_init(&error);
    ZipHandle innerArchive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!innerArchive)
        return WrongPasswordOrCorrupt;
    source.release(); // the archive owns it now
    return listZipEntries(job, innerArchive.get(), sink);
}

int listZipOrContainer(Job &job, const fs::path &path, const std::string &password, const EntrySink &sink)
{
    ZipHandle archive = openZip(path, ZIP_RDONLY);
    if (!archive)
        return listCutZip(job, path, password, sink);
    if (kindOfPath(utf8Of(path).c_str()) == Nvx) {
        // A damaged package is not listed as the zip it no longer is.
        if (const int shape = checkZipShape(job, archive.get(), path); shape != Ok)
            return shape;
    }
    if (isContainer(archive.get()))
        return listContainer(job, archive.get(), password, sink);
    return listZipEntries(job, archive.get(), sink);
}

bool isRar5(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    return in.read(head, sizeof(head)) && std::memcmp(head, "Rar!\x1a\x07\x01\x00", sizeof(head)) == 0;
}

bool readsAsZip(const fs::path &path, ArchiveKind kind)
{
    return (kind == Nvx || kind == Zip || kind == Unknown) &&
           !isSingleStreamFilter(leadingFilter({path}));
}

// A rar set's entries. libarchive stops at the data of a RAR5 entry it
// cannot decrypt; the 7-Zip library then reads on from the entry where it
// stopped.
int listRar(Job &job, const fs::path &from, const std::vector<fs::path> &volumes,
            const std::string &password, const EntrySink &sink)
{
    if (volumes.size() != 1 || !isRar5(from) || !sevenZipLibrary().available())
        return listLibarchive(job, from, volumes, password, sink);
    size_t listed = 0;
    const int result = listLibarchive(job, from, volumes, password, [&](const ListedEntry &entry) {
        ++listed;
        return sink(entry);
    });
    if (result != WrongPasswordOrCorrupt)
        return result;
    size_t seen = 0;
    bool encrypted = false;
    Job again;
    again.setCancelFlag(job.cancelFlag());
    const int second = listRar5WithSevenZip(again, from, password, [&](const ListedEntry &entry) {
        encrypted = encrypted || entry.encrypted;
        return seen++ < listed || sink(entry);
    });
    // Damage the library reads past is still damage.
    if (second != Ok || !encrypted)
        return result;
    job.clearFailureDetail();
    return Ok;
}

int list(Job &job, const char *source, const std::string &password, const EntrySink &sink)
{
    const fs::path from = fileSystemPath(source);
    if (const std::optional<VolumeSet> set = rarVolumeSet(from)) {
        if (!set->missing.empty() || set->volumes.empty()) {
            job.setFailureDetail("volume \"" + set->missing + "\" of the set is missing");
            return CannotOpen;
        }
        const int result = listRar(job, set->volumes.front(), set->volumes, password, sink);
        // Headers alone may end early in a set whose last volume says another follows.
        if (result != WriteFailed && volumeAnnouncesNext(set->volumes.back())) {
            job.setFailureDetail("volume \"" + nextVolumeName(set->volumes.back()) +
                             "\" of the set is missing");
            return CannotOpen;
        }
        return result;
    }
    const ArchiveKind kind = kindOfPath(source);
    if (readsAsZip(from, kind))
        return listZipOrContainer(job, from, password, sink);
    if (kind == SevenZip && sevenZipLibrary().available())
        return listSevenZip(job, from, password, sink);
    if (const int empty = refuseEmptyStream(job, from, kind); empty != Ok)
        return empty;
    return listLibarchive(job, from, {}, password, sink);
}

} // namespace

int listArchive(Job &job, const char *archive, const char *password, EntryFn onEntry, void *user)
{
    job.clearFailureDetail();
    if (!archive)
        return InvalidRequest;
    try {
        return list(job, archive, password ? password : "", sinkFor(onEntry, user));
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int testArchive(Job &job, const char *archive, const char *password, ProgressFn progress,
                DamageFn onDamage, void *user)
{
    if (!archive)
        return InvalidRequest;
    // The destination is never made; a package's inner archive is staged in
    // a scratch file without a name in the temporary folder.
    job.setDryRun(onDamage, user);
    return extractArchive(job, archive, utf8Of(systemTempDir()).c_str(), password, progress, user);
}

} // namespace nvx
