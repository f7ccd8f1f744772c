#pragma once

// The setup object of a QtQuickTest runner: the module's real singletons, and the runner's own
// helper object under the context name "Harness".

#include "qmlregistration.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>

class QuickTestSetup : public QObject {
    Q_OBJECT

  public:
    explicit QuickTestSetup(QObject *harness) : m_harness(harness) {}

  public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        registerQmlTypes(QCoreApplication::instance());
        engine->rootContext()->setContextProperty(QStringLiteral("Harness"), m_harness);
    }

  private:
    QObject *m_harness;
};
