// Multi-volume rar sets: "name.part1.rar", "name.part01.rar", ... and the
// older "name.rar" followed by "name.r00", "name.r01", ... "name.s00", ...
// A set is always read from its first volume, whichever volume was opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nvx {

struct VolumeSet {
    std::filesystem::path first;                 // the first volume, present or not
    std::vector<std::filesystem::path> volumes; // present volumes in order, first first
    std::string missing; // file name of a volume missing before the last present one
};

// The set a path belongs to by its name; nothing when the name is not a
// volume name. Any "name.rar" is read as a set (often of one volume).
std::optional<VolumeSet> rarVolumeSet(const std::filesystem::path &path);

// The file name of the volume that should follow `volume`, by the set's naming.
std::string nextVolumeName(const std::filesystem::path &volume);

// Whether a rar volume's end-of-archive block says another volume follows.
bool volumeAnnouncesNext(const std::filesystem::path &volume);

// The first volume (present or not) of the set a UTF-8 path belongs to, or ""
// when the path is no volume of a set: a batch extracts a set once.
std::string firstVolumeOf(const std::string &utf8Path);

} // namespace nvx
