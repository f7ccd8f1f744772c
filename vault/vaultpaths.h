#pragma once

#include <QString>

// Where the vault keeps its files: the program's data folder (library.json,
// vault.key and their locks). Both the library and the keys ask here, so
// neither depends on the other for a path.
namespace vaultpaths {

// The program's data folder, made when missing.
QString dataFolder();
QString indexFile();   // library.json
QString keyFile();     // vault.key

} // namespace vaultpaths
