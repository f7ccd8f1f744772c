// Engine-internal view of kinds: the once-per-process filter probe.
#pragma once

#include "nvx.h"

namespace nvx {

struct FilterSupport {
    bool bzip2 = false;
    bool zstd = false;
};

// Whether libarchive's writer accepts the bzip2 and zstd filters; probed once.
const FilterSupport &filterWritable();

} // namespace nvx
