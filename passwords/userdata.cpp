#include "userdata.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardItemModel>

#include <cctype>
#include <limits>

namespace {

// atoi: leading white space, an optional sign, then digits up to the first other character.
int parseIndex(const QByteArray &line)
{
    qsizetype i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    qint64 value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > qint64(1) << 31)
            break; // already beyond int: the clamp below settles it
    }
    if (negative)
        value = -value;
    return int(qBound(qint64(std::numeric_limits<int>::min()), value,
                      qint64(std::numeric_limits<int>::max())));
}

QString decodeLine(const QByteArray &line)
{
    // A zero byte ends the text, as it would for a C string.
    return QString::fromUtf8(line.constData(), qstrnlen(line.constData(), line.size()));
}

QList<QByteArray> splitLines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // split() yields an empty last part after a final line feed (and for empty text).
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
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

// Far beyond any list of passwords a person keeps.
constexpr quint32 maxTextLength = 64u << 20;

// The text length a qCompress stream announces in its first four bytes (big-endian).
quint32 claimedLength(const QByteArray &compressed)
{
    const auto byte = [&](int i) { return quint32(uchar(compressed.at(i))); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

} // namespace

UserData *UserData::instance()
{
    static UserData store;
    return &store;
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
    readFile();

    m_unsaved = false;
    const auto changed = [this] { m_unsaved = true; };
    connect(table, &QAbstractItemModel::dataChanged, this, changed);
    connect(table, &QAbstractItemModel::rowsInserted, this, changed);
    connect(table, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(table, &QAbstractItemModel::rowsMoved, this, changed);
    connect(table, &QAbstractItemModel::layoutChanged, this, changed);
    connect(table, &QAbstractItemModel::modelReset, this, changed);
}

void UserData::readFile()
{
    QFile file(filePath());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        keepDamagedFile(QByteArray(), false);
        return;
    }
    const QByteArray compressed = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    // An empty file, or one whose length prefix declares an empty text, holds
    // no passwords to lose.
    const bool declaresNothing =
        compressed.size() >= 4 && compressed.first(4) == QByteArray(4, '\0');
    if ((compressed.isEmpty() || declaresNothing) && !readFailed)
        return;

    // Fewer than five bytes cannot hold a zlib stream; qUncompress would only complain about them.
    // Its first four bytes are the text's length, which qUncompress allocates at once: a damaged
    // file must not make it ask for gigabytes.
    const QByteArray text = compressed.size() > 4 && claimedLength(compressed) <= maxTextLength
                                ? qUncompress(compressed)
                                : QByteArray();
    if (readFailed || text.isEmpty()) {
        keepDamagedFile(compressed, !readFailed);
        return;
    }
    const QList<QByteArray> lines = splitLines(text);

    qsizetype first = 0;
    if (lines.size() % 2 == 1) {
        m_lastIndex = parseIndex(lines.at(0));
        first = 1;
    }
    for (qsizetype i = first; i + 1 < lines.size(); i += 2) {
        m_model->appendRow({new QStandardItem(decodeLine(lines.at(i))),
                            new QStandardItem(decodeLine(lines.at(i + 1)))});
    }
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
    m_backupPath = candidate;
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
    // Nothing changed since the file was read or written: its text is left alone, so what
    // another process (the command-line tool, a second window) saved meanwhile is kept; it is
    // still made owner-only, as a write would make it.
    if (!m_unsaved && QFileInfo::exists(filePath())) {
        QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }

    QList<QPair<QString, QString>> rows;
    rows.reserve(m_model->rowCount());
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QStandardItem *name = m_model->item(r, 0);
        const QStandardItem *password = m_model->item(r, 1);
        rows.append({name ? name->text() : QString(), password ? password->text() : QString()});
    }
    const QByteArray compressed = qCompress(encode(m_lastIndex, rows), -1);

    ensureFolder();

    // A new file beside the old one, renamed over it once complete: a failed or interrupted
    // save leaves the previous passwords in place.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(compressed) != compressed.size()) {
        file.cancelWriting();
        return;
    }
    if (file.commit())
        m_unsaved = false;
}

void UserData::setLastIndex(int index)
{
    m_lastIndex = index;
    m_unsaved = true;
    save();
}

QString UserData::firstSavedPassword(const std::function<bool(const QString &)> &opens)
{
    if (!m_model)
        return {};
    const int rows = m_model->rowCount();
    // The password dialog counts a saved password as its row + 1.
    const int last = m_lastIndex - 1;
    QList<int> order;
    if (last >= 0 && last < rows)
        order.append(last);
    for (int row = 0; row < rows; ++row) {
        if (row != last)
            order.append(row);
    }
    for (const int row : order) {
        const QString password = m_model->index(row, 1).data().toString();
        if (password.isEmpty() || !opens(password))
            continue;
        if (row != last)
            setLastIndex(row + 1);
        return password;
    }
    return {};
}
