// Checks of a whole compressed stream that libarchive's reader leaves out.
// libarchive 3.6 reads past a gzip member's trailer without comparing its
// CRC-32 and length, so a flipped byte in the payload or the trailer would
// extract as success. (bzip2, xz and zstd streams are checked by their own
// decoders inside libarchive: a damaged one already fails the read.)
#pragma once

#include <filesystem>

namespace nvx {

enum class StreamVerdict { Intact, Damaged, Cancelled };

// Inflates every gzip member of the file and checks its CRC-32 and length.
// Zero bytes after the last member are padding (tape blocking); anything
// else there, a truncated member, or a file that does not start as gzip is
// damage.
StreamVerdict checkGzipMembers(const std::filesystem::path &file);

} // namespace nvx
