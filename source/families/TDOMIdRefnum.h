// The handles of refnums and of their identifiers, and the host's managers: what the exported
// header declares, over the refnum and identifier classes.
#pragma once

#include "source/families/TDOMId.h"
#include "source/families/TDRefnum.h"
#include "vellum/TDRefnumHandles.h"
