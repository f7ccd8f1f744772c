#include "userdata.h"

#include <QDir>
#include <QFile>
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

    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray compressed = file.readAll();
    file.close();

    // Fewer than five bytes cannot hold a zlib stream; qUncompress would only complain about them.
    // Its first four bytes are the text's length, which qUncompress allocates at once: a damaged
    // file must not make it ask for gigabytes.
    const QByteArray text = compressed.size() > 4 && claimedLength(compressed) <= maxTextLength
                                ? qUncompress(compressed)
                                : QByteArray();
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

void UserData::save()
{
    // Without a table there is nothing loaded to write; writing would wipe the saved passwords.
    if (!m_model)
        return;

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
    file.commit();
}

void UserData::setLastIndex(int index)
{
    m_lastIndex = index;
    save();
}
