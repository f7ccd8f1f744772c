// library.json loading.
#include "libraryindex.h"
#include "qt_home.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

// Runs once before any input, so the index file path below lies inside the temporary home.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::useTemporaryHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        // The inner scope closes the file, flushing it, before load() reads it back.
        QFile file(LibraryIndex::indexFilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    LibraryIndex index;
    index.load();
    for (int r = 0; r < index.rowCount(); ++r)
        (void)index.data(index.index(r), Qt::DisplayRole);
    (void)index.archiveCount();
    (void)index.extractionCount();
    return 0;
}
