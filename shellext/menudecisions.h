// What the file-manager context menu decides, apart from any shell or registry call: which items
// a selection gets, what each command starts the program with, where the program is found and
// which registry keys the COM server writes. Shared by the Windows extension and the Linux
// integration; builds with any C++20 compiler and needs no Windows header.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shellmenu {

// Lower case, without the dot. Only a name's last extension is looked at.
inline constexpr std::array<std::string_view, 14> archiveExtensions = {
    "nvx", "zip",  "7z",  "rar", "tar", "gz",  "tgz",
    "bz2", "tbz2", "tbz", "xz",  "txz", "zst", "tzst"};

// True when the text after the last dot, folded to lower case, is in the table. Folders are
// judged by their names like files.
bool isArchiveName(std::string_view path);
// False for an empty selection.
bool allArchives(const std::vector<std::string> &selection);

inline constexpr unsigned packItemCount = 8; // the package item and the seven "Pack as" items
inline constexpr unsigned commandCount = 11; // offsets 0 to 10
inline constexpr unsigned firstExtractOffset = 8;

// Number of command identifiers the menu uses for this selection: 0 (nothing to show), 8 (pack
// only) or 11 (pack and extract).
unsigned itemCount(const std::vector<std::string> &selection, bool defaultOnly);

enum class Action { Pack, Extract, ExtractToChosenFolder };

struct Command {
    unsigned offset;
    std::u16string_view text; // the menu text; "&" marks the access key
    std::string_view switchArg;
    std::string_view extension; // "-pk" only
    std::string_view flag;      // "-pk" only: "1" asks for a password
    Action action;
    bool inPackSubmenu;
};

inline constexpr std::array<Command, commandCount> commands = {{
    {0, u"Nuvrel(*.nvx)(&P)", "-p", "", "", Action::Pack, false},
    {1, u"zip", "-pk", ".zip", "0", Action::Pack, true},
    {2, u"zip（加密）", "-pk", ".zip", "1", Action::Pack, true},
    {3, u"7z", "-pk", ".7z", "0", Action::Pack, true},
    {4, u"tar", "-pk", ".tar", "0", Action::Pack, true},
    {5, u"tar.gz", "-pk", ".tar.gz", "0", Action::Pack, true},
    {6, u"tar.bz2", "-pk", ".tar.bz2", "0", Action::Pack, true},
    {7, u"tar.xz", "-pk", ".tar.xz", "0", Action::Pack, true},
    {8, u"解压到此处", "-xc", "", "", Action::Extract, false},
    {9, u"解压到独立文件夹", "-xs", "", "", Action::Extract, false},
    {10, u"解压到...", "-xs", "", "", Action::ExtractToChosenFolder, false},
}};

inline constexpr std::u16string_view packAsText = u"打包为";
inline constexpr std::u16string_view chooseFolderTitle = u"选择解压目标文件夹";

// The menu text without its access-key marker, for menus that show "&" literally.
std::u16string plainText(std::u16string_view text);

// The arguments before the folder, as one text ("-pk .zip 1") and as separate arguments.
std::string commandArguments(const Command &command);
std::vector<std::string> commandArgumentList(const Command &command);

// What a menu invocation does.
struct Invocation {
    enum Kind { Refuse, Launch, ChooseFolderThenLaunch } kind = Refuse;
    const Command *command = nullptr;
};
// A string verb, an offset above 10, or an extract command on a selection that is not all
// archives is refused.
Invocation decideInvocation(bool verbIsString, std::size_t offset,
                            const std::vector<std::string> &selection);

// The folder the program packs into or extracts into: the chosen folder, else the folder the
// file manager was showing, else Documents, else the system drive's root.
inline constexpr std::string_view lastResortFolder = "C:\\";
std::string targetFolder(std::string_view chosen, std::string_view workingDirectory,
                         std::optional<std::string_view> documents);

// One argument in double quotes for the Windows command-line parser. A run of backslashes
// before the closing quote is doubled, so that the quote is not read as escaped ("D:\" becomes
// "D:\\" inside the quotes).
std::string quoteArgument(std::string_view text);
// The program's parameters: the command's arguments, the quoted folder, then every selected
// path quoted, each separated by one space.
std::string composeParameters(std::string_view arguments, std::string_view folder,
                              const std::vector<std::string> &selection);

// One place the program's path may be stored (a registry key, a settings file): whether it
// exists, and its value if one could be read.
struct StoredPath {
    bool exists = false;
    std::optional<std::string> value;
};
// Longest stored path the Windows extension accepts (a 260-byte buffer with its terminator).
inline constexpr std::size_t maxStoredPathBytes = 259;
// The machine-wide store is asked first; if it exists without a usable value, the launch stops
// and the user's store is not consulted. Empty values and over-long ones are not usable.
std::optional<std::string> programToRun(const StoredPath &machine, const StoredPath &user);

// Registration of the COM class, as keys below the classes root.
enum class KeyKind {
    Keep,    // shared with others: created if missing, never deleted
    Replace, // deleted with its subtree before registering and when unregistering
    Plain,   // written below a Replace key, gone with it
};
struct RegistryKey {
    std::wstring path;
    KeyKind kind;
    std::optional<std::wstring> defaultValue;
    std::wstring valueName; // one named string value, when not empty
    std::wstring value;
};
inline constexpr std::wstring_view handlerName = L"NuvrelContextMenu";
// clsid and libid in braces; modulePath is the DLL's full path.
std::vector<RegistryKey> classKeys(std::wstring_view clsid, std::wstring_view libid,
                                   std::wstring_view modulePath);

// The install text that selects per-user registration: "user" in any letter case, as the whole
// text. A null text is machine-wide.
bool isPerUserInstallText(const wchar_t *text);

} // namespace shellmenu
