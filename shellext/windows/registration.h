// Writing and removing the class's registry keys and its type library, machine-wide or for the
// current user.
#pragma once

#include <windows.h>

namespace registration {

// Process-wide: once on, it stays on for later calls in the same process.
void setPerUser();

HRESULT registerServer();
HRESULT unregisterServer();

} // namespace registration
