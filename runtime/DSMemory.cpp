// Handles, pointer blocks and counted raw memory over malloc, with a registry of live master
// pointers (so a stray pointer is recognised, not dereferenced) and failure injection.
#include "runtime/DSMemory.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/PXInternal.h"

namespace {

// The master pointer is the first member, so a handle is the address of its record.
struct HandleRec {
  // Handle records are malloc'd, and their addresses are what the handle registry holds; the
  // handle given out is &block, which equals the record's address.
  uint8_t* block;
  // The size the caller asked for; after a shrink of an aligned block the allocation itself may be
  // larger.
  size_t size;
  size_t alignment;  // 0 for plain malloc blocks
};

// Live block addresses, open-addressed with linear probing: registering a block allocates nothing
// but the table's own growth, which keeps every handle's birth and death to its two mallocs.
class AddressSet {
 public:
  // false when the table could not grow.
  bool Insert(const void* p) {
    // The table stays at most half full, so Find and Place always reach an empty slot. The first
    // insert grows an empty table to 1024 slots, and inserting a 513th entry into 1024 slots grows
    // it to 2048.
    if ((count_ + 1) * 2 > slots_.size() && !Grow()) return false;
    Place(reinterpret_cast<uintptr_t>(p));
    ++count_;
    return true;
  }

  bool Contains(const void* p) const { return Find(reinterpret_cast<uintptr_t>(p)) != kAbsent; }

  bool Erase(const void* p) {
    size_t hole = Find(reinterpret_cast<uintptr_t>(p));
    if (hole == kAbsent) return false;
    // Backward shift: later entries of the run move up, so no probe ever stops short of its entry.
    const size_t mask = slots_.size() - 1;
    for (size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
      // An entry may fill the hole only if the hole lies on its probe path, meaning its distance
      // from home is at least the distance from the hole. With hole 5 and next 7, home 4 gives 3
      // >= 2 and moves; home 6 gives 1 < 2 and stays.
      if (((next - Home(slots_[next])) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    // The run ends at an empty slot, and the last hole left becomes empty.
    slots_[hole] = 0;
    --count_;
    return true;
  }

 private:
  static constexpr size_t kAbsent = ~size_t{0};

  size_t Home(uintptr_t address) const {
    // Drops the low four address bits, multiplies by a 64-bit constant and keeps the top bits:
    // with 1024 slots shift_ is 54, which leaves an index below 1024.
    return static_cast<size_t>((static_cast<uint64_t>(address >> 4) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  size_t Find(uintptr_t address) const {
    // Zero marks an empty slot, so a null pointer is never found.
    if (address == 0 || slots_.empty()) return kAbsent;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(address);; at = (at + 1) & mask) {
      if (slots_[at] == address) return at;
      if (slots_[at] == 0) return kAbsent;
    }
  }

  void Place(uintptr_t address) {
    const size_t mask = slots_.size() - 1;
    size_t at = Home(address);
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = address;
  }

  bool Grow() {
    std::vector<uintptr_t> old;
    try {
      // The new zeroed table is built first; if that throws, the current table and count are
      // untouched.
      old.assign(slots_.size() == 0 ? 1024 : slots_.size() * 2, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    old.swap(slots_);
    // Slot counts are powers of two, so shift_ leaves log2(slots) bits for Home; every old entry
    // is then placed again under the new mask.
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const uintptr_t address : old)
      if (address != 0) Place(address);
    return true;
  }

  std::vector<uintptr_t> slots_;  // 0: empty
  size_t count_ = 0;
  int shift_ = 64;
};

struct Registry {
  std::mutex mutex;  // guards handles and ptrs
  AddressSet handles;
  AddressSet ptrs;
};

Registry& TheRegistry() {
  static pxinternal::NoDestructor<Registry> registry;
  return registry.get();
}

std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gFailAt{0};  // absolute allocation number that fails; 0 when disarmed
std::atomic<bool> gFired{false};
// Handles, pointer blocks and PXAlloc blocks together; it rises only once a block is fully made.
std::atomic<int64_t> gLiveBlocks{0};

// No block may be larger than this; it keeps size arithmetic below overflow everywhere.
constexpr size_t kMaxBlockSize = size_t{1} << 47;

// One allocation attempt; false when the armed failure fires on it.
bool CountAllocation() {
  // n is this attempt's 1-based number. After DSFailAllocation(3) with 10 attempts made, gFailAt
  // is 13: attempts 11 and 12 pass and 13 fails. The compare-exchange lets only one thread consume
  // the armed failure.
  const int64_t n = gAllocations.fetch_add(1) + 1;
  int64_t at = gFailAt.load();
  if (at != 0 && n >= at && gFailAt.compare_exchange_strong(at, 0)) {
    gFired.store(true);
    return false;
  }
  return true;
}

uint8_t* AllocBlock(size_t size, size_t alignment) {
  if (size > kMaxBlockSize) return nullptr;
  // A zero-size request still gets one byte, so a block is never null.
  const size_t n = size == 0 ? 1 : size;
  if (alignment == 0) return static_cast<uint8_t*>(std::malloc(n));
  // Over-aligned blocks come from aligned operator new, so FreeBlock must be given the same
  // alignment.
  return static_cast<uint8_t*>(::operator new(n, std::align_val_t(alignment), std::nothrow));
}

void FreeBlock(uint8_t* block, size_t alignment) {
  if (alignment == 0)
    std::free(block);
  else
    ::operator delete(block, std::align_val_t(alignment), std::nothrow);
}

// Only the address is compared against the registry, under its lock; h is not read, so any value
// can be tested.
HandleRec* LiveHandle(const void* h) {
  if (!h) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (!r.handles.Contains(h)) return nullptr;
  return static_cast<HandleRec*>(const_cast<void*>(h));
}

// count is false when the caller has already counted this allocation. The record, the block and
// the registry entry are made in turn, and each failure undoes the earlier steps, so *out stays
// null on any error.
int32_t NewHandleImpl(size_t size, size_t alignment, bool clear, bool count, UHandle* out) {
  if (!out) return kStatusBadArgument;
  *out = nullptr;
  if (count && !CountAllocation()) return kStatusOutOfMemory;
  auto* rec = static_cast<HandleRec*>(std::malloc(sizeof(HandleRec)));
  if (!rec) return kStatusOutOfMemory;
  rec->block = AllocBlock(size, alignment);
  if (!rec->block) {
    std::free(rec);
    return kStatusOutOfMemory;
  }
  rec->size = size;
  rec->alignment = alignment;
  if (clear) std::memset(rec->block, 0, size);
  Registry& r = TheRegistry();
  bool registered = false;
  {
    std::lock_guard lock(r.mutex);
    registered = r.handles.Insert(rec);
  }
  if (!registered) {
    FreeBlock(rec->block, alignment);
    std::free(rec);
    return kStatusOutOfMemory;
  }
  gLiveBlocks.fetch_add(1);
  *out = &rec->block;
  return kStatusNoError;
}

int32_t ResizeImpl(UHandle h, size_t size, bool clear, bool count) {
  if (!h) return kStatusNullHandle;
  HandleRec* rec = LiveHandle(h);
  if (!rec) return kStatusBadArgument;
  const size_t old = rec->size;
  // The same size changes nothing and counts no allocation.
  if (size == old) return kStatusNoError;
  if (size > old) {
    // Counting comes before the size limit, so an oversized request still uses up an allocation
    // number and any armed failure.
    if (count && !CountAllocation()) return kStatusOutOfMemory;
    if (size > kMaxBlockSize) return kStatusOutOfMemory;
    uint8_t* grown = nullptr;
    if (rec->alignment == 0) {
      // realloc keeps the old block when it fails, so the handle is unchanged on out of memory.
      grown = static_cast<uint8_t*>(std::realloc(rec->block, size));
    } else {
      // Over-aligned blocks are moved by hand, because realloc promises only the default
      // alignment.
      grown = AllocBlock(size, rec->alignment);
      if (grown) {
        std::memcpy(grown, rec->block, old);
        FreeBlock(rec->block, rec->alignment);
      }
    }
    if (!grown) return kStatusOutOfMemory;
    rec->block = grown;
    if (clear) std::memset(grown + old, 0, size - old);
  } else if (rec->alignment == 0) {
    // Giving memory back is best effort: a refused shrink keeps the larger block.
    if (auto* shrunk = static_cast<uint8_t*>(std::realloc(rec->block, size == 0 ? 1 : size)))
      rec->block = shrunk;
  }
  // For an aligned block a shrink only lowers the recorded size.
  rec->size = size;
  return kStatusNoError;
}

int32_t NewPtrImpl(size_t size, bool clear, UPtr* out) {
  if (!out) return kStatusBadArgument;
  *out = nullptr;
  if (!CountAllocation()) return kStatusOutOfMemory;
  uint8_t* p = AllocBlock(size, 0);
  if (!p) return kStatusOutOfMemory;
  if (clear) std::memset(p, 0, size);
  Registry& r = TheRegistry();
  bool registered = false;
  {
    std::lock_guard lock(r.mutex);
    // The block address itself is recorded; DSDisposePtr checks it before freeing.
    registered = r.ptrs.Insert(p);
  }
  if (!registered) {
    std::free(p);
    return kStatusOutOfMemory;
  }
  gLiveBlocks.fetch_add(1);
  *out = p;
  return kStatusNoError;
}

size_t NormalizedAlignment(size_t alignment) {
  // Zero, a value that is not a power of two, and any alignment malloc already gives all fall back
  // to 0. Where alignof(max_align_t) is 16: 48 gives 0, 8 gives 0, and 64 gives 64.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 0;
  return alignment <= alignof(std::max_align_t) ? 0 : alignment;
}

}  // namespace

int32_t DSNewHandle(size_t size, UHandle* out) { return NewHandleImpl(size, 0, false, true, out); }

int32_t DSNewHClr(size_t size, UHandle* out) { return NewHandleImpl(size, 0, true, true, out); }

int32_t DSNewAlignedHClr(size_t size, size_t alignment, UHandle* out) {
  return NewHandleImpl(size, NormalizedAlignment(alignment), true, true, out);
}

int32_t DSSetHandleSize(UHandle h, size_t size) { return ResizeImpl(h, size, false, true); }

int32_t DSSetHSzClr(UHandle h, size_t size) { return ResizeImpl(h, size, true, true); }

int32_t DSSetHandleSizeOrNewHandle(UHandle* h, size_t size) {
  if (!h) return kStatusBadArgument;
  if (!*h) return NewHandleImpl(size, 0, false, true, h);
  return ResizeImpl(*h, size, false, true);
}

int32_t DSSetHSzOrNewHClr(UHandle* h, size_t size) {
  if (!h) return kStatusBadArgument;
  if (!*h) return NewHandleImpl(size, 0, true, true, h);
  return ResizeImpl(*h, size, true, true);
}

// Reads the size straight from the record with no lookup.
size_t DSGetLiveHandleSize(UHandle h) { return h ? reinterpret_cast<const HandleRec*>(h)->size : 0; }

size_t DSGetHandleSize(UHandle h) {
  const HandleRec* rec = LiveHandle(h);
  return rec ? rec->size : 0;
}

int32_t DSCopyHandle(UHandle* dst, UHandle src) {
  if (!dst) return kStatusBadArgument;
  if (!src) {
    // A non-live *dst is not freed, only overwritten with null.
    if (LiveHandle(*dst)) DSDisposeHandle(*dst);
    *dst = nullptr;
    return kStatusNoError;
  }
  const HandleRec* from = LiveHandle(src);
  if (!from) return kStatusBadArgument;
  // Copying a handle onto itself does nothing and counts no allocation.
  if (*dst == src) return kStatusNoError;
  // The whole copy counts as one allocation, so the inner calls below pass count as false.
  if (!CountAllocation()) return kStatusOutOfMemory;
  const size_t size = from->size;
  if (LiveHandle(*dst)) {
    // A reused destination keeps its own alignment, and its block may move, so the copy goes
    // through **dst after resizing.
    if (int32_t err = ResizeImpl(*dst, size, false, false)) return err;
    std::memcpy(**dst, *src, size);
    return kStatusNoError;
  }
  UHandle copy = nullptr;
  // A fresh copy takes the source's alignment; *dst is set only after it is filled.
  if (int32_t err = NewHandleImpl(size, from->alignment, false, false, &copy)) return err;
  std::memcpy(*copy, *src, size);
  *dst = copy;
  return kStatusNoError;
}

int32_t IsDSHandle(const void* h) { return LiveHandle(h) ? 1 : 0; }

int32_t DSDisposeHandle(UHandle h) {
  if (!h) return kStatusNoError;
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mutex);
    // The handle leaves the registry under the lock before anything is freed, so a second dispose
    // of it is refused.
    if (!r.handles.Erase(h)) return kStatusBadArgument;
  }
  auto* rec = reinterpret_cast<HandleRec*>(h);
  FreeBlock(rec->block, rec->alignment);
  std::free(rec);
  gLiveBlocks.fetch_sub(1);
  return kStatusNoError;
}

int32_t DSNewPtr(size_t size, UPtr* out) { return NewPtrImpl(size, false, out); }

int32_t DSNewPClr(size_t size, UPtr* out) { return NewPtrImpl(size, true, out); }

int32_t DSDisposePtr(UPtr p) {
  if (!p) return kStatusNoError;
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mutex);
    if (!r.ptrs.Erase(p)) return kStatusBadArgument;
  }
  std::free(p);
  gLiveBlocks.fetch_sub(1);
  return kStatusNoError;
}

void* PXAlloc(size_t size) {
  if (!CountAllocation()) return nullptr;
  void* p = AllocBlock(size, 0);
  // PXAlloc blocks are counted but never registered.
  if (p) gLiveBlocks.fetch_add(1);
  return p;
}

void PXFree(void* p) {
  if (!p) return;
  std::free(p);
  gLiveBlocks.fetch_sub(1);
}

int64_t DSLiveBlockCount() { return gLiveBlocks.load(); }

int64_t DSAllocationCount() { return gAllocations.load(); }

void DSFailAllocation(int64_t nth) {
  // Disarming leaves the fired state as it was, so it can still be read afterwards.
  if (nth <= 0) {
    gFailAt.store(0);
    return;
  }
  gFired.store(false);
  // The fail point is absolute: the current count plus nth.
  gFailAt.store(gAllocations.load() + nth);
}

bool DSAllocationFailureFired() { return gFired.load(); }

ScopedAllocationFailure::ScopedAllocationFailure(int64_t nth) { DSFailAllocation(nth); }

ScopedAllocationFailure::~ScopedAllocationFailure() { DSFailAllocation(0); }

bool ScopedAllocationFailure::Fired() const { return DSAllocationFailureFired(); }
