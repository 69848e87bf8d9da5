// Clusters: in-place layout and element offsets, default data, reset, disposal, verification,
// copy (as a block, element by element, or into the other Boolean width), conversion into
// clusters and vectors, compatibility, the factory, handles and the shared empty cluster.
#include "source/families/TDCluster.h"

#include "source/streams/KoDataReader.h"
#include "source/streams/KoDataWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "source/families/TDNumeric.h"
#include "source/families/TDStringBase.h"
#include "runtime/MoveBytes.h"
#include "source/model/TDAttributes.h"
#include "source/model/TDDataManager.h"
#include "source/model/TypeManager.h"

VELLUM_DIAGNOSTIC_MODULE("TDCluster");

namespace {

// Sizes and offsets are computed in 64 bits and clamped to this, so they fit the int32_t results.
// For example, a layout ending at 3,000,000,000 bytes reports 2,147,483,647.
constexpr int64_t kMaxDataSize = std::numeric_limits<int32_t>::max();

// With no platform, the process-wide GetDSAlign value is the bound that GetAlignment works under.
int32_t MaxAlignmentOf(ITargetPlatformAlignment* platform) {
  return platform != nullptr ? platform->MaxAlignment() : GetDSAlign();
}

// A cache entry: the SetDSAlign value it belongs to (plus one, so that 0 means none) and the value.
uint64_t CacheEntry(int32_t dsAlign, int32_t value) {
  // The high word is dsAlign + 1 and the low word is the value. For example, dsAlign 4 and value
  // 24 give high word 5 and low word 24. An entry of 0 can therefore only mean that nothing is
  // cached.
  return (static_cast<uint64_t>(static_cast<uint32_t>(dsAlign) + 1u) << 32) | static_cast<uint32_t>(value);
}

bool CacheHit(uint64_t entry, int32_t dsAlign, int32_t* value) {
  // A miss happens when nothing is stored or when the entry was made under a different dsAlign.
  // Changing that setting therefore ignores stale values without clearing them.
  if (entry == 0 || (entry >> 32) != static_cast<uint64_t>(static_cast<uint32_t>(dsAlign) + 1u)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(entry));
  return true;
}

// Walks the elements of a container in order with their offsets in a datum. Absent elements are
// visited too (with no element and no size), so that two cursors over clusters of the same
// element count stay at the same index.
class EltCursor {
 public:
  // The element count is read once here. Each call to Next then moves past one element.
  EltCursor(const TDContainerImp& container, ITargetPlatformAlignment* platform)
      : container_(container), platform_(platform), count_(container.GetNumElts()) {}

  bool Next() {
    // index_ starts at -1, so the first call visits element 0. Once past the count, the cursor
    // keeps its last offset and end.
    if (++index_ >= count_) return false;
    element_ = container_.GetEltImpPtr(index_).get();
    if (element_ != nullptr) {
      // The element starts wherever its own AlignDatumCore places the previous end. The new end
      // follows from that start and the element's size.
      offset_ = element_->AlignDatumCore(end_, platform_);
      size_ = element_->DataSizeCore(platform_);
    } else {
      // An absent element takes no bytes and sits at the current end.
      offset_ = end_;
      size_ = 0;
    }
    end_ = offset_ + size_;
    return true;
  }

  int32_t Index() const { return index_; }
  const TDImp* Element() const { return element_; }
  int64_t Offset() const { return offset_; }
  int64_t Size() const { return size_; }
  // Where the elements so far end.
  int64_t End() const { return end_; }

 private:
  const TDContainerImp& container_;
  ITargetPlatformAlignment* platform_;
  int32_t count_;
  int32_t index_ = -1;
  const TDImp* element_ = nullptr;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  int64_t end_ = 0;
};

uint8_t* At(void* data, int64_t offset) { return static_cast<uint8_t*>(data) + offset; }
const uint8_t* At(const void* data, int64_t offset) { return static_cast<const uint8_t*>(data) + offset; }

// The part of [begin, begin + size) below `end`; null `end` means no limit. Compared as
// addresses, since `end` may lie anywhere.
void* CutEnd(void* begin, int64_t size, void* end) {
  // The bounds are compared as integers. The result is the element's end, or `end` when that comes
  // first.
  const uintptr_t elementEnd = reinterpret_cast<uintptr_t>(begin) + static_cast<uintptr_t>(size);
  if (end == nullptr) return reinterpret_cast<void*>(elementEnd);
  return reinterpret_cast<void*>(std::min(elementEnd, reinterpret_cast<uintptr_t>(end)));
}

bool Below(const void* p, const void* end) {
  // A null end places no upper bound.
  return end == nullptr || reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(end);
}

// Copies between the two Boolean widths along two clusters of the same shape: `dstType` is
// `srcType` after the mutation, so nested clusters follow the direction chosen at the top.
int32_t CopyBooleanForm(const TDImp& srcType, const TDImp& dstType, const void* src, void* dst, int32_t flags,
                        const KoContext* context) {
  // One-byte Boolean to two-byte Boolean: any nonzero byte becomes 1.
  if (srcType.IsBool() != 0 && dstType.IsBoolU16() != 0) {
    const uint16_t value = *static_cast<const uint8_t*>(src) != 0 ? 1 : 0;
    std::memcpy(dst, &value, sizeof value);
    return kStatusNoError;
  }
  // Two-byte Boolean to one-byte Boolean: any nonzero word becomes 1.
  if (srcType.IsBoolU16() != 0 && dstType.IsBool() != 0) {
    uint16_t value = 0;
    std::memcpy(&value, src, sizeof value);
    *static_cast<uint8_t*>(dst) = value != 0 ? 1 : 0;
    return kStatusNoError;
  }
  const TDClusterImp* from = AsCluster(&srcType);
  const TDClusterImp* into = AsCluster(&dstType);
  // For anything that is not a pair of clusters of equal count, the source type's own copy is used
  // unchanged.
  if (from == nullptr || into == nullptr || from->GetNumElts() != into->GetNumElts()) {
    return srcType.CopyData(src, dst, flags, context);
  }
  EltCursor source(*from, nullptr);
  EltCursor target(*into, nullptr);
  // The cursors advance in lockstep. A skipped absent element still advances both, so index i
  // always pairs with index i.
  while (source.Next() && target.Next()) {
    if (source.Element() == nullptr || target.Element() == nullptr) continue;
    const int32_t status = CopyBooleanForm(*source.Element(), *target.Element(), At(src, source.Offset()),
                                           At(dst, target.Offset()), flags, context);
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

void ReportNotACluster() { DebugReport(kDiagnosticModule, __LINE__, 3, "CopyDataConvert:  destination is not a cluster!"); }



EmptyTypeFactory<TDClusterImp> gClusterFactory;

// Announced as the library loads; the service registers it in this place at start.
const bool gAnnounced = [] {
  // The lambda runs during static initialization, before any code in this file can ask for a
  // cluster from the factory.
  AnnounceTypeFactory(10, static_cast<uint16_t>(TypeCode::Cluster), &gClusterFactory);
  return true;
}();

}  // namespace

// --- identity and kind -----------------------------------------------------------------------------

TDImpPtr TDClusterImp::NewInstance() const { return MakeCounted<TDClusterImp>(); }

int32_t TDClusterImp::IsNumericClust() const {
  const int32_t count = GetNumElts();
  // An empty cluster is not numeric. Otherwise every element must be present and numeric.
  if (count == 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    if (!element || element->IsNumeric() == 0) return 0;
  }
  return 1;
}

int32_t TDClusterImp::IsErrorCluster(int32_t strict) const {
  // Exactly three elements are required: a Boolean, an Int32 and a string-only type, in that
  // order.
  if (GetNumElts() != 3) return 0;
  const TDImpPtr& status = GetEltImpPtr(0);
  const TDImpPtr& code = GetEltImpPtr(1);
  const TDImpPtr& source = GetEltImpPtr(2);
  if (!status || !code || !source) return 0;
  if (status->IsBool() == 0 || code->GetTypeCode() != static_cast<int16_t>(TypeCode::Int32) ||
      source->IsStringOnly() == 0) {
    return 0;
  }
  // A non-strict check accepts that shape under any labels. A strict check also compares each
  // label.
  if (strict == 0) return 1;
  auto named = [](const TDImpPtr& element, const char* expected) {
    // Labels are length-prefixed strings, so each expected name is converted into a 256-byte
    // buffer before PStrCmp. A missing label fails.
    uint8_t pascal[256] = {};
    CToPStr(reinterpret_cast<const uint8_t*>(expected), pascal);
    const TDNameImpPtr& label = element->GetNameImpPtr();
    return label && PStrCmp(label->GetNamePStr(), pascal) == 0;
  };
  return named(status, "status") && named(code, "code") && named(source, "source") ? 1 : 0;
}

int32_t TDClusterImp::IsSemiGeneric() const {
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    // One generic or semi-generic element is enough. Absent elements are ignored.
    if (element && (element->IsGeneric() != 0 || element->IsSemiGeneric() != 0)) return 1;
  }
  return 0;
}

int32_t TDClusterImp::DefinedType(int32_t how) const {
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    // Every element must be present and defined for `how`. An empty cluster counts as defined.
    if (!element || element->DefinedType(how) == 0) return 0;
  }
  return 1;
}

void TDClusterImp::PrintDebugStr(const uint8_t* prefix) const {
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "type = cluster").Process();
  TDMultiContainerImp::PrintDebugStr(prefix);
}

// --- layout ----------------------------------------------------------------------------------------

int32_t TDClusterImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // A size is cached only for the default platform and a read-only descriptor. Other platforms and
  // writable descriptors are measured on every call.
  const bool cacheable = platform == nullptr && IsReadOnlyTD() != 0;
  const int32_t dsAlign = GetDSAlign();
  int32_t cached = 0;
  // The acquire load pairs with the release store below, so a reader that sees the entry also sees
  // its value.
  if (cacheable && CacheHit(sizeCache_.load(std::memory_order_acquire), dsAlign, &cached)) return cached;

  EltCursor cursor(*this, platform);
  // The loop only runs the cursor to the end. After it, End is where the last element stops.
  while (cursor.Next()) {
  }
  // The cluster's own AlignDatumCore is applied to that end, which can add trailing padding, and
  // the result is clamped. This keeps consecutive clusters at a stride that respects the cluster's
  // alignment.
  const int64_t size = std::min(AlignDatumCore(cursor.End(), platform), kMaxDataSize);
  if (cacheable) sizeCache_.store(CacheEntry(dsAlign, static_cast<int32_t>(size)), std::memory_order_release);
  return static_cast<int32_t>(size);
}

int32_t TDClusterImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  const int32_t max = MaxAlignmentOf(platform);
  // A bound below 2 is returned without looking at any element.
  if (max < 2) return max;
  const bool cacheable = platform == nullptr && IsReadOnlyTD() != 0;
  int32_t cached = 0;
  if (cacheable && CacheHit(alignmentCache_.load(std::memory_order_acquire), max, &cached)) return cached;
  // In aggregate mode 1 the platform aligns every cluster to its maximum, whatever its elements
  // are. A platform is present in this case, so nothing is cached.
  if (platform != nullptr && platform->AggregateAlignmentMode() == 1) return max;

  int32_t result = 1;
  const int32_t count = GetNumElts();
  // The scan stops early once some element reaches the bound, since later elements cannot matter
  // then.
  for (int32_t i = 0; i < count && result < max; ++i) {
    if (const TDImpPtr& element = GetEltImpPtr(i)) result = std::max(result, element->GetAlignment(platform));
  }
  // The cache key is `max`. For the default platform that is the same GetDSAlign value that
  // DataSizeCore keys on.
  if (cacheable) alignmentCache_.store(CacheEntry(max, result), std::memory_order_release);
  return result;
}

DataShapes TDClusterImp::DataShapeOf(int32_t) const {
  // The argument is ignored; elements are always asked with inMemory 1. A negative cached value
  // means not yet computed.
  const bool cacheable = IsReadOnlyTD() != 0;
  if (cacheable) {
    const int32_t cached = shapeCache_.load(std::memory_order_acquire);
    if (cached >= 0) return static_cast<DataShapes>(cached);
  }
  DataShapes shape = kDataShapePlain;
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    // A single non-plain element makes the whole cluster handle-bearing.
    if (element && element->DataShapeOf(1) != kDataShapePlain) {
      shape = kDataShapeHandles;
      break;
    }
  }
  if (cacheable) shapeCache_.store(shape, std::memory_order_release);
  return shape;
}

int32_t TDClusterImp::IsFlatDataFixedSize() const {
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& element = GetEltImpPtr(i);
    // Absent elements do not affect the answer.
    if (element && element->IsFlatDataFixedSize() == 0) return 0;
  }
  return 1;
}

int32_t TDClusterImp::GetEltOffset(int32_t index, ITargetPlatformAlignment* platform) const {
  // Element 0 and any out-of-range index both give offset 0.
  if (index <= 0 || index >= GetNumElts()) return 0;
  // Offsets recorded at check-in are used only for the default platform.
  if (platform == nullptr && HasRecordedLayout()) return offsets_[static_cast<size_t>(index)];
  EltCursor cursor(*this, platform);
  // The walk stops once the cursor reaches `index`, so Offset is that element's offset. It is then
  // clamped.
  while (cursor.Next() && cursor.Index() < index) {
  }
  return static_cast<int32_t>(std::min(cursor.Offset(), kMaxDataSize));
}

int32_t TDClusterImp::GetNumEltsDeep() const {
  const int32_t count = GetNumElts();
  // Nested clusters add their own deep counts. For example, {a, {b, c}} gives 2 + 2 = 4.
  int32_t deep = count;
  for (int32_t i = 0; i < count; ++i) {
    if (const TDClusterImp* nested = AsCluster(GetEltImpPtr(i).get())) deep += nested->GetNumEltsDeep();
  }
  return deep;
}

int32_t TDClusterImp::ForEachEltOffset(EltOffsetVisit visit, void* context) const {
  const bool recorded = HasRecordedLayout();
  EltCursor cursor(*this, nullptr);
  const int32_t count = GetNumElts();
  for (int32_t i = 0; i < count; ++i) {
    int64_t offset = 0;
    if (recorded) {
      offset = offsets_[static_cast<size_t>(i)];
    } else {
      // The cursor advances before the null check below, so it stays in step with i when elements
      // are absent.
      cursor.Next();
      offset = cursor.Offset();
    }
    const TDImp* element = GetEltImpPtr(i).get();
    if (element == nullptr) continue;
    // The first nonzero result from `visit` ends the walk and is returned.
    const int32_t result = visit(context, *element, offset);
    if (result != 0) return result;
  }
  return 0;
}

// --- recorded layout -------------------------------------------------------------------------------

int32_t TDClusterImp::MemberCheckIn(TDImpPtr& target) const {
  // Layout is recorded on the checked-in target, after the base check-in succeeds. A recording
  // failure fails the check-in.
  const int32_t status = TDMultiContainerImp::MemberCheckIn(target);
  if (status != kStatusNoError) return status;
  return static_cast<TDClusterImp&>(*target).RecordLayout();
}

int32_t TDClusterImp::RecordLayout() {
  const int32_t dsAlign = GetDSAlign();
  // The markers are reset first. layoutDSAlign_ gets its real value only once every step has been
  // built.
  layoutDSAlign_ = -1;
  plainDataSize_ = -1;
  offsets_.clear();
  steps_.clear();
  try {
    offsets_.reserve(static_cast<size_t>(GetNumElts()));
    EltCursor cursor(*this, nullptr);
    while (cursor.Next()) {
      // Offsets and ends are clamped to int32_t, so the stored values always fit the step fields.
      const auto offset = static_cast<int32_t>(std::min(cursor.Offset(), kMaxDataSize));
      const auto end = static_cast<int32_t>(std::min(cursor.End(), kMaxDataSize));
      offsets_.push_back(offset);
      const TDImp* element = cursor.Element();
      // Absent or zero-size elements still record an offset, but they get no step.
      if (element == nullptr || end == offset) continue;
      if (element->DataShapeOf(1) != kDataShapePlain) {
        const auto* text = dynamic_cast<const TDStringImp*>(element);
        const bool variableString = text != nullptr && vellum::bound::IsVariable(text->GetBound());
        // Each handle-bearing element is its own step. Strings with a variable bound are flagged
        // so that CopyData can try MoveSameLengthLStr.
        steps_.push_back(DataStep{element, offset, end - offset, variableString});
      } else if (!steps_.empty() && steps_.back().element == nullptr) {
        // Bytes next to bytes (padding between them included) move as one run.
        steps_.back().size = end - steps_.back().offset;
      } else {
        // Suppose the layout is {Int32@0, Int8@4, Int32@8, string@12}. The first three become one
        // plain run from 0 to 12, and the string gets its own step.
        steps_.push_back(DataStep{nullptr, offset, end - offset});
      }
    }
  } catch (const std::bad_alloc&) {
    // After a failed allocation there are no offsets and no steps, and layoutDSAlign_ stays -1.
    offsets_.clear();
    steps_.clear();
    return kStatusOutOfMemory;
  }
  const bool handles =
      std::any_of(steps_.begin(), steps_.end(), [](const DataStep& step) { return step.element != nullptr; });
  // The whole-datum size is stored only when no step carries an element. CopyData can then move
  // the datum with one MoveBytes.
  if (!handles) plainDataSize_ = DataSizeCore(nullptr);
  layoutDSAlign_ = dsAlign;
  const int32_t status = RecordFlatPlan();
  // The flat plan is built first, then the order plan. The first failure is returned.
  return status != kStatusNoError ? status : RecordOrderPlan();
}

template <class Step>
int32_t TDClusterImp::ForEachDataStep(Step step) const {
  // Recorded steps are replayed here, including the merged byte runs.
  if (HasRecordedLayout()) {
    for (const DataStep& s : steps_) {
      const int32_t status = step(s.element, static_cast<int64_t>(s.offset), static_cast<int64_t>(s.size));
      if (status != kStatusNoError) return status;
    }
    return kStatusNoError;
  }
  // Without a recorded layout, each present non-empty element is a step of its own, and plain
  // neighbours are not merged.
  EltCursor cursor(*this, nullptr);
  while (cursor.Next()) {
    const TDImp* element = cursor.Element();
    if (element == nullptr || cursor.Size() == 0) continue;
    const TDImp* handles = element->DataShapeOf(1) != kDataShapePlain ? element : nullptr;
    const int32_t status = step(handles, cursor.Offset(), cursor.Size());
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

// --- data ------------------------------------------------------------------------------------------

uint64_t TDClusterImp::ComputeBlockBytes() const {
  uint64_t total = 0;
  for (int32_t i = 0; i < GetNumElts(); ++i)
    if (const TDImpPtr& element = GetEltImpPtr(i)) total = SaturatingAdd(total, element->DefaultBlockBytes());
  return total;
}

int32_t TDClusterImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  if (data == nullptr) return kStatusBadArgument;
  // Unless only empty data is to be filled, the whole datum is cleared before the elements
  // inflate.
  if (onlyIfEmpty == 0) TDImpClearMemory(data, this, clearFirst);
  EltCursor cursor(*this, nullptr);
  int32_t status = kStatusNoError;
  while (cursor.Next()) {
    if (cursor.Element() == nullptr) continue;
    status = cursor.Element()->InflateDefData(At(data, cursor.Offset()), onlyIfEmpty, clearFirst, flags);
    if (status != kStatusNoError) break;
  }
  // A success returns at once. So does any failure while only empty data is being filled, since
  // that memory already held a value.
  if (status == kStatusNoError || onlyIfEmpty != 0) return status;

  // The caller's memory held no value before: give back what the earlier elements took, so that
  // a failed inflation leaks nothing, and leave a datum that every operation accepts.
  const int32_t failed = cursor.Index();
  EltCursor undo(*this, nullptr);
  while (undo.Next() && undo.Index() < failed) {
    if (undo.Element() == nullptr) continue;
    void* element = At(data, undo.Offset());
    // Each undone element is disposed of within its own bytes, using the normal allocator.
    undo.Element()->DeflateData(element, At(data, undo.End()), 1, NormalHandleAllocator());
  }
  TDImpClearMemory(data, this, 1);
  return status;
}

int32_t TDClusterImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  // A cluster without handles is reset by clearing all of its bytes.
  if (DataShapeOf(1) == kDataShapePlain) {
    TDImpClearMemory(data, this, 1);
    return kStatusNoError;
  }
  return ForEachDataStep([data](const TDImp* element, int64_t offset, int64_t size) {
    // Handle-bearing elements reset themselves, and plain runs are zeroed.
    if (element != nullptr) return element->ResetToDefaultData(At(data, offset));
    ClearMem(At(data, offset), static_cast<size_t>(size));
    return kStatusNoError;
  });
}

int32_t TDClusterImp::DeflateData(void* data, void* end, int32_t dispose,
                                  const HandleAllocationInterface& allocator) const {
  // Null data, data at or beyond `end`, and plain clusters release nothing and return 0.
  if (data == nullptr || !Below(data, end) || DataShapeOf(1) == kDataShapePlain) return 0;
  int32_t released = 0;
  ForEachDataStep([&](const TDImp* element, int64_t offset, int64_t size) {
    if (element == nullptr) return kStatusNoError;
    void* at = At(data, offset);
    // The status only stops the walk. The count released so far is still returned.
    if (!Below(at, end)) return kStatusBadArgument;  // stops the walk
    // Each element is bounded by its own size and by `end`, whichever comes first. The counts the
    // elements return are summed.
    released += element->DeflateData(at, CutEnd(at, size, end), dispose, allocator);
    return kStatusNoError;
  });
  return released;
}

int32_t TDClusterImp::ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& allocator) const {
  if (data == nullptr || !Below(data, end) || DataShapeOf(1) == kDataShapePlain) return 0;
  int32_t released = 0;
  ForEachDataStep([&](const TDImp* element, int64_t offset, int64_t size) {
    if (element == nullptr) return kStatusNoError;
    void* at = At(data, offset);
    if (!Below(at, end)) return kStatusBadArgument;  // stops the walk
    // The counts are summed as in DeflateData, with each element bounded the same way.
    released += element->ShrinkData(at, CutEnd(at, size, end), flag, allocator);
    return kStatusNoError;
  });
  return released;
}

int32_t TDClusterImp::VerifyData(const void* data, const KoContext* context) const {
  // Plain clusters have nothing to verify, so only handle-bearing elements are checked.
  if (data == nullptr || DataShapeOf(1) == kDataShapePlain) return kStatusNoError;
  return ForEachDataStep([&](const TDImp* element, int64_t offset, int64_t) {
    if (element == nullptr) return kStatusNoError;
    const int32_t status = element->VerifyData(At(data, offset), context);
    // The first failure is reported with the cluster, the datum and the element's offset, and then
    // returned.
    if (status != kStatusNoError) WriteVerifyDataMessage(status, *this, data, offset);
    return status;
  });
}

int32_t TDClusterImp::CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // The plan does not apply to the Boolean-width copy or to a descriptor without a recorded
  // layout.
  if ((flags & kCopyFlagBooleanForm) != 0 || !HasRecordedLayout()) return CopyDataWalk(src, dst, flags, context);
  // The interned cluster's copy plan: runs of plain bytes and the handle-bearing elements' own
  // copy slots, with no descriptor walk.
  if (plainDataSize_ >= 0) {
    // A cluster without handles is copied with one move of its whole recorded size.
    MoveBytes(dst, src, static_cast<size_t>(plainDataSize_));
    return kStatusNoError;
  }
  for (const DataStep& s : steps_) {
    void* into = At(dst, s.offset);
    const void* from = At(src, s.offset);
    if (s.element == nullptr) {
      MoveBytes(into, from, static_cast<size_t>(s.size));
      continue;
    }
    // When MoveSameLengthLStr reports success, the string's own CopyData is skipped. Otherwise it
    // falls through to that call.
    if (s.variableString && MoveSameLengthLStr(from, into)) continue;
    const int32_t status = s.element->CopyData(from, into, flags, context);
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

int32_t TDClusterImp::CopyDataWalk(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if ((flags & kCopyFlagBooleanForm) != 0) {
    // The clone is mutated rather than this descriptor. It is released when the function returns.
    TDImpPtr mutated = CloneOrCheckOut();
    if (!mutated) return kStatusOutOfMemory;
    // ContainsBooleanTD's result chooses the direction that MutateBooleanTD applies to the clone.
    const int32_t toSixteenBit = TD(TDImpPtr(const_cast<TDClusterImp*>(this)), 1).ContainsBooleanTD();
    mutated->MutateBooleanTD(&mutated, toSixteenBit);
    return CopyBooleanForm(*this, *mutated, src, dst, flags, context);
  }
  if (DataShapeOf(1) == kDataShapePlain) {
    // A cluster without handles is copied as one block of its size.
    MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
    return kStatusNoError;
  }
  // Data without handles is its bytes, as a cluster of such elements is copied as one block.
  return ForEachDataStep([&](const TDImp* element, int64_t offset, int64_t size) {
    if (element != nullptr) return element->CopyData(At(src, offset), At(dst, offset), flags, context);
    MoveBlock(At(src, offset), At(dst, offset), static_cast<size_t>(size));
    return kStatusNoError;
  });
}

int32_t TDClusterImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  if (dst == nullptr) return kStatusNullHandle;
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  // Converting into the same descriptor without the Boolean or skip-arrays flags is a plain copy,
  // with no context.
  if (dst == this && (flags & (kCopyFlagBooleanForm | kCopyFlagSkipArrays)) == 0) {
    return CopyData(src, dstData, flags, nullptr);
  }

  if (const TDClusterImp* into = AsCluster(dst)) {
    const int32_t count = GetNumElts();
    // Clusters convert only element by element, so their counts must match.
    if (into->GetNumElts() != count) {
      (VELLUM_DEBUG(3) << "CopyDataConvert elts=" << into->GetNumElts() << ", eltsSrc=" << count).Process();
      return kStatusBadArgument;
    }
    // Skip-arrays applies only at this level, so nested conversions do not get it.
    const int32_t passed = flags & ~kCopyFlagSkipArrays;
    EltCursor source(*this, nullptr);
    EltCursor target(*into, nullptr);
    while (source.Next() && target.Next()) {
      const TDImp* from = source.Element();
      const TDImp* to = target.Element();
      if (from == nullptr || to == nullptr) continue;
      // Array elements are left untouched in the destination.
      if ((flags & kCopyFlagSkipArrays) != 0 && from->IsArray() != 0) continue;
      const int32_t status =
          CopyDataConvertImp(from, to, At(src, source.Offset()), At(dstData, target.Offset()), passed);
      if (status != kStatusNoError) return status;
    }
    return kStatusNoError;
  }

  if (dst->IsArrayOnly() != 0) {
    const TDSingleContainerImp* vector = AsSingleContainer(dst);
    const TDImp* eltType = vector != nullptr ? vector->GetElt().get() : nullptr;
    if (eltType == nullptr) {
      ReportNotACluster();
      return kStatusBadArgument;
    }
    void* first = nullptr;
    // The vector is resized to the element count, and `first` receives its first element. Slot i
    // sits at first + eltSize * i; with 3 elements of size 8 that is offsets 0, 8 and 16.
    const int32_t resized = vector->ResizeAsVector(dstData, GetNumElts(), &first);
    // Only kStatusBadArgument is reported as not-a-cluster. Any other resize failure is returned
    // silently.
    if (resized == kStatusBadArgument) {
      ReportNotACluster();
      return kStatusBadArgument;
    }
    if (resized != kStatusNoError) return resized;
    const int64_t eltSize = eltType->DataSizeCore(nullptr);
    EltCursor source(*this, nullptr);
    while (source.Next()) {
      // An absent source element leaves its slot unwritten, but the index still advances.
      if (source.Element() == nullptr) continue;
      const int32_t status = CopyDataConvertImp(source.Element(), eltType, At(src, source.Offset()),
                                                At(first, eltSize * source.Index()), flags);
      if (status != kStatusNoError) return status;
    }
    return kStatusNoError;
  }

  ReportNotACluster();
  return kStatusBadArgument;
}

DataOrder TDClusterImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  // Bytewise ordering is used only when no element holds handles.
  if (options.bytewise != 0 && DataShapeOf(1) == kDataShapePlain) return OrderBytes(a, b);
  if (MayOrderByPlan(options)) return {OrderByPlan(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b))};
  // Otherwise each element is compared through options.compareElement until one gives a nonzero
  // result.
  return {ForEachElt([&](const TDImp& element, int64_t offset) {
    return options.compareElement(element, At(a, offset), At(b, offset), options);
  })};
}

// --- compatibility ---------------------------------------------------------------------------------

int32_t TDClusterImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // Sets and maps against a {UInt32, array} pair compare in their own family.
  const TDClusterImp* other = AsCluster(source);
  // Only clusters compare with clusters here.
  if (other == nullptr) return kCmpIncompatible;
  const int32_t count = GetNumElts();
  if (other->GetNumElts() != count) return kCmpEltCountsDiffer;
  // The second-pass mark belongs to the comparison of this pair, not of their elements.
  const int32_t passed = flags & ~kCmpFlagSecondPass;
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TDImpPtr& mine = GetEltImpPtr(i);
    const TDImpPtr& theirs = other->GetEltImpPtr(i);
    // An absent element on either side makes the pair incompatible.
    if (!mine || !theirs) {
      result |= kCmpIncompatible;
    } else if (mine.get() != theirs.get()) {
      result |= mine->CmpTDCommon(theirs.get(), passed);
    }
    // Other bits accumulate across elements. A count, dimension or incompatibility bit ends the
    // scan at once.
    if ((result & (kCmpEltCountsDiffer | kCmpDimsDiffer | kCmpIncompatible)) != 0) break;
  }
  return result;
}

// --- free functions and handles ----------------------------------------------------------------------

const TDClusterImp* AsCluster(const TDImp* type) {
  // The static_cast is used only after IsClust says the type is a cluster.
  return type != nullptr && type->IsClust() != 0 ? static_cast<const TDClusterImp*>(type) : nullptr;
}

bool ClusterKind::Admit(const TDImp& type) { return type.IsClust() != 0; }
TDImpPtr ClusterKind::New(const uint8_t* name) { return MakeNamedTD<TDClusterImp>(name); }

namespace {

int32_t OffsetOf(const TD& type, int32_t index, ITargetPlatformAlignment* platform) {
  const TDClusterImp* cluster = AsCluster(type.GetImp());
  // A non-cluster gives 0 for any index.
  return cluster != nullptr ? cluster->GetEltOffset(index, platform) : 0;
}

int32_t OffsetByName(const TD& type, const uint8_t* name, ITargetPlatformAlignment* platform) {
  const TDClusterImp* cluster = AsCluster(type.GetImp());
  if (cluster == nullptr) return 0;
  uint8_t pascal[256] = {};
  CToPStr(name, pascal);
  const int32_t index = cluster->FindEltByName(pascal);
  // An unknown name logs and returns 0, which is the same value as element 0's offset.
  if (index < 0) {
    (VELLUM_DEBUG(3) << "Could not find " << reinterpret_cast<const char*>(name != nullptr ? name : pascal + 1)
                     << " to get the offset!")
        .Process();
    return 0;
  }
  return cluster->GetEltOffset(index, platform);
}

int32_t OffsetByNameDebug(const TD& type, const uint8_t* name, ITargetPlatformAlignment* platform, int32_t expected) {
  const int32_t offset = OffsetByName(type, name, platform);
  // A mismatch on the default platform is logged, and `expected` wins over the computed offset.
  if (platform != nullptr || offset == expected) return offset;
  (VELLUM_DEBUG(3) << "Unexpected offset for " << reinterpret_cast<const char*>(name != nullptr ? name : EmptyPStr() + 1)
                   << ": " << offset << " Expected: " << expected)
      .Process();
  return expected;
}

int32_t NumEltsDeep(const TD& type) {
  const TDClusterImp* cluster = AsCluster(type.GetImp());
  return cluster != nullptr ? cluster->GetNumEltsDeep() : 0;
}

}  // namespace

int32_t TDRCluster::GetEltOffset(int32_t index, ITargetPlatformAlignment* platform) const {
  return OffsetOf(*this, index, platform);
}
int32_t TDRCluster::GetEltOffsetByName(const uint8_t* name, ITargetPlatformAlignment* platform) const {
  return OffsetByName(*this, name, platform);
}
int32_t TDRCluster::GetEltOffsetByNameDebug(const uint8_t* name, ITargetPlatformAlignment* platform,
                                            int32_t expected) const {
  return OffsetByNameDebug(*this, name, platform, expected);
}
void* TDRCluster::GetEltPtr(int32_t index, void* data) const {
  // Null data gives null. Otherwise the offset is taken for the default platform.
  return data != nullptr ? At(data, OffsetOf(*this, index, nullptr)) : nullptr;
}
const void* TDRCluster::GetEltPtr(int32_t index, const void* data) const {
  return data != nullptr ? At(data, OffsetOf(*this, index, nullptr)) : nullptr;
}
int32_t TDRCluster::GetNumEltsDeep() const { return NumEltsDeep(*this); }

int32_t TDWCluster::GetEltOffset(int32_t index, ITargetPlatformAlignment* platform) const {
  return OffsetOf(*this, index, platform);
}
int32_t TDWCluster::GetEltOffsetByName(const uint8_t* name, ITargetPlatformAlignment* platform) const {
  return OffsetByName(*this, name, platform);
}
int32_t TDWCluster::GetEltOffsetByNameDebug(const uint8_t* name, ITargetPlatformAlignment* platform,
                                            int32_t expected) const {
  return OffsetByNameDebug(*this, name, platform, expected);
}
void* TDWCluster::GetEltPtr(int32_t index, void* data) const {
  return data != nullptr ? At(data, OffsetOf(*this, index, nullptr)) : nullptr;
}
const void* TDWCluster::GetEltPtr(int32_t index, const void* data) const {
  return data != nullptr ? At(data, OffsetOf(*this, index, nullptr)) : nullptr;
}
int32_t TDWCluster::GetNumEltsDeep() const { return NumEltsDeep(*this); }

TDWCluster& TDWCluster::operator<<(const TD& element) {
  if (vellum::detail::AppendInChain(*this, element)) return *this;
  // A failed append returns a single shared cluster handle over an empty descriptor, so a chain of
  // << calls still has an object to act on.
  static TDWCluster broken(TDImpPtr(), 0);
  return broken;
}

const TDR& GetClust0TD() {
  // The empty cluster is created once through SharedGlobalType and then shared by every caller.
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDClusterImp>()); });
}

// --- flattened data --------------------------------------------------------------------------------

uint32_t TDClusterImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  // With a flat plan, the size comes from the fixed bytes plus string lengths, clamped to 32 bits.
  if (HasFlatPlan()) return static_cast<uint32_t>(std::min<uint64_t>(PlannedFlatSize(static_cast<const uint8_t*>(data)), UINT32_MAX));
  uint64_t size = 0;
  ForEachElt([&](const TDImp& element, int64_t offset) {
    // Null data is passed on as null to each element.
    size += element.FlatDataSize(writer, data != nullptr ? At(data, offset) : nullptr);
    return 0;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

void TDClusterImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // Null data with a positive count sets the error, and both paths below then write nothing.
  if (count > 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  // The plan is not used when the writer is only measuring size.
  if (HasFlatPlan() && !writer->IsOnlyDeterminingSize()) {
    if (writer->GetError() == kStatusNoError) WriteWithPlan(writer, data, count);
  } else {
    // Value v starts at stride * v, where the stride is the cluster's size.
    const int64_t stride = DataSizeCore(nullptr);
    for (int32_t v = 0; v < count && writer->GetError() == kStatusNoError; ++v) {
      const uint8_t* value = At(data, stride * v);
      ForEachElt([&](const TDImp& element, int64_t offset) {
        element.WriteData(writer, At(value, offset), 1, nullptr);
        // Returning the writer's error stops the element walk on the first failure.
        return writer->GetError();
      });
    }
  }
}

void TDClusterImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  // The plan is used only when there is data to fill. Null data reads through the elements with
  // null targets.
  if (HasFlatPlan() && data != nullptr) {
    if (reader->GetError() == kStatusNoError) ReadWithPlan(reader, data, count);
  } else {
    const int64_t stride = DataSizeCore(nullptr);
    for (int32_t v = 0; v < count && reader->GetError() == kStatusNoError; ++v) {
      uint8_t* value = data != nullptr ? At(data, stride * v) : nullptr;
      ForEachElt([&](const TDImp& element, int64_t offset) {
        element.ReadData(reader, value != nullptr ? At(value, offset) : nullptr, 1, nullptr);
        return reader->GetError();
      });
    }
  }
}

// --- the flat plan ---------------------------------------------------------------------------------

namespace {

// The part size of a plain number kind whose flattened form is its bytes in the stream's order;
// 0 for any other kind. Complex kinds count their parts.
int32_t PlainNumberParts(const TDImp& element, uint8_t* partSize) {
  // Only basic numbers qualify. The match below is made on the code with the 0x10 bit cleared.
  if (element.IsBasicNumeric() == 0) return 0;
  switch (static_cast<TypeCode>(element.GetTypeCode() & ~0x10)) {
    case TypeCode::Int8:
    case TypeCode::UInt8: *partSize = 1; return 1;
    case TypeCode::Int16:
    case TypeCode::UInt16: *partSize = 2; return 1;
    case TypeCode::Int32:
    case TypeCode::UInt32:
    case TypeCode::Float32: *partSize = 4; return 1;
    case TypeCode::Int64:
    case TypeCode::UInt64:
    case TypeCode::Float64: *partSize = 8; return 1;
    // Complex kinds are two parts, each swapped on its own. For example, Complex128 is two 8-byte
    // parts, 16 fixed bytes in all.
    case TypeCode::Complex64: *partSize = 4; return 2;
    case TypeCode::Complex128: *partSize = 8; return 2;
    default: return 0;
  }
}

[[gnu::always_inline]] inline void PutPart(uint8_t* into, const uint8_t* from, uint8_t size, bool swap) {
  // The copies go through memcpy, so `from` and `into` need no alignment. Any size other than 1, 2
  // or 4 is handled as 8 bytes.
  switch (size) {
    case 1: *into = *from; return;
    case 2: {
      uint16_t v;
      std::memcpy(&v, from, 2);
      if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
      std::memcpy(into, &v, 2);
      return;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, from, 4);
      if (swap) v = __builtin_bswap32(v);
      std::memcpy(into, &v, 4);
      return;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, from, 8);
      if (swap) v = __builtin_bswap64(v);
      std::memcpy(into, &v, 8);
      return;
    }
  }
}

int32_t StringLength(const uint8_t* slot) {
  // A null handle or a negative count gives 0.
  const auto h = Load<LStrHandle>(slot);
  return h != nullptr ? std::max((*h)->cnt, 0) : 0;
}

}  // namespace

int32_t TDClusterImp::RecordFlatPlan() {
  flatFixedBytes_ = -1;
  flatSteps_.clear();
  int32_t fixed = 0;
  bool plain = true;
  try {
    ForEachElt([&](const TDImp& element, int64_t offset) {
      uint8_t size = 0;
      const int32_t parts = PlainNumberParts(element, &size);
      for (int32_t p = 0; p < parts; ++p) {
        // Each part becomes one step at its own offset and adds its size to the fixed bytes.
        flatSteps_.push_back(FlatStep{static_cast<int32_t>(offset + p * size), size});
        fixed += size;
      }
      if (parts != 0) return 0;
      const auto* text = dynamic_cast<const TDStringImp*>(&element);
      if (text != nullptr && vellum::bound::IsVariable(text->GetBound())) {
        // A variable string gets a step of size 0. The 4 fixed bytes are its length word.
        flatSteps_.push_back(FlatStep{static_cast<int32_t>(offset), 0});
        fixed += 4;
        return 0;
      }
      plain = false;
      // Returning 1 stops the walk: any other element kind means there is no flat plan.
      return 1;
    });
  } catch (const std::bad_alloc&) {
    flatSteps_.clear();
    return kStatusOutOfMemory;
  }
  // An empty cluster gets no plan either, so flatFixedBytes_ stays -1.
  if (!plain || GetNumElts() == 0) {
    flatSteps_.clear();
    return kStatusNoError;
  }
  // Take {Int32@0, Float64@8, string@16}: the steps are (0,4), (8,8) and (16,0), and the fixed
  // bytes are 16. A value holding a 5-byte string then flattens to 21 bytes.
  flatFixedBytes_ = fixed;
  return kStatusNoError;
}

int32_t TDClusterImp::RecordOrderPlan() {
  orderSteps_.clear();
  orderCodes_ = {};
  bool planned = true;
  try {
    ForEachElt([&](const TDImp& element, int64_t offset) {
      // Numbers are ordered by their code with the modifier stripped. Strings are ordered by text.
      const int32_t code = StripTypeCodeModifier(element.GetTypeCode());
      if (element.IsBasicNumeric() != 0) {
        orderSteps_.push_back(OrderStep{static_cast<int32_t>(offset), static_cast<int16_t>(code)});
      } else if (dynamic_cast<const TDStringImp*>(&element) != nullptr) {
        orderSteps_.push_back(OrderStep{static_cast<int32_t>(offset), kOrderByText});
      } else {
        // Any other element kind leaves the cluster without an order plan.
        planned = false;
        return 1;
      }
      // Each code below 256 sets one bit in word code / 64. For example, code 70 sets bit 6 of
      // word 1.
      if (code >= 0 && code < 256) orderCodes_[static_cast<size_t>(code) / 64] |= uint64_t{1} << (code % 64);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    orderSteps_.clear();
    return kStatusOutOfMemory;
  }
  if (!planned) orderSteps_.clear();
  return kStatusNoError;
}

bool TDClusterImp::MayOrderByPlan(const DataOrderOptions& options) const {
  // The plan is refused when raw numbers are asked for, when there is no registry, or when there
  // is no recorded layout.
  if (orderSteps_.empty() || options.rawNumbers != 0 || options.registeredCodes == nullptr || !HasRecordedLayout())
    return false;
  for (size_t w = 0; w < orderCodes_.size(); ++w)
    if (orderCodes_[w] != 0 && (options.registeredCodes[w].load(std::memory_order_acquire) & orderCodes_[w]) != 0)
      return false;
  return true;
}

namespace {

// The common kinds inline; NaNs and every other kind through the numbers' own order.
[[gnu::always_inline]] inline int32_t OrderStepOf(int16_t code, const uint8_t* a, const uint8_t* b) {
  // The result is -1, 0 or 1.
  auto order = [](auto x, auto y) { return static_cast<int32_t>(y < x) - static_cast<int32_t>(x < y); };
  switch (static_cast<TypeCode>(code)) {
    case TypeCode::Int32: return order(Load<int32_t>(a), Load<int32_t>(b));
    case TypeCode::Float64: {
      const double x = Load<double>(a);
      const double y = Load<double>(b);
      // x == x is false only for NaN, so NaNs fall through to OrderBasicNumbers.
      if (x == x && y == y) return order(x, y);
      break;
    }
    default: break;
  }
  return OrderBasicNumbers(code, a, b);
}

}  // namespace

int32_t TDClusterImp::OrderByPlan(const uint8_t* a, const uint8_t* b) const {
  for (const OrderStep& step : orderSteps_) {
    // Strings compare through LHStrCmp on their handles. Numbers compare by their recorded code.
    const int32_t order = step.code == kOrderByText
                              ? LHStrCmp(Load<LStrHandle>(a + step.offset), Load<LStrHandle>(b + step.offset))
                              : OrderStepOf(step.code, a + step.offset, b + step.offset);
    // The first element that differs decides, so the order is element by element.
    if (order != 0) return order;
  }
  return 0;
}

uint64_t TDClusterImp::PlannedFlatSize(const uint8_t* value) const {
  uint64_t size = static_cast<uint64_t>(flatFixedBytes_);
  // A null value counts only the fixed bytes.
  if (value == nullptr) return size;
  for (const FlatStep& step : flatSteps_)
    if (step.size == 0) size += static_cast<uint64_t>(StringLength(value + step.offset));
  return size;
}

int32_t TDClusterImp::WriteWithPlan(KoDataWriter* writer, const void* data, int32_t count) const {
  const int64_t stride = DataSizeCore(nullptr);
  const auto* values = static_cast<const uint8_t*>(data);
  const bool swap = writer->GetEndianizer()->Swaps();
  // Values go out in batches, each measured and then written while its strings are still in
  // the cache: measuring them all first would fetch every string twice.
  constexpr int32_t kBatch = 64;
  for (int32_t first = 0; first < count; first += kBatch) {
    const int32_t end = std::min(count, first + kBatch);
    uint64_t total = 0;
    // Each batch's bytes are the sum of its values' planned sizes. Exactly that many bytes are
    // reserved below.
    for (int32_t v = first; v < end; ++v) total += PlannedFlatSize(values + stride * v);
    if (total == 0) continue;
    uint8_t* out = writer->ReserveBytes(static_cast<size_t>(total));
    // A failed reservation returns the writer's error, leaving the earlier batches written.
    if (out == nullptr) return writer->GetError();
    // The first value of the batch starts at stride * first.
    WriteBatchWithPlan(out, values + stride * first, stride, end - first, swap);
  }
  return writer->GetError();
}

void TDClusterImp::WriteBatchWithPlan(uint8_t* out, const uint8_t* values, int64_t stride, int32_t count,
                                      bool swap) const {
  // The output is each part in stream order, then, for each string, a 4-byte length in stream
  // order followed by its bytes. It fills exactly the planned size.
  for (int32_t v = 0; v < count; ++v) {
    const uint8_t* value = values + stride * v;
    for (const FlatStep& step : flatSteps_) {
      if (step.size != 0) {
        PutPart(out, value + step.offset, step.size, swap);
        out += step.size;
        continue;
      }
      const auto h = Load<LStrHandle>(value + step.offset);
      // The length is worked out as in StringLength, so it agrees with the reserved size.
      const int32_t length = h != nullptr ? std::max((*h)->cnt, 0) : 0;
      const uint32_t word = static_cast<uint32_t>(length);
      PutPart(out, reinterpret_cast<const uint8_t*>(&word), 4, swap);
      // Only the string's bytes are copied. The length word already went out above.
      if (length != 0) std::memcpy(out + 4, (*h)->str, static_cast<size_t>(length));
      out += 4 + length;
    }
  }
}

int32_t TDClusterImp::ReadWithPlan(KoDataReader* reader, void* data, int32_t count) const {
  const int64_t stride = DataSizeCore(nullptr);
  auto* values = static_cast<uint8_t*>(data);
  const bool swap = reader->GetEndianizer()->Swaps();
  for (int32_t v = 0; v < count && reader->GetError() == kStatusNoError; ++v) {
    uint8_t* value = values + stride * v;
    for (const FlatStep& step : flatSteps_) {
      if (step.size == 0) {
        auto h = Load<LStrHandle>(value + step.offset);
        // The existing handle is passed in, and whatever handle comes back is stored even if the
        // read fails.
        const int32_t status = ReadLStrValue(reader, vellum::bound::kVariable, &h);
        Store(value + step.offset, h);
        if (status != kStatusNoError) return status;
        continue;
      }
      const uint8_t* in = reader->TakeBytes(step.size);
      // On short input the part is zeroed and the reader's error is returned.
      if (in == nullptr) {
        std::memset(value + step.offset, 0, step.size);
        return reader->GetError();
      }
      // Parts are swapped into memory order as they are placed.
      PutPart(value + step.offset, in, step.size, swap);
    }
  }
  return reader->GetError();
}
