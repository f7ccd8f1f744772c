#include "failuremessage.h"

#include "nvx.h"

#include <QFileInfo>
#include <QRegularExpression>

QString FailureMessage::reason(const FailureFacts &facts)
{
    static const QRegularExpression cannotRead(QStringLiteral("^cannot read \"(.+)\": (.+)$"));
    static const QRegularExpression cannotWrite(QStringLiteral("^cannot write \"(.+)\": (.+)$"));
    static const QRegularExpression singleStream(QStringLiteral(
        "^a (\\.\\w+) file holds exactly one regular file; pack folders or several files as (.+)$"));
    static const QRegularExpression entry(QStringLiteral("^entry \"(.+)\" failed its check$"));

    if (facts.archiveMissing)
        return tr("The file \"%1\" is not there any more.").arg(facts.archive);
    if (const auto m = cannotRead.match(facts.detail); m.hasMatch())
        return tr("Cannot read \"%1\": %2").arg(m.captured(1), m.captured(2));
    if (const auto m = cannotWrite.match(facts.detail); m.hasMatch()) {
        if (m.captured(2).contains(QLatin1String("No space left")))
            return tr("The disk is full: cannot write \"%1\".").arg(m.captured(1));
        return tr("Cannot write \"%1\": %2").arg(m.captured(1), m.captured(2));
    }
    if (const auto m = singleStream.match(facts.detail); m.hasMatch())
        return singleStreamText(m.captured(1), m.captured(2));

    switch (facts.result) {
    case nvx::WrongPasswordOrCorrupt:
        if (!facts.passwordProven)
            return tr("Wrong password.");
        if (const auto m = entry.match(facts.detail); m.hasMatch())
            return tr("The archive is damaged: the entry \"%1\" failed its check.")
                .arg(m.captured(1));
        return tr("The archive is damaged.");
    case nvx::CannotOpen:
        return tr("The file cannot be opened.");
    case nvx::UnsupportedFormat:
        return facts.detail.isEmpty() ? tr("This kind of file is not supported.")
                                      : tr("This kind of file is not supported: %1").arg(facts.detail);
    case nvx::WriteFailed:
        return tr("The files could not be written.");
    default:
        return facts.detail.isEmpty() ? tr("Operation failed") : facts.detail;
    }
}

QString FailureMessage::of(const FailureFacts &facts)
{
    const QString name = QFileInfo(facts.archive).fileName();
    const QString head = facts.pack ? tr("Could not pack \"%1\".").arg(name)
                                    : tr("Could not extract \"%1\".").arg(name);
    return head + QLatin1Char('\n') + reason(facts);
}

QString FailureMessage::singleStreamText(const QString &extension, const QString &tarName)
{
    return tr("A %1 file holds exactly one regular file. Pack folders or several files as %2.")
        .arg(extension, tarName);
}

QString FailureMessage::ofSingleStream(const QString &dest)
{
    const QFileInfo info(dest);
    const QString extension = QLatin1Char('.') + info.suffix();
    const QString stem = info.fileName().chopped(extension.size());
    return tr("Could not pack \"%1\".").arg(info.fileName()) + QLatin1Char('\n') +
           singleStreamText(extension, stem + QStringLiteral(".tar") + extension);
}

QString FailureMessage::ofRefusals(const QStringList &lines)
{
    if (lines.isEmpty())
        return QString();
    return tr("Skipped for safety (%n entries):", nullptr, int(lines.size())) + QLatin1Char('\n') +
           lines.join(QLatin1Char('\n'));
}
