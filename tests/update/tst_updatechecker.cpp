// The update checker against a real HTTPS server on 127.0.0.1 (https_server.py) with a
// certificate made for this run, which only the checkers under test trust.

#include "testhome.h"
#include "updatechecker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// The installer the server offers, and a file put in its place once it was verified. Each says
// in the home folder which of them ran.
const QByteArray installerScript = "#!/bin/sh\necho genuine > \"$HOME/installer-ran\"\n";
// Written in place of the verified installer by the "swap" child, so the marker file's contents
// show whether the verified file or its replacement was the one started.
const QByteArray impostorScript = "#!/bin/sh\necho impostor > \"$HOME/installer-ran\"\n";

// Lowercase hex of the SHA-256 digest, always 64 characters; this is the checksum the offers
// publish for the genuine script.
QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Gives an empty string when the file cannot be opened, so a marker that is not written yet simply
// compares unequal while QTRY polls.
QString contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The folder the checker's downloads are looked for in; init() deletes it before each test, so
// every snapshot starts from an empty or absent folder.
QString downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// Follows HOME, which the child process inherits, so it names the file the scripts write as
// "$HOME/installer-ran".
QString markerPath()
{
    return QDir::home().filePath("installer-ran");
}

// False if opening, writing every byte or setting the permissions fails; callers wrap it in
// QVERIFY or report "swap failed".
bool writeFile(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.setPermissions(permissions);
}

// snapshot() prints permissions masked to 0x7777 in hex, so a file with ownerRunnable appears
// there as "7700" followed by its contents.
const QFileDevice::Permissions ownerOnly(0x6600), ownerRunnable(0x7700), everyone(0x7755);

// An empty list when the file cannot be read; initTestCase insists on exactly one certificate.
QList<QSslCertificate> certificatesFrom(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.readAll())
                                          : QList<QSslCertificate>();
}

// Second process: checks the manifest at argument 0 trusting the certificate at argument 1,
// downloads what it offers and runs until the checker ends the application. Reports on stdout.
// With "swap" as argument 2, another runnable file takes the installer's name once the download
// is reported verified and before it is started.
int installChild(const QStringList &arguments)
{
    // Exactly two arguments, or three with "swap" last; anything else returns 2, which the parent
    // sees as a nonzero exit code.
    if (arguments.size() != 2 && !(arguments.size() == 3 && arguments.at(2) == "swap"))
        return 2;
    UpdateChecker checker{QUrl(arguments.at(0))};
    checker.setExtraCaCertificates(certificatesFrom(arguments.at(1)));
    // The parent reads all of stdout only after this process ends; Qt::endl flushes each line, so
    // lines written before the checker ends the application are not lost.
    QTextStream out(stdout);
    // The download starts at once, with the third argument of the signal, which is the offered
    // address.
    QObject::connect(&checker, &UpdateChecker::updateAvailable, &checker,
                     [&](const QString &, const QString &, const QString &url) {
                         checker.downloadAndInstall(url);
                     });
    QObject::connect(&checker, &UpdateChecker::downloadProgress, &checker,
                     [&](qint64 received, qint64 total) {
                         // The parent checks that the first such line ends with the installer's
                         // size, or with -1 when the server sends no size.
                         out << "progress " << received << ' ' << total << Qt::endl;
                     });
    QObject::connect(&checker, &UpdateChecker::downloadFinished, &checker,
                     [&](const QString &path) { out << "finished " << path << Qt::endl; });
    // Connected after the "finished" reporter, and Qt calls slots in connection order, so the path
    // is printed first and the replacement happens inside the same emission, before the checker
    // starts the file.
    if (arguments.size() == 3)
        QObject::connect(&checker, &UpdateChecker::downloadFinished, &checker,
                         [&](const QString &path) {
                             const QString impostor = path + ".impostor";
                             // rename() over an existing name replaces it in one step, so the
                             // installer's path now holds the impostor script with owner-runnable
                             // permissions.
                             if (!writeFile(impostor, impostorScript, ownerRunnable) ||
                                 std::rename(QFile::encodeName(impostor).constData(),
                                             QFile::encodeName(path).constData()) != 0)
                                 out << "swap failed" << Qt::endl;
                         });
    // Printing the reason and exiting with 3 makes the parent's exit-code check fail and show the
    // output; only the checker ending the application gives 0.
    const auto fail = [&](const QString &what) {
        out << what << Qt::endl;
        QCoreApplication::exit(3);
    };
    QObject::connect(&checker, &UpdateChecker::downloadFailed, &checker,
                     [&](const QString &message) { fail("failed " + message); });
    QObject::connect(&checker, &UpdateChecker::upToDate, &checker, [&] { fail("up to date"); });
    QObject::connect(&checker, &UpdateChecker::checkFailed, &checker,
                     [&] { fail("check failed"); });
    // User-initiated, so an up-to-date result or a failed check emits a signal and reaches fail()
    // instead of leaving the process waiting until the parent's timeout.
    checker.check(true);
    return QCoreApplication::exec();
}

} // namespace

// Holds one HTTPS server for the whole run; files written into m_root are what it serves, and
// m_log is where it records the requests it received.
class TestUpdateChecker : public QObject {
    Q_OBJECT

  public:
    QString serverUrl(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_httpsPort).arg(path);
    }

    // A checker whose manifest is `body`, served as a file of the server's root.
    std::unique_ptr<UpdateChecker> checkerFor(const QByteArray &body)
    {
        // The counter gives every checker a manifest name of its own, and every such name begins
        // with "manifest", which the request filter in downloadFailures relies on to skip these
        // requests.
        const QString name = QStringLiteral("manifest-%1.json").arg(++m_manifests);
        writeServed(name, body);
        auto checker = std::make_unique<UpdateChecker>(QUrl(serverUrl("/" + name)));
        // Each checker trusts the run's certificate explicitly; untrustedCertificateFails shows
        // what happens without this.
        checker->setExtraCaCertificates(m_certificates);
        return checker;
    }

    QByteArray manifest(const QJsonObject &entry) const
    {
        // The entry sits under "linux", the key platformKey() returns on this platform.
        return QJsonDocument(QJsonObject{{"platforms", QJsonObject{{"linux", entry}}}}).toJson();
    }

    QJsonObject offer(const QString &url, const QString &sha256) const
    {
        return {{"version", "2.5.0.0"},
                {"url", url},
                {"notes", "Faster packing."},
                {"available", true},
                {"sha256", sha256}};
    }

    void writeServed(const QString &name, const QByteArray &data)
    {
        // A failing QVERIFY here only returns from this helper; the write's result is not checked.
        QFile file(m_root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // Empty when the server has logged nothing yet, since init() removes the file. The filters
    // below read a line as a first word naming the scheme, the path surrounded by spaces, and the
    // user agent at the end.
    QStringList requestLog() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Runs a check to its end and returns the signals it produced, in order.
    QStringList runCheck(UpdateChecker &checker, bool userInitiated, QStringList *offered = nullptr)
    {
        QStringList emitted;
        // Connections tied to this local object end when it is destroyed on return, so a checker
        // that outlives the call never reaches the lambdas that capture these locals.
        QObject context;
        connect(&checker, &UpdateChecker::updateAvailable, &context,
                [&](const QString &v, const QString &n, const QString &u) {
                    emitted << "updateAvailable";
                    if (offered)
                        *offered = {v, n, u};
                });
        connect(&checker, &UpdateChecker::upToDate, &context, [&] { emitted << "upToDate"; });
        connect(&checker, &UpdateChecker::checkFailed, &context, [&] { emitted << "checkFailed"; });
        // A completed check must toggle busy exactly twice, on and off.
        QSignalSpy busy(&checker, &UpdateChecker::busyChanged);
        checker.check(userInitiated);
        // The checker must become busy synchronously; otherwise a readable marker string is
        // returned, so the caller's QCOMPARE fails with it.
        if (!checker.busy())
            return {"not busy"};
        if (!QTest::qWaitFor([&] { return !checker.busy(); }, 20000))
            return {"timed out"};
        // A signal arriving during this wait still lands in emitted or in the spy, so the compare
        // below catches it.
        QTest::qWait(50); // nothing may follow the end of the check
        if (busy.count() != 2)
            return {"busyChanged " + QString::number(busy.count())};
        return emitted;
    }

    // Offers `url` with `sha256`, asks for `requested` and waits for the download's outcome.
    void runDownload(const QString &url, const QString &sha256, const QString &requested,
                     QString *failure, QStringList *finished = nullptr)
    {
        auto checker = checkerFor(manifest(offer(url, sha256)));
        QStringList offered;
        // A failure here returns only from this helper, which is why downloadFailures checks
        // currentTestFailed afterwards.
        QCOMPARE(runCheck(*checker, false, &offered), QStringList{"updateAvailable"});
        QSignalSpy failed(checker.get(), &UpdateChecker::downloadFailed);
        QSignalSpy done(checker.get(), &UpdateChecker::downloadFinished);
        // `requested` may differ from the offered address, as in the "address not offered" row.
        checker->downloadAndInstall(requested);
        // The helper serves only failing downloads: one that succeeded would emit no
        // downloadFailed and time out here.
        QVERIFY(failed.wait(20000));
        QVERIFY(!checker->busy());
        *failure = failed.at(0).at(0).toString();
        // Collected only so that the caller can check that no download was reported finished.
        if (finished)
            for (const auto &arguments : done)
                *finished << arguments.at(0).toString();
    }

    // What lies under `name` in the download folder before a download: "file" (an older runnable
    // installer), "two files" (that and "name (1).ext"), "link" (a symbolic link to a file of
    // someone else's outside the folder) or "dangling link" (to a path that does not exist).
    void occupy(const QString &name, const QString &occupant)
    {
        const QDir downloads(downloadFolder());
        QVERIFY(QDir().mkpath(downloads.path()));
        // Rewritten every time, so any change made through the "link" occupant shows up as a
        // difference in snapshot().
        QVERIFY(writeFile(m_victim, "someone else's data\n", QFileDevice::Permissions(0x6644)));
        // Removed so that the "dangling link" occupant really points at a path that does not
        // exist.
        QFile::remove(m_nowhere);
        const QString path = downloads.filePath(name);
        // Permissions for everyone and a distinct body make it plain in a snapshot whether the
        // checker touched this older file.
        if (occupant == "file" || occupant == "two files")
            QVERIFY(writeFile(path, "#!/bin/sh\nexit 0\n# an older installer\n", everyone));
        if (occupant == "two files") {
            const QFileInfo info(name);
            // For "installer.sh" the base name is "installer" and the suffix "sh", which gives
            // "installer (1).sh".
            const QString numbered = info.completeBaseName() + " (1)." + info.suffix();
            QVERIFY(writeFile(downloads.filePath(numbered), "another\n", everyone));
        }
        if (occupant == "link")
            QVERIFY(QFile::link(m_victim, path));
        if (occupant == "dangling link")
            QVERIFY(QFile::link(m_nowhere, path));
    }

    // Every entry of the download folder, and the files the links lead to, with what matters of
    // each: a link's target, a file's permissions and contents.
    QMap<QString, QString> snapshot() const
    {
        QMap<QString, QString> entries;
        const auto describe = [](const QFileInfo &info) {
            // Checked before exists(), which follows links: a dangling link would otherwise be
            // described as "absent" instead of by its target.
            if (info.isSymLink())
                return "link to " + info.symLinkTarget();
            if (!info.exists())
                return QStringLiteral("absent");
            // For example, the older installer from occupy() is described as "7755" followed by
            // its script.
            return QString::number(info.permissions() & QFileDevice::Permissions(0x7777), 16) +
                   " " + contents(info.filePath());
        };
        const QDir downloads(downloadFolder());
        // Hidden and system entries are listed as well, so nothing left behind in the folder
        // escapes the comparison.
        for (const QFileInfo &info : downloads.entryInfoList(QDir::AllEntries | QDir::System |
                                                             QDir::Hidden | QDir::NoDotAndDotDot))
            entries.insert(info.fileName(), describe(info));
        // The two paths outside the folder: writing through a link would change "[victim]", and
        // creating the dangling link's target would make "[nowhere]" stop being "absent".
        entries.insert("[victim]", describe(QFileInfo(m_victim)));
        entries.insert("[nowhere]", describe(QFileInfo(m_nowhere)));
        return entries;
    }

  private slots:
    void initTestCase()
    {
        // Without TLS no check can reach the HTTPS server, so the whole run stops here.
        if (!QSslSocket::supportsSsl())
            QFAIL("Qt has no TLS backend");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath("root")));
        m_root.setPath(m_dir.filePath("root"));
        m_log = m_dir.filePath("requests.log");
        m_certificate = m_dir.filePath("cert.pem");
        m_victim = m_dir.filePath("victim");
        m_nowhere = m_dir.filePath("nowhere");

        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                  "-keyout", m_dir.filePath("key.pem"), "-out", m_certificate});
        // On failure, openssl's stderr becomes the message.
        QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
                 openssl.readAllStandardError().constData());
        m_certificates = certificatesFrom(m_certificate);
        QCOMPARE(m_certificates.size(), 1);

        // The server serves m_root over HTTPS with this certificate and key, and logs each request
        // to m_log.
        m_server.start("python3",
                       {QFINDTESTDATA("https_server.py"), "--root", m_root.path(), "--cert",
                        m_certificate, "--key", m_dir.filePath("key.pem"), "--log", m_log});
        QVERIFY(m_server.waitForStarted());
        // The server's first line gives the HTTPS port and then a plain HTTP port; up to 30 s are
        // allowed for it to start.
        QVERIFY(QTest::qWaitFor([&] { return m_server.canReadLine(); }, 30000));
        const QList<QByteArray> ports = m_server.readLine().trimmed().split(' ');
        QCOMPARE(ports.size(), 2);
        m_httpsPort = ports.at(0).toInt();
        m_httpPort = ports.at(1).toInt();

        // Both served files hold the genuine script, whose hash sha256Hex(installerScript) is what
        // the download rows publish.
        writeServed("installer.sh", installerScript);
        writeServed("Nuvrel-2.5.0.0", installerScript);
    }

    void cleanupTestCase()
    {
        m_server.kill();
        // Kill is asynchronous, so the wait ensures the server is gone before the run ends.
        m_server.waitForFinished();
    }

    void init()
    {
        // QtTest calls init() before every test function and data row, so requestLog() and the
        // marker describe only the current row.
        QFile::remove(m_log);
        QFile::remove(markerPath());
        QDir(downloadFolder()).removeRecursively();
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("newer");
        QTest::newRow("2.4.10") << "2.4.10" << true;
        QTest::newRow("3.0") << "3.0" << true;
        QTest::newRow("same") << "2.4.9.51" << false;
        QTest::newRow("2.4.9 (0 against 51)") << "2.4.9" << false;
        QTest::newRow("2.4.9.51.1") << "2.4.9.51.1" << true;
        QTest::newRow("v2.5 (first part not a number)") << "v2.5" << false;
        QTest::newRow("2..5 (empty part dropped)") << "2..5" << true;
        QTest::newRow("2.4.9.50") << "2.4.9.50" << false;
        QTest::newRow("2.4.9.051 (decimal)") << "2.4.9.051" << false;
        QTest::newRow("10 (numeric, not textual)") << "10" << true;
        QTest::newRow("1.99.99.99") << "1.99.99.99" << false;
    }

    void versionComparison()
    {
        QFETCH(QString, version);
        QFETCH(bool, newer);
        // The rows depend on this exact current version, so a change of version shows here first.
        QCOMPARE(UpdateChecker::currentVersion(), QStringLiteral("2.4.9.51"));
        QCOMPARE(UpdateChecker::isNewerVersion(version, "2.4.9.51"), newer);
    }

    void programManifestAddress()
    {
        const QUrl url = UpdateChecker::defaultManifestUrl();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.path(), QStringLiteral("/downloads/nuvrel/version.json"));
        // The same key that manifest() uses for the offers in these tests.
        QCOMPARE(UpdateChecker::platformKey(), QStringLiteral("linux"));
    }

    void check_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<QStringList>("expected");

        // The address is never fetched: check() reads only the manifest, so an unreachable host is
        // enough.
        const QJsonObject newer{{"version", "2.5.0.0"},
                                {"url", "https://example.invalid/Nuvrel-2.5.0.0"},
                                {"notes", "Faster packing."},
                                {"available", true}};
        // QJsonValue::Undefined removes the key, any other value replaces it; with("available",
        // false) keeps every other field of `newer`.
        const auto with = [&](const QString &key, const QJsonValue &value) {
            QJsonObject entry = newer;
            if (value.isUndefined())
                entry.remove(key);
            else
                entry.insert(key, value);
            return manifest(entry);
        };
        // `nothing` is what a silent check emits for an up-to-date result or a failure; only an
        // available update is reported either way.
        const QStringList offered{"updateAvailable"}, upToDate{"upToDate"}, failed{"checkFailed"},
            nothing;

        QTest::newRow("newer") << manifest(newer) << true << offered;
        QTest::newRow("newer, silent") << manifest(newer) << false << offered;
        QTest::newRow("equal") << with("version", "2.4.9.51") << true << upToDate;
        QTest::newRow("equal, silent") << with("version", "2.4.9.51") << false << nothing;
        QTest::newRow("older") << with("version", "2.4.8") << true << upToDate;
        // Rows from here on show that an entry without a usable version, address or availability
        // counts as up to date, while a body that is no JSON object, or has no object entry for
        // "linux", counts as a failed check.
        QTest::newRow("available false") << with("available", false) << true << upToDate;
        QTest::newRow("available missing")
            << with("available", QJsonValue::Undefined) << true << upToDate;
        QTest::newRow("empty url") << with("url", "") << true << upToDate;
        QTest::newRow("empty version") << with("version", "") << true << upToDate;
        QTest::newRow("version not a string") << with("version", 3) << true << upToDate;
        QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>") << true << failed;
        QTest::newRow("not JSON, silent") << QByteArray("<html>") << false << nothing;
        QTest::newRow("array") << QByteArray("[1, 2]") << true << failed;
        QTest::newRow("no platform entry")
            << QJsonDocument(QJsonObject{{"platforms", QJsonObject{{"windows", newer}}}}).toJson()
            << true << failed;
        QTest::newRow("no platform entry, silent")
            << QJsonDocument(QJsonObject{{"platforms", QJsonObject{{"windows", newer}}}}).toJson()
            << false << nothing;
        QTest::newRow("platforms not an object")
            << QByteArray(R"({"platforms": ["linux"]})") << true << failed;
    }

    void check()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, userInitiated);
        QFETCH(QStringList, expected);
        auto checker = checkerFor(body);
        QStringList offered;
        QCOMPARE(runCheck(*checker, userInitiated, &offered), expected);
        // `offered` is filled only on updateAvailable; its three strings are the version, the
        // notes and the address, in that order.
        if (!offered.isEmpty())
            QCOMPARE(offered, (QStringList{"2.5.0.0", "Faster packing.",
                                           "https://example.invalid/Nuvrel-2.5.0.0"}));
    }

    void networkErrors_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("userInitiated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("404") << serverUrl("/no-such-manifest.json") << true
                             << QStringList{"checkFailed"};
        QTest::newRow("404, silent")
            << serverUrl("/no-such-manifest.json") << false << QStringList{};
        QTest::newRow("refused connection, silent")
            << "https://127.0.0.1:1/version.json" << false << QStringList{};
        QTest::newRow("refused connection")
            << "https://127.0.0.1:1/version.json" << true << QStringList{"checkFailed"};
    }

    void networkErrors()
    {
        QFETCH(QString, address);
        QFETCH(bool, userInitiated);
        QFETCH(QStringList, expected);
        UpdateChecker checker{QUrl(address)};
        // The certificate is trusted here, so the 404 rows fail on the HTTP status alone.
        checker.setExtraCaCertificates(m_certificates);
        QCOMPARE(runCheck(checker, userInitiated), expected);
    }

    // The program's own trust is not widened: without the test certificate the server is refused.
    void untrustedCertificateFails()
    {
        // This checker is given no extra certificate, so the self-signed server must be rejected
        // during the handshake.
        writeServed("plain.json", manifest(offer("https://example.invalid/x", "")));
        UpdateChecker checker{QUrl(serverUrl("/plain.json"))};
        QCOMPARE(runCheck(checker, true), QStringList{"checkFailed"});
    }

    void secondCheckWhileBusyIgnored()
    {
        auto checker = checkerFor(manifest(offer("https://example.invalid/x", "")));
        QSignalSpy available(checker.get(), &UpdateChecker::updateAvailable);
        QSignalSpy busy(checker.get(), &UpdateChecker::busyChanged);
        // Only the first call starts a check; the two that follow arrive while the checker is
        // busy.
        checker->check(true);
        checker->check(true);
        checker->check(false);
        QVERIFY(available.wait(20000));
        // Room for a second result, which would show up as a second updateAvailable or two more
        // busyChanged.
        QTest::qWait(200);
        QCOMPARE(available.count(), 1);
        QCOMPARE(busy.count(), 2);
        const QStringList log = requestLog();
        QCOMPARE(log.size(), 1);
        // The request carries "Nuvrel/" and the current version at the end of its user agent.
        QVERIFY2(log.at(0).endsWith(" Nuvrel/2.4.9.51"), qPrintable(log.at(0)));
    }

    // Every refusal and failure leaves no installer behind and starts nothing.
    void downloadFailures_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("requested"); // empty: the offered one
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests"); // to the installer, at either server

        const QString good = sha256Hex(installerScript);
        const QString installer = serverUrl("/installer.sh");
        const QString mismatch = "The downloaded installer does not match the checksum the update "
                                 "server published. It was deleted and not started.";
        // 64 well-formed hex digits that match nothing: one request is made, and the file is
        // deleted after comparison.
        QTest::newRow("hash mismatch") << installer << QString(64, 'a') << "" << mismatch << 1;
        QTest::newRow("404") << serverUrl("/missing.sh") << good << ""
                             << "server replied" << 1;
        // An empty phrase is contained in any message, so this row only needs some failure; the
        // http target itself must never be requested, which the last check of downloadFailures
        // confirms.
        QTest::newRow("redirect from https to http")
            << serverUrl("/redirect-to-http/installer.sh") << good << ""
            << "" << 1;
        const QString http = QStringLiteral("http://127.0.0.1:%1/installer.sh").arg(m_httpPort);
        // Refused before any request, hence 0.
        QTest::newRow("http address")
            << http << good << ""
            << "The installer address " + http +
                   " is not a secure (https) address, so nothing was downloaded."
            << 0;
        QTest::newRow("no checksum") << installer << ""
                                     << ""
                                     << "The update server gave no valid checksum for " +
                                            installer + ", so nothing was downloaded."
                                     << 0;
        // 64 characters, but the last is not a hex digit, so the checksum is rejected and nothing
        // is fetched.
        QTest::newRow("checksum not 64 hex digits") << installer << good.left(63) + "g"
                                                    << ""
                                                    << "no valid checksum" << 0;
        // A checksum belongs only to the offered address, so a different requested address has
        // none.
        QTest::newRow("address not offered")
            << installer << good << serverUrl("/other/installer.sh") << "no valid checksum" << 0;
    }

    void downloadFailures()
    {
        QFETCH(QString, offered);
        QFETCH(QString, sha256);
        QFETCH(QString, requested);
        QFETCH(QString, message);
        QFETCH(int, requests);
        QString failure;
        QStringList finished;
        // An empty `requested` column means the offered address is the one asked for.
        runDownload(offered, sha256, requested.isEmpty() ? offered : requested, &failure,
                    &finished);
        // A failed QCOMPARE or QVERIFY inside runDownload returned only from the helper; the test
        // stops here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(failure.contains(message), qPrintable(failure));
        // Needed for the redirect row, whose empty phrase alone would accept an empty message.
        QVERIFY(!failure.isEmpty());
        QVERIFY(finished.isEmpty());

        QTest::qWait(300); // time for an installer that should not have started
        QDir downloads(downloadFolder());
        // Hidden files are included, so a partial download under a hidden name would be caught
        // too.
        QCOMPARE(downloads.entryList(QDir::Files | QDir::Hidden), QStringList());
        // Any request whose path does not begin with "/manifest": "https /installer.sh …" counts,
        // "https /manifest-3.json …" does not.
        QStringList installerRequests =
            requestLog().filter(QRegularExpression("^\\S+ /(?!manifest)"));
        QCOMPARE(installerRequests.size(), requests);
        // No request may ever reach the plain HTTP server.
        QVERIFY(requestLog().filter(QRegularExpression("^http ")).isEmpty());
    }

    void secondDownloadWhileRunningIgnored()
    {
        const QString url = serverUrl("/installer.sh");
        // A checksum of all 'b' is sure to mismatch, so the download ends in exactly one failure
        // once the data has arrived.
        auto checker = checkerFor(manifest(offer(url, QString(64, 'b'))));
        QCOMPARE(runCheck(*checker, false), QStringList{"updateAvailable"});
        QSignalSpy failed(checker.get(), &UpdateChecker::downloadFailed);
        checker->downloadAndInstall(url);
        QVERIFY(checker->busy());
        checker->downloadAndInstall(url);
        checker->check(true); // refused too: the checker is busy
        QVERIFY(failed.wait(20000));
        QTest::qWait(200);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(requestLog().filter(" /installer.sh ").size(), 1);
        // The manifest request of runCheck plus one installer download; the refused calls made no
        // requests.
        QCOMPARE(requestLog().size(), 2); // the manifest and one download
    }

    // A name already taken in the download folder, by a file or a link, is left as it was when
    // the download fails or is abandoned, and the file the download created is gone.
    void failedDownloadLeavesOccupantAlone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("goodChecksum");
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<bool>("abandon"); // the checker is destroyed while the data arrives

        // Four occupants times two failures give eight rows, and two abandoned rows follow.
        for (const QString occupant : {"file", "two files", "link", "dangling link"}) {
            QTest::addRow("404, %s", qPrintable(occupant))
                << "/missing.sh" << true << occupant << false;
            QTest::addRow("hash mismatch, %s", qPrintable(occupant))
                << "/installer.sh" << false << occupant << false;
        }
        // An empty occupant makes occupy() create only the victim file, so the name is free.
        QTest::newRow("abandoned, free name") << "/stalled/installer.sh" << true << "" << true;
        QTest::newRow("abandoned, link") << "/stalled/installer.sh" << true << "link" << true;
    }

    void failedDownloadLeavesOccupantAlone()
    {
        QFETCH(QString, path);
        QFETCH(bool, goodChecksum);
        QFETCH(QString, occupant);
        QFETCH(bool, abandon);
        // Occupied before the snapshot, so `before` includes the occupant and the victim file.
        occupy(QFileInfo(path).fileName(), occupant);
        const QMap<QString, QString> before = snapshot();

        const QString url = serverUrl(path);
        auto checker = checkerFor(
            manifest(offer(url, goodChecksum ? sha256Hex(installerScript) : QString(64, 'a'))));
        QCOMPARE(runCheck(*checker, false), QStringList{"updateAvailable"});
        QSignalSpy failed(checker.get(), &UpdateChecker::downloadFailed);
        checker->downloadAndInstall(url);
        if (abandon) {
            // Abandoned while the server holds back the second half of the data.
            QTRY_COMPARE_WITH_TIMEOUT(requestLog().filter(" " + path + " ").size(), 1, 20000);
            QTest::qWait(100);                            // for the first half to arrive
            QVERIFY(failed.isEmpty() && checker->busy()); // the second half never comes
            // The checker is destroyed mid-download; the snapshot must still equal `before`, so
            // its own partial file must be gone after this.
            checker.reset();
        } else {
            QVERIFY(failed.wait(20000));
        }
        QCOMPARE(snapshot(), before);
    }

    // While it is written, and before it is verified, the installer is the owner's alone and not
    // executable; the older file whose name it could not have keeps its own permissions.
    void unverifiedDownloadIsOwnerOnly()
    {
        // The name is taken, so the download is written to "installer (1).sh", the path sampled
        // below.
        occupy("installer.sh", "file");
        const QString target = QDir(downloadFolder()).filePath("installer (1).sh");
        const QString url = serverUrl("/unsized/installer.sh");
        // All 'c' never matches, so the file is sampled only while unverified, and then deleted.
        auto checker = checkerFor(manifest(offer(url, QString(64, 'c'))));
        QCOMPARE(runCheck(*checker, false), QStringList{"updateAvailable"});
        QList<QFileDevice::Permissions> seen;
        // Qt accepts a slot with fewer arguments than the signal; only the received byte count is
        // used.
        connect(checker.get(), &UpdateChecker::downloadProgress, this, [&](qint64 received) {
            if (received > 0)
                seen << (QFileInfo(target).permissions() & QFileDevice::Permissions(0x7777));
        });
        QSignalSpy failed(checker.get(), &UpdateChecker::downloadFailed);
        checker->downloadAndInstall(url);
        QVERIFY(failed.wait(20000));
        QVERIFY(!seen.isEmpty());
        for (const auto permissions : seen)
            QCOMPARE(permissions, ownerOnly);
        QVERIFY(!QFile::exists(target));
        // The older file keeps the permissions occupy() gave it.
        QCOMPARE(QFileInfo(QDir(downloadFolder()).filePath("installer.sh")).permissions() &
                     QFileDevice::Permissions(0x7777),
                 everyone);
    }

    // A verified installer is saved under a name of its own, made executable, started, and the
    // application quits; what held the name before is left as it was. Runs in a second process,
    // since the quit ends the program.
    void verifiedInstallerStartsAndQuits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<QString>("fileName"); // of the installer saved
        QTest::addColumn<bool>("sized");
        QTest::addColumn<bool>("swap");

        // Unsized rows expect a total of -1, a path ending in "/" is saved as "Nuvrel-update",
        // each taken name moves on to the first free " (n)" name, and a dangling link takes its
        // name as much as a file does.
        QTest::newRow("free name") << "/installer.sh"
                                   << ""
                                   << "installer.sh" << true << false;
        QTest::newRow("size unknown") << "/unsized/installer.sh"
                                      << ""
                                      << "installer.sh" << false << false;
        QTest::newRow("path ending with /") << "/latest/"
                                            << ""
                                            << "Nuvrel-update" << true << false;
        QTest::newRow("name taken by a file") << "/installer.sh"
                                              << "file"
                                              << "installer (1).sh" << true << false;
        QTest::newRow("name and (1) taken") << "/installer.sh"
                                            << "two files"
                                            << "installer (2).sh" << true << false;
        QTest::newRow("name taken by a link") << "/installer.sh"
                                              << "link"
                                              << "installer (1).sh" << true << false;
        QTest::newRow("name taken by a dangling link") << "/unsized/installer.sh"
                                                       << "dangling link"
                                                       << "installer (1).sh" << false << false;
        QTest::newRow("name without extension taken") << "/latest/"
                                                      << "file"
                                                      << "Nuvrel-update (1)" << true << false;
        QTest::newRow("replaced after verification") << "/installer.sh"
                                                     << ""
                                                     << "installer.sh" << true << true;
    }

    void verifiedInstallerStartsAndQuits()
    {
        QFETCH(QString, path);
        QFETCH(QString, occupant);
        QFETCH(QString, fileName);
        QFETCH(bool, sized);
        QFETCH(bool, swap);
        // The name the occupant takes must be the one the checker will try first.
        occupy(path.endsWith('/') ? "Nuvrel-update" : QFileInfo(path).fileName(), occupant);
        QMap<QString, QString> expected = snapshot();
        const QByteArray saved = swap ? impostorScript : installerScript;
        // The saved installer must be owner-runnable; in the swap row its name holds the
        // impostor's contents afterwards, while the marker must still say "genuine".
        expected.insert(fileName, "7700 " + QString::fromUtf8(saved));
        // Every row rewrites the same manifest name, so each child reads the offer for its own
        // row.
        writeServed("install.json", manifest(offer(serverUrl(path), sha256Hex(installerScript))));

        QProcess child;
        QStringList arguments{"--child", serverUrl("/install.json"), m_certificate};
        if (swap)
            arguments << "swap";
        // The same program runs again with "--child" and the arguments installChild expects.
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Exit code 0 means the checker itself ended the application; anything else shows the
        // child's output and errors.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output + child.readAllStandardError()));
        const QString target = QDir(downloadFolder()).filePath(fileName);
        QVERIFY2(output.contains("finished " + target + "\n"), qPrintable(output));
        const QStringList progress = output.split('\n').filter(QRegularExpression("^progress "));
        QVERIFY(!progress.isEmpty());
        // With a size the first progress line ends with the script's length, which is 47 bytes, as
        // in "progress 47 47".
        const QString total = sized ? QString::number(installerScript.size()) : "-1";
        QVERIFY2(progress.first().endsWith(" " + total), qPrintable(progress.first()));

        // What runs is the file that was verified, whatever has its name by now.
        QTRY_COMPARE_WITH_TIMEOUT(contents(markerPath()), QStringLiteral("genuine\n"), 20000);
        // The folder must hold exactly what it held before plus the new installer, with the
        // occupant and both outside paths unchanged.
        QCOMPARE(snapshot(), expected);
    }

  private:
    // Removed with everything in it when the test object is destroyed: certificate, key, served
    // files and log.
    QTemporaryDir m_dir;
    QDir m_root;
    QString m_log;
    QString m_certificate;
    QString m_victim;
    QString m_nowhere;
    QList<QSslCertificate> m_certificates;
    // Started once in initTestCase and killed in cleanupTestCase.
    QProcess m_server;
    int m_httpsPort = 0;
    int m_httpPort = 0;
    // Only ever increased, so manifest names never repeat within a run.
    int m_manifests = 0;
};

// installChild is passed along with the test class; verifiedInstallerStartsAndQuits reaches it by
// starting this program with "--child".
NUVREL_TEST_MAIN_WITH_CHILD(TestUpdateChecker, QCoreApplication, installChild)
#include "tst_updatechecker.moc"
