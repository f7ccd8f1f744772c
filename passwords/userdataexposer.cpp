#include "userdataexposer.h"

#include "userdata.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardItemModel>

UserDataExposer::UserDataExposer(QObject *parent)
    : QObject(parent), m_model(new PasswordModel(this))
{
    // A save took in what another process wrote: the list follows the table.
    UserData *store = UserData::instance();
    connect(store, &UserData::tableRefreshed, m_model, &PasswordModel::rebuild);
    connect(store, &UserData::lastIndexRefreshed, this, &UserDataExposer::lastIndexChanged);
}

QStandardItemModel *UserDataExposer::storeTable()
{
    UserData *store = UserData::instance();
    if (!store->model())
        store->load();
    return store->model();
}

int UserDataExposer::lastIndex() const
{
    return UserData::instance()->lastIndex();
}

void UserDataExposer::load()
{
    UserData::instance()->load();
    m_model->attachToStore();
    m_model->rebuild();
}

void UserDataExposer::save()
{
    UserData::instance()->save();
    m_model->rebuild();
}

void UserDataExposer::setLastIndex(int index)
{
    storeTable();
    UserData::instance()->setLastIndex(index);
    emit lastIndexChanged();
}

QString UserDataExposer::storageStatus() const
{
    const QFileInfo file(UserData::filePath());
    const bool exists = file.exists();
    return QStringLiteral("path=%1\nexists=%2 size=%3 loaded=%4")
        .arg(UserData::filePath(), exists ? QStringLiteral("YES") : QStringLiteral("NO"))
        .arg(exists ? file.size() : 0)
        .arg(m_model->count());
}

void UserDataExposer::addPassword(const QString &name, const QString &password)
{
    // The file keeps one line per value: a line break or a NUL would cut the value at the next
    // read (the dialog says so before it gets here).
    static const QRegularExpression breaks(QStringLiteral("[\\n\\r\\x{0}]"));
    if (name.contains(breaks) || password.contains(breaks)) {
        qWarning("UserData: a saved password with a line break or NUL in its name or value was refused");
        return;
    }
    // Sealed once a master password exists; refused (and said by the vault) when the key file
    // is not the vault's own.
    const QString stored = UserData::storedForm(password);
    if (stored.isEmpty() && !password.isEmpty())
        return;
    storeTable()->appendRow({new QStandardItem(name), new QStandardItem(stored)});
    m_model->append({name, stored});
    UserData::instance()->save();
    emit passwordsChanged();
}

void UserDataExposer::removePassword(int index)
{
    QStandardItemModel *table = storeTable();
    if (index >= 0 && index < table->rowCount())
        table->removeRow(index);
    if (index >= 0 && index < m_model->count())
        m_model->removeAt(index);
    UserData::instance()->save();
    emit passwordsChanged();
}

void UserDataExposer::movePassword(int from, int to)
{
    const int count = m_model->count();
    if (from >= 0 && from < count && to >= 0 && to < count && from != to) {
        QStandardItemModel *table = storeTable();
        if (from < table->rowCount() && to < table->rowCount())
            table->insertRow(to, table->takeRow(from));
        m_model->move(from, to);
    }
    UserData::instance()->save();
    emit passwordsChanged();
}
