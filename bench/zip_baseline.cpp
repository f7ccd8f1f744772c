// The floor the nvx tool's zip packing is measured against: the same archives
// written by calling libzip directly, with nothing of ours in between.
//
//   zip_baseline plain DEST PATH...   plain zip
//   zip_baseline aes DEST PATH...     every file entry WinZip AES-256
//   zip_baseline nvx DEST PATH...     the two stages of a .nvx package: a plain
//                                     inner zip in TMPDIR, then an outer zip
//                                     holding it as one AES-256 entry
//
// aes and nvx read the password from the first line of standard input.
// Entries get libzip's default compression, as in engine/zip/zip_archive.cpp;
// keep the two in step (libzip 1.7.3's default deflate is level 9).
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool addFile(zip_t *archive, const std::string &name, const fs::path &file, bool encrypt)
{
    zip_source_t *source = zip_source_file_create(file.c_str(), 0, -1, nullptr);
    if (!source)
        return false;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return !encrypt || zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                               ZIP_EM_AES_256, nullptr) == 0;
}

bool addTree(zip_t *archive, const std::string &prefix, const fs::path &folder, bool encrypt)
{
    bool hasChildren = false;
    for (const fs::directory_entry &child : fs::directory_iterator(folder)) {
        hasChildren = true;
        const std::string name = prefix + '/' + child.path().filename().string();
        const bool added = child.is_directory() ? addTree(archive, name, child.path(), encrypt)
                                                : addFile(archive, name, child.path(), encrypt);
        if (!added)
            return false;
    }
    return hasChildren || zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
}

bool writeZip(const fs::path &dest, const std::vector<fs::path> &inputs,
              const std::string &password)
{
    int error = 0;
    zip_t *archive = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    const bool encrypt = !password.empty();
    bool ok = !encrypt || zip_set_default_password(archive, password.c_str()) == 0;
    for (const fs::path &input : inputs) {
        if (!ok)
            break;
        const std::string name = fs::absolute(input).lexically_normal().filename().string();
        ok = fs::is_directory(input) ? addTree(archive, name, input, encrypt)
                                     : addFile(archive, name, input, encrypt);
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

std::string hexToken()
{
    std::random_device device;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const unsigned value = device() & 0xff;
        token += "0123456789abcdef"[value >> 4];
        token += "0123456789abcdef"[value & 0xf];
    }
    return token;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: zip_baseline plain|aes|nvx DEST PATH...\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path dest = argv[2];
    const std::vector<fs::path> inputs(argv + 3, argv + argc);
    std::string password;
    if (mode == "aes" || mode == "nvx") {
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        if (password.empty()) {
            std::fputs("zip_baseline: no password on standard input\n", stderr);
            return 2;
        }
    }
    try {
        if (mode == "plain" || mode == "aes")
            return writeZip(dest, inputs, password) ? 0 : 1;
        if (mode != "nvx")
            return 2;
        const fs::path inner = fs::temp_directory_path() / (hexToken() + ".zip");
        const bool ok = writeZip(inner, inputs, {}) && writeZip(dest, {inner}, password);
        std::error_code ec;
        fs::remove(inner, ec);
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zip_baseline: %s\n", e.what());
        return 1;
    }
}
