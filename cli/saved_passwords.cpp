/*
 * Reads and writes the saved-password file under its lock. loadStore reads under a shared lock.
 * updateStore takes the exclusive lock, reads the file again, lets the caller change it and writes
 * it back, so every edit applies to the file as it is now. tryOrder and lastRow turn lastIndex
 * (row + 1, or 0 for none) into the order passwords are tried in. Every copy of the passwords is
 * wiped once it has been used.
 */
#include "saved_passwords.h"

#include "password_input.h"
#include "store_file.h"

#include <cstdlib>
#ifdef _WIN32
#include "names/paths.h"
#endif

namespace cli {

namespace {

std::string folderPath()
{
#ifdef _WIN32
    // Read as UTF-16 (a profile name may lie outside the ANSI code page); Windows sets no HOME
    // of its own, and the profile folder is the home folder there.
    const wchar_t *home = _wgetenv(L"HOME");
    if (!home || !*home)
        home = _wgetenv(L"USERPROFILE");
    // Without HOME or USERPROFILE the store lies under the current folder.
    return (home && *home ? nvx::utf8Of(nvx::fs::path(home)) : std::string(".")) + "/.nvx";
#else
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.nvx";
#endif
}

StoreState readLocked(SavedPasswords &store)
{
    // Clears what the caller's store held, so a failed read leaves it empty with lastIndex 0.
    wipeStore(store);
    store.lastIndex = 0;
    pwstore::ReadResult read = pwstore::read(storePath());
    // The raw bytes of the file are wiped at once; only the parsed rows are kept.
    pwstore::wipe(read.raw);
    if (read.state != pwstore::State::Read)
        return read.state == pwstore::State::Missing ? StoreState::Missing : StoreState::Damaged;
    store.lastIndex = read.contents.lastIndex;
    for (pwstore::Row &row : read.contents.rows)
        store.rows.emplace_back(std::move(row.name), std::move(row.password));
    return StoreState::Read;
}

} // namespace

std::string storePath()
{
    return folderPath() + "/userdata";
}

StoreState loadStore(SavedPasswords &store)
{
    const pwstore::Lock lock(storePath(), pwstore::Lock::Shared);
    return readLocked(store);
}

UpdateResult updateStore(const std::function<bool(SavedPasswords &)> &change)
{
    const pwstore::Lock lock(storePath(), pwstore::Lock::Exclusive);
    // An update gives up without the lock, while loadStore reads whether or not its shared lock
    // was taken.
    if (!lock.held())
        return UpdateResult::Unlocked;
    SavedPasswords store;
    // A missing file reads as an empty store, so the first update creates it.
    if (readLocked(store) == StoreState::Damaged)
        return UpdateResult::Damaged;
    UpdateResult result = UpdateResult::Unchanged;
    if (change(store)) {
        pwstore::Contents contents;
        contents.lastIndex = store.lastIndex;
        for (const auto &[name, password] : store.rows)
            contents.rows.push_back({name, password});
        result = pwstore::write(storePath(), contents) ? UpdateResult::Written
                                                       : UpdateResult::WriteFailed;
        // The copy that was written is wiped, and the working store too, whatever the result.
        pwstore::wipe(contents);
    }
    wipeStore(store);
    return result;
}

std::vector<size_t> tryOrder(const SavedPasswords &store)
{
    // With lastIndex 2 and three rows the order is 1, 0, 2.
    std::vector<size_t> order;
    const int last = lastRow(store);
    if (last >= 0)
        order.push_back(static_cast<size_t>(last));
    for (size_t i = 0; i < store.rows.size(); ++i) {
        if (static_cast<int>(i) != last)
            order.push_back(i);
    }
    return order;
}

int lastRow(const SavedPasswords &store)
{
    const int row = store.lastIndex - 1;
    // lastIndex 3 with 5 rows gives row 2; 0, a negative value or one past the end gives -1.
    return row >= 0 && static_cast<size_t>(row) < store.rows.size() ? row : -1;
}

void wipeStore(SavedPasswords &store)
{
    for (auto &[name, password] : store.rows)
        cli::wipe(password);
    store.rows.clear();
}

} // namespace cli
