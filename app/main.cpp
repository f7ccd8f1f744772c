#include "fileopenfilter.h"
#include "language.h"
#include "launchmode.h"
#include "nvx.h"
#include "preferences.h"
#include "programpath.h"
#include "qmlregistration.h"
#include "accessiblestates.h"
#include "dialogcentring.h"
#include "returnkey.h"
#include "settingsstore.h"
#include "shellflow.h"
#include "userdata.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTimer>

namespace {

// The path the file-manager integration starts the program by.
QString programPath(const char *argv0)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(argv0);
#else
    // argv[0] may be relative or a bare name found on PATH; the integration needs the real file.
    Q_UNUSED(argv0);
    return QCoreApplication::applicationFilePath();
#endif
}

// Touch layout: a document created in the root context and exposed under `name`.
void exposeDocument(QQmlApplicationEngine &engine, const char *document, const char *name)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Nuvrel/qml/%1").arg(document)));
    QObject *object = component.create(engine.rootContext());
    if (!object)
        qWarning().noquote() << QStringLiteral("Failed to create %1:").arg(document)
                             << component.errorString();
    else
        object->setParent(&engine);
    engine.rootContext()->setContextProperty(QString::fromLatin1(name), object);
}

void checkForUpdatesSilently(QApplication &app)
{
    // The update checker is one of the singletons, a child of the application object.
    const QObjectList children = app.children();
    for (QObject *child : children) {
        if (child->inherits("UpdateChecker")) {
            QMetaObject::invokeMethod(child, "check", Q_ARG(bool, false));
            return;
        }
    }
}

// `archive` set: only an archive window for it, which ends the program when it closes.
int runWindowMode(QApplication &app, const QString &archive = QString())
{
    QApplication::setQuitOnLastWindowClosed(true);
    registerQmlTypes(&app);

    QQmlApplicationEngine engine;
    const bool touchLayout = qEnvironmentVariableIsSet("NUVREL_MOBILE");
    QUrl mainDocument(QStringLiteral("qrc:/Nuvrel/qml/Main.qml"));
    if (touchLayout) {
        QQuickStyle::setStyle(QStringLiteral("iOS"));
        exposeDocument(engine, "Tokens.qml", "Theme");
        exposeDocument(engine, "Strings.qml", "Str");
        app.installEventFilter(new FileOpenFilter(&app));
        mainDocument = QUrl(QStringLiteral("qrc:/Nuvrel/qml/MobileApp.qml"));
    }

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainDocument](QObject *object, const QUrl &url) {
            if (!object && url == mainDocument)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    if (!archive.isEmpty()) {
        mainDocument = QUrl(QStringLiteral("qrc:/Nuvrel/qml/ArchiveWindow.qml"));
        engine.setInitialProperties({{QStringLiteral("openOnStart"), archive}});
    }
    engine.load(mainDocument);
    // Once more with the engine known: the Qt translations it installed go in English.
    Language::instance()->addEngine(&engine);
    Language::instance()->apply();
    // A code page the user named for names stored without one holds for every archive.
    Preferences::applyNameEncoding();

    if (!touchLayout && archive.isEmpty())
        QTimer::singleShot(2500, &app, [&app] { checkForUpdatesSilently(app); });

    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    nvx::readLocalTimeZoneOnce(); // before any thread: the environment is not thread-safe
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Zip names written without an encoding are read as the program's language writes them.
    nvx::setNameEncoding(nvx::nameEncodingForLocale(QLocale().name().toUtf8().constData()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvrel"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.9.51"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/MAIN")));
    ReturnClicksButtons::install(&app);
    accessiblestates::install();
    DialogCentring::install(&app);

    rememberProgramPath(programPath(argv[0]));
    Language::instance()->apply();
    UserData::instance()->load();
    // A saved-password file that cannot be read is kept and left alone; the user hears of it once.
    if (const QString notice = UserData::instance()->takeDamageNotice(); !notice.isEmpty())
        QMessageBox::warning(nullptr, QApplication::applicationName(), notice);
    QObject::connect(UserData::instance(), &UserData::saveRefused, &app, [](const QString &message) {
        QMessageBox::warning(nullptr, QApplication::applicationName(), message);
    });
    QApplication::setQuitOnLastWindowClosed(false);

    const LaunchRequest request = parseCommandLine(QApplication::arguments());
    if (request.mode == LaunchRequest::Window)
        return runWindowMode(app);
    if (request.mode == LaunchRequest::Browse)
        return runWindowMode(app, request.archive);
    return runShellLaunched(&app, request);
}
