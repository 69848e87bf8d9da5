// The interning dictionaries (one per interned kind), their registry, the table of recursive
// types and the garbage collection that removes what only a dictionary still holds.
#pragma once

#include <cstdint>
#include <cstddef>
#include <utility>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/PXMutex.h"
#include "runtime/PXTypes.h"
#include "source/model/TDRefCountedPtr.h"
#include "vellum/Dictionaries.h"

class TDEventRegOMIdInfoImp;
class TDIVISubTypeImp;

// Holds interned objects keyed by their hash; equal objects (`InternEqual`, which must be
// visible where Find or Insert is used, as must `MarkInterned`) are kept once. Each dictionary
// has its own mutex, held for the whole of every operation; while it is held only the objects'
// hash and equality run. The table is open-addressed with linear probing and keeps each entry's
// hash beside it, so a hit costs one probe of adjacent slots and allocates nothing.
template <class Ptr, class Imp>
class Dictionary : public ITDDictionary {
 public:
  explicit Dictionary(const char* name) : name_(name) { ThMutexCreate(&mutex_, "DictionaryMutex"); }
  ~Dictionary() override { ThMutexDestroy(&mutex_); }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // The interned object equal to `object`, with a new counted reference taken under the lock so
  // that a collection cannot remove it afterwards; null when there is none.
  Ptr Find(const Imp& object) const {
    const auto hash = static_cast<uint32_t>(object.GetHashValue());
    ThMutexLock lock(mutex_);
    const size_t at = FindLocked(hash, object);
    return at != kAbsent ? slots_[at].object : Ptr();
  }

  // Interns `object` unless an equal one is present, in which case `object` becomes that one.
  // 0; 2 when memory runs out (nothing interned).
  int32_t Insert(Ptr& object) {
    const auto hash = static_cast<uint32_t>(object->GetHashValue());
    ThMutexLock lock(mutex_);
    if (const size_t at = FindLocked(hash, *object); at != kAbsent) {
      object = slots_[at].object;
      return kStatusNoError;
    }
    // At most half full, so that probes stay short and always end at an empty slot.
    if ((count_ + 1) * 2 > slots_.size() && Grow() != kStatusNoError) return kStatusOutOfMemory;
    Place(Slot{object, hash});
    ++count_;
    MarkInterned(*object);
    return kStatusNoError;
  }

  // Under the lock: a check-in on another thread may be growing the table meanwhile.
  uint32_t Size() const override {
    ThMutexLock lock(mutex_);
    return static_cast<uint32_t>(count_);
  }

  void Purge() override {
    ThMutexLock lock(mutex_);
    for (size_t at = 0; at < slots_.size();) {
      Slot& slot = slots_[at];
      if (slot.object && slot.object.GetObject()->GetRefCount() == 1) {
        Erase(at);  // the object's destructor releases its members; a later entry may move here
      } else {
        ++at;
      }
    }
  }

  const char* Name() const override { return name_; }

  // Gives back the slots too, so a stopped library holds no memory in its dictionaries.
  void Empty() override {
    Slots doomed;
    {
      ThMutexLock lock(mutex_);
      slots_.swap(doomed);
      count_ = 0;
    }
  }

  // Calls `fn(Ptr&)` on every entry while holding the lock (the collection's marking walk).
  template <class Fn>
  void ForEachLocked(Fn&& fn) {
    ThMutexLock lock(mutex_);
    for (Slot& slot : slots_)
      if (slot.object) fn(slot.object);
  }

 private:
  struct Slot {
    Ptr object;  // null for an empty slot
    uint32_t hash = 0;
  };
  using Slots = std::vector<Slot, PXAllocator<Slot>>;
  static constexpr size_t kAbsent = SIZE_MAX;

  size_t Home(uint32_t hash) const {
    // Descriptor hashes are sums and rotations: mix them before taking the low bits.
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }

  size_t FindLocked(uint32_t hash, const Imp& object) const {
    if (slots_.empty()) return kAbsent;
    for (size_t at = Home(hash);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (!slot.object) return kAbsent;
      if (slot.hash == hash && InternEqual(*slot.object, object)) return at;
    }
  }

  void Place(Slot&& entry) {
    size_t at = Home(entry.hash);
    while (slots_[at].object) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = std::move(entry);
  }

  int32_t Grow() {
    Slots larger;
    try {
      larger.resize(slots_.empty() ? 64 : slots_.size() * 2);
    } catch (const std::bad_alloc&) {
      return kStatusOutOfMemory;
    }
    slots_.swap(larger);
    for (Slot& entry : larger)
      if (entry.object) Place(std::move(entry));
    return kStatusNoError;
  }

  // Empties slot `at` and moves back the entries of the probe run after it that may live there,
  // so that no probe stops early at the hole.
  void Erase(size_t at) {
    const size_t mask = slots_.size() - 1;
    Slot doomed = std::move(slots_[at]);
    for (size_t next = (at + 1) & mask; slots_[next].object; next = (next + 1) & mask) {
      const size_t home = Home(slots_[next].hash);
      // The entry may move to the hole when its home is not within the stretch (at, next].
      const bool homeBetween = at <= next ? (at < home && home <= next) : (at < home || home <= next);
      if (homeBetween) continue;
      slots_[at] = std::move(slots_[next]);
      at = next;
    }
    --count_;
    doomed.object.Free();
  }

  const char* name_;
  Slots slots_;
  size_t count_ = 0;
  ThMutex mutex_ = nullptr;
};

using TDDictionary = Dictionary<TDImpPtr, TDImp>;
using NameDictionary = Dictionary<TDNameImpPtr, TDNameImp>;
using TypedefDictionary = Dictionary<TDTypedefImpPtr, TDTypedefImp>;
using EnumDictionary = Dictionary<TDEnumImpPtr, TDEnumImp>;
using UnitsDictionary = Dictionary<TDUnitsImpPtr, TDUnitsImp>;
using EventRegOMIdInfoDictionary = Dictionary<TDTypedPtr<TDEventRegOMIdInfoImp>, TDEventRegOMIdInfoImp>;
using IVISubTypeDictionary = Dictionary<TDTypedPtr<TDIVISubTypeImp>, TDIVISubTypeImp>;
using OMIdDictionary = Dictionary<TDOMIdImpPtr, TDOMIdImp>;

TDDictionary& GTDDictionary();
NameDictionary& TheNameDictionary();
TypedefDictionary& TheTypedefDictionary();
EnumDictionary& TheEnumDictionary();
UnitsDictionary& TheUnitsDictionary();
EventRegOMIdInfoDictionary& TheEventRegOMIdInfoDictionary();
IVISubTypeDictionary& TheIVISubTypeDictionary();
OMIdDictionary& TheOMIdDictionary();

// Empties every registered dictionary in registration order and clears the registry.
void EmptyRegisteredDictionaries();

// The table of recursive types (functions and object references that can contain themselves).
// 0, or 2 when it cannot be allocated.
int32_t CreateRecursiveTypesTable();
void DestroyRecursiveTypesTable();

// The flattened-type cache's part in collection (entries removed and visited) and at stop.
using FlatTypeCacheCollectFn = void (*)(uint32_t* removed, uint32_t* visited);
using FlatTypeCacheEmptyFn = void (*)();
void SetFlatTypeCacheHooks(FlatTypeCacheCollectFn collect, FlatTypeCacheEmptyFn empty);
// Empties the flattened-type cache; called at stop before the dictionaries are emptied.
void EmptyingTypeDictionaries();
