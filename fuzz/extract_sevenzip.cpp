// 7z extraction through the 7-Zip library (nothing to do when it is absent).
#include "sandbox.h"
#include "sevenzip/sevenzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!nvx::sevenZipLibrary().available())
        return 0;
    fuzz::Sandbox box("input.7z", data, size);
    nvx::Job job;
    nvx::extractSevenZip(job, box.input(), box.out(), "fuzz", nullptr, nullptr);
    box.checkContained();
    return 0;
}
