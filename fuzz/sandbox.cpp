/*
 * The sandbox's workings: the constructor makes a unique temporary folder with mkdtemp and writes
 * the input into it, and the destructor removes the whole tree. checkContained() walks the folder
 * after the call under test. It aborts through finding() on any entry beside the input and "out",
 * on "out" itself being a link, or on a link under "out" that cannot be resolved or resolves
 * outside it.
 */
#include "sandbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::abort();
}

} // namespace

Sandbox::Sandbox(const std::string &inputName, const std::uint8_t *data, std::size_t size)
{
    std::string pattern = (fs::temp_directory_path() / "nvxfuzz_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new folder's path.
    if (!::mkdtemp(pattern.data()))
        finding("cannot create a temporary folder");
    root_ = pattern;
    input_ = root_ / inputName;
    out_ = root_ / "out";
    std::ofstream file(input_, std::ios::binary);
    file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!file)
        finding("cannot write the input");
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

void Sandbox::checkContained() const
{
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(root_, ec)) {
        const fs::path name = entry.path().filename();
        if (name != input_.filename() && name != out_.filename())
            finding("written beside the destination: " + entry.path().string());
    }
    if (!fs::exists(out_, ec))
        return;
    if (fs::is_symlink(fs::symlink_status(out_, ec)))
        finding("the destination became a link");
    // Links are made only when they lead somewhere inside the destination.
    const fs::path inside = fs::canonical(out_, ec);
    for (fs::recursive_directory_iterator it(out_, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        std::error_code resolveError;
        const fs::path target = fs::weakly_canonical(it->path(), resolveError);
        // Compares path components: with inside /tmp/x/out, the target /tmp/x/out/a covers every
        // component and passes, while /tmp/x/outside differs at the last one and is a finding.
        const auto [stop, rest] = std::mismatch(inside.begin(), inside.end(), target.begin(),
                                                target.end());
        if (resolveError || stop != inside.end())
            finding("a link out of the destination: " + it->path().string());
    }
}

} // namespace fuzz
