// The counted-object base of descriptors and of every interned member (names, typedef links,
// units, enumerations, object-manager identifiers), with the cached hash that interning rests on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "vellum/TDHandles.h"

class TDRefCountedHashedObj : public TDRefCountedObj {
 public:
  // The cached hash, computed through ComputeHashValue on first use.
  virtual int32_t GetHashValue() const;
  virtual int32_t ComputeHashValue() const = 0;

  bool IsHashValid() const noexcept { return hashValid_.load(std::memory_order_acquire) != 0; }
  // Every change that can alter identity calls this.
  void ClearHashValid() const noexcept { hashValid_.store(0, std::memory_order_release); }

 protected:
  TDRefCountedHashedObj() noexcept = default;
  // Any thread may fill the cache of a shared object; all of them write the same value.
  void StoreHash(int32_t hash) const noexcept {
    hashValue_.store(hash, std::memory_order_relaxed);
    hashValid_.store(1, std::memory_order_release);
  }
  int32_t CachedHash() const noexcept { return hashValue_.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<int32_t> hashValue_{0};
  mutable std::atomic<int32_t> hashValid_{0};
};

// A new counted object, or a null pointer when memory runs out.
template <class T, class... Args>
TDTypedPtr<T> MakeCounted(Args&&... args) {
  return TDTypedPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}
