// The vault as the tool sees it: the program's key file, the public key the program pinned in its
// settings at the last unlock, and the master password that opens the secret key. The tool never
// writes either file.
#pragma once

#include <string>

namespace cli {

// Where the master password comes from: --ask-master (the terminal) or --master-password-fd N.
struct MasterSource {
    bool ask = false;
    int fd = -1;
    bool given() const { return ask || fd >= 0; }
};

// A master password exists: saved passwords are sealed.
bool vaultExists();

// The public key a new saved password is sealed to; empty after saying on standard error why
// (no readable key file, or one whose key is not the pinned one).
std::string sealingKey();

// Reads the master password as `source` says and opens the vault's secret key with it; false
// after saying why. `secret` is wiped by the caller.
bool unlockVault(const MasterSource &source, std::string &secret);

} // namespace cli
