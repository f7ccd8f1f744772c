#include "installerfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int maxNumberedNames = 1000;

// "name (n).ext": the number goes before the extension, so the file keeps its kind. The digits
// after the last dot of a version ("Nuvrel-2.5.0.0") are no extension.
QString numberedName(const QString &name, int number)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString tag = QStringLiteral(" (%1)").arg(number);
    const bool extension = dot > 0 && std::any_of(name.begin() + dot + 1, name.end(),
                                                  [](QChar c) { return c.isLetter(); });
    return extension ? name.left(dot) + tag + name.mid(dot) : name + tag;
}

#ifdef Q_OS_UNIX
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

} // namespace

InstallerFile::~InstallerFile()
{
    if (!m_started)
        discard();
    close();
}

#ifdef Q_OS_UNIX

bool InstallerFile::create(const QString &folder, const QString &name)
{
    discard();
    m_error.clear();
    for (int number = 0; number <= maxNumberedNames; ++number) {
        const QString path = QDir(folder).filePath(number == 0 ? name : numberedName(name, number));
        const QByteArray encoded = QFile::encodeName(path);
        // O_EXCL with O_NOFOLLOW: a file or link already there is an occupied name, never ours.
        const int fd =
            ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        m_path = path;
        if (fd < 0) {
            m_error = qt_error_string(errno);
            return false;
        }
        m_writeFd = fd;
        // The reading descriptor must be the same file: the name could be swapped in between.
        struct stat written = {};
        struct stat reading = {};
        int error = 0;
        m_readFd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_readFd < 0 || ::fstat(m_writeFd, &written) != 0 || ::fstat(m_readFd, &reading) != 0 ||
            ::fchmod(m_writeFd, 0600) != 0)
            error = errno;
        else if (!sameFile(written, reading))
            error = EEXIST;
        if (error != 0) {
            m_error = qt_error_string(error);
            discard();
            m_path = path;
            return false;
        }
        return true;
    }
    m_path = QDir(folder).filePath(name);
    m_error = qt_error_string(EEXIST);
    return false;
}

bool InstallerFile::write(const QByteArray &data)
{
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_writeFd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = qt_error_string(written < 0 ? errno : ENOSPC);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool InstallerFile::finishWriting()
{
    if (m_writeFd < 0)
        return m_readFd >= 0;
    // A file still open for writing could not be started (ETXTBSY), and a close can report a
    // write the system had deferred.
    const int fd = m_writeFd;
    m_writeFd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        m_error = qt_error_string(errno);
        return false;
    }
    return true;
}

bool InstallerFile::matches(const QString &sha256)
{
    if (m_readFd < 0 || m_writeFd >= 0 || sha256.isEmpty())
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(m_readFd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
        offset += got;
    }
    return QString::fromLatin1(hash.result().toHex()) == sha256;
}

bool InstallerFile::start()
{
    if (m_readFd < 0 || m_writeFd >= 0 || ::fchmod(m_readFd, 0700) != 0)
        return false;
#ifdef Q_OS_LINUX
    // Started through our descriptor: the program run is the file that was hashed, even if its
    // name has been given to another file since. The duplicate is inherited (no close-on-exec),
    // so an interpreted installer can open the same path in the new process.
    const int inherited = ::fcntl(m_readFd, F_DUPFD, 3);
    if (inherited < 0)
        return false;
    const bool started =
        QProcess::startDetached(QStringLiteral("/proc/self/fd/%1").arg(inherited), QStringList());
    ::close(inherited);
#else
    const bool started = QProcess::startDetached(m_path, QStringList());
#endif
    m_started = started;
    return started;
}

void InstallerFile::discard()
{
    // The writing descriptor is the file we created for certain; the reading one is the same file
    // once create() succeeded.
    const int fd = m_writeFd >= 0 ? m_writeFd : m_readFd;
    struct stat ours = {};
    struct stat named = {};
    if (fd >= 0 && !m_path.isEmpty() && ::fstat(fd, &ours) == 0 &&
        ::lstat(QFile::encodeName(m_path).constData(), &named) == 0 && sameFile(ours, named))
        ::unlink(QFile::encodeName(m_path).constData());
    close();
    m_path.clear();
}

void InstallerFile::close()
{
    for (int *fd : {&m_writeFd, &m_readFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

#else // not Q_OS_UNIX: the file is held open by Qt and checked and started by name.

bool InstallerFile::create(const QString &folder, const QString &name)
{
    discard();
    m_error.clear();
    for (int number = 0; number <= maxNumberedNames; ++number) {
        const QString path = QDir(folder).filePath(number == 0 ? name : numberedName(name, number));
        if (QFileInfo(path).isSymLink() || QFile::exists(path))
            continue;
        auto file = std::make_unique<QFile>(path);
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly, ownerOnly)) {
            m_path = path;
            m_file = std::move(file);
            return true;
        }
        if (file->error() != QFileDevice::OpenError || !QFile::exists(path)) {
            m_path = path;
            m_error = file->errorString();
            return false;
        }
    }
    m_path = QDir(folder).filePath(name);
    m_error = QStringLiteral("File exists");
    return false;
}

bool InstallerFile::write(const QByteArray &data)
{
    if (m_file && m_file->write(data) == data.size())
        return true;
    m_error = m_file ? m_file->errorString() : QString();
    return false;
}

bool InstallerFile::finishWriting()
{
    if (m_file && m_file->flush())
        return true;
    m_error = m_file ? m_file->errorString() : QString();
    return false;
}

bool InstallerFile::matches(const QString &sha256)
{
    if (!m_file || sha256.isEmpty() || !m_file->seek(0))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(m_file.get()) && QString::fromLatin1(hash.result().toHex()) == sha256;
}

bool InstallerFile::start()
{
    if (!m_file)
        return false;
    m_file->close();
    m_started = m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner) &&
                QProcess::startDetached(m_path, QStringList());
    return m_started;
}

void InstallerFile::discard()
{
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
    close();
    m_path.clear();
}

void InstallerFile::close()
{
    m_file.reset();
}

#endif
