// Packing through libarchive's writer. Entries carry only a name, a type, a
// size and fixed permissions (0644 files, 0755 folders): no time stamps and no
// owners, so the same input gives the same archive.
#include "libarchive_writer.h"

#include "cancel.h"
#include "handles.h"
#include "paths.h"
#include "failure_detail.h"
#include "staged_archive.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// An opened source file and its size at the moment it was opened.
struct SourceFile {
    FileHandle file;
    std::int64_t size = -1;
};

// Opens a regular file for reading. Anything else (a FIFO, a device, a
// socket) is refused: reading one could block or never end.
SourceFile openSource(const fs::path &path)
{
    SourceFile source;
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return source;
    const auto size = fs::file_size(path, ec);
    if (ec)
        return source;
    source.file.reset(::_wfopen(path.c_str(), L"rb"));
    source.size = static_cast<std::int64_t>(size);
#else
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return source;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return source;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source.file.reset(::fdopen(fd, "rb"));
    if (!source.file) {
        ::close(fd);
        return source;
    }
    source.size = static_cast<std::int64_t>(status.st_size);
#endif
    return source;
}

void reportProgress(const WriteContext &context)
{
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

int pack(const std::vector<fs::path> &inputs, const fs::path &dest, ArchiveKind kind,
         ProgressFn progress, void *user)
{
    if (inputs.empty())
        return InvalidRequest;
    const bool single = isSingleStream(kind);
    if (single) {
        std::error_code ec;
        if (!fs::is_regular_file(inputs.front(), ec))
            return UnsupportedFormat;
    }

#ifndef _WIN32
    Utf8LocaleScope utf8Names;
#endif
    // Declared before the writer, so the writer is freed (and the file
    // closed) before an unfinished archive is removed.
    StagedArchive staged(dest);
    if (!staged.isOpen())
        return staged.refuse();
    ArchiveWriter writer(archive_write_new());
    if (!writer)
        return InvalidRequest;
    if (!configureWriter(writer.get(), kind))
        return UnsupportedFormat;
    // Only the tar formats know the option; the others refuse it harmlessly.
    archive_write_set_options(writer.get(), "hdrcharset=UTF-8");
    if (openDestination(writer.get(), staged.path()) != ARCHIVE_OK)
        return CannotOpen;

    WriteContext context;
    context.writer = writer.get();
    context.progress = progress;
    context.user = user;
    for (const fs::path &input : inputs)
        context.total += treeSize(input);
    if (context.total == 0)
        context.total = 1;

    bool written = true;
    if (single) {
        written = writeFileEntry(context, topLevelName(inputs.front()), inputs.front());
    } else {
        for (const fs::path &input : inputs) {
            if (isPackOutput(input))
                continue;
            if (!addLibarchiveTree(context, topLevelName(input), input)) {
                written = false;
                break;
            }
        }
    }
    if (!written || cancelRequested())
        return WriteFailed; // the writer is freed, then the staging file removed

    // A close that fails (a full disk on the last block) leaves an archive
    // that is not whole: it never replaces what the destination held.
    const bool closed = archive_write_close(writer.get()) == ARCHIVE_OK;
    if (!closed) {
        const char *text = archive_error_string(writer.get());
        setFailureDetail("cannot write \"" + utf8Of(dest) + "\": " +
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

int packLibarchive(const std::vector<fs::path> &inputs, const fs::path &dest, ArchiveKind kind,
                   ProgressFn progress, void *user)
{
    try {
        return pack(inputs, dest, kind, progress, user);
    } catch (const std::bad_alloc &) {
        return WriteFailed;
    } catch (const fs::filesystem_error &) {
        return WriteFailed;
    }
}

bool addLibarchiveTree(WriteContext &context, const std::string &name, const fs::path &path)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return writeFileEntry(context, name, path);

    // A link back to a folder already being written would repeat it without end.
    for (const fs::path &open : context.openFolders) {
        if (fs::equivalent(open, path, ec))
            return false;
    }
    writeDirEntry(context, name);
    context.openFolders.push_back(path);
    bool ok = true;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (cancelRequested()) {
            ok = false;
            break;
        }
        const fs::path child = it->path();
        if (isPackOutput(child))
            continue;
        if (!addLibarchiveTree(context, name + '/' + utf8Of(child.filename()), child))
            ok = false;
    }
    context.openFolders.pop_back();
    // A folder that cannot be listed would otherwise go in silently empty.
    return ok && !ec;
}

bool writeFileEntry(WriteContext &context, const std::string &name, const fs::path &path)
{
    if (cancelRequested())
        return false;
    SourceFile source = openSource(path);
    if (!source.file)
        return false;

    ArchiveEntry entry(archive_entry_new());
    if (!entry)
        return false;
    setPathName(entry.get(), name);
    archive_entry_set_size(entry.get(), source.size);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    if (archive_write_header(context.writer, entry.get()) != ARCHIVE_OK)
        return false;

    if (context.buffer.size() != copyChunk)
        context.buffer.resize(copyChunk);
    std::int64_t copied = 0;
    for (;;) {
        if (cancelRequested())
            return false;
        const size_t got = std::fread(context.buffer.data(), 1, copyChunk, source.file.get());
        if (got == 0)
            break;
        const la_ssize_t put = archive_write_data(context.writer, context.buffer.data(), got);
        // The tar and 7z writers take no more than the header's size: a short
        // write means the file grew after its header was written.
        if (put < 0 || static_cast<size_t>(put) != got)
            return false;
        copied += static_cast<std::int64_t>(got);
        context.written += static_cast<std::int64_t>(got);
        reportProgress(context);
    }
    // A read error, or a file that shrank, would leave the writer to pad the
    // entry with zeros: the archive would hold something the file never held.
    return !std::ferror(source.file.get()) && copied == source.size;
}

void writeDirEntry(WriteContext &context, const std::string &name)
{
    ArchiveEntry entry(archive_entry_new());
    if (!entry)
        return;
    setPathName(entry.get(), name + '/');
    archive_entry_set_size(entry.get(), 0);
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_write_header(context.writer, entry.get());
}

std::int64_t treeSize(const fs::path &path)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        const auto size = fs::file_size(path, ec);
        return ec ? -1 : static_cast<std::int64_t>(size);
    }
    std::int64_t total = 0;
    fs::recursive_directory_iterator it(path, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || isPackOutput(it->path()))
            continue;
        const auto size = it->file_size(entryError);
        total += entryError ? -1 : static_cast<std::int64_t>(size);
    }
    return total;
}

} // namespace nvx
