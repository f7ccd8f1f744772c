// Until the bridge is built, the 7-Zip library is reported absent.
#include "sevenzip.h"

namespace nvx {

const SevenZipLibrary &sevenZipLibrary()
{
    static const SevenZipLibrary absent;
    return absent;
}

int extractSevenZip(const std::filesystem::path &, const std::filesystem::path &,
                    const std::string &, ProgressFn, void *)
{
    return UnsupportedFormat;
}

int packSevenZip(const std::vector<std::filesystem::path> &, const std::filesystem::path &,
                 const std::string &, ProgressFn, void *)
{
    return UnsupportedFormat;
}

} // namespace nvx
