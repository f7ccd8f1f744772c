#pragma once

class QObject;
class FilePicker;
class LibraryIndex;
class VaultAuth;
class PackController;
class UpdateChecker;

// Creates the module's singleton instances (children of `parent`, the application object) and
// registers the native types of the QML module Nuvrel 1.0. Does its work once per process;
// later calls return at once.
void registerQmlTypes(QObject *parent);

// The controller that the shell-launched flow drives; null before registerQmlTypes.
PackController *packControllerInstance();

// The vault's library, which the shell-launched flow records its packages in; null before
// registerQmlTypes.
LibraryIndex *libraryInstance();
// The vault's master-password guard; null before registerQmlTypes.
VaultAuth *vaultAuthInstance();

// The checker that the program entry runs the silent start-up check on; null before
// registerQmlTypes.
UpdateChecker *updateCheckerInstance();

// The picker that receives files the system opens with the program; null before registerQmlTypes.
FilePicker *filePickerInstance();
