// Counted objects and their owning pointer.
#include "source/model/TDRefCountedPtr.h"

#include "runtime/DSMemory.h"

TDRefCountedObj::~TDRefCountedObj() = default;

void* TDRefCountedObj::operator new(std::size_t size) {
  if (void* p = PXAlloc(size)) return p;
  // Failure to allocate throws std::bad_alloc; the nothrow form below returns null instead, which
  // MakeCounted relies on.
  throw std::bad_alloc();
}

void* TDRefCountedObj::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return PXAlloc(size);
}

void TDRefCountedObj::operator delete(void* p) noexcept { PXFree(p); }

int32_t TDRefCountedHashedObj::GetHashValue() const {
  // A hash is computed once and cached until ClearHashValid forces a recomputation.
  if (IsHashValid()) return CachedHash();
  const int32_t hash = ComputeHashValue();
  StoreHash(hash);
  return hash;
}

