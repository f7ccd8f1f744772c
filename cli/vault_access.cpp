/*
 * Finds the vault's key file and the public key pinned in the settings store, each in a
 * platform-specific place, and uses them for two jobs. sealingKey returns the key file's public
 * key, but only when nothing is pinned or the pinned key matches it. unlockVault reads the key
 * file, reads the master password from the terminal or a descriptor, and decrypts the secret key.
 * Both first call ready and then readKey, and each step prints its reason on standard error before
 * returning failure.
 */
#include "vault_access.h"

#include "keyfile.h"
#include "password_input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#ifdef _WIN32
#include "names/paths.h"
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef _WIN32
std::filesystem::path keyFile()
{
    // With APPDATA unset, the key file is looked for under the current directory.
    const wchar_t *roaming = _wgetenv(L"APPDATA");
    return std::filesystem::path(roaming ? roaming : L".") / L"Nuvrel" / L"vault.key";
}

// The program's settings store is the registry there.
std::string pinned()
{
    wchar_t value[256];
    DWORD size = sizeof value;
    // Any read failure, including a missing value, gives an empty string, and callers treat that
    // as nothing pinned.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Nuvrel Labs\\Nuvrel\\vault", L"publicKey",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    // The registry text is turned into UTF-8 before fromHex decodes it.
    return vaultkey::fromHex(nvx::utf8Of(std::filesystem::path(value)));
}
#else
// Only an absolute value of the variable is used. An empty or relative one falls back to HOME plus
// fallback, e.g. XDG_DATA_HOME=data gives $HOME/.local/share. With HOME unset or empty, "." stands
// in for it.
std::filesystem::path under(const char *variable, const char *fallback)
{
    const char *set = std::getenv(variable);
    if (set && *set == '/')
        return set;
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / fallback;
}

std::filesystem::path keyFile()
{
    return under("XDG_DATA_HOME", ".local/share") / "Nuvrel" / "vault.key";
}

// The program's settings store: an INI file, the key "publicKey" in the group "vault".
std::string pinned()
{
    // A missing file leaves the stream failed, so the loop never runs and the result is empty.
    std::ifstream file(under("XDG_CONFIG_HOME", ".config") / "Nuvrel Labs" / "Nuvrel.conf");
    std::string line;
    bool inVault = false;
    while (std::getline(file, line)) {
        // Stripping a trailing carriage return lets a file with CRLF endings still match "[vault]"
        // and the key line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Every section header resets inVault, and only an exact "[vault]" sets it. The first
        // publicKey line in that section wins, and substr(10) drops the ten characters of
        // "publicKey=".
        if (!line.empty() && line.front() == '[')
            inVault = line == "[vault]";
        else if (inVault && line.rfind("publicKey=", 0) == 0)
            return vaultkey::fromHex(line.substr(10));
    }
    return {};
}
#endif

bool ready()
{
    if (vaultkey::init())
        return true;
    std::fputs("nvx: the cryptographic library cannot be initialised\n", stderr);
    return false;
}

// Reads the key file; false after saying why.
bool readKey(vaultkey::KeyFile &key)
{
    // Every status other than the three named ones is reported as damage.
    switch (vaultkey::readFile(keyFile(), &key)) {
    case vaultkey::Status::Ok:
        return true;
    case vaultkey::Status::TooCostly:
        std::fputs("nvx: the vault's key file asks for more work than a key file may (at most 4 "
                   "passes and 1 GiB of memory); refused\n",
                   stderr);
        return false;
    case vaultkey::Status::Missing:
        std::fputs("nvx: no master password is set\n", stderr);
        return false;
    default:
        std::fputs("nvx: the vault's key file is damaged\n", stderr);
        return false;
    }
}

bool readMaster(const MasterSource &source, std::string &master)
{
    // The terminal is used whenever fd is negative; the ask flag is not consulted here.
    if (source.fd < 0) {
        if (askPassword("Master password: ", master))
            return true;
        std::fputs("nvx: cannot read the master password from the terminal\n", stderr);
        return false;
    }
    // One line from the descriptor, read byte by byte so nothing after it is consumed.
    master.clear();
    char c = 0;
    for (;;) {
#ifdef _WIN32
        const int n = _read(source.fd, &c, 1);
#else
        const ssize_t n = ::read(source.fd, &c, 1);
#endif
        if (n < 0) {
            // A read error wipes the part already read.
            wipe(master);
            std::fprintf(stderr, "nvx: cannot read the master password from descriptor %d\n",
                         source.fd);
            return false;
        }
        // End of input ends the password like a newline does, so an empty descriptor yields an
        // empty password and success.
        if (n == 0 || c == '\n')
            break;
        master.push_back(c);
    }
    // Clears the last byte read.
    c = 0;
    if (!master.empty() && master.back() == '\r')
        master.pop_back();
    return true;
}

} // namespace

bool vaultExists()
{
    std::error_code error;
    // Uses the error_code overload, so an unreadable location gives false instead of throwing.
    return std::filesystem::exists(keyFile(), error);
}

std::string sealingKey()
{
    vaultkey::KeyFile key;
    if (!ready() || !readKey(key))
        return {};
    const std::string known = pinned();
    // An empty pinned key leaves nothing to compare, so the key file's key is accepted.
    if (!known.empty() && known != key.publicKey) {
        std::fputs("nvx: the vault's key file has changed since the vault was last unlocked; "
                   "nothing is sealed to it\n",
                   stderr);
        return {};
    }
    return key.publicKey;
}

bool unlockVault(const MasterSource &source, std::string &secret)
{
    vaultkey::KeyFile key;
    if (!ready() || !readKey(key))
        return false;
    std::string master;
    if (!readMaster(source, master))
        return false;
    // The string is sized to kSecretBytes so decryptSecret can write straight into its buffer.
    secret.assign(vaultkey::kSecretBytes, '\0');
    const vaultkey::Status status = vaultkey::decryptSecret(
        master, key, reinterpret_cast<unsigned char *>(secret.data()));
    // The master password is wiped whatever the outcome.
    wipe(master);
    if (status == vaultkey::Status::Ok)
        return true;
    // On failure the secret is wiped here, so no partial key reaches the caller.
    wipe(secret);
    std::fputs(status == vaultkey::Status::WrongPassword ? "nvx: wrong master password\n"
                                                         : "nvx: the vault's key file is damaged\n",
               stderr);
    return false;
}

} // namespace cli
