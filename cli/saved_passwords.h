// The saved-password store the program keeps in ~/.nvx/userdata, read and
// written by the tool without Qt, under the lock the program takes too.
#pragma once

#include <functional>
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

// Unlocked: the lock file could not be taken (a link, no access); nothing was read or written.
enum class UpdateResult { Written, Unchanged, Damaged, WriteFailed, Unlocked };

// Reads the store, lets `change` edit it and writes it back, all under the
// exclusive lock, so that nothing another writer saved meanwhile is lost.
// `change` returns false to leave the file as it is. A file that cannot be
// read is left alone and `change` not called (Damaged).
UpdateResult updateStore(const std::function<bool(SavedPasswords &)> &change);

// The order saved passwords are tried in: the last used first, then the
// list in the order the user arranged it.
std::vector<size_t> tryOrder(const SavedPasswords &store);

// The row of the last used password, or -1.
int lastRow(const SavedPasswords &store);

// Forgets the passwords held in memory.
void wipeStore(SavedPasswords &store);

} // namespace cli
