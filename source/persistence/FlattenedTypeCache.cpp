// The flattened-type cache: two chained tables over one set of entries, one by the key's hash for
// lookups and one by the descriptor's address so that a descriptor is cached once.
#include "source/persistence/FlattenedTypeCache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "runtime/BinData.h"
#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/PXMutex.h"
#include "source/families/TDTagBase.h"
#include "source/model/CoreTDTable.h"
#include "source/model/TypeManager.h"
#include "source/streams/RecordFormat.h"

VELLUM_DIAGNOSTIC_MODULE("FlattenedTypeCache");

namespace {

// A prime: keys and addresses both spread badly over a round number of buckets.
constexpr uint32_t kBuckets = 1511;
// The key's length word and the record's first code word.
constexpr size_t kKeyHeader = 6;
constexpr size_t kMinKeyCapacity = 1024;
// Longer records are read without the cache: parsing them costs little beside their bytes, and
// their keys would hold the reader's scratch buffer at five times their size.
constexpr int64_t kMaxKeyedRecord = int64_t{1} << 20;

// An entry's descriptor matches readers of every context unless it holds one somewhere inside.
const KoContext* const kAnyContext = reinterpret_cast<const KoContext*>(static_cast<intptr_t>(-2));

// One allocation: this header, then the key bytes.
struct Entry {
  TDImpPtr type;
  const KoContext* context = nullptr;
  uint32_t skip = 0;
  Entry* nextByKey = nullptr;
  Entry* nextByType = nullptr;
  uint32_t keyBucket = 0;
  uint32_t typeBucket = 0;
  uint32_t keyLength = 0;

  uint8_t* Key() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct EntryDelete {
  void operator()(Entry* entry) const noexcept {
    entry->~Entry();
    PXFree(entry);
  }
};
using EntryPtr = std::unique_ptr<Entry, EntryDelete>;

EntryPtr NewEntry(const uint8_t* key, uint32_t keyLength) {
  void* memory = PXAlloc(sizeof(Entry) + keyLength);
  if (memory == nullptr) return EntryPtr();
  std::memset(memory, 0, sizeof(Entry) + keyLength);
  EntryPtr entry(::new (memory) Entry());
  entry->keyLength = keyLength;
  std::memcpy(entry->Key(), key, keyLength);
  return entry;
}

struct Cache {
  std::array<Entry*, kBuckets> byKey{};
  std::array<Entry*, kBuckets> byType{};
  // Per type code, an empty descriptor of the kind that walks its records' payloads; codes whose
  // kind depends on the record (refnums, tags) have none and are not cached.
  std::array<TDImpPtr, 256> prototypes;
  std::array<std::atomic<const TDImp*>, 256> published{};  // the prototypes, read without the lock
  std::array<bool, 256> noPrototype{};
  int32_t count = 0;
  std::atomic<bool> initialized{false};
  ThMutex mutex = nullptr;
};

Cache gCache;
std::atomic<uint64_t> gHits{0};

std::mutex& InitMutex() {
  static std::mutex mutex;
  return mutex;
}

// Kept out of line: inlined into the lookup, the running hash was left on the stack, and a loop
// carried through memory runs at a third of the speed.
[[gnu::noinline]] uint32_t KeyBucket(const uint8_t* key, size_t length) {
  uint32_t h = 0;
  for (size_t i = 1; i <= length; ++i) h = std::rotl(h + key[i - 1], static_cast<int>(i % 32));
  const uint32_t magnitude = static_cast<int32_t>(h) < 0 ? 0u - h : h;
  return magnitude % kBuckets;
}

uint32_t TypeBucket(const TDImp* type) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(type) >> 2) & 0x3FFFFFFFu) % kBuckets;
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// Past the typedef link: zeroes its inner size, which differs between writers for the same
// descriptor, and gives the real code word. False when the record ends first.
bool PassTypedefLink(FlatDataCacheHelper& helper, uint16_t* codeWord) {
  uint32_t count = 0;
  if (!helper.Skip(4) || !helper.ReadU32(&count)) return false;  // the time stamp, the name's parts
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t length = 0;
    if (!helper.ReadU8(&length) || !helper.Skip(length)) return false;
  }
  return helper.ZeroVariableSizeField() && helper.ReadU16(codeWord);
}

// A prototype lives until the cache is emptied at stop, when no reader runs.
const TDImp* Prototype(uint16_t code) {
  if (const TDImp* published = gCache.published[code].load(std::memory_order_acquire)) return published;
  ThMutexLock lock(gCache.mutex);
  if (gCache.noPrototype[code]) return nullptr;
  if (!gCache.prototypes[code]) {
    gCache.prototypes[code] = CreateUnflattenHandler(static_cast<int16_t>(code));
    if (!gCache.prototypes[code])
      if (const auto* factory = dynamic_cast<const EmptyTypeFactoryBase*>(GetTypeFactory(code)))
        gCache.prototypes[code] = factory->MakePrototype();
    // Also when memory ran out: records of that code then go uncached until the cache is emptied.
    if (!gCache.prototypes[code]) gCache.noPrototype[code] = true;
    gCache.published[code].store(gCache.prototypes[code].get(), std::memory_order_release);
  }
  return gCache.prototypes[code].get();
}

void Unlink(Entry** byKey, Entry* entry) {
  *byKey = entry->nextByKey;
  for (Entry** link = &gCache.byType[entry->typeBucket]; *link != nullptr; link = &(*link)->nextByType) {
    if (*link == entry) {
      *link = entry->nextByType;
      break;
    }
  }
}

void StopHook() {
  FlattenedTypeCache::Empty();
  DestroyFlatTypeCache();
}

[[maybe_unused]] const bool gHooked = [] {
  SetFlatTypeCacheHooks(&GarbageCollectFlatTypeCache, &StopHook);
  return true;
}();

}  // namespace

int32_t InitFlatTypeCache() {
  std::lock_guard<std::mutex> guard(InitMutex());
  if (gCache.initialized.load(std::memory_order_acquire)) return kStatusNoError;
  gCache.byKey.fill(nullptr);
  gCache.byType.fill(nullptr);
  gCache.count = 0;
  if (const int32_t status = ThMutexCreate(&gCache.mutex, "FlatCacheMutex"); status != kStatusNoError) return status;
  gCache.initialized.store(true, std::memory_order_release);
  return kStatusNoError;
}

void DestroyFlatTypeCache() {
  std::lock_guard<std::mutex> guard(InitMutex());
  if (!gCache.initialized.load(std::memory_order_acquire)) return;
  gCache.initialized.store(false, std::memory_order_release);
  ThMutexDestroy(&gCache.mutex);
}

TDImpPtr FlattenedTypeCache::Lookup(TDDataReader* reader, int32_t recordSize, size_t sizeFieldBytes,
                                    uint16_t codeWord, Pending* pending) {
  *pending = Pending();
  if (!IsFlatTypeCacheEnabled() || recordSize < static_cast<int32_t>(kMinRecordBytes)) return TDImpPtr();
  if (reader->GetVersion() != GetPersistTDDataCurrentVersion().GetVersion()) return TDImpPtr();
  if (!reader->GetEndianizer()->IsBigEndian()) return TDImpPtr();
  // Records that name a shared type list depend on more than their own bytes.
  const PersistTDData* persist = reader->GetPersistTDData();
  if (persist->GetTypeList() != nullptr || persist->DefersIndices()) return TDImpPtr();
  // Tags and refnums read an empty variant one nesting level down; where that level is refused,
  // so is their record, which a cached copy would hide.
  if (!VariantNestingHasRoom()) return TDImpPtr();
  if (!gCache.initialized.load(std::memory_order_acquire) && InitFlatTypeCache() != kStatusNoError) return TDImpPtr();

  InputBuf* in = reader->GetInputBuf();
  const int64_t rest = static_cast<int64_t>(recordSize) - static_cast<int64_t>(sizeFieldBytes) - 2;
  if (rest < 0 || rest > kMaxKeyedRecord || static_cast<uint64_t>(rest) > in->BytesLeft()) return TDImpPtr();
  FlatCacheKeyBuffer& key = reader->FlatCacheKey();
  // Each element index of at least two bytes becomes nine.
  const size_t capacity = std::max<size_t>(kKeyHeader + static_cast<size_t>(rest) * 5, kMinKeyCapacity);
  try {
    if (key.size() < capacity) key.resize(capacity);
  } catch (const std::bad_alloc&) {
    return TDImpPtr();
  }
  FlatDataCacheHelper helper(*reader, in->Data() + in->Position(), static_cast<size_t>(rest), key, kKeyHeader);
  uint16_t realCodeWord = codeWord;
  if ((codeWord & kCodeWordTypeCodeMask) == kTypedefMarker && !PassTypedefLink(helper, &realCodeWord))
    return TDImpPtr();
  const TDImp* prototype = Prototype(realCodeWord & kCodeWordTypeCodeMask);
  if (prototype == nullptr || prototype->ConvertTDIndicesToTDImpPtrs(&helper) == FlatDataCacheHelper::kUncacheable)
    return TDImpPtr();
  if (!helper.CopyRest()) return TDImpPtr();
  const auto keyLength = static_cast<uint32_t>(helper.KeyLength());
  PutU32(key.data(), keyLength);
  key[4] = static_cast<uint8_t>(codeWord >> 8);
  key[5] = static_cast<uint8_t>(codeWord);
  pending->keyed = true;
  pending->start = in->Position();
  pending->expected = static_cast<uint32_t>(rest);
  pending->keyLength = keyLength;

  const KoContext* context = reader->GetContext();
  const uint32_t bucket = KeyBucket(key.data(), keyLength);
  TDImpPtr found;
  uint32_t skip = 0;
  {
    ThMutexLock lock(gCache.mutex);
    for (Entry* entry = gCache.byKey[bucket]; entry != nullptr; entry = entry->nextByKey) {
      if (entry->keyLength == keyLength && std::memcmp(entry->Key(), key.data(), keyLength) == 0 &&
          (entry->context == kAnyContext || entry->context == context)) {
        found = entry->type;
        skip = entry->skip;
        break;
      }
    }
  }
  if (!found) return TDImpPtr();
  if (skip != pending->expected) {
    (VELLUM_DEBUG(3) << "Unexpected: " << skip << ", " << pending->expected << ", tc: " << codeWord << ", "
                     << (realCodeWord & kCodeWordTypeCodeMask))
        .Process();
    return TDImpPtr();  // read normally: the cache never decides a result it is unsure of
  }
  if (reader->Skip(skip) != kStatusNoError) return TDImpPtr();
  gHits.fetch_add(1, std::memory_order_relaxed);
  return found;
}

void FlattenedTypeCache::Insert(TDDataReader* reader, const TDImpPtr& type, const Pending& pending) {
  if (!pending.keyed || !type) return;
  // A kind that read past its record's stated size read bytes the key does not hold.
  if (reader->GetInputBuf()->Position() - pending.start != pending.expected) return;
  const FlatCacheKeyBuffer& key = reader->FlatCacheKey();
  const TDR view(type, 1);
  const KoContext* context = view.HoldsContextRecursive() ? view.GetContextRecursive() : kAnyContext;
  const uint32_t keyLength = pending.keyLength;
  const uint32_t keyBucket = KeyBucket(key.data(), keyLength);
  const uint32_t typeBucket = TypeBucket(type.get());

  ThMutexLock lock(gCache.mutex);
  if (!gCache.initialized.load(std::memory_order_acquire)) return;
  for (Entry* entry = gCache.byType[typeBucket]; entry != nullptr; entry = entry->nextByType)
    if (entry->type.get() == type.get()) return;
  EntryPtr entry = NewEntry(key.data(), keyLength);
  if (!entry) return;
  entry->type = type;
  entry->context = context;
  entry->skip = pending.expected;
  entry->keyBucket = keyBucket;
  entry->typeBucket = typeBucket;
  entry->nextByKey = gCache.byKey[keyBucket];
  entry->nextByType = gCache.byType[typeBucket];
  gCache.byKey[keyBucket] = entry.get();
  gCache.byType[typeBucket] = entry.release();
  ++gCache.count;
}

void FlattenedTypeCache::GarbageCollect(uint32_t* removed, uint32_t* visited) {
  *removed = 0;
  *visited = 0;
  if (!gCache.initialized.load(std::memory_order_acquire)) return;
  ThMutexLock lock(gCache.mutex);
  for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
    Entry** link = &gCache.byKey[bucket];
    while (Entry* entry = *link) {
      ++*visited;
      // The cache's reference and the interning dictionary's: nothing else wants it.
      if (entry->type->GetRefCount() == 2) {
        Entry* same = gCache.byType[entry->typeBucket];
        while (same != nullptr && same->type.get() != entry->type.get()) same = same->nextByType;
        if (same == entry) {
          Unlink(link, entry);
          EntryPtr(entry).reset();
          --gCache.count;
          ++*removed;
          continue;
        }
        if (same != nullptr) {
          DebugReport(kDiagnosticModule, __LINE__, 3, "FlattenedTypeCache::GarbageCollect: entries did not match?");
        } else {
          (VELLUM_DEBUG(1) << "FlattenedTypeCache::GarbageCollect: entry not found in other list: m_flatDataToTDPtr["
                           << bucket << "]; entry=" << static_cast<const void*>(entry)
                           << "; tdImpPtr=" << static_cast<const void*>(entry->type.get()))
              .Process();
          (VELLUM_DEBUG(1) << "    sanityHashIndices = { " << entry->keyBucket << ", " << entry->typeBucket << " }")
              .Process();
          (VELLUM_DEBUG(1) << "    calculatedHashes = { " << KeyBucket(entry->Key(), entry->keyLength) << ", "
                           << TypeBucket(entry->type.get()) << " }")
              .Process();
          DebugReport(kDiagnosticModule, __LINE__, 3, "FlattenedTypeCache::GarbageCollect: entry not found in other list");
        }
      }
      link = &entry->nextByKey;
    }
  }
}

void FlattenedTypeCache::Empty() {
  ThMutexLock lock(gCache.mutex);
  for (Entry*& head : gCache.byKey) {
    while (Entry* entry = head) {
      head = entry->nextByKey;
      EntryPtr(entry).reset();
    }
  }
  gCache.byType.fill(nullptr);
  gCache.count = 0;
  for (auto& published : gCache.published) published.store(nullptr, std::memory_order_release);
  for (TDImpPtr& prototype : gCache.prototypes) prototype.Free();
  gCache.noPrototype.fill(false);
}

int32_t FlatTypeCacheEntryCount() {
  ThMutexLock lock(gCache.mutex);
  return gCache.count;
}

uint64_t FlatTypeCacheHitCount() { return gHits.load(std::memory_order_relaxed); }

void GarbageCollectFlatTypeCache(uint32_t* removed, uint32_t* visited) { FlattenedTypeCache::GarbageCollect(removed, visited); }
