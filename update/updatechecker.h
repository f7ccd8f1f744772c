#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>

class InstallerFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// Asks the update server whether a newer version exists and, when the user agrees, downloads the
// installer, checks it against the SHA-256 the manifest published, starts it and ends the program.
// QML reaches it as the singleton Updater.
class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

  public:
    explicit UpdateChecker(QObject *parent = nullptr);
    // A checker that reads its manifest at `manifestUrl`. The program always uses the constructor
    // above; tests use this one to reach their own local server.
    UpdateChecker(const QUrl &manifestUrl, QObject *parent = nullptr);
    // A download still running is abandoned and its partial file removed.
    ~UpdateChecker() override;

    bool busy() const { return m_busy; }

    // Starts a manifest check. Ignored while a check or a download runs.
    Q_INVOKABLE void check(bool userInitiated);
    // Downloads the installer at `url`, one the last manifest offered, into a new file of the
    // download folder ("name (1).ext" when the name is taken), and starts that file once its
    // SHA-256 matches. Ignored while a download runs.
    Q_INVOKABLE void downloadAndInstall(const QString &url);

    // Certificates trusted in addition to the system's, for this checker's own requests only.
    // Tests use it for the certificate of their local server; the program never calls it.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);

    // Whether `candidate` is a newer dotted version than `current`.
    static bool isNewerVersion(const QString &candidate, const QString &current);
    static QString currentVersion();
    // The manifest's member for the running platform.
    static QString platformKey();
    static QUrl defaultManifestUrl();

  signals:
    void busyChanged();
    void updateAvailable(const QString &versionName, const QString &notes, const QString &url);
    void upToDate();
    void checkFailed();
    void downloadProgress(qint64 received, qint64 total);
    void downloadFinished(const QString &filePath);
    void downloadFailed(const QString &message);

  private:
    QNetworkRequest request(const QUrl &url) const;
    void setBusy(bool busy);
    void manifestFinished(QNetworkReply *reply, bool userInitiated);
    void downloadReadyRead();
    void downloadEnded();
    // Refusals before anything is downloaded arrive after the call returns, like every other
    // outcome of a download.
    void failLater(const QString &message);

    QNetworkAccessManager *m_network;
    QUrl m_manifestUrl;
    QList<QSslCertificate> m_extraCaCertificates;
    bool m_busy = false;

    // The installers the last manifest offered, by URL as offered, with their SHA-256 in lower-case
    // hex (empty when the manifest gave none that is valid).
    QHash<QString, QString> m_offeredChecksums;

    QPointer<QNetworkReply> m_downloadReply;
    std::unique_ptr<InstallerFile> m_downloadFile;
    QString m_downloadPath;
    QString m_expectedSha256;
    QString m_writeError;
};
