// Typed views of data. Their declarations are exported (vellum/KoDataPtr.h); this header keeps
// the module's pair in the values layer, where variants can be followed.
#pragma once

#include "vellum/KoDataPtr.h"
