// Owning wrappers for the C libraries' handles, so no path out of a function
// leaks one. libzip's zip_close is a commit and is never hidden in a deleter:
// ZipHandle discards on destruction, and the code that commits calls
// zip_close itself, checks it, and releases the handle only on success.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <cstdio>
#include <memory>

namespace nvx {

template <auto fn> struct DeleterOf {
    template <typename T> void operator()(T *handle) const { fn(handle); }
};

using ZipHandle = std::unique_ptr<zip_t, DeleterOf<zip_discard>>;
using ZipFileHandle = std::unique_ptr<zip_file_t, DeleterOf<zip_fclose>>;
using ZipSourceHandle = std::unique_ptr<zip_source_t, DeleterOf<zip_source_free>>;
using ArchiveReader = std::unique_ptr<archive, DeleterOf<archive_read_free>>;
using ArchiveWriter = std::unique_ptr<archive, DeleterOf<archive_write_free>>;
using ArchiveEntry = std::unique_ptr<archive_entry, DeleterOf<archive_entry_free>>;
using FileHandle = std::unique_ptr<std::FILE, DeleterOf<std::fclose>>;

} // namespace nvx
