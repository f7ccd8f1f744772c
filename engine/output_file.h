// Where extracted data lands. Every file is written to a new owner-only
// temporary file in its destination folder and takes its real name only once
// the backend has verified its data, so a wrong password, damage or a cancel
// never leaves false bytes under a real name nor replaces the user's file.
// Folders are walked from a handle on the destination without following any
// symbolic link found there: an entry whose way or final name is a link is
// refused (and reported) rather than written through it.
#pragma once

#include "extract_report.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace nvx {

namespace fs = std::filesystem;

enum class Placement {
    Ready,   // done, or the file is open for writing
    Refused, // skipped for safety; already reported
    Failed,  // the file system said no
};

class OutputFile;

class ExtractDestination {
  public:
    // Creates the folder with its parents when missing and holds it open. The
    // folder itself may be reached through a link: the user chose it.
    explicit ExtractDestination(const fs::path &destDir);
    ~ExtractDestination();
    ExtractDestination(const ExtractDestination &) = delete;
    ExtractDestination &operator=(const ExtractDestination &) = delete;

    bool isOpen() const;

    // Whether an entry name stays inside the destination; an unsafe one is reported.
    bool accepts(std::string_view entryName) const;

    // Creates the folder an entry names, with its parents.
    Placement folder(std::string_view entryName);

    // Opens a temporary file in the folder of the entry's final name for `out`,
    // creating that folder when missing.
    Placement file(std::string_view entryName, OutputFile &out);

  private:
#ifdef _WIN32
    Placement openFolder(std::string_view relative, fs::path &folder);
    fs::path root_;
#else
    // A new descriptor of the folder `relative` ('/'-separated, "" for the root).
    Placement openFolder(std::string_view relative, int &folderFd);
    int rootFd_ = -1;
    std::string cachedName_;
    int cachedFd_ = -1;
#endif
    bool open_ = false;
    RefusalSink sink_;
    std::mutex mutex_; // the 7-Zip library may ask from a thread of its own
};

// One file being extracted. Destroying it without commit() discards it.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool isOpen() const;
    bool write(const void *data, size_t size);
    // Writes at an offset; the gaps of a sparse entry read as zeros.
    bool writeAt(const void *data, size_t size, std::int64_t offset);
    // Makes the file at least `size` bytes long (a sparse entry ending in a hole).
    bool extendTo(std::int64_t size);
    // Gives the verified file its real name, replacing a file of that name.
    Placement commit();
    // Removes the temporary file; the real name keeps what it held.
    void discard();

  private:
    friend class ExtractDestination;
    bool closeFile();

    std::string entryName_;
    RefusalSink sink_;
#ifdef _WIN32
    void *handle_ = nullptr; // INVALID_HANDLE_VALUE when null
    fs::path tempPath_;
    fs::path finalPath_;
#else
    int folderFd_ = -1;
    int fd_ = -1;
    std::string tempName_;
    std::string finalName_;
#endif
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;
};

// The permission bits a new file gets from the process's file-creation mask
// (0666 without the masked bits), read without changing the mask.
unsigned newFileMode();

} // namespace nvx
