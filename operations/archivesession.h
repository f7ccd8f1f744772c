// What an archive window does with entries besides listing them: copies of entries in a
// private folder (owner only) for opening with the desktop's application and for dragging out,
// removed when the window closes; a copy opened with an application and saved there is told
// back (copyEdited), so it may go back into the archive; and the archive's test, on a thread
// of its own.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QDateTime>
#include <QHash>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <thread>

class QFileSystemWatcher;
class QTimer;

class ArchiveSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString archive READ archive WRITE setArchive NOTIFY archiveChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString privateFolder READ privateFolder NOTIFY privateFolderChanged)

  public:
    explicit ArchiveSession(QObject *parent = nullptr);
    ~ArchiveSession() override;

    QString archive() const { return archive_; }
    void setArchive(const QString &archive);
    bool testing() const { return bool(test_); }
    QString privateFolder() const { return folder_; }

    // The password the window proved; used for every copy and the test. Dropped by clear().
    Q_INVOKABLE void setPassword(const QString &password) { password_ = password; }

    // Copies of `names` (as the listing gives them) in a fresh folder inside the private one;
    // the copies' paths, or an empty list when the extraction failed.
    Q_INVOKABLE QStringList extractCopies(const QStringList &names);
    // The copies as file URLs, for text/uri-list.
    Q_INVOKABLE QStringList copyUrls(const QStringList &names);
    // A copy of one file handed to the desktop's application, watched for being saved there;
    // false when it could not be copied or no application took it.
    Q_INVOKABLE bool openCopy(const QString &name);
    // Removes the private folder and forgets the password.
    Q_INVOKABLE void clear();

    Q_INVOKABLE void test();
    Q_INVOKABLE void cancelTest();

    // Kind, size on disk and modification time of the archive file.
    Q_INVOKABLE QVariantMap facts() const;

  signals:
    void archiveChanged();
    void testingChanged();
    void privateFolderChanged();
    void testProgress(double fraction);
    void entryDamaged(const QString &name);
    // The opened copy of the entry `name` was saved by its application since it was opened
    // (or last told).
    void copyEdited(const QString &name, const QString &copy);
    // The engine's result code: 0 every entry is sound.
    void testFinished(int result);

  private:
    struct TestRun {
        std::atomic<bool> cancel{false};
    };
    struct Watched {
        QString name;
        QDateTime modified;
        qint64 size = -1;
    };
    bool makeFolder();
    void watch(const QString &name, const QString &copy);
    void checkWatched();
    void endTest(int code);

    QString archive_;
    QString password_;
    QString folder_;
    int copies_ = 0;
    QFileSystemWatcher *watcher_ = nullptr;
    QTimer *settle_ = nullptr;
    QHash<QString, Watched> watched_; // by the copy's path
    std::shared_ptr<TestRun> test_;
    std::thread thread_;
};
