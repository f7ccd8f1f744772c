// The free functions of nvx.h: each runs its twin of job/job.h on a job of
// its own, so callers that need no cancel flag or reporter keep the plain
// calls.
#include "job/job.h"

#include <string>

namespace nvx {

namespace {

// Only what lastFailureDetail() answers: the detail of the last free-function
// call on this thread (the interface promises exactly that). No engine
// behaviour reads it.
thread_local std::string lastDetail;

// Runs one call on a job made only for it and keeps that job's failure detail for this thread
// before the job is destroyed. The call's result code comes back unchanged. Every free function
// below passes its work in as a lambda that captures its arguments by reference; the lambda runs
// before this returns, so those references stay valid.
template <typename Call> int onDefaultJob(Call call)
{
    // A fresh job for each call, so nothing from an earlier call carries over into this one.
    Job job;
    const int result = call(job);
    // Replaced after every call, whether it succeeded or failed, so it always holds the latest
    // call's detail and never an older one.
    lastDetail = job.failureDetail();
    return result;
}

} // namespace

const char *lastFailureDetail()
{
    // The pointer stays valid only until the next free-function call on this thread replaces the
    // string.
    return lastDetail.c_str();
}

int extractArchive(const char *source, const char *destDir, const char *password,
                   ProgressFn progress, void *user)
{
    // Every wrapper forwards its arguments untouched to the overload of the same name that takes a
    // Job first. The added Job argument selects that overload, so the call does not recurse.
    return onDefaultJob([&](Job &job) {
        return extractArchive(job, source, destDir, password, progress, user);
    });
}

int packArchive(const char *const *paths, int count, const char *dest, const char *password,
                ProgressFn progress, void *user)
{
    return onDefaultJob(
        [&](Job &job) { return packArchive(job, paths, count, dest, password, progress, user); });
}

int packArchiveAs(const char *const *paths, int count, const char *dest, ArchiveKind kind,
                  const char *password, ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return packArchiveAs(job, paths, count, dest, kind, password, progress, user);
    });
}

int listArchive(const char *archive, const char *password, EntryFn onEntry, void *user)
{
    return onDefaultJob(
        [&](Job &job) { return listArchive(job, archive, password, onEntry, user); });
}

int testArchive(const char *archive, const char *password, ProgressFn progress,
                DamageFn onDamage, void *user)
{
    return onDefaultJob([&](Job &job) {
        return testArchive(job, archive, password, progress, onDamage, user);
    });
}

int changeArchivePassword(const char *archive, const char *oldPassword, const char *newPassword,
                          ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return changeArchivePassword(job, archive, oldPassword, newPassword, progress, user);
    });
}

int addToArchive(const char *archive, const char *const *paths, int count, const char *folder,
                 const char *password, ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return addToArchive(job, archive, paths, count, folder, password, progress, user);
    });
}

int deleteFromArchive(const char *archive, const char *const *names, int count,
                      const char *password, ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return deleteFromArchive(job, archive, names, count, password, progress, user);
    });
}

int renameInArchive(const char *archive, const char *oldName, const char *newName,
                    const char *password, ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return renameInArchive(job, archive, oldName, newName, password, progress, user);
    });
}

int makeFolderInArchive(const char *archive, const char *name, const char *password,
                        ProgressFn progress, void *user)
{
    return onDefaultJob([&](Job &job) {
        return makeFolderInArchive(job, archive, name, password, progress, user);
    });
}

} // namespace nvx
