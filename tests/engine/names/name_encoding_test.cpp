// Names written without an encoding: zip entries from Python's zipfile with
// the name bytes and the UTF-8 flag patched, and a ustar tar, read back by the
// tool under different languages and a forced code page.
#include "testutil.h"

using namespace testutil;

namespace {

class NameEncodingTest : public TempDirTest {
  protected:
    // A zip holding one entry whose name is `name` encoded in `codec`, with
    // the UTF-8 flag only when `flagged`.
    fs::path zipWithName(const std::string &name, const std::string &codec, bool flagged)
    {
        const fs::path zip = dir("names.zip");
        writeFile(dir("make.py"),
                  "import sys, zipfile\n"
                  "name, codec, flagged = sys.argv[2], sys.argv[3], sys.argv[4] == '1'\n"
                  "def encode(self):\n"
                  "    flags = self.flag_bits | 0x800 if flagged else self.flag_bits & ~0x800\n"
                  "    return self.filename.encode(codec), flags\n"
                  "zipfile.ZipInfo._encodeFilenameFlags = encode\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "    z.writestr(name, b'content')\n");
        std::string log;
        EXPECT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(zip) + " " + quote(name) +
                          " " + codec + " " + (flagged ? "1" : "0"),
                      &log),
                  0)
            << log;
        return zip;
    }

    // Extracts with the tool under `lang`; the names it wrote, or "exit N".
    std::vector<std::string> extracted(const fs::path &archive, const std::string &lang,
                                       const std::string &options = {})
    {
        fs::remove_all(dir("out"));
        std::string log;
        const int status = run("env -u LC_ALL -u LC_CTYPE LANG=" + lang + " " + quote(NVX_CLI) +
                                   " extract --quiet " + options + " " + quote(archive) + " " +
                                   quote(dir("out")) + " 2>&1",
                               &log);
        if (status != 0)
            return {"exit " + std::to_string(status) + ": " + log};
        return namesIn(dir("out"));
    }
};

TEST_F(NameEncodingTest, ZipNamesWithoutTheFlagFollowTheLanguage)
{
    SKIP_WITHOUT_LINUX_PEERS();
    struct Case {
        const char *name;
        const char *codec;
        bool flagged;
        const char *lang;
        const char *options;
        const char *expected;
    };
    const Case cases[] = {
        {"中文目录.txt", "gb18030", false, "zh_CN.UTF-8", "", "中文目录.txt"},
        {"中文目录.txt", "gb18030", false, "C", "--name-encoding GB18030", "中文目录.txt"},
        {"日本語ファイル.txt", "cp932", false, "ja_JP.UTF-8", "", "日本語ファイル.txt"},
        {"日本語ファイル.txt", "shift_jis", false, "en_US.UTF-8", "--name-encoding SHIFT_JIS",
         "日本語ファイル.txt"},
        {"한국어.txt", "cp949", false, "ko_KR.UTF-8", "", "한국어.txt"},
        {"Café Ünïcode.txt", "cp437", false, "en_US.UTF-8", "", "Café Ünïcode.txt"},
        // Not GB18030 (0x82 before '.'): falls back to CP437.
        {"Café.txt", "cp437", false, "zh_CN.UTF-8", "", "Café.txt"},
        // The flag, or bytes that are UTF-8 already, are UTF-8 whatever the language.
        {"中文目录.txt", "utf-8", true, "ja_JP.UTF-8", "", "中文目录.txt"},
        {"中文目录.txt", "utf-8", false, "en_US.UTF-8", "", "中文目录.txt"},
        {"Ελληνικά.txt", "utf-8", true, "zh_CN.UTF-8", "--name-encoding CP437", "Ελληνικά.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.codec + " " + c.lang + " " + c.options);
        const fs::path zip = zipWithName(c.name, c.codec, c.flagged);
        EXPECT_EQ(extracted(zip, c.lang, c.options), std::vector<std::string>{c.expected});
        EXPECT_EQ(readFile(dir("out") / c.expected), "content");
    }
}

TEST_F(NameEncodingTest, TheEngineDefaultsToChineseAndRefusesUnknownCodePages)
{
    SKIP_WITHOUT_LINUX_PEERS();
    const fs::path zip = zipWithName("中文.txt", "gb18030", false);
    ASSERT_EQ(nvx::extractArchive(zip.string().c_str(), dir("engine").string().c_str(), "", nullptr,
                                  nullptr),
              nvx::Ok);
    EXPECT_EQ(namesIn(dir("engine")), std::vector<std::string>{"中文.txt"});

    EXPECT_FALSE(nvx::setNameEncoding("NO-SUCH-CODEPAGE"));
    // No language: the names alone decide; the default comes back after.
    EXPECT_TRUE(nvx::setNameEncoding(""));
    EXPECT_TRUE(nvx::setNameEncoding("GB18030"));
    const std::vector<std::string> refused = extracted(zip, "C", "--name-encoding NO-SUCH-CODEPAGE");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with("exit 5")) << refused[0];
    EXPECT_FALSE(fs::exists(dir("out")));
}

TEST_F(NameEncodingTest, TarNamesWithoutAnEncodingFollowTheLanguageToo)
{
    SKIP_WITHOUT_LINUX_PEERS();
    // ustar carries no encoding; GNU tar on a Linux system writes UTF-8.
    writeFile(dir("make.py"),
              "import io, sys, tarfile\n"
              "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT,\n"
              "                  encoding=sys.argv[3]) as t:\n"
              "    info = tarfile.TarInfo(sys.argv[2]); info.size = 7\n"
              "    t.addfile(info, io.BytesIO(b'content'))\n");
    const struct {
        const char *codec;
        const char *lang;
        const char *name;
    } cases[] = {
        {"gb18030", "zh_CN.UTF-8", "中文目录.txt"},
        {"cp932", "ja_JP.UTF-8", "日本語.txt"},
        {"utf-8", "en_US.UTF-8", "中文目录.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codec);
        const fs::path tar = dir("names.tar");
        std::string log;
        ASSERT_EQ(run("python3 " + quote(dir("make.py")) + " " + quote(tar) + " " + quote(c.name) +
                          " " + c.codec,
                      &log),
                  0)
            << log;
        EXPECT_EQ(extracted(tar, c.lang), std::vector<std::string>{c.name});
    }
}

} // namespace
