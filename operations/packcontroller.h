// The one object through which the user interface packs and extracts: runs at
// most one NvxWorker at a time and maps its progress onto one or two bars.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class NvxWorker;

class PackController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(double firstProgress READ firstProgress NOTIFY firstProgressChanged)
    Q_PROPERTY(double secondProgress READ secondProgress NOTIFY secondProgressChanged)
    Q_PROPERTY(bool twoStage READ twoStage NOTIFY twoStageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    explicit PackController(QObject *parent = nullptr);
    ~PackController() override;

    bool isRunning() const { return isRunning_; }
    double firstProgress() const { return firstProgress_; }
    double secondProgress() const { return secondProgress_; }
    bool twoStage() const { return twoStage_; }
    QString statusText() const { return statusText_; }

signals:
    void isRunningChanged();
    void firstProgressChanged();
    void secondProgressChanged();
    void twoStageChanged();
    void statusTextChanged();
    void packSucceeded(const QString &destName);
    void packFailed(const QString &message);
    void extractSucceeded(const QString &destPath);
    void extractFailed(const QString &message);
    // A saved password has just extracted an archive and become the last used.
    void savedPasswordUsed(const QString &password);
    // extractWithSavedPassword ran out of saved passwords: nothing else follows, the caller asks.
    void savedPasswordsRejected();

public slots:
    void onCoreProgress(double fraction);
    void onWorkerSucceeded(const QString &dest);
    void onWorkerFailed(const QString &message);
    void onWorkerFinished();
    void onWorkerSavedPasswordWorked(const QString &password);
    void onWorkerSavedPasswordsFailed();

public:
    Q_INVOKABLE void pack(const QList<QFileInfo> &files, const QString &destName,
                          const QString &password);
    Q_INVOKABLE void packPaths(const QStringList &paths, const QString &destName,
                               const QString &password);
    Q_INVOKABLE void extract(const QString &sourceName, const QString &destPath,
                             const QString &password);
    Q_INVOKABLE void extractBatch(const QStringList &sources, const QStringList &passwords,
                                  const QString &baseDir, bool subfolder);
    // Extracts with `password`, a saved one that savedPasswordFor found; should the extraction
    // fail with 2 (entries that want another password, or damaged ones), the saved passwords
    // after it in the order they are tried follow, each once the archive proves it. The one that
    // extracts the archive becomes the last used; when none does, savedPasswordsRejected.
    Q_INVOKABLE void extractWithSavedPassword(const QString &sourceName, const QString &destPath,
                                              const QString &password);
    // extractBatch, where `fromSaved` marks the passwords that savedPasswordFor found: those
    // move on through the saved passwords as above, and an archive none of them extracts fails.
    void extractBatchWithSaved(const QStringList &sources, const QStringList &passwords,
                               const QList<bool> &fromSaved, const QString &baseDir,
                               bool subfolder);
    Q_INVOKABLE void cancel();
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

private:
    void setTwoStage(bool twoStage);
    void setStatusText(const QString &text);
    void startWorker(NvxWorker *worker);
    // Signals of a worker that was cancelled and forgotten may still be queued.
    bool isFromStaleWorker() const;
    bool currentIsPack() const;
    // `first`, then the saved passwords tried after it.
    static QStringList savedTriesFrom(const QString &first);

    bool isRunning_ = false;
    double firstProgress_ = 0;
    double secondProgress_ = 0;
    bool twoStage_ = false;
    QString statusText_;
    NvxWorker *worker_ = nullptr;
};
