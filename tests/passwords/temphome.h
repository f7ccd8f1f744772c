#pragma once

// A temporary home folder for a whole test program, set up before the application object so
// that nothing a test does reaches the developer's own files.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

class TempHome {
  public:
    TempHome()
    {
        const QByteArray home = m_dir.path().toUtf8();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        QStandardPaths::setTestModeEnabled(true);
    }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};

// main() for a QtTest class run against a temporary home. The home is a function-local static
// created first, so it outlives the user data store (another static), which saves on
// destruction. `App` is QCoreApplication or QApplication (the latter on the offscreen platform).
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
        static TempHome home;                                                                      \
        App app(argc, argv);                                                                       \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

inline int noChild(const QStringList &)
{
    return 2;
}

#define NUVREL_TEST_MAIN(TestClass, App) NUVREL_TEST_MAIN_WITH_CHILD(TestClass, App, noChild)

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
