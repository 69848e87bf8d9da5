// The set descriptor: data that hold one GSet* each, and what the set and map descriptors share
// (the collection's context, its slot, element-wise conversion, the flattened form's count).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "runtime/MoveBytes.h"
#include "source/families/TDContainer.h"
#include "vellum/GCollections.h"
#include "vellum/TDCollectionHandles.h"

class TDSetCollectionImp final : public TDSingleContainerImp {
 public:
  TDSetCollectionImp() noexcept = default;

  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::SetCollection); }
  TDImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // A cluster {UInt32, array} compared with loose numbers stands for a collection of the
  // array's element (for maps, a cluster {key, value}).
  bool CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const override;
  int32_t IsCollection() const override { return 1; }
  int32_t IsSetCollection() const override { return 1; }

  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  DataShapes DataShapeOf(int32_t) const override { return kDataShapeHandles; }
  int32_t VerifyData(const void* data, const KoContext* context) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t ResetToDefaultData(void* data) const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const override;
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  DataOrder OrderData(const void* a, const void* b, const DataOrderOptions& options) const override;

 protected:
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;
};

namespace vellum::collections {

constexpr int32_t kSlotSize = 8;
// The context stored in a collection that counts as none.
inline const KoContext* const kNoContext = reinterpret_cast<const KoContext*>(~uintptr_t{0});

// A descriptor the caller holds, as a handle.
TDR Held(const TDImp* type);
// The collection's own context when it has one, else the first inside `type`, else null.
const KoContext* ContextOf(const GCollection* collection, const TDImp* type);
// VerifyData's report of a nonzero status.
void ReportVerify(int32_t status, const TDImp& type, const void* data);
// Whether `count` elements of at least `each` bytes fit what the reader has left; 116 when not.
bool CountFits(KoDataReader* reader, int32_t count, uint64_t each);
uint64_t MinimumFlat(const TDR& type, uint32_t version);
// The CmpTD of two collections of one kind from the CmpTD of their element descriptors (`mine`
// against `theirs`, either may be null).
int32_t CollectionCmpTD(const TDImp* mine, const TDImp* theirs, int32_t flags);
// The array element of a cluster {UInt32, array}; null when `type` is not such a pair.
TDImpPtr CountedArrayElement(const TDImp* type);

// The data slot of either collection descriptor, C being GSet or GMap: one owned C* per datum,
// null while empty.
template <class C>
int32_t VerifySlot(const TDImp& type, const void* data, const KoContext* context) {
  if (data == nullptr) return kStatusBadArgument;
  const C* collection = Load<C*>(data);
  const int32_t status = collection != nullptr ? collection->VerifyData(context) : kStatusNoError;
  if (status != kStatusNoError) ReportVerify(status, type, data);
  return status;
}

template <class C>
int32_t InflateSlot(void* data, int32_t onlyIfEmpty) {
  if (data == nullptr) return kStatusBadArgument;
  if (onlyIfEmpty == 0 || Load<C*>(data) == nullptr) Store<C*>(data, nullptr);
  return kStatusNoError;
}

template <class C>
int32_t ResetSlot(void* data) {
  if (data == nullptr) return kStatusBadArgument;
  if (C* collection = Load<C*>(data)) collection->Clear();
  return kStatusNoError;
}

template <class C>
int32_t DeflateSlot(void* data, void* end, int32_t dispose) {
  if (data == nullptr || !std::less<const void*>()(data, end)) return 0;
  C* collection = Load<C*>(data);
  if (collection == nullptr) return 0;
  const int64_t size = collection->ClearAndGetSize(dispose != 0);
  if (dispose != 0) {
    C::Destroy(collection);
    Store<C*>(data, nullptr);
  }
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// A copy into another context goes through the flattened form, so that everything the
// collection's elements hold is made again in the destination's context.
template <class C>
int32_t CopySlot(const TDImp* type, const void* src, void* dst, const KoContext* context) {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  const C* from = Load<C*>(src);
  C* to = Load<C*>(dst);
  const TDR self = Held(type);
  const KoContext* fromContext = ContextOf(from, type);
  if (from != nullptr && context != nullptr && fromContext != nullptr && context != fromContext &&
      self.HoldsContextRecursive()) {
    TDW moved = self.CheckOut();
    moved.SetContextRecursive(context);
    return FlattenAndUnflattenData(self, src, moved.CheckIn(), dst);
  }
  if (from == nullptr) {
    if (to != nullptr) to->Clear();
    return kStatusNoError;
  }
  if (to == nullptr) {
    to = from->Clone();
    if (to == nullptr) return kStatusOutOfMemory;
    Store<C*>(dst, to);
    return kStatusNoError;
  }
  return to->Copy(*from);
}

}  // namespace vellum::collections
