// The set descriptor: its identity and compatibility, and its data, one owned GSet* per datum,
// made, copied, converted, ordered and flattened through the set's own operations.
#include "source/values/TDSetCollection.h"

#include <cinttypes>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/DebugStream.h"
#include "source/model/TDAttributes.h"
#include "runtime/HandleAllocation.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "source/model/TypeManager.h"
#include "source/values/GData.h"
#include "vellum/TDFlags.h"

VELLUM_DIAGNOSTIC_MODULE("TDSetCollection");

using namespace vellum::collections;

namespace {

// Added to the single-container hash in ComputeHashValue with unsigned wraparound, e.g. a base
// hash of 0x7FFFFFFF becomes 0x80000072, which is read back as a negative int32.
constexpr int32_t kSetHashBias = 115;
// In CopyDataConvertCore this flag forces the element-by-element path even when both sets share
// one element descriptor.
constexpr int32_t kConvertElementWise = 0x4;
// CollectionCmpTD always ORs this and kInnerUnits into the element comparison's flags; whether the
// caller's own flags carried it decides if a typedef difference is demoted to minor.
constexpr int32_t kInnerTypedef = 0x400;
constexpr int32_t kInnerUnits = 0x800;
// Any of these bits in the element result is passed on unchanged. The check runs before
// kIncompatibleInner's, so such a result is never collapsed to kCmpIncompatible.
constexpr int32_t kNotConvertible = 0x7FC0;
// Checked only after kNotConvertible; any of these bits turns the whole result into
// kCmpIncompatible.
constexpr int32_t kIncompatibleInner = 0x80019;

EmptyTypeFactory<TDSetCollectionImp> gSetCollectionFactory;

// Runs during static initialization of this unit, registering the factory under the set type code;
// the bool only exists to force that call.
const bool gAnnounced = [] {
  AnnounceTypeFactory(53, static_cast<uint16_t>(TypeCode::SetCollection), &gSetCollectionFactory);
  return true;
}();

// Each datum of this descriptor is exactly one GSet* slot; every read and write of that pointer in
// this file goes through these two helpers.
GSet* LoadSlot(const void* data) { return Load<GSet*>(data); }
void StoreSlot(void* data, GSet* set) { Store(data, set); }

// Null for a null or non-set descriptor, so callers test one pointer instead of two conditions.
const TDSetCollectionImp* AsSet(const TDImp* type) {
  return type != nullptr && type->IsSetCollection() != 0 ? static_cast<const TDSetCollectionImp*>(type) : nullptr;
}

// Converts each element of `from` (of `fromType`) into `toType` and inserts it into `into`.
int32_t ConvertElements(const TDR& fromType, const GSet& from, const TDR& toType, GSet& into, int32_t flags) {
  // One destination element's worth of bytes, at least one byte so that block.data() points at
  // storage even for a zero-size element.
  std::vector<uint8_t> block(static_cast<size_t>(std::max(toType.DataSize(), 1)));
  void* it = nullptr;
  // A failed iterator creation returns before anything is inserted into `into`.
  if (const int32_t status = from.IteratorCreate(&it); status != kStatusNoError) return status;
  int32_t status = kStatusNoError;
  for (; status == kStatusNoError && !from.IteratorAtEnd(it); from.IteratorNext(it)) {
    // Each pass starts the block from default data, then the conversion writes the element into
    // it.
    status = toType.InflateDefData(block.data(), 0, 1, 0);
    if (status == kStatusNoError) status = fromType.CopyDataConvert(toType, from.IteratorGet(it), block.data(), flags);
    // The set takes the converted bytes by swap; the deflate below disposes whatever the swap left
    // in the block, and it runs on every pass, including a failing one.
    if (status == kStatusNoError) status = into.Insert(block.data(), kDataOwnershipSwap, nullptr);
    toType.DeflateData(block.data(), block.data() + block.size(), 1, NormalHandleAllocator());
  }
  // Reached on success and on failure alike, so the iterator is always destroyed.
  from.IteratorDestroy(&it);
  return status;
}

}  // namespace

// --- shared with the map descriptor -------------------------------------------------------------

namespace vellum::collections {

// Wraps a raw descriptor as a TDR so handle-level calls such as GetContextRecursive and CheckOut
// can be made on it.
TDR Held(const TDImp* type) { return TDR(TDImpPtr(const_cast<TDImp*>(type)), 1); }

// A collection's stored context counts only when it is neither null nor the kNoContext sentinel;
// otherwise the descriptor's recursive context decides.
const KoContext* ContextOf(const GCollection* collection, const TDImp* type) {
  if (collection != nullptr && collection->GetContext() != nullptr && collection->GetContext() != kNoContext)
    return collection->GetContext();
  return Held(type).GetContextRecursive();
}

void ReportVerify(int32_t status, const TDImp& type, const void* data) {
  char code[16];
  // Only the low 16 bits of the code are printed, as four hex digits, e.g. a code of -1 prints
  // 0xffff.
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(static_cast<uint16_t>(type.GetTypeCode())));
  (VELLUM_DEBUG(0) << "##VerifyData err " << status << " at type=" << code << ", data=").Append(data).Process();
}

bool CountFits(KoDataReader* reader, int32_t count, uint64_t each) {
  return CountFitsInput(reader, count, each, "collection elements");
}

uint64_t MinimumFlat(const TDR& type, uint32_t version) { return MinimumFlatSize(type, version); }

// The caller's flags lose kCmpMayLoseInformation and gain both inner bits before CmpTDCommon.
// Example: if the caller's flags lack kInnerTypedef and the element result holds only
// kCmpTypedefDiffers, the result is that bit cleared with kCmpMinor set.
int32_t CollectionCmpTD(const TDImp* mine, const TDImp* theirs, int32_t flags) {
  if (mine == nullptr || theirs == nullptr) return kCmpIncompatible;
  int32_t inner = flags & ~kCmpMayLoseInformation;
  inner |= kInnerTypedef | kInnerUnits;
  const int32_t r = mine->CmpTDCommon(theirs, inner);
  if ((r & kNotConvertible) != 0) return r;
  if ((r & kIncompatibleInner) != 0) return kCmpIncompatible;
  if ((flags & kInnerTypedef) == 0 && (r & kCmpTypedefDiffers) != 0) return (r & ~kCmpTypedefDiffers) | kCmpMinor;
  return r;
}

// Accepts only a cluster of exactly two elements, the first UInt32 and the second an array-only
// descriptor; anything else yields a null pointer.
TDImpPtr CountedArrayElement(const TDImp* type) {
  // AsContainer is reached only after IsClust has confirmed a cluster.
  const TDContainerImp* pair = type != nullptr && type->IsClust() != 0 ? AsContainer(type) : nullptr;
  if (pair == nullptr || pair->GetNumElts() != 2) return TDImpPtr();
  const TDImpPtr& count = pair->GetEltImpPtr(0);
  const TDImpPtr& array = pair->GetEltImpPtr(1);
  if (!count || count->GetTypeCode() != static_cast<int16_t>(TypeCode::UInt32) || !array || array->IsArrayOnly() == 0)
    return TDImpPtr();
  const TDSingleContainerImp* single = AsSingleContainer(array.get());
  return single != nullptr ? single->GetElt() : TDImpPtr();
}

}  // namespace vellum::collections

// --- the descriptor -----------------------------------------------------------------------------

TDImpPtr TDSetCollectionImp::NewInstance() const { return MakeCounted<TDSetCollectionImp>(); }

int32_t TDSetCollectionImp::ComputeHashValue() const {
  // The addition is done in uint32_t so that an overflow wraps instead of being signed overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(TDSingleContainerImp::ComputeHashValue()) + kSetHashBias);
}

int32_t TDSetCollectionImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  const TDSetCollectionImp* other = AsSet(source);
  // A source that is not a set is incompatible whatever its element; otherwise only the two
  // element descriptors are compared.
  if (other == nullptr) return kCmpIncompatible;
  return CollectionCmpTD(GetElt().get(), other->GetElt().get(), flags);
}

// Overrides only under kCmpFlagLooseNumbers with a cluster destination; otherwise it returns false
// and the ordinary comparison applies.
bool TDSetCollectionImp::CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const {
  if ((flags & kCmpFlagLooseNumbers) == 0 || destination == nullptr || destination->IsClust() == 0) return false;
  const TDImpPtr element = CountedArrayElement(destination);
  // The argument order is the reverse of CmpTD: the destination's array element is `mine` and this
  // set's element is `theirs`. A cluster of the wrong shape yields kCmpIncompatible.
  result = element ? CollectionCmpTD(element.get(), GetElt().get(), flags) : kCmpIncompatible;
  return true;
}

int32_t TDSetCollectionImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // With no platform the slot is kSlotSize bytes, the stride WriteFlatData and ReadFlatData use.
  return platform != nullptr ? platform->PointerSize() : kSlotSize;
}

int32_t TDSetCollectionImp::VerifyData(const void* data, const KoContext* context) const {
  return VerifySlot<GSet>(*this, data, context);
}

int32_t TDSetCollectionImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t, int32_t) const {
  // The default datum is a null slot; clearFirst and flags play no part.
  return InflateSlot<GSet>(data, onlyIfEmpty);
}

int32_t TDSetCollectionImp::ResetToDefaultData(void* data) const { return ResetSlot<GSet>(data); }

int32_t TDSetCollectionImp::DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const {
  // The allocator is unused; the returned value is the cleared set's size, capped at INT32_MAX by
  // DeflateSlot.
  return DeflateSlot<GSet>(data, end, dispose);
}

int32_t TDSetCollectionImp::CopyData(const void* src, void* dst, int32_t, const KoContext* context) const {
  // `flags` is dropped; only the destination context steers the copy.
  return CopySlot<GSet>(this, src, dst, context);
}

int32_t TDSetCollectionImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  const TDSetCollectionImp* target = AsSet(dst);
  if (target == nullptr || src == nullptr || dstData == nullptr) {
    // Each bad argument is reported and refused before any slot is read.
    ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
    return kStatusBadArgument;
  }
  // Sets of one element type copy; any other pair converts element by element, so that no
  // set's elements are ever read as another type's.
  if (target->GetElt().get() == GetElt().get() && (flags & kConvertElementWise) == 0)
    return CopyData(src, dstData, flags, ContextOf(LoadSlot(dstData), target));
  // Everything below is the element-wise path: a different element descriptor, or
  // kConvertElementWise set.
  const GSet* from = LoadSlot(src);
  GSet* to = LoadSlot(dstData);
  // The destination is emptied first, so a null or empty source leaves it empty, and a null
  // destination slot stays null.
  if (to != nullptr) to->Clear();
  if (from == nullptr || from->IsEmpty()) return kStatusNoError;
  const TDR toElement = TDRFromImp(target->GetElt());
  // A destination set is made only when there is something to convert. It takes the target's
  // context and is stored only after creation succeeded.
  if (to == nullptr) {
    to = GSet::Factory(kStdSetChoose, toElement, ContextOf(nullptr, target), nullptr);
    if (to == nullptr) return kStatusOutOfMemory;
    StoreSlot(dstData, to);
  }
  // If conversion fails partway, the destination keeps the elements inserted before the failure.
  return ConvertElements(TDRFromImp(GetElt()), *from, toElement, *to, flags);
}

uint32_t TDSetCollectionImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  const GSet* set = data != nullptr ? LoadSlot(data) : nullptr;
  // The 4 bytes are the count prefix WriteFlatData writes; a null slot is exactly that prefix
  // holding 0.
  return set == nullptr ? 4 : 4 + set->FlatDataSize(writer);
}

// Sets are ordered by size first and by Compare only at equal sizes, e.g. sets of 2 and 3 elements
// give -1. A null slot counts as empty, so null and empty are equal.
DataOrder TDSetCollectionImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  if (a == b) return {0};
  const GSet* first = LoadSlot(a);
  const GSet* second = LoadSlot(b);
  const int32_t na = first != nullptr ? first->GetSize() : 0;
  const int32_t nb = second != nullptr ? second->GetSize() : 0;
  if (na != nb) return {na < nb ? -1 : 1};
  // Empty sets, or one set object in both slots, are equal without calling Compare.
  if (na == 0 || first == second) return {0};
  return {first->Compare(*second, options.bytewise != 0, options.variantOption != 0)};
}

void TDSetCollectionImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  const auto* slots = static_cast<const uint8_t*>(data);
  // Stops at the first writer error; null data writes a zero count for every slot.
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    // Slots are kSlotSize apart here, not the platform pointer size from DataSizeCore.
    const GSet* set = slots != nullptr ? LoadSlot(slots + static_cast<size_t>(i) * kSlotSize) : nullptr;
    writer->WriteU32(set != nullptr ? static_cast<uint32_t>(set->GetSize()) : 0);
    if (set != nullptr) set->Flatten(writer);
  }
}

void TDSetCollectionImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  const TDR element = TDRFromImp(GetElt());
  // With no element type nothing can be read; this is an error only if there are slots to fill.
  if (element.IsNull()) {
    if (count > 0) reader->SetError(kStatusNullHandle);
    return;
  }
  // The descriptor's own context takes precedence; the reader's context is the fallback.
  const KoContext* context = Held(this).GetContextRecursive();
  if (context == nullptr) context = reader->GetContext();
  // The specialization depends only on the element, so it is computed once for all slots.
  const StdSetSpecialization which = GSet::FindSpecialization(element);
  auto* slots = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    int32_t n = 0;
    if (reader->ReadI32(&n) != kStatusNoError) break;
    uint8_t* slot = slots != nullptr ? slots + static_cast<size_t>(i) * kSlotSize : nullptr;
    GSet* set = slot != nullptr ? LoadSlot(slot) : nullptr;
    // A zero count empties an existing set but leaves a null slot null, mirroring the zero
    // WriteFlatData writes for a null slot.
    if (n == 0) {
      if (set != nullptr) set->Clear();
      continue;
    }
    // A count larger than the remaining input can hold fails here, before any set is made.
    if (!CountFits(reader, n, MinimumFlat(element, reader->GetVersion()))) break;
    if (slot == nullptr) {
      // With no destination, the elements are still read one by one and discarded, so the reader
      // ends up past this slot's data.
      for (int32_t k = 0; k < n && reader->GetError() == kStatusNoError; ++k) element.ReadData(reader, nullptr, 1, nullptr);
      continue;
    }
    // An existing set is reused after clearing; a new one is made only for an empty slot.
    if (set == nullptr) {
      set = GSet::Factory(which, element, context, nullptr);
      if (set == nullptr) {
        reader->SetError(kStatusOutOfMemory);
        break;
      }
      StoreSlot(slot, set);
    } else {
      set->Clear();
    }
    // An unflatten failure stops the remaining slots.
    if (set->Unflatten(reader, n) != kStatusNoError) break;
  }
}

// --- handles ------------------------------------------------------------------------------------

namespace {

// A null element is allowed, as SetCollectionKind::New passes one. A null or empty name leaves the
// descriptor unnamed, and a failure to make the name returns a null pointer in place of the new
// descriptor.
TDImpPtr NewSetOf(const TDImpPtr& element, const uint8_t* name) {
  TDImpPtr fresh = MakeCounted<TDSetCollectionImp>();
  if (!fresh) return fresh;
  static_cast<TDSetCollectionImp&>(*fresh).SetElt(element);
  if (name == nullptr || name[0] == 0) return fresh;
  TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
  if (!label) return TDImpPtr();
  fresh->SetNameImpPtr(label);
  return fresh;
}

}  // namespace

bool SetCollectionKind::Admit(const TDImp& type) { return type.IsSetCollection() != 0; }
// The new descriptor has no element type yet.
TDImpPtr SetCollectionKind::New(const uint8_t* name) { return NewSetOf(TDImpPtr(), name); }

// The read handle gets the new descriptor through CheckInNew, while the write handle below holds
// it as built.
TDRSetCollection::TDRSetCollection(const TDR& element, const uint8_t* name)
    : TDRTyped(vellum::detail::CheckInNew(NewSetOf(element.GetImpPtr(), name)), 1) {}
TDWSetCollection::TDWSetCollection(const TD& element, const uint8_t* name)
    : TDWTyped(NewSetOf(element.GetImpPtr(), name), 1) {}

// The data are copied as bytes: written at the app's version, then read back under dstType's
// recursive context, so everything rebuilt belongs to that context. A writer error returns before
// any read.
int32_t FlattenAndUnflattenData(const TDR& srcType, const void* src, const TDR& dstType, void* dst) {
  OutputBuf out;
  KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
  if (const int32_t status = writer.WriteData(srcType, src, 1); status != kStatusNoError) return status;
  const std::vector<uint8_t> bytes = out.Bytes();
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, PXApp::Instance().GetVersion(), dstType.GetContextRecursive(), nullptr, 0);
  return reader.ReadData(dstType, dst, 1);
}
