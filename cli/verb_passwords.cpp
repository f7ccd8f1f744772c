// nvx passwords add NAME | list | remove NAME
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "saved_passwords.h"
#include "store_file.h"
#include <cstdio>
#include <string_view>

namespace cli {

// passwords add NAME | list | remove NAME on the program's store.
int passwords(int argc, char **argv)
{
    if (argc < 3)
        return usageError("passwords needs add, list or remove");
    const std::string action = argv[2];
    PasswordSource source = PasswordSource::None;
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (action == "add" && arg == "--password-stdin")
            source = PasswordSource::Stdin;
        else if (action == "add" && arg == "--ask-password")
            source = PasswordSource::Terminal;
        else if (arg.starts_with("--") && arg.size() > 2)
            return usageError("unknown option " + std::string(arg));
        else
            names.emplace_back(arg);
    }
    const bool isList = action == "list";
    if (!isList && action != "add" && action != "remove")
        return usageError("passwords needs add, list or remove");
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
    std::string password;
    if (action == "add") {
        // Told before a password is asked for, not after.
        cli::SavedPasswords store;
        const cli::StoreState state = cli::loadStore(store);
        cli::wipeStore(store);
        if (state == cli::StoreState::Damaged)
            return damaged();
        Invocation how;
        how.passwordSource = source == PasswordSource::None ? PasswordSource::Terminal : source;
        if (!obtainPassword(how, true, password))
            return nvx::InvalidRequest;
        if (name.empty() || password.empty() ||
            name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos ||
            password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            cli::wipe(password);
            std::fputs("nvx: a saved password and its name are one non-empty line each\n", stderr);
            return nvx::InvalidRequest;
        }
    }
    // The change is made to the file as it is under the lock, so whatever the program or
    // another nvx saved meanwhile stays.
    bool unknownName = false;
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
            const int removed = static_cast<int>(row) + 1; // as the dialog counts
            if (store.lastIndex == removed)
                store.lastIndex = 0;
            else if (store.lastIndex > removed)
                --store.lastIndex;
            return true;
        }
        // A name already there keeps its place and takes the new password.
        bool replaced = false;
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
    if (unknownName) {
        std::fprintf(stderr, "nvx: no saved password is named \"%s\"\n", shown(name).c_str());
        return nvx::InvalidRequest;
    }
    return nvx::Ok;
}

} // namespace cli
