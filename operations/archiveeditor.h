// What an archive window changes in its archive without unpacking it: files and folders added
// (into a folder of the archive, or the top), entries deleted or renamed, new folders, and a
// private copy put back after it was edited. One change at a time, run by the PackController
// (its progress window, its cancel, its overwrite question); a vault record of the archive
// follows the change.
#pragma once

#include "libraryindex.h"
#include "nvxworker.h"
#include "packcontroller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class ArchiveEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString archive READ archive WRITE setArchive NOTIFY archiveChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(PackController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(LibraryIndex *library READ library WRITE setLibrary NOTIFY libraryChanged)
    // Whether the archive's kind can be changed at all (never a single stream or a rar).
    Q_PROPERTY(bool canChange READ canChange NOTIFY archiveChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

  public:
    explicit ArchiveEditor(QObject *parent = nullptr);

    QString archive() const { return archive_; }
    void setArchive(const QString &archive);
    QString password() const { return password_; }
    void setPassword(const QString &password);
    PackController *controller() const { return controller_; }
    void setController(PackController *controller);
    LibraryIndex *library() const { return library_; }
    void setLibrary(LibraryIndex *library);
    bool canChange() const;
    bool running() const { return running_; }

    // Each returns false, and starts nothing, while another operation runs or when there is
    // nothing to do. `folder` and names are as the listing gives them ("" for the top).
    Q_INVOKABLE bool add(const QStringList &paths, const QString &folder);
    Q_INVOKABLE bool remove(const QStringList &names);
    Q_INVOKABLE bool rename(const QString &from, const QString &to);
    Q_INVOKABLE bool makeFolder(const QString &name);
    // An edited copy of the entry `name` takes its place.
    Q_INVOKABLE bool putBack(const QString &name, const QString &copy);
    // The change the password was refused for, once more with `password`.
    Q_INVOKABLE bool retry(const QString &password);

    // The entry `name` would be in `folder` ("" for the top), as the listing gives names.
    Q_INVOKABLE static QString joined(const QString &folder, const QString &name);
    // The file a dropped URL names, without a trailing '/'; "" for anything but a local file.
    Q_INVOKABLE static QString localPath(const QUrl &url);

  signals:
    void archiveChanged();
    void passwordChanged();
    void controllerChanged();
    void libraryChanged();
    void runningChanged();
    // The archive is the changed one; `entry` names what the keyboard goes to in it (the
    // added, renamed or new entry; empty after a delete).
    void changed(const QString &entry);
    void failed(const QString &message);
    // The password does not open the archive, which is as it was; retry() with another.
    void passwordRefused();
    void cancelled();
    // An added name is already in the archive; the answer goes to the controller's
    // answerOverwrite.
    void overwriteAsked(const QString &name);

  private:
    bool start(const ArchiveChange &change, const QString &entry);
    void end();

    QString archive_;
    QString password_;
    QPointer<PackController> controller_;
    QPointer<LibraryIndex> library_;
    bool running_ = false;
    ArchiveChange last_;
    QString lastEntry_;
};
