// Zip and container extraction through the public entry point. The password
// opens the container seeds; other inputs ignore it.
#include "nvx.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Sandbox box("input.zip", data, size);
    nvx::extractArchive(box.input().c_str(), box.out().c_str(), "fuzz", nullptr, nullptr);
    box.checkContained();
    return 0;
}
