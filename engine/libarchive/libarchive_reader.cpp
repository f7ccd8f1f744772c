// Extraction, listing and the two probes through libarchive's reader. Long
// because extraction and listing walk the same headers the same way (names,
// links, single streams, volumes) and must keep agreeing.
#include "libarchive/libarchive_reader.h"

#include "job/job.h"

#include "listing.h"

#include "libarchive/filter_guard.h"
#include "handles.h"
#include "names/name_detect.h"
#include "names/name_encoding.h"
#include "output/output_file.h"
#include "names/paths.h"
#include "libarchive/stream_check.h"
#include "names/text.h"
#include "libarchive/volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace nvx {

namespace {

constexpr size_t readBlockSize = 65536;
constexpr int maxProbeHeaders = 100000;
// Without a total size, progress follows done / (done + 4 MiB).
constexpr double progressKnee = 4194304.0;
// A single stream's one file reports progress every so many bytes.
constexpr std::int64_t progressStep = std::int64_t{1} << 20;

// Status codes at or above ARCHIVE_WARN carry usable data.
bool succeeded(int status)
{
    return status >= ARCHIVE_WARN;
}

// libarchive's messages about passwords and encryption, whatever the case of
// their first letter ("Passphrase", "passphrase", "Encrypted", "encryption").
bool mentionsEncryption(archive *reader)
{
    const char *text = archive_error_string(reader);
    if (!text)
        return false;
    const std::string_view message(text);
    return message.find("assphrase") != std::string_view::npos ||
           message.find("ncrypt") != std::string_view::npos;
}

// A read that fails on the archive's own bytes (a bad header, a bad checksum,
// data that does not decode, a truncated file) is damage; one that fails in
// the system (reading the source, memory) is not. libarchive tags damage with
// EILSEQ, EINVAL or -1, and system failures with their own errno.
int readFailureOf(archive *reader)
{
    if (mentionsEncryption(reader))
        return WrongPasswordOrCorrupt;
    switch (archive_errno(reader)) {
    case EIO:
    case ENOMEM:
    case EACCES:
    case EPERM:
    case ENOENT:
    case EISDIR:
    case EBADF:
    case EMFILE:
    case ENFILE:
        return WriteFailed;
    default:
        return WrongPasswordOrCorrupt;
    }
}

// libarchive's words for an entry whose compression it does not decode.
bool mentionsUnsupportedMethod(archive *reader)
{
    const char *text = archive_error_string(reader);
    if (!text)
        return false;
    const std::string_view message(text);
    return (message.find("nsupported") != std::string_view::npos &&
            message.find("ompression method") != std::string_view::npos) ||
           message.find("codec is unsupported") != std::string_view::npos;
}

bool isRawFormat(archive *reader)
{
    const char *format = archive_format_name(reader);
    return format && std::string_view(format).find("raw") != std::string_view::npos;
}

std::int64_t sizeOf(const fs::path &file)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// A reader with every format but mtree and exactly the filters of `chain`:
// libarchive's own filter bidding would stack filters without bound.
ArchiveReader newReader(bool withRawFormat, const FilterChain &chain)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return reader;
    supportArchiveFormats(reader.get());
    if (withRawFormat)
        archive_read_support_format_raw(reader.get());
    if (!appendFilters(reader.get(), chain))
        reader.reset();
    return reader;
}

bool openSource(archive *reader, const fs::path &source)
{
#ifdef _WIN32
    const int status = archive_read_open_filename_w(reader, source.c_str(), readBlockSize);
#else
    const int status = archive_read_open_filename(reader, source.c_str(), readBlockSize);
#endif
    return succeeded(status);
}

// The volumes of a set, read one after the other as one stream.
bool openVolumes(archive *reader, const std::vector<fs::path> &volumes)
{
#ifdef _WIN32
    // No wide-name list reader in this libarchive: the first volume alone.
    return openSource(reader, volumes.front());
#else
    std::vector<const char *> names;
    for (const fs::path &volume : volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    return succeeded(archive_read_open_filenames(reader, names.data(), readBlockSize));
#endif
}

// A reader over the archive, or the volumes of its set, once the filter guard has let its
// chain through, with the password given: Ok, or the result the caller returns.
int openGuardedReader(const Job &job, const fs::path &source, const std::vector<fs::path> &volumes,
                      const std::string &password, ArchiveReader &reader)
{
    const std::vector<fs::path> files = volumes.empty() ? std::vector<fs::path>{source} : volumes;
    const FilterChain chain = probeFilterChain(files, true);
    if (chain.refused) {
        job.setFailureDetail(ExpansionGuard::message());
        return WrongPasswordOrCorrupt;
    }
    reader = newReader(true, chain);
    if (!reader)
        return InvalidRequest;
    if (!password.empty())
        archive_read_add_passphrase(reader.get(), password.c_str());
    if (!(volumes.empty() ? openSource(reader.get(), source) : openVolumes(reader.get(), volumes)))
        return CannotOpen;
    return Ok;
}

// The raw format takes any byte stream as one entry. When no decompression
// filter recognised the stream either, the file is neither an archive nor a
// compressed file, and "extracting" it would only copy it under another name.
bool isUncompressedRaw(archive *reader)
{
    const char *format = archive_format_name(reader);
    if (!format || std::string_view(format).find("raw") == std::string_view::npos)
        return false;
    return archive_filter_count(reader) <= 1 &&
           archive_filter_code(reader, 0) == ARCHIVE_FILTER_NONE;
}

// A wide entry name as UTF-8; nothing when it is not valid UTF-16 / UTF-32.
std::optional<std::string> utf8OfWide(const wchar_t *wide)
{
    std::string out;
    for (const wchar_t *p = wide; *p; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF) {
                const char32_t low = static_cast<char32_t>(p[1]) & 0xFFFF;
                if (low < 0xDC00 || low > 0xDFFF)
                    return std::nullopt;
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++p;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return std::nullopt;
            }
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        appendUtf8(out, c);
    }
    return out;
}

constexpr const char *cutShort = "the archive is cut short: its end-of-archive blocks are missing";

// A tar ends with blocks of zeros, which the reader passes over before it
// says the end came; one cut at an entry's boundary simply stops there.
bool endsWithoutEndBlocks(archive *reader, la_int64_t beforeHeader)
{
    constexpr int tarBlock = 512;
    return (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
           archive_filter_bytes(reader, 0) - beforeHeader < tarBlock;
}

// A name from a header: bytes without a stated encoding as they were
// written, else the wide or UTF-8 form libarchive decoded.
std::string decodedName(NameSet &names, const char *local, const wchar_t *wide, const char *utf8)
{
    if (local && !isValidUtf8(local))
        return legacyNameToUtf8(local, &names);
    if (wide) {
        if (std::optional<std::string> name = utf8OfWide(wide); name && !name->empty())
            return *name;
    }
    if (utf8)
        return utf8;
    return local ? std::string(local) : std::string();
}

std::string entryName(NameSet &names, archive_entry *entry)
{
    return decodedName(names, archive_entry_pathname(entry), archive_entry_pathname_w(entry),
                       archive_entry_pathname_utf8(entry));
}

// Formats written by Unix tools, where a backslash is part of a name.
bool namesAreUnix(archive *reader)
{
    switch (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_AR:
        return true;
    default:
        return false;
    }
}

// A device, FIFO or socket in the listing's words, or nullptr for a type no
// format holds: a header the reader did not understand (a RAR5 entry with
// Unix attributes but no file type), which is damage, never an entry to skip.
const char *specialTypeOf(archive_entry *entry)
{
    switch (archive_entry_filetype(entry)) {
    case AE_IFCHR:
        return "chardevice";
    case AE_IFBLK:
        return "blockdevice";
    case AE_IFIFO:
        return "fifo";
    case AE_IFSOCK:
        return "socket";
    default:
        return nullptr;
    }
}

int untypedEntry(const Job &job, const std::string &name)
{
    job.setFailureDetail("the header of \"" + name + "\" gives no entry type this reader knows");
    return WrongPasswordOrCorrupt;
}

EntryMetadata metadataOf(archive_entry *entry)
{
    EntryMetadata metadata;
    // No mode at all is no mode: a file nobody may read helps nobody.
    if (const mode_t perm = archive_entry_perm(entry); perm != 0)
        metadata.mode = static_cast<int>(perm);
    if (archive_entry_mtime_is_set(entry)) {
        metadata.hasTime = true;
        metadata.seconds = archive_entry_mtime(entry);
        metadata.nanoseconds = archive_entry_mtime_nsec(entry);
    }
    return metadata;
}

// The entries of an opened reader, written below `dest`, up to the end of
// the archive. expansion: the budget of a stacked source, or nullptr.
int extractEntries(const Job &job, NameSet &names, archive *a, ExtractDestination &dest, const std::string &rawName,
                   ExpansionGuard *expansion, ProgressFn progress, void *user)
{
    la_int64_t done = 0;
    bool first = true;
    for (;;) {
        if (job.cancelRequested())
            return WriteFailed;
        archive_entry *entry = nullptr;
        const la_int64_t beforeHeader = archive_filter_bytes(a, 0);
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) {
            // A folder that could not be made.
            if (dest.writeFailure())
                return reportWriteFailure(dest);
            if (!first && endsWithoutEndBlocks(a, beforeHeader)) {
                // What came out is whole; what followed the cut is not there.
                if (job.dryRun()) {
                    job.setFailureDetail(cutShort);
                    return WrongPasswordOrCorrupt;
                }
                job.reportArchiveWarning(cutShort);
            }
            return Ok;
        }
        // ARCHIVE_RETRY here means a damaged header with no usable entry.
        if (!succeeded(status) || status == ARCHIVE_RETRY)
            return readFailureOf(a);
        if (first && isUncompressedRaw(a))
            return UnsupportedFormat;
        if (first)
            dest.setBackslashSeparates(!namesAreUnix(a));
        first = false;

        // Only a raw single stream takes its name from the source: an entry
        // of an archive keeps its own, "data" included.
        std::string name = entryName(names, entry);
        if (name.empty() || isRawFormat(a))
            name = rawName;

        // A single stream has no mode or time of its own here.
        const EntryMetadata metadata = isRawFormat(a) ? EntryMetadata() : metadataOf(entry);
        if (const char *hard = archive_entry_hardlink(entry)) {
            const std::string target = decodedName(names, hard, archive_entry_hardlink_w(entry),
                                                   archive_entry_hardlink_utf8(entry));
            if (dest.hardLink(name, target) == Placement::Failed)
                return reportWriteFailure(dest);
            continue;
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            break;
        case AE_IFDIR:
            if (dest.folder(name, metadata) == Placement::Failed)
                return reportWriteFailure(dest);
            continue;
        case AE_IFLNK: {
            const std::string target =
                decodedName(names, archive_entry_symlink(entry), archive_entry_symlink_w(entry),
                            archive_entry_symlink_utf8(entry));
            if (dest.symlink(name, target, metadata) == Placement::Failed)
                return reportWriteFailure(dest);
            continue;
        }
        default:
            // A raw stream's entry may carry no type at all.
            if (!isRawFormat(a)) {
                if (!specialTypeOf(entry))
                    return untypedEntry(job, name);
                dest.special(name);
                continue;
            }
        }

        // The data takes the entry's name only once all of it has been read.
        OutputFile out;
        out.setMetadata(metadata);
        const Placement placed = dest.file(name, out);
        if (placed == Placement::Refused) {
            archive_read_data_skip(a);
            continue;
        }
        if (placed == Placement::Failed)
            return reportWriteFailure(dest);
        job.reportEntry(name);
        for (;;) {
            if (job.cancelRequested())
                return WriteFailed;
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int data = archive_read_data_block(a, &block, &size, &offset);
            if (data == ARCHIVE_EOF)
                break;
            // A warning from a data read is a bad checksum, a wrong size or a
            // failed authentication code: the bytes are not the entry's.
            if (data != ARCHIVE_OK) {
                out.discard();
                if (mentionsUnsupportedMethod(a) && !mentionsEncryption(a)) {
                    job.setFailureDetail("no reader here decodes the compression of \"" + name +
                                     "\"");
                    return UnsupportedFormat;
                }
                return readFailureOf(a);
            }
            if (block && size > 0) {
                if (!out.writeAt(block, size, offset))
                    return reportWriteFailure(dest);
                done += static_cast<la_int64_t>(size);
                job.reportBytes(done, -1);
                if (expansion && !expansion->add(static_cast<std::int64_t>(size))) {
                    out.discard();
                    job.setFailureDetail(ExpansionGuard::message());
                    return WrongPasswordOrCorrupt;
                }
            }
        }
        // A sparse entry may end in a hole: the file still reaches its full size.
        if (archive_entry_sparse_count(entry) > 0 && archive_entry_size_is_set(entry) &&
            !out.extendTo(archive_entry_size(entry)))
            return reportWriteFailure(dest);
        const Placement committed = out.commit();
        if (committed == Placement::Failed)
            return reportWriteFailure(dest);
        if (progress) {
            const double d = static_cast<double>(done);
            progress(std::min(d / (d + progressKnee), 0.99), user);
        }
    }
}

// The failure of a stream the reader was fed from, as the extraction reports it.
int streamFailure(const Job &job, const ByteStream &stream)
{
    if (!stream.failure().detail.empty())
        job.setFailureDetail(stream.failure().detail);
    return stream.failure().code ? stream.failure().code : WrongPasswordOrCorrupt;
}

// Reads a stream to its end, for whatever checks its decoder makes there.
int drain(const Job &job, ByteStream &stream)
{
    for (;;) {
        if (job.cancelRequested())
            return WriteFailed;
        const void *block = nullptr;
        const la_ssize_t got = stream.read(&block);
        if (got == 0)
            return Ok;
        if (got < 0)
            return streamFailure(job, stream);
    }
}

// The modification time a gzip header records (zero is none), as gzip -N
// restores it; none for other streams.
EntryMetadata gzipHeaderTime(const fs::path &source, int filter)
{
    EntryMetadata metadata;
    if (filter != ARCHIVE_FILTER_GZIP)
        return metadata;
    std::ifstream in(source, std::ios::binary);
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char *>(head), sizeof(head)) || head[0] != 0x1f || head[1] != 0x8b)
        return metadata;
    const std::uint32_t seconds = head[4] | head[5] << 8 | head[6] << 16 |
                                  static_cast<std::uint32_t>(head[7]) << 24;
    metadata.hasTime = seconds != 0;
    metadata.seconds = seconds;
    return metadata;
}

// A stream named as a tar that holds none: damaged data when it does not
// decode to its end, else a stream of something else.
int notATar(const Job &job, SingleStream &stream)
{
    if (const int decoded = drain(job, stream.content()); decoded != Ok)
        return decoded;
    job.setFailureDetail(std::string("the ") + stream.filterName() + " data holds no tar archive");
    return WrongPasswordOrCorrupt;
}

// Names that promise a tar: .tar and the compressed tar kinds.
bool namedAsTar(const fs::path &source)
{
    const ArchiveKind kind = kindOfPath(utf8Of(source).c_str());
    return kind == Tar || kind == TarGz || kind == TarBz2 || kind == TarXz || kind == TarZst;
}

// A reader of the tar inside a single stream, fed from its decoded content;
// no other format is guessed there. An empty stream is an empty tar.
ArchiveReader openTarIn(ByteStream &content)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return reader;
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_empty(reader.get());
    if (archive_read_open(reader.get(), &content, nullptr, pullStream, nullptr) < ARCHIVE_WARN)
        reader.reset();
    return reader;
}

// The content of a single stream, written as one file.
int extractOneFile(const Job &job, ByteStream &content, const std::string &name, ExtractDestination &dest,
                   const EntryMetadata &metadata, ProgressFn progress, void *user)
{
    OutputFile out;
    out.setMetadata(metadata);
    const Placement placed = dest.file(name, out);
    if (placed == Placement::Refused)
        return Ok;
    if (placed == Placement::Failed)
        return reportWriteFailure(dest);
    job.reportEntry(name);
    std::int64_t done = 0;
    std::int64_t reported = 0;
    for (;;) {
        if (job.cancelRequested())
            return WriteFailed;
        const void *block = nullptr;
        const la_ssize_t got = content.read(&block);
        if (got == 0)
            break;
        if (got < 0)
            return streamFailure(job, content);
        if (!out.write(block, static_cast<size_t>(got)))
            return reportWriteFailure(dest);
        done += got;
        job.reportBytes(done, -1);
        if (progress && done - reported >= progressStep) {
            reported = done;
            const double d = static_cast<double>(done);
            progress(std::min(d / (d + progressKnee), 0.99), user);
        }
    }
    return out.commit() == Placement::Failed ? reportWriteFailure(dest) : Ok;
}

// A source that is one compressed stream, decoded once: exactly one layer
// comes off; the content is a tree when it is a tar, else one file.
int extractStream(const Job &job, NameSet &names, SingleStream &stream, const fs::path &source, const fs::path &destDir,
                  ProgressFn progress, void *user)
{
    ByteStream &content = stream.content();
    if (!stream.headDecoded())
        return streamFailure(job, content);
    // A name that promises a tar (x.tar.gz, x.tgz, x.tar) with other content
    // is damage, not a file to hand over: a tar whose first header is broken
    // looks just like that, and writing it out as one file would report
    // damage as success. Under any other name the content is one file.
    const bool tarNamed = namedAsTar(source);
    const bool tar = stream.holdsTar() || (tarNamed && stream.holdsEmptyTar());
    if (tarNamed && !tar)
        return notATar(job, stream);
    ExtractDestination dest(job, destDir);
    if (!dest.isOpen())
        return reportWriteFailure(dest);
    if (!tar) {
        const int result = extractOneFile(job, content, rawEntryName(source), dest,
                                          gzipHeaderTime(source, stream.filter()), progress, user);
        if (result != Ok)
            return result;
    } else {
        ArchiveReader reader = openTarIn(content);
        if (!reader)
            return content.failed() ? streamFailure(job, content) : InvalidRequest;
        const int result =
            extractEntries(job, names, reader.get(), dest, rawEntryName(source), nullptr, progress, user);
        if (result != Ok)
            return content.failed() ? streamFailure(job, content) : result;
        // The stream's own end (a gzip trailer, an xz index) lies beyond the
        // tar's end marker.
        if (const int checked = drain(job, content); checked != Ok)
            return checked;
    }
    if (progress)
        progress(1.0, user);
    return Ok;
}

// The names of an archive that carry no encoding and are not UTF-8, read
// from its headers in a pass of their own, for the code page guess.
std::vector<std::string> legacyNamesOf(const Job &job, const fs::path &source, const std::vector<fs::path> &volumes,
                                       const std::string &password)
{
    std::vector<std::string> names;
    const auto collect = [&names, &job](archive *a) {
        archive_entry *entry = nullptr;
        for (int i = 0; i < maxProbeHeaders && names.size() < maxDetectedNames; ++i) {
            if (job.cancelRequested())
                return;
            const int status = archive_read_next_header(a, &entry);
            if (!succeeded(status) || status == ARCHIVE_RETRY)
                return;
            const char *local = archive_entry_pathname(entry);
            if (local && !isValidUtf8(local))
                names.emplace_back(local);
        }
    };
    if (volumes.empty()) {
        SingleStream stream({source});
        if (stream.filter() != ARCHIVE_FILTER_NONE) {
            if (stream.headDecoded() && stream.holdsTar()) {
                if (ArchiveReader reader = openTarIn(stream.content()))
                    collect(reader.get());
            }
            return names;
        }
    }
    const std::vector<fs::path> files = volumes.empty() ? std::vector<fs::path>{source} : volumes;
    const FilterChain chain = probeFilterChain(files, false);
    if (chain.refused)
        return names;
    ArchiveReader reader = newReader(false, chain);
    if (!reader)
        return names;
    if (!password.empty())
        archive_read_add_passphrase(reader.get(), password.c_str());
    if (volumes.empty() ? openSource(reader.get(), source) : openVolumes(reader.get(), volumes))
        collect(reader.get());
    return names;
}

int extract(const Job &job, const fs::path &source, const std::vector<fs::path> &volumes, const fs::path &destDir,
            const std::string &password, ProgressFn progress, void *user)
{
    // Names in a code page are read the same way however far the reading got.
    NameSet names([&] { return legacyNamesOf(job, source, volumes, password); });
    if (volumes.empty()) {
        SingleStream stream({source});
        if (stream.filter() != ARCHIVE_FILTER_NONE)
            return extractStream(job, names, stream, source, destDir, progress, user);
    }
    ArchiveReader reader;
    if (const int opened = openGuardedReader(job, source, volumes, password, reader); opened != Ok)
        return opened;
    archive *a = reader.get();
    const std::vector<fs::path> files = volumes.empty() ? std::vector<fs::path>{source} : volumes;
    std::int64_t sourceSize = 0;
    for (const fs::path &file : files)
        sourceSize += sizeOf(file);
    ExpansionGuard expansion(a, sourceSize);
    if (!expansion.depthAllowed()) {
        job.setFailureDetail(ExpansionGuard::message());
        return WrongPasswordOrCorrupt;
    }

    ExtractDestination dest(job, destDir);
    if (!dest.isOpen())
        return reportWriteFailure(dest);

    const int result = extractEntries(job, names, a, dest, rawEntryName(source), &expansion, progress, user);
    if (result != Ok)
        return result;
    reader.reset();
    if (progress)
        progress(1.0, user);
    return Ok;
}

bool needsPassword(const fs::path &source)
{
    // A single stream, and a tar inside one, has no encryption: no need to
    // decode any of it.
    if (isSingleStreamFilter(leadingFilter({source})))
        return false;
    const FilterChain chain = probeFilterChain({source}, false);
    if (chain.refused)
        return false;
    ArchiveReader reader = newReader(false, chain);
    if (!reader || !openSource(reader.get(), source))
        return false;
    archive *a = reader.get();
    for (int i = 0; i < maxProbeHeaders; ++i) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            return false;
        if (!succeeded(status))
            return mentionsEncryption(a);
        const int announced = archive_read_has_encrypted_entries(a);
        if (archive_entry_is_encrypted(entry) || announced > 0)
            return true;
        // A format without encryption (tar, cpio, ...) answers at its first
        // header; walking on would decode the whole archive for nothing.
        if (announced == ARCHIVE_READ_FORMAT_ENCRYPTION_UNSUPPORTED)
            return false;
    }
    return false;
}

bool isReadable(const fs::path &source)
{
    SingleStream stream({source});
    if (stream.filter() != ARCHIVE_FILTER_NONE) {
        if (!stream.headDecoded())
            return false;
        if (!stream.holdsTar())
            return !namedAsTar(source) || stream.holdsEmptyTar();
        ArchiveReader reader = openTarIn(stream.content());
        archive_entry *entry = nullptr;
        const int status = reader ? archive_read_next_header(reader.get(), &entry) : ARCHIVE_FATAL;
        return status == ARCHIVE_EOF || (succeeded(status) && status != ARCHIVE_RETRY);
    }
    const FilterChain chain = probeFilterChain({source}, true);
    if (chain.refused)
        return false;
    ArchiveReader reader = newReader(true, chain);
    if (!reader || !openSource(reader.get(), source))
        return false;
    archive_entry *entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF)
        return true;
    return succeeded(status) && status != ARCHIVE_RETRY && !isUncompressedRaw(reader.get());
}

// The entries of an opened reader, handed to `sink` as their headers come.
int listEntries(const Job &job, NameSet &names, archive *a, const std::string &rawName, const EntrySink &sink)
{
    bool first = true;
    for (;;) {
        if (job.cancelRequested())
            return WriteFailed;
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF)
            return Ok;
        if (!succeeded(status) || status == ARCHIVE_RETRY)
            return readFailureOf(a);
        if (first && isUncompressedRaw(a))
            return UnsupportedFormat;
        first = false;
        const bool raw = isRawFormat(a);
        ListedEntry listed;
        listed.name = entryName(names, entry);
        if (listed.name.empty() || raw)
            listed.name = rawName;
        listed.backslashSeparates = !namesAreUnix(a);
        listed.encrypted = archive_entry_is_encrypted(entry) != 0;
        if (!raw && archive_entry_size_is_set(entry))
            listed.size = archive_entry_size(entry);
        if (!raw && archive_entry_mtime_is_set(entry)) {
            listed.hasTime = true;
            listed.mtime = archive_entry_mtime(entry);
        }
        if (const char *hard = archive_entry_hardlink(entry)) {
            listed.kind = EntryLink;
            listed.hardLink = true;
            listed.linkTarget = decodedName(names, hard, archive_entry_hardlink_w(entry),
                                            archive_entry_hardlink_utf8(entry));
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                listed.kind = EntryFolder;
                break;
            case AE_IFLNK:
                listed.kind = EntryLink;
                listed.linkTarget =
                    decodedName(names, archive_entry_symlink(entry), archive_entry_symlink_w(entry),
                                archive_entry_symlink_utf8(entry));
                break;
            case AE_IFREG:
                break;
            default:
                if (raw)
                    break;
                listed.specialType = specialTypeOf(entry);
                if (!listed.specialType)
                    return untypedEntry(job, listed.name);
                listed.special = true;
            }
        }
        if (!sink(listed))
            return WriteFailed;
    }
}

int list(const Job &job, const fs::path &source, const std::vector<fs::path> &volumes, const std::string &password,
         const EntrySink &sink)
{
    NameSet names([&] { return legacyNamesOf(job, source, volumes, password); });
    if (volumes.empty()) {
        SingleStream stream({source});
        if (stream.filter() != ARCHIVE_FILTER_NONE) {
            ByteStream &content = stream.content();
            if (!stream.headDecoded())
                return streamFailure(job, content);
            const bool tarNamed = namedAsTar(source);
            const bool tar = stream.holdsTar() || (tarNamed && stream.holdsEmptyTar());
            if (tarNamed && !tar)
                return notATar(job, stream);
            if (!tar) {
                // One file, whose size only decoding it all would tell.
                ListedEntry listed;
                listed.name = rawEntryName(source);
                listed.packedSize = sizeOf(source);
                return sink(listed) ? Ok : WriteFailed;
            }
            ArchiveReader reader = openTarIn(content);
            if (!reader)
                return content.failed() ? streamFailure(job, content) : InvalidRequest;
            const int result = listEntries(job, names, reader.get(), rawEntryName(source), sink);
            if (result != Ok && content.failed())
                return streamFailure(job, content);
            return result;
        }
    }
    ArchiveReader reader;
    if (const int opened = openGuardedReader(job, source, volumes, password, reader); opened != Ok)
        return opened;
    return listEntries(job, names, reader.get(), rawEntryName(source), sink);
}

} // namespace

int listLibarchive(Job &job, const fs::path &source, const std::vector<fs::path> &volumes,
                   const std::string &password, const EntrySink &sink)
{
    try {
        const Utf8LocaleScope names;
        return list(job, source, volumes, password, sink);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int refuseEmptyStream(const Job &job, const fs::path &source, ArchiveKind kind)
{
    // tar.gz to tar.zst, then gz to zst.
    if (kind < TarGz || kind > Zst)
        return Ok;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || fs::file_size(source, ec) != 0 || ec)
        return Ok;
    job.setFailureDetail("the file is empty");
    return WrongPasswordOrCorrupt;
}

std::string rawEntryName(const fs::path &source)
{
    std::string name = utf8Of(source.filename());
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name.empty() ? std::string("data") : name;
}

int extractLibarchive(Job &job, const fs::path &source, const fs::path &destDir, const std::string &password,
                      ProgressFn progress, void *user)
{
    try {
        const Utf8LocaleScope names;
        return extract(job, source, {}, destDir, password, progress, user);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

int extractRarVolumes(Job &job, const VolumeSet &set, const fs::path &destDir, const std::string &password,
                      ProgressFn progress, void *user)
{
    try {
        if (!set.missing.empty() || set.volumes.empty()) {
            job.setFailureDetail("volume \"" + set.missing + "\" of the set is missing");
            return CannotOpen;
        }
        const Utf8LocaleScope names;
        const int result = extract(job, set.volumes.front(), set.volumes, destDir, password, progress,
                                   user);
        // A set that breaks off where its last volume says another follows
        // is missing that volume, not damaged.
        if (result != Ok && result != WriteFailed && volumeAnnouncesNext(set.volumes.back())) {
            job.setFailureDetail("volume \"" + nextVolumeName(set.volumes.back()) +
                             "\" of the set is missing");
            return CannotOpen;
        }
        return result;
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

bool libarchiveNeedsPassword(const fs::path &source)
{
    try {
        const Utf8LocaleScope names;
        return needsPassword(source);
    } catch (const std::exception &) {
        return false;
    }
}

bool libarchiveIsReadable(const fs::path &source)
{
    try {
        const Utf8LocaleScope names;
        return isReadable(source);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace nvx
