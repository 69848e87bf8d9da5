// The variant object. Its declarations are exported (vellum/KoVariant.h); the library's own
// modules include this header, which keeps the module's pair in the values layer.
#pragma once

#include "vellum/KoVariant.h"
