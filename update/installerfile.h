#pragma once

#include <QByteArray>
#include <QString>

#ifndef Q_OS_UNIX
#include <QFile>
#include <memory>
#endif

// The installer as it is downloaded: always a file of our own, created new beside whatever the
// download folder already holds, and started from the very file whose checksum was verified.
// What lay there before is never truncated, followed or removed.
class InstallerFile {
  public:
    InstallerFile() = default;
    // Removes the file unless it was started.
    ~InstallerFile();
    InstallerFile(const InstallerFile &) = delete;
    InstallerFile &operator=(const InstallerFile &) = delete;

    // Creates `name` in `folder` new and owner-only; when the name is taken, "name (1).ext",
    // "name (2).ext" and so on. False with errorString() when no file could be created.
    bool create(const QString &folder, const QString &name);
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    bool write(const QByteArray &data);
    // Ends writing; the file is read from now on, never written.
    bool finishWriting();
    // Whether the bytes written have this SHA-256 (lower-case hex), read back from the file
    // itself, whatever its name points at by now.
    bool matches(const QString &sha256);
    // Makes the verified file executable by its owner and starts it, detached and without
    // arguments. Once started it is left in place.
    bool start();
    // Removes the file, provided its name still leads to the file we created.
    void discard();

  private:
    void close();

    QString m_path;
    QString m_error;
    bool m_started = false;
#ifdef Q_OS_UNIX
    int m_writeFd = -1;
    // Opened at creation and kept to the end: checksum and start go through it, so a file put in
    // its place by name later is neither hashed nor started.
    int m_readFd = -1;
#else
    std::unique_ptr<QFile> m_file;
#endif
};
