#include "fileopenfilter.h"
#include "launchmode.h"
#include "nvx.h"
#include "programpath.h"
#include "qmlregistration.h"
#include "dialogcentring.h"
#include "returnkey.h"
#include "settingsstore.h"
#include "shellflow.h"
#include "userdata.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTimer>
#include <QTranslator>

namespace {

// Qt's own texts (the buttons of message boxes and choosers) in the language the program's
// texts are shown in, so that "OK" never stands beside Chinese texts.
void installQtTranslations(QApplication &app, const QString &locale)
{
    auto *qtTranslator = new QTranslator(&app);
    const QString qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qt_<locale> names the catalogues of every Qt module (qtbase, qtdeclarative, ...).
    if (qtTranslator->load(QStringLiteral("qt_") + locale, qtDir)) {
        QApplication::installTranslator(qtTranslator);
        qDebug() << "Qt translations loaded from:" << qtDir;
    } else {
        delete qtTranslator;
    }
}

// Whether the program's texts are Chinese.
bool installTranslations(QApplication &app)
{
    // The Chinese file is the only translation of the program's texts, tried whatever the
    // system language, unless the user chose English in the language setting.
    if (settingsstore::open()->value(QStringLiteral("i18n/langPref")).toString()
        == QLatin1String("en")) {
        qDebug() << "Using the English source texts (language setting)";
        return false;
    }
    // Lives as long as the process.
    auto *appTranslator = new QTranslator(&app);
    const QString appDir = QCoreApplication::applicationDirPath();
    if (appTranslator->load(QStringLiteral("Nuvrel_zh_CN"), appDir, QStringLiteral("_"),
                            QStringLiteral(".qm"))) {
        installQtTranslations(app, QStringLiteral("zh_CN"));
        QApplication::installTranslator(appTranslator);
        qDebug() << "Application translations loaded from:" << appDir;
        qDebug() << "Using Chinese translations";
        return true;
    }
    qDebug() << "Failed to load translations from:" << appDir;
    qDebug() << "Looking for Nuvrel_zh_CN.qm in:" << appDir;
    return false;
}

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
int runWindowMode(QApplication &app, bool chinese, const QString &archive = QString())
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
    // The engine installs Qt's translations for the default locale, which is Chinese whatever
    // the language of the program's texts; in English they would put "是" beside "Delete".
    if (!chinese) {
        const auto translators = engine.findChildren<QTranslator *>(Qt::FindDirectChildrenOnly);
        for (QTranslator *translator : translators)
            QCoreApplication::removeTranslator(translator);
    }

    if (!touchLayout && archive.isEmpty())
        QTimer::singleShot(2500, &app, [&app] { checkForUpdatesSilently(app); });

    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Zip names written without an encoding are read as the program's language writes them.
    nvx::setNameEncoding(nvx::nameEncodingForLocale(QLocale().name().toUtf8().constData()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvrel"));
    QApplication::setApplicationVersion(QStringLiteral("2.4.9.51"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/MAIN")));
    ReturnClicksButtons::install(&app);
    DialogCentring::install(&app);

    rememberProgramPath(programPath(argv[0]));
    const bool chinese = installTranslations(app);
    UserData::instance()->load();
    // A saved-password file that cannot be read is kept and left alone; the user hears of it once.
    if (const QString notice = UserData::instance()->takeDamageNotice(); !notice.isEmpty())
        QMessageBox::warning(nullptr, QApplication::applicationName(), notice);
    QApplication::setQuitOnLastWindowClosed(false);

    const LaunchRequest request = parseCommandLine(QApplication::arguments());
    if (request.mode == LaunchRequest::Window)
        return runWindowMode(app, chinese);
    if (request.mode == LaunchRequest::Browse)
        return runWindowMode(app, chinese, request.archive);
    return runShellLaunched(&app, request);
}
