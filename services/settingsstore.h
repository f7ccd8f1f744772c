#pragma once

#include <QSettings>

#include <memory>

// The per-user settings store: Qt's native format at user scope, organisation "Nuvrel Labs",
// application "Nuvrel". On Linux that is "$XDG_CONFIG_HOME/Nuvrel Labs/Nuvrel.conf"
// (~/.config by default). A fresh object is opened for every operation.
namespace settingsstore {

inline constexpr char organizationName[] = "Nuvrel Labs";
inline constexpr char applicationName[] = "Nuvrel";

std::unique_ptr<QSettings> open();

// As open(), but where the store is a file, it is made owner-only first: created so (with its
// folder) when missing, narrowed when another writer left it open to others. The vault keeps its
// verifier here. QSettings replaces the file atomically and keeps the permissions it finds.
std::unique_ptr<QSettings> openForWriting();

} // namespace settingsstore
