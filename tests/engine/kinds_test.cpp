// Tables for the pure rules: kinds by name, capabilities, the entry path rule
// and the extended-length path form.
#include "kinds.h"
#include "nvx.h"
#include "names/paths.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(KindOfPath, FollowsTheFinalComponentsSuffix)
{
    // Only the final component's suffix counts, in any letter case: "a.tar.gz.zip" is Zip,
    // "a.zip/b.tar" is Tar, and a backslash also separates components, so "C:\data.zip\readme" is
    // -1. A lone ".zip" is Zip, but "zip" without its dot is -1; tgz, tbz, tbz2, txz and tzst are
    // short forms of the tar kinds.
    const std::pair<const char *, int> cases[] = {
        {"Photos.TAR.GZ", nvx::TarGz}, {"photos.tgz", nvx::TarGz},   {"a.tar.gz.zip", nvx::Zip},
        {"notes.txt.gz", nvx::Gz},     {"C:\\data.zip\\readme", -1}, {".zip", nvx::Zip},
        {"zip", -1},                   {"", -1},                     {"dir/", -1},
        {"x.tbz2", nvx::TarBz2},       {"x.tbz", nvx::TarBz2},       {"x.tar.bz2", nvx::TarBz2},
        {"x.TXZ", nvx::TarXz},         {"x.tar.zst", nvx::TarZst},   {"x.tzst", nvx::TarZst},
        {"x.tar", nvx::Tar},           {"/a/b.NVX", nvx::Nvx},       {"b.rar", nvx::Rar},
        {"b.7z", nvx::SevenZip},       {"b.bz2", nvx::Bz2},          {"b.xz", nvx::Xz},
        {"b.zst", nvx::Zst},           {"backup.dat", -1},           {"a.zip/b.tar", nvx::Tar},
    };
    for (const auto &[path, kind] : cases)
        EXPECT_EQ(nvx::kindOfPath(path), kind) << path;
    // A null path is treated like an unknown name, not dereferenced.
    EXPECT_EQ(nvx::kindOfPath(nullptr), -1);
}

TEST(KindOfPath, NamesOfKinds)
{
    EXPECT_STREQ(nvx::kindName(nvx::Nvx), "nvx");
    EXPECT_STREQ(nvx::kindName(nvx::TarZst), "tar.zst");
    EXPECT_STREQ(nvx::kindName(nvx::Zst), "zst");
    // Both a negative kind and 13 fall outside the table and get "unknown".
    EXPECT_STREQ(nvx::kindName(-1), "unknown");
    EXPECT_STREQ(nvx::kindName(13), "unknown");
}

TEST(CapsOfKind, Table)
{
    // Capabilities are bit flags joined with |, so a kind's whole set compares as one int.
    const int packExtract = nvx::CapPack | nvx::CapExtract;
    const int all = packExtract | nvx::CapEncrypt;
    EXPECT_EQ(nvx::capsOfKind(nvx::Nvx), all);
    EXPECT_EQ(nvx::capsOfKind(nvx::Zip), all);
    // Rar can only be extracted: neither packed nor encrypted.
    EXPECT_EQ(nvx::capsOfKind(nvx::Rar), nvx::CapExtract);
    for (const int kind : {nvx::Tar, nvx::TarGz, nvx::TarXz, nvx::Gz, nvx::Xz})
        EXPECT_EQ(nvx::capsOfKind(kind), packExtract) << kind;
    // Debian's libarchive has both filters; the probe must say so.
    EXPECT_TRUE(nvx::filterWritable().bzip2);
    EXPECT_TRUE(nvx::filterWritable().zstd);
    // These four kinds are checked only after the probe asserts both filters are writable, since
    // their pack capability depends on it.
    for (const int kind : {nvx::TarBz2, nvx::Bz2, nvx::TarZst, nvx::Zst})
        EXPECT_EQ(nvx::capsOfKind(kind), packExtract) << kind;
    // Any kind outside the table, negative or large, has no capability at all.
    for (const int kind : {-1, 13, 100, -7})
        EXPECT_EQ(nvx::capsOfKind(kind), 0) << kind;
    const int sevenZip = nvx::capsOfKind(nvx::SevenZip);
    // Either set is accepted for SevenZip, with or without CapEncrypt.
    EXPECT_TRUE(sevenZip == packExtract || sevenZip == all);
}

TEST(EntryPath, UnsafeNamesAreRefused)
{
    // Refused forms: leading or trailing parent steps, roots with either slash, drive letters with
    // and without a separator, UNC shares, a lone "..", and the empty name. Both calls return
    // something that tests false for each of them, so no destination path is ever built from these
    // names.
    for (const char *name : {"../x", "/x", "\\x", "C:\\x", "C:x", "c:/x", "\\\\server\\share\\x",
                             "a/../../x", "..", "", "a\\..\\..\\x", "//x"}) {
        EXPECT_FALSE(nvx::normalisedEntryName(name)) << name;
        EXPECT_FALSE(nvx::resolveEntryPath("/dest", name)) << name;
    }
}

TEST(EntryPath, SafeNamesAreNormalised)
{
    // Normalisation drops "." steps, resolves ".." that stays inside, collapses repeated slashes,
    // turns backslashes into slashes and removes a trailing slash. "a/.." gives "." rather than a
    // refusal, and names that only contain dots, like "x..y" or "..x", are kept.
    const std::pair<const char *, const char *> cases[] = {
        {"a/./b", "a/b"},   {"a/../b", "b"},         {"a\\b", "a/b"},  {"a//b///c", "a/b/c"},
        {"a/", "a"},        {"./x", "x"},            {"a/..", "."},    {"dir/", "dir"},
        {"日本/語.txt", "日本/語.txt"}, {"a/b/../../c", "c"}, {"x..y", "x..y"}, {"..x", "..x"},
    };
    for (const auto &[name, expected] : cases) {
        const auto normalised = nvx::normalisedEntryName(name);
        ASSERT_TRUE(normalised) << name;
        EXPECT_EQ(*normalised, expected) << name;
    }
#ifdef _WIN32
    // On Windows the resolved path also comes out in extended-length form with backslashes.
    EXPECT_EQ(*nvx::resolveEntryPath("C:\\dest", "a/../b"), std::filesystem::path(L"\\\\?\\C:\\dest\\b"));
#else
    EXPECT_EQ(*nvx::resolveEntryPath("/dest", "a/../b"), std::filesystem::path("/dest/b"));
#endif
}

// What Windows would take for something else than a plain file: refused by its extraction.
TEST(EntryPath, WindowsNamesThatAreNoPlainFiles)
{
    // Refused: reserved device names in any case, with an extension or inside a folder, a name
    // ending in a dot or a space, a colon that names a stream, wildcard and angle characters, a
    // tab and a backslash.
    for (const char *name : {"CON", "aux.txt", "dir/nul", "Com1.log", "lpt9", "prn .txt",
                             "file.txt:stream", "a/b:c/d", "what?", "x<y", "dot.", "space ",
                             "tab\tname", "back\\slash"})
        EXPECT_FALSE(nvx::isWindowsSafeName(name)) << name;
    // Look-alikes are allowed: com10 and lpt0 are outside the reserved numbers, and "console" or
    // "auxiliary" only begin with a reserved name.
    for (const char *name : {"console.txt", "com10", "auxiliary/x", "a.b.c", "日本/語.txt", ".",
                             "lpt0", ".hidden"})
        EXPECT_TRUE(nvx::isWindowsSafeName(name)) << name;
}

TEST(LongPathForm, StringRule)
{
    // The full-path resolver is passed in, so the rule runs here without a file system: "rel\x" is
    // resolved against C:\work, "fails" returns nullopt, and anything else comes back unchanged.
    const auto full = [](const std::u16string &p) -> std::optional<std::u16string> {
        if (p == u"rel\\x")
            return u"C:\\work\\rel\\x";
        if (p == u"fails")
            return std::nullopt;
        return p;
    };
    // The empty string stays empty, an already extended path is left alone, a UNC path takes the
    // UNC prefix in place of its leading double backslash, a failed resolve returns the input as
    // it was, and UTF-8 input comes back as the same characters.
    const std::pair<const char *, std::u16string> cases[] = {
        {"", u""},
        {"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
        {"rel\\x", u"\\\\?\\C:\\work\\rel\\x"},
        {"\\\\server\\share\\f", u"\\\\?\\UNC\\server\\share\\f"},
        {"fails", u"fails"},
        {"C:\\Ü.zip", u"\\\\?\\C:\\Ü.zip"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(nvx::longPathForm(input, full), expected) << input;
}

#ifdef _WIN32
// The extended-length form of the full path, with the UTF-8 name intact.
TEST(LongPathForm, ExtendedForTheFileSystemHere)
{
    // The UTF-8 bytes of the name must arrive as the same wide characters, not as one per byte.
    EXPECT_EQ(nvx::fileSystemPath("C:\\tmp\\Größe.zip"),
              std::filesystem::path(L"\\\\?\\C:\\tmp\\Gr\u00f6\u00dfe.zip"));
    // ".." is resolved as part of building the full path.
    EXPECT_EQ(nvx::fileSystemPath("C:\\tmp\\a\\..\\b.zip"), std::filesystem::path(L"\\\\?\\C:\\tmp\\b.zip"));
}
#else
TEST(LongPathForm, IdentityForTheFileSystemHere)
{
    // Elsewhere the path passes through unchanged; a relative path stays relative.
    EXPECT_EQ(nvx::fileSystemPath("/tmp/Größe.zip"), std::filesystem::path("/tmp/Größe.zip"));
    EXPECT_EQ(nvx::fileSystemPath("rel/x"), std::filesystem::path("rel/x"));
}
#endif

TEST(RandomHexToken, SixteenLowerCaseHexDigitsThatDiffer)
{
    std::set<std::string> seen;
    // Fifty calls, each checked for length and alphabet; the set then shows whether any token
    // repeated.
    for (int i = 0; i < 50; ++i) {
        const std::string token = nvx::randomHexToken();
        ASSERT_EQ(token.size(), 16u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Dispatch, InvalidRequestsAndRefusedKinds)
{
    const char *one[] = {"/nonexistent"};
    const char *nulls[] = {nullptr, nullptr};
    // A null destination or a null source is refused before any file is touched.
    EXPECT_EQ(nvx::extractArchive("a.zip", nullptr, nullptr, nullptr, nullptr), nvx::InvalidRequest);
    EXPECT_EQ(nvx::extractArchive(nullptr, "/tmp", nullptr, nullptr, nullptr), nvx::InvalidRequest);
    // Zero inputs, null entries in the list, a null list and a null destination are all invalid
    // requests, told apart from unsupported formats.
    EXPECT_EQ(nvx::packArchiveAs(one, 0, "a.tar", nvx::Tar, "", nullptr, nullptr),
              nvx::InvalidRequest);
    EXPECT_EQ(nvx::packArchiveAs(nulls, 2, "a.tar", nvx::Tar, "", nullptr, nullptr),
              nvx::InvalidRequest);
    EXPECT_EQ(nvx::packArchiveAs(nullptr, 1, "a.tar", nvx::Tar, "", nullptr, nullptr),
              nvx::InvalidRequest);
    EXPECT_EQ(nvx::packArchive(one, 1, nullptr, "", nullptr, nullptr), nvx::InvalidRequest);
    // A password with tar is unsupported because tar lacks CapEncrypt; rar is refused with or
    // without one since it cannot be packed; kind -1 is refused too.
    EXPECT_EQ(nvx::packArchiveAs(one, 1, "a.tar", nvx::Tar, "pw", nullptr, nullptr),
              nvx::UnsupportedFormat);
    EXPECT_EQ(nvx::packArchiveAs(one, 1, "a.rar", nvx::Rar, "", nullptr, nullptr),
              nvx::UnsupportedFormat);
    EXPECT_EQ(nvx::packArchiveAs(one, 1, "a.rar", nvx::Rar, "pw", nullptr, nullptr),
              nvx::UnsupportedFormat);
    EXPECT_EQ(nvx::packArchiveAs(one, 1, "a.x", -1, "", nullptr, nullptr), nvx::UnsupportedFormat);
    // Both probes answer false for a null path.
    EXPECT_FALSE(nvx::pathNeedsPassword(nullptr));
    EXPECT_FALSE(nvx::pathIsSupported(nullptr));
}

} // namespace
