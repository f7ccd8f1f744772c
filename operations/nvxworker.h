// Runs one engine operation (a pack, one extraction or a batch of them, or a
// change to an archive) on a thread of its own and ends with exactly one of
// succeeded or failed, unless it was cancelled, in which case it ends with
// neither, or unless a single extraction ran out of saved passwords
// (savedPasswordsFailed instead) or a change's password was wrong
// (passwordRefused instead).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

namespace nvx {
class Job;
enum class Overwrite;
}

// One change to an archive, as a Change worker makes it.
struct ArchiveChange {
    enum Op { Add, Delete, Rename, NewFolder };
    Op op = Add;
    QStringList inputs; // Add: files and folders of the user's
    QString folder;     // Add: the folder inside the archive, "" for the top
    QStringList names;  // Delete: entries, a folder with all below it
    QString from;       // Rename: the entry or folder renamed
    QString to;         // Rename: its new name; NewFolder: the folder
    bool replace = false; // Add: a name already there is replaced without asking
};

class NvxWorker : public QThread {
    Q_OBJECT

public:
    enum Mode { Pack = 0, Extract = 1, Batch = 2, Change = 3 };

    NvxWorker(int mode, const QStringList &paths, const QString &dest, const QString &password,
              QObject *parent = nullptr);
    NvxWorker(int mode, const QStringList &paths, const QString &dest, const QString &password,
              bool subfolder, const QStringList &passwords, QObject *parent = nullptr);

    int mode() const { return mode_; }

    // Before start: for each archive (in the order of the paths) whose password came from the
    // saved ones, the saved passwords to try on it in order, the first one (already proven on
    // the archive by the caller) in place of its password. Should an extraction with one fail
    // with 2, the next one the archive proves right is tried; an empty list leaves the archive
    // to its own password.
    void setSavedTries(const QList<QStringList> &tries) { savedTries_ = tries; }

    // Before start: extract only these entries (names as a listing gives them; a folder brings
    // everything below it) instead of the whole archive.
    void setSelection(const QStringList &names) { selection_ = names; }

    // Before start, for a Change worker: what changes in the archive (the one path).
    void setChange(const ArchiveChange &change) { change_ = change; }

    // The user's answer to overwriteQuestion: 0 replace, 1 skip, 2 keep both; `forAll` answers
    // every later file of this operation the same way. Thread-safe.
    void answerOverwrite(int choice, bool forAll);

    // Asks the running engine call to stop at its next block; thread-safe.
    void requestCancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

signals:
    void progress(double fraction);
    // What the engine is on: the entry (an archive's entry name, or the path of a file being
    // packed; empty until known) and the bytes moved of `total` (-1: not known). A pack counts
    // the whole operation against the size of its inputs; an extraction its current archive (or
    // round). Sent at most every tenth of a second.
    void activity(const QString &entry, qint64 done, qint64 total);
    // `notes`: what the user should still hear of a success (entries refused for
    // safety, files that changed while they were packed), ready to show.
    void succeeded(const QString &dest, const QStringList &notes);
    void failed(const QString &message);
    // A file the user has is where an entry is to be written: the worker waits for
    // answerOverwrite (or a cancel) before it goes on.
    void overwriteQuestion(const QString &path);
    // A saved password has just extracted an archive.
    void savedPasswordWorked(const QString &password);
    // A single extraction: every saved password to try was refused by the archive or failed with
    // 2; nothing else follows.
    void savedPasswordsFailed();
    // A change: the password does not open the archive, which is as it was; nothing else follows.
    void passwordRefused();

protected:
    void run() override;

private:
    static void reportProgress(double fraction, void *user);
    static void noteEntry(const char *name, void *user);
    static void noteBytes(std::int64_t done, std::int64_t total, void *user);
    // Passes the latest activity on once the last report is old enough (or `force`).
    void sendActivity(bool force);
    // The bytes of the regular files a pack will read, found before it starts.
    qint64 measureInputs() const;
    static void reportBatchProgress(double fraction, void *user);
    void runOperation();
    void runBatch();
    int runChange(const QString &password);
    // Extracts with each of `tries` in turn as setSavedTries says; the result of the last
    // extraction (2 when none was proven), and in `worked` the password of a success.
    int extractTrying(const QString &archive, const QString &dest, const QStringList &tries,
                      void (*progress)(double, void *), QString &worked);
    QString chooseBatchFolder(const QString &archive);
    // One extraction; whatever it created is removed again when it fails or is cancelled.
    // Gives the engine call this worker's cancel flag and reporters.
    void prepare(nvx::Job &job);
    int extractOnce(const QString &archive, const QString &dest, const QString &password,
                    void (*progress)(double, void *));
    // The message for a failed engine call, just after it on this thread.
    QString describeFailure(int result, const QString &archive, const QString &password) const;
    QStringList notes() const;
    static void noteRefusal(const char *entryName, int why, void *user);
    static void notePackWarning(const char *path, const char *text, void *user);
    static void noteArchiveCutShort(const char *text, void *user);
    static nvx::Overwrite askOverwrite(const char *path, void *user);

    const int mode_;
    const QStringList paths_;
    const QString dest_;
    const QString password_;
    const bool subfolder_ = false;
    int currentIndex_ = 0;
    int total_ = 0;
    const QStringList passwords_;
    QList<QStringList> savedTries_;
    QStringList selection_;
    ArchiveChange change_;
    QSet<QString> usedNames_;
    QStringList refusals_;
    QStringList keptFiles_;  // the user's files an extraction kept rather than replace
    int filesPutBack_ = 0;   // replaced files a failed extraction put back
    mutable bool passwordProven_ = false; // set by describeFailure
    QString lastDetail_; // why the last engine call failed, as the engine put it
    QStringList packWarnings_;
    bool archiveCutShort_ = false;
    std::atomic<bool> cancelled_{false};
    // The question about a file of the user's, asked from the engine's thread.
    QMutex answerMutex_;
    QWaitCondition answered_;
    int answer_ = -1;       // -1 while the question is open
    int answerForAll_ = -1; // once the user answered for every file
    // Activity may be reported from the engine's helper threads; guarded by activityMutex_.
    QMutex activityMutex_;
    QString entry_;
    qint64 bytesDone_ = 0;
    qint64 bytesTotal_ = -1;
    QElapsedTimer lastActivity_;
    qint64 inputBytes_ = -1; // a pack's, set before the engine call
};
