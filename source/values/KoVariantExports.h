// The flat variant functions. Their declarations are exported (vellum/KoVariantExports.h); this
// header keeps the module's pair in the values layer.
#pragma once

#include "vellum/KoVariantExports.h"
