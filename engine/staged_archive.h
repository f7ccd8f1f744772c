// Every packer writes its archive to a new file beside the destination, and
// only a finished archive takes the destination's name: a failure or a cancel
// leaves an archive the user already had under that name as it was.
#pragma once

#include <filesystem>

namespace nvx {

class StagedArchive {
  public:
    // Creates the owner-only staging file in the destination's folder (the
    // folder of a link's target when the destination is a symbolic link).
    explicit StagedArchive(const std::filesystem::path &dest);
    // Removes the staging file unless it was committed.
    ~StagedArchive();
    StagedArchive(const StagedArchive &) = delete;
    StagedArchive &operator=(const StagedArchive &) = delete;

    // False when the destination is a folder or its folder cannot take a file.
    bool isOpen() const { return !staging_.empty(); }
    // Where the packer writes.
    const std::filesystem::path &path() const { return staging_; }

    // Renames the finished archive over the destination, with the mode the
    // replaced archive had (a new one gets the usual mode of a new file).
    bool commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

} // namespace nvx
