// WinZip AES entries read through our own cipher layer: ours and 7-Zip's
// (AE-2, no CRC) come out whole; a damaged authentication code, damaged
// ciphertext or a wrong password fail with 2 and leave no file behind.
#include "nvx.h"
#include "testutil.h"
#include "crypto/winzip_aes.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

using namespace testutil;

class WinZipAesTest : public TempDirTest {
protected:
    // Where the largest entry's data ends, as Python's zipfile reads the
    // headers, and the entry's name.
    size_t largestEntryDataEnd(const fs::path &archive, std::string &name)
    {
        writeFile(dir("end.py"), R"(import sys, zipfile, struct
info = max(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.compress_size)
with open(sys.argv[1], 'rb') as f:
    f.seek(info.header_offset)
    h = f.read(30)
n, m = struct.unpack('<HH', h[26:30])
print(info.header_offset + 30 + n + m + info.compress_size)
print(info.filename)
)");
        std::string output;
        EXPECT_EQ(run("python3 " + quote(dir("end.py")) + " " + quote(archive), &output), 0)
            << output;
        const size_t newline = output.find('\n');
        name = output.substr(newline + 1);
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        return static_cast<size_t>(std::stoull(output.substr(0, newline)));
    }

    void flipByte(const fs::path &from, const fs::path &to, size_t offset)
    {
        std::string data = readFile(from);
        ASSERT_LT(offset, data.size());
        data[offset] ^= 0x01;
        writeFile(to, data);
    }

    int extract(const fs::path &archive, const fs::path &dest, const char *password)
    {
        return nvx::extractArchive(archive.c_str(), dest.c_str(), password, nullptr, nullptr);
    }
};

TEST_F(WinZipAesTest, OnlyIntactEntriesWithTheRightPasswordComeOut)
{
    if (!haveTool("7z") || !haveTool("python3"))
        GTEST_SKIP() << "needs 7z and python3";
    // Compressible and incompressible data, with sizes off the AES block.
    makeTree(dir("in"), {{"text.txt", std::string(300001, 'a') + "tail"},
                         {"noise.bin", bytes(200003, 11)}});
    const Tree tree = readTree(dir("in"));
    ASSERT_EQ(packInputs({dir("in")}, dir("ours.zip"), "pw"), nvx::Ok);
    ASSERT_EQ(packInputs({dir("in")}, dir("ours.nvx"), "pw"), nvx::Ok);
    ASSERT_EQ(run("cd " + quote(dir()) + " && 7z a -tzip -mem=AES256 -ppw peer.zip in >/dev/null"), 0);

    for (const char *archive : {"ours.zip", "ours.nvx", "peer.zip"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(dir("out"));
        ASSERT_EQ(extract(dir(archive), dir("out"), "pw"), nvx::Ok);
        EXPECT_EQ(readTree(dir("out/in")), tree);

        std::string damaged;
        const size_t end = largestEntryDataEnd(dir(archive), damaged);
        flipByte(dir(archive), dir("bad-code"), end - 3);  // in the authentication code
        flipByte(dir(archive), dir("bad-data"), end - 200); // in the ciphertext
        const struct {
            const char *archive;
            const char *password;
        } failures[] = {{"bad-code", "pw"}, {"bad-data", "pw"}, {archive, "wrong"}};
        for (const auto &f : failures) {
            SCOPED_TRACE(f.archive);
            SCOPED_TRACE(f.password);
            fs::remove_all(dir("out"));
            EXPECT_EQ(extract(dir(f.archive), dir("out"), f.password), nvx::WrongPasswordOrCorrupt);
            EXPECT_FALSE(fs::exists(dir("out") / damaged)) << damaged;
            if (std::string(archive) == "ours.nvx") {
                EXPECT_FALSE(fs::exists(dir("out/in")));
            }
        }
    }
}

// Our key derivation gives what OpenSSL's gives, for passwords shorter and
// longer than a SHA-1 block, every salt length and more than one output block.
TEST(WinZipAesKeys, DerivationMatchesOpenSsl)
{
    const std::string salt = bytes(16, 3);
    for (const std::string &password : {std::string(), std::string("pw"), std::string(64, 'k'),
                                        std::string(65, 'k'), bytes(200, 4)}) {
        for (size_t saltLength : {8u, 12u, 16u}) {
            unsigned char ours[66];
            unsigned char reference[66];
            const auto *s = reinterpret_cast<const unsigned char *>(salt.data());
            ASSERT_TRUE(nvx::aes::deriveKeys(password, s, saltLength, 1000, ours, sizeof(ours)));
            ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), s,
                                             static_cast<int>(saltLength), 1000, sizeof(reference),
                                             reference),
                      1);
            EXPECT_EQ(std::string(ours, ours + sizeof(ours)),
                      std::string(reference, reference + sizeof(reference)))
                << password.size() << " " << saltLength;
        }
    }
}

} // namespace
