// What every benchmark program of the library shares: one library session for the whole run,
// and an allocator that keeps freed memory, so that no ratio is decided by which side happened
// to get fresh pages from the kernel (about 10 us per 4 KiB on these machines).
#pragma once

#include <malloc.h>

#include "vellum.h"

namespace bench {

inline void EnsureSession() { static vellum::Session session; }

// Call before any data set is built: freed memory stays in the heap, and blocks up to the
// largest threshold the allocator allows are carved from it rather than mapped afresh.
inline void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Runs `build` while the program starts, before the first benchmark: data built at first use
// would land wherever random interleaving had left the heap.
template <class Build>
bool BuildBeforeRunning(Build build) {
  KeepFreedMemory();
  EnsureSession();
  build();
  return true;
}

}  // namespace bench
