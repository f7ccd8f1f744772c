// The generated type-library header includes this for its base interface; the system's
// declaration is the one to use.
#pragma once
#include <unknwn.h>
