// The DLL's module state: its instance handle and the count of live objects and locks that
// decides whether it may be unloaded.
#pragma once

#include <windows.h>

namespace module {

HINSTANCE instance();
void lock();
void unlock();
bool inUse();

// The 16 by 16 menu bitmap, loaded once and kept until the DLL unloads, so that it outlives
// every menu it was put in.
HBITMAP menuBitmap();

} // namespace module
