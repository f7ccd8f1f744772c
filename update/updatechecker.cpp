/*
 * Fetches a JSON manifest, picks the entry for the running platform and offers it when its version
 * is newer, remembering the published SHA-256 under the URL as offered. downloadAndInstall accepts
 * only an https URL that the last manifest offered with a valid checksum. It creates a new
 * InstallerFile in the download folder and streams the reply into it on each readyRead.
 * downloadEnded then finishes writing, checks the checksum read back from the file, starts the
 * installer and quits the application. m_busy covers both the manifest request and the download,
 * and a non-null m_downloadReply marks a running download.
 */
#include "updatechecker.h"

#include "installerfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

namespace {

constexpr const char *manifestAddress = "https://update.nuvrel.com/downloads/nuvrel/version.json";
constexpr const char *fallbackFileName = "Nuvrel-update";

// The last component of the URL's path as a plain file name of the download folder. Decoding
// may bring back separators or dot names, which must not lead out of the folder.
QString installerFileName(const QUrl &url)
{
    // FullyDecoded turns %2F and %5C back into slashes, so only the part after the last '/' or '\'
    // is kept; lastIndexOf gives -1 when there is none, and qMax(-1, -1) + 1 keeps the whole name.
    // For example, "a%2F..%5Cx.exe" decodes to "a/..\x.exe" and yields "x.exe".
    QString name = url.fileName(QUrl::FullyDecoded);
    name =
        name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    // An empty name (a URL ending in "/"), "." or ".." or an embedded NUL character falls back to
    // the fixed name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)))
        return QString::fromLatin1(fallbackFileName);
    return name;
}

QString downloadFolder()
{
    // Without a download location the temporary folder is used. The result of mkpath is not
    // checked here; a folder that still cannot be written makes InstallerFile::create fail and
    // report it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // A fresh account may not have its download folder yet.
    QDir().mkpath(folder);
    return folder;
}

// "sha256" as 64 hex digits, in lower case; anything else counts as no checksum.
QString checksumOf(const QJsonObject &entry)
{
    // The anchors require exactly 64 hex digits. The value is lower-cased so that it matches the
    // lower-case form that InstallerFile::matches expects; anything else becomes an empty string,
    // which downloadAndInstall treats as no checksum.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QString value = entry.value(QLatin1String("sha256")).toString();
    return hex.match(value).hasMatch() ? value.toLower() : QString();
}

} // namespace

UpdateChecker::UpdateChecker(QObject *parent) : UpdateChecker(defaultManifestUrl(), parent) {}

UpdateChecker::UpdateChecker(const QUrl &manifestUrl, QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_manifestUrl(manifestUrl)
{
}

// The reply is disconnected before abort, because abort emits finished and would otherwise run
// downloadEnded on a half-destroyed object.
UpdateChecker::~UpdateChecker()
{
    if (m_downloadReply) {
        m_downloadReply->disconnect(this);
        m_downloadReply->abort();
    }
    m_downloadFile.reset(); // removes what was written so far
}

QString UpdateChecker::currentVersion()
{
    return QStringLiteral(NUVREL_VERSION);
}

QString UpdateChecker::platformKey()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QUrl UpdateChecker::defaultManifestUrl()
{
    return QUrl(QString::fromLatin1(manifestAddress));
}

void UpdateChecker::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_extraCaCertificates = certificates;
}

// Parts are compared as numbers, and a missing part counts as 0. "1.10" against "1.9" is newer
// because 10 > 9, while "2.0" against "2" is equal and gives false. A part that is not a whole
// number, such as "2-beta", reads as 0, and empty parts are skipped, so "1..2" compares as "1.2".
bool UpdateChecker::isNewerVersion(const QString &candidate, const QString &current)
{
    const QStringList a = candidate.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList b = current.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const auto number = [](const QStringList &parts, qsizetype i) -> qlonglong {
        return i < parts.size() ? parts.at(i).toLongLong() : 0; // not a number: 0
    };
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        const qlonglong x = number(a, i), y = number(b, i);
        if (x != y)
            return x > y;
    }
    return false;
}

QNetworkRequest UpdateChecker::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    // This policy refuses redirects from https to http, so the https check on the installer
    // address still holds after a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_extraCaCertificates.isEmpty()) {
        // Starting from the default configuration keeps the system's certificate authorities and
        // adds the extra ones on top. When there are no extra certificates, the request keeps its
        // default configuration.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

void UpdateChecker::setBusy(bool busy)
{
    // busyChanged is emitted only on a real change.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void UpdateChecker::check(bool userInitiated)
{
    // A download also sets busy, so a check is ignored while a download runs too.
    if (m_busy)
        return;
    setBusy(true);

    QNetworkRequest manifest = request(m_manifestUrl);
    manifest.setHeader(QNetworkRequest::UserAgentHeader,
                       QStringLiteral("Nuvrel/%1").arg(currentVersion()));
    QNetworkReply *reply = m_network->get(manifest);
    // userInitiated travels with the reply so that automatic checks stay silent when they fail or
    // find no update.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, userInitiated] { manifestFinished(reply, userInitiated); });
}

void UpdateChecker::manifestFinished(QNetworkReply *reply, bool userInitiated)
{
    // The reply is freed later because this runs inside its finished signal. busy is cleared
    // before any signal, so a slot may start a new check or download at once.
    reply->deleteLater();
    setBusy(false);

    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "[UpdateChecker] network error:" << reply->errorString();
        if (userInitiated)
            emit checkFailed();
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning().noquote() << "[UpdateChecker] parse error:"
                             << (parseError.error != QJsonParseError::NoError
                                     ? parseError.errorString()
                                     : QStringLiteral("not an object"));
        if (userInitiated)
            emit checkFailed();
        return;
    }

    const QJsonObject platforms = document.object().value(QLatin1String("platforms")).toObject();
    if (!platforms.contains(platformKey())) {
        qWarning().noquote() << "[UpdateChecker] no manifest entry for platform:" << platformKey();
        if (userInitiated)
            emit checkFailed();
        return;
    }

    const QJsonObject entry = platforms.value(platformKey()).toObject();
    const QString version = entry.value(QLatin1String("version")).toString();
    const QString url = entry.value(QLatin1String("url")).toString();
    const QString notes = entry.value(QLatin1String("notes")).toString();
    const bool available = entry.value(QLatin1String("available")).toBool(false);

    // Offers from an earlier manifest are dropped once a manifest with an entry for this platform
    // arrives, even when that manifest offers no update. A failed check keeps the old offers.
    m_offeredChecksums.clear();
    if (!version.isEmpty() && available && !url.isEmpty() &&
        isNewerVersion(version, currentVersion())) {
        // The checksum is stored even when it is empty; downloadAndInstall then refuses that URL.
        m_offeredChecksums.insert(url, checksumOf(entry));
        emit updateAvailable(version, notes, url);
        return;
    }
    if (userInitiated)
        emit upToDate();
}

void UpdateChecker::failLater(const QString &message)
{
    // Queued emission means the caller only sees the refusal after the call has returned.
    QMetaObject::invokeMethod(
        this, [this, message] { emit downloadFailed(message); }, Qt::QueuedConnection);
}

void UpdateChecker::downloadAndInstall(const QString &url)
{
    // m_downloadReply is a QPointer, so it also reads null once a reply has been deleted.
    if (m_downloadReply)
        return;

    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") ||
        address.host().isEmpty()) {
        failLater(tr("The installer address %1 is not a secure (https) address, so nothing was "
                     "downloaded.")
                      .arg(url));
        return;
    }
    // The lookup uses the exact string as offered, so the same address spelled differently has no
    // checksum.
    const QString expected = m_offeredChecksums.value(url);
    if (expected.isEmpty()) {
        failLater(tr("The update server gave no valid checksum for %1, so nothing was downloaded.")
                      .arg(url));
        return;
    }

    m_expectedSha256 = expected;
    m_writeError.clear();

    auto file = std::make_unique<InstallerFile>();
    // On failure the downloadFailed signal is emitted at once rather than queued, and no request
    // is made.
    if (!file->create(downloadFolder(), installerFileName(address))) {
        m_downloadPath = file->path();
        emit downloadFailed(tr("Cannot write to %1: %2").arg(m_downloadPath, file->errorString()));
        return;
    }
    m_downloadPath = file->path();
    m_downloadFile = std::move(file);

    setBusy(true);
    QNetworkReply *reply = m_network->get(request(address));
    m_downloadReply = reply;
    // Progress is forwarded signal to signal, with no processing.
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateChecker::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &UpdateChecker::downloadReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UpdateChecker::downloadEnded);
}

void UpdateChecker::downloadReadyRead()
{
    QNetworkReply *reply = m_downloadReply;
    // After a write error, further data is ignored until the reply finishes.
    if (!reply || !m_downloadFile || !m_writeError.isEmpty())
        return;
    if (!m_downloadFile->write(reply->readAll())) {
        m_writeError = m_downloadFile->errorString();
        // The abort makes the reply finish with a cancellation error; downloadEnded reports the
        // write error first, ahead of that error.
        reply->abort(); // finishes the download, which reports the write error
    }
}

void UpdateChecker::downloadEnded()
{
    QNetworkReply *reply = m_downloadReply;
    if (!reply)
        return;
    // The member is cleared first, so a second finished signal or a later call finds no download
    // running.
    m_downloadReply = nullptr;
    reply->deleteLater();
    setBusy(false);

    // Every failure removes the file before it is reported; only a started installer stays.
    std::unique_ptr<InstallerFile> file = std::move(m_downloadFile);
    const auto fail = [&](const QString &message) {
        file.reset();
        emit downloadFailed(message);
    };
    if (file && m_writeError.isEmpty()) {
        // When the reply failed, the remaining bytes are not written, and only finishWriting runs.
        // Otherwise, any bytes left unread by readyRead are written before writing ends.
        const bool written =
            reply->error() != QNetworkReply::NoError || file->write(reply->readAll());
        if (!written || !file->finishWriting())
            m_writeError = file->errorString();
    }

    // The checks run in order: write error, then network error, then checksum. The installer is
    // started only after all three pass.
    if (!m_writeError.isEmpty())
        return fail(tr("Cannot write to %1: %2").arg(m_downloadPath, m_writeError));
    if (reply->error() != QNetworkReply::NoError)
        return fail(reply->errorString());
    // matches hashes the file read back from disk, not the bytes received.
    if (!file || !file->matches(m_expectedSha256))
        return fail(tr("The downloaded installer does not match the checksum the update server "
                       "published. It was deleted and not started."));

    // downloadFinished is emitted before the start; if the start fails, downloadFailed follows and
    // the file is removed.
    emit downloadFinished(m_downloadPath);
    if (!file->start())
        return fail(tr("Failed to launch the installer."));
    // The program is about to quit: close the kept-alive connections now, while the network
    // thread still runs, rather than leave their TLS state to the exit.
    m_network->clearConnectionCache();
    QTimer::singleShot(300, QCoreApplication::instance(), &QCoreApplication::quit);
}
