// libarchive extraction, whatever the format: the reader finds it by content.
#include "libarchive/libarchive_reader.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Sandbox box("input.bin", data, size);
    nvx::Job job;
    nvx::extractLibarchive(job, box.input(), box.out(), "fuzz", nullptr, nullptr);
    box.checkContained();
    return 0;
}
