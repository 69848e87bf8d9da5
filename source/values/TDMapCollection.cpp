// The map descriptor: its identity and compatibility, and its data, one owned GMap* per datum,
// made, copied, converted, ordered and flattened through the map's own operations.
#include "source/values/TDMapCollection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/DebugStream.h"
#include "source/model/TDAttributes.h"
#include "runtime/HandleAllocation.h"
#include "runtime/MoveBytes.h"
#include "source/model/TypeManager.h"
#include "source/values/TDSetCollection.h"
#include "vellum/DataStreams.h"
#include "vellum/TDFlags.h"
#include "vellum/TDSimpleHandles.h"

VELLUM_DIAGNOSTIC_MODULE("TDMapCollection");

using namespace vellum::collections;

namespace {

// Added to the container hash by ComputeHashValue, so a map's hash differs from the plain
// multi-container hash by this constant.
constexpr int32_t kMapHashBias = 116;
// When this bit is set in the flags, CopyDataConvertCore converts entry by entry even when key and
// value types are identical.
constexpr int32_t kConvertElementWise = 0x4;

EmptyTypeFactory<TDMapCollectionImp> gMapCollectionFactory;

// Announces the factory under the map type code during static initialisation. No default type
// getter is registered here.
const bool gAnnounced = [] {
  AnnounceTypeFactory(54, static_cast<uint16_t>(TypeCode::MapCollection), &gMapCollectionFactory);
  return true;
}();

GMap* LoadSlot(const void* data) { return Load<GMap*>(data); }
void StoreSlot(void* data, GMap* map) { Store(data, map); }

const TDMapCollectionImp* AsMap(const TDImp* type) {
  return type != nullptr && type->IsMapCollection() != 0 ? static_cast<const TDMapCollectionImp*>(type) : nullptr;
}

// Element 0 is the key type and element 1 the value type.
TDR Elt(const TDMultiContainerImp& map, int32_t index) { return TDRFromImp(map.GetEltImpPtr(index)); }

// One default datum of a type, released with the scope.
class Scratch {
 public:
  // Reserves at least one byte so a zero-size type still gets a buffer. The bytes start zeroed,
  // not inflated, so Reset must run before the first use.
  explicit Scratch(const TDR& type) : type_(type), bytes_(static_cast<size_t>(std::max(type.DataSize(), 1))) {}
  ~Scratch() { Release(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Releases whatever the previous entry left, then inflates default data with clearFirst set.
  int32_t Reset() {
    Release();
    return type_.InflateDefData(bytes_.data(), 0, 1, 0);
  }
  void* Data() { return bytes_.data(); }

 private:
  void Release() { type_.DeflateData(bytes_.data(), bytes_.data() + bytes_.size(), 1, NormalHandleAllocator()); }
  TDR type_;
  std::vector<uint8_t> bytes_;
};

// Converts each entry of `from` into the key and value types of `into` and inserts it.
int32_t ConvertEntries(const TDMapCollectionImp& fromType, const GMap& from, const TDMapCollectionImp& toType,
                       GMap& into, int32_t flags) {
  // Each entry reuses the two scratch data: reset, filled by conversion, then swapped into the map
  // by Insert. The scratch gets back whatever the swap returns, and the next Reset or the
  // destructor releases it.
  const TDR keyFrom = Elt(fromType, 0);
  const TDR valueFrom = Elt(fromType, 1);
  const TDR keyTo = Elt(toType, 0);
  const TDR valueTo = Elt(toType, 1);
  Scratch key(keyTo);
  Scratch value(valueTo);
  void* it = nullptr;
  // If the iterator cannot be created, the function returns at once and there is nothing to
  // destroy.
  if (const int32_t status = from.IteratorCreate(&it); status != kStatusNoError) return status;
  int32_t status = kStatusNoError;
  // The first failing step ends the loop; entries already inserted stay in the destination map.
  for (; status == kStatusNoError && !from.IteratorAtEnd(it); from.IteratorNext(it)) {
    status = key.Reset();
    if (status == kStatusNoError) status = value.Reset();
    if (status == kStatusNoError) status = keyFrom.CopyDataConvert(keyTo, from.IteratorGet(it), key.Data(), flags);
    if (status == kStatusNoError)
      status = valueFrom.CopyDataConvert(valueTo, from.IteratorGetValue(it), value.Data(), flags);
    if (status == kStatusNoError)
      status = into.Insert(key.Data(), kDataOwnershipSwap, value.Data(), kDataOwnershipSwap, nullptr, nullptr);
  }
  // Runs on every path once the iterator exists, including after a failed entry.
  from.IteratorDestroy(&it);
  return status;
}

}  // namespace

TDImpPtr TDMapCollectionImp::NewInstance() const { return MakeCounted<TDMapCollectionImp>(); }

int32_t TDMapCollectionImp::ComputeHashValue() const {
  // The sum is done unsigned so it wraps: a base hash of 0xFFFFFFF0 plus 116 gives 0x64.
  return static_cast<int32_t>(static_cast<uint32_t>(TDMultiContainerImp::ComputeHashValue()) + kMapHashBias);
}

TDImpPtr TDMapCollectionImp::MakeClusterOfKeyAndValueTypes() const {
  TDWCluster cluster;
  // A missing key or value becomes void, so the cluster always has two elements. A failed append
  // returns null.
  for (int32_t i = 0; i < 2; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (cluster.AppendEltTD(element ? TDRFromImp(element) : GetVoidTD()) != kStatusNoError) return TDImpPtr();
  }
  return cluster.CheckIn().GetImpPtr();
}

int32_t TDMapCollectionImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  const TDMapCollectionImp* other = AsMap(source);
  if (other == nullptr) return kCmpIncompatible;
  // Maps compare as their {key, value} clusters, so CollectionCmpTD treats them like collections
  // of pairs; either cluster is null if it could not be built.
  const TDImpPtr mine = MakeClusterOfKeyAndValueTypes();
  const TDImpPtr theirs = other->MakeClusterOfKeyAndValueTypes();
  return CollectionCmpTD(mine.get(), theirs.get(), flags);
}

bool TDMapCollectionImp::CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const {
  // Applies only with loose numbers and a cluster destination. The destination's counted-array
  // element must itself be a two-element cluster compared against {key, value}; otherwise the
  // override still answers, with incompatible.
  if ((flags & kCmpFlagLooseNumbers) == 0 || destination == nullptr || destination->IsClust() == 0) return false;
  const TDImpPtr entry = CountedArrayElement(destination);
  const TDImpPtr mine = MakeClusterOfKeyAndValueTypes();
  const TDContainerImp* pair = entry ? AsContainer(entry.get()) : nullptr;
  result = pair != nullptr && entry->IsClust() != 0 && pair->GetNumElts() == 2
               ? CollectionCmpTD(entry.get(), mine.get(), flags)
               : kCmpIncompatible;
  return true;
}

void TDMapCollectionImp::PrintDebugStr(const uint8_t* prefix) const {
  DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "type = map collection");
  TDMultiContainerImp::PrintDebugStr(prefix);
}

int32_t TDMapCollectionImp::DefinedType(int32_t x) const {
  // A map missing either element is never defined; x goes unchanged to each element's DefinedType.
  if (GetNumElts() != 2) return 0;
  for (int32_t i = 0; i < 2; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (!element || element->DefinedType(x) == 0) return 0;
  }
  return 1;
}

int32_t TDMapCollectionImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  return platform != nullptr ? platform->PointerSize() : kSlotSize;
}

int32_t TDMapCollectionImp::VerifyData(const void* data, const KoContext* context) const {
  return VerifySlot<GMap>(*this, data, context);
}

int32_t TDMapCollectionImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t, int32_t) const {
  return InflateSlot<GMap>(data, onlyIfEmpty);
}

int32_t TDMapCollectionImp::ResetToDefaultData(void* data) const { return ResetSlot<GMap>(data); }

int32_t TDMapCollectionImp::DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const {
  return DeflateSlot<GMap>(data, end, dispose);
}

int32_t TDMapCollectionImp::CopyData(const void* src, void* dst, int32_t, const KoContext* context) const {
  return CopySlot<GMap>(this, src, dst, context);
}

int32_t TDMapCollectionImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  const TDMapCollectionImp* target = AsMap(dst);
  // Conversion needs two maps that each have both a key and a value; anything else is reported and
  // refused.
  if (target == nullptr || src == nullptr || dstData == nullptr || GetNumElts() != 2 || target->GetNumElts() != 2) {
    ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
    return kStatusBadArgument;
  }
  // Maps of the same key and value types copy; any other pair converts entry by entry.
  const bool same = target->GetEltImpPtr(0).get() == GetEltImpPtr(0).get() && target->GetEltImpPtr(1).get() == GetEltImpPtr(1).get();
  // Only identical element descriptor pointers, not merely equal types, allow a plain copy; it
  // uses the context ContextOf picks from the destination map and target.
  if (same && (flags & kConvertElementWise) == 0)
    return CopyData(src, dstData, flags, ContextOf(LoadSlot(dstData), target));
  const GMap* from = LoadSlot(src);
  GMap* to = LoadSlot(dstData);
  // The destination is cleared first, so a null or empty source leaves an empty map rather than
  // its old entries.
  if (to != nullptr) to->Clear();
  if (from == nullptr || from->IsEmpty()) return kStatusNoError;
  // A map is made only when there is something to insert, so an empty source leaves a null slot
  // null.
  if (to == nullptr) {
    to = GMap::Factory(kStdMapChoose, Elt(*target, 0), Elt(*target, 1), ContextOf(nullptr, target), nullptr, nullptr);
    if (to == nullptr) return kStatusOutOfMemory;
    StoreSlot(dstData, to);
  }
  return ConvertEntries(*this, *from, *target, *to, flags);
}

uint32_t TDMapCollectionImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  const GMap* map = data != nullptr ? LoadSlot(data) : nullptr;
  // The 4 bytes are the entry count that WriteFlatData writes before the entries; a null map is
  // that count alone.
  return map == nullptr ? 4 : 4 + map->FlatDataSize(writer);
}

DataOrder TDMapCollectionImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  if (a == b) return {0};
  const GMap* first = LoadSlot(a);
  const GMap* second = LoadSlot(b);
  const int32_t na = first != nullptr ? first->GetSize() : 0;
  const int32_t nb = second != nullptr ? second->GetSize() : 0;
  // Orders by entry count first, so a 2-entry map comes before a 3-entry one. A null map counts as
  // empty, and contents are compared only for equal non-zero counts.
  if (na != nb) return {na < nb ? -1 : 1};
  if (na == 0 || first == second) return {0};
  return {first->Compare(*second, options.bytewise != 0, options.variantOption != 0)};
}

void TDMapCollectionImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  const auto* slots = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    const GMap* map = slots != nullptr ? LoadSlot(slots + static_cast<size_t>(i) * kSlotSize) : nullptr;
    // Each datum is written as its entry count then, for a non-null map, its flattened entries.
    // Null data writes a zero count for every datum.
    writer->WriteU32(map != nullptr ? static_cast<uint32_t>(map->GetSize()) : 0);
    if (map != nullptr) map->Flatten(writer);
  }
}

void TDMapCollectionImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  if (count <= 0) return;
  // Without both element types the entries cannot be read, so the stream is marked bad before
  // anything is consumed.
  if (GetNumElts() != 2 || !GetEltImpPtr(0) || !GetEltImpPtr(1)) {
    reader->SetError(kStatusBadArgument);
    return;
  }
  const TDR key = Elt(*this, 0);
  const TDR value = Elt(*this, 1);
  // New maps take the descriptor's own context when it has one, else the reader's.
  const KoContext* context = Held(this).GetContextRecursive();
  if (context == nullptr) context = reader->GetContext();
  auto* slots = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    int32_t n = 0;
    if (reader->ReadI32(&n) != kStatusNoError) break;
    uint8_t* slot = slots != nullptr ? slots + static_cast<size_t>(i) * kSlotSize : nullptr;
    GMap* map = slot != nullptr ? LoadSlot(slot) : nullptr;
    // A zero count empties an existing map but keeps its object; a null slot stays null.
    if (n == 0) {
      if (map != nullptr) map->Clear();
      continue;
    }
    const uint32_t version = reader->GetVersion();
    // Checks that n entries of at least the minimum flat key and value sizes can fit in what
    // remains before anything is allocated, so an implausible count stops the read.
    if (!CountFits(reader, n, MinimumFlat(key, version) + MinimumFlat(value, version))) break;
    if (slot == nullptr) {
      // With no data to fill, each entry is still read and dropped so the stream position stays
      // right for the next datum.
      for (int32_t k = 0; k < n && reader->GetError() == kStatusNoError; ++k) {
        key.ReadData(reader, nullptr, 1, nullptr);
        value.ReadData(reader, nullptr, 1, nullptr);
      }
      continue;
    }
    if (map == nullptr) {
      map = GMap::Factory(kStdMapChoose, key, value, context, nullptr, nullptr);
      if (map == nullptr) {
        reader->SetError(kStatusOutOfMemory);
        break;
      }
      // The new map is stored before Unflatten, so the slot owns it even if reading fails.
      StoreSlot(slot, map);
    } else {
      map->Clear();
    }
    if (map->Unflatten(reader, n) != kStatusNoError) break;
  }
}

// --- handles ------------------------------------------------------------------------------------

namespace {

TDImpPtr NewMapOf(const TDImpPtr& key, const TDImpPtr& value, const uint8_t* name) {
  TDImpPtr fresh = MakeCounted<TDMapCollectionImp>();
  if (!fresh) return fresh;
  auto& map = static_cast<TDMapCollectionImp&>(*fresh);
  // A value without a key gets a void key so the value lands at element 1. A key alone gives a
  // one-element map; neither gives none.
  if (key || value) {
    if (map.AppendElt(key ? key : GetVoidTD().GetImpPtr()) != kStatusNoError) return TDImpPtr();
    if (value && map.AppendElt(value) != kStatusNoError) return TDImpPtr();
  }
  if (name == nullptr || name[0] == 0) return fresh;
  TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
  if (!label) return TDImpPtr();
  fresh->SetNameImpPtr(label);
  return fresh;
}

TDMapCollectionImp* Writable(const TD& handle) {
  // Null for a null handle or a non-map descriptor, which the setters report as kStatusNullHandle.
  return handle.IsNull() || handle.GetImpPtr()->IsMapCollection() == 0
             ? nullptr
             : static_cast<TDMapCollectionImp*>(handle.GetImpPtr().get());
}

}  // namespace

bool MapCollectionKind::Admit(const TDImp& type) { return type.IsMapCollection() != 0; }
TDImpPtr MapCollectionKind::New(const uint8_t* name) { return NewMapOf(TDImpPtr(), TDImpPtr(), name); }

// The read-only handle checks the new descriptor in through CheckInNew, while the writable handle
// keeps it unchecked.
TDRMapCollection::TDRMapCollection(const TDR& key, const TDR& value, const uint8_t* name)
    : TDRTyped(vellum::detail::CheckInNew(NewMapOf(key.GetImpPtr(), value.GetImpPtr(), name)), 1) {}
TDWMapCollection::TDWMapCollection(const TD& key, const TD& value, const uint8_t* name)
    : TDWTyped(NewMapOf(key.GetImpPtr(), value.GetImpPtr(), name), 1) {}

TDR TDRMapCollection::MakeClusterOfKeyAndValueTypes() const {
  const TDImpPtr& imp = GetImpPtr();
  // A handle without a map still answers {void, void}; errors from those appends are ignored.
  if (!imp || imp->IsMapCollection() == 0) {
    TDWCluster voids;
    (void)voids.AppendEltTD(GetVoidTD());
    (void)voids.AppendEltTD(GetVoidTD());
    return voids.CheckIn();
  }
  return TDRFromImp(static_cast<const TDMapCollectionImp&>(*imp).MakeClusterOfKeyAndValueTypes());
}

int32_t TDWMapCollection::SetKeyTD(const TDW& key) {
  TDMapCollectionImp* map = Writable(*this);
  if (map == nullptr) return kStatusNullHandle;
  // On a map with no elements the key is appended as element 0; otherwise element 0 is replaced
  // and any value is left in place.
  if (map->GetNumElts() == 0) return map->AppendElt(key.GetImpPtr());
  map->SetEltImpPtr(0, key.GetImpPtr());
  return kStatusNoError;
}

int32_t TDWMapCollection::SetValueTD(const TDW& value) {
  TDMapCollectionImp* map = Writable(*this);
  if (map == nullptr) return kStatusNullHandle;
  // A missing key is padded with void so the value always sits at element 1. The value is then
  // appended or replaces the existing one.
  if (map->GetNumElts() == 0) {
    if (const int32_t status = map->AppendElt(GetVoidTD().GetImpPtr()); status != kStatusNoError) return status;
  }
  if (map->GetNumElts() == 1) return map->AppendElt(value.GetImpPtr());
  map->SetEltImpPtr(1, value.GetImpPtr());
  return kStatusNoError;
}
