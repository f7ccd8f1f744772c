// Changing a tar-family archive: one streaming pass reads every entry and
// writes it again to a new archive, its data copied block by block, leaving
// out what is deleted and renaming what is renamed; added items follow at
// the end. Everything is decided as the entries stream by, so a compressed
// archive is decompressed once.
#include "edit/archive_edit.h"

#include "handles.h"
#include "libarchive/libarchive_writer.h"
#include "names/paths.h"
#include "names/text.h"
#include "zip/staged_archive.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <system_error>
#include <vector>

namespace nvx {

namespace fs = std::filesystem;

namespace {

using Op = EditRequest::Op;

using LinkResolver =
    std::unique_ptr<archive_entry_linkresolver, DeleterOf<archive_entry_linkresolver_free>>;

// An added item, and what became of its name once an entry turned up there.
struct Added {
    fs::path input;
    std::string name;
    bool decided = false;
    Overwrite choice = Overwrite::Replace;
};

struct Pass {
    explicit Pass(Job &job, const EditRequest &request) : job(job), request(request), context(job) {}
    Job &job;
    const EditRequest &request;
    WriteContext context;
    archive *reader = nullptr;
    std::vector<Added> added;
    std::set<std::string> kept; // names in the new archive so far
    std::set<std::string> files; // those of them that are not folders
    std::vector<bool> deleteMatched;
    bool renameMatched = false;
    bool renameClash = false; // an entry that stays where the renamed one would go
    bool readError = false;
    bool changed = false;
    std::int64_t archiveSize = 1;
};

std::string entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return utf8;
    const char *raw = archive_entry_pathname(entry);
    return raw ? raw : "";
}

// Whether an entry of this name stays out of the new archive.
bool leftOut(Pass &pass, const std::string &name)
{
    if (pass.request.op == Op::Delete) {
        bool out = false;
        for (size_t i = 0; i < pass.request.names.size(); ++i) {
            if (isAtOrBelow(name, pass.request.names[i])) {
                pass.deleteMatched[i] = true;
                out = true;
            }
        }
        return out;
    }
    if (pass.request.op != Op::Add)
        return false;
    bool out = false;
    for (Added &item : pass.added) {
        if (!isAtOrBelow(name, item.name))
            continue;
        if (!item.decided) {
            item.decided = true;
            item.choice = pass.job.overwriteFor(item.name);
        }
        out = out || item.choice == Overwrite::Replace;
    }
    return out;
}

bool renames(const Pass &pass, const std::string &name)
{
    return pass.request.op == Op::Rename && !name.empty() && isAtOrBelow(name, pass.request.from);
}

bool readFailed(Pass &pass)
{
    pass.readError = true;
    const char *text = archive_error_string(pass.reader);
    pass.job.setFailureDetail(std::string("the archive cannot be read: ") +
                              (text ? text : "damaged data"));
    return false;
}

bool writeFailed(const Pass &pass)
{
    const char *text = archive_error_string(pass.context.writer);
    pass.job.setFailureDetail("cannot write \"" + pass.context.destination + "\": " +
                              (text ? text : "the writer refused the data"));
    return false;
}

// The entry's data as the reader gives it, holes of a sparse entry as zeros.
bool copyData(Pass &pass)
{
    static const std::vector<char> zeros(65536);
    std::int64_t at = 0;
    for (;;) {
        if (pass.job.cancelRequested())
            return false;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(pass.reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return readFailed(pass);
        for (; at < offset; at += static_cast<std::int64_t>(zeros.size())) {
            const auto gap = static_cast<size_t>(std::min<std::int64_t>(offset - at, zeros.size()));
            if (archive_write_data(pass.context.writer, zeros.data(), gap) < 0)
                return writeFailed(pass);
            if (gap < zeros.size()) {
                at = offset;
                break;
            }
        }
        if (size > 0 && archive_write_data(pass.context.writer, block, size) < 0)
            return writeFailed(pass);
        at = offset + static_cast<std::int64_t>(size);
        if (pass.request.progress)
            pass.request.report(0.9 * static_cast<double>(archive_filter_bytes(pass.reader, -1)) /
                                static_cast<double>(pass.archiveSize));
    }
}

// Every entry of the old archive, copied, renamed or left out.
bool copyEntries(Pass &pass)
{
    for (;;) {
        if (pass.job.cancelRequested())
            return false;
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(pass.reader, &entry);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN)
            return readFailed(pass);
        const std::string raw = entryName(entry);
        const std::string name = editName(raw, false).value_or(std::string());
        const char *hardLink = archive_entry_hardlink_utf8(entry);
        const std::string linkTarget =
            hardLink ? editName(hardLink, false).value_or(std::string()) : std::string();
        // A hard link has no data of its own: it goes with the entry it names.
        if ((!name.empty() && leftOut(pass, name)) ||
            (!linkTarget.empty() && leftOut(pass, linkTarget))) {
            pass.changed = true;
            continue;
        }
        std::string written = name;
        if (renames(pass, name)) {
            written = movedName(name, pass.request.from, pass.request.to);
            const bool folder = !raw.empty() && raw.back() == '/';
            archive_entry_update_pathname_utf8(entry, (written + (folder ? "/" : "")).c_str());
            pass.renameMatched = true;
            pass.changed = true;
        } else if (pass.request.op == Op::Rename && !name.empty() &&
                   isAtOrBelow(name, pass.request.to)) {
            pass.renameClash = true;
        }
        if (renames(pass, linkTarget))
            archive_entry_update_hardlink_utf8(
                entry, movedName(linkTarget, pass.request.from, pass.request.to).c_str());
        if (!written.empty())
            pass.kept.insert(written);
        if (!written.empty() && archive_entry_filetype(entry) != AE_IFDIR)
            pass.files.insert(written);
        // The copy is written whole and dense.
        archive_entry_sparse_clear(entry);
        pass.job.reportEntry(raw);
        if (archive_write_header(pass.context.writer, entry) < ARCHIVE_WARN)
            return writeFailed(pass);
        if (archive_entry_size(entry) > 0 && !copyData(pass))
            return false;
    }
}

// What the pass found, judged: InvalidRequest when a name to delete or
// rename was not there, the new name was taken or a file stands where a
// folder goes.
int judge(Pass &pass)
{
    auto taken = [&](const std::string &name) { return holdsAtOrBelow(pass.kept, name); };
    if (const int check = checkFoldersOnTheWay(
            pass.job, pass.request,
            [&](const std::string &name) { return pass.files.count(name) > 0; });
        check != Ok)
        return check;
    switch (pass.request.op) {
    case Op::Delete:
        for (size_t i = 0; i < pass.request.names.size(); ++i) {
            if (!pass.deleteMatched[i]) {
                pass.job.setFailureDetail("\"" + pass.request.names[i] + "\" is not in the archive");
                return InvalidRequest;
            }
        }
        return Ok;
    case Op::Rename:
        if (!pass.renameMatched) {
            pass.job.setFailureDetail("\"" + pass.request.from + "\" is not in the archive");
            return InvalidRequest;
        }
        if (pass.renameClash) {
            pass.job.setFailureDetail("\"" + pass.request.to + "\" is already in the archive");
            return InvalidRequest;
        }
        return Ok;
    case Op::NewFolder:
        return checkAgainstEntries(pass.job, pass.request, taken);
    case Op::Add:
        return Ok;
    }
    return Ok;
}

// The new folder and the added items, after every old entry.
bool appendNew(Pass &pass)
{
    if (pass.request.op == Op::NewFolder) {
        ArchiveEntry entry(archive_entry_new());
        if (!entry)
            return false;
        archive_entry_update_pathname_utf8(entry.get(), (pass.request.to + '/').c_str());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
        pass.changed = true;
        return writeHeader(pass.context, entry.get(), pass.request.to);
    }
    auto taken = [&](const std::string &name) { return holdsAtOrBelow(pass.kept, name); };
    for (Added &item : pass.added) {
        std::string name = item.name;
        if (item.decided && item.choice == Overwrite::Skip) {
            pass.job.reportRefusal(item.name, Refusal::KeptExisting);
            continue;
        }
        if (item.decided && item.choice == Overwrite::KeepBoth)
            name = keptBothName(item.name, taken);
        else if (!item.decided && taken(name)) {
            // Two inputs of the same name: the second meets the first.
            bool replacing = false;
            const std::optional<std::string> placed = placeAddedItem(pass.job, name, taken, replacing);
            if (!placed || replacing)
                continue; // what was added a moment ago is not taken back
            name = *placed;
        }
        if (!addLibarchiveTree(pass.context, name, item.input))
            return false;
        pass.kept.insert(name);
        pass.changed = true;
    }
    return true;
}

ArchiveReader openReader(const fs::path &path)
{
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return reader;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(reader.get(), path.c_str(), 1 << 16);
#else
    const int opened = archive_read_open_filename(reader.get(), path.c_str(), 1 << 16);
#endif
    if (opened != ARCHIVE_OK)
        reader.reset();
    return reader;
}

int editTarUnchecked(Job &job, const fs::path &path, ArchiveKind kind, const EditRequest &request)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return CannotOpen;
#ifndef _WIN32
    Utf8LocaleScope utf8Names;
#endif
    if (request.op == Op::Rename) {
        if (request.from == request.to)
            return Ok;
        if (isAtOrBelow(request.to, request.from)) {
            job.setFailureDetail("\"" + request.from + "\" cannot move into itself");
            return InvalidRequest;
        }
    }
    job.rememberPackOutput(path);
    Pass pass(job, request);
    pass.deleteMatched.assign(request.names.size(), false);
    for (const fs::path &input : request.inputs) {
        // The archive itself is never added to itself.
        if (job.isPackOutput(input))
            continue;
        const std::string name = addedName(request, input);
        if (name.empty())
            return InvalidRequest;
        pass.added.push_back({input, name});
    }
    pass.archiveSize = std::max<std::int64_t>(1, static_cast<std::int64_t>(fs::file_size(path, ec)));

    ArchiveReader reader = openReader(path);
    if (!reader)
        return CannotOpen;
    pass.reader = reader.get();
    // Declared before the writer, so the writer is freed (and the file
    // closed) before an unfinished archive is removed.
    StagedArchive staged(job, path);
    if (!staged.isOpen())
        return staged.refuse();
    int opened = Ok;
    ArchiveWriter writer = openArchiveWriter(kind, staged.path(), opened);
    if (!writer)
        return opened;
    LinkResolver links(archive_entry_linkresolver_new());
    if (!links)
        return InvalidRequest;
    archive_entry_linkresolver_set_strategy(links.get(), archive_format(writer.get()));
    pass.context.writer = writer.get();
    pass.context.links = links.get();
    pass.context.destination = utf8Of(path);

    if (!copyEntries(pass)) {
        if (job.cancelRequested())
            return WriteFailed;
        return pass.readError ? WrongPasswordOrCorrupt : WriteFailed;
    }
    if (const int judged = judge(pass); judged != Ok)
        return judged;
    if (!appendNew(pass) || job.cancelRequested())
        return WriteFailed;
    if (!pass.changed)
        return Ok;
    // A close that fails (a full disk on the last block) leaves an archive
    // that is not whole: it never replaces the old one.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        writeFailed(pass);
        return WriteFailed;
    }
    writer.reset();
    reader.reset();
    if (!staged.commit())
        return staged.refuse();
    request.report(1.0);
    return Ok;
}

} // namespace

int editTar(Job &job, const fs::path &archive, ArchiveKind kind, const EditRequest &request)
{
    try {
        return editTarUnchecked(job, archive, kind, request);
    } catch (const std::exception &) {
        return WriteFailed;
    }
}

} // namespace nvx
