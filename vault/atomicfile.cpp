/*
 * Writes data to a fresh temporary file named after the target's work pattern, flushes it, renames
 * it over the target and then flushes the folder. Leftover work files of the target are swept at
 * the start of each call.
 */
#include "atomicfile.h"

#include "store_leftovers.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Partial writes are resumed and EINTR is retried; a write returning 0 counts as failure so that
// the loop cannot spin forever.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool replaceFileAtomically(const QString &path, const QByteArray &data)
{
    const QByteArray target = QFile::encodeName(path);
    pwstore::sweepLeftovers(target.toStdString());
    QByteArray temp = QByteArray::fromStdString(pwstore::workFilePattern(target.toStdString()));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The data is flushed before the rename so the name never points at unwritten content. The
    // descriptor is closed even after a failure, and a failed close also fails the call.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    // The rename either happened or did not, so on failure only the temporary file has to go.
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Flushing the folder makes the rename itself durable. A failure here is ignored because the
    // target has already been replaced.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
