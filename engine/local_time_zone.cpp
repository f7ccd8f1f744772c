/*
 * On Linux, points an unset TZ at the system zone file and rereads it.
 */
#include "nvx.h"

#include <cstdlib>
#include <ctime>

namespace nvx {

void readLocalTimeZoneOnce()
{
#if defined(__linux__)
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
#endif
}

} // namespace nvx
