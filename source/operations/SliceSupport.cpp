// Slices: array and string handles described as strided views, and the walks that copy into or
// visit the places a view describes.
#include "source/operations/SliceSupport.h"

#include <cstring>
#include <limits>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/MoveBytes.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDStringHandles.h"

VELLUM_DIAGNOSTIC_MODULE("SliceSupport");

namespace {

// Where the record keeps its data pointer and each dimension's size and stride.
constexpr size_t kSliceHeader = sizeof(void*);
// Each dimension's record entry holds its size and then its stride as int64 values.
// SizeOffset(nDims) is therefore the byte length of the pointer plus every dimension entry.
constexpr size_t SizeOffset(int32_t dim) { return kSliceHeader + sizeof(SubArrayDimension) * static_cast<size_t>(dim); }
constexpr size_t StrideOffset(int32_t dim) { return SizeOffset(dim) + sizeof(int64_t); }

// A byte view of the slice record, so that sizes, strides and the data pointer can be loaded at
// computed offsets.
uint8_t* Record(NDimensionalSubArray<1>* slice) { return reinterpret_cast<uint8_t*>(slice); }

// How a non-slice type lays out its handle's block. A null element means bytes.
struct HandleLayout {
  int32_t nDims = 0;
  // Bytes between the handle's start and its first element.
  int32_t headerSize = 0;
  int32_t eltSize = 0;
  TDR elt;
};

bool LayoutOf(const TDR& type, HandleLayout* layout) {
  const TDR nonSlice = GetNonSliceType(type);
  if (!nonSlice.IsNull() && nonSlice.IsArrayOnly() != 0) {
    layout->nDims = ArrayTypeNDims(nonSlice);
    layout->elt = TDRArray(nonSlice.GetImpPtr(), 1).GetEltTD();
    // Packed Booleans share words between elements: no stride can name one.
    if (layout->nDims < 1 || layout->elt.IsNull() || layout->elt.IsBoolU16() != 0) return false;
    layout->eltSize = layout->elt.DataSize();
    // The block opens with one 4-byte dimension word per dimension. AlignDatum pads that count so
    // the first element sits where the element type places it.
    layout->headerSize = static_cast<int32_t>(layout->elt.AlignDatum(4 * static_cast<int64_t>(layout->nDims)));
    return true;
  }
  if (!nonSlice.IsNull() && (nonSlice.IsStringOnly() != 0 || nonSlice.IsTag() != 0)) {
    *layout = HandleLayout{1, static_cast<int32_t>(sizeof(int32_t)), 1, TDR()};
    return true;
  }
  DebugReport(kDiagnosticModule, __LINE__, 2, "nonSliceTDR should be an Array or String");
  return false;
}

// The dimension words of a handle's block (all 0 for no handle); false when the block is shorter
// than they are.
bool DimensionWords(UHandle handle, int32_t nDims, std::vector<int32_t>* dims) {
  // Zeroing first means a null handle reads as an empty array in every dimension.
  dims->assign(static_cast<size_t>(nDims), 0);
  if (handle == nullptr) return true;
  // The block must hold all nDims words before any is loaded.
  if (DSGetHandleSize(handle) < sizeof(int32_t) * static_cast<size_t>(nDims)) return false;
  for (int32_t d = 0; d < nDims; ++d) (*dims)[static_cast<size_t>(d)] = Load<int32_t>(*handle + sizeof(int32_t) * static_cast<size_t>(d));
  return true;
}

// Visits `count` places of a row-major walk over the slice: the address moves by the last
// dimension's stride and carries into the outer dimensions, stepping back size x stride when one
// wraps. Addresses are computed as integers, so stepping past the last one is harmless.
template <class Visit>
int32_t Odometer(const NDimensionalSubArray<1>* slice, int32_t nDims, int64_t count, Visit&& visit) {
  const auto* record = reinterpret_cast<const uint8_t*>(slice);
  std::vector<int64_t> index(static_cast<size_t>(nDims), 0);
  auto address = reinterpret_cast<uintptr_t>(Load<void*>(record));
  const int32_t last = nDims - 1;
  for (int64_t i = 0; i < count; ++i) {
    // A non-zero status from the visitor stops the walk and is returned as is.
    if (const int32_t status = visit(i, reinterpret_cast<void*>(address)); status != kStatusNoError) return status;
    int32_t d = last;
    address += static_cast<uintptr_t>(Load<int64_t>(record + StrideOffset(d)));
    // Example: a 2x3 slice with strides 24 and 8. It visits base, +8, +16. Then index[1] reaches
    // 3, so the address drops by 3x8 to base and gains 24, giving base+24. At d == 0 the index is
    // not reset, because count has already ended the walk.
    while (++index[static_cast<size_t>(d)] == Load<int64_t>(record + SizeOffset(d)) && d > 0) {
      index[static_cast<size_t>(d)] = 0;
      address -= static_cast<uintptr_t>(Load<int64_t>(record + SizeOffset(d)) * Load<int64_t>(record + StrideOffset(d)));
      --d;
      address += static_cast<uintptr_t>(Load<int64_t>(record + StrideOffset(d)));
    }
  }
  return kStatusNoError;
}

}  // namespace

bool IsSliceType(const TDR& type) {
  return !type.IsNull() && (type.IsSubArrayOnly() != 0 || type.IsSubStringOnly() != 0);
}

bool IsSliceableType(const TDR& type) {
  if (type.IsNull()) return false;
  // Array interfaces are excluded, so only concrete arrays, strings and tags can be viewed as
  // slices.
  return (type.IsArrayOnly() != 0 && type.IsArrayInterface() == 0) || type.IsStringOnly() != 0 || type.IsTag() != 0;
}

TDR GetSliceType(const TDR& type) {
  // A type that is already a slice is returned unchanged. Anything unsliceable yields a null TDR
  // after the report.
  if (IsSliceType(type)) return type;
  if (IsSliceableType(type)) {
    if (type.IsArrayOnly() != 0) return TDRArray(type.GetImpPtr(), 1).ConvertToSubArray();
    if (type.IsStringOnly() != 0) return TDRString(type.GetImpPtr(), 1).ConvertToSubString();
    // A tag's data is a string's: its view is the plain substring.
    return GetSubStringTD();
  }
  (VELLUM_DEBUG(2) << "The type should be sliceable! type code " << type.GetTypeCode()).Process();
  return TDR();
}

TDR GetNonSliceType(const TDR& type) {
  // The reverse of GetSliceType. A type that is not a slice is returned unchanged.
  if (type.IsNull()) return type;
  if (type.IsSubArrayOnly() != 0) return TDRSubArray(type.GetImpPtr(), 1).ConvertToArray();
  if (type.IsSubStringOnly() != 0) return TDRSubString(type.GetImpPtr(), 1).ConvertToString();
  return type;
}

int32_t FillInSlice(int32_t nDims, int32_t headerSize, int32_t eltSize, NDimensionalSubArray<1>* slice, UHandle handle) {
  if (slice == nullptr || nDims < 1 || headerSize < 0 || eltSize < 0) return kStatusBadArgument;
  uint8_t* record = Record(slice);
  // No handle gives an empty view: the data pointer and every size and stride are zero.
  if (handle == nullptr) {
    std::memset(record, 0, SizeOffset(nDims));
    return kStatusNoError;
  }
  std::vector<int32_t> dims;
  // overflow starts at 1, so a block too short for its dimension words is rejected like a count
  // that NArrayElts flags.
  int32_t overflow = 1;
  if (DimensionWords(handle, nDims, &dims)) NArrayElts(nDims, dims.data(), &overflow);
  if (overflow != 0) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "The array's dimension words do not describe its block");
    return kStatusBadArgument;
  }
  int64_t stride = eltSize;
  // Strides are row-major, built from the innermost dimension outward. With dims {2,3} and eltSize
  // 4, stride[1] is 4 and stride[0] is 12.
  for (int32_t d = nDims - 1; d >= 0; --d) {
    const int64_t size = dims[static_cast<size_t>(d)];
    Store(record + SizeOffset(d), size);
    Store(record + StrideOffset(d), stride);
    stride *= size;
  }
  Store<void*>(record, *handle + headerSize);
  return kStatusNoError;
}

int32_t FillInSliceByTDR(const TDR& type, NDimensionalSubArray<1>* slice, UHandle handle) {
  HandleLayout layout;
  if (!LayoutOf(type, &layout)) return kStatusBadArgument;
  return FillInSlice(layout.nDims, layout.headerSize, layout.eltSize, slice, handle);
}

int32_t CopyHandleIntoSliceByTDR(const TDR& sliceType, NDimensionalSubArray<1>* slice, UHandle handle) {
  HandleLayout layout;
  // The layout comes from the non-slice form of sliceType, so the handle is read as a dense array.
  if (!LayoutOf(sliceType, &layout) || slice == nullptr) return kStatusBadArgument;
  try {
    std::vector<int32_t> dims;
    if (!DimensionWords(handle, layout.nDims, &dims)) return kStatusBadArgument;
    const uint8_t* record = Record(slice);
    int64_t count = 1;
    // Every handle dimension must equal the slice's size in that dimension. A null handle reads as
    // all zeros, so it passes only for an empty slice.
    for (int32_t d = 0; d < layout.nDims; ++d) {
      const int32_t n = dims[static_cast<size_t>(d)];
      const auto m = Load<int64_t>(record + SizeOffset(d));
      if (n != m) {
        (VELLUM_DEBUG(2) << "Copying from an Array with dimension " << d << " of size " << n << " to a slice of size " << m)
            .Process();
        return kStatusBadArgument;
      }
      count *= n;  // each n and each partial product stay below 2^31 x 2^31
      if (count > std::numeric_limits<int32_t>::max()) return kStatusBadArgument;
    }
    // count > 0 here means every dimension word was non-zero, so the handle is non-null for the
    // size check below.
    if (count == 0) return kStatusNoError;
    const auto need = static_cast<uint64_t>(layout.headerSize) + static_cast<uint64_t>(count) * static_cast<uint64_t>(layout.eltSize);
    if (DSGetHandleSize(handle) < need || Load<void*>(record) == nullptr) {
      DebugReport(kDiagnosticModule, __LINE__, 2, "The array's block is shorter than its elements, or the slice has no data");
      return kStatusBadArgument;
    }
    const uint8_t* first = *handle + layout.headerSize;
    const auto eltSize = static_cast<size_t>(layout.eltSize);
    return Odometer(slice, layout.nDims, count, [&](int64_t i, void* dst) {
      // Source elements are dense and taken in order, matching the row-major order in which
      // Odometer visits the slice.
      const uint8_t* src = first + static_cast<size_t>(i) * eltSize;
      if (layout.elt.IsNull()) {
        // Byte layouts (strings, tags) move one byte per place.
        MoveBytes(dst, src, 1);
        return kStatusNoError;
      }
      return layout.elt.CopyData(src, dst, nullptr, 0);
    });
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

int32_t IterateOverSlice(const TDR& type, NDimensionalSubArray<1>& slice, SliceIterationFunctor& functor) {
  HandleLayout layout;
  if (!LayoutOf(type, &layout)) return kStatusBadArgument;
  const uint8_t* record = Record(&slice);
  int64_t count = 1;
  for (int32_t d = 0; d < layout.nDims; ++d) {
    const auto size = Load<int64_t>(record + SizeOffset(d));
    // Each size must fit in int32, and the running product must too. This keeps the walk's count
    // bounded.
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return kStatusBadArgument;
    // A zero size or a zero stride means there is nothing to visit. This is treated as success,
    // not as an error.
    if (size == 0 || Load<int64_t>(record + StrideOffset(d)) == 0) return kStatusNoError;
    count *= size;
    if (count > std::numeric_limits<int32_t>::max()) return kStatusBadArgument;
  }
  // A view with no data pointer is also empty.
  if (Load<void*>(record) == nullptr) return kStatusNoError;
  try {
    // The functor receives each element's address in row-major order and cannot stop the walk.
    return Odometer(&slice, layout.nDims, count, [&](int64_t, void* element) {
      functor(element);
      return kStatusNoError;
    });
  } catch (...) {
    return kStatusOutOfMemory;
  }
}
