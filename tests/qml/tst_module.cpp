// The QML module Nuvrel 1.0 as the program builds it: resources, module description, images,
// registrations and the Chinese translation beside the program.

#include "testhome.h"
#include "appbackend.h"
#include "filepicker.h"
#include "libraryindex.h"
#include "packcontroller.h"
#include "passwordmodel.h"
#include "qmlregistration.h"
#include "updatechecker.h"
#include "userdata.h"
#include "userdataexposer.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>

namespace {

// The documents the module may list, in the order the expected qmldir lines are built.
// moduleDescription checks each name against both the resources and the source tree, so a document
// added to only one of them fails there.
const QStringList documents{
    "Main",         "MainWindow",       "PasswordDialog",   "ProgressDialog",
    "ResultDialog", "OverwriteDialog",  "AboutDialog",      "PreferenceDialog", "AddPasswordDialog",
    "UpdateDialog", "DesktopVaultPage", "Tokens",           "Strings",
    "Icon",         "FileBadge",        "ChangeMasterPasswordDialog", "ContentsDialog",
    "PackPage",     "LanguageChoice",   "PasswordStrength",           "ArchiveWindow",
    "ArchiveEntryList", "ArchiveProperties", "ArchiveOpener", "SettingsDialog", "SecretField"};

// Returns the whole file, or an empty array when it cannot be opened, so a missing resource shows
// up as a failed comparison rather than an error thrown here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compiles `qml` under a qrc URL and returns the root object, owned by the caller, or null when
// the component is not ready or creation fails. When `errors` is given, the error text goes back
// to the caller for its own failure message. Without it, a failure is only logged as a warning.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml,
                                QString *errors = nullptr)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl("qrc:/test/Test.qml"));
    // create() is only called on a ready component, so a failed load yields null here instead of
    // an object.
    std::unique_ptr<QObject> object(component.isReady() ? component.create() : nullptr);
    if (errors)
        *errors = component.errorString();
    else if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

} // namespace

class TestModule : public QObject {
    Q_OBJECT

  private slots:
    // Runs once before every test slot. Both files must exist before registerQmlTypes, because
    // later slots expect the singletons to show their contents as soon as a document binds to
    // them.
    void initTestCase()
    {
        // A saved store that the UserData singleton must have loaded before any document binds.
        QDir().mkpath(UserData::folderPath());
        QFile file(UserData::filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // qCompress level -1 selects zlib's default. The later slots expect this store to give a
        // password count of 2, a first name of "one" and a lastIndex of 1.
        file.write(qCompress(QByteArray("1\none\n1-pw\ntwo\n2-pw\n"), -1));
        file.close();

        // And one vault package that the Library singleton must have loaded likewise.
        QFile package(QDir::home().filePath("saved.nvx"));
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write("package");
        package.close();
        // The package is added through a throw-away LibraryIndex before registration, and
        // vaultSingletons expects Library.count to be 1 afterwards.
        LibraryIndex().addArchive(package.fileName());

        // Registration comes after both files are written. registrationHappensOnce calls it a
        // second time to check that a repeat adds nothing.
        registerQmlTypes(qApp);
    }

    void moduleDescription()
    {
        // The expected qmldir is rebuilt line by line: three header lines, one line for each
        // document present, then the dependency. The lines are joined with newlines plus a final
        // one, and the result must match the resource byte for byte.
        QStringList expected{"module Nuvrel", "typeinfo Nuvrel.qmltypes", "prefer :/Nuvrel/"};
        for (const QString &document : documents) {
            const bool inResources = QFile::exists(":/Nuvrel/qml/" + document + ".qml");
            const bool inSources = QFile::exists(NUVREL_SOURCE_DIR "/qml/" + document + ".qml");
            // A document must be in both places or in neither, so the qmldir lists exactly the
            // source documents that ship in the resources.
            QCOMPARE(inResources, inSources);
            if (inResources)
                expected << document + " 1.0 qml/" + document + ".qml";
        }
        expected << "depends QtQuick";
        QCOMPARE(QString::fromUtf8(readAll(":/Nuvrel/qmldir")), expected.join('\n') + '\n');

        // An engine that finds the description through its import path accepts it.
        QQmlEngine engine;
        // With "qrc:/" as an import path, "import Nuvrel 1.0" resolves to the module under
        // :/Nuvrel/. The errors are collected so that a failed import is reported in the check's
        // message.
        engine.addImportPath("qrc:/");
        QString errors;
        auto object = create(engine,
                             "import QtQuick\nimport Nuvrel 1.0\n"
                             "Item { property QtObject single: UserData }\n",
                             &errors);
        QVERIFY2(object, qPrintable(errors));
    }

    void logo()
    {
        // The size check and the two probe pixels together show that the logo keeps its alpha: a
        // transparent corner and an opaque centre.
        const QImage logo(":/Nuvrel/LOGO.png");
        QCOMPARE(logo.size(), QSize(1024, 1024));
        QVERIFY(logo.hasAlphaChannel());
        QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);       // transparent corner
        QCOMPARE(qAlpha(logo.pixel(512, 512)), 255); // opaque middle
    }

    // One icon file under two names, holding ten pictures of the sizes and depths below.
    void icon()
    {
        const QByteArray ico = readAll(":/Nuvrel/Nuvrel.ico");
        // The same bytes must be stored under both resource names.
        QCOMPARE(readAll(":/icon/MAIN"), ico);
        // A six-byte header plus ten 16-byte directory entries must fit in the file before any
        // entry is read.
        QVERIFY(ico.size() > 6 + 10 * 16);
        // ICO fields are little-endian. Both helpers read at a byte offset from the start of the
        // file.
        const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
        // These are the ICO header fields: reserved 0, type 1 (icon), and an image count of 10.
        QCOMPARE(u16(0), 0);
        QCOMPARE(u16(2), 1);
        QCOMPARE(u16(4), 10);

        // Each pair is the width and the bits per pixel of one directory entry, in file order.
        // QImageReader is later expected to return the images in this same order.
        const QList<QPair<int, int>> images{{256, 32}, {128, 32}, {64, 32}, {48, 32}, {32, 32},
                                            {16, 32},  {64, 8},   {48, 8},  {32, 8},  {16, 8}};
        for (int i = 0; i < images.size(); ++i) {
            // Entry i starts right after the header, at 6 + 16·i. For example, entry 3 starts at
            // byte 54.
            const int entry = 6 + 16 * i;
            const int size = images.at(i).first, bits = images.at(i).second;
            // The width byte holds the size modulo 256, so 256 is stored as 0 and 48 is stored as
            // 48.
            QCOMPARE(int(quint8(ico.at(entry))), size % 256);
            QCOMPARE(u16(entry + 6), bits);
            // Bytes 8 and 12 of an entry hold the image's length and its offset from the file
            // start. Their sum must stay inside the file before mid() slices the data.
            const quint32 length = u32(entry + 8), offset = u32(entry + 12);
            QVERIFY(offset + length <= quint32(ico.size()));
            const QByteArray data = ico.mid(offset, length);
            // The 256-pixel image must be a PNG, checked by its signature and its decoded size.
            // The smaller images must be bitmaps.
            if (size == 256) {
                QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
                QCOMPARE(QImage::fromData(data, "PNG").size(), QSize(256, 256));
            } else {
                // In the bitmap header, the width is at byte 4 and the bit depth at byte 14. The
                // height at byte 8 is twice the size, because it counts the colour and mask halves
                // together: a 48-pixel image records 96.
                QCOMPARE(qFromLittleEndian<qint32>(data.constData() + 4), size);
                QCOMPARE(qFromLittleEndian<qint32>(data.constData() + 8), 2 * size);
                QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 14), bits);
            }
        }

        QImageReader reader(":/icon/MAIN");
        // The byte-level checks above need no plugin. Only the reader checks below depend on the
        // ico plugin, and they are skipped when it is missing.
        if (!QImageReader::supportedImageFormats().contains("ico"))
            QSKIP("Qt's ico image plugin is not installed");
        QCOMPARE(reader.imageCount(), 10);
        for (int i = 0; i < 10; ++i) {
            QVERIFY(reader.jumpToImage(i));
            QCOMPARE(reader.read().width(), images.at(i).first);
        }
    }

    void userDataSingletonIsPreloadedAndDistinct()
    {
        QQmlEngine engine;
        // `UserDataExposer {}` creates a separate instance next to the singleton, so the two can
        // be compared.
        auto root = create(engine, "import QtQuick\nimport Nuvrel 1.0\nItem {\n"
                                   "  property QtObject single: UserData\n"
                                   "  property QtObject created: UserDataExposer {}\n"
                                   "  property int singleCount: UserData.passwordModel.count\n"
                                   "  property int createdCount: created.passwordModel.count\n"
                                   "  property string firstName: UserData.passwordModel.nameAt(0)\n"
                                   "  property int lastIndex: UserData.lastIndex\n"
                                   "}\n");
        QVERIFY(root);
        auto *single = qvariant_cast<QObject *>(root->property("single"));
        auto *created = qvariant_cast<QObject *>(root->property("created"));
        QVERIFY(qobject_cast<UserDataExposer *>(single));
        QVERIFY(qobject_cast<UserDataExposer *>(created));
        QVERIFY(single != created);
        // The singleton's parent is the application object, not an engine, so its lifetime follows
        // the process.
        QCOMPARE(single->parent(), qApp);
        QCOMPARE(root->property("singleCount").toInt(), 2);
        QCOMPARE(root->property("createdCount").toInt(), 0); // its own list, not loaded yet
        QCOMPARE(root->property("firstName").toString(), QStringLiteral("one"));
        QCOMPARE(root->property("lastIndex").toInt(), 1);
        // The property's type name must read "PasswordModel*". pointerMetaTypes checks that this
        // pointer type is registered by name.
        QCOMPARE(QString(single->metaObject()
                             ->property(single->metaObject()->indexOfProperty("passwordModel"))
                             .typeName()),
                 QStringLiteral("PasswordModel*"));
    }

    // Every engine of the process sees the same singletons, and none deletes them.
    void singletonsSharedByEngines()
    {
        // A QPointer turns null if its object is deleted, so the check after the block shows
        // whether destroying the first engine took the singleton with it.
        QPointer<QObject> first;
        {
            QQmlEngine engine;
            auto root = create(engine, "import QtQuick\nimport Nuvrel 1.0\n"
                                       "Item { property QtObject single: UserData }\n");
            QVERIFY(root);
            first = qvariant_cast<QObject *>(root->property("single"));
        }
        QVERIFY(first);
        // Two engines alive at the same time must both receive the object the first engine saw,
        // with the two passwords loaded in initTestCase.
        QQmlEngine engine, beside;
        const QByteArray qml = "import QtQuick\nimport Nuvrel 1.0\n"
                               "Item { property QtObject single: UserData\n"
                               "       property int count: UserData.passwordModel.count }\n";
        auto root = create(engine, qml);
        auto other = create(beside, qml);
        QVERIFY(root && other);
        QCOMPARE(qvariant_cast<QObject *>(root->property("single")), first.data());
        QCOMPARE(qvariant_cast<QObject *>(other->property("single")), first.data());
        QCOMPARE(other->property("count").toInt(), 2);
    }

    void passwordModelIsUncreatable()
    {
        QQmlEngine engine;
        QString errors;
        // PasswordModel is registered in the module, but only as a type that cannot be created.
        // The component must fail with that reason and produce no object.
        auto object = create(engine, "import Nuvrel 1.0\nPasswordModel {}\n", &errors);
        QVERIFY(!object);
        QVERIFY2(errors.contains("PasswordModel cannot be created from QML"), qPrintable(errors));
    }

    void creatableTypesAndSingletons()
    {
        QQmlEngine engine;
        // FileModel is created per document. AppBackend, PackController and Updater are reached as
        // singletons.
        auto root = create(
            engine, "import QtQuick\nimport Nuvrel 1.0\nItem {\n"
                    "  property QtObject files: FileModel {}\n"
                    "  property QtObject backend: AppBackend\n"
                    "  property QtObject controller: PackController\n"
                    "  property QtObject updater: Updater\n"
                    "  property bool updaterBusy: Updater.busy\n"
                    "  property int count: files.count\n"
                    "  property int passwordLength: AppBackend.generateRandomPassword().length\n"
                    "}\n");
        QVERIFY(root);
        QVERIFY(qvariant_cast<QObject *>(root->property("files"))->inherits("FileModel"));
        QCOMPARE(root->property("count").toInt(), 0);
        // A generated password has 16 characters; tst_appbackend checks the same length over many
        // draws.
        QCOMPARE(root->property("passwordLength").toInt(), 16);
        auto *backend = qvariant_cast<QObject *>(root->property("backend"));
        QVERIFY(qobject_cast<AppBackend *>(backend));
        QCOMPARE(backend->parent(), qApp);
        auto *controller = qvariant_cast<QObject *>(root->property("controller"));
        QVERIFY(controller);
        // QML must receive the very object that packControllerInstance() returns to C++ code, not
        // a second controller.
        QCOMPARE(controller, packControllerInstance());
        QCOMPARE(controller->parent(), qApp);
        auto *updater = qvariant_cast<QObject *>(root->property("updater"));
        QVERIFY(qobject_cast<UpdateChecker *>(updater));
        QCOMPARE(updater, updateCheckerInstance());
        QCOMPARE(updater->parent(), qApp);
        // A freshly created checker reports that it is not busy.
        QCOMPARE(root->property("updaterBusy").toBool(), false);
    }

    void vaultSingletons()
    {
        QQmlEngine engine;
        auto root = create(engine, "import QtQuick\nimport Nuvrel 1.0\nItem {\n"
                                   "  property QtObject opener: FileOpener\n"
                                   "  property QtObject library: Library\n"
                                   "  property QtObject auth: VaultAuth\n"
                                   "  property QtObject picker: FilePicker\n"
                                   "  property int libraryCount: Library.count\n"
                                   "}\n");
        QVERIFY(root);
        // Each pair is a QML property name and the class it must inherit. inherits() compares
        // meta-object class names, so a subclass would also pass.
        const QList<QPair<const char *, const char *>> singletons{{"opener", "FileOpener"},
                                                                  {"library", "LibraryIndex"},
                                                                  {"auth", "VaultAuth"},
                                                                  {"picker", "FilePicker"}};
        for (const auto &[property, className] : singletons) {
            auto *object = qvariant_cast<QObject *>(root->property(property));
            // The property name doubles as the failure message, showing which singleton was
            // missing or of the wrong class.
            QVERIFY2(object && object->inherits(className), property);
            QCOMPARE(object->parent(), qApp);
        }
        QCOMPARE(root->property("libraryCount").toInt(), 1); // loaded before any document
        QCOMPARE(qvariant_cast<QObject *>(root->property("picker")), filePickerInstance());
    }

    void pointerMetaTypes()
    {
        // Each pointer type must be found by its name in QMetaType.
        for (const char *name :
             {"AppBackend*", "PackController*", "UpdateChecker*", "FileOpener*", "LibraryIndex*",
              "VaultAuth*", "FilePicker*", "FileModel*", "UserDataExposer*", "PasswordModel*"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }

    void registrationHappensOnce()
    {
        // The application's child count shows whether a second registration created new singletons
        // parented to qApp.
        const auto before = qApp->children().size();
        PackController *controller = packControllerInstance();
        registerQmlTypes(qApp);
        QCOMPARE(qApp->children().size(), before);
        // The controller must be the same object as before the second registration.
        QCOMPARE(packControllerInstance(), controller);
    }

    void chineseTranslationBesideProgram()
    {
        QTranslator translator;
        // NUVREL_QM_FILE is the compiled translation installed beside the program, and its path is
        // printed when loading fails.
        QVERIFY2(translator.load(NUVREL_QM_FILE), NUVREL_QM_FILE);
        // One message is checked from each of three contexts: UserData, AppBackend and FileModel.
        QCOMPARE(translator.translate("UserData", "Password Name"), QStringLiteral("密码名称"));
        QCOMPARE(translator.translate("AppBackend", "Select files to pack"),
                 QStringLiteral("选择要打包的文件"));
        QCOMPARE(translator.translate("FileModel", "Folder"), QStringLiteral("文件夹"));

        // Every source text has its translation.
        const QByteArray ts = readAll(NUVREL_SOURCE_DIR "/translations/Nuvrel_zh_CN.ts");
        // Requiring a <context> element keeps an empty or unreadable .ts file from passing the
        // next check with nothing in it.
        QVERIFY(ts.contains("<context>"));
        // lupdate marks untranslated messages with type="unfinished", so none may remain.
        QVERIFY(!ts.contains("type=\"unfinished\""));
    }
};

NUVREL_TEST_MAIN(TestModule, QApplication)
#include "tst_module.moc"
