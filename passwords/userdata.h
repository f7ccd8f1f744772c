#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QStandardItemModel;

// The saved passwords and the password dialog's last choice, kept in one
// qCompress'd text file ("userdata" in ".nvx" under the home folder).
// One store per process, used from the user-interface thread only.
class UserData : public QObject {
    Q_OBJECT

  public:
    static UserData *instance();

    // Re-reads the file into a new two-column table (name, password).
    void load();
    // Writes the table and the index; a store that was never loaded keeps its file, and one
    // with no change since the file was read or written leaves it as it is.
    void save();
    void setLastIndex(int index);

    // The first saved password that `opens` accepts, tried the last used first and then in the
    // list's order; it becomes the last used (the order itself never changes). Null when none
    // fits. `opens` must prove the password on the archive without writing anything.
    QString firstSavedPassword(const std::function<bool(const QString &)> &opens);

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

  private:
    UserData() = default;
    ~UserData() override;

    void readFile();
    void keepDamagedFile(const QByteArray &content, bool readable);

    QStandardItemModel *m_model = nullptr;
    int m_lastIndex = 0;
    bool m_readOnly = false;
    bool m_told = false;
    // A change to the table or index that has not reached the file (a save failed, or a caller
    // changed the table without saving).
    bool m_unsaved = false;
    QString m_backupPath;
};
