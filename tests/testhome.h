#pragma once

// A private home for a whole test program: HOME, the XDG folders and TMPDIR point into one
// temporary folder, so nothing a test does reaches the developer's own files. Create it before
// the application object (the stores resolve their paths once).

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

class TestHome {
  public:
    // Test: Qt's test-mode locations, for tests that only use the stores in-process.
    // Shared: the ordinary locations, for tests that compare files with a program they start.
    enum class Paths { Test, Shared };

    explicit TestHome(Paths paths = Paths::Test)
    {
        if (!m_dir.isValid()) {
            std::fprintf(stderr, "cannot create a temporary home\n");
            std::exit(1);
        }
        const QString root = m_dir.path();
        setDir("HOME", root + QStringLiteral("/home"));
        setDir("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
        setDir("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
        setDir("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
        setDir("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
        setDir("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setDir("TMPDIR", root + QStringLiteral("/tmp"));
        // Never reach a real desktop unless the test asked for a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (paths == Paths::Test)
            QStandardPaths::setTestModeEnabled(true);
    }

    // The home folder.
    QString path() const { return m_dir.path() + QStringLiteral("/home"); }
    // The folder holding the home, the runtime folder and TMPDIR: room for files outside home.
    QString scratch() const { return m_dir.path(); }

  private:
    static void setDir(const char *name, const QString &path)
    {
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    }

    QTemporaryDir m_dir;
};

// main() for a QtTest class run in a private home. The home is a function-local static created
// first, so it outlives the user data store (another static), which saves on destruction. `App`
// is QCoreApplication or QApplication (the latter on the offscreen platform).
//
// Started with "--child" as its first argument, the program instead runs `child(arguments)` in
// the home it inherited: a test's second process, sharing the first one's files.
#define NUVREL_TEST_MAIN_WITH_CHILD(TestClass, App, child)                                         \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {                                        \
            QStandardPaths::setTestModeEnabled(true);                                              \
            App app(argc, argv);                                                                   \
            return child(app.arguments().mid(2));                                                  \
        }                                                                                          \
        static TestHome home;                                                                      \
        App app(argc, argv);                                                                       \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

inline int noChild(const QStringList &)
{
    return 2;
}

#define NUVREL_TEST_MAIN(TestClass, App) NUVREL_TEST_MAIN_WITH_CHILD(TestClass, App, noChild)

// main() for a test class that takes the home in its constructor, with the application named as
// the program is (the vault's folders carry the name).
#define NUVREL_TEST_MAIN_WITH_HOME(TestClass, App)                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        static TestHome home;                                                                      \
        App app(argc, argv);                                                                       \
        app.setApplicationName(QStringLiteral("Nuvrel"));                                          \
        TestClass test(home);                                                                      \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Runs this test program again as a child process (see above) and returns its exit code and
// standard output.
inline int runChild(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// The files below a folder holding any of the passwords, as UTF-8 or UTF-16 (either order), in
// their bytes or, for a compressed one (the saved-password store), in what it uncompresses to.
inline QStringList filesHolding(const QString &folder, const QStringList &passwords)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (content.size() > 4 && content.size() < (1 << 20))
            content += qUncompress(content);
        for (const QString &password : passwords) {
            QByteArray utf16le(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
            QByteArray utf16be = utf16le;
            for (qsizetype i = 0; i + 1 < utf16be.size(); i += 2)
                std::swap(utf16be[i], utf16be[i + 1]);
            if (content.contains(password.toUtf8()) || content.contains(utf16le) ||
                content.contains(utf16be))
                found << path;
        }
    }
    return found;
}
