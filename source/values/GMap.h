// Ordered maps from keys of one type to values of another. The interface is exported
// (vellum/GCollections.h); the classes that hold the entries stay inside the module.
#pragma once

#include "vellum/GCollections.h"
