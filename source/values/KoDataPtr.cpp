// Typed views of data: numbers, strings and timestamps read and written through conversion,
// array resizing and element moves, and the owning forms that allocate their datum.
#include "source/values/KoDataPtr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXStrings.h"
#include "source/values/KoVariant.h"
#include "vellum/Host.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"
#include "vellum/TypeCodes.h"

VELLUM_DIAGNOSTIC_MODULE("dataptr");

namespace {

constexpr auto kInt32Code = static_cast<int16_t>(TypeCode::Int32);
constexpr auto kFloat32Code = static_cast<int16_t>(TypeCode::Float32);
constexpr auto kFloat64Code = static_cast<int16_t>(TypeCode::Float64);

void Report(int32_t line, std::string_view text) { DebugReport(kDiagnosticModule, line, 2, text); }

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

bool IsArrayType(const TDR& type) { return !type.IsNull() && type.IsArrayOnly() != 0; }

void Deflate(const TDR& type, void* data) {
  if (type.IsNull() || data == nullptr) return;
  type.DeflateData(data, Bytes(data) + type.DataSize(), 1, NormalHandleAllocator());
}

// A zeroed block holding the default of `type`; nothing is left allocated on failure.
int32_t NewDefaultBlock(const TDR& type, void** out) {
  *out = nullptr;
  if (type.IsNull()) return kStatusBadArgument;
  UPtr block = nullptr;
  if (DSNewPClr(static_cast<size_t>(type.DataSize()), &block) != kStatusNoError) return kStatusOutOfMemory;
  if (type.InflateDefData(block, 0, 1, 0) != kStatusNoError) {
    Deflate(type, block);
    DSDisposePtr(block);
    return kStatusOutOfMemory;
  }
  *out = block;
  return kStatusNoError;
}

void FreeDefaultBlock(const TDR& type, void* block) {
  Deflate(type, block);
  DSDisposePtr(static_cast<UPtr>(block));
}

// The element count of the array whose handle sits at `slot`; 0 for an absent handle, a block
// shorter than its dimension words, or a count that overflows.
int32_t ElementCount(const TDR& type, const void* slot) {
  if (slot == nullptr) return 0;
  const auto h = Load<UHandle>(slot);
  const int32_t nDims = ArrayTypeNDims(type);
  if (h == nullptr || nDims < 1 || DSGetHandleSize(h) < sizeof(int32_t) * static_cast<size_t>(nDims)) return 0;
  int64_t count = 1;
  for (int32_t d = 0; d < nDims; ++d) {
    const auto size = Load<int32_t>(*h + sizeof(int32_t) * static_cast<size_t>(d));
    if (size < 0) return 0;
    count *= size;
    if (count > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(count);
}

}  // namespace

// --- KoSubString ---------------------------------------------------------------------------------

bool KoSubString::Assign(const uint8_t* bytes, int64_t length) {
  if (length < 0 || length > std::numeric_limits<int32_t>::max() || (bytes == nullptr && length != 0)) return false;
  bytes_ = bytes;
  length_ = static_cast<int32_t>(length);
  return true;
}

// --- KoDataPtr: life cycle -----------------------------------------------------------------------

KoDataPtr KoDataPtr::NewStandalone(const TDR& type, int32_t* status) {
  void* block = nullptr;
  const int32_t result = NewDefaultBlock(type, &block);
  if (status != nullptr) *status = result;
  return KoDataPtr(type, block);
}

void KoDataPtr::DeleteStandalone() {
  if (data_ != nullptr) FreeDefaultBlock(type_, data_);
  data_ = nullptr;
}

int32_t KoDataPtr::InflateDefData() {
  if (type_.IsNull()) return kStatusNullHandle;
  return type_.InflateDefData(data_, 0, 1, 0);
}

void KoDataPtr::DeflateData() { Deflate(type_, data_); }

// --- KoDataPtr: numbers and timestamps -----------------------------------------------------------

namespace {

// The datum converted into `value` of the numeric type `dst`; a timestamp goes through seconds.
int32_t ReadAs(const TDR& type, const void* data, const TDR& dst, void* value) {
  if (type.IsNull() || dst.IsNull()) return kStatusNullHandle;
  if (data == nullptr || value == nullptr) return kStatusBadArgument;
  if (type.IsTimestamp() != 0) {
    const double seconds = ATime128ToDouble(Load<ATime128>(data));
    return ConvertNumTDR(GetfD(), &seconds, dst, value, 0);
  }
  return ConvertNumTDR(type, data, dst, value, 0);
}

int32_t WriteFrom(const TDR& type, void* data, const TDR& src, const void* value) {
  if (type.IsNull() || src.IsNull()) return kStatusNullHandle;
  if (data == nullptr || value == nullptr) return kStatusBadArgument;
  if (type.IsTimestamp() != 0) {
    double seconds = 0;
    const int32_t status = ConvertNumTDR(src, value, GetfD(), &seconds, 0);
    if (status == kStatusNoError) Store(data, ATime128FromDouble(seconds));
    return status;
  }
  return ConvertNumTDR(src, value, type, data, 0);
}

template <class T>
T ReadNumber(const TDR& type, const void* data, int16_t code, const TDR& as) {
  if (data != nullptr && !type.IsNull() && type.GetTypeCode() == code) return Load<T>(data);
  T value{};
  return ReadAs(type, data, as, &value) == kStatusNoError ? value : T{};
}

}  // namespace

int32_t KoDataPtr::GetInt32() const { return ReadNumber<int32_t>(type_, data_, kInt32Code, GetiL()); }
float KoDataPtr::GetFloat32() const { return ReadNumber<float>(type_, data_, kFloat32Code, GetfS()); }
double KoDataPtr::GetFloat64() const { return ReadNumber<double>(type_, data_, kFloat64Code, GetfD()); }
int32_t KoDataPtr::SetInt32(int32_t value) { return WriteFrom(type_, data_, GetiL(), &value); }
int32_t KoDataPtr::SetFloat32(float value) { return WriteFrom(type_, data_, GetfS(), &value); }
int32_t KoDataPtr::SetFloat64(double value) { return WriteFrom(type_, data_, GetfD(), &value); }
int32_t KoDataPtr::GetNumeric(const TDR& type, void* value) const { return ReadAs(type_, data_, type, value); }
int32_t KoDataPtr::SetNumeric(const TDR& type, const void* value) { return WriteFrom(type_, data_, type, value); }

int32_t KoDataPtr::GetTimeStamp(ATime128* time) const {
  if (time == nullptr || data_ == nullptr) {
    Report(__LINE__, "Bad Arg");
    return kStatusBadArgument;
  }
  if (type_.IsTimestamp() != 0) {
    *time = Load<ATime128>(data_);
    return kStatusNoError;
  }
  double seconds = 0;
  const int32_t status = ReadAs(type_, data_, GetfD(), &seconds);
  if (status == kStatusNoError) *time = ATime128FromDouble(seconds);
  return status;
}

int32_t KoDataPtr::SetTimeStamp(const ATime128& time) {
  if (data_ != nullptr && type_.IsTimestamp() != 0) {
    Store(data_, time);
    return kStatusNoError;
  }
  const double seconds = ATime128ToDouble(time);
  return WriteFrom(type_, data_, GetfD(), &seconds);
}

// --- KoDataPtr: strings --------------------------------------------------------------------------

int32_t KoDataPtr::GetString(std::string* text) const {
  if (text == nullptr || type_.IsNull() || type_.IsStringOnly() == 0) {
    Report(__LINE__, "KoDataPtr::GetString called on non-string datatype");
    return kStatusBadArgument;
  }
  if (data_ == nullptr) {
    Report(__LINE__, "Bad Arg");
    return kStatusBadArgument;
  }
  *text = StringUtils::FromLStr(Load<LStrHandle>(data_));
  return kStatusNoError;
}

int32_t KoDataPtr::GetString(KoSubString* text) const {
  if (type_.IsNull() || type_.IsStringOnly() == 0) {
    Report(__LINE__, "Bad Call");
    return kStatusBadArgument;
  }
  const LStrHandle h = data_ != nullptr ? Load<LStrHandle>(data_) : nullptr;
  const bool assigned = text != nullptr && data_ != nullptr &&
                        (h == nullptr ? text->Assign(nullptr, 0) : text->Assign(LStrBuf(*h), LStrLen(*h)));
  if (!assigned) {
    Report(__LINE__, "Bad Arg");
    return kStatusBadArgument;
  }
  return kStatusNoError;
}

namespace {

// The bytes converted into the String datum, so that a bounded or fixed string keeps its bound.
int32_t AssignBytes(const TDR& type, void* data, const uint8_t* bytes, int32_t length) {
  if (data == nullptr || length < 0 || (bytes == nullptr && length != 0)) return kStatusBadArgument;
  const TDR& view = GetSubStringTD();
  if (view.IsNull()) return kStatusOutOfMemory;
  const SubStringRec rec{bytes, length, 1};
  return view.CopyDataConvert(type, &rec, data, 0);
}

}  // namespace

int32_t KoDataPtr::SetString(const std::string& text) {
  if (type_.IsNull() || type_.IsStringOnly() == 0) {
    Report(__LINE__, "KoDataPtr::SetString called on non-string datatype");
    return kStatusBadArgument;
  }
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kStatusBadArgument;
  return AssignBytes(type_, data_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

int32_t KoDataPtr::SetString(const KoSubString& text) {
  if (type_.IsNull() || type_.IsStringOnly() == 0) {
    Report(__LINE__, "Bad Call");
    return kStatusBadArgument;
  }
  return AssignBytes(type_, data_, text.data(), text.size());
}

// --- KoDataPtr: navigation -----------------------------------------------------------------------

int32_t KoDataPtr::size() const {
  if (IsArrayType(type_)) return ElementCount(type_, data_);
  if (const auto cluster = vellum::As<TDRCluster>(type_)) return cluster.GetNumElts();
  return 1;
}

DataIter KoDataPtr::begin() const {
  if (IsArrayType(type_)) {
    const ArrayDataIter first = ArrayDataPtr(*this).begin();
    return DataIter(first.type(), first.data(), DataIter::kElementRun, type_, data_, 0);
  }
  if (vellum::As<TDRCluster>(type_)) return beginClust();
  return DataIter(type_, data_, DataIter::kOther, type_, data_, 0);
}

ArrayDataIter KoDataPtr::beginArray() const {
  if (!IsArrayType(type_)) {
    Report(__LINE__, "beginArray called on a datum that is not an array");
    return ArrayDataIter();
  }
  return ArrayDataPtr(*this).begin();
}

DataIter KoDataPtr::beginClust() const {
  if (!vellum::As<TDRCluster>(type_)) {
    Report(__LINE__, "beginClust called on a datum that is not a cluster");
    return DataIter(type_, data_, DataIter::kOther, type_, data_, 0);
  }
  return DataIter(TDR(), nullptr, DataIter::kClusterElements, type_, data_, 0) + 0;
}

DataIter KoDataPtr::at(int32_t index) const { return begin() + index; }

ArrayDataPtr KoDataPtr::vector() const {
  if (ArrayTypeNDims(type_) != 1) Report(__LINE__, "vector needs an array of one dimension");
  return ArrayDataPtr(*this);
}

ArrayDataPtr KoDataPtr::matrix() const {
  if (ArrayTypeNDims(type_) != 2) Report(__LINE__, "matrix needs an array of two dimensions");
  return ArrayDataPtr(*this);
}

KoDataPtr KoDataPtr::GetVariantDataPtr() const {
  KoDataPtr at = *this;
  while (!at.type_.IsNull() && at.type_.IsKoVariant() != 0) {
    KoVariant* variant = at.data_ != nullptr ? Load<KoVariant*>(at.data_) : nullptr;
    if (variant == nullptr || variant->GetType().IsNull() || variant->GetData() == nullptr) {
      return KoDataPtr(GetVoidTD(), nullptr);
    }
    at = KoDataPtr(variant->GetType(), variant->GetData());
  }
  return at;
}

int32_t KoDataPtr::CopyConvertFrom(const KoDataPtr& other, int32_t flags) {
  return other.type_.CopyDataConvert(type_, other.data_, data_, flags);
}

// --- iterators -----------------------------------------------------------------------------------

DataIter DataIter::operator+(int32_t n) const {
  DataIter next = *this;
  switch (kind_) {
    case kElementRun:
      next.index_ += n;
      if (data_ != nullptr) next.data_ = Bytes(data_) + static_cast<int64_t>(n) * type_.DataSize();
      break;
    case kClusterElements: {
      next.index_ += n;
      const auto cluster = vellum::As<TDRCluster>(container_);
      const bool inside = next.index_ >= 0 && next.index_ < cluster.GetNumElts() && containerData_ != nullptr;
      next.type_ = inside ? cluster.GetEltTD(next.index_) : TDR();
      next.data_ = inside ? cluster.GetEltPtr(next.index_, containerData_) : nullptr;
      break;
    }
    case kOther:
      if (n != 0) Report(__LINE__, "DataIter moved over a datum that is neither an array nor a cluster");
      break;
  }
  return next;
}

ArrayDataIter ArrayDataIter::operator+(int32_t n) const {
  ArrayDataIter next = *this;
  if (element_ != nullptr) next.element_ = Bytes(element_) + static_cast<int64_t>(n) * eltSize_;
  return next;
}

// --- ArrayDataPtr --------------------------------------------------------------------------------

ArrayDataPtr::ArrayDataPtr(const KoDataPtr& datum) : KoDataPtr(datum) {
  if (!IsArrayType(type_)) {
    Report(__LINE__, "Type descriptor needs to be of Array type.");
    return;
  }
  eltSize_ = ElementType().DataSize();
}

ArrayDataPtr::ArrayDataPtr(UHandle* slot, const TDR& type) : ArrayDataPtr(KoDataPtr(type, slot)) {}

UHandle ArrayDataPtr::array_handle() const { return data_ != nullptr ? Load<UHandle>(data_) : nullptr; }

TDR ArrayDataPtr::ElementType() const { return vellum::As<TDRArray>(type_).GetEltTD(); }

int32_t ArrayDataPtr::Dims() const { return IsArrayType(type_) ? ArrayTypeNDims(type_) : 0; }

void* ArrayDataPtr::FirstElement() const {
  const UHandle h = array_handle();
  return h != nullptr ? vellum::As<TDRArray>(type_).GetFirstElementPtr(h) : nullptr;
}

ArrayDataIter ArrayDataPtr::begin() const { return ArrayDataIter(ElementType(), FirstElement(), eltSize_); }

ArrayDataIter ArrayDataPtr::end() const { return begin() + size(); }

int32_t ArrayDataPtr::Resize(int32_t nDims, const int32_t* dims) {
  if (!IsArrayType(type_) || data_ == nullptr) return kStatusBadArgument;
  if (Dims() != nDims) {
    (VELLUM_DEBUG(2) << "resize of " << nDims << " dimensions asked of an array of " << Dims()).Process();
    return kStatusBadArgument;
  }
  int32_t overflow = 0;
  const int64_t count = NArrayElts(nDims, dims, &overflow);
  if (overflow != 0) return kStatusBadArgument;
  if (count == 0) {
    Deflate(type_, data_);
    Store<UHandle>(data_, nullptr);
    return kStatusNoError;
  }
  UHandle h = array_handle();
  const int32_t status = SetArraySizeFromTDR(ElementType(), nDims, &h, static_cast<int32_t>(count), 0);
  if (status != kStatusNoError) return status;
  Store(data_, h);
  for (int32_t d = 0; d < nDims; ++d) Store(*h + sizeof(int32_t) * static_cast<size_t>(d), dims[d]);
  return kStatusNoError;
}

int32_t ArrayDataPtr::resize(int32_t n) { return Resize(1, &n); }

int32_t ArrayDataPtr::resize(int32_t rows, int32_t cols) {
  const int32_t dims[2] = {rows, cols};
  return Resize(2, dims);
}

int32_t ArrayDataPtr::Insert(const KoDataPtr& value, int32_t position) {
  if (Dims() != 1 || data_ == nullptr) return kStatusBadArgument;
  const int32_t n = size();
  if (position == -1) position = n;
  if (position < 0 || position > n || n == std::numeric_limits<int32_t>::max()) return kStatusBadArgument;
  const TDR elt = ElementType();
  if (value.type().IsNull() || value.data() == nullptr || elt.CmpTD(value.type(), 0) != 0) return kStatusBadArgument;
  // The value may be one of this array's elements: find it again after the block moves.
  const UHandle before = array_handle();
  const auto* source = static_cast<const uint8_t*>(value.data());
  const auto address = reinterpret_cast<uintptr_t>(source);
  const auto block = before != nullptr ? reinterpret_cast<uintptr_t>(*before) : 0;
  const uintptr_t offset = before != nullptr && address >= block && address - block < DSGetHandleSize(before)
                               ? address - block
                               : std::numeric_limits<uintptr_t>::max();
  if (const int32_t status = resize(n + 1); status != kStatusNoError) return status;
  const size_t es = static_cast<size_t>(eltSize_);
  auto* first = Bytes(FirstElement());
  // The new default element at the end rotates into place, so nothing it holds is lost.
  std::rotate(first + es * static_cast<size_t>(position), first + es * static_cast<size_t>(n),
              first + es * static_cast<size_t>(n + 1));
  if (offset != std::numeric_limits<uintptr_t>::max()) {
    source = *array_handle() + offset;
    if (source >= first + es * static_cast<size_t>(position)) source += es;
  }
  const int32_t status = value.type().CopyDataConvert(elt, source, first + es * static_cast<size_t>(position), 0);
  if (status != kStatusNoError) (void)Remove(position);
  return status;
}

int32_t ArrayDataPtr::Remove(int32_t position) {
  if (Dims() != 1 || data_ == nullptr) return kStatusBadArgument;
  const int32_t n = size();
  if (position < 0 || position >= n) return kStatusBadArgument;
  const size_t es = static_cast<size_t>(eltSize_);
  auto* first = Bytes(FirstElement());
  auto* at = first + es * static_cast<size_t>(position);
  auto* last = first + es * static_cast<size_t>(n - 1);
  // The removed element goes last, where shrinking disposes it.
  std::rotate(at, at + es, last + es);
  const int32_t status = resize(n - 1);
  if (status != kStatusNoError) std::rotate(at, last, last + es);
  return status;
}

namespace {

// The default numeric type of a code, or null after a diagnostic.
TDR NumericOfCode(int16_t typeCode) {
  const TDR& type = MakeDefaultTDRForTypeCode(typeCode);
  if (type.IsNull() || type.IsNumeric() == 0) {
    (VELLUM_DEBUG(2) << "type code " << typeCode << " names no numeric type").Process();
    return TDR();
  }
  return type;
}

}  // namespace

int32_t ArrayDataPtr::assign(int16_t typeCode, const void* source, int32_t n) {
  const TDR srcType = NumericOfCode(typeCode);
  const TDR elt = ElementType();
  if (srcType.IsNull() || elt.IsNull() || elt.IsNumeric() == 0 || n < 0 || (n > 0 && source == nullptr)) {
    return kStatusBadArgument;
  }
  if (const int32_t status = resize(n); status != kStatusNoError) return status;
  const auto* from = static_cast<const uint8_t*>(source);
  auto* to = Bytes(FirstElement());
  const auto srcSize = static_cast<size_t>(srcType.DataSize());
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const int32_t status = ConvertNumTDR(srcType, from + i * srcSize, elt, to + i * static_cast<size_t>(eltSize_), 0);
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

int32_t ArrayDataPtr::copy_to(int16_t typeCode, void* destination, int32_t capacity, int32_t* count) const {
  const int32_t n = size();
  if (count != nullptr) *count = n;
  const TDR dstType = NumericOfCode(typeCode);
  if (dstType.IsNull() || capacity < 0 || (capacity > 0 && destination == nullptr)) return kStatusBadArgument;
  const auto dstSize = static_cast<size_t>(dstType.DataSize());
  const int32_t converted = std::min(n, capacity);
  const auto* from = static_cast<const uint8_t*>(FirstElement());
  auto* to = Bytes(destination);
  const TDR elt = ElementType();
  for (size_t i = 0; i < static_cast<size_t>(converted); ++i) {
    const int32_t status = ConvertNumTDR(elt, from + i * static_cast<size_t>(eltSize_), dstType, to + i * dstSize, 0);
    if (status != kStatusNoError) return status;
  }
  if (capacity > converted) {
    std::memset(to + dstSize * static_cast<size_t>(converted), 0, dstSize * static_cast<size_t>(capacity - converted));
  }
  return kStatusNoError;
}

// --- owning forms --------------------------------------------------------------------------------

DataValue::DataValue(const TDR& type, int32_t* status) : KoDataPtr(type, nullptr) {
  int32_t result = kStatusBadArgument;
  if (!type.IsNull()) {
    const auto size = static_cast<size_t>(type.DataSize());
    if (size < kInlineBytes) {
      data_ = storage_;
      result = type.InflateDefData(data_, 0, 1, 0);
      if (result != kStatusNoError) {
        Deflate(type_, data_);
        data_ = nullptr;
        result = kStatusOutOfMemory;
      }
    } else {
      result = NewDefaultBlock(type, &data_);
    }
  }
  if (status != nullptr) *status = result;
}

DataValue::~DataValue() {
  if (data_ == nullptr) return;
  if (IsInline()) {
    Deflate(type_, data_);
  } else {
    FreeDefaultBlock(type_, data_);
  }
}

namespace {

TDR OneDimensionalArrayOf(int16_t typeCode) {
  const TDR elt = NumericOfCode(typeCode);
  return elt.IsNull() ? TDR() : TDR(TDRArray(1, elt));
}

}  // namespace

ArrayDataValue::ArrayDataValue(const TDR& arrayType) : ArrayDataPtr(&slot_, arrayType) {}

ArrayDataValue::ArrayDataValue(int16_t typeCode) : ArrayDataPtr(&slot_, OneDimensionalArrayOf(typeCode)) {}

ArrayDataValue::~ArrayDataValue() {
  if (IsArrayType(type_)) Deflate(type_, data_);
}

GenericAutoKoDataPtr::~GenericAutoKoDataPtr() {
  if (data_ != nullptr) FreeDefaultBlock(type_, data_);
}

int32_t GenericAutoKoDataPtr::Init() {
  if (data_ != nullptr || type_.IsNull() || type_.IsVoid() != 0) return kStatusNoError;
  return NewDefaultBlock(type_, &data_);
}

void* GenericAutoKoDataPtr::ReleasePtr() { return std::exchange(data_, nullptr); }

GenericAutoKoArrayDataPtr::GenericAutoKoArrayDataPtr(const TDR& arrayType)
    : ArrayDataPtr(KoDataPtr(arrayType, nullptr)) {}

GenericAutoKoArrayDataPtr::~GenericAutoKoArrayDataPtr() {
  if (data_ != nullptr) FreeDefaultBlock(type_, data_);
}

int32_t GenericAutoKoArrayDataPtr::Init() {
  if (data_ != nullptr || type_.IsNull()) return kStatusNoError;
  return NewDefaultBlock(type_, &data_);
}

void* GenericAutoKoArrayDataPtr::ReleasePtr() { return std::exchange(data_, nullptr); }
