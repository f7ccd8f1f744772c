#pragma once

#include <QAbstractListModel>
#include <QString>

class QStandardItemModel;

struct PasswordEntry {
    QString name;
    QString password;
};

// Read-only copy of the store's rows as plain strings, for QML views.
// UserDataExposer keeps it in step with the store's table.
class PasswordModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Roles { NameRole = Qt::UserRole + 1, PasswordRole, IndexRole };

    explicit PasswordModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int count() const { return int(m_entries.size()); }
    Q_INVOKABLE QString nameAt(int row) const;
    Q_INVOKABLE QString passwordAt(int row) const;

  signals:
    void countChanged();

  private:
    friend class UserDataExposer;

    // Points the list at the store's table. The store replaces its table on every load (possibly
    // through another exposer), so the list always reads the current one rather than keep a
    // pointer.
    void attachToStore() { m_attached = true; }
    QStandardItemModel *table() const;
    // Refills the list from the table inside a model reset, then emits countChanged.
    void rebuild();
    void append(const PasswordEntry &entry);
    void removeAt(int row);
    void move(int from, int to);

    QList<PasswordEntry> m_entries;
    bool m_attached = false;
};
