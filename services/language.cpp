/*
 * Holds one Language object for the process. It chooses between the English source texts and
 * Chinese translations from a stored preference and the system locale. choose checks and stores
 * the preference, and apply resolves it. apply loads the translators once, installs or removes
 * them, and retranslates every QML engine registered through addEngine.
 */
#include "language.h"

#include "settingsstore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>

namespace {
const QString key = QStringLiteral("i18n/langPref");
}

Language *Language::instance()
{
    // A child of the application, so it goes with it.
    static Language *language = new Language(QCoreApplication::instance());
    return language;
}

Language::Language(QObject *parent) : QObject(parent) {}

bool Language::resolvesToChinese(const QString &preference, const QString &systemLocaleName)
{
    // Any stored value other than "en" or "auto", including an empty or unknown one, resolves to
    // Chinese.
    if (preference == QLatin1String("en"))
        return false;
    if (preference == QLatin1String("auto"))
        return systemLocaleName.toLower().startsWith(QLatin1String("zh"));
    return true;
}

QString Language::preference() const
{
    return settingsstore::open()->value(key).toString();
}

bool Language::loadTranslators()
{
    // Loading is tried once. Later calls return the first result without reading the disk, so a
    // failed load stays failed for the rest of the run.
    if (m_loaded)
        return m_appTranslator != nullptr;
    m_loaded = true;
    const QString appDir = QCoreApplication::applicationDirPath();
    auto *app = new QTranslator(this);
    // The "_" separator lets QTranslator try shorter names, cut at underscores, when the full file
    // is absent.
    if (!app->load(QStringLiteral("Nuvrel_zh_CN"), appDir, QStringLiteral("_"),
                   QStringLiteral(".qm"))) {
        qDebug() << "Failed to load translations from:" << appDir;
        qDebug() << "Looking for Nuvrel_zh_CN.qm in:" << appDir;
        delete app;
        return false;
    }
    qDebug() << "Application translations loaded from:" << appDir;
    m_appTranslator = app;
    // qt_<locale> names the catalogues of every Qt module (qtbase, qtdeclarative, ...).
    auto *qt = new QTranslator(this);
    const QString qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Qt's own catalogue is optional: without it, the program's texts are still Chinese.
    if (qt->load(QStringLiteral("qt_zh_CN"), qtDir))
        m_qtTranslator = qt;
    else
        delete qt;
    return true;
}

void Language::apply()
{
    const QString chosen = preference();
    const bool wantChinese = resolvesToChinese(chosen, QLocale::system().name());
    const bool chinese = wantChinese && loadTranslators();
    if (!wantChinese)
        qDebug() << "Using the English source texts (language setting)";
    // m_installed prevents installing the same translators twice when apply runs again with the
    // same outcome. The program's translator is installed last, so it is searched first.
    if (chinese && !m_installed) {
        if (m_qtTranslator)
            QCoreApplication::installTranslator(m_qtTranslator);
        QCoreApplication::installTranslator(m_appTranslator);
        qDebug() << "Using Chinese translations";
    } else if (!chinese && m_installed) {
        QCoreApplication::removeTranslator(m_appTranslator);
        if (m_qtTranslator)
            QCoreApplication::removeTranslator(m_qtTranslator);
    }
    m_installed = chinese;
    m_chinese = chinese;
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines)) {
        if (!engine)
            continue;
        // The engine installs Qt's translations for the default locale, which is Chinese
        // whatever the program's language; in English they would put "是" beside "Delete".
        if (!chinese) {
            const auto own = engine->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly);
            for (QTranslator *translator : own)
                QCoreApplication::removeTranslator(translator);
        }
        engine->retranslate();
    }
}

void Language::addEngine(QQmlEngine *engine)
{
    // Registering an engine twice does nothing. A destroyed engine stays in the list as a null
    // QPointer, which apply skips.
    for (const QPointer<QQmlEngine> &known : std::as_const(m_engines))
        if (known == engine)
            return;
    m_engines.append(engine);
}

void Language::choose(const QString &chosen)
{
    // Any other value is ignored: nothing is stored and no signal is sent.
    if (chosen != QLatin1String("zh") && chosen != QLatin1String("en")
        && chosen != QLatin1String("auto"))
        return;
    settingsstore::open()->setValue(key, chosen);
    apply();
    // Also when the language stays: the menu ticks the choice itself.
    emit changed();
}
