// Slices of arrays and strings. Their declarations are exported (vellum/Slices.h); this header
// keeps the module's pair in the operations layer.
#pragma once

#include "vellum/Slices.h"
