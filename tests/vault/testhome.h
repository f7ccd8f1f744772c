#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// A private home for one test program: HOME and the XDG folders point into a
// temporary folder, so no test reads or writes the real user's files. Create it
// before the application object.
class TestHome
{
public:
    TestHome()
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
        // Never reach a real desktop: the offscreen platform opens nothing.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
    }

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString scratch() const { return m_dir.path(); }

private:
    static void setDir(const char *name, const QString &path)
    {
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }

    QTemporaryDir m_dir;
};

// main() for a test class that needs the private home; App is the
// application class the test needs.
#define VAULT_TEST_MAIN(TestClass, App)                                                            \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestHome home;                                                                             \
        App app(argc, argv);                                                                       \
        app.setApplicationName(QStringLiteral("Nuvrel"));                                          \
        TestClass test(home);                                                                      \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
