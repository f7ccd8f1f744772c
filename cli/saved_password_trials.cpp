// Trying the saved passwords on an encrypted archive, then asking.
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "saved_passwords.h"
#include <cstdio>

namespace cli {

// Makes the saved password that opened an archive the last used, in the
// store as it is now (the list keeps its order).
void recordLastUsed(const std::string &name, const std::string &password)
{
    const cli::UpdateResult result = cli::updateStore([&](cli::SavedPasswords &store) {
        int row = -1;
        for (size_t i = 0; i < store.rows.size() && row < 0; ++i) {
            if (store.rows[i].first == name && store.rows[i].second == password)
                row = static_cast<int>(i);
        }
        if (row < 0 || row == cli::lastRow(store))
            return false; // gone meanwhile, or the last used already
        store.lastIndex = row + 1;
        return true;
    });
    if (result == cli::UpdateResult::WriteFailed || result == cli::UpdateResult::Damaged ||
        result == cli::UpdateResult::Unlocked)
        std::fputs("nvx: cannot record the password as the last used\n", stderr);
}

// An encrypted archive without a password option: each saved password that
// the archive proves right, the last used first, until one extracts it;
// then one typed on the terminal. A saved one that the archive proves but
// that still fails with 2 (its other entries want another password, or are
// damaged) gives way to the next. Nothing is written before a password is
// proven, and without one the archive is left alone (2).

int runEncrypted(const Invocation &how, const PasswordRun &run, const char *nothingDone)
{
    const std::string &archive = how.args[0];
    cli::SavedPasswords store;
    if (cli::loadStore(store) == cli::StoreState::Damaged)
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read; not used\n",
                     cli::storePath().c_str());
    bool tried = false;
    for (const size_t row : cli::tryOrder(store)) {
        const auto &[name, password] = store.rows[row];
        if (password.empty() || !nvx::passwordOpens(archive.c_str(), password.c_str()))
            continue;
        tried = true;
        std::fprintf(stderr, "nvx: using the saved password \"%s\"\n", shown(name).c_str());
        std::string detail;
        const int result = run(password, detail, true);
        if (result == nvx::Ok)
            recordLastUsed(name, password);
        if (result != nvx::WrongPasswordOrCorrupt || interrupted.load()) {
            cli::wipeStore(store);
            return report(result, detail);
        }
        std::fprintf(stderr, "nvx: the saved password \"%s\" did not open every entry\n",
                     shown(name).c_str());
    }
    cli::wipeStore(store);

    std::string password;
    if (!cli::askPassword("Password: ", password)) {
        std::fprintf(stderr,
                     "nvx: the archive is encrypted and no saved password opens it: give the "
                     "password with --password-stdin or --ask-password%s\n",
                     tried ? "" : nothingDone);
        return nvx::WrongPasswordOrCorrupt;
    }
    std::string detail;
    const int result = run(password, detail, false);
    cli::wipe(password);
    return report(result, detail);
}

} // namespace cli
