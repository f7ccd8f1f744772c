// A .gz of one file, written with zlib as gzip writes it: the header keeps
// the file's name and modification time, which libarchive's gzip filter
// leaves out.
#pragma once

#include "job/job.h"

#include <filesystem>
#include <string>

namespace nvx {

// Compresses `input` into `out` (which exists and is empty) with `name` and
// the input's time in the header. Ok, or the result code with the job's
// failure detail set; WriteFailed when cancelled.
int writeGzip(const Job &job, const std::filesystem::path &input, const std::string &name,
              const std::filesystem::path &out, ProgressFn progress, void *user);

} // namespace nvx
