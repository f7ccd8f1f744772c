// The program's command-line parser: the input is the argument list, one
// argument per line (the program's path first).
#include "launchmode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)).split('\n');
    QStringList arguments;
    for (const QByteArray &line : lines)
        arguments.append(QString::fromUtf8(line));
    const LaunchRequest request = parseCommandLine(arguments);
    (void)request.folder.size();
    return 0;
}
