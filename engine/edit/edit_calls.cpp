// The calls that change an archive, dispatched to a backend by kind.
#include "edit/archive_edit.h"

#include "names/paths.h"
#include "zip/zip_archive.h"

#include <exception>

namespace nvx {

namespace {

// Clears the job's detail, refuses a null or empty archive path, and normalises the request's
// names before any backend sees them. The backend is then chosen by the kind the path's name
// suggests.
int dispatch(Job &job, const char *archive, EditRequest &request)
{
    job.clearFailureDetail();
    if (!archive || !*archive)
        return InvalidRequest;
    if (const int check = checkEditRequest(job, request); check != Ok)
        return check;
    const fs::path path = fileSystemPath(archive);
    switch (const ArchiveKind kind = kindOfPath(archive)) {
    case Nvx:
    case Zip:
    case Unknown: {
        // What extraction takes for a package is changed as one.
        bool container = false;
        // A zip that cannot be opened read-only goes to editZip, which reports the failure itself.
        // One that isContainer recognises is edited as a package as a whole.
        if (ZipHandle probe = openZip(path, ZIP_RDONLY))
            container = isContainer(probe.get());
        return container ? editContainer(job, path, request) : editZip(job, path, request);
    }
    case Tar:
    case TarGz:
    case TarBz2:
    case TarXz:
    case TarZst:
        // Tar kinds take no password, so asking for one is refused rather than ignored. A tar kind
        // is edited only when its capabilities include packing.
        if (!request.password.empty())
            return UnsupportedFormat;
        return (capsOfKind(kind) & CapPack) ? editTar(job, path, kind, request) : UnsupportedFormat;
    case SevenZip:
        return editSevenZip(job, path, request);
    default:
        return UnsupportedFormat;
    }
}

EditRequest requestOf(EditRequest::Op op, const char *password, ProgressFn progress, void *user)
{
    EditRequest request;
    request.op = op;
    // A null password becomes "".
    request.password = password ? password : "";
    request.progress = progress;
    request.user = user;
    return request;
}

} // namespace

int addToArchive(Job &job, const char *archive, const char *const *paths, int count,
                 const char *folder, const char *password, ProgressFn progress, void *user)
{
    // Null entries in the list are skipped, not refused. If every entry is null, the empty list
    // reaches checkEditRequest, which refuses it.
    if (!paths || count <= 0)
        return InvalidRequest;
    EditRequest request = requestOf(EditRequest::Op::Add, password, progress, user);
    for (int i = 0; i < count; ++i) {
        if (paths[i])
            request.inputs.push_back(fileSystemPath(paths[i]));
    }
    request.folder = folder ? folder : "";
    return dispatch(job, archive, request);
}

int deleteFromArchive(Job &job, const char *archive, const char *const *names, int count,
                      const char *password, ProgressFn progress, void *user)
{
    if (!names || count <= 0)
        return InvalidRequest;
    EditRequest request = requestOf(EditRequest::Op::Delete, password, progress, user);
    for (int i = 0; i < count; ++i) {
        if (names[i])
            request.names.emplace_back(names[i]);
    }
    return dispatch(job, archive, request);
}

int renameInArchive(Job &job, const char *archive, const char *oldName, const char *newName,
                    const char *password, ProgressFn progress, void *user)
{
    // Only null is checked here; the form of each name is checked in dispatch.
    if (!oldName || !newName)
        return InvalidRequest;
    EditRequest request = requestOf(EditRequest::Op::Rename, password, progress, user);
    request.from = oldName;
    request.to = newName;
    return dispatch(job, archive, request);
}

int makeFolderInArchive(Job &job, const char *archive, const char *name, const char *password,
                        ProgressFn progress, void *user)
{
    // The folder's name goes in `to`, the field Rename uses for its new name, so both share the
    // same checks.
    if (!name)
        return InvalidRequest;
    EditRequest request = requestOf(EditRequest::Op::NewFolder, password, progress, user);
    request.to = name;
    return dispatch(job, archive, request);
}

} // namespace nvx
