/*
 * Implements the header's decisions with no shell, registry or file-system call, so the Windows
 * extension and the Linux helper get the same results from the same input. Selections are judged
 * only by their names' last extensions. A menu offset indexes the command table, whose fields
 * become the program's arguments, either as one quoted Windows command line or as an argument
 * list. The remaining functions pick the target folder, the stored program path and the COM
 * class's registry keys.
 */
#include "menudecisions.h"

#include <algorithm>

namespace shellmenu {

namespace {

// Folds only A to Z, whatever the locale, so the bytes of non-ASCII names pass through unchanged.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool isArchiveName(std::string_view path)
{
    // Only the text after the last dot counts: "a.TAR.GZ" yields "gz" and matches, "/x.y/file"
    // yields "y/file" and does not, and a name with no dot is never an archive.
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), asciiLower);
    return std::find(archiveExtensions.begin(), archiveExtensions.end(), extension) !=
           archiveExtensions.end();
}

bool allArchives(const std::vector<std::string> &selection)
{
    return !selection.empty() && std::all_of(selection.begin(), selection.end(),
                                             [](const std::string &p) { return isArchiveName(p); });
}

unsigned itemCount(const std::vector<std::string> &selection, bool defaultOnly)
{
    // A mixed selection gets the 8 pack identifiers; only an all-archive one adds the 3 extract
    // items, for 11.
    if (defaultOnly || selection.empty())
        return 0;
    return allArchives(selection) ? commandCount : packItemCount;
}

std::u16string plainText(std::u16string_view text)
{
    // "(&P)" goes as a whole; a lone "&" elsewhere only loses its marker.
    std::u16string out(text);
    // For "Nuvrel(*.nvx)(&P)" the first "(&" is the one in "(&P)", whose fourth character is ")",
    // so those four are erased, leaving "Nuvrel(*.nvx)".
    if (const auto pos = out.find(u"(&");
        pos != std::u16string::npos && pos + 3 < out.size() && out[pos + 3] == u')')
        out.erase(pos, 4);
    out.erase(std::remove(out.begin(), out.end(), u'&'), out.end());
    return out;
}

std::string commandArguments(const Command &command)
{
    std::string out(command.switchArg);
    // Only "-pk" commands carry an extension and a flag: command 2 gives "-pk .zip 1", command 0
    // just "-p".
    if (!command.extension.empty()) {
        out += ' ';
        out += command.extension;
        out += ' ';
        out += command.flag;
    }
    return out;
}

std::vector<std::string> commandArgumentList(const Command &command)
{
    std::vector<std::string> out{std::string(command.switchArg)};
    if (!command.extension.empty()) {
        out.emplace_back(command.extension);
        out.emplace_back(command.flag);
    }
    return out;
}

Invocation decideInvocation(bool verbIsString, std::size_t offset,
                            const std::vector<std::string> &selection)
{
    // Pack commands launch whatever is selected. Extract commands need every name to be an
    // archive, and only offset 10 asks for a folder first. Offset 11 or a string verb gets the
    // default Refuse.
    if (verbIsString || offset >= commands.size())
        return {};
    const Command &command = commands[offset];
    if (command.action == Action::Pack)
        return {Invocation::Launch, &command};
    if (!allArchives(selection))
        return {};
    return {command.action == Action::ExtractToChosenFolder ? Invocation::ChooseFolderThenLaunch
                                                            : Invocation::Launch,
            &command};
}

std::string targetFolder(std::string_view chosen, std::string_view workingDirectory,
                         std::optional<std::string_view> documents)
{
    if (!chosen.empty())
        return std::string(chosen);
    if (!workingDirectory.empty())
        return std::string(workingDirectory);
    if (documents && !documents->empty())
        return std::string(*documents);
    return std::string(lastResortFolder);
}

std::string quoteArgument(std::string_view text)
{
    std::size_t trailing = 0;
    // Only the backslashes at the very end are counted and doubled: for "D:\" trailing is 1,
    // giving "D:\\" inside the quotes.
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\')
        ++trailing;
    std::string out;
    out.reserve(text.size() + trailing + 2);
    out += '"';
    out += text;
    out.append(trailing, '\\');
    out += '"';
    return out;
}

std::string composeParameters(std::string_view arguments, std::string_view folder,
                              const std::vector<std::string> &selection)
{
    // With arguments "-xc", folder C:\out and one path a.zip, the result is -xc "C:\out" "a.zip".
    std::string out(arguments);
    out += ' ';
    out += quoteArgument(folder);
    for (const auto &path : selection) {
        out += ' ';
        out += quoteArgument(path);
    }
    return out;
}

std::optional<std::string> programToRun(const StoredPath &machine, const StoredPath &user)
{
    // The user store is consulted only when the machine store is absent. A present machine store
    // with a missing, empty or 260-byte value stops the launch.
    const StoredPath &store = machine.exists ? machine : user;
    if (!store.exists || !store.value || store.value->empty() ||
        store.value->size() > maxStoredPathBytes)
        return std::nullopt;
    return store.value;
}

std::vector<RegistryKey> classKeys(std::wstring_view clsid, std::wstring_view libid,
                                   std::wstring_view modulePath)
{
    const std::wstring classKey = L"CLSID\\" + std::wstring(clsid);
    const std::wstring handler(handlerName);
    // Parents are listed before their children, so the keys can be created top-down. The Plain
    // subkeys sit below the Replace class key and are deleted with it.
    std::vector<RegistryKey> keys = {
        {L"CLSID", KeyKind::Keep, std::nullopt, L"", L""},
        {classKey, KeyKind::Replace, L"NuvrelContextMenu class", L"", L""},
        {classKey + L"\\InprocServer32", KeyKind::Plain, std::wstring(modulePath),
         L"ThreadingModel", L"Apartment"},
        {classKey + L"\\TypeLib", KeyKind::Plain, std::wstring(libid), L"", L""},
        {classKey + L"\\Version", KeyKind::Plain, L"1.0", L"", L""},
    };
    // The handler is registered for every file and for folders. Each chain ends in a Replace key
    // whose default value is the CLSID.
    for (const std::wstring root : {L"*", L"Directory"}) {
        keys.push_back({root, KeyKind::Keep, std::nullopt, L"", L""});
        keys.push_back({root + L"\\shellex", KeyKind::Keep, std::nullopt, L"", L""});
        keys.push_back(
            {root + L"\\shellex\\ContextMenuHandlers", KeyKind::Keep, std::nullopt, L"", L""});
        keys.push_back({root + L"\\shellex\\ContextMenuHandlers\\" + handler, KeyKind::Replace,
                        std::wstring(clsid), L"", L""});
    }
    return keys;
}

bool isPerUserInstallText(const wchar_t *text)
{
    if (!text)
        return false;
    static constexpr std::wstring_view user = L"user";
    std::size_t i = 0;
    // The loop compares while it scans and stops at the first mismatch or at a fifth character:
    // "User" passes, "use" ends with i at 3, and "users" fails at i 4.
    for (; text[i] != L'\0'; ++i) {
        const wchar_t c = text[i] >= L'A' && text[i] <= L'Z' ? text[i] - L'A' + L'a' : text[i];
        if (i >= user.size() || c != user[i])
            return false;
    }
    return i == user.size();
}

} // namespace shellmenu
