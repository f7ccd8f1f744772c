// Names stored in a code page without saying so, in archives made by Python's
// zipfile (flag bit 11 clear, raw bytes), by 7z and by bsdtar from files with
// such names: extract, list and test read them alike, under any language.
#include "testutil.h"

#include <regex>
#include <set>

using namespace testutil;

namespace {

using Names = std::set<std::string>;

// A few names as someone writing in that code page would give them.
struct NameSet {
    const char *codec; // Python's name
    std::vector<std::string> names;
};

const std::vector<NameSet> &nameSets()
{
    static const std::vector<NameSet> sets = {
        {"gb18030", {"中文目录.txt", "报告/年度总结.docx", "照片/北京旅行.jpg"}},
        {"big5", {"中文目錄.txt", "報告/年度總結.docx", "照片/臺北旅行.jpg"}},
        {"shift_jis", {"日本語ファイル.txt", "資料/会議の議事録.docx", "写真/東京旅行.jpg"}},
        {"cp949", {"한국어.txt", "보고서/연간 요약.docx", "사진/서울 여행.jpg"}},
        {"cp1251", {"Привет мир.txt", "Отчёты/Годовой отчёт.docx", "Фото/Москва.jpg"}},
        {"cp866", {"Привет мир.txt", "Отчёты/Годовой отчёт.docx", "Фото/Москва.jpg"}},
        {"koi8-r", {"Привет мир.txt", "Отчёты/Годовой отчёт.docx", "Фото/Москва.jpg"}},
        {"cp1252", {"Café crème.txt", "Größe/Übersicht.docx", "Mañana/año.jpg"}},
        {"cp437", {"Café crème.txt", "Größe/Übersicht.docx", "Mañana/año.jpg"}},
    };
    return sets;
}

// The languages a user may run under (no locale needs to exist: the tool
// reads the variables).
constexpr const char *languages[] = {"LC_ALL=C.UTF-8", "LANG=zh_CN.UTF-8"};

class NameDetectTest : public TempDirTest {
  protected:
    std::vector<std::string> planned_;

    void SetUp() override
    {
        TempDirTest::SetUp();
        // Every archive of a test is made by one run of Python, which is slow to start:
        // each line of the plan is "maker<TAB>codec<TAB>archive<TAB>name<TAB>name...".
        writeFile(
            dir("make.py"),
            "import os, shutil, subprocess, sys, zipfile\n"
            "def encode(self):\n"
            "    if self.filename.startswith('utf8:'):\n"
            "        return self.filename[5:].encode(), self.flag_bits | 0x800\n"
            "    return self.filename.encode('utf-8', 'surrogateescape'), self.flag_bits & ~0x800\n"
            "zipfile.ZipInfo._encodeFilenameFlags = encode\n"
            "env = dict(os.environ, LC_ALL='C')\n"
            "for line in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
            "    maker, codec, out, *given = line.split('\\t')\n"
            "    if maker in ('zipfile', 'zipfile-dos'):\n"
            "        with zipfile.ZipFile(out, 'w') as z:\n"
            "            for n in given:\n"
            "                stored = n if n.startswith('utf8:') else \\\n"
            "                    n.encode(codec).decode('utf-8', 'surrogateescape')\n"
            "                entry = zipfile.ZipInfo(stored)\n"
            "                entry.create_system = 0 if maker == 'zipfile-dos' else 3\n"
            "                z.writestr(entry, b'data')\n"
            "        continue\n"
            "    names = [n.encode(codec) for n in given]\n"
            "    shutil.rmtree(b'src', ignore_errors=True)\n"
            "    for n in names:\n"
            "        path = b'src/' + n\n"
            "        os.makedirs(os.path.dirname(path), exist_ok=True)\n"
            "        open(path, 'wb').write(b'data')\n"
            "    if maker == '7z':\n"
            "        subprocess.run(['7z', 'a', '-tzip', os.path.abspath(out), '.'], cwd='src',\n"
            "                       env=env, check=True, stdout=subprocess.DEVNULL)\n"
            "    else:\n"
            "        subprocess.run([b'bsdtar', b'-cf', os.path.abspath(out).encode()] + names,\n"
            "                       cwd='src', env=env, check=True)\n");
    }

    // Plans an archive of `names` in `codec` made by `maker`; made by makeAll().
    fs::path plan(const std::string &maker, const std::string &codec,
                  const std::vector<std::string> &names)
    {
        const fs::path archive =
            dir(std::to_string(planned_.size()) + (maker == "bsdtar" ? ".tar" : ".zip"));
        std::string line = maker + "\t" + codec + "\t" + archive.string();
        for (const std::string &name : names)
            line += "\t" + name;
        planned_.push_back(line);
        return archive;
    }

    void makeAll()
    {
        std::string text;
        for (const std::string &line : planned_)
            text += line + "\n";
        writeFile(dir("plan.txt"), text);
        std::string log;
        ASSERT_EQ(run("cd " + quote(dir()) + " && python3 make.py plan.txt", &log), 0) << log;
    }

    // The files extraction wrote (folders left out), or the failure.
    Names extracted(const fs::path &archive, const std::string &env, const std::string &options)
    {
        fs::remove_all(dir("out"));
        std::string log;
        if (const int status = run("env -u LC_ALL -u LC_CTYPE -u LANG " + env + " " +
                                       quote(NVX_CLI) + " extract --quiet " + options + " " +
                                       quote(archive) + " " + quote(dir("out")),
                                   &log);
            status != 0)
            return {"exit " + std::to_string(status) + ": " + log};
        Names files;
        for (const auto &[path, content] : readTree(dir("out"))) {
            if (content != "/")
                files.insert(path);
        }
        return files;
    }

    // The files the listing gives, and whether testing passes, under the same settings.
    Names listed(const fs::path &archive, const std::string &env, const std::string &options)
    {
        std::string out;
        const std::string prefix =
            "(env -u LC_ALL -u LC_CTYPE -u LANG " + env + " " + quote(NVX_CLI);
        EXPECT_EQ(
            run(prefix + " list --json " + options + " " + quote(archive) + " 2>/dev/null)", &out),
            0);
        Names files;
        static const std::regex line(R"re(\{"name":"([^"]*)","kind":"file")re");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            files.insert((*it)[1]);
        EXPECT_EQ(run(prefix + " test --quiet " + options + " " + quote(archive) + ")", &out), 0)
            << out;
        return files;
    }
};

TEST_F(NameDetectTest, EachCodePageIsReadRightUnderAnyLanguage)
{
    SKIP_WITHOUT_LINUX_PEERS();
    ASSERT_TRUE(haveTool("7z") && haveTool("bsdtar") && haveTool("python3"));
    constexpr const char *makers[] = {"zipfile", "7z", "bsdtar"};
    std::vector<fs::path> archives;
    for (const NameSet &set : nameSets()) {
        for (const char *maker : makers)
            archives.push_back(plan(maker, set.codec, set.names));
    }
    makeAll();
    size_t next = 0;
    for (const NameSet &set : nameSets()) {
        const Names expected(set.names.begin(), set.names.end());
        for (const char *maker : makers) {
            const fs::path archive = archives[next++];
            for (const char *env : languages) {
                SCOPED_TRACE(std::string(set.codec) + " " + maker + " " + env);
                EXPECT_EQ(extracted(archive, env, ""), expected);
                EXPECT_EQ(listed(archive, env, ""), expected);
            }
        }
    }
}

TEST_F(NameDetectTest, ShortMixedAndForcedSets)
{
    SKIP_WITHOUT_LINUX_PEERS();
    struct Case {
        const char *codec;
        std::vector<std::string> names; // "utf8:" marks a name stored as flagged UTF-8
        const char *env;
        const char *options;
        Names expected;
        const char *maker = "zipfile";
    };
    const std::vector<std::string> russian = nameSets()[4].names;
    const Case cases[] = {
        // One name: its own evidence, whatever the language, the language's
        // code page where it reads as well.
        {"gb18030", {"中文.txt"}, "LANG=zh_CN.UTF-8", "", {"中文.txt"}},
        {"gb18030", {"中文.txt"}, "LC_ALL=C.UTF-8", "", {"中文.txt"}},
        {"big5", {"功能規格.doc"}, "LANG=zh_TW.UTF-8", "", {"功能規格.doc"}},
        {"cp866", {"Отчёт.txt"}, "LANG=ru_RU.UTF-8", "", {"Отчёт.txt"}},
        // The same bytes read as both: a DOS host means the OEM code page, any other the ANSI.
        {"cp866", {"тушь.txt"}, "LANG=ru_RU.UTF-8", "", {"тушь.txt"}, "zipfile-dos"},
        {"cp1251", {"вгим.txt"}, "LANG=ru_RU.UTF-8", "", {"вгим.txt"}},
        // A second byte 0x5C is part of its character, never a separator.
        {"cp932", {"表計算.xlsx"}, "LC_ALL=C.UTF-8", "", {"表計算.xlsx"}},
        {"cp932", {"予定表.xls"}, "LC_ALL=C.UTF-8", "", {"予定表.xls"}},
        // Valid UTF-8 by chance, without the flag: the code page named wins.
        {"gb18030", {"通讯录.csv"}, "LC_ALL=C.UTF-8", "--name-encoding GB18030", {"通讯录.csv"}},
        // Flagged UTF-8 and ASCII names beside them leave the guess alone.
        {"cp1251",
         {"utf8:Ελληνικά.txt", "readme.txt", russian[0], russian[1], russian[2]},
         "LANG=zh_CN.UTF-8",
         "",
         {"Ελληνικά.txt", "readme.txt", russian[0], russian[1], russian[2]}},
        // A code page the user names wins over the guess.
        {"gb18030",
         nameSets()[0].names,
         "LC_ALL=C.UTF-8",
         "--name-encoding CP437",
         {"╓╨╬──┐┬╝.txt", "▒¿╕µ/─Ω╢╚╫▄╜ß.docx", "╒╒╞¼/▒▒╛⌐┬├╨╨.jpg"}},
    };
    std::vector<fs::path> archives;
    for (const Case &c : cases)
        archives.push_back(plan(c.maker, c.codec, c.names));
    makeAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const fs::path &archive = archives[i];
        SCOPED_TRACE(std::string(c.codec) + " " + c.env + " " + c.options);
        EXPECT_EQ(extracted(archive, c.env, c.options), c.expected);
        EXPECT_EQ(listed(archive, c.env, c.options), c.expected);
    }
}

} // namespace
