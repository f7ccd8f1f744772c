// Trying the saved passwords on an encrypted archive, then asking.
#include "verbs.h"

#include "shown_text.h"

#include "password_input.h"
#include "keyfile.h"
#include "saved_passwords.h"
#include <cstdio>

namespace cli {

// Makes the saved password that opened an archive the last used, in the
// store as it is now (the list keeps its order); `stored` is its row's text.
void recordLastUsed(const std::string &name, const std::string &stored)
{
    const cli::UpdateResult result = cli::updateStore([&](cli::SavedPasswords &store) {
        int row = -1;
        for (size_t i = 0; i < store.rows.size() && row < 0; ++i) {
            if (store.rows[i].first == name && store.rows[i].second == stored)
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
    if (!how.noSaved && cli::loadStore(store) == cli::StoreState::Damaged)
        std::fprintf(stderr, "nvx: the saved passwords in %s cannot be read; not used\n",
                     cli::storePath().c_str());
    // Sealed saved passwords open with the master password, asked for only now that they
    // would be tried.
    std::string secret;
    size_t sealed = 0;
    for (const auto &row : store.rows)
        sealed += vaultkey::isSealedLine(row.second) ? 1 : 0;
    if (sealed > 0 && how.master.given())
        cli::unlockVault(how.master, secret);
    else if (sealed > 0)
        std::fprintf(stderr,
                     "nvx: %zu saved password(s) are sealed; --ask-master or "
                     "--master-password-fd N tries them\n",
                     sealed);
    const auto forget = [&] {
        cli::wipeStore(store);
        cli::wipe(secret);
    };
    bool tried = false;
    for (const size_t row : cli::tryOrder(store)) {
        const auto &[name, stored] = store.rows[row];
        std::string password;
        if (!vaultkey::isSealedLine(stored))
            password = stored;
        else if (secret.empty() ||
                 !vaultkey::openLine(reinterpret_cast<const unsigned char *>(secret.data()), stored,
                                     &password))
            continue;
        if (password.empty() || !nvx::passwordOpens(archive.c_str(), password.c_str())) {
            cli::wipe(password);
            continue;
        }
        tried = true;
        std::fprintf(stderr, "nvx: using the saved password \"%s\"\n", shown(name).c_str());
        std::string detail;
        const int result = run(password, detail, true);
        cli::wipe(password);
        if (result == nvx::Ok)
            recordLastUsed(name, stored);
        if (result != nvx::WrongPasswordOrCorrupt || interrupted.load()) {
            forget();
            return report(result, detail);
        }
        std::fprintf(stderr, "nvx: the saved password \"%s\" did not open every entry\n",
                     shown(name).c_str());
    }
    forget();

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
