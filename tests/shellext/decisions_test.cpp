// The context menu's decisions, case by case, without any shell.
#include "menudecisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shellmenu;
using Selection = std::vector<std::string>;

namespace {

// Splits a command line the way the Windows C runtime does (2n backslashes before a quote give n
// and the quote delimits; 2n+1 give n and a literal quote), to see what the program receives.
std::vector<std::string> splitWindowsCommandLine(const std::string &line)
{
    // Splits only on spaces outside quotes. Each quote toggles quoting and also marks an argument
    // as begun, so "" alone yields an empty argument.
    std::vector<std::string> args;
    std::string current;
    bool inQuotes = false, inArgument = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            // Counts the whole run of backslashes first, because their meaning depends on whether
            // a quote follows them.
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                // Before a quote the run is halved: `\\"` gives one backslash, and the quote then
                // toggles quoting on the next pass.
                current.append(n / 2, '\\');
                // An odd run keeps one quote as a literal character and consumes it here, so it
                // does not toggle quoting.
                if (n % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                // Backslashes not followed by a quote are kept as they are; this is why the
                // leading `\\` of a UNC path passes through untouched.
                current.append(n, '\\');
            }
            inArgument = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            inArgument = true;
            ++i;
        } else if (c == ' ' && !inQuotes) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
        } else {
            current += c;
            inArgument = true;
            ++i;
        }
    }
    // The last argument has no space after it and is pushed here.
    if (inArgument)
        args.push_back(current);
    return args;
}

} // namespace

// A name counts as an archive when the text after the last dot of its final component is a known
// extension, compared without regard to case. A trailing dot gives an empty extension, which never
// matches.
TEST(Decisions, ArchiveNames)
{
    const struct {
        const char *path;
        bool archive;
    } cases[] = {
        {"C:\\Data\\DATA.ZIP", true},      // case folding
        {"C:\\Data\\README", false},       // no dot
        {"C:\\Data\\backup.zip", true},    // a folder is judged by its name
        {"C:\\Data\\report.tar.gz", true}, // only the last extension counts
        {"C:\\Data\\report.tar.lz", false},
        {"C:\\Data\\notes.zip.txt", false},
        {"C:\\dir.zip\\README", false}, // the last dot is in a parent's name
        {"C:\\Data\\x.", false},
        {"C:\\Data\\a.7Z", true},
        {"C:\\Data\\a.TZST", true},
        {"C:\\Data\\a.tbz", true},
        {"C:\\Data\\a.nvx", true},
        {"C:\\Data\\a.rar", true},
        {"C:\\Data\\a.zipx", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isArchiveName(c.path), c.archive) << c.path;
    // Every entry of archiveExtensions must be accepted when placed after a dot.
    for (const auto extension : archiveExtensions)
        EXPECT_TRUE(isArchiveName("f." + std::string(extension))) << extension;
}

TEST(Decisions, ItemsForASelection)
{
    const struct {
        Selection selection;
        bool defaultOnly;
        unsigned items;
    } cases[] = {
        {{"C:\\Data\\a.zip", "C:\\Data\\notes.txt"}, false, 8},
        {{"C:\\Data\\a.zip", "C:\\Data\\b.7z"}, false, 11},
        {{"C:\\Data\\a.zip", "C:\\Data\\b.7z"}, true, 0},
        {{}, false, 0},
        {{"C:\\Data\\notes.txt"}, false, 8},
        {{"C:\\Data\\README"}, false, 8},
        {{"C:\\Data\\backup.zip", "C:\\Data\\DATA.RAR"}, false, 11},
        {{"C:\\Data\\one.nvx"}, false, 11},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(itemCount(c.selection, c.defaultOnly), c.items)
            << c.selection.size() << " items, default-only " << c.defaultOnly;
        // allArchives is true exactly when all eleven items show, or when items are hidden only
        // because of defaultOnly; an empty selection is never all archives.
        EXPECT_EQ(allArchives(c.selection),
                  c.items == 11 || (c.defaultOnly && !c.selection.empty()));
    }
}

TEST(Decisions, CommandTable)
{
    const struct {
        const char *arguments;
        std::vector<std::string> list;
        Action action;
    } expected[] = {
        {"-p", {"-p"}, Action::Pack},
        {"-pk .zip 0", {"-pk", ".zip", "0"}, Action::Pack},
        {"-pk .zip 1", {"-pk", ".zip", "1"}, Action::Pack},
        {"-pk .7z 0", {"-pk", ".7z", "0"}, Action::Pack},
        {"-pk .tar 0", {"-pk", ".tar", "0"}, Action::Pack},
        {"-pk .tar.gz 0", {"-pk", ".tar.gz", "0"}, Action::Pack},
        {"-pk .tar.bz2 0", {"-pk", ".tar.bz2", "0"}, Action::Pack},
        {"-pk .tar.xz 0", {"-pk", ".tar.xz", "0"}, Action::Pack},
        {"-xc", {"-xc"}, Action::Extract},
        {"-xs", {"-xs"}, Action::Extract},
        {"-xs", {"-xs"}, Action::ExtractToChosenFolder},
    };
    // The table is checked entry by entry, so its size must match first or the indexing below
    // would run past `expected`.
    ASSERT_EQ(std::size(expected), commands.size());
    for (unsigned i = 0; i < commands.size(); ++i) {
        // Each command's offset equals its position in the table, so an invocation offset can
        // index commands directly.
        EXPECT_EQ(commands[i].offset, i);
        EXPECT_EQ(commandArguments(commands[i]), expected[i].arguments) << i;
        EXPECT_EQ(commandArgumentList(commands[i]), expected[i].list) << i;
        EXPECT_EQ(commands[i].action, expected[i].action) << i;
        // Entries 1 to 7 are the format-specific pack commands inside the submenu; entry 0, "-p",
        // sits outside it.
        EXPECT_EQ(commands[i].inPackSubmenu, i >= 1 && i <= 7) << i;
    }
    EXPECT_EQ(plainText(commands[0].text), u"Nuvrel(*.nvx)");
    EXPECT_EQ(plainText(commands[2].text), u"zip（加密）");
    // plainText drops '&' markers, turning "A&B" into "AB".
    EXPECT_EQ(plainText(u"A&B"), u"AB");
}

TEST(Decisions, Invocation)
{
    const Selection archives{"C:\\Data\\a.zip", "C:\\Data\\b.7z"};
    const Selection mixed{"C:\\Data\\a.zip", "C:\\Data\\notes.txt"};
    const struct {
        bool stringVerb;
        std::size_t offset;
        const Selection *selection;
        Invocation::Kind kind;
    } cases[] = {
        {true, 0, &archives, Invocation::Refuse},
        {false, 11, &archives, Invocation::Refuse},
        {false, 0x7fff, &archives, Invocation::Refuse},
        {false, 0, &mixed, Invocation::Launch},
        {false, 7, &mixed, Invocation::Launch},
        {false, 8, &mixed, Invocation::Refuse},
        {false, 9, &mixed, Invocation::Refuse},
        {false, 10, &mixed, Invocation::Refuse},
        {false, 8, &archives, Invocation::Launch},
        {false, 9, &archives, Invocation::Launch},
        {false, 10, &archives, Invocation::ChooseFolderThenLaunch},
    };
    for (const auto &c : cases) {
        const auto invocation = decideInvocation(c.stringVerb, c.offset, *c.selection);
        EXPECT_EQ(invocation.kind, c.kind) << c.offset;
        if (invocation.kind != Invocation::Refuse) {
            // For anything not refused, the chosen command is the table entry at that offset
            // itself, not a copy.
            EXPECT_EQ(invocation.command, &commands[c.offset]);
        }
    }
}

TEST(Decisions, TargetFolder)
{
    // The first non-empty of the chosen folder, the current folder and the documents folder wins;
    // with none of them, "C:\" is used.
    EXPECT_EQ(targetFolder("E:\\Out", "C:\\Data", "C:\\Users\\u\\Documents"), "E:\\Out");
    EXPECT_EQ(targetFolder("", "C:\\Data", "C:\\Users\\u\\Documents"), "C:\\Data");
    EXPECT_EQ(targetFolder("", "", "C:\\Users\\u\\Documents"), "C:\\Users\\u\\Documents");
    EXPECT_EQ(targetFolder("", "", std::nullopt), "C:\\");
    EXPECT_EQ(targetFolder("", "", ""), "C:\\");
}

TEST(Decisions, Parameters)
{
    const Selection archives{"C:\\Data\\a.zip", "C:\\Data\\b.7z"};
    const struct {
        const char *arguments;
        const char *folder;
        Selection selection;
        const char *parameters;
    } cases[] = {
        {"-xs", "C:\\Data", archives, R"(-xs "C:\Data" "C:\Data\a.zip" "C:\Data\b.7z")"},
        {"-xs", "D:\\", archives, R"(-xs "D:\\" "C:\Data\a.zip" "C:\Data\b.7z")"},
        {"-pk .tar.gz 0",
         "C:\\Work",
         {"C:\\Work\\photos"},
         R"(-pk .tar.gz 0 "C:\Work" "C:\Work\photos")"},
        {"-p",
         "C:\\My Files",
         {"C:\\My Files\\a b.txt"},
         R"(-p "C:\My Files" "C:\My Files\a b.txt")"},
        {"-xc",
         "\\\\server\\share\\\\",
         {"\\\\server\\share\\x.rar"},
         R"(-xc "\\server\share\\\\" "\\server\share\x.rar")"},
    };
    for (const auto &c : cases) {
        const std::string parameters = composeParameters(c.arguments, c.folder, c.selection);
        EXPECT_EQ(parameters, c.parameters);
        // What the program receives: the arguments, the folder and each path, unchanged.
        std::vector<std::string> received = splitWindowsCommandLine(parameters);
        std::vector<std::string> sent = splitWindowsCommandLine(c.arguments);
        sent.emplace_back(c.folder);
        sent.insert(sent.end(), c.selection.begin(), c.selection.end());
        EXPECT_EQ(received, sent) << parameters;
    }
}

TEST(Decisions, ProgramLookupOrder)
{
    const std::string path = "C:\\Program Files\\Nuvrel\\Nuvrel.exe";
    // A default StoredPath stands for a missing key; true with nullopt is a key present without a
    // value.
    const StoredPath missing{};
    const StoredPath noValue{true, std::nullopt};
    const StoredPath empty{true, std::string()};
    const StoredPath machine{true, path};
    const StoredPath user{true, "C:\\Users\\u\\Nuvrel\\Nuvrel.exe"};
    const StoredPath longest{true, std::string(maxStoredPathBytes, 'x')};
    const StoredPath tooLong{true, std::string(maxStoredPathBytes + 1, 'x')};
    const struct {
        const char *what;
        StoredPath machine, user;
        std::optional<std::string> program;
    } cases[] = {
        {"machine first", machine, user, path},
        {"user when no machine key", missing, user, *user.value},
        {"machine key without value stops", noValue, user, std::nullopt},
        {"empty machine value stops", empty, user, std::nullopt},
        {"nothing stored", missing, missing, std::nullopt},
        {"user key without value", missing, noValue, std::nullopt},
        {"259 bytes fit", missing, longest, *longest.value},
        {"260 bytes do not", missing, tooLong, std::nullopt},
        {"over-long machine value stops", tooLong, user, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(programToRun(c.machine, c.user), c.program) << c.what;
}

TEST(Decisions, ClassKeys)
{
    const std::wstring clsid = L"{11111111-2222-3333-4444-555555555555}";
    const std::wstring libid = L"{66666666-7777-8888-9999-000000000000}";
    const auto keys = classKeys(clsid, libid, L"C:\\x\\NuvrelExtension.dll");
    const struct {
        const wchar_t *path;
        KeyKind kind;
        const wchar_t *defaultValue;
    } expected[] = {
        {L"CLSID", KeyKind::Keep, nullptr},
        {L"CLSID\\{11111111-2222-3333-4444-555555555555}", KeyKind::Replace,
         L"NuvrelContextMenu class"},
        {L"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", KeyKind::Plain,
         L"C:\\x\\NuvrelExtension.dll"},
        {L"CLSID\\{11111111-2222-3333-4444-555555555555}\\TypeLib", KeyKind::Plain, libid.c_str()},
        {L"CLSID\\{11111111-2222-3333-4444-555555555555}\\Version", KeyKind::Plain, L"1.0"},
        {L"*", KeyKind::Keep, nullptr},
        {L"*\\shellex", KeyKind::Keep, nullptr},
        {L"*\\shellex\\ContextMenuHandlers", KeyKind::Keep, nullptr},
        {L"*\\shellex\\ContextMenuHandlers\\NuvrelContextMenu", KeyKind::Replace, clsid.c_str()},
        {L"Directory", KeyKind::Keep, nullptr},
        {L"Directory\\shellex", KeyKind::Keep, nullptr},
        {L"Directory\\shellex\\ContextMenuHandlers", KeyKind::Keep, nullptr},
        {L"Directory\\shellex\\ContextMenuHandlers\\NuvrelContextMenu", KeyKind::Replace,
         clsid.c_str()},
    };
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].path, expected[i].path) << i;
        EXPECT_EQ(keys[i].kind, expected[i].kind) << i;
        EXPECT_EQ(keys[i].defaultValue.has_value(), expected[i].defaultValue != nullptr) << i;
        if (expected[i].defaultValue && keys[i].defaultValue) {
            EXPECT_EQ(*keys[i].defaultValue, expected[i].defaultValue) << i;
        }
        // Only the InprocServer32 entry carries a named value, ThreadingModel, set to "Apartment".
        EXPECT_EQ(keys[i].valueName, i == 2 ? L"ThreadingModel" : L"") << i;
    }
    EXPECT_EQ(keys[2].value, L"Apartment");
}

TEST(Decisions, PerUserInstallText)
{
    const struct {
        const wchar_t *text;
        bool perUser;
    } cases[] = {
        {L"user", true},  {L"USER", true}, {L"User", true},   {L"user2", false}, {L"", false},
        {nullptr, false}, {L"use", false}, {L" user", false}, {L"user ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPerUserInstallText(c.text), c.perUser) << (c.text ? c.text : L"(null)");
}
