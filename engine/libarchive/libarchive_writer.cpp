// Packing through libarchive's writer. Entries carry a name, a type, a size,
// their permissions and modification time, and for links the target; no
// owners, which mean nothing on another system.
#include "libarchive/libarchive_writer.h"

#include "job/job.h"

#include "handles.h"
#include "libarchive/gzip_writer.h"
#include "pack/pack_sources.h"
#include "names/paths.h"
#include "zip/staged_archive.h"
#include "names/text.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>

namespace nvx {

namespace {

constexpr size_t copyChunk = 65536;

bool isSingleStream(ArchiveKind kind)
{
    return kind >= Gz && kind <= Zst;
}

// Format and filter of a kind; false when libarchive refuses either.
bool configureWriter(archive *writer, ArchiveKind kind)
{
    int (*filter)(archive *) = nullptr;
    switch (kind) {
    case TarGz:
    case Gz:
        filter = archive_write_add_filter_gzip;
        break;
    case TarBz2:
    case Bz2:
        filter = archive_write_add_filter_bzip2;
        break;
    case TarXz:
    case Xz:
        filter = archive_write_add_filter_xz;
        break;
    case TarZst:
    case Zst:
        filter = archive_write_add_filter_zstd;
        break;
    case SevenZip:
    case Tar:
        break;
    default:
        return false;
    }
    int format = ARCHIVE_OK;
    if (kind == SevenZip)
        format = archive_write_set_format_7zip(writer);
    else if (isSingleStream(kind))
        format = archive_write_set_format_raw(writer);
    else
        format = archive_write_set_format_pax_restricted(writer);
    if (format != ARCHIVE_OK)
        return false;
    // A filter that only works through an outside program answers ARCHIVE_WARN;
    // like the capability probe, only the built-in filter counts.
    return !filter || filter(writer) == ARCHIVE_OK;
}

int openDestination(archive *writer, const fs::path &dest)
{
#ifdef _WIN32
    return archive_write_open_filename_w(writer, dest.c_str());
#else
    return archive_write_open_filename(writer, dest.c_str());
#endif
}

void setPathName(archive_entry *entry, const std::string &name)
{
#ifdef _WIN32
    const std::u8string utf8(name.begin(), name.end());
    archive_entry_copy_pathname_w(entry, fs::path(utf8).wstring().c_str());
#else
    archive_entry_copy_pathname(entry, name.c_str());
#endif
}

void setLinkTarget(archive_entry *entry, const std::string &target)
{
#ifdef _WIN32
    const std::u8string utf8(target.begin(), target.end());
    archive_entry_copy_symlink_w(entry, fs::path(utf8).wstring().c_str());
#else
    archive_entry_copy_symlink(entry, target.c_str());
#endif
}

using LinkResolver =
    std::unique_ptr<archive_entry_linkresolver, DeleterOf<archive_entry_linkresolver_free>>;

bool isTarFormat(ArchiveKind kind)
{
    return kind >= Tar && kind <= TarZst;
}

// A new entry with the name, type, permissions and time the walk found.
ArchiveEntry newEntry(const std::string &name, unsigned type, const SourceInfo &info)
{
    ArchiveEntry entry(archive_entry_new());
    if (!entry)
        return entry;
    setPathName(entry.get(), name);
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<__LA_MODE_T>(info.mode));
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(info.mtime), info.mtimeNsec);
    archive_entry_set_size(entry.get(), 0);
    return entry;
}

bool writeLinkEntry(WriteContext &context, const std::string &name, const fs::path &path,
                    const SourceInfo &info)
{
    std::string target;
    if (!readLinkTarget(context.job, path, target))
        return false;
    ArchiveEntry entry = newEntry(name, AE_IFLNK, info);
    if (!entry)
        return false;
    setLinkTarget(entry.get(), target);
    return writeHeader(context, entry.get(), name);
}

// Folders are written with their real mode; a header the writer refuses
// would lose what it holds, so it fails the pack like any other entry.
bool writeDirEntry(WriteContext &context, const std::string &name, const SourceInfo &info)
{
    ArchiveEntry entry = newEntry(name + '/', AE_IFDIR, info);
    return entry && writeHeader(context, entry.get(), name + '/');
}

void reportProgress(const WriteContext &context)
{
    context.job.reportBytes(context.written, static_cast<std::int64_t>(context.total));
    if (!context.progress || context.total == 0)
        return;
    const double fraction =
        static_cast<double>(context.written) / static_cast<double>(context.total);
    context.progress(std::clamp(fraction, 0.0, 1.0), context.user);
}

// The name a top-level input enters the archive under: its final component,
// also when the path ends in a separator or is "." or "..".
std::string topLevelName(const fs::path &path)
{
    const auto finalComponent = [](fs::path p) {
        p = p.lexically_normal();
        if (!p.has_filename())
            p = p.parent_path();
        return utf8Of(p.filename());
    };
    std::string name = finalComponent(path);
    if (name.empty() || name == "." || name == "..") {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        if (!ec)
            name = finalComponent(absolute);
    }
    return name;
}

// Suggests the tar form of the same compression ("a.gz" -> "a.tar.gz").
std::string singleStreamRefusal(const fs::path &dest)
{
    const std::string ext = utf8Of(dest.extension());
    return "a " + ext + " file holds exactly one regular file; pack folders or several files as " +
           utf8Of(dest.stem()) + ".tar" + ext;
}

int pack(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest, ArchiveKind kind,
         ProgressFn progress, void *user)
{
    if (inputs.empty())
        return InvalidRequest;
    const bool single = isSingleStream(kind);
    if (single) {
        // A single stream holds one file's data: more would be dropped, and
        // the user told so only after the fact.
        if (inputs.size() != 1) {
            job.setFailureDetail(singleStreamRefusal(dest));
            return InvalidRequest;
        }
        // A link named as that file is the user's own choice of data, so here
        // alone a link is followed.
        std::error_code ec;
        const fs::file_status status = fs::status(inputs.front(), ec);
        if (ec) {
            failToRead(job, inputs.front(), ec.value());
            return CannotOpen;
        }
        if (!fs::is_regular_file(status)) {
            job.setFailureDetail(singleStreamRefusal(dest));
            return InvalidRequest;
        }
    } else if (const int missing = refuseMissingInputs(job, inputs); missing != Ok) {
        return missing;
    }

#ifndef _WIN32
    Utf8LocaleScope utf8Names;
#endif
    // Declared before the writer, so the writer is freed (and the file
    // closed) before an unfinished archive is removed.
    StagedArchive staged(job, dest);
    if (!staged.isOpen())
        return staged.refuse();
    if (kind == Gz) {
        const int written =
            writeGzip(job, inputs.front(), topLevelName(inputs.front()), staged.path(), progress, user);
        if (written != Ok)
            return written;
        if (!staged.commit())
            return staged.refuse();
        if (progress)
            progress(1.0, user);
        return Ok;
    }
    int opened = Ok;
    ArchiveWriter writer = openArchiveWriter(kind, staged.path(), opened);
    if (!writer)
        return opened;

    LinkResolver links;
    if (isTarFormat(kind)) {
        links.reset(archive_entry_linkresolver_new());
        if (!links)
            return InvalidRequest;
        archive_entry_linkresolver_set_strategy(links.get(), archive_format(writer.get()));
    }

    WriteContext context(job);
    context.writer = writer.get();
    context.progress = progress;
    context.user = user;
    context.links = links.get();
    context.destination = utf8Of(dest);
    if (single) {
        std::error_code ec;
        const auto size = fs::file_size(inputs.front(), ec); // through the link it may be
        context.total = ec ? 0 : static_cast<std::int64_t>(size);
    } else {
        for (const fs::path &input : inputs)
            context.total += treeSize(job, input);
    }
    if (context.total == 0)
        context.total = 1;

    bool written = true;
    if (single) {
        written = writeFileEntry(context, topLevelName(inputs.front()), inputs.front(), true);
    } else {
        for (const fs::path &input : inputs) {
            if (job.isPackOutput(input))
                continue;
            if (!addLibarchiveTree(context, topLevelName(input), input)) {
                written = false;
                break;
            }
        }
    }
    if (!written || job.cancelRequested())
        return WriteFailed; // the writer is freed, then the staging file removed

    // A close that fails (a full disk on the last block) leaves an archive
    // that is not whole: it never replaces what the destination held.
    const bool closed = archive_write_close(writer.get()) == ARCHIVE_OK;
    if (!closed) {
        const char *text = archive_error_string(writer.get());
        job.setFailureDetail("cannot write \"" + utf8Of(dest) + "\": " +
                         (text ? text : "the archive could not be finished"));
    }
    writer.reset();
    if (!closed)
        return WriteFailed;
    if (!staged.commit())
        return staged.refuse();
    if (progress)
        progress(1.0, user);
    return Ok;
}

} // namespace

int packLibarchive(Job &job, const std::vector<fs::path> &inputs, const fs::path &dest, ArchiveKind kind,
                   ProgressFn progress, void *user)
{
    try {
        job.clearFailureDetail();
        return pack(job, inputs, dest, kind, progress, user);
    } catch (const std::bad_alloc &) {
        return WriteFailed;
    } catch (const fs::filesystem_error &) {
        return WriteFailed;
    }
}

ArchiveWriter openArchiveWriter(ArchiveKind kind, const fs::path &path, int &result)
{
    ArchiveWriter writer(archive_write_new());
    result = InvalidRequest;
    if (!writer)
        return writer;
    result = UnsupportedFormat;
    if (!configureWriter(writer.get(), kind))
        return {};
    // Only the tar formats know the option; the others refuse it harmlessly.
    archive_write_set_options(writer.get(), "hdrcharset=UTF-8");
    result = CannotOpen;
    if (openDestination(writer.get(), path) != ARCHIVE_OK)
        return {};
    result = Ok;
    return writer;
}

bool writeHeader(WriteContext &context, archive_entry *entry, const std::string &name)
{
    if (archive_write_header(context.writer, entry) == ARCHIVE_OK)
        return true;
    const char *text = archive_error_string(context.writer);
    context.job.setFailureDetail("cannot store \"" + name + "\" in \"" + context.destination +
                     "\": " + (text ? text : "the writer refused it"));
    return false;
}

bool addLibarchiveTree(WriteContext &context, const std::string &name, const fs::path &path)
{
    if (context.job.cancelRequested())
        return false;
    const SourceInfo info = inspectSource(path);
    switch (info.type) {
    case SourceType::Missing:
        failToRead(context.job, path, info.error);
        return false;
    case SourceType::Special:
        failToRead(context.job, path, "not a regular file, folder or link");
        return false;
    case SourceType::Link:
        return writeLinkEntry(context, name, path, info);
    case SourceType::File:
        return writeFileEntry(context, name, path);
    case SourceType::Folder:
        break;
    }

    if (!writeDirEntry(context, name, info))
        return false;
    std::error_code ec;
    for (const fs::path &child : folderEntries(path, ec)) {
        if (context.job.isPackOutput(child))
            continue;
        if (!addLibarchiveTree(context, name + '/' + utf8Of(child.filename()), child))
            return false;
    }
    // A folder that cannot be listed would otherwise go in silently empty.
    if (ec) {
        failToRead(context.job, path, ec.value());
        return false;
    }
    return true;
}

bool writeFileEntry(WriteContext &context, const std::string &name, const fs::path &path,
                    bool followLink)
{
    if (context.job.cancelRequested())
        return false;
    OpenedSource source = openSource(context.job, path, followLink);
    if (!source.file)
        return false;

    ArchiveEntry entry = newEntry(name, AE_IFREG, source.info);
    if (!entry)
        return false;
    archive_entry_set_size(entry.get(), source.info.size);
    if (context.links && source.info.links > 1) {
        archive_entry_set_dev(entry.get(), static_cast<dev_t>(source.info.device));
        archive_entry_set_ino64(entry.get(), static_cast<la_int64_t>(source.info.inode));
        archive_entry_set_nlink(entry.get(), static_cast<unsigned>(source.info.links));
        archive_entry *resolved = entry.get();
        archive_entry *spare = nullptr;
        // Tar's strategy keeps the entry and, for a name after the first,
        // turns it into a hard link to the first with no data of its own.
        archive_entry_linkify(context.links, &resolved, &spare);
        if (spare)
            archive_entry_free(spare);
        if (archive_entry_hardlink(entry.get()))
            return writeHeader(context, entry.get(), name);
    }
    if (!writeHeader(context, entry.get(), name))
        return false;

    if (context.buffer.size() != copyChunk)
        context.buffer.resize(copyChunk);
    context.job.reportEntry(utf8Of(path));
    SizedReader reader(source.file.get(), source.info);
    for (;;) {
        if (context.job.cancelRequested())
            return false;
        const std::int64_t got = reader.read(context.buffer.data(), copyChunk);
        if (got < 0) {
            failToRead(context.job, path, reader.error());
            return false;
        }
        if (got == 0)
            break;
        const auto size = static_cast<size_t>(got);
        const la_ssize_t put = archive_write_data(context.writer, context.buffer.data(), size);
        if (put < 0 || static_cast<size_t>(put) != size) {
            const char *text = archive_error_string(context.writer);
            context.job.setFailureDetail("cannot write \"" + context.destination + "\": " +
                             (text ? text : "the writer refused the data"));
            return false;
        }
        context.written += got;
        reportProgress(context);
    }
    if (const char *change = reader.change())
        context.job.reportPackWarning(path, change);
    return true;
}

std::int64_t treeSize(const Job &job, const fs::path &path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec)
        return -1;
    if (!fs::is_directory(status)) {
        if (!fs::is_regular_file(status))
            return 0;
        const auto size = fs::file_size(path, ec);
        return ec ? -1 : static_cast<std::int64_t>(size);
    }
    std::int64_t total = 0;
    fs::recursive_directory_iterator it(path, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError) ||
            job.isPackOutput(it->path()))
            continue;
        const auto size = it->file_size(entryError);
        total += entryError ? -1 : static_cast<std::int64_t>(size);
    }
    return total;
}

} // namespace nvx
