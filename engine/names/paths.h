// Helpers shared by every backend: temporary names, the file-system form of a
// path, and the rule that keeps extraction inside its destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace nvx {

namespace fs = std::filesystem;

// 16 lower-case hexadecimal digits drawn from the system's random device.
std::string randomHexToken();

// The user's temporary directory (honours TMPDIR); neither created nor checked.
fs::path systemTempDir();

// The extended-length string rule: "\\?\" in front of a full path, "\\?\UNC\"
// for a network path. `fullPath` stands for the platform's full-path query and
// answers nothing when it fails. Pure, so it is tested on every platform.
using FullPathQuery = std::function<std::optional<std::u16string>(const std::u16string &)>;
std::u16string longPathForm(std::string_view utf8, const FullPathQuery &fullPath);

// The path the engine hands to the file system for a UTF-8 path: the
// extended-length form on Windows, the path itself on POSIX.
fs::path fileSystemPath(std::string_view utf8);

// UTF-8 text of a path, for entry names and for the libraries' C interfaces.
std::string utf8Of(const fs::path &path);

// An entry name normalised lexically with '/' and '\' both as separators;
// nothing when the name is unsafe (empty, rooted, a drive, or leading "..").
// The result uses '/' between elements; a name that collapses entirely is ".".
// Archives written on Unix (tar) may hold a backslash inside a name:
// `backslashSeparates` false keeps it there.
std::optional<std::string> normalisedEntryName(std::string_view name,
                                               bool backslashSeparates = true);

// Whether Windows takes every element of a normalised name as a plain file name: not a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension, as in "aux.txt"), no stream of
// a file ("file:stream"), none of the characters <>"|?* or control characters, and no trailing
// dot or space, which Windows drops (so that "a." would land on "a"). Pure, so it is tested on
// every platform; extraction applies it on Windows.
bool isWindowsSafeName(std::string_view normalisedName);

// destDir joined with the normalised entry name, or nothing for an unsafe name.
std::optional<fs::path> resolveEntryPath(const fs::path &destDir, std::string_view name);

// The entries of a folder, without "." and "..", in the order the file system gives them; empty
// with `ec` set when it cannot be listed. On Windows listed with FindFirstFileExW: the C
// run-time's folder listing, under std::filesystem's, takes no path longer than MAX_PATH.
std::vector<fs::path> folderEntries(const fs::path &folder, std::error_code &ec);

#ifdef _WIN32
// The volume serial number and file index of a file or folder, what device and inode are on
// POSIX; `followLink` false looks at a link itself. False when it cannot be opened.
bool fileIdentity(const fs::path &path, bool followLink, std::uint64_t &volume,
                  std::uint64_t &index);
#endif

} // namespace nvx
