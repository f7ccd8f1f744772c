/*
 * Turns the engine's result code and English failure detail into translated text. reason() first
 * matches the detail against fixed English forms, each anchored at both ends, and rewrites the
 * first one that matches using the captured path or entry name. Only when none matches does it
 * fall back on the result code. of() puts a head line naming the archive's file name and the kind
 * of operation above that reason. The remaining methods word single-stream packing refusals and
 * the entries skipped for safety.
 */
#include "failuremessage.h"

#include "nvx.h"

#include <QFileInfo>
#include <QRegularExpression>

QString FailureMessage::reason(const FailureFacts &facts)
{
    // Static, so each pattern is compiled once per process. The captured text goes into the
    // translated sentence unchanged.
    static const QRegularExpression cannotRead(QStringLiteral("^cannot read \"(.+)\": (.+)$"));
    static const QRegularExpression cannotWrite(QStringLiteral("^cannot write \"(.+)\": (.+)$"));
    static const QRegularExpression singleStream(QStringLiteral(
        "^a (\\.\\w+) file holds exactly one regular file; pack folders or several files as (.+)$"));
    static const QRegularExpression entry(QStringLiteral("^entry \"(.+)\" failed its check$"));
    static const QRegularExpression noName(QStringLiteral("^\"(.*)\" is no name for an entry$"));
    static const QRegularExpression absent(QStringLiteral("^\"(.+)\" is not in the archive$"));
    static const QRegularExpression taken(QStringLiteral("^\"(.+)\" is already in the archive$"));
    static const QRegularExpression intoItself(QStringLiteral("^\"(.+)\" cannot move into itself$"));
    static const QRegularExpression notFolder(
        QStringLiteral("^\"(.+)\" is a file in the archive, not a folder$"));

    // A missing archive is reported before any detail is looked at.
    if (facts.archiveMissing)
        return tr("The file \"%1\" is not there any more.").arg(facts.archive);
    if (const auto m = cannotRead.match(facts.detail); m.hasMatch())
        return tr("Cannot read \"%1\": %2").arg(m.captured(1), m.captured(2));
    if (const auto m = cannotWrite.match(facts.detail); m.hasMatch()) {
        // Example: cannot write "/x/a.txt": No space left on device becomes the disk-full text
        // naming /x/a.txt.
        if (m.captured(2).contains(QLatin1String("No space left")))
            return tr("The disk is full: cannot write \"%1\".").arg(m.captured(1));
        return tr("Cannot write \"%1\": %2").arg(m.captured(1), m.captured(2));
    }
    if (const auto m = singleStream.match(facts.detail); m.hasMatch())
        return singleStreamText(m.captured(1), m.captured(2));
    // What a change to an archive refuses before it writes anything.
    if (const auto m = noName.match(facts.detail); m.hasMatch())
        return tr("\"%1\" cannot be the name of an entry.").arg(m.captured(1));
    if (const auto m = absent.match(facts.detail); m.hasMatch())
        return tr("\"%1\" is not in the archive.").arg(m.captured(1));
    if (const auto m = taken.match(facts.detail); m.hasMatch())
        return tr("\"%1\" is already in the archive.").arg(m.captured(1));
    if (const auto m = intoItself.match(facts.detail); m.hasMatch())
        return tr("\"%1\" cannot go into itself.").arg(m.captured(1));
    if (const auto m = notFolder.match(facts.detail); m.hasMatch())
        return tr("\"%1\" is a file in the archive, not a folder.").arg(m.captured(1));
    // These exact English texts are compared whole. Any other wording falls through to the result
    // code.
    if (facts.detail == QLatin1String("changing a 7z archive needs the 7-Zip library"))
        return tr("Changing a 7z archive needs the 7-Zip library.");
    if (facts.detail == QLatin1String("adding to an encrypted archive needs its password"))
        return tr("Adding to an encrypted archive needs its password.");

    switch (facts.result) {
    case nvx::WrongPasswordOrCorrupt:
        // While the password is not proven, this code reads as a wrong password. Once proven, the
        // same code means damage, named by entry when the detail says which one.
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
        // Any other code shows the engine's English detail as it is, or a generic text when the
        // detail is empty.
        return facts.detail.isEmpty() ? tr("Operation failed") : facts.detail;
    }
}

QString FailureMessage::of(const FailureFacts &facts)
{
    const QString name = QFileInfo(facts.archive).fileName();
    // pack is checked before change, so pack wins when both are set.
    const QString head = facts.pack     ? tr("Could not pack \"%1\".").arg(name)
                         : facts.change ? tr("Could not change \"%1\".").arg(name)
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
    // Example: the destination /tmp/notes.txt.gz gives the extension .gz and the stem notes.txt,
    // so notes.txt.tar.gz is suggested.
    const QString extension = QLatin1Char('.') + info.suffix();
    const QString stem = info.fileName().chopped(extension.size());
    return tr("Could not pack \"%1\".").arg(info.fileName()) + QLatin1Char('\n') +
           singleStreamText(extension, stem + QStringLiteral(".tar") + extension);
}

QString FailureMessage::ofRefusals(const QStringList &lines)
{
    // An empty list gives an empty string rather than a heading over nothing.
    if (lines.isEmpty())
        return QString();
    // Passing the count makes %n choose the right plural form in translations.
    return tr("Skipped for safety (%n entries):", nullptr, int(lines.size())) + QLatin1Char('\n') +
           lines.join(QLatin1Char('\n'));
}
