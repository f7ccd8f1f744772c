// The command line's decisions: launch mode, arguments, destination names, the program-path
// record, and the forms that end the real program at once.

#include "launchmode.h"
#include "programpath.h"
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// One line per request, so that a table row states everything the flow will use.
QString describe(const LaunchRequest &r)
{
    // Each mode prints only the fields it uses. For example, a Pack of /w/a and /w/b into /w as
    // .7z with a password prompt reads "pack [/w/a|/w/b] into [/w] as [.7z] asking".
    switch (r.mode) {
    case LaunchRequest::Window:
        return QStringLiteral("window");
    case LaunchRequest::Quit:
        return QStringLiteral("quit");
    case LaunchRequest::Browse:
        return QStringLiteral("open [%1]").arg(r.archive);
    case LaunchRequest::Extract:
        return QStringLiteral("extract [%1] into [%2]").arg(r.archive, r.folder);
    case LaunchRequest::ExtractBatch:
        return QStringLiteral("batch [%1] into [%2]%3")
            .arg(r.archives.join(QLatin1Char('|')), r.folder,
                 r.subfolder ? QStringLiteral(" subfolders") : QString());
    case LaunchRequest::Pack:
        return QStringLiteral("pack [%1] into [%2] as [%3]%4")
            .arg(r.files.join(QLatin1Char('|')), r.folder, r.extension,
                 r.askPassword ? QStringLiteral(" asking") : QString());
    }
    // Reached only for a mode outside the cases above; an empty string never matches a table row.
    return {};
}

// Creates or truncates an empty file. A failed open records a test failure and returns from this
// helper only.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    void decisions_data();
    void decisions();
    void destinations_data();
    void destinations();
    void packageNames_data();
    void packageNames();
    void programPathKeepsFirstLocation();
    void programEndsAtOnce_data();
    void programEndsAtOnce();
    void programPathSurvivesAnotherLocation();

  private:
    // One temporary folder per test object: destinations_data builds its tree here,
    // programPathKeepsFirstLocation works in it, and programPathSurvivesAnotherLocation copies the
    // program into it.
    QTemporaryDir m_dir;
    QString dir(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }
};

void CommandLineTest::decisions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("none") << QStringList{} << "window";
    // Two arguments match no form, so the plain window opens.
    QTest::newRow("two arguments are ignored") << QStringList{"-p", "/w"} << "window";
    QTest::newRow("package") << QStringList{"/data/x.nvx"} << "extract [/data/x.nvx] into [/data]";
    QTest::newRow("zip, upper case")
        << QStringList{"/data/X.ZIP"} << "extract [/data/X.ZIP] into [/data]";
    // The archive stays relative as given, while the destination is the absolute current folder.
    QTest::newRow("relative archive: its absolute folder")
        << QStringList{"x.nvx"}
        << QStringLiteral("extract [x.nvx] into [%1]").arg(QDir::currentPath());
    QTest::newRow("single 7z") << QStringList{"/data/X.7z"} << "open [/data/X.7z]";
    // Only the last suffix decides the archive type, so ".zip" followed by ".txt" is not an
    // archive and the program quits.
    QTest::newRow("single suffix only inside") << QStringList{"/data/a.zip.txt"} << "quit";
    QTest::newRow("--open a package") << QStringList{"--open", "/data/x.nvx"} << "open [/data/x.nvx]";
    QTest::newRow("--open, relative")
        << QStringList{"--open", "x.tar.gz"}
        << QStringLiteral("open [%1/x.tar.gz]").arg(QDir::currentPath());
    // -p takes the folder and then the files, packs as .nvx and asks for a password, as -z does
    // with .zip.
    QTest::newRow("-p") << QStringList{"-p", "/w", "/w/a.txt", "/w/b.txt"}
                        << "pack [/w/a.txt|/w/b.txt] into [/w] as [.nvx] asking";
    QTest::newRow("-z") << QStringList{"-z", "/w", "/w/a.txt"}
                        << "pack [/w/a.txt] into [/w] as [.zip] asking";
    // For -pk the arguments are extension, password flag, folder, then files. Only "1" turns on
    // the prompt, as the "yes" row shows.
    QTest::newRow("-pk without password") << QStringList{"-pk", ".tar.gz", "0", "/w", "/w/photos"}
                                          << "pack [/w/photos] into [/w] as [.tar.gz]";
    QTest::newRow("-pk with password") << QStringList{"-pk", ".7z", "1", "/w", "/w/a", "/w/b"}
                                       << "pack [/w/a|/w/b] into [/w] as [.7z] asking";
    QTest::newRow("-pk flag other than 1")
        << QStringList{"-pk", ".zip", "yes", "/w", "/w/a"} << "pack [/w/a] into [/w] as [.zip]";
    // -pk needs at least one file after the folder; four or fewer arguments end the program.
    QTest::newRow("-pk with four arguments") << QStringList{"-pk", ".tar.gz", "0", "/w"} << "quit";
    QTest::newRow("-pk with three arguments") << QStringList{"-pk", ".tar.gz", "1"} << "quit";
    QTest::newRow("-x ignores what follows A")
        << QStringList{"-x", "/out", "/a/x.rar", "/a/y.rar"} << "extract [/a/x.rar] into [/out]";
    QTest::newRow("-xc") << QStringList{"-xc", "/out", "/a/x.zip", "/a/y.nvx"}
                         << "batch [/a/x.zip|/a/y.nvx] into [/out]";
    QTest::newRow("-xs") << QStringList{"-xs", "/out", "/a/x.zip", "/a/y.7z", "/a/z.nvx"}
                         << "batch [/a/x.zip|/a/y.7z|/a/z.nvx] into [/out] subfolders";
    QTest::newRow("switches are case-sensitive") << QStringList{"-P", "/w", "/w/a"} << "quit";
    QTest::newRow("switches are whole arguments") << QStringList{"-pkx", "/w", "/w/a"} << "quit";
    QTest::newRow("unknown switch") << QStringList{"--help", "a", "b"} << "quit";
    // Only the folder is trimmed. File paths and the extension keep their spaces, so " .zip" stays
    // as it is.
    QTest::newRow("D trimmed, paths and E kept")
        << QStringList{"-pk", " .zip", "0", "  /w x \t", " /w/a b "}
        << "pack [ /w/a b ] into [/w x] as [ .zip]";
    QTest::newRow("D trimmed for extraction")
        << QStringList{"-xs", " /out ", " /a/x.zip"} << "batch [ /a/x.zip] into [/out] subfolders";
}

void CommandLineTest::decisions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // A program path goes first, as argv[0] would, so parsing starts after it.
    QCOMPARE(describe(parseCommandLine(QStringList{"/opt/nuvrel/Nuvrel"} + arguments)), expected);
}

void CommandLineTest::destinations_data()
{
    // What exists beside the archives and in the pack folder.
    QVERIFY(m_dir.isValid());
    // Fixture: A/data and A/data (1) are taken folders; B/data is a file; D/Work holds a file
    // Work.nvx and a folder Work (1).nvx.
    for (const char *folder : {"A/data", "A/data (1)", "B", "C/Work", "D/Work", "E/report.tar"})
        QVERIFY(QDir().mkpath(dir(QLatin1String(folder))));
    touch(dir("B/data"));                               // a plain file does not take the name
    touch(dir("D/Work/Work.nvx"));                      // a file takes it
    QVERIFY(QDir().mkpath(dir("D/Work/Work (1).nvx"))); // and so does a folder
    touch(dir("C/Work/a.txt"));

    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // Both data and data (1) exist as folders, so counting reaches (2).
    QTest::newRow("two folders taken") << QStringList{dir("A/data.nvx")} << dir("A/data (2)");
    // B/data is a file, and only folders block an extraction name.
    QTest::newRow("a file is not a folder") << QStringList{dir("B/data.nvx")} << dir("B/data");
    QTest::newRow("-x into D") << QStringList{"-x", dir("B"), dir("A/data.zip")} << dir("B/data");
    // Only the last suffix is dropped: report.tar.gz becomes report.tar.
    QTest::newRow("complete base name")
        << QStringList{"-x", dir("C"), "/x/report.tar.gz"} << dir("C/report.tar");
    QTest::newRow("complete base name taken")
        << QStringList{"-x", dir("E"), "/x/report.tar.gz"} << dir("E/report.tar (1)");
    QTest::newRow("several items: the folder's name")
        << QStringList{"-p", dir("C/Work"), dir("C/Work/a.txt"), dir("C/Work/b.txt")}
        << dir("C/Work/Work.nvx");
    QTest::newRow("one item: its name")
        << QStringList{"-p", dir("C/Work"), dir("C/Work/a.txt")} << dir("C/Work/a.nvx");
    QTest::newRow("-pk tar.gz of a folder")
        << QStringList{"-pk", ".tar.gz", "0", dir("C/Work"), dir("C/Work/photos")}
        << dir("C/Work/photos.tar.gz");
    // Only .nvx names are taken in D/Work, so the .zip name is free.
    QTest::newRow("file and folder taken")
        << QStringList{"-z", dir("D/Work"), "x", "y"} << dir("D/Work/Work.zip");
    // A file takes Work.nvx and a folder takes Work (1).nvx, so the next free name is Work
    // (2).nvx.
    QTest::newRow("taken names counted up")
        << QStringList{"-p", dir("D/Work"), "x", "y"} << dir("D/Work/Work (2).nvx");
    QTest::newRow("trailing separator")
        << QStringList{"-p", dir("C/Work") + "/", "x", "y"} << dir("C/Work/Work.nvx");
    QTest::newRow("trimmed folder")
        << QStringList{"-p", "  " + dir("C/Work") + " ", "x", "y"} << dir("C/Work/Work.nvx");
    // An empty folder argument falls back to the home folder, which TestHome points at a temporary
    // folder.
    QTest::newRow("empty folder: home")
        << QStringList{"-p", "", "/x/notes.txt"} << QDir::homePath() + "/notes.nvx";
#ifdef Q_OS_WIN
    QTest::newRow("drive root named by its letter")
        << QStringList{"-p", "D:\\", "x", "y"} << "D:/D.nvx";
#else
    // A root without a drive letter has no character that could name a file.
    QTest::newRow("root") << QStringList{"-p", "/", "x", "y"} << "/archive.nvx";
#endif
}

void CommandLineTest::destinations()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const LaunchRequest request = parseCommandLine(QStringList{"Nuvrel"} + arguments);
    // Packing and extraction compute their destinations separately, so the mode picks which one is
    // checked.
    QCOMPARE(request.mode == LaunchRequest::Pack ? packDestination(request)
                                                 : extractDestination(request),
             expected);
}

void CommandLineTest::packageNames_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder") << QStringList{"/w/photos"} << "photos";
    QTest::newRow("last suffix only") << QStringList{"/w/report.tar.gz"} << "report.tar";
    // Several items give no name of their own, which is the empty string.
    QTest::newRow("several") << QStringList{"/w/a.txt", "/w/b.txt"} << "";
}

void CommandLineTest::packageNames()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QCOMPARE(packageNameFor(files), expected);
}

void CommandLineTest::programPathKeepsFirstLocation()
{
    const QString before = QDir::currentPath();
    // Working inside the temporary folder means a store created relative to the working folder
    // would show up here and be caught by the HKEY* check below.
    QVERIFY(QDir::setCurrent(m_dir.path()));

    // Storing a blank value first tests that empty counts as missing, so the first remembered path
    // is written and the second call leaves it in place.
    openProgramPathStore()->setValue(programPathKey(), QString()); // empty counts as missing
    rememberProgramPath(QStringLiteral("/first/Nuvrel"));
    rememberProgramPath(QStringLiteral("/second/Nuvrel"));
    QCOMPARE(openProgramPathStore()->value(programPathKey()).toString(),
             QStringLiteral("/first/Nuvrel"));

    // A per-user file of our own, not one named after a registry path in the working folder.
    const QString file = openProgramPathStore()->fileName();
    // XDG_CONFIG_HOME was set by TestHome, so the store belongs to this test's temporary home.
    QVERIFY2(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"), qPrintable(file));
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(QDir().entryList(QStringList{"HKEY*"}), QStringList{});
    QVERIFY(QDir::setCurrent(before));
}

void CommandLineTest::programEndsAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("touchLayout");
    QTest::addColumn<int>("exitCode");

    // The quit forms end with exit code 0; the touch layout fails its load check and exits with
    // 255.
    QTest::newRow("-pk with four arguments")
        << QStringList{"-pk", ".tar.gz", "0", dir()} << false << 0;
    QTest::newRow("unknown switch") << QStringList{"-q", dir(), dir()} << false << 0;
    // The touch layout's main document is not among the resources: the load check ends it.
    QTest::newRow("touch layout") << QStringList{} << true << 255;
}

void CommandLineTest::programEndsAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, touchLayout);
    QFETCH(int, exitCode);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The touch layout is chosen by the variable merely existing, even with an empty value.
    // Removing it otherwise keeps an inherited setting from switching the layout.
    if (touchLayout)
        env.insert(QStringLiteral("NUVREL_MOBILE"), QString()); // set, also when empty
    else
        env.remove(QStringLiteral("NUVREL_MOBILE"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(NUVREL_APP), arguments);
    QVERIFY(program.waitForFinished(-1));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
}

void CommandLineTest::programPathSurvivesAnotherLocation()
{
    // Removes the record and syncs it, then drops the store, so the child process starts with no
    // path and the next read opens a fresh store.
    auto store = openProgramPathStore();
    store->remove(programPathKey());
    store->sync();
    store.reset();

    const auto runFrom = [](const QString &path) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        // "-q" is an unknown switch, so the run ends at once with code 0 while leaving the
        // program-path record behind.
        program.start(path, QStringList{"-q", "/x", "/x/X.7z"});
        return program.waitForFinished(-1) && program.exitCode() == 0;
    };
    // The expected record is the built program's canonical path.
    const QString program = QFileInfo(QStringLiteral(NUVREL_APP)).canonicalFilePath();
    QVERIFY(runFrom(program));
    QCOMPARE(openProgramPathStore()->value(programPathKey()).toString(), program);

    QVERIFY(QDir().mkpath(dir("elsewhere")));
    const QString copy = dir("elsewhere/Nuvrel");
    QVERIFY(QFile::copy(program, copy));
    QVERIFY(runFrom(copy));
    // Running the copy from elsewhere leaves the first recorded location unchanged.
    QCOMPARE(openProgramPathStore()->value(programPathKey()).toString(), program);
}

int main(int argc, char **argv)
{
    // Static and created before the application object, so the environment variables are in place
    // before any store or standard path is read.
    static TestHome home(TestHome::Paths::Shared);
    QCoreApplication app(argc, argv);
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
