// Every packer writes its archive to a new file beside the destination, and
// only a finished archive takes the destination's name: a failure or a cancel
// leaves an archive the user already had under that name as it was.
#pragma once

#include "job/job.h"

#include <filesystem>

namespace nvx {

class StagedArchive {
  public:
    // Creates the owner-only staging file in the destination's folder (the
    // folder of a link's target when the destination is a symbolic link),
    // after removing what killed earlier runs left there.
    // The staging file joins the job's pack outputs, so the walk over the
    // inputs never packs it; failures are told to the job.
    StagedArchive(Job &job, const std::filesystem::path &dest);
    // Removes the staging file unless it was committed.
    ~StagedArchive();
    StagedArchive(const StagedArchive &) = delete;
    StagedArchive &operator=(const StagedArchive &) = delete;

    // False when the destination is a folder or its folder cannot take a file.
    bool isOpen() const { return !staging_.empty(); }
    // Where the packer writes.
    const std::filesystem::path &path() const { return staging_; }

    // Renames the finished archive over the destination. A replaced archive
    // passes on its owner, group and permission bits (never set-id bits); a
    // new one gets the usual mode of a new file. The file is flushed before
    // the rename and its folder after, so a power cut leaves one or the other.
    bool commit();

    // After a failed construction or commit: the result code for it (4, or 1
    // when the destination is a folder), with the failure detail set to the
    // path and the reason.
    int refuse() const;

  private:
    Job &job_;
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
    bool targetIsFolder_ = false;
    int error_ = 0;
};

} // namespace nvx
