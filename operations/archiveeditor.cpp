/*
 * ArchiveEditor turns single edits (add, remove, rename, new folder, put back) into an
 * ArchiveChange and passes it to a PackController through start(), which lets only one run at a
 * time by way of running_. The controller's outcome signals come back through the lambdas
 * connected in setController. Each of them acts only while running_ is set, clears it through
 * end() and re-emits the outcome; after a success the library index is told the package changed.
 * The last change and its entry are kept, so retry() can send the same change again with another
 * password.
 */
#include "archiveeditor.h"

#include "libraryindex.h"
#include "nvx.h"
#include "packcontroller.h"

#include <QFileInfo>

ArchiveEditor::ArchiveEditor(QObject *parent) : QObject(parent) {}

void ArchiveEditor::setArchive(const QString &archive)
{
    if (archive == archive_)
        return;
    archive_ = archive;
    emit archiveChanged();
}

void ArchiveEditor::setPassword(const QString &password)
{
    if (password == password_)
        return;
    password_ = password;
    emit passwordChanged();
}

void ArchiveEditor::setLibrary(LibraryIndex *library)
{
    if (library == library_)
        return;
    library_ = library;
    emit libraryChanged();
}

void ArchiveEditor::setController(PackController *controller)
{
    if (controller == controller_)
        return;
    // Drops every connection from the old controller to this editor, so its outcomes no longer
    // reach this editor.
    if (controller_)
        controller_->disconnect(this);
    controller_ = controller;
    if (controller_) {
        // Only the change this editor started is its own to answer.
        connect(controller_, &PackController::changeSucceeded, this, [this] {
            if (!running_)
                return;
            end();
            if (library_)
                library_->packageChanged(archive_);
            emit changed(lastEntry_);
        });
        connect(controller_, &PackController::changeFailed, this, [this](const QString &message) {
            if (!running_)
                return;
            end();
            emit failed(message);
        });
        connect(controller_, &PackController::changePasswordRefused, this, [this] {
            if (!running_)
                return;
            end();
            emit passwordRefused();
        });
        connect(controller_, &PackController::cancelled, this, [this] {
            if (!running_)
                return;
            end();
            emit cancelled();
        });
        // Overwrite questions are passed on only while running and do not end the change.
        connect(controller_, &PackController::overwriteAsked, this, [this](const QString &name) {
            if (running_)
                emit overwriteAsked(name);
        });
    }
    emit controllerChanged();
}

bool ArchiveEditor::canChange() const
{
    const QByteArray path = archive_.toUtf8();
    switch (const nvx::ArchiveKind kind = nvx::kindOfPath(path.constData())) {
    case nvx::Nvx:
    case nvx::Zip:
        return true;
    case nvx::SevenZip:
        // Only the 7-Zip library writes a 7z with the items kept; it is also what encrypts one.
        return nvx::capsOfKind(kind) & nvx::CapEncrypt;
    case nvx::Tar:
    case nvx::TarGz:
    case nvx::TarBz2:
    case nvx::TarXz:
    case nvx::TarZst:
        // The tar kinds count only when the build can pack that kind.
        return nvx::capsOfKind(kind) & nvx::CapPack;
    default:
        return false;
    }
}

QString ArchiveEditor::joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString ArchiveEditor::localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    QString path = url.toLocalFile();
    // Trailing slashes are dropped but a lone "/" is kept: "/home/a//" gives "/home/a".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool ArchiveEditor::start(const ArchiveChange &change, const QString &entry)
{
    if (running_ || !controller_ || archive_.isEmpty() || !canChange())
        return false;
    // Set first: a change that ends at once reports before change() returns.
    running_ = true;
    last_ = change;
    lastEntry_ = entry;
    // A refused request clears running_ again without emitting runningChanged.
    if (!controller_->change(archive_, password_, change)) {
        running_ = false;
        return false;
    }
    emit runningChanged();
    return true;
}

void ArchiveEditor::end()
{
    running_ = false;
    emit runningChanged();
}

bool ArchiveEditor::add(const QStringList &paths, const QString &folder)
{
    if (paths.isEmpty())
        return false;
    ArchiveChange change;
    change.op = ArchiveChange::Add;
    change.inputs = paths;
    change.folder = folder;
    // The reported entry is the first input's file name under folder: folder "docs" and
    // "/tmp/a.txt" give "docs/a.txt".
    return start(change, joined(folder, QFileInfo(paths.first()).fileName()));
}

bool ArchiveEditor::remove(const QStringList &names)
{
    if (names.isEmpty())
        return false;
    ArchiveChange change;
    change.op = ArchiveChange::Delete;
    change.names = names;
    return start(change, QString());
}

bool ArchiveEditor::rename(const QString &from, const QString &to)
{
    // An empty name, or a rename to the same name, is refused before reaching the controller.
    if (from.isEmpty() || to.isEmpty() || from == to)
        return false;
    ArchiveChange change;
    change.op = ArchiveChange::Rename;
    change.from = from;
    change.to = to;
    return start(change, to);
}

bool ArchiveEditor::makeFolder(const QString &name)
{
    if (name.isEmpty())
        return false;
    ArchiveChange change;
    change.op = ArchiveChange::NewFolder;
    change.to = name;
    return start(change, name);
}

bool ArchiveEditor::putBack(const QString &name, const QString &copy)
{
    if (name.isEmpty() || copy.isEmpty())
        return false;
    ArchiveChange change;
    change.op = ArchiveChange::Add;
    change.inputs = {copy};
    // The folder is the name's parent: "docs/a/b.txt" gives "docs/a", and a top-level name gives
    // an empty folder.
    change.folder = name.contains(QLatin1Char('/')) ? name.section(QLatin1Char('/'), 0, -2)
                                                     : QString();
    // The person asked for exactly this: no question about the entry being there.
    change.replace = true;
    return start(change, name);
}

bool ArchiveEditor::retry(const QString &password)
{
    // The password is set first, so start() passes the new one to the controller along with the
    // kept change.
    setPassword(password);
    return start(last_, lastEntry_);
}
