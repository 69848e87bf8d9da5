// Typed views of data whose type is known only at run time: a descriptor paired with a pointer to
// one datum of it, with typed accessors, navigation into arrays, clusters and variants, and the
// owning forms that allocate the datum themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/ATime128.h"
#include "runtime/PXTypes.h"
#include "vellum/TDHandles.h"

class DataIter;
class ArrayDataIter;
class ArrayDataPtr;

// A view of bytes owned by someone else (a string's characters); it never owns them.
class KoSubString {
 public:
  KoSubString() = default;
  // False, and the view left as it was, for a negative length, a length beyond an int32, or a
  // null pointer with a non-zero length.
  bool Assign(const uint8_t* bytes, int64_t length);
  const uint8_t* data() const { return bytes_; }
  int32_t size() const { return length_; }

 private:
  const uint8_t* bytes_ = nullptr;
  int32_t length_ = 0;
};

// A descriptor and a pointer to one datum of that type. It does not own the datum (only
// NewStandalone/DeleteStandalone and the owning subclasses allocate). A null descriptor or null
// data make every accessor answer 0 or a status; nothing is dereferenced then. Data are packed:
// handles inside them are read and written as bytes. One thread at a time.
class KoDataPtr {
 public:
  KoDataPtr() = default;
  KoDataPtr(const TDR& type, void* data) : type_(type), data_(data) {}

  const TDR& type() const { return type_; }
  void* data() const { return data_; }

  // A new block holding the default of `type`; the caller frees it with DeleteStandalone. On
  // failure the result has null data and *status (when given) is 2, or 1 for a null type.
  static KoDataPtr NewStandalone(const TDR& type, int32_t* status = nullptr);
  // Disposes the datum, frees the block and sets the data null. Only for NewStandalone blocks.
  void DeleteStandalone();
  // Writes the default over the datum (which holds nothing to dispose); 2 when memory runs out.
  int32_t InflateDefData();
  // Disposes what the datum holds; the bytes left are not a valid value until inflated again.
  void DeflateData();

  // The value as the given numeric type: converted from any numeric type (a timestamp through
  // Float64 seconds); 0 when it cannot be converted.
  int32_t GetInt32() const;
  float GetFloat32() const;
  double GetFloat64() const;
  // The value converted into the datum's type; 0 or the conversion's status.
  int32_t SetInt32(int32_t value);
  int32_t SetFloat32(float value);
  int32_t SetFloat64(double value);
  // Between the datum and `value` of the numeric type `type`.
  int32_t GetNumeric(const TDR& type, void* value) const;
  int32_t SetNumeric(const TDR& type, const void* value);
  // A timestamp datum as it is; any other type read as Float64 seconds. 1 after "Bad Arg" for a
  // null output.
  int32_t GetTimeStamp(ATime128* time) const;
  int32_t SetTimeStamp(const ATime128& time);
  // The bytes of a String datum (an absent handle is empty). 1 after a diagnostic for another
  // type or a null output. The substring points into the handle, valid until the string changes.
  int32_t GetString(std::string* text) const;
  int32_t GetString(KoSubString* text) const;
  // Stores the bytes into a String datum, keeping its bound (the bytes may be a piece of the
  // datum itself). 1 after a diagnostic for another type; 2 when memory runs out.
  int32_t SetString(const std::string& text);
  int32_t SetString(const KoSubString& text);

  // Elements of an Array (0 for an absent handle or a count that overflows), of a Cluster, else 1.
  int32_t size() const;
  // An element run for an Array, the elements of a Cluster, otherwise the datum itself.
  DataIter begin() const;
  ArrayDataIter beginArray() const;
  DataIter beginClust() const;
  // begin() advanced by `index`.
  DataIter at(int32_t index) const;
  // The datum as an array of one or two dimensions; another shape is reported and the view is
  // built all the same (its operations then refuse what does not fit).
  ArrayDataPtr vector() const;
  ArrayDataPtr matrix() const;
  // Through variants to what they hold: the void type and null data for an empty one.
  KoDataPtr GetVariantDataPtr() const;
  // `other`'s value converted into this datum; the conversion's status.
  int32_t CopyConvertFrom(const KoDataPtr& other, int32_t flags);

 protected:
  TDR type_;
  void* data_ = nullptr;
};

// A KoDataPtr on an Array datum, whose data is the array's handle slot (the handle may be
// replaced by resizing). Operations on another type, or on a shape they do not serve, refuse
// with 1.
class ArrayDataPtr : public KoDataPtr {
 public:
  ArrayDataPtr() = default;
  // A type that is not an Array writes "Type descriptor needs to be of Array type.".
  explicit ArrayDataPtr(const KoDataPtr& datum);
  ArrayDataPtr(UHandle* slot, const TDR& type);

  UHandle array_handle() const;
  int32_t element_size() const { return eltSize_; }
  ArrayDataIter begin() const;
  ArrayDataIter end() const;
  // One dimension: n elements, new ones default; 0 disposes the handle and leaves it null.
  // 1 for a negative n or another dimension count; 2 when memory runs out (nothing changed).
  int32_t resize(int32_t n);
  int32_t resize(int32_t rows, int32_t cols);
  // One dimension. Inserts a copy of `value` at `position` (-1: at the end; size() appends);
  // 1 for another position or a value whose data differ from the element's (CmpTD). A failed
  // conversion is returned with the array as it was.
  int32_t Insert(const KoDataPtr& value, int32_t position);
  // One dimension: removes the element at 0 <= position < size(), else 1.
  int32_t Remove(int32_t position);
  // The array becomes n elements converted from `source`, values of the default numeric type of
  // `typeCode` laid end to end.
  int32_t assign(int16_t typeCode, const void* source, int32_t n);
  // The elements converted into `destination` (room for `capacity` values of the type code's
  // default numeric type), the rest of it zeroed; *count (when given) is the element count.
  int32_t copy_to(int16_t typeCode, void* destination, int32_t capacity, int32_t* count) const;

 protected:
  void* FirstElement() const;
  TDR ElementType() const;
  int32_t Dims() const;
  int32_t Resize(int32_t nDims, const int32_t* dims);

  int32_t eltSize_ = 0;
};

// Owns a datum of its type: inside the object when it takes fewer than 128 bytes, otherwise in a
// block. It starts as the type's default and is disposed when the object goes. Not copyable.
class DataValue : public KoDataPtr {
 public:
  static constexpr size_t kInlineBytes = 128;
  // *status (when given) is 0, or 2 when the block or the default cannot be had (the data is then
  // null), 1 for a null type.
  explicit DataValue(const TDR& type, int32_t* status = nullptr);
  ~DataValue();
  DataValue(const DataValue&) = delete;
  DataValue& operator=(const DataValue&) = delete;
  bool IsInline() const { return data_ == static_cast<const void*>(storage_); }

 private:
  alignas(16) uint8_t storage_[kInlineBytes] = {};
};

// Owns an array's handle slot, initially null; the array is disposed when the object goes.
class ArrayDataValue : public ArrayDataPtr {
 public:
  explicit ArrayDataValue(const TDR& arrayType);
  // A one-dimensional array of the default numeric type of `typeCode`; a null type when the code
  // has none or memory runs out.
  explicit ArrayDataValue(int16_t typeCode);
  ~ArrayDataValue();
  ArrayDataValue(const ArrayDataValue&) = delete;
  ArrayDataValue& operator=(const ArrayDataValue&) = delete;

 private:
  UHandle slot_ = nullptr;
};

// Allocate on Init and dispose and free when they go, unless ReleasePtr handed the block over.
class GenericAutoKoDataPtr : public KoDataPtr {
 public:
  explicit GenericAutoKoDataPtr(const TDR& type) : KoDataPtr(type, nullptr) {}
  ~GenericAutoKoDataPtr();
  GenericAutoKoDataPtr(const GenericAutoKoDataPtr&) = delete;
  GenericAutoKoDataPtr& operator=(const GenericAutoKoDataPtr&) = delete;
  // A zeroed block holding the default: 0; 2 when it cannot be had. A void or null type, or data
  // already there, need nothing.
  int32_t Init();
  // The block, which the caller now owns; this object forgets it.
  void* ReleasePtr();
};

class GenericAutoKoArrayDataPtr : public ArrayDataPtr {
 public:
  explicit GenericAutoKoArrayDataPtr(const TDR& arrayType);
  ~GenericAutoKoArrayDataPtr();
  GenericAutoKoArrayDataPtr(const GenericAutoKoArrayDataPtr&) = delete;
  GenericAutoKoArrayDataPtr& operator=(const GenericAutoKoArrayDataPtr&) = delete;
  int32_t Init();
  void* ReleasePtr();
};

// Walks elements: a run of an array's elements, the elements of a cluster, or one other datum
// (which moves nowhere). Past a cluster's last element the type and data are null.
class DataIter {
 public:
  enum Kind : int32_t { kElementRun = 0, kClusterElements = 1, kOther = 2 };

  DataIter() = default;
  DataIter(const TDR& type, void* data, Kind kind, const TDR& container, void* containerData, int32_t index)
      : type_(type), data_(data), kind_(kind), container_(container), containerData_(containerData), index_(index) {}

  // A move of a non-zero n of kind kOther is reported and moves nothing.
  DataIter operator+(int32_t n) const;
  DataIter& operator++() { return *this = *this + 1; }
  KoDataPtr operator*() const { return KoDataPtr(type_, data_); }
  bool operator==(const DataIter& other) const { return data_ == other.data_ && index_ == other.index_; }
  const TDR& type() const { return type_; }
  void* data() const { return data_; }
  Kind kind() const { return kind_; }
  int32_t index() const { return index_; }

 private:
  TDR type_;
  void* data_ = nullptr;
  Kind kind_ = kOther;
  TDR container_;
  void* containerData_ = nullptr;
  int32_t index_ = 0;
};

class ArrayDataIter {
 public:
  ArrayDataIter() = default;
  ArrayDataIter(const TDR& elt, void* element, int32_t eltSize) : elt_(elt), element_(element), eltSize_(eltSize) {}

  ArrayDataIter operator+(int32_t n) const;
  ArrayDataIter& operator++() { return *this = *this + 1; }
  KoDataPtr operator*() const { return KoDataPtr(elt_, element_); }
  bool operator==(const ArrayDataIter& other) const { return element_ == other.element_; }
  const TDR& type() const { return elt_; }
  void* data() const { return element_; }

 private:
  TDR elt_;
  void* element_ = nullptr;
  int32_t eltSize_ = 0;
};
