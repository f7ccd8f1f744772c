// A temporary home for the Qt-side targets, so no input reaches real files.
#pragma once

#include <QByteArray>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace fuzz {

inline void useTemporaryHome()
{
    static QTemporaryDir home;
    const QByteArray path = home.path().toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    QStandardPaths::setTestModeEnabled(true);
}

} // namespace fuzz
