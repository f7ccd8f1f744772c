// engine/sevenzip: the 7-Zip library bridge — loading, objects, extract, pack.
// The 7-Zip library bridge: found and loaded at run time when present.
#pragma once

#include "output/output_file.h"

#include "nvx.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nvx {

struct SevenZipLibrary {
    void *handle = nullptr;
    void *createObject = nullptr; // the library's CreateObject entry
    // Strings handed to the library are freed by it and strings it returns
    // are freed by the program, so both sides use the library's allocator.
    void *sysAllocString = nullptr;
    void *sysFreeString = nullptr;
    void *variantClear = nullptr;
    bool available() const { return handle && createObject; }
};

// Loaded at the first call; the same answer for the life of the process.
const SevenZipLibrary &sevenZipLibrary();

int extractSevenZip(Job &job, const std::filesystem::path &archive, const std::filesystem::path &destDir,
                    const std::string &password, ProgressFn progress, void *user);
// A zip read by the 7-Zip library's zip handler: for methods neither libzip
// nor libarchive decodes (Deflate64, ...).
int extractZipWithSevenZip(Job &job, const std::filesystem::path &archive,
                           const std::filesystem::path &destDir, const std::string &password,
                           ProgressFn progress, void *user);
// Whether the password opens a 7z archive, as the library proves it: its
// headers open with it and the first encrypted item passes the library's test
// (decrypted, decoded and its CRC checked, nothing written). False when
// nothing in it is encrypted.
bool sevenZipPasswordOpens(const std::filesystem::path &archive, const std::string &password);
int packSevenZip(Job &job, const std::vector<std::filesystem::path> &inputs,
                 const std::filesystem::path &dest, const std::string &password,
                 ProgressFn progress, void *user);

// ---- Internals of the bridge, open to its tests ----

// The names tried in order: "NVX_P7ZIP_LIB" when set, then the platform's
// defaults. On Windows only "7z.dll" beside the program, by its full path;
// a name that is not a full path is never loaded, so the working folder is
// never searched.
std::vector<std::string> sevenZipCandidates();

// Whether a path is a full Windows path ("C:\..." or "\\server\..."). Pure,
// so it is tested on every platform.
bool isFullWindowsPath(std::string_view path);

// Loads the first candidate that exports CreateObject and speaks our layout;
// absent when none does. sevenZipLibrary() is this over sevenZipCandidates(), once.
SevenZipLibrary loadSevenZipFrom(const std::vector<std::string> &candidates);

// Whether a library's GetModuleProp export (null when it has none) reports
// the interface layout the program's declarations match.
bool speaksSevenZipLayout(void *getModuleProp);

// Replaces the candidates of the once-per-process load; only effective before
// the first sevenZipLibrary() call (returns false afterwards).
bool overrideSevenZipCandidates(std::vector<std::string> candidates);

// One file, folder or symbolic link to pack.
struct UpdateItem {
    std::u16string archivePath; // '/' between levels
    std::string diskPath;       // UTF-8; empty for folders
    bool isDir = false;
    std::int64_t size = 0;  // -1 when unreadable; a link's: its target's length
    std::int64_t mtime = 0; // seconds since 1970 UTC; 0 when unreadable
    // Permission bits (07777), stored with the Unix extension of the
    // attributes; 0 for an item that carries none (plain MS-DOS attributes).
    std::uint32_t mode = 0;
    bool isLink = false;
    std::string linkTarget; // UTF-8: a link's data, as p7zip stores links
    // An item of the archive being changed, by its index there: the library
    // copies its data; only archivePath is read, and only when `renamed`.
    std::int64_t kept = -1;
    bool renamed = false;
};

// One item of the archive being extracted, by index.
struct ExtractTarget {
    std::string name; // the item's name in the archive, UTF-8
    bool isDir = false;
    bool extract = false; // false for a nameless item or one refused for its name
    bool isLink = false;  // a symbolic link, whose data is its target
    EntryMetadata metadata;
};

// Appends the items of diskPath under archivePath, a symbolic link as a link
// (never followed); false, with the failure detail set, when something in it
// is missing, unreadable or not a file, folder or link.
bool collectUpdateItems(Job &job, const std::u16string &archivePath, const std::filesystem::path &diskPath,
                        std::vector<UpdateItem> &items);

// Packs prepared items into dest with header encryption off and the data
// encrypted with password.
int packSevenZipItems(Job &job, const std::vector<UpdateItem> &items, const std::filesystem::path &dest,
                      const std::string &password, ProgressFn progress, void *user);

} // namespace nvx
