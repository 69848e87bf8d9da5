// Slices: an array's or a string's elements described as a strided view (the SubArray and
// SubString data), and the copies between handles and the places such a view describes.
#pragma once

#include <cstdint>

#include "runtime/PXTypes.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDHandles.h"

// The slice record: the data pointer, then a size and a stride in bytes per dimension, 8 + 16 x N
// bytes, laid out as a SubArray datum in the running process. The functions below take the record
// of one dimension and reach as many dimensions as the type has: the caller gives a record (or
// storage) of at least that many, e.g. an NDimensionalSubArray<2> for a two-dimensional array.
template <int32_t N>
struct NDimensionalSubArray {
  void* data;
  SubArrayDimension dims[N];
};
static_assert(sizeof(NDimensionalSubArray<1>) == 24);
static_assert(sizeof(NDimensionalSubArray<2>) == 40);

// The record of `slice` as the functions below take it.
template <int32_t N>
NDimensionalSubArray<1>* AsSlice(NDimensionalSubArray<N>* slice) {
  return reinterpret_cast<NDimensionalSubArray<1>*>(slice);
}

// Called once per element address by IterateOverSlice.
class SliceIterationFunctor {
 public:
  virtual ~SliceIterationFunctor() = default;
  virtual void operator()(void* element) = 0;

 protected:
  SliceIterationFunctor() = default;
  SliceIterationFunctor(const SliceIterationFunctor&) = default;
  SliceIterationFunctor& operator=(const SliceIterationFunctor&) = default;
};

// SubArray or SubString.
bool IsSliceType(const TDR& type);
// An Array that is not an array interface, a String or a Tag.
bool IsSliceableType(const TDR& type);
// Array -> its SubArray, String or Tag -> SubString, a slice type itself; anything else is
// reported ("The type should be sliceable! type code" and the code) and gives the null handle.
TDR GetSliceType(const TDR& type);
// SubArray -> Array, SubString -> String, anything else unchanged.
TDR GetNonSliceType(const TDR& type);

// Describes the block of `handle` (`nDims` dimension words, elements from `headerSize` on, each
// `eltSize` bytes) as a row-major slice; no handle zeroes the record. 1 for a null record, a
// dimension count below 1, or a block shorter than its dimension words or whose count overflows.
int32_t FillInSlice(int32_t nDims, int32_t headerSize, int32_t eltSize, NDimensionalSubArray<1>* slice, UHandle handle);
// The same with the layout of an Array, String or Tag type (a slice type stands for its non-slice
// type); another type is reported and gives 1.
int32_t FillInSliceByTDR(const TDR& type, NDimensionalSubArray<1>* slice, UHandle handle);
// Copies the elements of `handle` into the places the slice describes, deep (TD::CopyData). Each
// dimension of the handle must have the slice's size, else 1 after "Copying from an Array with
// dimension d of size n to a slice of size m"; an empty slice copies nothing. The first failed
// copy ends the walk and is returned; 2 when a copy throws.
int32_t CopyHandleIntoSliceByTDR(const TDR& sliceType, NDimensionalSubArray<1>* slice, UHandle handle);
// Calls `functor` once per element address of the slice, in row-major order; nothing for an
// empty slice or a zero stride. 2 when the functor throws; 1 for a type without a slice layout
// or sizes beyond an int32.
int32_t IterateOverSlice(const TDR& type, NDimensionalSubArray<1>& slice, SliceIterationFunctor& functor);
