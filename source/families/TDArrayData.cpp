// Array data: the resizing engine, default data, reset, disposal, verification, copy and
// conversion (array to array along the row-major walk, views into subarrays, gathering from
// them), the order of array data and the counting of elements.
#include "source/families/TDArray.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "source/families/TDArrayInternal.h"
#include "source/families/TDStringBase.h"
#include "source/model/TDDataManager.h"
#include "source/model/TypeManager.h"

VELLUM_DIAGNOSTIC_MODULE("TDArray");

namespace {

using namespace tdarray_detail;

// What the rave procedure is told besides a bad size (1024): a preallocated array whose counts
// disagree with its type, and a bounded array while preallocation is off.
constexpr int32_t kRavePreallocation = 4096;
constexpr int32_t kRaveBoundedWithoutPreallocation = 128;

// True when `data` is non-null and, if an end is given, lies strictly below it; std::less keeps
// the pointer comparison well defined even for pointers into unrelated blocks.
bool Below(const void* data, const void* end) {
  return data != nullptr && (end == nullptr || std::less<const void*>()(data, end));
}

// `count` is the raw product of the block's dimension sizes when the block holds all its dimension
// words, and 0 otherwise, so a short block is never read for the report.
void ReportTooLarge(const char* who, int64_t count) {
  (VELLUM_DEBUG(3) << who << ": array too large? nstrt=" << count).Process();
}
void ReportPreallocatedSource() {
  DebugReport(kDiagnosticModule, __LINE__, 3,
              "Attempting to copy from array whose type thinks it needs more memory than what is preallocated.");
}
void ReportPreallocatedDestination() {
  DebugReport(kDiagnosticModule, __LINE__, 3,
              "Attempting to copy to an array whose type thinks it needs more memory than what is preallocated.");
}
void ReportPreallocatedExisting() {
  DebugReport(kDiagnosticModule, __LINE__, 3,
              "Array exists whose type thinks it needs more memory than what is preallocated.");
}
void ReportCodes(const TDImp* dst, const TDImp& src) { ReportConversionCodes(kDiagnosticModule, __LINE__, dst, src); }

// The product of the sizes for a report, whatever it is.
int64_t RawProduct(int32_t nDims, const int32_t* dims) {
  // Saturates rather than wraps: sizes {3, 4} give 12, while a product that leaves the int64 range
  // gives the largest int64. Negative sizes pass through with their sign.
  int64_t product = 1;
  for (int32_t d = 0; d < nDims; ++d) {
    if (__builtin_mul_overflow(product, static_cast<int64_t>(dims[d]), &product)) return std::numeric_limits<int64_t>::max();
  }
  return product;
}

// The count word of `type` into *word: 0; after a report, `malformed` for an array without its
// dimension list or element, and 1 for sizes whose product overflows.
int32_t UsableCountWord(const TDArrayBaseImp& type, int32_t malformed, int32_t* word) {
  // Well-formedness is checked first because CountWord reads the dimension list. On any failure
  // *word is left as the caller set it. Callers choose the malformed status: the default-data
  // paths pass kStatusOutOfMemory, CopyData passes kStatusNullHandle.
  if (!type.IsWellFormed()) {
    ReportMalformed();
    return malformed;
  }
  bool overflow = false;
  *word = type.CountWord(&overflow);
  // An overflowing product leaves the word at 0x80000000, which no caller may treat as a capacity,
  // so it ends here with a report.
  if (overflow) {
    ReportOverflow();
    return kStatusBadArgument;
  }
  return kStatusNoError;
}

// What a default (or reset) block holds in a dimension word: the fixed size, else 0.
int32_t DefaultWord(int32_t word) { return IsFixed(word) ? Length(word) : 0; }

// --- the element test of resizing ------------------------------------------------------------------

std::atomic<NeedsInflateForArrayEltsProc> gNeedsInflateProc{nullptr};

// Descends through clusters (every element) and repeated blocks (their element). A string kind
// other than a path counts when its bound is not variable. An Array counts when its count word is
// not -1, the word the copy and resize code treat as having no preallocated block. An overflowing
// array's word is not -1, so it counts too.
bool ContainsBoundedOrFixed(const TDImp* type) {
  if (type == nullptr) return false;
  if (type->IsClust() != 0) {
    const TDContainerImp* cluster = AsContainer(type);
    const int32_t count = cluster->GetNumElts();
    for (int32_t i = 0; i < count; ++i) {
      if (ContainsBoundedOrFixed(cluster->GetEltImpPtr(i).get())) return true;
    }
    return false;
  }
  if (type->IsRepeatedBlock() != 0) {
    const TDSingleContainerImp* repeated = AsSingleContainer(type);
    return repeated != nullptr && ContainsBoundedOrFixed(repeated->GetElt().get());
  }
  if (type->IsStringBase() != 0 && type->IsPath() == 0) return !IsVariable(BoundOfStringBase(type));
  if (type->IsArrayOnly() != 0) {
    bool overflow = false;
    return AsArrayBase(type)->CountWord(&overflow) != -1;
  }
  return false;
}

// The built-in structural test runs first, and the installed procedure is asked only when that
// test says no.
bool NeedsInflate(const TDImp* elt) {
  if (ContainsBoundedOrFixed(elt)) return true;
  const NeedsInflateForArrayEltsProc proc = gNeedsInflateProc.load(std::memory_order_acquire);
  return proc != nullptr && proc(MakeTDRFromTDImp(elt));
}

// --- the resizing engine ---------------------------------------------------------------------------

// Gives back the handles of elements [from, to) of a block.
void DisposeElements(const ArrayLayout& layout, uint8_t* block, int64_t from, int64_t to) {
  // Each element in [from, to) is deflated with dispose set, through the normal allocator, so the
  // handles it holds are given back; the block's own bytes are not touched.
  for (int64_t i = from; i < to; ++i) {
    uint8_t* element = layout.Element(block, i);
    layout.elt->DeflateData(element, element + layout.eltSize, 1, NormalHandleAllocator());
  }
}

// Resizes *h to `newCount` elements (`newDims`, when given, make packed sizes exact). See
// SetArraySizeFromTDR for the rules; `aligned` uses the allocation alignment table for new
// blocks, and `who` names the caller in the diagnostics.
int32_t ResizeElements(const ArrayLayout& layout, UHandle* h, int64_t newCount, const int32_t* newDims,
                       bool allocWhenEmpty, int32_t inflateFlags, bool aligned, const char* who) {
  // The shared engine behind SetArraySizeFromTDR, ResizeToSizes and TDRArray::SetArraySize. It
  // only sizes the block and inflates new elements; writing the dimension words is left to the
  // caller.
  if (h == nullptr) return kStatusBadArgument;
  // A negative count or one above kMaxCount is refused before any memory is touched.
  if (newCount < 0 || newCount > kMaxCount) {
    (VELLUM_DEBUG(3) << who << ": bad count=" << newCount).Process();
    return kStatusBadArgument;
  }
  // Without `newDims` a packed size is only estimated: a 1-D packed count of 20 gives 2 * ((20 +
  // 15) >> 4) = 4 bytes.
  const int64_t total = layout.header + layout.Bytes(newCount, newDims);
  int64_t oldCount = 0;
  int64_t oldTotal = 0;
  bool created = false;
  if (*h != nullptr) {
    size_t size = 0;
    // A block that is not live, too short for its dimension words, or too short for their product
    // is never resized; the report shows the raw product only when those words can be read.
    if (!layout.ReadCount(*h, &oldCount, &size)) {
      ReportTooLarge(who, static_cast<int64_t>(size) >= kDimWordSize * layout.nDims ? RawProduct(layout.nDims, DimsOf(*h)) : 0);
      return kStatusBadArgument;
    }
    oldTotal = layout.header + layout.Bytes(oldCount, DimsOf(*h));
    // Handles of dropped elements are given back before the bytes that hold them are cut off,
    // otherwise they would be lost with the shrink.
    if (layout.handles && newCount < oldCount) DisposeElements(layout, **h, newCount, oldCount);
    // An empty result without allocWhenEmpty zeroes the whole block, dimension words included; the
    // block itself is kept and then cut to `total`, which is the header alone.
    if (newCount == 0 && !allocWhenEmpty) ClearMem(**h, size);
    // Growth zeroes the new bytes so that new elements start cleared, which is their default when
    // the element needs no inflation.
    if (total > oldTotal) {
      const int32_t status = DSSetHandleSize(*h, static_cast<size_t>(total));
      if (status != kStatusNoError) return status;
      ClearMem(At(**h, oldTotal), static_cast<size_t>(total - oldTotal));
    } else if (total < oldTotal || newCount < oldCount) {
      DSSetHandleSize(*h, static_cast<size_t>(total));
    }
  } else {
    // A null block with an empty result and no allocWhenEmpty stays null; nothing is allocated.
    if (newCount == 0 && !allocWhenEmpty) return kStatusNoError;
    UHandle fresh = nullptr;
    // New blocks come zero-cleared. Only the SetArraySizeFromTDR path asks for the alignment
    // table; the other callers take the allocator's default.
    const int32_t status = aligned ? DSNewAlignedHClr(static_cast<size_t>(total),
                                                      static_cast<size_t>(ArrayAllocationAlignment(total)), &fresh)
                                   : DSNewHClr(static_cast<size_t>(total), &fresh);
    // Any allocation status is reported as out of memory.
    if (status != kStatusNoError) return kStatusOutOfMemory;
    *h = fresh;
    created = true;
  }
  // Zeroed bytes already are the element default when nothing grew or the element needs no
  // inflation.
  if (newCount <= oldCount || !NeedsInflate(layout.elt)) return kStatusNoError;
  // Each new element is inflated with onlyIfEmpty 0 and clearFirst 1, in index order, stopping at
  // the first failure.
  for (int64_t i = oldCount; i < newCount; ++i) {
    const int32_t status = layout.elt->InflateDefData(layout.Element(**h, i), 0, 1, inflateFlags);
    if (status == kStatusNoError) continue;
    // Back to the block as it was: nothing the failed resize made stays behind.
    DisposeElements(layout, **h, oldCount, i);
    // A block this call created is disposed of and *h nulled; an existing block goes back to its
    // old byte size. Its dimension words were never changed here, so they still match.
    if (created) {
      DSDisposeHandle(*h);
      *h = nullptr;
    } else {
      DSSetHandleSize(*h, static_cast<size_t>(oldTotal));
    }
    return status;
  }
  return kStatusNoError;
}

// Resizes *h for the dimension sizes size(0) ... size(n - 1) and writes them into the block.
template <class SizeOf>
int32_t ResizeToSizes(const ArrayLayout& layout, UHandle* h, SizeOf size, const int32_t* dims, const char* who) {
  // Sizes of {0, 5} give count 0 with a nonzero size, so a block of dimension words alone is kept
  // to record the 5. Sizes of {3, -1} are refused. The running product is capped at kMaxCount + 1
  // so it cannot grow without bound.
  int64_t count = 1;
  bool anyNonZero = false;
  bool negative = false;
  for (int32_t d = 0; d < layout.nDims; ++d) {
    const int64_t s = size(d);
    if (s < 0 || s > kMaxCount) negative = true;
    if (s != 0) anyNonZero = true;
    count = std::min(count * std::clamp<int64_t>(s, 0, kMaxCount), kMaxCount + 1);
  }
  if (negative || count > kMaxCount) {
    ReportOverflow();
    return kStatusBadArgument;
  }
  // allocWhenEmpty is set exactly when the count is 0 but some size is not, so the nonzero word
  // has a block to live in. `dims` make packed byte counts exact.
  const int32_t status = ResizeElements(layout, h, count, dims, count == 0 && anyNonZero, 0, false, who);
  // A null block after success means every size was 0 and no block was kept, so there are no
  // dimension words to write.
  if (status != kStatusNoError || *h == nullptr) return status;
  // The words are written only after the resize succeeds, so a failed resize leaves the old words
  // in place.
  for (int32_t d = 0; d < layout.nDims; ++d) DimsOf(*h)[d] = static_cast<int32_t>(size(d));
  return kStatusNoError;
}

// --- flat copies -----------------------------------------------------------------------------------

// *dst becomes a block of `bytes` bytes copied from src (which holds `srcSize`, at least the
// dimension words); bytes beyond srcSize are zeroed.
int32_t CopyBlockBytes(UHandle src, size_t srcSize, UHandle* dst, int64_t bytes) {
  // A new destination comes from DSNewHandle uncleared; any bytes the copy does not reach are
  // zeroed below. With bytes 24 and srcSize 16, 16 bytes are copied and 8 are cleared.
  if (*dst == nullptr) {
    UHandle fresh = nullptr;
    if (DSNewHandle(static_cast<size_t>(bytes), &fresh) != kStatusNoError) return kStatusOutOfMemory;
    *dst = fresh;
  } else {
    const int32_t status = DSSetHandleSize(*dst, static_cast<size_t>(bytes));
    if (status != kStatusNoError) return status;
  }
  const size_t copied = std::min(static_cast<size_t>(bytes), srcSize);
  MoveBlock(*src, **dst, copied);
  if (copied < static_cast<size_t>(bytes)) ClearMem(At(**dst, static_cast<int64_t>(copied)), static_cast<size_t>(bytes) - copied);
  return kStatusNoError;
}

// *dst is nulled only when disposal succeeds, so on failure the caller still holds the handle.
int32_t DisposeInto(UHandle* dst) {
  if (*dst == nullptr) return kStatusNoError;
  const int32_t status = DSDisposeHandle(*dst);
  if (status == kStatusNoError) *dst = nullptr;
  return status;
}

// A null source empties the destination and the same handle on both sides is left alone. The copy
// length comes from the element count, not the source's size: extra bytes past the elements are
// not copied. For an empty source, ReadCount asks only for the dimension words, so padding up to
// the header is zeroed by CopyBlockBytes.
int32_t CopyFlatBlock(const ArrayLayout& layout, UHandle src, UHandle* dst) {
  if (src == nullptr) return DisposeInto(dst);
  if (src == *dst) return kStatusNoError;
  int64_t count = 0;
  size_t size = 0;
  if (!layout.ReadCount(src, &count, &size)) {
    ReportDamagedBlock();
    return kStatusBadArgument;
  }
  return CopyBlockBytes(src, size, dst, layout.header + layout.Bytes(count, DimsOf(src)));
}

// --- views of source elements ----------------------------------------------------------------------

// The source of an Array datum; false after a diagnostic when its block is damaged.
bool ArraySource(const ArrayLayout& layout, const void* data, Source* source) {
  // A null handle is a valid, empty source; dims and first are set only for a block that passes
  // ReadCount.
  source->nDims = layout.nDims;
  source->eltSize = layout.eltSize;
  source->handle = Load<UHandle>(data);
  if (source->handle == nullptr) return true;
  int64_t count = 0;
  if (!layout.ReadCount(source->handle, &count)) {
    ReportDamagedBlock();
    return false;
  }
  source->dims = DimsOf(source->handle);
  source->first = layout.Element(*source->handle, 0);
  return true;
}

// Whether `to` lays its data out as `from` does (the compatibility bits besides a minor difference).
bool SameLayout(const TDImp& to, const TDImp& from) {
  // The same descriptor matches at once. Otherwise every compatibility bit except kCmpMinor must
  // be clear when compared with loss reported.
  return &to == &from || (to.CmpTDCommon(&from, kCmpFlagReportLoss) & ~kCmpMinor) == 0;
}

// Converts the source elements into an Array datum of `dstType`: the walk of the conversion of
// arrays, also gathering a SubArray's elements.
int32_t ConvertIntoArray(const TDArrayImp& dstType, const TDArrayBaseImp& srcType, const Source& source,
                         void* dstData, int32_t flags) {
  // Both layouts use the same rank: ConvertArrayKind has already refused differing dimension
  // counts.
  const ArrayLayout into(*dstType.GetElt(), dstType.GetNumDims());
  const ArrayLayout from(*srcType.GetElt(), srcType.GetNumDims());
  bool overflow = false;
  // One overflow flag serves both counts, so an overflow of the destination's count word or of the
  // source's element count ends the conversion with the same report.
  const int32_t word = dstType.CountWord(&overflow);
  const int64_t srcCount = source.Count(&overflow);
  if (overflow) {
    ReportOverflow();
    return kStatusBadArgument;
  }
  // Only an Array source can be block-copied: a SubArray's elements are reached through its
  // record's strides, so `record` being set rules the flat path out.
  const bool same = source.record == nullptr && SameLayout(dstType, srcType);
  const TDImp* srcElt = from.elt;
  const TDImp* dstElt = into.elt;
  UHandle h = Load<UHandle>(dstData);
  // Converts one source element into destination slot `index`; a null source element sets that
  // slot to its element default instead.
  auto convert = [&](int64_t index, const uint8_t* element) {
    uint8_t* target = into.Element(*h, index);
    if (element == nullptr) return dstElt->ResetToDefaultData(target);
    return CopyDataConvertImp(srcElt, dstElt, element, target, flags);
  };
  // Packed Booleans have no element of their own to convert one at a time.
  const bool packed = into.packed || from.packed;

  // A count word of -1 is the variable case: the destination is resized to the source's sizes.
  if (word == -1) {
    // Flat elements of the same layout are copied as the whole block, dimension words included.
    if (!into.handles && same) {
      const int32_t status = CopyFlatBlock(into, source.handle, &h);
      Store(dstData, h);
      return status;
    }
    // Packed Booleans of another layout have no per-element walk, so the conversion is refused
    // with both type codes reported.
    if (packed) {
      ReportCodes(dstElt, *srcElt);
      return kStatusBadArgument;
    }
    const int32_t status =
        ResizeToSizes(into, &h, [&source](int32_t d) { return source.Size(d); }, source.dims, "SetArraySizeFromTDPtr");
    // The handle is stored whatever the status, because a failed resize may have disposed of a
    // block it created and nulled it.
    Store(dstData, h);
    // Elements without bytes (Void) have nothing to convert, however many there are.
    if (status != kStatusNoError || source.first == nullptr || into.eltSize == 0) return status;
    // Each source element within the given sizes is converted into the next destination index in
    // row-major order.
    return WalkRowMajor(source, [&source](int32_t d) { return source.Size(d); }, srcCount, convert);
  }

  // Elements of no size leave nothing to fill in a preallocated block.
  if (into.eltSize == 0) return kStatusNoError;
  // The low 31 bits of the count word give the preallocated element capacity; packed capacity is
  // counted in 16-bit words from the dimension words instead.
  const int64_t capacity = word & 0x7FFFFFFF;
  const int64_t capacityBytes =
      into.header + (into.packed ? 2 * PackedWordsOfSizes(into.nDims, dstType.Dims()) : capacity * into.eltSize);
  // A missing destination block is first made by default inflation, which preallocates the full
  // capacity.
  if (h == nullptr) {
    const int32_t status = dstType.InflateDefData(dstData, 0, 0, 0);
    if (status != kStatusNoError) return status;
    h = Load<UHandle>(dstData);
  }
  // A count word of 0 holds no element: its default may be no block at all.
  if (h == nullptr && word == 0) return kStatusNoError;
  // The block must hold the whole capacity the type promises before anything is written into it.
  if (h == nullptr || static_cast<int64_t>(DSGetHandleSize(h)) < capacityBytes) {
    ReportPreallocatedExisting();
    return kStatusOutOfMemory;
  }
  const bool fixed = IsFixed(word);
  // A same-layout flat copy needs a fixed destination to receive exactly its capacity and a
  // bounded one at most its capacity. It moves capacityBytes, dimension words included, so the
  // source block must be at least that large.
  if (same && !into.handles && source.handle != nullptr) {
    const bool fits = fixed ? srcCount == capacity : srcCount <= capacity;
    if (!fits || static_cast<int64_t>(DSGetHandleSize(source.handle)) < capacityBytes) {
      DebugReport(kDiagnosticModule, __LINE__, 3, "CompareTD didn't return sCvtLen?");
      return kStatusBadArgument;
    }
    MoveBlock(*source.handle, *h, static_cast<size_t>(capacityBytes));
    return kStatusNoError;
  }
  // Packed elements can only be reset here, not converted one by one, so a packed conversion with
  // source elements is refused.
  if (packed && source.first != nullptr) {
    ReportCodes(dstElt, *srcElt);
    return kStatusBadArgument;
  }
  // A fixed dimension of the destination must already hold its fixed length, as the default
  // inflation writes it.
  for (int32_t d = 0; d < into.nDims; ++d) {
    const int32_t bound = dstType.GetDimSize(d);
    if (IsFixed(bound) && DimsOf(h)[d] != Length(bound)) {
      DebugReport(kDiagnosticModule, __LINE__, 3, "fixed size array prealloc'd wrong?");
      return kStatusOutOfMemory;
    }
  }
  // Each non-fixed dimension takes the smaller of its bound length and the source's size: a bound
  // of 10 against a source size of 4 gives 4, and against 12 gives 10. dstCount is the product of
  // the resulting words.
  int64_t dstCount = 1;
  for (int32_t d = 0; d < into.nDims; ++d) {
    const int32_t bound = dstType.GetDimSize(d);
    if (!IsFixed(bound)) DimsOf(h)[d] = static_cast<int32_t>(std::min<int64_t>(Length(bound), source.Size(d)));
    dstCount *= DimsOf(h)[d];
  }
  // A null source has no extent: a bounded destination is left empty, a fixed one at its default.
  if (packed) return dstType.ResetToDefaultData(dstData);
  // The walk uses the destination's sizes, which never exceed the source's, so only source
  // elements that have a destination slot are read.
  const int32_t* sizes = DimsOf(h);
  return WalkRowMajor(source, [sizes](int32_t d) { return static_cast<int64_t>(sizes[d]); }, dstCount, convert);
}

// Fills a SubArray record of `dstType` with a view of the source's elements. Nothing is written
// when a fixed dimension of the destination is larger than the source's.
int32_t MakeView(const TDArrayBaseImp& dstType, const TDArrayBaseImp& srcType, const Source& source, void* dstData,
                 const char* who) {
  // Packed Booleans have no element address of their own to view, and the element layouts must
  // match since the view reads the source's bytes as the destination's elements.
  const ArrayLayout from(*srcType.GetElt(), srcType.GetNumDims());
  const int32_t nDims = dstType.GetNumDims();
  const int64_t recordSize = kRecordDimsOffset + kRecordDimSize * nDims;
  if (from.packed || !SameLayout(*dstType.GetElt(), *srcType.GetElt())) {
    ReportCodes(dstType.GetElt().get(), *srcType.GetElt());
    return kStatusBadArgument;
  }
  // A SubArray source is null when its record's element pointer is null; an Array source is null
  // when its handle is null. Either way the destination record is cleared, giving a null view.
  const bool nullData = source.record != nullptr ? Load<const void*>(source.record) == nullptr : source.handle == nullptr;
  if (nullData) {
    ClearMem(dstData, static_cast<size_t>(recordSize));
    return kStatusNoError;
  }
  // The check covers every dimension before the first byte of the record is written, so a refused
  // view leaves the destination record untouched.
  for (int32_t d = 0; d < nDims; ++d) {
    const int32_t word = dstType.GetDimSize(d);
    if (IsFixed(word) && Length(word) > source.Size(d)) {
      (VELLUM_DEBUG(3) << who << " dim=" << Length(word) << " dimsrc=" << source.Size(d)).Process();
      return kStatusBadArgument;
    }
  }
  // An Array's first element sits one header past the block's start. The destination element's
  // header serves because SameLayout has matched the element layouts and the ranks are equal.
  const uint8_t* first = source.record != nullptr ? Load<const uint8_t*>(source.record)
                                                  : At(*source.handle, ArrayLayout(*dstType.GetElt(), nDims).header);
  Store(dstData, first);
  // rowMajor is the stride a contiguous source has at dimension d, built from the last dimension
  // outward: for source sizes {3, 4} with 8-byte elements it is 8 at d = 1 and 32 at d = 0.
  // Source::Stride receives it for each dimension.
  int64_t rowMajor = from.eltSize;
  for (int32_t d = nDims - 1; d >= 0; --d) {
    const int32_t word = dstType.GetDimSize(d);
    const int64_t srcSize = source.Size(d);
    // A variable dimension takes the source's size: every reader of the record wants a count.
    int64_t size = srcSize;
    if (IsFixed(word)) {
      size = Length(word);
    } else if (IsBounded(word)) {
      size = std::min<int64_t>(srcSize, word);
    }
    // Each record entry is a 64-bit size followed by a 64-bit stride, kRecordDimSize bytes apart
    // from kRecordDimsOffset on.
    Store<int64_t>(At(dstData, kRecordDimsOffset + kRecordDimSize * d), size);
    Store<int64_t>(At(dstData, kRecordDimsOffset + kRecordDimSize * d + 8), source.Stride(d, rowMajor));
    // A negative source size counts as 0 so the running stride never changes sign.
    rowMajor *= std::max<int64_t>(srcSize, 0);
  }
  return kStatusNoError;
}

// Returns true, after a report, when the ranks differ; callers then refuse the conversion.
bool ReportDimsDiffer(const TDArrayBaseImp& dst, const TDArrayBaseImp& src) {
  if (dst.GetNumDims() == src.GetNumDims()) return false;
  (VELLUM_DEBUG(3) << "CopyDataConvert dims=" << dst.GetNumDims() << ", dimsSrc=" << src.GetNumDims()).Process();
  return true;
}

// Converts a datum of an Array or SubArray (`readSource` finds its elements) into an array kind of
// the same rank: a SubArray destination becomes a view (`viewCaller` names it in diagnostics), an
// Array gets the elements.
using SourceReader = bool (*)(const ArrayLayout& layout, const void* data, Source* source);
// Checks run in a fixed order: null data, a null destination type, a destination that is no array,
// differing rank, then a malformed type on either side; only then is the source read. A SubArray
// destination becomes a view, and any other array destination is handled as an Array.
int32_t ConvertArrayKind(const TDArrayBaseImp& srcType, SourceReader readSource, const char* viewCaller,
                         const TDImp* dst, const void* src, void* dstData, int32_t flags) {
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  if (dst == nullptr) return kStatusNullHandle;
  if (dst->IsArray() == 0) {
    ReportCodes(dst, srcType);
    return kStatusBadArgument;
  }
  const TDArrayBaseImp& into = *AsArrayBase(dst);
  if (ReportDimsDiffer(into, srcType)) return kStatusBadArgument;
  if (!srcType.IsWellFormed() || !into.IsWellFormed()) {
    ReportMalformed();
    return kStatusNullHandle;
  }
  Source source;
  if (!readSource(ArrayLayout(*srcType.GetElt(), srcType.GetNumDims()), src, &source)) return kStatusBadArgument;
  if (dst->IsSubArrayOnly() != 0) return MakeView(into, srcType, source, dstData, viewCaller);
  return ConvertIntoArray(static_cast<const TDArrayImp&>(into), srcType, source, dstData, flags);
}

// --- the Boolean form change -----------------------------------------------------------------------

struct BooleanSearch {
  bool eightBitOnly;
  bool found;
};

// Ends the traversal at the first Boolean it meets by returning 1 instead of kTraverseContinue,
// after marking the search found. A BooleanU16 counts only when eightBitOnly is false.
TDTraverseValue VisitBoolean(TDImp* td, void* context, TDImpPtr*) {
  auto* search = static_cast<BooleanSearch*>(context);
  if (td->IsBool() == 0 && (search->eightBitOnly || td->IsBoolU16() == 0)) return kTraverseContinue;
  search->found = true;
  return 1;
}

// Whether `type`'s tree holds a Boolean (of the 8-bit kind only, or of either kind).
bool HoldsBoolean(const TDImp& type, bool eightBitOnly) {
  BooleanSearch search{eightBitOnly, false};
  // TraverseTD takes a non-const descriptor; VisitBoolean only reads it.
  const_cast<TDImp&>(type).TraverseTD(&VisitBoolean, &search, nullptr, nullptr);
  return search.found;
}

// Packs one byte per Boolean into 16-bit words, most significant bit first, a new word at each
// new row; or unpacks them.
void PackBooleans(const uint8_t* bytes, uint8_t* words, int64_t rows, int64_t rowLength) {
  // Each row starts a fresh run of words, so the bits past a row's end stay zero. A row of 20
  // takes 2 words; its element 17 is bit 0x4000 of the row's second word.
  const int64_t wordsPerRow = (rowLength + 15) >> 4;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t w = 0; w < wordsPerRow; ++w) {
      uint16_t word = 0;
      for (int64_t bit = 0; bit < 16 && w * 16 + bit < rowLength; ++bit) {
        if (bytes[r * rowLength + w * 16 + bit] != 0) word = static_cast<uint16_t>(word | (0x8000u >> bit));
      }
      Store(words + 2 * (r * wordsPerRow + w), word);
    }
  }
}

// The inverse of PackBooleans: each element reads bit (j & 15), counted from the top, of word j >>
// 4 of its row, giving 1 or 0; padding bits are never read.
void UnpackBooleans(const uint8_t* words, uint8_t* bytes, int64_t rows, int64_t rowLength) {
  const int64_t wordsPerRow = (rowLength + 15) >> 4;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t j = 0; j < rowLength; ++j) {
      const auto word = Load<uint16_t>(words + 2 * (r * wordsPerRow + (j >> 4)));
      bytes[r * rowLength + j] = (word & (0x8000u >> (j & 15))) != 0 ? 1 : 0;
    }
  }
}

// The order of two blocks of packed Booleans of `rows` rows of `rowLength` elements (the layout
// of BooleanU16 arrays): at the first differing element, 1 when a's is true, else -1; 0 when all
// are equal.
int32_t ComparePackedBooleans(const uint8_t* a, const uint8_t* b, int64_t rows, int64_t rowLength) {
  // Words are compared in storage order, which is row-major element order, so the first differing
  // word holds the first differing element.
  const int64_t wordsPerRow = (rowLength + 15) >> 4;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t w = 0; w < wordsPerRow; ++w) {
      const int64_t at = 2 * (r * wordsPerRow + w);
      // The bits past the end of a row are not elements; whatever they hold does not count.
      const int64_t used = std::min<int64_t>(16, rowLength - 16 * w);
      // With a row of 20, the second word uses 4 bits and its mask is 0xF000.
      const auto mask = static_cast<uint16_t>(0xFFFFu << (16 - used));
      const auto x = static_cast<uint16_t>(Load<uint16_t>(a + at) & mask);
      const auto y = static_cast<uint16_t>(Load<uint16_t>(b + at) & mask);
      if (x == y) continue;
      // The most significant differing bit is the first differing element.
      const auto first = static_cast<uint16_t>(0x8000u >> std::countl_zero(static_cast<uint16_t>(x ^ y)));
      return (x & first) != 0 ? 1 : -1;
    }
  }
  return 0;
}

}  // namespace

// --- what the flattened form shares ----------------------------------------------------------------

namespace tdarray_detail {

// The reports shared by both flattening and copying; each goes to DebugReport at level 3 under
// this module.
void ReportMalformed() { DebugReport(kDiagnosticModule, __LINE__, 3, "Array type without dimension list or element"); }
void ReportOverflow() { DebugReport(kDiagnosticModule, __LINE__, 3, "Array number of elements overflowed"); }
void ReportDamagedBlock() { DebugReport(kDiagnosticModule, __LINE__, 3, "Array block smaller than its dimension sizes"); }

// Every dimension but the last multiplies the row count, and the last is rounded up to whole
// 16-bit words; the top bit of each word is masked off. Words {3, 20} give 3 * 2 = 6 words. With
// no dimensions the result is 1.
int64_t PackedWordsOfSizes(int32_t nDims, const int32_t* words) {
  if (nDims < 1) return 1;
  int64_t rows = 1;
  for (int32_t d = 0; d + 1 < nDims; ++d) rows *= words[d] & 0x7FFFFFFF;
  return rows * ((static_cast<int64_t>(words[nDims - 1] & 0x7FFFFFFF) + 15) >> 4);
}

// Null `dims` means every size is 0: an existing block is zeroed and cut to the header, and a null
// block stays null.
int32_t ResizeToDimWords(const ArrayLayout& layout, UHandle* h, const int32_t* dims) {
  if (dims == nullptr) {
    return ResizeToSizes(layout, h, [](int32_t) { return int64_t{0}; }, nullptr, "SetArraySizeFromTDPtr");
  }
  return ResizeToSizes(layout, h, [dims](int32_t d) { return static_cast<int64_t>(dims[d]); }, dims,
                       "SetArraySizeFromTDPtr");
}

// The record itself is the source: Count reads the sizes from its entries. A null element pointer
// is refused only when the view counts at least one element.
bool SubArraySource(const ArrayLayout& layout, const void* data, Source* source) {
  source->nDims = layout.nDims;
  source->eltSize = layout.eltSize;
  source->record = static_cast<const uint8_t*>(data);
  bool overflow = false;
  const int64_t count = source->Count(&overflow);
  const auto* first = Load<const uint8_t*>(data);
  if (overflow || (count > 0 && first == nullptr)) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "CopySubArrayConvert?");
    return false;
  }
  source->first = first;
  return true;
}

}  // namespace tdarray_detail

// --- counting --------------------------------------------------------------------------------------

namespace {

// The element count of `nDims` sizes (`sizeAt(d)`): 0 when a size is 0; otherwise 0 with
// *overflow set when a size is negative or the product passes 0x7FFFFFFF (`bad`: no sizes at all).
template <class SizeAt>
int64_t CountOfSizes(int32_t nDims, bool bad, SizeAt sizeAt, int32_t* overflow) {
  // *overflow is cleared first, so callers can test it after any return. With no dimensions the
  // count is 1, the scalar case.
  if (overflow != nullptr) *overflow = 0;
  if (nDims < 1) return 1;
  bool zero = false;
  bool tooLarge = false;
  int64_t product = 1;
  // A negative size ends the scan at once. A zero anywhere makes the count 0 even when another
  // size is too large: {0, huge} gives 0 without overflow, while {0, -1} overflows.
  for (int32_t d = 0; !bad && d < nDims; ++d) {
    const int64_t size = sizeAt(d);
    if (size < 0) {
      bad = true;
    } else if (size == 0) {
      zero = true;
    } else if (size > kMaxCount) {
      tooLarge = true;
    } else if (!tooLarge) {
      product *= size;
      tooLarge = product > kMaxCount;
    }
  }
  // Both overflow cases return 0, so callers tell them from a true zero only by *overflow.
  if (bad || (tooLarge && !zero)) {
    if (overflow != nullptr) *overflow = 1;
    return 0;
  }
  return zero ? 0 : product;
}

}  // namespace

// Null `dims` with one or more dimensions counts as overflow.
int64_t NArrayElts(int32_t nDims, const int32_t* dims, int32_t* overflow) {
  return CountOfSizes(nDims, dims == nullptr, [dims](int32_t d) { return static_cast<int64_t>(dims[d]); }, overflow);
}

int64_t NSubArrayElts(int32_t nDims, const SubArrayDimension* entries, int32_t* overflow) {
  return CountOfSizes(nDims, entries == nullptr, [entries](int32_t d) { return entries[d].dimensionSize; }, overflow);
}

// The count divided by the last size gives the rows: dims {3, 20} give 60 / 20 = 3 rows times 2
// words, so 6. The count is nonzero at the division, so the last size is too.
int64_t NArrayBinwds(int32_t nDims, const int32_t* dims, int32_t* overflow) {
  int32_t bad = 0;
  const int64_t count = NArrayElts(nDims, dims, &bad);
  if (overflow != nullptr) *overflow = bad;
  if (bad != 0) return 0;
  if (nDims < 1) return 1;
  if (count == 0) return 0;
  const int64_t last = dims[nDims - 1];
  return (count / last) * ((last + 15) >> 4);
}

// A view is compact when each stride equals the next dimension's stride times its size and the
// last stride is one element. Sizes {3, 4} with 8-byte elements need strides {32, 8}. No
// dimensions count as compact, null entries or a non-positive stride as not, and a product that
// overflows as not.
bool CompactSubArray(const SubArrayDimension* entries, int32_t nDims, int64_t eltSize) {
  if (nDims < 1) return true;
  if (entries == nullptr) return false;
  for (int32_t d = 0; d + 1 < nDims; ++d) {
    int64_t inner = 0;
    if (entries[d].stride <= 0 ||
        __builtin_mul_overflow(entries[d + 1].stride, entries[d + 1].dimensionSize, &inner) ||
        entries[d].stride != inner) {
      return false;
    }
  }
  return entries[nDims - 1].stride == eltSize;
}

// Thresholds are tested from the largest down, so the first one met wins: 0x4000 bytes gets 64,
// and 1023 bytes gets 8.
int32_t ArrayAllocationAlignment(int64_t total) {
  if (total >= 0x100000) return 4096;
  if (total >= 0x40000) return 1024;
  if (total >= 0x10000) return 256;
  if (total >= 0x4000) return 64;
  if (total >= 1024) return 22;
  return 8;
}

// --- ArrayLayout -----------------------------------------------------------------------------------

ArrayLayout::ArrayLayout(const TDImp& element, int32_t dimensions)
    : elt(&element),
      nDims(dimensions),
      eltSize(element.DataSizeCore(nullptr)),
      header(element.AlignDatumCore(kDimWordSize * dimensions, nullptr)),
      handles(element.DataShapeOf(1) != kDataShapePlain),
      packed(element.IsBoolU16() != 0) {}

// The checks run in order, so no dimension word is read from a block that is not live or shorter
// than those words.
bool ArrayLayout::ReadCount(UHandle h, int64_t* count, size_t* size) const {
  const size_t bytes = DSGetHandleSize(h);
  if (size != nullptr) *size = bytes;
  // An empty size is also what a handle that is not live answers; its block is never read.
  if (bytes == 0 && IsDSHandle(h) == 0) return false;
  if (static_cast<int64_t>(bytes) < kDimWordSize * nDims) return false;
  int32_t overflow = 0;
  *count = NArrayElts(nDims, DimsOf(h), &overflow);
  if (overflow != 0) return false;
  // An empty array needs only its dimension words, not the padding up to the first element.
  const int64_t need = *count == 0 ? kDimWordSize * nDims : header + Bytes(*count, DimsOf(h));
  return static_cast<int64_t>(bytes) >= need;
}

// With the dimension words, packed bytes are exact. Without them, a 1-D packed count of 20 gives 4
// bytes, and any higher rank gives 2 bytes per element, which is never less than the exact size.
int64_t ArrayLayout::Bytes(int64_t count, const int32_t* dims) const {
  if (!packed) return count * eltSize;
  if (dims != nullptr) return 2 * NArrayBinwds(nDims, dims, nullptr);
  return nDims == 1 ? 2 * ((count + 15) >> 4) : 2 * count;
}

// --- resizing and flat copy ------------------------------------------------------------------------

int32_t SetArraySizeFromTDR(const TDR& elt, int32_t nDims, UHandle* handle, int32_t count, int32_t allocWhenEmpty) {
  // The same resize with no inflation flags.
  return SetArraySizeFromTDR2(elt, nDims, handle, count, allocWhenEmpty, 0);
}

// The element cannot itself be an array kind and the rank cannot be negative. This path uses the
// alignment table for new blocks and writes no dimension words; callers such as VectorSetSize
// write them.
int32_t SetArraySizeFromTDR2(const TDR& elt, int32_t nDims, UHandle* handle, int32_t count, int32_t allocWhenEmpty,
                             int32_t inflateFlags) {
  if (!elt) return kStatusNullHandle;
  if (elt.IsArrayBase() != 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "SetArraySizeFromTDR: array element cannot be an array");
    return kStatusBadArgument;
  }
  if (nDims < 0) {
    (VELLUM_DEBUG(3) << "SetArraySizeFromTDR: bad dimension count=" << nDims).Process();
    return kStatusBadArgument;
  }
  const ArrayLayout layout(*elt.GetImp(), nDims);
  return ResizeElements(layout, handle, count, nullptr, allocWhenEmpty != 0, inflateFlags, true, "SetArraySizeFromTDR");
}

// The single dimension word is written only when a block exists, so a count of 0 on a null handle
// leaves it null.
int32_t VectorSetSize(const TDR& elt, UHandle* handle, int32_t n) {
  const int32_t status = SetArraySizeFromTDR(elt, 1, handle, n, 0);
  if (status == kStatusNoError && *handle != nullptr) DimsOf(*handle)[0] = n;
  return status;
}

// The new size is the model's first dimension word, or 0 without a model; a model too small to
// hold that word is refused before it is read.
int32_t VectorResizeTDR(const TDR& elt, UHandle* handle, UHandle model) {
  int32_t n = 0;
  if (model != nullptr) {
    if (DSGetHandleSize(model) < sizeof(int32_t)) {
      ReportDamagedBlock();
      return kStatusBadArgument;
    }
    n = DimsOf(model)[0];
  }
  return VectorSetSize(elt, handle, n);
}

bool NeedsInflateForArrayElts(const TDR& elt) { return NeedsInflate(elt.GetImp()); }

void SetNeedsInflateForArrayEltsProc(NeedsInflateForArrayEltsProc proc) {
  gNeedsInflateProc.store(proc, std::memory_order_release);
}

bool TDContainsBoundedOrFixed(const TDR& type) { return ContainsBoundedOrFixed(type.GetImp()); }

// Header and element sizes come from the caller, not a layout, so packed elements are not sized
// here. A source shorter than its dimension words, with an overflowing count, or with elements
// beyond its size is refused; an empty one needs only its dimension words.
int32_t CopyFlatArray(int32_t headerSize, UHandle src, UHandle* dst, int32_t nDims, int32_t eltSize) {
  if (dst == nullptr || headerSize < 0 || nDims < 0 || eltSize < 0) return kStatusBadArgument;
  if (src == nullptr) return DisposeInto(dst);
  if (src == *dst) return kStatusNoError;
  const size_t size = DSGetHandleSize(src);
  int32_t overflow = 0;
  int64_t count = 0;
  if (static_cast<int64_t>(size) >= kDimWordSize * nDims) count = NArrayElts(nDims, DimsOf(src), &overflow);
  const int64_t bytes = int64_t{headerSize} + count * eltSize;
  if (static_cast<int64_t>(size) < kDimWordSize * nDims || overflow != 0 ||
      (count != 0 && static_cast<int64_t>(size) < bytes)) {
    ReportDamagedBlock();
    return kStatusBadArgument;
  }
  return CopyBlockBytes(src, size, dst, bytes);
}

// --- TDArrayImp: the life cycle of data ------------------------------------------------------------

int32_t TDArrayImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  // Unless onlyIfEmpty is set, the datum is cleared through TDImpClearMemory before a new default
  // block is made.
  if (data == nullptr) return kStatusBadArgument;
  if (onlyIfEmpty == 0) TDImpClearMemory(data, this, clearFirst);
  int32_t word = 0;
  if (const int32_t status = UsableCountWord(*this, kStatusOutOfMemory, &word); status != kStatusNoError) return status;
  const ArrayLayout layout(*GetElt(), GetNumDims());
  UHandle h = Load<UHandle>(data);
  // An existing block is kept. Only elements that hold handles are visited, each with onlyIfEmpty
  // set so it fills in just what is missing.
  if (onlyIfEmpty != 0 && h != nullptr) {
    if (!layout.handles) return kStatusNoError;
    int64_t count = 0;
    if (!layout.ReadCount(h, &count)) {
      ReportDamagedBlock();
      return kStatusBadArgument;
    }
    for (int64_t i = 0; i < count; ++i) {
      const int32_t status = layout.elt->InflateDefData(layout.Element(*h, i), 1, clearFirst, flags);
      if (status != kStatusNoError) return status;
    }
    return kStatusNoError;
  }

  // Variable arrays (word -1) preallocate nothing. A block is made only when there is capacity or
  // some fixed dimension has a nonzero length; a fixed length of 0 with variable dimensions gives
  // no block.
  const int64_t n = word == -1 ? 0 : (word & 0x7FFFFFFF);
  const bool anyFixedSize = std::any_of(Dims(), Dims() + GetNumDims(), [](int32_t w) { return DefaultWord(w) != 0; });
  // The handle slot is nulled first, so a failure below leaves a null array rather than a stale
  // handle.
  Store<UHandle>(data, nullptr);
  if (n == 0 && !anyFixedSize) return kStatusNoError;
  const int64_t bytes = layout.packed ? 2 * PackedWordsOfSizes(layout.nDims, Dims()) : n * layout.eltSize;
  UHandle block = nullptr;
  if (DSNewHClr(static_cast<size_t>(layout.header + bytes), &block) != kStatusNoError) return kStatusOutOfMemory;
  // Fixed dimensions take their length and bounded ones take 0, so a bounded array starts empty
  // with its whole capacity allocated.
  for (int32_t d = 0; d < layout.nDims; ++d) DimsOf(block)[d] = DefaultWord(GetDimSize(d));
  if (layout.handles) {
    // All n preallocated elements are inflated, not only those the dimension words count; on
    // failure the ones already inflated and the block are given back.
    for (int64_t i = 0; i < n; ++i) {
      const int32_t status = layout.elt->InflateDefData(layout.Element(*block, i), 0, 1, flags);
      if (status == kStatusNoError) continue;
      DisposeElements(layout, *block, 0, i);
      DSDisposeHandle(block);
      return status;
    }
  }
  Store(data, block);
  return kStatusNoError;
}

// Follows InflateDefData's sizing without allocating: one block with its overhead, plus, for
// elements with handles, n times the element's default bytes. Sums and products saturate, and an
// overflowing count word gives kSaturatedBytes.
uint64_t TDArrayImp::ComputeBlockBytes() const {
  int32_t word = 0;
  if (!IsWellFormed()) return 0;
  bool overflow = false;
  word = CountWord(&overflow);
  if (overflow) return kSaturatedBytes;
  const int64_t n = word == -1 ? 0 : (word & 0x7FFFFFFF);
  const bool anyFixedSize = std::any_of(Dims(), Dims() + GetNumDims(), [](int32_t w) { return DefaultWord(w) != 0; });
  if (n == 0 && !anyFixedSize) return 0;
  const ArrayLayout layout(*GetElt(), GetNumDims());
  const int64_t bytes = layout.packed ? 2 * PackedWordsOfSizes(layout.nDims, Dims()) : n * layout.eltSize;
  const uint64_t block = kBlockOverheadBytes + static_cast<uint64_t>(layout.header + bytes);
  return layout.handles ? SaturatingAdd(block, SaturatingMultiply(static_cast<uint64_t>(n), layout.elt->DefaultBlockBytes()))
                        : block;
}

int32_t TDArrayImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  int32_t word = 0;
  if (const int32_t status = UsableCountWord(*this, kStatusOutOfMemory, &word); status != kStatusNoError) return status;
  UHandle h = Load<UHandle>(data);
  // A variable array's default is no block: the data is deflated with dispose set, and the reset
  // fails if the handle could not be given back.
  if (word == -1) {
    DeflateData(data, nullptr, 1, NormalHandleAllocator());
    return Load<UHandle>(data) == nullptr ? kStatusNoError : kStatusBadArgument;
  }
  if (h == nullptr) return InflateDefData(data, 0, 0, 0);
  const ArrayLayout layout(*GetElt(), GetNumDims());
  const int64_t n = word & 0x7FFFFFFF;
  const int64_t bytes = layout.packed ? 2 * PackedWordsOfSizes(layout.nDims, Dims()) : n * layout.eltSize;
  const int64_t need = n == 0 ? kDimWordSize * layout.nDims : layout.header + bytes;
  // The existing block must hold the full preallocated capacity before it is reset in place; an
  // empty capacity needs only the dimension words.
  if (static_cast<int64_t>(DSGetHandleSize(h)) < need) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "ResetToDefaultArrayData?");
    return kStatusOutOfMemory;
  }
  for (int32_t d = 0; d < layout.nDims; ++d) DimsOf(h)[d] = DefaultWord(GetDimSize(d));
  if (!layout.handles) {
    // The default of every element without handles is zero bytes.
    if (n != 0) ClearMem(layout.Element(*h, 0), static_cast<size_t>(bytes));
    return kStatusNoError;
  }
  // Elements with handles are reset one by one across the whole capacity, stopping at the first
  // failure.
  for (int64_t i = 0; i < n; ++i) {
    const int32_t status = layout.elt->ResetToDefaultData(layout.Element(*h, i));
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

// The result is the number of bytes given back, saturated; a datum at or past `end`, a null handle
// or a malformed type gives 0.
int32_t TDArrayImp::DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface& allocator) const {
  if (!Below(data, end)) return 0;
  UHandle h = Load<UHandle>(data);
  if (h == nullptr || !IsWellFormed()) return 0;
  const ArrayLayout layout(*GetElt(), GetNumDims());
  const int64_t size = static_cast<int64_t>(allocator.GetHandleSize(h));
  bool overflow = false;
  const int32_t word = CountWord(&overflow);
  // A bounded array can hold preallocated elements past its current count, so its elements are
  // counted from the capacity in the count word rather than from its dimension words.
  const bool bounded = !overflow && word != -1 && !IsFixed(word);
  int64_t released = 0;
  if (layout.handles && size >= kDimWordSize * layout.nDims) {
    int32_t bad = 0;
    int64_t count = bounded ? word : NArrayElts(layout.nDims, DimsOf(h), &bad);
    // Only the elements the block holds are given back.
    if (layout.eltSize > 0) count = std::min(count, std::max<int64_t>(size - layout.header, 0) / layout.eltSize);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* element = layout.Element(*h, i);
      released += layout.elt->DeflateData(element, element + layout.eltSize, 1, allocator);
    }
  }
  // With dispose set, the block's own size counts as given back only when the allocator disposes
  // of it.
  if (dispose != 0) {
    if (allocator.DisposeHandle(h) != kStatusNoError) return Saturated(released);
    Store<UHandle>(data, nullptr);
    return Saturated(released + size);
  }
  // Without dispose, a variable array is cut back to its header with zeroed dimension words, a
  // bounded one is zeroed whole, and a fixed one keeps its dimension words with its elements
  // zeroed.
  if (word == -1) {
    if (size > layout.header && allocator.SetHandleSize(h, static_cast<size_t>(layout.header)) == kStatusNoError) {
      released += size - layout.header;
    }
    ClearMem(*h, static_cast<size_t>(std::min<int64_t>(kDimWordSize * layout.nDims, size)));
  } else if (bounded) {
    ClearMem(*h, static_cast<size_t>(size));
  } else if (size > layout.header) {
    ClearMem(At(*h, layout.header), static_cast<size_t>(size - layout.header));
  }
  return Saturated(released);
}

int32_t TDArrayImp::VerifyData(const void* data, const KoContext* context) const {
  if (data == nullptr) return kStatusBadArgument;
  const UHandle h = Load<UHandle>(data);
  if (h == nullptr) return kStatusNoError;
  if (!IsWellFormed()) return kStatusNullHandle;
  const ArrayLayout layout(*GetElt(), GetNumDims());
  // Nothing is read before the handle is known to be live and large enough for what is read.
  int64_t count = 0;
  if (IsDSHandle(h) == 0 || !layout.ReadCount(h, &count)) return ReportDamagedData(*this, data);
  bool overflow = false;
  const int32_t word = CountWord(&overflow);
  // For a preallocated array with preallocation on, a bounded count may not exceed the capacity
  // and a fixed count must equal it. With it off, every count must equal the capacity, and a
  // bounded array is reported even then.
  if (word != -1) {
    const int64_t n = word & 0x7FFFFFFF;
    int32_t code = kStatusNoError;
    if (IsPreAllocationEnabled()) {
      if (count > n || (IsFixed(word) && count != n)) code = kRavePreallocation;
    } else if (count != n) {
      code = kRavePreallocation;
    } else if (!IsFixed(word)) {
      code = kRaveBoundedWithoutPreallocation;
    }
    if (code != kStatusNoError) {
      // RaveStatusForDamage decides what each finding means; only a nonzero status is written and
      // returned.
      const int32_t status = RaveStatusForDamage(code);
      if (status != kStatusNoError) {
        WriteVerifyDataMessage(status, *this, data);
        return status;
      }
    }
  }
  // Elements without handles have nothing further to verify.
  if (!layout.handles) return kStatusNoError;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t status = layout.elt->VerifyData(layout.Element(*h, i), context);
    if (status != kStatusNoError) {
      // The message gives the failing element's byte offset within the block.
      WriteVerifyDataMessage(status, *this, data, layout.header + i * layout.eltSize);
      return status;
    }
  }
  return kStatusNoError;
}

int32_t TDArrayImp::ResizeToDims(UHandle* h, const int32_t* dims) const {
  if (!IsWellFormed()) return kStatusNullHandle;
  return ResizeToDimWords(ArrayLayout(*GetElt(), GetNumDims()), h, dims);
}

int32_t TDArrayImp::ResizeAsVector(void* data, int32_t count, void** firstElement) const {
  if (data == nullptr || firstElement == nullptr || count < 0) return kStatusBadArgument;
  // Only a 1-D array with a variable dimension can be resized as a vector.
  if (!IsWellFormed() || GetNumDims() != 1 || !IsVariable(GetDimSize(0))) return kStatusBadArgument;
  UHandle h = Load<UHandle>(data);
  const int32_t dims[1] = {count};
  const int32_t status = ResizeToDims(&h, dims);
  // The handle is stored whatever the status, since a failed resize may have disposed of a block
  // it created.
  Store(data, h);
  // A damaged block is no reason to call the destination something other than a vector.
  if (status != kStatusNoError) return status == kStatusBadArgument ? kStatusNullHandle : status;
  *firstElement = h != nullptr ? ArrayLayout(*GetElt(), 1).Element(*h, 0) : nullptr;
  return kStatusNoError;
}

// --- TDArrayImp: copy and conversion ---------------------------------------------------------------

namespace {

// Copies a preallocated (bounded or fixed) array: nothing is resized.
int32_t CopyPreallocated(const TDArrayImp& type, const ArrayLayout& layout, int32_t word, const void* src, void* dst,
                         int32_t flags, const KoContext* context) {
  // The source must hold the full capacity and no more elements than it; its count is read only
  // after its size is known to cover the dimension words.
  const int64_t n = word & 0x7FFFFFFF;
  const int64_t capacityBytes =
      layout.header + (layout.packed ? 2 * PackedWordsOfSizes(layout.nDims, type.Dims()) : n * layout.eltSize);
  const UHandle from = Load<UHandle>(src);
  int64_t count = 0;
  if (from != nullptr) {
    int32_t overflow = 0;
    if (static_cast<int64_t>(DSGetHandleSize(from)) < capacityBytes ||
        (count = NArrayElts(layout.nDims, DimsOf(from), &overflow), overflow != 0 || count > n)) {
      ReportPreallocatedSource();
      return kStatusOutOfMemory;
    }
  }
  UHandle into = Load<UHandle>(dst);
  // A missing destination is made by default inflation, which preallocates the full capacity.
  if (into == nullptr) {
    const int32_t status = type.InflateDefData(dst, 0, 0, 0);
    if (status != kStatusNoError) return status;
    into = Load<UHandle>(dst);
  }
  if (into == nullptr || static_cast<int64_t>(DSGetHandleSize(into)) < capacityBytes) {
    ReportPreallocatedDestination();
    return kStatusOutOfMemory;
  }
  if (from == nullptr) {
    // A fixed array never loses its sizes: with nothing to copy it takes its default.
    if (IsFixed(word)) return type.ResetToDefaultData(dst);
    // A bounded destination with a null source keeps its block and its elements, with its
    // dimension words zeroed so it counts none.
    ClearMem(*into, static_cast<size_t>(kDimWordSize * layout.nDims));
    return kStatusNoError;
  }
  if (from == into) return kStatusNoError;
  if (!layout.handles) {
    // Flat elements are copied as the whole capacity, dimension words included.
    MoveBlock(*from, *into, static_cast<size_t>(capacityBytes));
    return kStatusNoError;
  }
  // With handles, the header goes first, then only the counted elements are copied; destination
  // elements past the count keep their own data.
  MoveBlock(*from, *into, static_cast<size_t>(layout.header));
  for (int64_t i = 0; i < count; ++i) {
    const int32_t status = layout.elt->CopyData(layout.Element(*from, i), layout.Element(*into, i), flags, context);
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

// Copies element by element into a destination sized like the source.
int32_t CopyElementwise(const ArrayLayout& layout, const void* src, void* dst, int32_t flags, const KoContext* context) {
  const UHandle from = Load<UHandle>(src);
  UHandle into = Load<UHandle>(dst);
  // Copying a block onto itself is nothing to do.
  if (from != nullptr && from == into) return kStatusNoError;
  int64_t count = 0;
  if (from != nullptr && !layout.ReadCount(from, &count)) {
    ReportDamagedBlock();
    return kStatusBadArgument;
  }
  // The destination is first resized to the source's dimensions, or emptied for a null source;
  // elements it drops are given back there.
  const int32_t status = ResizeToDimWords(layout, &into, from != nullptr ? DimsOf(from) : nullptr);
  Store(dst, into);
  if (status != kStatusNoError) return status;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t copied = layout.elt->CopyData(layout.Element(*from, i), layout.Element(*into, i), flags, context);
    if (copied != kStatusNoError) return copied;
  }
  return kStatusNoError;
}

// The copy into the other Boolean width: the destination holds the source's dimensions with the
// element mutated (8-bit Booleans to the packed 16-bit form, or back). A bounded or fixed
// destination is given back first and made anew at the source's size.
int32_t CopyBooleanForm(const TDArrayImp& type, const ArrayLayout& layout, int32_t word, const void* src, void* dst,
                        int32_t flags, const KoContext* context) {
  const UHandle from = Load<UHandle>(src);
  // An in-place change of form would overwrite the source while it is read, so the same handle on
  // both sides is refused.
  if (from != nullptr && from == Load<UHandle>(dst)) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "wrong type for boolean convert");
    return kStatusBadArgument;
  }
  int64_t count = 0;
  if (from != nullptr && !layout.ReadCount(from, &count)) {
    ReportDamagedBlock();
    return kStatusBadArgument;
  }
  // The copy goes through a clone whose Boolean element is mutated to the other form; that clone's
  // element sets the destination layout. An 8-bit Boolean anywhere in the element tree sets the
  // mutation's argument to 1.
  TDImpPtr mutated = type.CloneOrCheckOut();
  if (!mutated) return kStatusOutOfMemory;
  mutated->MutateBooleanTD(&mutated, HoldsBoolean(*layout.elt, true) ? 1 : 0);
  const TDImpPtr& element = AsSingleContainer(mutated.get())->GetElt();
  if (!element) return kStatusOutOfMemory;
  // Preallocated elements beyond the current count hold handles the resize would not see.
  if (word != -1) mutated->DeflateData(dst, nullptr, 1, NormalHandleAllocator());
  const ArrayLayout target(*element, layout.nDims);
  const int32_t* dims = from != nullptr ? DimsOf(from) : nullptr;
  UHandle into = Load<UHandle>(dst);
  const int32_t status = ResizeToDimWords(target, &into, dims);
  Store(dst, into);
  if (status != kStatusNoError || from == nullptr) return status;
  // The last dimension is the row: dims {2, 20} give count 40, rows 2 and rows of 20 elements.
  const int64_t rowLength = layout.nDims > 0 ? dims[layout.nDims - 1] : 1;
  const int64_t rows = rowLength > 0 ? count / rowLength : 0;
  if (layout.elt->IsBool() != 0 && target.elt->IsBoolU16() != 0) {
    PackBooleans(layout.Element(*from, 0), target.Element(*into, 0), rows, rowLength);
    return kStatusNoError;
  }
  if (layout.elt->IsBoolU16() != 0 && target.elt->IsBool() != 0) {
    UnpackBooleans(layout.Element(*from, 0), target.Element(*into, 0), rows, rowLength);
    return kStatusNoError;
  }
  // A Boolean element of the same form on both sides cannot take the form change.
  if (layout.elt->IsBool() != 0 || layout.elt->IsBoolU16() != 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "wrong type for boolean convert");
    return kStatusBadArgument;
  }
  // Elements that hold Booleans deeper down are copied one by one, with the flags, still asking
  // for the form change, passed to each element's copy.
  for (int64_t i = 0; i < count; ++i) {
    const int32_t copied = layout.elt->CopyData(layout.Element(*from, i), target.Element(*into, i), flags, context);
    if (copied != kStatusNoError) return copied;
  }
  return kStatusNoError;
}

}  // namespace

// Order matters: the Boolean form change is tried first; arrays with no preallocated elements and
// no handles are copied as flat blocks; those with handles are copied element by element;
// preallocated arrays are copied in place.
int32_t TDArrayImp::CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  int32_t word = 0;
  if (const int32_t status = UsableCountWord(*this, kStatusNullHandle, &word); status != kStatusNoError) return status;
  const ArrayLayout layout(*GetElt(), GetNumDims());
  if ((flags & kCopyFlagBooleanForm) != 0 && HoldsBoolean(*layout.elt, false)) {
    return CopyBooleanForm(*this, layout, word, src, dst, flags, context);
  }
  // No elements can be preallocated when the count word is 0: the block is the dimension words.
  if ((word == -1 || word == 0) && !layout.handles && (flags & kCopyFlagBooleanForm) == 0) {
    UHandle into = Load<UHandle>(dst);
    const int32_t status = CopyFlatBlock(layout, Load<UHandle>(src), &into);
    Store(dst, into);
    return status;
  }
  if (word == -1 || word == 0) return CopyElementwise(layout, src, dst, flags, context);
  return CopyPreallocated(*this, layout, word, src, dst, flags, context);
}

int32_t TDArrayImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  // ArraySource reads the block; "CopyArrayToSubArray" names a view made from an Array in its
  // diagnostics.
  return ConvertArrayKind(*this, &ArraySource, "CopyArrayToSubArray", dst, src, dstData, flags);
}

// --- TDArrayImp: order of data ---------------------------------------------------------------------

namespace {

// One side of an array comparison: the block, or null for a null handle and for a damaged block
// (whose elements are never read).
struct ArraySide {
  const uint8_t* block = nullptr;
  int64_t count = 0;

  // A damaged block is treated like a null handle: no block and count 0, so it is never read.
  ArraySide(const ArrayLayout& layout, const void* data) {
    const auto h = Load<UHandle>(data);
    if (h != nullptr && layout.ReadCount(h, &count)) {
      block = *h;
    } else {
      count = 0;
    }
  }
  const int32_t* Dims() const { return reinterpret_cast<const int32_t*>(block); }
};

}  // namespace

DataOrder TDArrayImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  // A malformed type orders everything as equal.
  if (!IsWellFormed()) return {};
  const ArrayLayout layout(*GetElt(), GetNumDims());
  const ArraySide x(layout, a);
  const ArraySide y(layout, b);
  // Without nullFirst, the count decides first, and a null array and an empty one are equal. With
  // nullFirst, a null array sorts after any non-null one and two nulls are equal.
  if (!options.nullFirst) {
    if (x.count != y.count) return {x.count < y.count ? -1 : 1};
    if (x.count == 0) return {};
  } else if (x.block == nullptr || y.block == nullptr) {
    return {x.block == y.block ? 0 : (x.block == nullptr ? 1 : -1)};
  }
  // Equal dimension words mean equal counts from here on.
  const int32_t dims = BlockCmp(x.block, y.block, sizeof(int32_t) * static_cast<size_t>(layout.nDims));
  if (dims != 0 || x.count == 0) return {dims};

  const uint8_t* firstA = layout.Element(x.block, 0);
  const uint8_t* firstB = layout.Element(y.block, 0);
  // Packed elements are compared bytewise as their words, padding bits included, or element by
  // element through ComparePackedBooleans; the count is above 0 here, so the row length is
  // nonzero.
  if (layout.packed) {
    if (options.bytewise != 0) return {BlockCmp(firstA, firstB, static_cast<size_t>(layout.Bytes(x.count, x.Dims())))};
    const int64_t rowLength = layout.nDims > 0 ? x.Dims()[layout.nDims - 1] : 1;
    return {ComparePackedBooleans(firstA, firstB, x.count / rowLength, rowLength)};
  }
  if (options.bytewise != 0 && !layout.handles) {
    return {BlockCmp(firstA, firstB, static_cast<size_t>(x.count * layout.eltSize))};
  }
  // Elements of no size are all alike, however many the dimensions count.
  if (layout.eltSize == 0) return {};
  // Elements are compared in storage order, and the first nonzero order decides.
  for (int64_t i = 0; i < x.count; ++i) {
    const int32_t order =
        options.compareElement(*layout.elt, layout.Element(x.block, i), layout.Element(y.block, i), options);
    if (order != 0) return {order};
  }
  return {};
}

// --- TDSubArrayImp: data ---------------------------------------------------------------------------

int32_t TDSubArrayImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  if (data == nullptr) return kStatusBadArgument;
  // The base class clears the record; no view is made.
  return TDImp::InflateDefData(data, onlyIfEmpty, clearFirst, flags);
}

int32_t TDSubArrayImp::VerifyData(const void* data, const KoContext*) const {
  if (data == nullptr) return kStatusBadArgument;
  // Sizes are read from the record's entries, and any negative one or one above kMaxCount is
  // damage. The capped product catches an overall count above kMaxCount, and a view of at least
  // one element needs a non-null pointer.
  bool sound = true;
  int64_t count = 1;
  for (int32_t d = 0; d < GetNumDims(); ++d) {
    const auto size = Load<int64_t>(At(data, kRecordDimsOffset + kRecordDimSize * d));
    if (size < 0 || size > kMaxCount) sound = false;
    count = std::min(count * std::clamp<int64_t>(size, 0, kMaxCount), kMaxCount + 1);
  }
  if (count > kMaxCount || (count > 0 && Load<const void*>(data) == nullptr)) sound = false;
  return sound ? kStatusNoError : ReportDamagedData(*this, data);
}

int32_t TDSubArrayImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // Exactly DataSizeCore(nullptr) bytes move: the element pointer and every size and stride entry.
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kStatusNoError;
}

int32_t TDSubArrayImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  // SubArraySource reads the record; "CopySubArrayToSubArray" names a view made from a view.
  return ConvertArrayKind(*this, &SubArraySource, "CopySubArrayToSubArray", dst, src, dstData, flags);
}

DataOrder TDSubArrayImp::OrderData(const void* a, const void* b, const DataOrderOptions&) const {
  // The records compare as raw bytes and the result carries the note that subtype records were
  // compared.
  return {OrderBytes(a, b).order, DataOrderNote::SubtypeRecords};
}

// --- sizing through the handles --------------------------------------------------------------------

namespace {

// The array `type` describes into *array: 0; 42 when it is no array with a dimension list and an
// element; 1, after a report, when its element is itself an array.
int32_t SizableArray(const TD& type, const TDArrayBaseImp** array) {
  *array = AsArrayBase(type.GetImp());
  // Unlike SetArraySizeFromTDR, an element that is itself an array is fine here: its slots are
  // handles, made null when the array grows and disposed of when it shrinks, as the reader does.
  if (*array == nullptr || !(*array)->IsWellFormed()) return kStatusNullHandle;
  // The element is not checked here; see the note above.
  return kStatusNoError;
}

}  // namespace

// Resizes to `count` elements without writing any dimension words and without the alignment table.
int32_t TDRArray::SetArraySize(UHandle* handle, int32_t count) const {
  const TDArrayBaseImp* array = nullptr;
  if (const int32_t status = SizableArray(*this, &array); status != kStatusNoError) return status;
  const ArrayLayout layout(*array->GetElt(), array->GetNumDims());
  return ResizeElements(layout, handle, count, nullptr, false, 0, false, "SetArraySizeFromTDPtr");
}

// The given sizes must multiply to `count`. Sizes {0, 5} with count 0 keep a block that records
// them; null `dims` zeroes the dimension words of any block that remains.
int32_t TDRArray::SetArraySize(UHandle* handle, int32_t count, const int32_t* dims) const {
  const TDArrayBaseImp* array = nullptr;
  if (const int32_t status = SizableArray(*this, &array); status != kStatusNoError) return status;
  const ArrayLayout layout(*array->GetElt(), array->GetNumDims());
  if (dims != nullptr) {
    int32_t overflow = 0;
    const int64_t product = NArrayElts(layout.nDims, dims, &overflow);
    if (overflow != 0 || product != count) {
      (VELLUM_DEBUG(3) << "SetArraySizeFromTDPtr: count=" << count << " does not match the dimension sizes").Process();
      return kStatusBadArgument;
    }
  }
  const bool anyNonZero = dims != nullptr && std::any_of(dims, dims + layout.nDims, [](int32_t d) { return d != 0; });
  const int32_t status =
      ResizeElements(layout, handle, count, dims, count == 0 && anyNonZero, 0, false, "SetArraySizeFromTDPtr");
  if (status != kStatusNoError || *handle == nullptr) return status;
  for (int32_t d = 0; d < layout.nDims; ++d) DimsOf(*handle)[d] = dims != nullptr ? dims[d] : 0;
  return kStatusNoError;
}
