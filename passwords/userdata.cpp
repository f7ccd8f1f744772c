#include "userdata.h"

#include "atomicfile.h"
#include "store_leftovers.h"
#include "vaultauth.h"
#include "vaultkeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>

namespace {

// The number of the base row a table row came from, kept on its name item (moves carry it).
constexpr int baseRowRole = Qt::UserRole + 1;

QString decode(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QStandardItem *newItem(const std::string &text, int baseRow = -1)
{
    auto *item = new QStandardItem(decode(text));
    if (baseRow >= 0)
        item->setData(baseRow, baseRowRole);
    return item;
}

std::string storePath()
{
    return QFile::encodeName(UserData::filePath()).toStdString();
}

QStandardItemModel *newTable()
{
    auto *table = new QStandardItemModel(0, 2);
    table->setHeaderData(0, Qt::Horizontal, UserData::tr("Password Name"), Qt::EditRole);
    table->setHeaderData(1, Qt::Horizontal, UserData::tr("Password"), Qt::EditRole);
    return table;
}

void ensureFolder()
{
    const QString folder = UserData::folderPath();
    if (QFileInfo::exists(folder))
        return;
    QDir().mkpath(QDir::homePath());
    // The folder holds passwords in clear: owner only from the start.
    QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

UserData *UserData::instance()
{
    static UserData store;
    return &store;
}

UserData::UserData()
{
    // Whenever the vault opens (a new master password included), what is still in clear is
    // sealed.
    VaultKeys *keys = VaultKeys::instance();
    const auto sealIfOpen = [this] {
        if (VaultKeys::instance()->unlocked())
            sealStoredPasswords();
    };
    connect(keys, &VaultKeys::unlockedChanged, this, sealIfOpen);
    connect(keys, &VaultKeys::keysChanged, this, sealIfOpen);
}

bool UserData::sealsPasswords()
{
    return VaultKeys::keyFileExists();
}

QString UserData::storedForm(const QString &password)
{
    if (!sealsPasswords() || password.isEmpty())
        return password;
    return VaultKeys::instance()->sealLine(password);
}

QString UserData::opened(const QString &stored)
{
    QString password;
    return VaultKeys::instance()->openLine(stored, &password) == VaultKeys::Opened::Password
               ? password
               : QString();
}

bool UserData::hasSealedPasswords() const
{
    for (int row = 0; m_model && row < m_model->rowCount(); ++row) {
        if (VaultKeys::isSealedLine(m_model->index(row, 1).data().toString()))
            return true;
    }
    return false;
}

bool UserData::sealStoredPasswords()
{
    if (!sealsPasswords() || !VaultKeys::instance()->unlocked())
        return false;
    // A store that cannot be read is left as it is; the copies of it are still sealed.
    const bool stored = m_readOnly || sealStore();
    if (stored)
        VaultAuth::reachedMigrationStep(4);
    const bool copies = sealDamagedCopies();
    VaultAuth::reachedMigrationStep(5);
    return stored && copies;
}

bool UserData::sealStore()
{
    // This run's own changes go in first, so the sealed file holds them too.
    if (m_model)
        save();
    const std::string path = storePath();
    const pwstore::Lock lock(path, pwstore::Lock::Exclusive);
    pwstore::ReadResult current = pwstore::read(path);
    pwstore::wipe(current.raw);
    bool plain = false;
    for (const pwstore::Row &row : current.contents.rows)
        plain = plain || (!row.password.empty() && !VaultKeys::isSealedLine(decode(row.password)));
    if (current.state != pwstore::State::Read || !plain) {
        pwstore::wipe(current.contents);
        return true;
    }
    if (!current.contents.hasIndex)
        current.contents.lastIndex = m_lastIndex;
    current.contents.hasIndex = true;
    bool sealedAll = true;
    for (pwstore::Row &row : current.contents.rows) {
        if (row.password.empty() || VaultKeys::isSealedLine(decode(row.password)))
            continue;
        const QString line = VaultKeys::instance()->sealLine(decode(row.password));
        pwstore::wipe(row.password);
        row.password = line.toStdString();
        sealedAll = sealedAll && !line.isEmpty();
    }
    // All rows in one replacement: the file is the old one or the sealed one.
    const bool written = sealedAll && pwstore::write(path, current.contents);
    if (written && m_model)
        adopt(current.contents, true);
    pwstore::wipe(current.contents);
    return written;
}

bool UserData::sealDamagedCopies()
{
    const QFileInfo original(filePath());
    const QFileInfoList copies = original.dir().entryInfoList(
        {original.fileName() + QStringLiteral(".damaged-*")}, QDir::Files | QDir::Hidden);
    const QString suffix = QStringLiteral(".sealed");
    bool done = true;
    for (const QFileInfo &copy : copies) {
        if (copy.fileName().endsWith(suffix))
            continue;
        // The sealed copy first, then the one in clear goes: a crash between leaves both, and
        // the next unlock removes the clear one.
        const QString sealedPath = copy.filePath() + suffix;
        if (!QFileInfo::exists(sealedPath)) {
            QFile file(copy.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                done = false;
                continue;
            }
            QByteArray encoded = file.readAll().toBase64();
            const QString line = VaultKeys::instance()->sealLine(QString::fromLatin1(encoded));
            encoded.fill('\0');
            if (line.isEmpty() || !replaceFileAtomically(sealedPath, line.toUtf8())) {
                done = false;
                continue;
            }
        }
        done = QFile::remove(copy.filePath()) && done;
    }
    return done;
}

UserData::~UserData()
{
    save();
    delete m_model;
}

QString UserData::folderPath()
{
    return QDir::homePath() + QStringLiteral("/.nvx");
}

QString UserData::filePath()
{
    return folderPath() + QStringLiteral("/userdata");
}

QByteArray UserData::encode(int lastIndex, const QList<QPair<QString, QString>> &rows)
{
    QByteArray text = QByteArray::number(lastIndex) + '\n';
    for (const auto &row : rows) {
        text += row.first.toUtf8() + '\n';
        text += row.second.toUtf8() + '\n';
    }
    return text;
}

void UserData::load()
{
    QStandardItemModel *table = newTable();
    delete m_model;
    m_model = table;
    ensureFolder();

    pwstore::ReadResult read;
    {
        const pwstore::Lock lock(storePath(), pwstore::Lock::Shared);
        read = pwstore::read(storePath());
    }
    m_indexSet = false;
    m_base = pwstore::Contents();
    m_base.lastIndex = m_lastIndex;
    if (read.state == pwstore::State::Damaged) {
        keepDamagedFile(QByteArray::fromStdString(read.raw), read.readable);
        pwstore::wipe(read.raw);
        return;
    }
    // Without an index line the index stays as it was.
    if (!read.contents.hasIndex)
        read.contents.lastIndex = m_lastIndex;
    adopt(read.contents, false);
    pwstore::wipe(read.contents);
}

void UserData::adopt(const pwstore::Contents &contents, bool announce)
{
    // The table keeps its rows (and the lists built on it stay valid) when nothing differs.
    bool same = m_model->rowCount() == int(contents.rows.size());
    for (int r = 0; same && r < m_model->rowCount(); ++r) {
        const QStandardItem *name = m_model->item(r, 0);
        const QStandardItem *password = m_model->item(r, 1);
        same = name && password && name->text() == decode(contents.rows[size_t(r)].name) &&
               password->text() == decode(contents.rows[size_t(r)].password);
    }
    const bool indexMoved = m_lastIndex != contents.lastIndex && announce;
    if (same) {
        for (int r = 0; r < m_model->rowCount(); ++r)
            m_model->item(r, 0)->setData(r, baseRowRole);
    } else {
        m_model->removeRows(0, m_model->rowCount());
        for (size_t r = 0; r < contents.rows.size(); ++r)
            m_model->appendRow(
                {newItem(contents.rows[r].name, int(r)), newItem(contents.rows[r].password)});
    }
    m_lastIndex = contents.lastIndex;
    m_indexSet = false;
    pwstore::wipe(m_base);
    m_base = contents;
    if (!same && announce)
        emit tableRefreshed();
    if (indexMoved)
        emit lastIndexRefreshed();
}

void UserData::keepDamagedFile(const QByteArray &content, bool readable)
{
    if (!m_readOnly)
        qWarning("UserData: the saved-password file cannot be read; it is kept and not written");
    m_readOnly = true;
    if (!readable || !m_backupPath.isEmpty())
        return; // nothing to copy, or copied already in this run
    // A copy from an earlier run of these very bytes serves again.
    const QFileInfo original(filePath());
    const QFileInfoList earlier = original.dir().entryInfoList(
        {original.fileName() + QStringLiteral(".damaged-*")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &copy : earlier) {
        QFile file(copy.filePath());
        if (copy.size() == content.size() && file.open(QIODevice::ReadOnly) &&
            file.readAll() == content) {
            m_backupPath = copy.filePath();
            return;
        }
    }
    // The copy beside it holds the same secrets: owner-only, and never over another file.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = filePath() + QStringLiteral(".damaged-") + stamp;
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = filePath() + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    QFile backup(candidate);
    if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    if (backup.write(content) != content.size() || !backup.flush()) {
        backup.close();
        backup.remove();
        return;
    }
    backup.close();
    m_backupPath = candidate;
    // With the vault open the copy is sealed at once; else at the next unlock.
    if (sealsPasswords() && VaultKeys::instance()->unlocked() && sealDamagedCopies())
        m_backupPath = candidate + QStringLiteral(".sealed");
    // Each copy holds every saved password: only the newest few are kept.
    pwstore::sweepLeftovers(storePath());
}

QString UserData::takeDamageNotice()
{
    if (!m_readOnly || m_told)
        return {};
    m_told = true;
    QString notice = tr("The saved passwords cannot be read: %1\n"
                        "The file is kept as it is and nothing will be written to it until the "
                        "program is started again.")
                         .arg(QDir::toNativeSeparators(filePath()));
    if (!m_backupPath.isEmpty())
        notice += QLatin1Char('\n') +
                  tr("A copy was saved as: %1").arg(QDir::toNativeSeparators(m_backupPath));
    return notice;
}

void UserData::save()
{
    // Without a table there is nothing loaded to write; writing would wipe the saved passwords.
    if (!m_model)
        return;
    // A file that could not be read still holds the passwords; an empty list must not replace it.
    if (m_readOnly)
        return;
    ensureFolder();

    // The table as this process changed it since the base was read.
    pwstore::Held held;
    held.lastIndex = m_lastIndex;
    held.indexSet = m_indexSet;
    std::vector<bool> claimed(m_base.rows.size(), false);
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QStandardItem *name = m_model->item(r, 0);
        const QStandardItem *password = m_model->item(r, 1);
        const QString nameText = name ? name->text() : QString();
        const QString passwordText = password ? password->text() : QString();
        bool known = false;
        const int baseRow = name ? name->data(baseRowRole).toInt(&known) : -1;
        pwstore::HeldRow row;
        if (known && baseRow >= 0 && size_t(baseRow) < m_base.rows.size() && !claimed[baseRow]) {
            claimed[baseRow] = true;
            row.baseRow = baseRow;
        }
        // An unchanged row keeps the very bytes it was read with.
        const pwstore::Row *was = row.baseRow >= 0 ? &m_base.rows[size_t(row.baseRow)] : nullptr;
        row.row.name =
            was && decode(was->name) == nameText ? was->name : nameText.toUtf8().toStdString();
        row.row.password = was && decode(was->password) == passwordText
                               ? was->password
                               : passwordText.toUtf8().toStdString();
        held.rows.push_back(std::move(row));
    }
    const bool changed = pwstore::changedSince(m_base, held);

    const std::string path = storePath();
    const pwstore::Lock lock(path, pwstore::Lock::Exclusive);
    if (!lock.held()) {
        // Without the lock another writer's changes could be lost: nothing is written, and the
        // table keeps this run's changes for the next save.
        for (pwstore::HeldRow &row : held.rows)
            pwstore::wipe(row.row.password);
        emit saveRefused(tr("The saved passwords were not saved: their lock file %1 cannot be "
                            "taken. Your changes are kept until it can be.")
                             .arg(QString::fromStdString(pwstore::lockPath(path))));
        return;
    }
    pwstore::ReadResult current = pwstore::read(path);
    const auto forget = [&] {
        for (pwstore::HeldRow &row : held.rows)
            pwstore::wipe(row.row.password);
        pwstore::wipe(current.contents);
        pwstore::wipe(current.raw);
    };
    if (current.state == pwstore::State::Damaged) {
        // Someone left a file that cannot be read: it is kept, and so are this run's changes.
        keepDamagedFile(QByteArray::fromStdString(current.raw), current.readable);
        forget();
        return;
    }
    if (current.state == pwstore::State::Missing) {
        // A file gone from under this run is written again from what it holds, not taken for
        // every saved password removed.
        current.contents = m_base;
    } else if (!current.contents.hasIndex) {
        current.contents.lastIndex = m_base.lastIndex;
    }

    if (changed || current.state == pwstore::State::Missing) {
        pwstore::Contents merged = pwstore::merge(m_base, current.contents, held);
        // On failure the table and its changes stay for the next save.
        if (pwstore::write(path, merged))
            adopt(merged, true);
        pwstore::wipe(merged);
    } else {
        // Nothing of this run's: the file stays as the others left it, made owner-only as a
        // write would make it, and the table takes in what they wrote.
        QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        adopt(current.contents, true);
    }
    forget();
}

void UserData::setLastIndex(int index)
{
    m_lastIndex = index;
    m_indexSet = true;
    save();
}

QStringList UserData::passwordsToTry() const
{
    QStringList order;
    if (!m_model)
        return order;
    const int rows = m_model->rowCount();
    // The password dialog counts a saved password as its row + 1.
    const int last = m_lastIndex - 1;
    const auto add = [&](int row) {
        const QString password = opened(m_model->index(row, 1).data().toString());
        if (!password.isEmpty() && !order.contains(password))
            order.append(password);
    };
    if (last >= 0 && last < rows)
        add(last);
    for (int row = 0; row < rows; ++row)
        add(row);
    return order;
}

void UserData::recordUsed(const QString &password)
{
    if (!m_model || password.isEmpty())
        return;
    const int last = m_lastIndex - 1;
    if (last >= 0 && last < m_model->rowCount() &&
        opened(m_model->index(last, 1).data().toString()) == password)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (opened(m_model->index(row, 1).data().toString()) == password) {
            setLastIndex(row + 1);
            return;
        }
    }
}
