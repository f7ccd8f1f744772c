// nvx passwords add NAME | list | show NAME | remove NAME
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "keyfile.h"
#include "saved_passwords.h"
#include "store_file.h"
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string_view>

namespace cli {

namespace {

// Prints the saved password NAME; once a master password exists only with it.
int show(const std::string &name, const MasterSource &master)
{
    cli::SavedPasswords store;
    // Only a damaged store stops here; any other state goes on with whatever rows were loaded.
    if (cli::loadStore(store) == cli::StoreState::Damaged) {
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read\n",
                     cli::storePath().c_str());
        return nvx::CannotOpen;
    }
    size_t row = 0;
    while (row < store.rows.size() && store.rows[row].first != name)
        ++row;
    if (row == store.rows.size()) {
        cli::wipeStore(store);
        std::fprintf(stderr, "nvx: no saved password is named \"%s\"\n", shown(name).c_str());
        return nvx::InvalidRequest;
    }
    const std::string &stored = store.rows[row].second;
    std::string password;
    std::string secret;
    int result = nvx::Ok;
    // There are four cases. With no vault and an unsealed line, the text is printed as stored.
    // Otherwise the vault must unlock first. Then a sealed line is opened with the secret, and an
    // unsealed one is printed as stored.
    if (!cli::vaultExists() && !vaultkey::isSealedLine(stored)) {
        password = stored;
    } else if (!cli::unlockVault(master.given() ? master : MasterSource{true, -1}, secret)) {
        result = nvx::WrongPasswordOrCorrupt;
    } else if (vaultkey::isSealedLine(stored)) {
        if (!vaultkey::openLine(reinterpret_cast<const unsigned char *>(secret.data()), stored,
                                &password)) {
            std::fprintf(stderr, "nvx: the saved password \"%s\" does not open\n",
                         shown(name).c_str());
            result = nvx::WrongPasswordOrCorrupt;
        }
    } else {
        password = stored; // not sealed yet: the program seals it at its next unlock
    }
    if (result == nvx::Ok)
        std::printf("%s\n", password.c_str());
    cli::wipe(password);
    cli::wipe(secret);
    cli::wipeStore(store);
    return result;
}

} // namespace

// passwords add NAME | list | show NAME | remove NAME on the program's store.
int passwords(int argc, char **argv)
{
    if (argc < 3)
        return usageError("passwords needs add, list, show or remove");
    const std::string action = argv[2];
    PasswordSource source = PasswordSource::None;
    MasterSource master;
    std::vector<std::string> names;
    // Options are recognised only for their action. --master-password-fd takes one to five decimal
    // digits, e.g. "7" but not "-1" or "123456". Anything else starting with "--" is refused, and
    // every other argument, a bare "--" included, is a name.
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (action == "add" && arg == "--password-stdin")
            source = PasswordSource::Stdin;
        else if (action == "add" && arg == "--ask-password")
            source = PasswordSource::Terminal;
        else if (action == "show" && arg == "--ask-master")
            master.ask = true;
        else if (action == "show" && arg == "--master-password-fd" && i + 1 < argc &&
                 std::string_view(argv[i + 1]).find_first_not_of("0123456789") ==
                     std::string_view::npos &&
                 *argv[i + 1] != '\0' && std::strlen(argv[i + 1]) < 6)
            master.fd = std::atoi(argv[++i]);
        else if (arg.starts_with("--") && arg.size() > 2)
            return usageError("unknown option " + std::string(arg));
        else
            names.emplace_back(arg);
    }
    const bool isList = action == "list";
    if (!isList && action != "add" && action != "remove" && action != "show")
        return usageError("passwords needs add, list, show or remove");
    // list takes no name; the others take exactly one.
    if (isList ? !names.empty() : names.size() != 1)
        return usageError(isList ? "passwords list takes no NAME"
                                 : "passwords " + action + " needs one NAME");

    const auto damaged = [] {
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read; left as they are\n",
                     cli::storePath().c_str());
        return nvx::CannotOpen;
    };
    if (isList) {
        cli::SavedPasswords store;
        if (cli::loadStore(store) == cli::StoreState::Damaged)
            return damaged();
        for (const auto &row : store.rows)
            std::printf("%s\n", shown(row.first).c_str());
        cli::wipeStore(store);
        return nvx::Ok;
    }

    const std::string &name = names[0];
    if (action == "show")
        return show(name, master);
    std::string password;
    if (action == "add") {
        // Told before a password is asked for, not after.
        cli::SavedPasswords store;
        // Only the state is needed, so the rows are wiped at once, before any password is asked
        // for.
        const cli::StoreState state = cli::loadStore(store);
        cli::wipeStore(store);
        if (state == cli::StoreState::Damaged)
            return damaged();
        Invocation how;
        // With no source option, add asks on the terminal.
        how.passwordSource = source == PasswordSource::None ? PasswordSource::Terminal : source;
        if (!obtainPassword(how, true, password))
            return nvx::InvalidRequest;
        // The three-character constructor is needed to put NUL in the set of refused characters
        // along with CR and LF.
        if (name.empty() || password.empty() ||
            name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos ||
            password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            cli::wipe(password);
            std::fputs("nvx: a saved password and its name are one non-empty line each\n", stderr);
            return nvx::InvalidRequest;
        }
    }
    // Once a master password exists the password is kept sealed to the vault's public key;
    // when the key file is not the one pinned at the last unlock nothing is kept.
    if (action == "add" && cli::vaultExists()) {
        // When the key file is unreadable or not the pinned one, or sealing fails, the store is
        // left untouched and WriteFailed is returned.
        const std::string publicKey = cli::sealingKey();
        std::string sealed = publicKey.empty() ? std::string() : vaultkey::sealLine(publicKey, password);
        cli::wipe(password);
        if (sealed.empty())
            return nvx::WriteFailed;
        password = std::move(sealed);
    }
    // The change is made to the file as it is under the lock, so whatever the program or
    // another nvx saved meanwhile stays.
    bool unknownName = false;
    // Returning false from the callback leaves the store unchanged.
    const cli::UpdateResult written = cli::updateStore([&](cli::SavedPasswords &store) {
        if (action == "remove") {
            size_t row = 0;
            while (row < store.rows.size() && store.rows[row].first != name)
                ++row;
            if (row == store.rows.size()) {
                unknownName = true;
                return false;
            }
            cli::wipe(store.rows[row].second);
            store.rows.erase(store.rows.begin() + static_cast<std::ptrdiff_t>(row));
            // lastIndex counts rows from 1, with 0 meaning none. Removing index 1 (row 2) clears a
            // lastIndex of 2 and turns a lastIndex of 4 into 3.
            const int removed = static_cast<int>(row) + 1; // as the dialog counts
            if (store.lastIndex == removed)
                store.lastIndex = 0;
            else if (store.lastIndex > removed)
                --store.lastIndex;
            return true;
        }
        // A name already there keeps its place and takes the new password.
        bool replaced = false;
        // Every row with the name takes the new password, not just the first.
        for (auto &row : store.rows) {
            if (row.first == name) {
                cli::wipe(row.second);
                row.second = password;
                replaced = true;
            }
        }
        if (!replaced)
            store.rows.emplace_back(name, password);
        return true;
    });
    cli::wipe(password);
    switch (written) {
    case cli::UpdateResult::Damaged:
        return damaged();
    case cli::UpdateResult::WriteFailed:
        std::fprintf(stderr, "nvx: cannot write %s\n", cli::storePath().c_str());
        return nvx::WriteFailed;
    case cli::UpdateResult::Unlocked:
        std::fprintf(stderr, "nvx: cannot take the lock %s; nothing was changed\n",
                     pwstore::lockPath(cli::storePath()).c_str());
        return nvx::WriteFailed;
    case cli::UpdateResult::Unchanged:
    case cli::UpdateResult::Written:
        break;
    }
    // A remove of an unknown name comes through the switch as an unchanged store and is reported
    // only here.
    if (unknownName) {
        std::fprintf(stderr, "nvx: no saved password is named \"%s\"\n", shown(name).c_str());
        return nvx::InvalidRequest;
    }
    return nvx::Ok;
}

} // namespace cli
