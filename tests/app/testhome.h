#pragma once

// A temporary home for a whole test program, set before the application object exists so that
// the stores (saved passwords, settings, the program-path record) stay out of the user's own.

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

class TestHome {
  public:
    TestHome()
    {
        const QByteArray home = m_dir.path().toUtf8();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("TMPDIR", home);
    }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};
