/*
 * Builds the module's singleton objects once per process and registers them with the QML module,
 * along with the creatable and uncreatable native types. The objects made here are children of the
 * given parent. Five of them are also kept in file-level pointers that the accessor functions
 * return; these are null until registerQmlTypes has run. Each singleton is wrapped so that every
 * engine gets the same C++-owned object, and the Language singleton also records each engine that
 * asks for it.
 */
#include "qmlregistration.h"

#include "appbackend.h"
#include "archiveeditor.h"
#include "archivesession.h"
#include "archivetree.h"
#include "contentsmodel.h"
#include "filemodel.h"
#include "fileopener.h"
#include "filepicker.h"
#include "language.h"
#include "libraryindex.h"
#include "packcontroller.h"
#include "passwordmodel.h"
#include "preferences.h"
#include "updatechecker.h"
#include "userdataexposer.h"
#include "vaultauth.h"

#include <QJSEngine>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

// Generated with the module: declares "Nuvrel" 1.0 and no types.
void qml_register_types_Nuvrel();

namespace {

// Module name and version shared by every registration below.
constexpr const char *uri = "Nuvrel";
constexpr int major = 1;
constexpr int minor = 0;

// Set only inside registerQmlTypes; the accessors return them without a check.
PackController *packController = nullptr;
UpdateChecker *updateChecker = nullptr;
FilePicker *filePicker = nullptr;
LibraryIndex *library = nullptr;
VaultAuth *vaultAuth = nullptr;

// Registers an existing object as a singleton that every engine of the process shares and none
// deletes. (qmlRegisterSingletonInstance would tie the object to the first engine that uses it,
// for the life of the process.)
template <typename T> void registerSingletonInstance(const char *name, T *instance)
{
    // A guarded pointer: once the object is destroyed, later engines receive null rather than a
    // dangling pointer.
    QPointer<T> object(instance);
    qmlRegisterSingletonType<T>(
        uri, major, minor, name, [object](QQmlEngine *, QJSEngine *) -> T * {
            // Marked C++-owned on each request, so no engine's garbage collector deletes it.
            if (object)
                QJSEngine::setObjectOwnership(object.data(), QJSEngine::CppOwnership);
            return object.data();
        });
}

} // namespace

PackController *packControllerInstance()
{
    return packController;
}

LibraryIndex *libraryInstance()
{
    return library;
}

VaultAuth *vaultAuthInstance()
{
    return vaultAuth;
}

UpdateChecker *updateCheckerInstance()
{
    return updateChecker;
}

FilePicker *filePickerInstance()
{
    return filePicker;
}

void registerQmlTypes(QObject *parent)
{
    // Repeat calls would create a second set of objects and register the same names again.
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    // Referencing the declaration keeps it (and its static registration) in the program.
    qml_register_types_Nuvrel();

    // Registers the pointer types by name so they can travel in signals, properties and invokable
    // calls.
    qRegisterMetaType<AppBackend *>("AppBackend*");
    qRegisterMetaType<PackController *>("PackController*");
    qRegisterMetaType<UpdateChecker *>("UpdateChecker*");
    qRegisterMetaType<FileOpener *>("FileOpener*");
    qRegisterMetaType<LibraryIndex *>("LibraryIndex*");
    qRegisterMetaType<VaultAuth *>("VaultAuth*");
    qRegisterMetaType<FilePicker *>("FilePicker*");
    qRegisterMetaType<Preferences *>("Preferences*");
    qRegisterMetaType<FileModel *>("FileModel*");
    qRegisterMetaType<UserDataExposer *>("UserDataExposer*");
    qRegisterMetaType<PasswordModel *>("PasswordModel*");

    // Not kept in a file-level pointer: QML reaches it only through the singleton.
    auto *backend = new AppBackend(parent);
    registerSingletonInstance("AppBackend", backend);

    packController = new PackController(parent);
    registerSingletonInstance("PackController", packController);

    updateChecker = new UpdateChecker(parent);
    registerSingletonInstance("Updater", updateChecker);

    registerSingletonInstance("FileOpener", new FileOpener(parent));

    library = new LibraryIndex(parent);
    // Loaded before any engine can reach it through the singleton.
    library->load();
    registerSingletonInstance("Library", library);

    vaultAuth = new VaultAuth(parent);
    registerSingletonInstance("VaultAuth", vaultAuth);

    filePicker = new FilePicker(parent);
    registerSingletonInstance("FilePicker", filePicker);

    auto *preferences = new Preferences(parent);
    // A new idle time counts from now.
    QObject::connect(preferences, &Preferences::idleLockChanged, vaultAuth,
                     &VaultAuth::armIdleLock);
    registerSingletonInstance("Preferences", preferences);

    qmlRegisterType<FileModel>(uri, major, minor, "FileModel");
    qmlRegisterType<ContentsModel>(uri, major, minor, "ContentsModel");
    qmlRegisterType<ArchiveTreeModel>(uri, major, minor, "ArchiveTreeModel");
    qmlRegisterType<ArchiveSession>(uri, major, minor, "ArchiveSession");
    qmlRegisterType<ArchiveEditor>(uri, major, minor, "ArchiveEditor");
    qmlRegisterType<UserDataExposer>(uri, major, minor, "UserDataExposer");
    // QML can receive PasswordModel objects but cannot create one; the message is the error shown
    // on an attempt.
    qmlRegisterUncreatableType<PasswordModel>(
        uri, major, minor, "PasswordModel",
        QStringLiteral("PasswordModel cannot be created from QML"));

    // Each engine that uses it is retranslated when the language changes.
    qmlRegisterSingletonType<Language>(uri, major, minor, "Language",
                                       [](QQmlEngine *engine, QJSEngine *) -> Language * {
                                           Language *language = Language::instance();
                                           // Called once per engine that first resolves the
                                           // singleton, which records that engine on the
                                           // process-wide Language object.
                                           language->addEngine(engine);
                                           QJSEngine::setObjectOwnership(
                                               language, QJSEngine::CppOwnership);
                                           return language;
                                       });

    auto *userData = new UserDataExposer(parent);
    // Loaded before registration, as with the library index.
    userData->load();
    registerSingletonInstance("UserData", userData);
}
