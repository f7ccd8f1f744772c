// The one object through which the user interface packs, extracts and changes
// archives: runs at most one NvxWorker at a time and maps its progress onto one
// or two bars.
#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class NvxWorker;
struct ArchiveChange;

class PackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(double firstProgress READ firstProgress NOTIFY firstProgressChanged)
    Q_PROPERTY(double secondProgress READ secondProgress NOTIFY secondProgressChanged)
    Q_PROPERTY(bool twoStage READ twoStage NOTIFY twoStageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // The archive being written or read, while an operation runs.
    Q_PROPERTY(QString currentArchive READ currentArchive NOTIFY isRunningChanged)
    Q_PROPERTY(bool currentIsPack READ currentIsPack NOTIFY isRunningChanged)
    Q_PROPERTY(bool currentIsChange READ currentIsChange NOTIFY isRunningChanged)
    // What the running operation is on, for the progress window: the entry (empty until
    // known), bytes done of bytesTotal (-1: not known), a smoothed speed in bytes per second
    // (0 until measured) and the seconds left (-1 until an estimate has settled).
    Q_PROPERTY(QString currentEntry READ currentEntry NOTIFY detailChanged)
    Q_PROPERTY(double bytesDone READ bytesDone NOTIFY detailChanged)
    Q_PROPERTY(double bytesTotal READ bytesTotal NOTIFY detailChanged)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY detailChanged)
    Q_PROPERTY(double secondsLeft READ secondsLeft NOTIFY detailChanged)

public:
    explicit PackController(QObject *parent = nullptr);
    ~PackController() override;

    bool isRunning() const { return isRunning_; }
    double firstProgress() const { return firstProgress_; }
    double secondProgress() const { return secondProgress_; }
    bool twoStage() const { return twoStage_; }
    QString statusText() const { return statusText_; }
    QString currentArchive() const { return currentArchive_; }
    QString currentEntry() const { return currentEntry_; }
    double bytesDone() const { return double(bytesDone_); }
    double bytesTotal() const { return double(bytesTotal_); }
    double bytesPerSecond() const { return bytesPerSecond_; }
    double secondsLeft() const { return secondsLeft_; }

signals:
    void isRunningChanged();
    void firstProgressChanged();
    void secondProgressChanged();
    void twoStageChanged();
    void statusTextChanged();
    void detailChanged();
    // The password is the one this very pack was given: whoever records the package takes it
    // from here, never from a dialog that may have been reused since. `notes` are what the
    // user should still hear of a success, ready to show.
    void packSucceeded(const QString &destName, const QString &password, const QStringList &notes);
    void packFailed(const QString &message);
    void extractSucceeded(const QString &destPath, const QStringList &notes);
    void extractFailed(const QString &message);
    // A change to an archive (change()) ended: the archive is the changed one, or as it was.
    void changeSucceeded(const QString &archive);
    void changeFailed(const QString &message);
    // The password does not open the archive, which is as it was: the caller asks again.
    void changePasswordRefused();
    // A saved password has just extracted an archive and become the last used.
    void savedPasswordUsed(const QString &password);
    // extractWithSavedPassword ran out of saved passwords: nothing else follows, the caller asks.
    void savedPasswordsRejected();
    // The user stopped the operation; it ended with nothing to report and left nothing behind.
    void cancelled();
    // An extraction reached a file the user already has at `path`; it waits for
    // answerOverwrite. With nobody to ask, the file is kept.
    void overwriteAsked(const QString &path);

public slots:
    void onCoreProgress(double fraction);
    void onWorkerSucceeded(const QString &dest, const QStringList &notes);
    void onWorkerFailed(const QString &message);
    void onWorkerFinished();
    void onWorkerActivity(const QString &entry, qint64 done, qint64 total);
    void onWorkerSavedPasswordWorked(const QString &password);
    void onWorkerSavedPasswordsFailed();

public:
    // Each starter returns false, and starts nothing, while another operation runs: one
    // operation at a time, so that every result finds the request it belongs to.
    Q_INVOKABLE bool pack(const QList<QFileInfo> &files, const QString &destName,
                          const QString &password);
    Q_INVOKABLE bool packPaths(const QStringList &paths, const QString &destName,
                               const QString &password);
    Q_INVOKABLE bool extract(const QString &sourceName, const QString &destPath,
                             const QString &password);
    // Extracts only `names` (as the archive's listing gives them; a folder with everything below
    // it) into `destPath`; false, and nothing starts, for an empty list.
    Q_INVOKABLE bool extractSelected(const QString &sourceName, const QString &destPath,
                                     const QString &password, const QStringList &names);
    Q_INVOKABLE bool extractBatch(const QStringList &sources, const QStringList &passwords,
                                  const QString &baseDir, bool subfolder);
    // Extracts with `password`, a saved one that savedPasswordFor found; should the extraction
    // fail with 2 (entries that want another password, or damaged ones), the saved passwords
    // after it in the order they are tried follow, each once the archive proves it. The one that
    // extracts the archive becomes the last used; when none does, savedPasswordsRejected.
    Q_INVOKABLE bool extractWithSavedPassword(const QString &sourceName, const QString &destPath,
                                              const QString &password);
    // extractBatch, where `fromSaved` marks the passwords that savedPasswordFor found: those
    // move on through the saved passwords as above, and an archive none of them extracts fails.
    bool extractBatchWithSaved(const QStringList &sources, const QStringList &passwords,
                               const QList<bool> &fromSaved, const QString &baseDir,
                               bool subfolder);
    // Changes `archive` in place without unpacking it (ArchiveChange says how); ends with one
    // of changeSucceeded, changeFailed, changePasswordRefused or cancelled.
    bool change(const QString &archive, const QString &password, const ArchiveChange &change);
    Q_INVOKABLE void cancel();
    // The answer to overwriteAsked: 0 replace, 1 skip (keep the user's file), 2 keep both
    // (the entry as "name (1).ext"); `forAll` answers every later file of the operation.
    Q_INVOKABLE void answerOverwrite(int choice, bool forAll);
    // Shows a result in the file manager: a file selected in its folder where the file manager
    // can, a folder as itself.
    Q_INVOKABLE void showInFolder(const QString &path) const;
    Q_INVOKABLE QString archiveKind(const QString &path) const;
    Q_INVOKABLE bool archiveSupported(const QString &path) const;
    Q_INVOKABLE bool archiveNeedsPassword(const QString &path) const;
    // Whether the archive itself proves `password` right; reads, writes nothing.
    Q_INVOKABLE bool passwordOpens(const QString &archive, const QString &password) const;
    // The first saved password (the store's last used first, then its list order) the archive
    // proves right; empty when none does. It becomes the last used only once an extraction with
    // it succeeds (extractWithSavedPassword).
    Q_INVOKABLE QString savedPasswordFor(const QString &archive) const;
    Q_INVOKABLE int formatCaps(const QString &dest) const;
    Q_INVOKABLE bool formatCanEncrypt(const QString &dest) const;
    Q_INVOKABLE bool formatRequiresPassword(const QString &dest) const;
    // A single-stream kind (gz, bz2, xz, zst) holds exactly one regular file.
    Q_INVOKABLE bool formatIsSingleStream(const QString &dest) const;
    // Whether `paths` may go into `dest` as they are: for a single-stream kind, exactly one
    // regular file (a link to one counts, it is followed).
    Q_INVOKABLE bool packInputsFit(const QStringList &paths, const QString &dest) const;

private:
    void setTwoStage(bool twoStage);
    void setStatusText(const QString &text);
    bool startWorker(NvxWorker *worker, const QString &archive);
    // Signals of a worker that was cancelled and forgotten may still be queued.
    bool isFromStaleWorker() const;
    void resetDetail();
    // Folds the progress since the last sample into the speed and the time left.
    void sampleRates();
    // A desktop notification for an operation that ran long while the user looked elsewhere.
    void notifyEnd(bool isPack, bool ok) const;
public:
    bool currentIsPack() const;
    bool currentIsChange() const;

private:
    // `first`, then the saved passwords tried after it.
    static QStringList savedTriesFrom(const QString &first);

    bool isRunning_ = false;
    double firstProgress_ = 0;
    double secondProgress_ = 0;
    bool twoStage_ = false;
    QString statusText_;
    NvxWorker *worker_ = nullptr;
    QString currentArchive_;
    QString currentPassword_;
    QStringList currentArchives_;
    QString currentEntry_;
    qint64 bytesDone_ = 0;
    qint64 bytesTotal_ = -1;
    double bytesPerSecond_ = 0;
    double secondsLeft_ = -1;
    double fraction_ = 0; // of the whole operation
    QElapsedTimer clock_;
    qint64 sampleAt_ = 0;
    qint64 sampleBytes_ = 0;
    double sampleFraction_ = 0;
    double fractionRate_ = 0; // per second, smoothed
};
