// The saved-password file's parser. The first byte chooses whether the rest
// is the file itself or the text the file compresses (the parser's real input).
#include "qt_home.h"
#include "userdata.h"

#include <QFile>
#include <QStandardItemModel>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::useTemporaryHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    UserData *store = UserData::instance();
    store->load(); // creates the folder
    {
        QFile file(UserData::filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write((data[0] & 1) ? rest : qCompress(rest));
    }
    store->load();
    QStandardItemModel *table = store->model();
    if (table) {
        for (int r = 0; r < table->rowCount(); ++r)
            (void)table->item(r, 0)->text().size();
    }
    return 0;
}
