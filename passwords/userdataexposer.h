#pragma once

#include "passwordmodel.h"

#include <QObject>
#include <QString>

class QStandardItemModel;

// The saved passwords as QML sees them (the singleton UserData, and any instance QML creates).
// Every instance works on the one store; each keeps its own list, filled by its own load().
class UserDataExposer : public QObject {
    Q_OBJECT
    Q_PROPERTY(PasswordModel *passwordModel READ passwordModel CONSTANT)
    Q_PROPERTY(int lastIndex READ lastIndex WRITE setLastIndex NOTIFY lastIndexChanged)

  public:
    explicit UserDataExposer(QObject *parent = nullptr);

    PasswordModel *passwordModel() const { return m_model; }
    int lastIndex() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void save();
    Q_INVOKABLE void setLastIndex(int index);
    Q_INVOKABLE QString storageStatus() const;
    // A name or password holding a line feed is refused: the file keeps one value per line.
    Q_INVOKABLE void addPassword(const QString &name, const QString &password);
    Q_INVOKABLE void removePassword(int index);
    Q_INVOKABLE void movePassword(int from, int to);

  signals:
    void lastIndexChanged();
    void passwordsChanged();

  private:
    // The store's table, read from the file first if nothing has loaded it yet.
    static QStandardItemModel *storeTable();

    PasswordModel *m_model;
};
