// Runs one engine operation (a pack, one extraction or a batch of them) on a
// thread of its own and ends with exactly one of succeeded or failed, unless
// it was cancelled, in which case it ends with neither.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class NvxWorker : public QThread {
    Q_OBJECT

public:
    enum Mode { Pack = 0, Extract = 1, Batch = 2 };

    NvxWorker(int mode, const QStringList &paths, const QString &dest, const QString &password,
              QObject *parent = nullptr);
    NvxWorker(int mode, const QStringList &paths, const QString &dest, const QString &password,
              bool subfolder, const QStringList &passwords, QObject *parent = nullptr);

    int mode() const { return mode_; }

    // Asks the running engine call to stop at its next block; thread-safe.
    void requestCancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

signals:
    void progress(double fraction);
    void succeeded(const QString &dest);
    void failed(const QString &message);

protected:
    void run() override;

private:
    static void reportProgress(double fraction, void *user);
    static void reportBatchProgress(double fraction, void *user);
    void runOperation();
    void runBatch();
    QString chooseBatchFolder(const QString &archive);
    static QString messageForResult(int result);

    const int mode_;
    const QStringList paths_;
    const QString dest_;
    const QString password_;
    const bool subfolder_ = false;
    int currentIndex_ = 0;
    int total_ = 0;
    const QStringList passwords_;
    QSet<QString> usedNames_;
    std::atomic<bool> cancelled_{false};
};
