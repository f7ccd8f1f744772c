#pragma once

#include "store_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QStandardItemModel;

// The saved passwords and the password dialog's last choice, kept in one
// qCompress'd text file ("userdata" in ".nvx" under the home folder).
// One store per process, used from the user-interface thread only. The nvx
// tool and other runs of the program write the same file: every read and
// write happens under the file's lock, and a save applies only this
// process's own changes since it last read the file to the file as it is
// then, and takes in what the others saved.
class UserData : public QObject {
    Q_OBJECT

  public:
    static UserData *instance();

    // Re-reads the file into a new two-column table (name, password).
    void load();
    // Writes this process's changes to the table and the index since the last load or save into
    // the file as it is now, and brings the table up to the result. A store that was never
    // loaded keeps its file; with no change of its own the file is left as it is.
    void save();
    void setLastIndex(int index);

    // The saved passwords in the order they are tried on an archive: the last used first, then
    // the list's order; empty ones and repeats left out, and sealed ones while the vault is
    // locked.
    QStringList passwordsToTry() const;

    // Once a master password exists every saved password is kept sealed to the vault's public
    // key (one line of its own id and the sealed bytes; VaultKeys): adding one needs no unlock,
    // reading one needs the unlocked vault.
    static bool sealsPasswords();
    // The text to keep for a new saved password: sealed once a master password exists, else the
    // password itself. Empty when sealing was refused (the key file changed).
    static QString storedForm(const QString &password);
    // The password a stored line holds: empty while the vault is locked or when it does not
    // open.
    static QString opened(const QString &stored);
    // Some saved password waits for the vault to be unlocked.
    bool hasSealedPasswords() const;
    // Seals what the file still holds in clear (a store from before the master password), then
    // the copies of damaged files beside it; each step replaces its file in one go, so a crash
    // after any of them leaves files the next start reads and the next unlock finishes. Runs
    // whenever the vault is unlocked (steps 4 and 5 of VaultAuth's migration hook). False when
    // something is left to do.
    bool sealStoredPasswords();
    // Makes the saved password that has just opened an archive the last used, unless its row is
    // the last used already (the list's order never changes); nothing when no row holds it.
    void recordUsed(const QString &password);

    // True once a load met a saved-password file it could not read (damaged or
    // unreadable): that file is kept as it is, a copy of it is made beside it,
    // and nothing is written to it for the rest of the run.
    bool isReadOnly() const { return m_readOnly; }
    // The message for the user about such a file, handed out once per run;
    // empty when there is nothing (more) to tell.
    QString takeDamageNotice();
    // The copy made of the damaged file; empty when none was made.
    QString backupPath() const { return m_backupPath; }

    // Null until the first load; replaced (and the old one deleted) by every load.
    QStandardItemModel *model() const { return m_model; }
    int lastIndex() const { return m_lastIndex; }

    static QString folderPath();
    static QString filePath();

    // The file's text for the given index and rows, and its parse; exposed for the tests of the
    // format.
    static QByteArray encode(int lastIndex, const QList<QPair<QString, QString>> &rows);

  signals:
    // A save brought in what others wrote: the table (the same object) holds other rows now, or
    // the index is another.
    void tableRefreshed();
    void lastIndexRefreshed();
    // A save that could not take the file's lock and wrote nothing.
    void saveRefused(const QString &message);

  private:
    UserData();
    ~UserData() override;

    void keepDamagedFile(const QByteArray &content, bool readable);
    bool sealStore();
    bool sealDamagedCopies();
    // Makes `contents` the table's rows and the index, and the base of the next save; with
    // `announce`, says so when that changed anything.
    void adopt(const pwstore::Contents &contents, bool announce);

    QStandardItemModel *m_model = nullptr;
    int m_lastIndex = 0;
    // The index was set since the last load or save.
    bool m_indexSet = false;
    // The file's rows and index as this process last read or wrote them; each table row carries
    // the number of the base row it came from.
    pwstore::Contents m_base;
    bool m_readOnly = false;
    bool m_told = false;
    QString m_backupPath;
};
