/*
 * Serves a flat list of name/password entries to QML through three roles and the count property,
 * copied from the store's QStandardItemModel (column 0 name, column 1 password) by rebuild() once
 * attached, then kept in step by append, removeAt and move, each wrapped in its begin/end
 * notifications. Password reads go through UserData::opened, and rows out of range give an empty
 * value.
 */
#include "passwordmodel.h"

#include "userdata.h"

#include <QStandardItemModel>

PasswordModel::PasswordModel(QObject *parent) : QAbstractListModel(parent) {}

int PasswordModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent reports zero rows.
    return parent.isValid() ? 0 : count();
}

QVariant PasswordModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return {};
    const PasswordEntry &entry = m_entries.at(index.row());
    switch (role) {
    case NameRole:
        return entry.name;
    case PasswordRole:
        return UserData::opened(entry.password);
    case IndexRole:
        return index.row();
    default:
        return {};
    }
}

QHash<int, QByteArray> PasswordModel::roleNames() const
{
    return {{NameRole, "passwordName"}, {PasswordRole, "password"}, {IndexRole, "passwordIndex"}};
}

QString PasswordModel::nameAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).name : QString();
}

QString PasswordModel::passwordAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? UserData::opened(m_entries.at(row).password)
                                               : QString();
}

QStandardItemModel *PasswordModel::table() const
{
    // Until attachToStore runs, there is no table and rebuild leaves the list empty.
    return m_attached ? UserData::instance()->model() : nullptr;
}

void PasswordModel::rebuild()
{
    beginResetModel();
    m_entries.clear();
    if (const QStandardItemModel *store = table()) {
        for (int r = 0; r < store->rowCount(); ++r) {
            const QStandardItem *name = store->item(r, 0);
            const QStandardItem *password = store->item(r, 1);
            // A missing cell becomes an empty string, so the row count always matches the table's.
            m_entries.append(
                {name ? name->text() : QString(), password ? password->text() : QString()});
        }
    }
    endResetModel();
    emit countChanged();
}

void PasswordModel::append(const PasswordEntry &entry)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_entries.append(entry);
    endInsertRows();
    emit countChanged();
}

void PasswordModel::removeAt(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

void PasswordModel::move(int from, int to)
{
    // The destination counts rows from before the move, so moving down needs to + 1; for example,
    // from 0 to 2 passes 3. The count is unchanged, so countChanged is not emitted.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to);
    m_entries.move(from, to);
    endMoveRows();
}
