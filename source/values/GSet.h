// Ordered sets of typed values. The interface is exported (vellum/GCollections.h); the classes
// that hold the elements stay inside the module.
#pragma once

#include "vellum/GCollections.h"
