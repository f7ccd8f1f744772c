// The saved-password store the program keeps in ~/.nvx/userdata, read and
// written by the tool without Qt: a text of lines (the last-used index, then
// name and password in turn), zlib-compressed behind its 4-byte big-endian
// length.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

struct SavedPasswords {
    // The password dialog's last choice: 0 none (or a random password when
    // packing), row + 1 for a saved password.
    int lastIndex = 0;
    std::vector<std::pair<std::string, std::string>> rows; // name, password
};

enum class StoreState { Missing, Read, Damaged };

std::string storePath();

StoreState loadStore(SavedPasswords &store);
// Replaces the file in one step, owner-only; false when it could not.
bool saveStore(const SavedPasswords &store);

// The order saved passwords are tried in: the last used first, then the
// list in the order the user arranged it.
std::vector<size_t> tryOrder(const SavedPasswords &store);

// The row of the last used password, or -1.
int lastRow(const SavedPasswords &store);

// Forgets the passwords held in memory.
void wipeStore(SavedPasswords &store);

} // namespace cli
