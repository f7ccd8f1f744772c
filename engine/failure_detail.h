// Why the last engine call on this thread failed, when the result code alone
// would leave the user guessing (a missing volume, an entry no reader can
// decode). Engine-internal setter; the public reader is in nvx.h.
#pragma once

#include <string>

namespace nvx {

void clearFailureDetail();
void setFailureDetail(std::string detail);

} // namespace nvx
