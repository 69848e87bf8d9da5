// The dispatch tables of generic elements and their shared registry, the order functors, and
// the element kinds that sets and maps share.
#include "source/values/GData.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/KoExcept.h"
#include "runtime/PXMutex.h"
#include "source/model/TypeManager.h"
#include "vellum/TDCompare.h"
#include "vellum/TDLayout.h"
#include "vellum/TypeManagerHooks.h"
#include "vellum/TypeStrings.h"

// Names the module under which this file's diagnostics are filed.
VELLUM_DIAGNOSTIC_MODULE("GData");

namespace {

// Stays null until CreateGDataDispatchTableMutex runs. While it is null, RegistryLock uses
// gFallbackMutex instead.
ThMutex gRegistryMutex = nullptr;
// Guards the registry while the type manager is not running (tests, tools that use no service).
std::mutex gFallbackMutex;

// A function-local static, so the map is built on first use whatever the static initialization
// order. It maps registry keys to tables it does not own. DecrementRefCount erases an entry just
// before deleting its table.
std::map<std::string, GDataDispatchTable*>& Registry() {
  static std::map<std::string, GDataDispatchTable*> registry;
  return registry;
}

// Holds the registry's named mutex when it exists, else the fallback.
class RegistryLock {
 public:
  // The mutex is captured once, so the destructor releases the same lock it took even if
  // gRegistryMutex is created or destroyed while the lock is held.
  RegistryLock() : named_(gRegistryMutex) {
    if (named_ != nullptr) ThMutexAcquire(named_);
    else gFallbackMutex.lock();
  }
  ~RegistryLock() {
    if (named_ != nullptr) ThMutexRelease(named_);
    else gFallbackMutex.unlock();
  }
  // Copying is barred so that each acquisition is released exactly once.
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  ThMutex named_;
};

// Runs during static initialization to hand the registry mutex's create and destroy steps to
// AnnounceServiceSteps; the bool itself only forces the lambda to run.
const bool gStepsAnnounced = [] {
  AnnounceServiceSteps(&GDataDispatchTable::CreateGDataDispatchTableMutex,
                       &GDataDispatchTable::DestroyGDataDispatchTableMutex);
  return true;
}();

// Flags for the last argument of CompareDataTDR: Equal passes kEqualityBytewise, TriStateCompare
// passes 0. Both pass kVariantOrder.
constexpr int32_t kEqualityBytewise = 1;
constexpr int32_t kVariantOrder = 1;

}  // namespace

// --- helpers shared by sets and maps ------------------------------------------------------------

uint64_t MinimumFlatSize(const TDR& type, uint32_t version) {
  // A writer in size-only mode over a preflight buffer counts bytes without keeping them. Null
  // data asks FlatDataSize for the size of a value with no datum.
  PreflightOutputBuf counter;
  KoDataWriter sizer(&counter, version, nullptr, kKoDataWriterDeterminingSizeWithoutData);
  return type.FlatDataSize(&sizer, nullptr);
}

// A negative count is rejected at once with implausible data. Otherwise `need` is the least input
// the values can take, and it must fit in BytesLeft.
bool CountFitsInput(KoDataReader* reader, int64_t count, uint64_t each, const char* what) {
  if (count < 0) {
    (VELLUM_DEBUG(2) << "ReadData: a collection of " << count << " " << what).Process();
    reader->SetError(kStatusImplausibleData);
    return false;
  }
  // Saturates instead of wrapping. With each = 8 and count = 2^62 the product would overflow, so
  // need becomes UINT64_MAX and can never fit. With count = 3, each = 4 and 10 bytes left, need =
  // 12 > 10, so the input is rejected.
  const uint64_t need = each != 0 && static_cast<uint64_t>(count) > UINT64_MAX / each
                            ? UINT64_MAX
                            : each * static_cast<uint64_t>(count);
  // Elements that take no input cost time only: the budget pays it.
  if (need <= reader->BytesLeft() && (each != 0 || reader->MayVisit(static_cast<uint64_t>(count)))) return true;
  // An error the reader already holds (for instance from MayVisit) is kept, not overwritten by the
  // implausible-data status.
  if (reader->GetError() != kStatusNoError) return false;
  (VELLUM_DEBUG(2) << "ReadData: " << count << " " << what << " cannot be in the " << reader->BytesLeft()
                   << " bytes left")
      .Process();
  reader->SetError(kStatusImplausibleData);
  return false;
}

// The outputs are zeroed first, so without the host hook a caller reads 0 values and 0 bytes.
void DeepDataSize(const void* data, const TDR& type, uint64_t* count, uint64_t* bytes) {
  *count = 0;
  *bytes = 0;
  if (const CompleteDataSizeProc deep = GetCompleteDataSizeProc(); deep != nullptr) deep(data, 1, type, count, bytes);
}

// Converts the exception to a KoExcept, reports its message at level 2 under this module, and
// returns its status, so callers can turn a throw into a return code.
int32_t ContainedStatus(const std::exception& e, const char* file, int32_t line) {
  const KoExcept converted = KoExcept::FromStd(e, file, line);
  DebugReport(kDiagnosticModule, line, 2, converted.Message());
  return converted.Status();
}

// --- element kinds ------------------------------------------------------------------------------

int32_t StringElements::Take(void* element, DataOwnership mode, Elem* out) const {
  // A null element is refused before it is read.
  if (element == nullptr) return kStatusBadArgument;
  LStrHandle h = Load<LStrHandle>(element);
  // Copy mode duplicates the handle and leaves the caller's string in place. A null handle stays
  // null with no copy made.
  if (mode == kDataOwnershipCopy) {
    UHandle copy = nullptr;
    if (h != nullptr) {
      if (const int32_t status = DSCopyHandle(&copy, reinterpret_cast<UHandle>(h)); status != kStatusNoError)
        return status;
    }
    *out = reinterpret_cast<LStrHandle>(copy);
    return kStatusNoError;
  }
  // In every other mode the handle itself is taken, and the caller's slot is nulled so the string
  // now has only one owner.
  Store(element, LStrHandle{nullptr});
  *out = h;
  return kStatusNoError;
}

void StringElements::Drop(void* element, DataOwnership mode) const {
  // Only adopt mode gives the caller's element to this code. In every other mode the caller keeps
  // it, so nothing is freed.
  if (mode != kDataOwnershipAdopt || element == nullptr) return;
  DSDisposeHandle(reinterpret_cast<UHandle>(Load<LStrHandle>(element)));
  Store(element, LStrHandle{nullptr});
}

// A null handle duplicates to null; otherwise DSCopyHandle makes an independent copy, and its
// failure status is returned.
int32_t StringElements::Duplicate(const Elem& from, Elem* out) const {
  UHandle copy = nullptr;
  if (from != nullptr) {
    if (const int32_t status = DSCopyHandle(&copy, reinterpret_cast<UHandle>(from)); status != kStatusNoError)
      return status;
  }
  *out = reinterpret_cast<LStrHandle>(copy);
  return kStatusNoError;
}

// Nulls the element after disposing, so the node no longer refers to the released handle.
void StringElements::Free(Elem& e) const {
  DSDisposeHandle(reinterpret_cast<UHandle>(e));
  e = nullptr;
}

int32_t StringElements::Read(KoDataReader* reader, Elem* out) const {
  LStrHandle h = nullptr;
  // On a read error, whatever handle ReadLStr left in h is disposed, so a partial string is not
  // leaked. The out value is set only on success.
  reader->ReadLStr(&h);
  if (reader->GetError() != kStatusNoError) {
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
    return reader->GetError();
  }
  *out = h;
  return kStatusNoError;
}

void StringElements::CompleteSize(const Elem& e, uint64_t* count, uint64_t* bytes) const {
  // The data passed is the address of the handle, as for any other datum of the string type.
  DeepDataSize(&e, type, count, bytes);
}

int32_t GenericElements::Take(void* element, DataOwnership mode, Elem* out) const {
  if (element == nullptr) return kStatusBadArgument;
  void* owned = nullptr;
  // MakeOwnedCopy decides by mode. Adopt keeps the caller's block, swap moves its contents into a
  // fresh block, and copy makes a deep copy.
  if (const int32_t status = table->MakeOwnedCopy(element, &owned, mode); status != kStatusNoError) return status;
  *out = owned;
  return kStatusNoError;
}

void GenericElements::Drop(void* element, DataOwnership mode) const {
  // In adopt mode the caller's block belongs to this code, so it is deflated and freed here. Only
  // the local pointer is nulled.
  if (mode == kDataOwnershipAdopt) table->DeflateAndDeallocate(&element);
}

int32_t GenericElements::Duplicate(const Elem& from, Elem* out) const {
  void* copy = nullptr;
  if (const int32_t status = table->MakeOwnedCopy(from, &copy, kDataOwnershipCopy); status != kStatusNoError)
    return status;
  *out = copy;
  return kStatusNoError;
}

int32_t GenericElements::Read(KoDataReader* reader, Elem* out) const {
  // What an element makes in memory need not be in the input (preallocated arrays): the read's
  // budget bounds it.
  if (!reader->MayAllocate(table->GetType().DefaultDataBytes())) return reader->GetError();
  void* block = nullptr;
  if (const int32_t status = table->AllocateAndInflate(&block); status != kStatusNoError) {
    reader->SetError(status);
    return status;
  }
  // Reads into an already inflated default block, so ReadData works on a valid datum. On error the
  // block is released and the reader's error is returned.
  table->GetType().ReadData(reader, block, 1, nullptr);
  if (reader->GetError() != kStatusNoError) {
    table->DeflateAndDeallocate(&block);
    return reader->GetError();
  }
  *out = block;
  return kStatusNoError;
}

// --- functors -----------------------------------------------------------------------------------

template <class T>
int32_t StdTriStateCompareFunctor<T>::Compare(const void* a, const void* b) const {
  const T x = Load<T>(a);
  const T y = Load<T>(b);
  // Uses only < and ==, so the result is always -1, 0 or 1.
  return x < y ? -1 : (x == y ? 0 : 1);
}

// One function-local static per T, built on first call and shared by every collection of that
// integer type.
template <class T>
const StdTriStateCompareFunctor<T>& StdTriStateCompareFunctor<T>::Instance() {
  static const StdTriStateCompareFunctor instance;
  return instance;
}

// Explicit instantiations for the eight integer widths, so IntegerElements::Functor links without
// the template body in the header.
template class StdTriStateCompareFunctor<int8_t>;
template class StdTriStateCompareFunctor<uint8_t>;
template class StdTriStateCompareFunctor<int16_t>;
template class StdTriStateCompareFunctor<uint16_t>;
template class StdTriStateCompareFunctor<int32_t>;
template class StdTriStateCompareFunctor<uint32_t>;
template class StdTriStateCompareFunctor<int64_t>;
template class StdTriStateCompareFunctor<uint64_t>;

int32_t LStrHandleTriStateCompareFunctor::Compare(const void* a, const void* b) const {
  return LHStrCmp(Load<LStrHandle>(a), Load<LStrHandle>(b));
}

const LStrHandleTriStateCompareFunctor& LStrHandleTriStateCompareFunctor::Instance() {
  static const LStrHandleTriStateCompareFunctor instance;
  return instance;
}

// Forwards to the table, so this functor orders elements exactly as the table's TriStateCompare
// does.
int32_t GDispatchTableTriStateCompareFunctor::Compare(const void* a, const void* b) const {
  return table_->TriStateCompare(a, b);
}

// --- the dispatch table -------------------------------------------------------------------------

GDataDispatchTable::GDataDispatchTable(const TDR& type)
    : type_(type), size_(type.IsNull() ? 0 : type.DataSize()), plain_(type.IsNull() || type.DataShape() == kDataShapePlain) {}

GDataDispatchTable::~GDataDispatchTable() = default;

int32_t GDataDispatchTable::AllocateAndInflate(void** p) const {
  if (p == nullptr) return kStatusBadArgument;
  // A non-null *p is taken as a block that is already allocated and is left untouched.
  if (*p != nullptr) return kStatusNoError;
  UPtr block = nullptr;
  // DSNewPClr gives a zero-filled block, which is already the default for plain types. Other types
  // still need their defaults inflated.
  if (DSNewPClr(static_cast<size_t>(size_), &block) != kStatusNoError) return kStatusOutOfMemory;
  if (!plain_) {
    // If inflating fails, whatever was inflated is deflated before the block is freed, so a
    // half-built datum does not leak.
    if (const int32_t status = type_.InflateDefData(block, 0, 1, 0); status != kStatusNoError) {
      type_.DeflateData(block, block + size_, 1, NormalHandleAllocator());
      DSDisposePtr(block);
      return status;
    }
  }
  *p = block;
  return kStatusNoError;
}

int32_t GDataDispatchTable::ResetToDefault(void* data) const { return type_.ResetToDefaultData(data); }

int32_t GDataDispatchTable::Deflate(void** p) const {
  if (p == nullptr || *p == nullptr) return kStatusNoError;
  auto* block = static_cast<uint8_t*>(*p);
  type_.DeflateData(block, block + size_, 1, NormalHandleAllocator());
  *p = nullptr;
  return kStatusNoError;
}

int32_t GDataDispatchTable::DeflateAndDeallocate(void** p) const {
  if (p == nullptr || *p == nullptr) return kStatusNoError;
  auto* block = static_cast<uint8_t*>(*p);
  // Plain types hold nothing to release, so only their block is freed. A null block is a no-op.
  if (!plain_) type_.DeflateData(block, block + size_, 1, NormalHandleAllocator());
  DSDisposePtr(block);
  *p = nullptr;
  return kStatusNoError;
}

int32_t GDataDispatchTable::Copy(const void* src, void* dst) const {
  // Copies with the type's own context, so the copied contents resolve against that context.
  return type_.CopyData(src, dst, type_.GetContextRecursive(), 0);
}

bool GDataDispatchTable::Equal(const void* a, const void* b) const {
  return CompareDataTDR(type_, a, b, kVariantOrder, kEqualityBytewise) == 0;
}

int32_t GDataDispatchTable::TriStateCompare(const void* a, const void* b) const {
  return CompareDataTDR(type_, a, b, kVariantOrder, 0);
}

// Built on TriStateCompare, so ordering and three-way comparison never disagree.
bool GDataDispatchTable::Less(const void* a, const void* b) const { return TriStateCompare(a, b) < 0; }

int32_t GDataDispatchTable::MakeOwnedCopy(void* src, void** dst, DataOwnership mode) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // Adopt returns the caller's block itself. No allocation happens, and the caller gives up the
  // block.
  if (mode == kDataOwnershipAdopt) {
    *dst = src;
    return kStatusNoError;
  }
  void* block = nullptr;
  if (const int32_t status = AllocateAndInflate(&block); status != kStatusNoError) return status;
  if (mode == kDataOwnershipSwap) {
    // Swap leaves the caller holding a fresh default datum and returns the caller's old contents
    // in the new block.
    SwapBlock(src, block, static_cast<size_t>(size_));
  } else if (const int32_t status = Copy(src, block); status != kStatusNoError) {
    DeflateAndDeallocate(&block);
    return status;
  }
  *dst = block;
  return kStatusNoError;
}

std::string GDataDispatchTable::RegistryKey(const TDR& type) {
  // A key is "G." plus either the type's short string or its flattened bytes. Any context adds its
  // address in hex, so the same type under two contexts gets two tables.
  std::string key = "G.";
  if (const TypeToShortStringProc shortString = GetTypeToShortStringProc(); shortString != nullptr) {
    bool failed = false;
    key += shortString(type, false, &failed);
  } else {
    UHandle flat = nullptr;
    const int32_t status = FlattenOneType(nullptr, type, &flat, nullptr);
    if (status == kStatusNoError && flat != nullptr) key.append(reinterpret_cast<const char*>(*flat), DSGetHandleSize(flat));
    DSDisposeHandle(flat);
    // A key without the type's bytes would share one table among every type.
    if (status != kStatusNoError || flat == nullptr) return std::string();
  }
  if (const KoContext* context = type.GetContextRecursive(); context != nullptr) {
    // 32 bytes hold ".0x", up to 16 hex digits and the terminator.
    char hex[32];
    std::snprintf(hex, sizeof hex, ".0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(context)));  // NOLINT
    key += hex;
  }
  return key;
}

// Tables are shared by key. A hit adds a reference; a miss builds a table through the hook if one
// is installed, else the default table. The key is built before the lock is taken, and the lookup
// and insert share one lock so two threads cannot both create a table for one key.
GDataDispatchTable* GDataDispatchTable::Factory(const TDR& type, GDataDispatchGenProcs*) {
  if (type.IsNull()) return nullptr;
  try {
    const std::string key = RegistryKey(type);
    if (key.empty()) return nullptr;
    RegistryLock lock;
    auto& registry = Registry();
    if (auto found = registry.find(key); found != registry.end()) {
      found->second->refCount_.fetch_add(1);
      return found->second;
    }
    std::unique_ptr<GDataDispatchTable> made;
    if (const GDataDispatchTableFactoryProc hook = GetGDataDispatchTableFactoryProc(); hook != nullptr) {
      made.reset(hook(type));
    } else {
      made = std::make_unique<GDataDispatchTable>(type);
    }
    if (!made) return nullptr;
    // If emplace throws, `made` still owns the table and frees it. Ownership passes to the
    // caller's references only after the entry is stored.
    registry.emplace(key, made.get());
    return made.release();
  } catch (const std::exception& e) {
    ContainedStatus(e, __FILE__, __LINE__);
    return nullptr;
  }
}

void GDataDispatchTable::IncrementRefCount(GDataDispatchTable* table) {
  if (table != nullptr) table->refCount_.fetch_add(1);
}

// The decrement happens under the registry lock, so Factory cannot find and reuse a table whose
// last reference is being dropped.
void GDataDispatchTable::DecrementRefCount(GDataDispatchTable* table) {
  if (table == nullptr) return;
  // Declared before the lock, so the table is deleted after the lock is released.
  std::unique_ptr<GDataDispatchTable> doomed;
  RegistryLock lock;
  if (table->refCount_.fetch_sub(1) != 1) return;
  // The table's entry is the one that points at it: no key (and no allocation) is needed.
  auto& registry = Registry();
  // A linear scan that erases every entry pointing at this table.
  for (auto it = registry.begin(); it != registry.end();) it = it->second == table ? registry.erase(it) : std::next(it);
  doomed.reset(table);
}

int32_t GDataDispatchTable::CreateGDataDispatchTableMutex() {
  // Calling it again is harmless: an existing mutex is kept.
  if (gRegistryMutex != nullptr) return kStatusNoError;
  return ThMutexCreate(&gRegistryMutex, "gTDRToGDataDispatchTableMapMutex");
}

void GDataDispatchTable::DestroyGDataDispatchTableMutex() {
  if (gRegistryMutex != nullptr) ThMutexDestroy(&gRegistryMutex);
}

CollectionIterator* NewCollectionIterator() {
  // Raw PXAlloc memory with placement new. Null comes back when the allocation fails.
  void* raw = PXAlloc(sizeof(CollectionIterator));
  return raw != nullptr ? ::new (raw) CollectionIterator() : nullptr;
}

void DeleteCollectionIterator(void** it) {
  if (it == nullptr || *it == nullptr) return;
  // Ends the object's life explicitly and frees with PXFree to match PXAlloc, then nulls the
  // caller's pointer.
  static_cast<CollectionIterator*>(*it)->~CollectionIterator();
  PXFree(*it);
  *it = nullptr;
}
