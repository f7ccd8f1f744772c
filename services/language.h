#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QQmlEngine;
class QTranslator;

// The language of the program's texts and of Qt's own (buttons of questions and choosers), as the
// user chose it under "i18n/langPref": "zh" Chinese, "en" English, "auto" the system's language
// (Chinese when the system locale's name starts with "zh", else English). Nothing stored is
// Chinese, the program's default. A new choice is stored and shown in every window at once.
class Language : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString preference READ preference NOTIFY changed)
    Q_PROPERTY(bool chinese READ chinese NOTIFY changed)

  public:
    static Language *instance();

    static bool resolvesToChinese(const QString &preference, const QString &systemLocaleName);

    QString preference() const;
    bool chinese() const { return m_chinese; }

    // Installs the translators of the stored choice; at start-up, before any window exists.
    void apply();
    // Its windows are retranslated on every change.
    void addEngine(QQmlEngine *engine);

    // "zh", "en" or "auto"; anything else is ignored.
    Q_INVOKABLE void choose(const QString &preference);

  signals:
    void changed();

  private:
    explicit Language(QObject *parent = nullptr);
    bool loadTranslators();

    QTranslator *m_appTranslator = nullptr;
    QTranslator *m_qtTranslator = nullptr;
    bool m_loaded = false;
    bool m_installed = false;
    bool m_chinese = true;
    QList<QPointer<QQmlEngine>> m_engines;
};
