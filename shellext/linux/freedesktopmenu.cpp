/*
 * Builds the text of freedesktop integration files from the shared command table. These are the
 * application entry with one desktop action per command, a shared-mime-info definition for the
 * package type, three KDE service menus, and one Nemo action and one file-manager action per
 * command. generatedFiles collects them keyed by relative path. binDir is the folder the Exec
 * lines point into, quoted by execArgument. Each Exec line passes the command's offset to the
 * helper ahead of the selected files, and actionId turns the same offset into the action's id.
 */
#include "freedesktopmenu.h"

#include <QStringList>

#include <algorithm>

#include "menudecisions.h"

namespace shellmenu::freedesktop {

namespace {

QString text(std::u16string_view utf16)
{
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

QString latin(std::string_view ascii)
{
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

// The text a flat menu shows: the "Pack as" items carry their submenu's name.
QString flatName(const Command &command)
{
    const QString name = text(plainText(command.text));
    // Items of the pack submenu get packAsText and a space in front, so they stay distinguishable
    // in flat menus.
    return command.inPackSubmenu ? text(packAsText) + QLatin1Char(' ') + name : name;
}

QString joined(const std::vector<std::string_view> &items)
{
    QString out;
    for (const auto item : items)
        out += latin(item) + QLatin1Char(';');
    return out;
}

std::vector<unsigned> offsets(bool extract)
{
    std::vector<unsigned> out;
    for (const auto &command : commands)
        if ((command.action != Action::Pack) == extract)
            out.push_back(command.offset);
    return out;
}

QString execLine(const QString &binDir, unsigned offset)
{
    // The helper path is quoted, then the offset, then %F, the field code that expands to the
    // selected files.
    return execArgument(binDir + QLatin1Char('/') + latin(helperName)) + QLatin1Char(' ') +
           QString::number(offset) + QStringLiteral(" %F");
}

QString actionSection(const QString &group, unsigned offset, const QString &binDir)
{
    // The header joins the group and the id, e.g. "[Desktop Action pack-zip]" for group "Desktop
    // Action".
    return QStringLiteral("\n[%1 %2]\nName=%3\nIcon=%4\nExec=%5\n")
        .arg(group, actionId(offset), flatName(commands[offset]), latin(iconName),
             execLine(binDir, offset));
}

QString actionList(const std::vector<unsigned> &which)
{
    QString out;
    for (const unsigned offset : which)
        out += actionId(offset) + QLatin1Char(';');
    return out;
}

QString applicationEntry(const QString &binDir)
{
    std::vector<unsigned> all(commandCount);
    // all holds 0 to commandCount-1, so every position in the command table gets an action.
    std::generate(all.begin(), all.end(), [n = 0u]() mutable { return n++; });
    // A double-click hands one file to the program: packages and zip archives extract beside
    // themselves, every other kind opens in an archive window. "Open in Nuvrel" opens any kind.
    const QString program = execArgument(binDir + QStringLiteral("/Nuvrel"));
    QString out =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.4\n"
                       "Name=Nuvrel\n"
                       "Comment=Pack and extract archives and password-protected packages\n"
                       "Comment[zh_CN]=打包、解压压缩文件和加密包\n"
                       "Icon=%1\n"
                       "Exec=%2 %f\n"
                       "Terminal=false\n"
                       "Categories=Utility;Archiving;Compression;\n"
                       "MimeType=%3\n"
                       "Actions=open;%4\n")
            .arg(latin(iconName), program, joined(archiveMimeTypes()), actionList(all));
    // The "open" action, listed first in Actions, passes --open and a single file (%f).
    out += QStringLiteral("\n[Desktop Action open]\nName=Open in Nuvrel\n"
                          "Name[zh_CN]=在 Nuvrel 中打开\nIcon=%1\nExec=%2 --open %f\n")
               .arg(latin(iconName), program);
    for (const unsigned offset : all)
        out += actionSection(QStringLiteral("Desktop Action"), offset, binDir);
    return out;
}

// A KDE service menu: the given commands, optionally gathered in a submenu.
QString serviceMenu(const std::vector<unsigned> &which, const QString &mimeTypes,
                    const QString &submenu, const QString &binDir)
{
    QString out = QStringLiteral("[Desktop Entry]\n"
                                 "Type=Service\n"
                                 "Name=Nuvrel\n"
                                 "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                                 "MimeType=%1\n"
                                 "Actions=%2\n")
                      .arg(mimeTypes, actionList(which));
    // Without a submenu name, the actions are shown at the top level; otherwise they are gathered
    // under X-KDE-Submenu.
    if (submenu.isEmpty())
        out += QStringLiteral("X-KDE-Priority=TopLevel\n");
    else
        out += QStringLiteral("X-KDE-Submenu=%1\n").arg(submenu);
    for (const unsigned offset : which) {
        QString section = actionSection(QStringLiteral("Desktop Action"), offset, binDir);
        // The replacement finds the exact "Name=" plus flat-name text written by actionSection and
        // swaps in the plain name.
        if (!submenu.isEmpty()) // inside "Pack as" the item shows its own name only
            section.replace(QStringLiteral("Name=") + flatName(commands[offset]),
                            QStringLiteral("Name=") + text(plainText(commands[offset].text)));
        out += section;
    }
    return out;
}

// A Nemo action: flat menus, filtered by extension.
QString nemoAction(unsigned offset, const QString &binDir)
{
    QString extensions;
    // Pack actions match any file; the others match only archive extensions, each followed by ';'.
    if (commands[offset].action == Action::Pack) {
        extensions = QStringLiteral("any;");
    } else {
        for (const auto extension : archiveExtensions)
            extensions += latin(extension) + QLatin1Char(';');
    }
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Icon-Name=%2\n"
                          "Exec=%3\n"
                          "Selection=notnone\n"
                          "Extensions=%4\n")
        .arg(flatName(commands[offset]), latin(iconName), execLine(binDir, offset), extensions);
}

// A file-manager action of the shared actions folder (PCManFM-Qt, Caja, Nautilus with actions).
QString fileManagerAction(unsigned offset, const QString &binDir)
{
    // Pack actions match every type; the others match the archive MIME types.
    const QString mimeTypes = commands[offset].action == Action::Pack ? QStringLiteral("all/all;")
                                                                      : joined(archiveMimeTypes());
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Action\n"
                          "Name=%1\n"
                          "Icon=%2\n"
                          "Profiles=default;\n"
                          "\n[X-Action-Profile default]\n"
                          "Exec=%3\n"
                          "MimeTypes=%4\n"
                          "SelectionCount=>0\n")
        .arg(flatName(commands[offset]), latin(iconName), execLine(binDir, offset), mimeTypes);
}

QString mimeDefinition()
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"%1\">\n"
               "    <comment>Nuvrel package</comment>\n"
               "    <comment xml:lang=\"zh_CN\">Nuvrel 加密包</comment>\n"
               "    <sub-class-of type=\"application/zip\"/>\n"
               "    <icon name=\"%2\"/>\n"
               "    <glob pattern=\"*.nvx\"/>\n"
               "  </mime-type>\n"
               "</mime-info>\n")
        .arg(latin(packageMimeType), latin(iconName));
}

} // namespace

// Unknown extensions give an empty list. rar, bz2, tbz and tbz2 map to two names each, so either
// alias matches.
std::vector<std::string_view> mimeTypesOf(std::string_view extension)
{
    static const std::map<std::string_view, std::vector<std::string_view>> table = {
        {"nvx", {packageMimeType}},
        {"zip", {"application/zip"}},
        {"7z", {"application/x-7z-compressed"}},
        {"rar", {"application/vnd.rar", "application/x-rar"}},
        {"tar", {"application/x-tar"}},
        {"gz", {"application/gzip"}},
        {"tgz", {"application/x-compressed-tar"}},
        {"bz2", {"application/x-bzip", "application/x-bzip2"}},
        {"tbz2", {"application/x-bzip-compressed-tar", "application/x-bzip2-compressed-tar"}},
        {"tbz", {"application/x-bzip-compressed-tar", "application/x-bzip2-compressed-tar"}},
        {"xz", {"application/x-xz"}},
        {"txz", {"application/x-xz-compressed-tar"}},
        {"zst", {"application/zstd"}},
        {"tzst", {"application/x-zstd-compressed-tar"}},
    };
    const auto found = table.find(extension);
    return found == table.end() ? std::vector<std::string_view>{} : found->second;
}

std::vector<std::string_view> archiveMimeTypes()
{
    std::vector<std::string_view> out;
    // The order follows archiveExtensions, and a type met again, as tbz repeats tbz2's, keeps only
    // its first place.
    for (const auto extension : archiveExtensions)
        for (const auto type : mimeTypesOf(extension))
            if (std::find(out.begin(), out.end(), type) == out.end())
                out.push_back(type);
    return out;
}

QString actionId(unsigned offset)
{
    static const char *const ids[commandCount] = {
        "pack",         "pack-zip",           "pack-zip-encrypted", "pack-7z",
        "pack-tar",     "pack-tar-gz",        "pack-tar-bz2",       "pack-tar-xz",
        "extract-here", "extract-separately", "extract-to",
    };
    // An offset outside the table gives an empty string.
    return offset < commandCount ? QString::fromLatin1(ids[offset]) : QString();
}

QString execArgument(const QString &argument)
{
    // Characters that force the argument into double quotes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString out = argument;
    // '%' is doubled first because field codes begin with '%' and "%%" stands for a literal one.
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // "/opt/bin" returns unchanged. "/opt/a$b" is quoted: the loop gives /opt/a\$b, the doubling
    // below gives "/opt/a\\$b" in the file.
    if (std::none_of(out.begin(), out.end(), [](QChar c) { return reserved.contains(c); }))
        return out;
    // Inside double quotes ", `, $ and \ are escaped with a backslash; the file format then
    // escapes every backslash once more.
    QString quoted;
    for (const QChar c : out) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Every backslash is doubled, including those the loop just added.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::map<QString, QString> generatedFiles(const QString &binDir)
{
    std::map<QString, QString> files;
    files[QStringLiteral("applications/nuvrel.desktop")] = applicationEntry(binDir);
    files[QStringLiteral("mime/packages/nuvrel.xml")] = mimeDefinition();

    // packAs gathers the submenu's commands in table order.
    std::vector<unsigned> packAs;
    for (const auto &command : commands)
        if (command.inPackSubmenu)
            packAs.push_back(command.offset);
    // The top-level KDE menu holds only the command at offset 0, offered for any file.
    files[QStringLiteral("kio/servicemenus/nuvrel.desktop")] =
        serviceMenu({0}, QStringLiteral("all/all;"), QString(), binDir);
    files[QStringLiteral("kio/servicemenus/nuvrel-packas.desktop")] =
        serviceMenu(packAs, QStringLiteral("all/all;"), text(packAsText), binDir);
    // The extract menu holds every non-Pack command and is offered only for archive MIME types.
    files[QStringLiteral("kio/servicemenus/nuvrel-extract.desktop")] =
        serviceMenu(offsets(true), joined(archiveMimeTypes()), QString(), binDir);

    // Each command gets a Nemo file and a file-manager file, both named after its id.
    for (const auto &command : commands) {
        const QString id = actionId(command.offset);
        files[QStringLiteral("nemo/actions/nuvrel-%1.nemo_action").arg(id)] =
            nemoAction(command.offset, binDir);
        files[QStringLiteral("file-manager/actions/nuvrel-%1.desktop").arg(id)] =
            fileManagerAction(command.offset, binDir);
    }
    return files;
}

} // namespace shellmenu::freedesktop
