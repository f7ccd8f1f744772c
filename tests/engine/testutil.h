// Shared helpers for engine tests: a fresh temporary folder per test, small
// file-tree builders, and running peer tools.
#pragma once

#include "job/job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// On Windows the tools that make and check these tests' archives (python3, 7z, bsdtar, gzip,
// tar) are Linux programs out of reach, and so are symbolic links without a privilege:
// scripts/test-windows.sh has the Linux peers check nvx.exe from the Linux side instead.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << (why)
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif
#define SKIP_WITHOUT_LINUX_PEERS() SKIP_ON_WINDOWS("needs the Linux peer tools")

namespace testutil {

namespace fs = std::filesystem;

// Each test gets its own empty folder under the temporary directory, removed
// afterwards. TMPDIR points into it, so temporary names the engine makes land
// there and can be checked for leftovers.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir(const std::string &name = {}) const { return name.empty() ? root_ : root_ / name; }
    // Whatever the engine left in its temporary directory.
    std::vector<std::string> tempLeftovers() const;

private:
    fs::path root_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

void writeFile(const fs::path &path, const std::string &content);
std::string readFile(const fs::path &path);
std::string bytes(size_t size, unsigned seed); // deterministic pseudo-random bytes

// The relative paths below root with file contents; folders map to "/".
using Tree = std::map<std::string, std::string>;
Tree readTree(const fs::path &root);

// A sample tree: nested empty folders, non-ASCII names, a file over 64 KiB.
Tree sampleTree();
void makeTree(const fs::path &root, const Tree &tree);

// Packs the inputs through the engine's public entry point.
// With a job, the pack runs on it (its cancel flag and reporters).
int packInputs(const std::vector<fs::path> &inputs, const fs::path &dest, const char *password,
               nvx::ProgressFn progress = nullptr, void *user = nullptr, nvx::Job *job = nullptr);

// While it lives, writing a file beyond `bytes` fails (EFBIG) in this
// process, a stand-in for a full disk. Commands run meanwhile inherit it.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    unsigned long long savedSoft_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// The names in a folder (not below it), sorted; empty when it is missing.
std::vector<std::string> namesIn(const fs::path &folder);

// Runs a shell command; returns its exit status. Output goes to `output` when given.
int run(const std::string &command, std::string *output = nullptr);
bool haveTool(const std::string &name);
std::string quote(const fs::path &path);

} // namespace testutil
