/*
 * Gives the tests a shared fixture and file helpers. TempDirTest makes a fresh folder per test,
 * named from the suite, test and process id, points TMPDIR (TMP on Windows) at its tmp subfolder,
 * and in TearDown fails the test if anything is left there before restoring the variable and
 * deleting the folder. FileSizeLimit lowers the process's soft file size limit for its lifetime.
 * The other helpers write, read and compare file trees, pack through the engine's C API, and run
 * shell commands with captured output, using quote to wrap paths in single quotes.
 */
#include "testutil.h"

#include "names/paths.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace testutil {

void TempDirTest::SetUp()
{
    const char *tmp = std::getenv("TMPDIR");
    // The old value is kept so TearDown can restore it, or unset it when there was none.
    hadTmpdir_ = tmp != nullptr;
    savedTmpdir_ = tmp ? tmp : "";
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterized tests contain '/', which would otherwise create nested folders.
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    root_ = fs::temp_directory_path() / ("nvxtest_" + name + "_" + std::to_string(::getpid()));
    // Clears anything left from an earlier run with the same name and process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
#ifdef _WIN32
    // The temporary folder is TMP there; only it is redirected.
    const wchar_t *tmpW = _wgetenv(L"TMP");
    hadTmpdir_ = tmpW != nullptr;
    savedTmpdir_ = tmpW ? fs::path(tmpW).string() : "";
    _wputenv_s(L"TMP", (root_ / "tmp").c_str());
#else
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
#endif
}

void TempDirTest::TearDown()
{
    // Checked first, while the tmp folder still exists.
    EXPECT_TRUE(tempLeftovers().empty()) << "the engine left temporary files behind";
#ifdef _WIN32
    // An empty value removes the variable when there was none before.
    _wputenv_s(L"TMP", hadTmpdir_ ? fs::path(savedTmpdir_).c_str() : L"");
#else
    if (hadTmpdir_)
        ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
#endif
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
}

std::vector<std::string> TempDirTest::tempLeftovers() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing tmp folder sets ec and yields an empty list instead of throwing.
    for (const auto &entry : fs::directory_iterator(root_ / "tmp", ec))
        names.push_back(entry.path().filename().string());
    return names;
}

#ifdef _WIN32
// Windows has no per-process file size limit; the tests that need one skip there.
FileSizeLimit::FileSizeLimit(unsigned long long) {}
FileSizeLimit::~FileSizeLimit() {}
#else
FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    // Only the soft limit changes; the hard limit is kept, so the destructor can raise the soft
    // limit back.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    savedSoft_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    // The write then fails with EFBIG instead of the signal ending the process.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedSoft_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler_);
}
#endif

std::vector<std::string> namesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder gives an empty list; sorting makes comparisons independent of directory
    // order.
    for (const auto &entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const fs::path &path, const std::string &content)
{
    // Parent folders are created first, and trunc replaces any earlier content.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string bytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes every time, so tests compare against bytes(size, seed)
    // again instead of keeping a copy.
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (char &c : data)
        c = static_cast<char>(gen() & 0xff);
    return data;
}

Tree readTree(const fs::path &root)
{
    Tree tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).generic_string();
        // Folders map to "/", the same mark makeTree reads; keys use forward slashes on every
        // platform.
        tree[rel] = entry.is_directory() ? "/" : readFile(entry.path());
    }
    return tree;
}

Tree sampleTree()
{
    // Covers empty folders, an empty file, a non-ASCII name and a file of 200 * 1024 + 7 = 204807
    // bytes, which is not a multiple of 1024.
    return {
        {"top", "/"},
        {"top/empty", "/"},
        {"top/nested", "/"},
        {"top/nested/deeper", "/"},
        {"top/nested/deeper/emptier", "/"},
        {"top/hello.txt", "hello, world\n"},
        {"top/Größe ünd 日本語.txt", "non-ascii name\n"},
        {"top/sub", "/"},
        {"top/sub/big.bin", bytes(200 * 1024 + 7, 42)},
        {"top/sub/zero.txt", ""},
    };
}

void makeTree(const fs::path &root, const Tree &tree)
{
    for (const auto &[rel, content] : tree) {
        // Map order puts each folder before its contents, and writeFile creates parents in any
        // case.
        if (content == "/")
            fs::create_directories(root / rel);
        else
            writeFile(root / rel, content);
    }
}

int packInputs(const std::vector<fs::path> &inputs, const fs::path &dest, const char *password,
               nvx::ProgressFn progress, void *user, nvx::Job *job)
{
    // The strings are all built before any c_str pointer is taken, so the pointers stay valid for
    // the call.
    std::vector<std::string> texts;
    for (const fs::path &input : inputs)
        texts.push_back(nvx::utf8Of(input));
    std::vector<const char *> paths;
    for (const std::string &text : texts)
        paths.push_back(text.c_str());
    const std::string destText = nvx::utf8Of(dest);
    if (job)
        return nvx::packArchive(*job, paths.data(), static_cast<int>(paths.size()),
                                destText.c_str(), password, progress, user);
    return nvx::packArchive(paths.data(), static_cast<int>(paths.size()), destText.c_str(),
                            password, progress, user);
}

#ifdef _WIN32
// The peer tools are Linux programs: on Windows the tests that need them skip, and
// scripts/test-windows.sh has the Linux peers read what nvx.exe wrote.
int run(const std::string &, std::string *output)
{
    if (output)
        output->clear();
    return -1;
}

bool haveTool(const std::string &)
{
    return false;
}
#else
int run(const std::string &command, std::string *output)
{
    // stderr is merged into the captured text.
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer{};
    std::string text;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    // The exit code when the command ended normally, -1 when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string &name)
{
    // command -v succeeds only when the shell can find the name.
    return run("command -v " + name + " >/dev/null") == 0;
}
#endif

std::string quote(const fs::path &path)
{
    std::string quoted = "'";
    for (const char c : path.string()) {
        // Each quote becomes '\'' (close, escaped quote, reopen), e.g. it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace testutil
