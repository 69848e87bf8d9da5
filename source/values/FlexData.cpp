/*
 * Converts typed values and variants to and from flex data packets: a 4-byte length word that
 * counts itself, then tagged items that carry a description, data or both, with nested parts
 * measured by 4-byte slots and items padded to even lengths. Writing runs FlexWriter twice through
 * WritePacket over a FlexOut, first only counting to size the blob and then filling it, and the
 * second pass must end exactly where the first did. Reading opens the packet with OpenPacket and
 * lets FlexReader walk bounds-checked FlexIn views, building descriptors from descriptions,
 * attribute records and the waveform mark, then filling data into a datum or a variant. A refnum
 * handler and a status translator, held in atomics, serve both directions. The KoVariant methods
 * at the end give the variant's flex-data interface on top of these entry points.
 */
#include "source/values/FlexData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "FixedPoint/fxpstoragelib.h"
#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXPath.h"
#include "runtime/PXStrings.h"
#include "source/values/KoDataPtr.h"
#include "source/values/KoVariant.h"
#include "vellum/Slices.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDFixedPointHandles.h"
#include "vellum/TDKoVariantHandles.h"
#include "vellum/TDMeasureDataHandles.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDPredicates.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"
#include "vellum/TypeCodes.h"
#include "vellum/TypeStrings.h"

namespace {

using vellum_detail::LoadAt;
using vellum_detail::StoreAt;

// The messages of this module are the variant's: flex data is the variant's second wire form.
constexpr const char* kModule = "KoVariant";

// The status this file returns for a malformed or unwritable packet; out of memory keeps its own
// status.
constexpr int32_t kStatusBadFlex = 42;
// The item bytes a packet may hold: its length word must stay an int32.
constexpr int64_t kMaxPacketItems = (int64_t{1} << 31) - 5;
// Array element descriptions: nested, and not padded on their own; the array item pads once at its
// end instead.
constexpr int32_t kElementDescriptionFlags = kFlexTypes | kFlexNested;                    // 0x8100
// Cluster member descriptions: each is padded to even inside its own slot.
constexpr int32_t kMemberDescriptionFlags = kFlexTypes | kFlexEvenItems | kFlexNested;    // 0xA100
// Cluster member data: each member is padded to even after it, which the reader passes with
// SkipPadFrom.
constexpr int32_t kMemberDataFlags = kFlexData | kFlexEvenItems | kFlexNested;            // 0x6100
// A complete item at a variant's outer level: description and data, padded and not nested, so a
// variant holding a value is written as that value.
constexpr int32_t kCompleteItemFlags = kFlexTypes | kFlexData | kFlexEvenItems;           // 0xE000
// The name of the attribute that marks a waveform; WaveformRecord writes it and WaveformType
// recognises it.
constexpr std::string_view kWaveformAttribute = "_QX_MDT";
constexpr std::string_view kWaveformMark = "MDT";
// Writer and reader both refuse a depth past this, which bounds the recursion on deeply nested
// packets.
constexpr int32_t kMaxDepth = static_cast<int32_t>(kMaxTypeNestingDepth);
// An array of elements that take no bytes cannot be checked against what is left to read.
constexpr int64_t kMaxEmptyElements = int64_t{1} << 20;

// Set through SetFlexRefnumHandler and SetFlexErrorTranslator; the release stores and acquire
// loads make what the setter wrote visible to readers on other threads.
std::atomic<const IFlexRefnumHandler*> gRefnumHandler{nullptr};
std::atomic<FlexErrorTranslator> gTranslator{nullptr};

int16_t Code(TypeCode code) { return static_cast<int16_t>(code); }

// --- numbers -------------------------------------------------------------------------------------

struct NumberItem {
  // The type code the number has in memory.
  TypeCode code;
  // The tag written for it; several codes share one tag.
  FlexTag tag;
};

// What each number kind is written as; the kinds with units or labels share their number's tag.
constexpr NumberItem kNumberItems[] = {
    {TypeCode::Int8, FlexTag::Int8},           {TypeCode::UInt8, FlexTag::UInt8},
    {TypeCode::EnumUInt8, FlexTag::UInt8},     {TypeCode::Boolean, FlexTag::Boolean},
    {TypeCode::Int16, FlexTag::Int16},         {TypeCode::BooleanU16, FlexTag::BooleanU16},
    {TypeCode::UInt16, FlexTag::UInt16},       {TypeCode::EnumUInt16, FlexTag::UInt16},
    {TypeCode::Int32, FlexTag::Int32},         {TypeCode::UInt32, FlexTag::UInt32},
    {TypeCode::EnumUInt32, FlexTag::UInt32},   {TypeCode::Float32, FlexTag::Float32},
    {TypeCode::Float32Units, FlexTag::Float32}, {TypeCode::Int64, FlexTag::Int64},
    {TypeCode::UInt64, FlexTag::UInt64},       {TypeCode::Float64, FlexTag::Float64},
    {TypeCode::Float64Units, FlexTag::Float64}, {TypeCode::Complex64, FlexTag::Complex64},
    {TypeCode::Complex64Units, FlexTag::Complex64}, {TypeCode::FloatExt, FlexTag::FloatExt},
    {TypeCode::FloatExtUnits, FlexTag::FloatExt}, {TypeCode::Complex128, FlexTag::Complex128},
    {TypeCode::Complex128Units, FlexTag::Complex128}, {TypeCode::ComplexExt, FlexTag::ComplexExt},
    {TypeCode::ComplexExtUnits, FlexTag::ComplexExt},
};

// A linear search; null for every code that is not a number, which is how Body, Data and
// FlexTopTypeOf send numbers down their own path first.
const NumberItem* NumberItemOf(int16_t code) {
  for (const NumberItem& item : kNumberItems) {
    if (Code(item.code) == code) return &item;
  }
  return nullptr;
}

// The plain number kind a numeric tag reads back as; any numeric tag not named reads as Float64.
TypeCode NumberKindOf(FlexTag tag) {
  // For example FlexTag::UInt8 gives TypeCode::UInt8 rather than EnumUInt8, and FlexTag::Float64
  // gives Float64 rather than Float64Units.
  for (const NumberItem& item : kNumberItems) {
    if (item.tag == tag) return item.code;  // the plain kind is listed first for each tag
  }
  return TypeCode::Float64;
}

// The in-memory extended value and its wide form in the packet.
constexpr size_t kExtendedBytes = 10;
constexpr size_t kWideExtendedBytes = 16;

// The 10-byte extended value as IEEE binary128: both have a 15-bit exponent with the same bias;
// the extended value's explicit integer bit is implied in binary128.
void ExtendedToWide(const uint8_t* ten, uint8_t* sixteen) {
  // The first 8 bytes hold the significand with its explicit integer bit on top; the next 2 hold
  // sign and exponent.
  const auto significand = LoadAt<uint64_t>(ten);
  const auto signAndExponent = LoadAt<uint16_t>(ten + 8);
  const uint64_t fraction = significand & ~(uint64_t{1} << 63);
  // binary128 has no integer bit: one that disagrees with the exponent (an unnormal) is kept in
  // the lowest fraction bit, which an extended value never reaches.
  const bool integerBit = (significand >> 63) != 0;
  // The 63 fraction bits are split: their low 15 go to bits 49 to 63 of the low word, their high
  // 48 to the bottom of the high word under sign and exponent. For example 1.0, significand
  // 0x8000000000000000 with exponent 0x3FFF, gives a low word of 0 and a high word of
  // 0x3FFF000000000000, since its integer bit agrees with a non-zero exponent.
  const uint64_t low = (fraction << 49) | (integerBit != ((signAndExponent & 0x7FFF) != 0) ? 1 : 0);
  const uint64_t high = (uint64_t{signAndExponent} << 48) | (fraction >> 15);
  StoreAt(sixteen, low);
  StoreAt(sixteen + 8, high);
}

// The inverse of ExtendedToWide: a high word of 0x3FFF000000000000 over a low word of 0 gives back
// significand 0x8000000000000000 with exponent 0x3FFF.
void WideToExtended(const uint8_t* sixteen, uint8_t* ten) {
  const auto low = LoadAt<uint64_t>(sixteen);
  const auto high = LoadAt<uint64_t>(sixteen + 8);
  const auto signAndExponent = static_cast<uint16_t>(high >> 48);
  const uint64_t fraction = ((high & 0xFFFFFFFFFFFFull) << 15) | (low >> 49);
  // The integer bit is implied by a non-zero exponent and flipped when the lowest bit marks an
  // unnormal.
  const bool integerBit = ((signAndExponent & 0x7FFF) != 0) != ((low & 1) != 0);
  StoreAt(ten, fraction | (integerBit ? uint64_t{1} << 63 : 0));
  StoreAt(ten + 8, signAndExponent);
}

// The bytes of one number part in memory and in the packet.
size_t MemoryPartBytes(TypeCode kind) {
  // 0 for a code FindTypeCode does not know.
  const TypeCodeInfo* info = FindTypeCode(static_cast<int16_t>(kind));
  return info != nullptr ? info->partBytes : 0;
}
size_t PartCount(TypeCode kind) {
  const TypeCodeInfo* info = FindTypeCode(static_cast<int16_t>(kind));
  // Complex kinds have two parts of partBytes each; every other kind has one.
  return info != nullptr && info->form == ValueForm::Complex ? 2 : 1;
}

// Smallest of 1, 2, 4 and 8 bytes that holds `wl` bits.
int32_t BitBytes(uint32_t wl) { return wl <= 8 ? 1 : wl <= 16 ? 2 : wl <= 32 ? 4 : 8; }

void Report(int32_t line, int32_t level, std::string_view text) { (DebugStream(kModule, line, level) << text).Process(); }

// --- writing -------------------------------------------------------------------------------------

// Where items go: a counting pass has no buffer, the writing pass exactly the bytes counted.
class FlexOut {
 public:
  // A null base makes a counting pass, where capacity is not used; the writing pass gets a base
  // and exactly the count from the counting pass.
  FlexOut(uint8_t* base, int64_t capacity) : base_(base), capacity_(capacity) {}
  int64_t Position() const { return pos_; }
  bool Counting() const { return base_ == nullptr; }

  // A counting pass only advances; n of 0 copies nothing.
  void Bytes(const void* bytes, size_t n) {
    const int64_t at = Advance(n);
    if (base_ != nullptr && n > 0) std::memcpy(base_ + at, bytes, n);
  }
  template <class T>
  void Put(T value) {
    const int64_t at = Advance(sizeof value);
    if (base_ == nullptr) return;
    if constexpr (sizeof value > 1) {
      // A multi-byte value landing at an odd address is reported at level 4 and still stored.
      if ((reinterpret_cast<uintptr_t>(base_ + at) & 1) != 0) DebugStream(kModule, __LINE__, 4).Process();
    }
    StoreAt(base_ + at, value);
  }
  void Tag(FlexTag tag) { Put(static_cast<uint16_t>(tag)); }
  // A 4-byte slot filled in later with a byte count.
  int64_t Slot() {
    const int64_t at = pos_;
    Put(int32_t{0});
    return at;
  }
  void Fill(int64_t slot, int64_t value) {
    // The counting pass has nothing to fill.
    if (base_ != nullptr) StoreAt(base_ + slot, static_cast<int32_t>(value));
  }
  void PadFrom(int64_t start) {
    // One zero byte makes the bytes since start even: 7 written become 8, 6 stay 6.
    if (((pos_ - start) & 1) != 0) Put(uint8_t{0});
  }

 private:
  // Every count is checked: a packet never grows past what its length word can say, and the
  // writing pass never past the bytes counted (the value must not change between the passes).
  int64_t Advance(size_t n) {
    const int64_t at = pos_;
    // Throws CQXOverflowException, which WritePacket catches, before the packet passes what its
    // int32 length word can hold; n is checked alone first so that the sum cannot overflow.
    if (n > static_cast<size_t>(kMaxPacketItems) || pos_ + static_cast<int64_t>(n) > kMaxPacketItems) throw CQXOverflowException();
    // The writing pass may not pass the counted size, so a value that grew between passes throws
    // rather than writing outside the blob.
    if (base_ != nullptr && pos_ + static_cast<int64_t>(n) > capacity_) throw CQXOverflowException();
    pos_ += static_cast<int64_t>(n);
    return at;
  }

  uint8_t* base_;
  int64_t capacity_;
  int64_t pos_ = 0;
};

class FlexWriter {
 public:
  // Keeps a reference to out, which must outlive the writer.
  explicit FlexWriter(FlexOut* out) : out_(*out) {}

  // One item of `type`; data null for a description only. 0, or -1 after a diagnostic.
  int32_t Item(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth);
  // A complete variant item (description and data) of the variant or, for null, the empty one.
  int32_t VariantItem(const KoVariant* v, int32_t depth);

 private:
  int32_t Body(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth);
  void Number(const TDR& type, const uint8_t* data, bool types, bool withData);
  void Bytes(FlexTag tag, const uint8_t* bytes, int64_t length, bool types, bool withData);
  int32_t PathItem(const uint8_t* data, bool types, bool withData);
  int32_t ArrayItem(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth);
  int32_t HandleData(const TDR& type, const uint8_t* data, int32_t rank, int32_t elementFlags, int32_t depth);
  int32_t SliceData(const TDR& type, const uint8_t* data, int32_t rank, int32_t elementFlags, int32_t depth);
  int32_t ClusterItem(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth);
  void FixedPointItem(const TDR& type, const uint8_t* data, int32_t flags);
  void FixedPointRecord(const vellum::FXP& value);
  int32_t VariantBody(const KoVariant* v, int32_t flags, int32_t depth);
  int32_t VariantDataForm(const KoVariant* v, int32_t depth);
  int32_t Attributes(const KoVariant& v, int32_t depth);
  void WaveformRecord(int16_t flavor);
  int32_t RefnumItem(const TDR& type, const uint8_t* data, bool types, bool withData);

  FlexOut& out_;
};

int32_t FlexWriter::Item(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth) {
  // Depth counts nesting levels from the outermost item at 0.
  if (depth > kMaxDepth) {
    Report(__LINE__, 3, "Flex data nested too deeply");
    return -1;
  }
  const int64_t start = out_.Position();
  if (const int32_t status = Body(type, data, flags, depth); status != 0) return status;
  // The pad covers the whole item, however many nested parts it had.
  if ((flags & kFlexEvenItems) != 0) out_.PadFrom(start);
  return 0;
}

int32_t FlexWriter::Body(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth) {
  const bool types = (flags & kFlexTypes) != 0;
  // A null data pointer makes any call description-only, even with kFlexData set.
  const bool withData = (flags & kFlexData) != 0 && data != nullptr;
  if (type.IsNull()) return -1;
  const int16_t code = type.GetTypeCode();
  // Numbers go first, since their codes are not in the switch.
  if (NumberItemOf(code) != nullptr) {
    Number(type, data, types, withData);
    return 0;
  }
  switch (static_cast<TypeCode>(code)) {
    case TypeCode::String:
    case TypeCode::Tag:
    case TypeCode::Pict: {
      const auto h = withData ? Load<LStrHandle>(data) : nullptr;
      // A negative count is written as an empty string.
      const int64_t length = h != nullptr && *h != nullptr ? std::max((*h)->cnt, 0) : 0;
      // A count larger than the handle holds fails the item rather than being read past the block.
      if (h != nullptr && *h != nullptr && static_cast<size_t>(length) + sizeof(int32_t) > DSGetHandleSize(reinterpret_cast<UHandle>(h)))
        return -1;
      // Tag strings travel under the String tag, so they read back as strings.
      Bytes(code == Code(TypeCode::Pict) ? FlexTag::Pict : FlexTag::String, h != nullptr && *h != nullptr ? (*h)->str : nullptr,
            length, types, withData);
      return 0;
    }
    case TypeCode::SubString: {
      SubStringRec rec{};
      // Without data, rec stays zeroed and only the tag is written.
      if (withData) std::memcpy(&rec, data, sizeof rec);
      // Only contiguous bytes are written: a non-empty substring needs a pointer and a stride of
      // 1, and a negative length fails the item.
      if (withData && (rec.length < 0 || (rec.length > 0 && (rec.dataPtr == nullptr || rec.stride != 1)))) return -1;
      Bytes(FlexTag::String, rec.dataPtr, withData ? rec.length : 0, types, withData);
      return 0;
    }
    case TypeCode::Path: return PathItem(data, types, withData);
    case TypeCode::Array:
    case TypeCode::SubArray: return ArrayItem(type, data, flags, depth);
    case TypeCode::Cluster: return ClusterItem(type, data, flags, depth);
    case TypeCode::FixedPoint: FixedPointItem(type, data, flags); return 0;
    // Without data the nested flag keeps VariantBody from unwrapping, so a description-only
    // variant writes just its Variant tag.
    case TypeCode::KoVariant: return VariantBody(withData ? Load<const KoVariant*>(data) : nullptr, flags | (withData ? 0 : kFlexNested), depth);
    case TypeCode::MeasureData: {
      const TDRMeasureData mdt(type.GetImpPtr(), 1);
      if (mdt.GetFlavor() == kMDTFlavorTimestamp) {
        // A timestamp is its own tag plus 16 bytes of data: the 8-byte fraction, then the 8-byte
        // seconds.
        if (types) out_.Tag(FlexTag::Timestamp);
        if (withData) {
          out_.Put(Load<uint64_t>(data));
          out_.Put(Load<int64_t>(data + sizeof(uint64_t)));
        }
        return 0;
      }
      // A waveform is written as the mark attribute followed by its element cluster; nested
      // waveforms and data-only writes carry no mark, so Description reads them back as the plain
      // cluster.
      if (types && (flags & kFlexNested) == 0) WaveformRecord(mdt.GetFlavor());
      // The data layout is the element cluster's, read at the same address.
      return Body(mdt.GetEltTD(), data, flags, depth + 1);
    }
    case TypeCode::Refnum: return RefnumItem(type, data, types, withData);
    // Function and poly types have no flex form and fail the item.
    case TypeCode::Function: Report(__LINE__, 4, "Really? There's a functionCode in here?"); return -1;
    case TypeCode::PolyVI: Report(__LINE__, 4, "Really? There's a polyVICode in here?"); return -1;
    // Any other type code fails the item, and WritePacket then refuses the packet.
    default: return -1;
  }
}

void FlexWriter::Number(const TDR& type, const uint8_t* data, bool types, bool withData) {
  const int16_t code = type.GetTypeCode();
  // Body calls this only for codes NumberItemOf finds, so the dereference holds.
  const NumberItem& item = *NumberItemOf(code);
  if (types) out_.Tag(item.tag);
  if (!withData) return;
  if (code == Code(TypeCode::Boolean)) {
    // A Boolean is one byte, 0xFF for any non-zero value and 0x00 otherwise.
    out_.Put(static_cast<uint8_t>(Load<uint8_t>(data) != 0 ? 0xFF : 0x00));
    return;
  }
  // The part size comes from the plain kind for the tag, so a number with units is written like
  // its plain number.
  const TypeCode kind = NumberKindOf(item.tag);
  // A 16-bit Boolean takes Int16's 2-byte size.
  const size_t part = MemoryPartBytes(kind == TypeCode::BooleanU16 ? TypeCode::Int16 : kind);
  for (size_t i = 0, n = PartCount(kind); i < n; ++i) {
    const uint8_t* at = data + i * part;
    // An extended part grows from 10 to 16 bytes here; the reader narrows it back.
    if (part == kExtendedBytes) {
      uint8_t wide[kWideExtendedBytes];
      ExtendedToWide(at, wide);
      out_.Put(LoadAt<uint64_t>(wide));
      out_.Put(LoadAt<uint64_t>(wide + 8));
    } else if (part == 8) {
      out_.Put(LoadAt<uint64_t>(at));
    } else if (part == 4) {
      out_.Put(LoadAt<uint32_t>(at));
    } else if (part == 2) {
      out_.Put(LoadAt<uint16_t>(at));
    } else {
      out_.Put(LoadAt<uint8_t>(at));
    }
  }
}

void FlexWriter::Bytes(FlexTag tag, const uint8_t* bytes, int64_t length, bool types, bool withData) {
  if (types) out_.Tag(tag);
  if (!withData) return;
  // Only with data: a 4-byte length then the bytes, unpadded; Item or the caller pads.
  out_.Put(static_cast<int32_t>(length));
  out_.Bytes(bytes, static_cast<size_t>(length));
}

int32_t FlexWriter::PathItem(const uint8_t* data, bool types, bool withData) {
  // The pad at the end counts from before the tag; the tag's 2 bytes leave the parity unchanged.
  const int64_t start = out_.Position();
  if (types) out_.Tag(FlexTag::Path);
  if (!withData) return 0;
  const auto path = Load<Path>(data);
  int32_t pathType = kNotAPath;
  // A path whose type cannot be read is written as not a path, with no names.
  if (path != nullptr && FGetPathType(path, &pathType) != kStatusNoError) pathType = kNotAPath;
  if (pathType > std::numeric_limits<int16_t>::max()) Report(__LINE__, 3, "FlattenToVIFlexDataWorker:  Path Type is too big for an int16");
  const size_t count = path != nullptr && pathType != kNotAPath ? path->names.size() : 0;
  // The count travels as an int16, so more than 32767 names fail the item.
  if (count > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
    Report(__LINE__, 3, "FlattenToVIFlexDataWorker: Path cnt too big for an int16");
    return -1;
  }
  out_.Put(static_cast<int16_t>(pathType));
  out_.Put(static_cast<int16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const PathRef::Name& name = path->names[i];
    // Each name is written with a 1-byte length, so a name longer than 255 bytes fails the item.
    if (name.size() > 255) return -1;
    out_.Put(static_cast<uint8_t>(name.size()));
    out_.Bytes(name.data(), name.size());
  }
  out_.PadFrom(start);
  return 0;
}

// Writes each element of a slice as an item; the first failure ends the walk.
class SliceItems final : public SliceIterationFunctor {
 public:
  SliceItems(FlexWriter* writer, const TDR& element, int32_t flags, int32_t depth)
      : writer_(*writer), element_(element), flags_(flags), depth_(depth) {}
  void operator()(void* element) override {
    // Once an element fails, later calls do nothing, so status_ holds the first failure.
    if (status_ == 0) status_ = writer_.Item(element_, static_cast<const uint8_t*>(element), flags_, depth_);
  }
  int32_t Status() const { return status_; }

 private:
  FlexWriter& writer_;
  TDR element_;
  int32_t flags_;
  int32_t depth_;
  int32_t status_ = 0;
};

int32_t FlexWriter::ArrayItem(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth) {
  const TDRArrayBase array(type.GetImpPtr(), 1);
  const TDR element = array.GetEltTD();
  const int32_t rank = array.GetNumDims();
  // Packed 16-bit Booleans have no element of their own to write.
  if (element.IsNull() || element.IsBoolU16() != 0) return -1;
  // Ranks outside 1 to kFlexMaxRank are refused here and by the reader.
  if (rank > kFlexMaxRank || rank < 1) {
    Report(__LINE__, 4, "KoVariantFlattenHelper: nDims too large.");
    return -1;
  }
  const int64_t start = out_.Position();
  // The description is the Array tag, the rank in 2 bytes and a slot measuring the element's
  // description, slot included.
  if ((flags & kFlexTypes) != 0) {
    out_.Tag(FlexTag::Array);
    out_.Put(static_cast<uint16_t>(rank));
    const int64_t slot = out_.Slot();
    if (const int32_t status = Item(element, nullptr, kElementDescriptionFlags, depth + 1); status != 0) return status;
    out_.Fill(slot, out_.Position() - slot);
  }
  if ((flags & kFlexData) != 0 && data != nullptr) {
    // Elements carry data only and are nested, keeping the caller's other flags, so with
    // kFlexEvenItems each element is padded to even.
    const int32_t elementFlags = (flags & ~kFlexTypes) | kFlexNested;
    // A SubArray datum is a slice view and an Array datum a handle; both write the same
    // sizes-then-elements form.
    const int32_t status = type.GetTypeCode() == Code(TypeCode::SubArray) ? SliceData(type, data, rank, elementFlags, depth)
                                                                          : HandleData(type, data, rank, elementFlags, depth);
    if (status != 0) return status;
  }
  // The pad covers description and data together.
  out_.PadFrom(start);
  return 0;
}

int32_t FlexWriter::HandleData(const TDR& type, const uint8_t* data, int32_t rank, int32_t elementFlags, int32_t depth) {
  const TDRArray array(type.GetImpPtr(), 1);
  const TDR element = array.GetEltTD();
  const auto h = Load<UHandle>(data);
  std::array<int32_t, kFlexMaxRank> dims{};
  const size_t held = h != nullptr ? DSGetHandleSize(h) : 0;
  // A handle too small for its dimension words fails the item before they are copied.
  if (h != nullptr && held < sizeof(int32_t) * static_cast<size_t>(rank)) return -1;
  // A null handle is an empty array: the dimension sizes stay 0 and no elements are written.
  if (h != nullptr) std::memcpy(dims.data(), *h, sizeof(int32_t) * static_cast<size_t>(rank));
  int32_t overflow = 0;
  // For example dimensions 3 by 4 give 12 elements; a product that sets overflow fails the item.
  const int64_t count = h != nullptr ? NArrayElts(rank, dims.data(), &overflow) : 0;
  if (overflow != 0) return -1;
  for (int32_t d = 0; d < rank; ++d) out_.Put(dims[static_cast<size_t>(d)]);
  const int64_t eltSize = element.DataSize();
  const auto* first = static_cast<const uint8_t*>(array.GetFirstElementPtr(h));
  // The elements must lie inside the handle: with rank 1, 3 elements of 8 bytes starting 4 bytes
  // in need 4 + 24 = 28 bytes.
  if (count > 0 && (first == nullptr || static_cast<uint64_t>(first - *h) + static_cast<uint64_t>(eltSize) * static_cast<uint64_t>(count) > held))
    return -1;
  for (int64_t i = 0; i < count; ++i) {
    // Each element is written from its address in the block, eltSize apart.
    if (const int32_t status = Item(element, first + i * eltSize, elementFlags, depth + 1); status != 0) return status;
  }
  return 0;
}

// A slice travels as the array it shows: its sizes, then its elements in row-major order.
int32_t FlexWriter::SliceData(const TDR& type, const uint8_t* data, int32_t rank, int32_t elementFlags, int32_t depth) {
  NDimensionalSubArray<kFlexMaxRank> slice{};
  // Copies only the data pointer and the rank's dimension records, not the whole structure.
  std::memcpy(&slice, data, sizeof(void*) + sizeof(SubArrayDimension) * static_cast<size_t>(rank));
  for (int32_t d = 0; d < rank; ++d) {
    const auto size = static_cast<int32_t>(slice.dims[d].dimensionSize);
    // A negative size fails the item before any element is written.
    if (size < 0) return -1;
    out_.Put(size);
  }
  SliceItems items(this, TDRArrayBase(type.GetImpPtr(), 1).GetEltTD(), elementFlags, depth + 1);
  const int32_t walked = IterateOverSlice(type, *AsSlice(&slice), items);
  // A walk that fails on its own gives -1; otherwise the first element's failure, or 0.
  return walked != 0 ? -1 : items.Status();
}

int32_t FlexWriter::ClusterItem(const TDR& type, const uint8_t* data, int32_t flags, int32_t depth) {
  const TDRCluster cluster(type.GetImpPtr(), 1);
  const int32_t count = cluster.GetNumElts();
  // The member count travels as an int16.
  if (count > std::numeric_limits<int16_t>::max()) return -1;
  if ((flags & kFlexTypes) != 0) {
    out_.Tag(FlexTag::Cluster);
    out_.Put(static_cast<int16_t>(count));
    // Each member description sits in its own slot, filled after the member's pad so the slot
    // includes it.
    for (int32_t i = 0; i < count; ++i) {
      const int64_t slot = out_.Slot();
      if (const int32_t status = Item(cluster.GetEltTD(i), nullptr, kMemberDescriptionFlags, depth + 1); status != 0) return status;
      out_.Fill(slot, out_.Position() - slot);
    }
  }
  if ((flags & kFlexData) != 0 && data != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      // Member data keep only the caller's option flags; each member is padded, and its address
      // comes from the cluster's offset.
      const int32_t status = Item(cluster.GetEltTD(i), data + cluster.GetEltOffset(i), kMemberDataFlags | (flags & (kFlexOption | kFlexNoOptionPad)),
                                  depth + 1);
      if (status != 0) return status;
    }
  }
  return 0;
}

// Fixed-point data are padded only when nested or in option mode, and never with kFlexNoOptionPad;
// the reader applies the same rule.
bool OptionPads(int32_t flags) { return (flags & (kFlexNested | kFlexOption)) != 0 && (flags & kFlexNoOptionPad) == 0; }

// Layout: a sign byte, a zero byte, 2 bytes of word length, 4 of integer word length, then
// BitBytes(wl) value bytes and a pad byte when that count is odd. For example wl 8 gives 1 value
// byte plus a pad, 10 bytes in all; wl 24 gives 4 value bytes, 12 in all.
void FlexWriter::FixedPointRecord(const vellum::FXP& value) {
  out_.Put(static_cast<uint8_t>(value.isSigned() ? 0xFF : 0x00));
  out_.Put(uint8_t{0});
  out_.Put(static_cast<uint16_t>(value.wl()));
  out_.Put(static_cast<int32_t>(value.iwl()));
  const int32_t n = BitBytes(static_cast<uint32_t>(value.wl()));
  const uint64_t bits = value.bits();
  uint8_t bytes[8];
  StoreAt(bytes, bits);
  out_.Bytes(bytes, static_cast<size_t>(n));
  if ((n & 1) != 0) out_.Put(uint8_t{0});
}

void FlexWriter::FixedPointItem(const TDR& type, const uint8_t* data, int32_t flags) {
  const TDRFixedPoint fxp(type.GetImpPtr(), 1);
  const bool allocated = fxp.OverflowStatusAllocated();
  const int32_t n = BitBytes(fxp.WordLength());
  if ((flags & kFlexTypes) != 0) {
    // Non-default range and delta take the ranged tag and three fixed-point records after the
    // header.
    const bool ranged = fxp.RangeAndDeltaAreDefault() == 0;
    out_.Tag(ranged ? FlexTag::FixedPointRange : FlexTag::FixedPoint);
    out_.Put(static_cast<uint8_t>(fxp.IsSigned() != 0 ? 0xFF : 0x00));
    out_.Put(static_cast<uint8_t>(allocated ? 0xFF : 0x00));
    out_.Put(static_cast<uint16_t>(fxp.WordLength()));
    out_.Put(static_cast<int32_t>(fxp.IntegerWordLength()));
    if (ranged) {
      FixedPointRecord(fxp.ActualRangeMin());
      FixedPointRecord(fxp.ActualRangeMax());
      FixedPointRecord(fxp.ActualDelta());
    }
  }
  if ((flags & kFlexData) == 0 || data == nullptr) return;
  const int64_t start = out_.Position();
  uint8_t bytes[8];
  // The value's bits are stored as 8 bytes and the first BitBytes(word length) of them are
  // written.
  StoreAt(bytes, fxp.GetValue(data).bits());
  out_.Bytes(bytes, static_cast<size_t>(n));
  // The overflow flag follows the value only when the type allocates it, as the description's
  // second byte says.
  if (allocated) out_.Put(static_cast<uint8_t>(fxp.GetOverflowStatus(data) ? 0xFF : 0x00));
  // The pad counts from the value, not from the description.
  if (OptionPads(flags)) out_.PadFrom(start);
}

int32_t FlexWriter::VariantItem(const KoVariant* v, int32_t depth) {
  const int64_t start = out_.Position();
  if (const int32_t status = VariantBody(v, kCompleteItemFlags, depth); status != 0) return status;
  // A variant item is padded to even from its start at any depth.
  out_.PadFrom(start);
  return 0;
}

// A variant that holds a value of another type stands, at the outermost level, for that value;
// nested, it is a variant item with a data form of its own.
int32_t FlexWriter::VariantBody(const KoVariant* v, int32_t flags, int32_t depth) {
  if (depth > kMaxDepth) {
    Report(__LINE__, 3, "Flex data nested too deeply");
    return -1;
  }
  // A variant that fails IsSane fails the item before anything is written for it.
  if (v != nullptr && !v->IsSane()) return -1;
  // A variant holding another variant, void or nothing does not count as holding a value; it stays
  // a variant item.
  const bool holdsValue = v != nullptr && !v->GetType().IsNull() && v->GetType().IsVoid() == 0 && v->GetType().IsKoVariant() == 0;
  const bool outermost = (flags & kFlexNested) == 0 && (flags & kFlexTypes) != 0;
  if (holdsValue && outermost) {
    // Attribute records come before the value's description, which is where CompleteItem looks for
    // them.
    if (const int32_t status = Attributes(*v, depth); status != 0) return status;
    // The value is written with the caller's flags, so its description and data stand in for a
    // Variant tag.
    return Body(v->GetType(), static_cast<const uint8_t*>(v->GetData()), flags, depth + 1);
  }
  if ((flags & kFlexTypes) != 0) out_.Tag(FlexTag::Variant);
  if ((flags & kFlexData) == 0) return 0;
  // A description-only write ends at the Variant tag.
  return VariantDataForm(v, depth);
}

int32_t FlexWriter::VariantDataForm(const KoVariant* v, int32_t depth) {
  // The slot measures the whole data form, slot included: the held item or the empty marker, then
  // the attribute records.
  const int64_t slot = out_.Slot();
  const bool holds = v != nullptr && !v->GetType().IsNull() && v->GetType().IsVoid() == 0;
  if (holds) {
    // A variant held by this one stays a variant item: unwrapped, it would read back as this
    // variant's own value.
    const int64_t start = out_.Position();
    const int32_t itemFlags = kCompleteItemFlags | (v->GetType().IsKoVariant() != 0 ? kFlexNested : 0);
    if (const int32_t status = Body(v->GetType(), static_cast<const uint8_t*>(v->GetData()), itemFlags, depth + 1); status != 0)
      return status;
    out_.PadFrom(start);
  } else {
    // The empty marker is the EmptyVariant tag and a zero word.
    out_.Tag(FlexTag::EmptyVariant);
    out_.Put(int32_t{0});
  }
  if (v != nullptr) {
    if (const int32_t status = Attributes(*v, depth); status != 0) return status;
  }
  out_.Fill(slot, out_.Position() - slot);
  return 0;
}

int32_t FlexWriter::Attributes(const KoVariant& v, int32_t depth) {
  // Descending byte-wise order of the names: the map keeps them ascending.
  for (auto it = v.GetAttrMapEnd(); it != v.GetAttrMapBegin();) {
    --it;
    out_.Tag(FlexTag::Attribute);
    // The record's slot covers itself, the name part and the value item.
    const int64_t record = out_.Slot();
    out_.Tag(FlexTag::AttributeName);
    // The name part is the AttributeName tag, then a slot measuring itself and a String item
    // padded to even.
    const int64_t name = out_.Slot();
    const int64_t start = out_.Position();
    Bytes(FlexTag::String, reinterpret_cast<const uint8_t*>(it->first.data()), static_cast<int64_t>(it->first.size()), true, true);
    out_.PadFrom(start);
    out_.Fill(name, out_.Position() - name);
    // Each value is written as a complete variant item, so an attribute holding a value is written
    // as that value.
    if (const int32_t status = VariantItem(it->second.get(), depth + 1); status != 0) return status;
    out_.Fill(record, out_.Position() - record);
  }
  return 0;
}

// The waveform's mark: an attribute "_QX_MDT" whose value is the cluster {"MDT", flavour}.
void FlexWriter::WaveformRecord(int16_t flavor) {
  out_.Tag(FlexTag::Attribute);
  // The counts follow from the fixed content: the name slot of 18 is its own 4 bytes, the String
  // tag 2, the length 4, the 7 name bytes and a pad; the record slot of 50 is its own 4 bytes, the
  // 2-byte AttributeName tag, those 18, the cluster description of 16 and the data of 10. They
  // must change with kWaveformAttribute or kWaveformMark.
  out_.Put(int32_t{50});
  out_.Tag(FlexTag::AttributeName);
  out_.Put(int32_t{18});
  out_.Tag(FlexTag::String);
  out_.Put(static_cast<int32_t>(kWaveformAttribute.size()));
  out_.Bytes(kWaveformAttribute.data(), kWaveformAttribute.size());
  out_.Put(uint8_t{0});
  out_.Tag(FlexTag::Cluster);
  out_.Put(int16_t{2});
  // Each member description slot of 6 is the slot's 4 bytes and a 2-byte tag.
  out_.Put(int32_t{6});
  out_.Tag(FlexTag::String);
  out_.Put(int32_t{6});
  // Both member descriptions precede the member data, as in ClusterItem, so the Int16 tag comes
  // before the string's length and bytes.
  out_.Tag(FlexTag::Int16);
  out_.Put(static_cast<int32_t>(kWaveformMark.size()));
  out_.Bytes(kWaveformMark.data(), kWaveformMark.size());
  // The pad makes the 4-byte length and 3 mark bytes even before the 2-byte flavour.
  out_.Put(uint8_t{0});
  out_.Put(flavor);
}

int32_t FlexWriter::RefnumItem(const TDR& type, const uint8_t* data, bool types, bool withData) {
  const IFlexRefnumHandler* handler = gRefnumHandler.load(std::memory_order_acquire);
  // Without a handler, or for a type the handler refuses, the item fails.
  if (handler == nullptr || !handler->Accepts(type)) return -1;
  if (types) out_.Tag(FlexTag::Refnum);
  if (!withData) return 0;
  std::string bytes;
  // A positive handler status fails the item as its negation, so any failure ends the write with a
  // non-zero result.
  if (const int32_t status = handler->Flatten(type, data, &bytes); status > 0) return -status;
  // A flattened refnum larger than a packet can hold throws, like any oversize write.
  if (bytes.size() > static_cast<size_t>(kMaxPacketItems)) throw CQXOverflowException();
  out_.Put(static_cast<int32_t>(bytes.size()));
  out_.Bytes(bytes.data(), bytes.size());
  return 0;
}

// Counts, sizes the blob and writes: the packet's two passes. The status of the entry points.
template <class WriteItems>
int32_t WritePacket(IQXBlob* out, WriteItems&& writeItems) {
  try {
    FlexOut counter(nullptr, 0);
    FlexWriter counting(&counter);
    // A failure in the counting pass ends the write before the blob is sized.
    if (writeItems(counting) != 0) return kStatusBadFlex;
    // The blob holds the 4-byte length word and the items: 38 item bytes make a 42-byte blob whose
    // word reads 42. kMaxPacketItems keeps the sum within int32: 2147483643 + 4 = 2147483647.
    const int64_t total = counter.Position() + static_cast<int64_t>(sizeof(uint32_t));
    if (const int32_t status = out->SetSize(static_cast<int32_t>(total)); status != kStatusNoError) return TranslateFlexStatus(status);
    uint8_t* base = out->GetPtr();
    // A blob that did not take the size leaves nothing to write into.
    if (base == nullptr || out->GetSize() < total) return kStatusOutOfMemory;
    StoreAt(base, static_cast<uint32_t>(total));
    // The writing pass gets exactly the counted capacity; Advance throws rather than go past it.
    FlexOut writer(base + sizeof(uint32_t), counter.Position());
    FlexWriter writing(&writer);
    // Ending short of the counted size is refused too, since the length word already promises that
    // many bytes.
    if (writeItems(writing) != 0 || writer.Position() != counter.Position()) return kStatusBadFlex;
    return kStatusNoError;
  } catch (const CQXOverflowException&) {
    // Oversize in either pass, or from a refnum, ends here.
    Report(__LINE__, 3, "Flex data packet too large");
    return kStatusBadFlex;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
}

// --- reading -------------------------------------------------------------------------------------

// The bytes of one packet or of a part of it; every read is checked against its end.
class FlexIn {
 public:
  // end is the view's length from base; positions count from base.
  FlexIn(const uint8_t* base, int64_t end) : base_(base), end_(end) {}
  int64_t Position() const { return pos_; }
  int64_t Left() const { return end_ - pos_; }
  const uint8_t* Here() const { return base_ + pos_; }

  // A negative or too large count is refused with nothing copied or passed.
  bool Take(void* to, int64_t n) {
    if (n < 0 || n > Left()) return false;
    if (n > 0) std::memcpy(to, base_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return true;
  }
  template <class T>
  bool Get(T* value) {
    return Take(value, sizeof(T));
  }
  bool Peek(uint16_t* value) const {
    // Reads the next 2 bytes without passing them; AttributeRecords uses it to look ahead for a
    // record.
    if (Left() < 2) return false;
    *value = LoadAt<uint16_t>(base_ + pos_);
    return true;
  }
  bool Skip(int64_t n) {
    if (n < 0 || n > Left()) return false;
    pos_ += n;
    return true;
  }
  // Passes one pad byte when the bytes since start are odd; fails when that byte is missing.
  bool SkipPadFrom(int64_t start) { return ((pos_ - start) & 1) == 0 || Skip(1); }
  // A view of the next n bytes, which this reader then passes.
  bool Sub(int64_t n, FlexIn* part) {
    // The parent passes the n bytes at once, so reads in the part never move the parent; the
    // part's positions start at 0.
    if (n < 0 || n > Left()) return false;
    *part = FlexIn(base_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* base_;
  int64_t end_;
  int64_t pos_ = 0;
};

// One attribute read from a packet.
struct FlexAttribute {
  std::string name;
  KoVariantPtr value;
};
using FlexAttributes = std::vector<FlexAttribute>;

// Owns a variant's value while it is read; the datum goes to whoever takes it.
class FlexReader {
 public:
  FlexReader() = default;

  // One description. Null after a diagnostic.
  TDR Description(FlexIn& in, int32_t flags, int32_t depth);
  // The data of one item of `type` into `data`, which holds a valid datum of the type.
  int32_t Data(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags, int32_t depth);
  // A complete item (attribute records, description and data) as a variant; *wasVariant says
  // whether the item was a variant item rather than a value standing for one.
  int32_t CompleteItem(FlexIn& in, int32_t flags, int32_t depth, KoVariantPtr* result, bool* wasVariant);
  // Attribute records while the next tag is one.
  int32_t AttributeRecords(FlexIn& in, int32_t depth, FlexAttributes* attributes);
  // The variant data form into the slot's variant.
  int32_t VariantData(FlexIn& in, uint8_t* slot, int32_t depth);

  // A description that could not be made for want of memory.
  TDR OutOfMemory() {
    // Sets the flag DescriptionFailure reads, so a null description from lack of memory is told
    // apart from a malformed one.
    outOfMemory_ = true;
    return TDR();
  }
  int32_t DescriptionFailure() const { return outOfMemory_ ? kStatusOutOfMemory : kStatusBadFlex; }

  int32_t Fail(int32_t line, std::string_view message) {
    // Reports at level 3 and returns kStatusBadFlex, so a caller can return its result directly.
    Report(line, 3, message);
    return kStatusBadFlex;
  }

 private:
  TDR FixedPointDescription(FlexIn& in, FlexTag tag);
  int32_t ArrayData(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags, int32_t depth);
  int32_t StringData(FlexIn& in, const TDR& type, uint8_t* data);
  int32_t PathData(FlexIn& in, uint8_t* data);
  int32_t FixedPointData(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags);
  int32_t NumberData(FlexIn& in, const TDR& type, uint8_t* data);
  // Whether the cluster description ahead is a waveform's of this flavour.
  TDR WaveformType(FlexIn& in, const FlexAttributes& attributes);

  bool outOfMemory_ = false;
};

// The description counterpart of Fail: reports at level 3 and gives a null descriptor, which
// DescriptionFailure maps to kStatusBadFlex unless memory ran out.
TDR Fails(int32_t line, std::string_view message) {
  Report(line, 3, message);
  return TDR();
}

constexpr std::string_view kShort = "Flex data packet ends inside an item";

// Reads what FixedPointRecord writes: sign byte, zero byte, word length, integer word length, then
// the value bytes.
bool ReadFixedPointRecord(FlexIn& in, vellum::FXP* value) {
  uint8_t isSigned = 0;
  uint8_t zero = 0;
  uint16_t wl = 0;
  int32_t iwl = 0;
  if (!in.Get(&isSigned) || !in.Get(&zero) || !in.Get(&wl) || !in.Get(&iwl)) return false;
  // Word lengths outside 1 to 64, and integer word lengths outside the library's range, are
  // refused before the value bytes are read.
  if (wl < 1 || wl > 64 || iwl < vellum::FXPMinIntegerWordLength() || iwl > vellum::FXPMaxIntegerWordLength()) return false;
  const int32_t n = BitBytes(wl);
  uint8_t bytes[8] = {};
  // The value bytes and, after an odd count, the pad byte are both required; the bytes are then
  // cut to the word length, extended from the top bit when signed.
  if (!in.Take(bytes, n) || ((n & 1) != 0 && !in.Skip(1))) return false;
  *value = vellum::FXP(vellum::fxpstorage::CutToWordLength(LoadAt<uint64_t>(bytes), wl, isSigned != 0), wl, iwl, isSigned != 0);
  return true;
}

TDR FlexReader::FixedPointDescription(FlexIn& in, FlexTag tag) {
  uint8_t isSigned = 0;
  uint8_t allocated = 0;
  uint16_t wl = 0;
  int32_t iwl = 0;
  if (!in.Get(&isSigned) || !in.Get(&allocated) || !in.Get(&wl) || !in.Get(&iwl)) return Fails(__LINE__, kShort);
  // The integer word length travels in 4 bytes but the type keeps only 16 bits, so larger values
  // are refused at level 2.
  if (iwl < std::numeric_limits<int16_t>::min() || iwl > std::numeric_limits<int16_t>::max()) {
    (DebugStream(kModule, __LINE__, 2)
     << "Received fixed point flex data packet with integer word length which doesn't fit in 16 bits.  Value: " << iwl)
        .Process();
    return TDR();
  }
  auto iwl16 = static_cast<int16_t>(iwl);
  uint16_t tightWl = wl;
  // A true result means the lengths are invalid; tightWl serves only the check.
  if (TDWFixedPoint::ValidateAndTightenLengths(nullptr, &tightWl, &iwl16)) {
    (DebugStream(kModule, __LINE__, 2) << "Received fixed point flex data packet with invalid word length (" << wl
                                       << ") or integer word length (" << iwl << ").")
        .Process();
    return TDR();
  }
  // The fourth argument is the word length less the integer word length: wl 16 and iwl 4 give 12.
  TDWFixedPoint fxp(isSigned != 0 ? 1 : 0, wl, iwl16, static_cast<int16_t>(wl - iwl16));
  // A builder that failed, or that refused the overflow flag, counts as out of memory.
  if (!fxp || fxp.SetAllocateOverflowStatus(allocated != 0) != kStatusNoError) return OutOfMemory();
  if (tag == FlexTag::FixedPointRange) {
    vellum::FXP min;
    vellum::FXP max;
    vellum::FXP delta;
    if (!ReadFixedPointRecord(in, &min) || !ReadFixedPointRecord(in, &max) || !ReadFixedPointRecord(in, &delta))
      return Fails(__LINE__, "Bad fixed point range in flex data");
    // A range the type refuses fails the description.
    if (fxp.SetRange(min, max, delta) != kStatusNoError) return Fails(__LINE__, "Bad fixed point range in flex data");
  }
  TDR made = fxp.CheckIn();
  return made ? made : OutOfMemory();
}

TDR FlexReader::Description(FlexIn& in, int32_t flags, int32_t depth) {
  if (depth > kMaxDepth) return Fails(__LINE__, "Flex data nested too deeply");
  uint16_t raw = 0;
  if (!in.Get(&raw)) return Fails(__LINE__, kShort);
  const auto tag = static_cast<FlexTag>(raw);
  switch (tag) {
    // The empty marker reads as void; its zero word is read by CompleteItem.
    case FlexTag::EmptyVariant: return GetVoidTD();
    case FlexTag::Timestamp: {
      TDRMeasureData timestamp(kMDTFlavorTimestamp);
      return timestamp ? TDR(timestamp) : OutOfMemory();
    }
    case FlexTag::Array: {
      uint16_t rank = 0;
      int32_t slot = 0;
      if (!in.Get(&rank) || !in.Get(&slot)) return Fails(__LINE__, kShort);
      if (rank < 1 || rank > kFlexMaxRank) return Fails(__LINE__, "KoVariantUnFlattenHelper: nDims too large.");
      FlexIn part(nullptr, 0);
      // The slot counts its own 4 bytes, so the element's description is the next slot - 4 bytes;
      // a slot below 4 cannot be valid.
      if (slot < 4 || !in.Sub(slot - 4, &part)) return Fails(__LINE__, kShort);
      TDR element = Description(part, kElementDescriptionFlags, depth + 1);
      if (element.IsNull()) return element;
      // The element must fill its part exactly, which catches a slot that disagrees with the
      // description inside it.
      if (part.Left() != 0) return Fails(__LINE__, "Flex data element description length does not match");
      // Arrays of arrays and of 16-bit Booleans are refused.
      if (element.IsArrayBase() != 0 || element.IsBoolU16() != 0) return Fails(__LINE__, "Flex data array of arrays or of 16-bit Booleans");
      TDRArray array(rank, element);
      return array ? TDR(array) : OutOfMemory();
    }
    case FlexTag::Cluster: {
      int16_t count = 0;
      // A negative member count is refused.
      if (!in.Get(&count) || count < 0) return Fails(__LINE__, kShort);
      TDWCluster cluster;
      for (int16_t i = 0; i < count; ++i) {
        int32_t slot = 0;
        FlexIn part(nullptr, 0);
        if (!in.Get(&slot) || slot < 4 || !in.Sub(slot - 4, &part)) return Fails(__LINE__, kShort);
        TDR element = Description(part, kMemberDescriptionFlags, depth + 1);
        if (element.IsNull()) return element;
        if (part.Left() != 0) return Fails(__LINE__, "Flex data element description length does not match");
        // Members are added in packet order.
        cluster << element;
      }
      // An invalid builder or a failed check-in counts as out of memory.
      TDR made = cluster ? TDR(cluster.CheckIn()) : TDR();
      return made ? made : OutOfMemory();
    }
    case FlexTag::FixedPoint:
    case FlexTag::FixedPointRange: return FixedPointDescription(in, tag);
    case FlexTag::String: return GetStringTD();
    case FlexTag::Pict: return GetPictTD();
    case FlexTag::Path: return GetPathTD();
    case FlexTag::Variant: return GetKoVariantTD();
    case FlexTag::Refnum: {
      const IFlexRefnumHandler* handler = gRefnumHandler.load(std::memory_order_acquire);
      // Without a handler, a refnum description cannot be read.
      if (handler == nullptr) return Fails(__LINE__, "Can't handle other special types.");
      return handler->RefnumType();
    }
    default: break;
  }
  // Any other tag from 0x0100 up to 0x07FF is a number: NumberKindOf gives its plain kind, and an
  // unlisted one reads as Float64.
  if (raw >= 0x0100 && raw < 0x0800) return MakeDefaultTDRForTypeCode(Code(NumberKindOf(tag)));
  (void)flags;
  return Fails(__LINE__, "Can't handle other special types.");
}

int32_t FlexReader::NumberData(FlexIn& in, const TDR& type, uint8_t* data) {
  const int16_t code = type.GetTypeCode();
  // Any non-zero byte reads back as 1.
  if (code == Code(TypeCode::Boolean)) {
    uint8_t value = 0;
    if (!in.Get(&value)) return Fail(__LINE__, kShort);
    Store(data, static_cast<uint8_t>(value != 0 ? 1 : 0));
    return 0;
  }
  // Data calls this only for codes NumberItemOf finds; the kind comes through the tag, so units
  // share their plain size as in FlexWriter::Number.
  const TypeCode kind = NumberKindOf(NumberItemOf(code)->tag);
  const size_t part = MemoryPartBytes(kind == TypeCode::BooleanU16 ? TypeCode::Int16 : kind);
  for (size_t i = 0, n = PartCount(kind); i < n; ++i) {
    uint8_t* at = data + i * part;
    // An extended part takes 16 packet bytes and narrows to 10 in memory; every other part is
    // copied as it lies, part bytes each.
    if (part == kExtendedBytes) {
      uint8_t wide[kWideExtendedBytes];
      if (!in.Take(wide, sizeof wide)) return Fail(__LINE__, kShort);
      WideToExtended(wide, at);
    } else if (!in.Take(at, static_cast<int64_t>(part))) {
      return Fail(__LINE__, kShort);
    }
  }
  return 0;
}

int32_t FlexReader::StringData(FlexIn& in, const TDR& type, uint8_t* data) {
  int32_t length = 0;
  // The length must be non-negative and within the bytes left before a pointer into the packet is
  // taken.
  if (!in.Get(&length) || length < 0 || length > in.Left()) return Fail(__LINE__, kShort);
  const auto* bytes = in.Here();
  // Cannot fail: the length was checked against what is left.
  in.Skip(length);
  if (type.GetTypeCode() == Code(TypeCode::String)) {
    KoSubString text;
    (void)text.Assign(bytes, length);
    const int32_t status = KoDataPtr(type, data).SetString(text);
    // Out of memory passes through; any other refusal from SetString counts as a malformed packet.
    return status == kStatusOutOfMemory ? status : status != kStatusNoError ? Fail(__LINE__, "Flex data string does not fit its type") : 0;
  }
  // Tag and picture data take the datum's current handle, which ToLStr fills, and the result is
  // stored back.
  auto h = Load<LStrHandle>(data);
  if (const int32_t status = StringUtils::ToLStr(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)), &h);
      status != kStatusNoError)
    return status;
  Store(data, h);
  return 0;
}

int32_t FlexReader::PathData(FlexIn& in, uint8_t* data) {
  // The pad at the end counts from here, after the tag, while the writer counted from before it;
  // the 2-byte tag leaves the parity unchanged.
  const int64_t start = in.Position();
  int16_t pathType = 0;
  int16_t count = 0;
  if (!in.Get(&pathType) || !in.Get(&count)) return Fail(__LINE__, kShort);
  Path fresh = nullptr;
  // A not-a-path type makes a not-a-path value; any other starts empty and gets its type set.
  const int32_t made = pathType == kNotAPath ? FNotAPath(&fresh) : FEmptyPath(&fresh);
  if (made != kStatusNoError) return made;
  int32_t status = pathType == kNotAPath ? kStatusNoError : FSetPathType(fresh, pathType);
  for (int16_t i = 0; status == kStatusNoError && i < count; ++i) {
    uint8_t name[256];
    // The length byte and the bytes after it stay together in name; at most 255 bytes always fit
    // the 256-byte buffer.
    if (!in.Get(&name[0]) || !in.Take(name + 1, name[0])) {
      status = Fail(__LINE__, kShort);
    } else if ((status = FAppendName(fresh, name)) != kStatusNoError && status != kStatusOutOfMemory) {
      // Out of memory passes through unchanged; other refusals from FAppendName mean the bytes are
      // not a name.
      status = Fail(__LINE__, "Flex data path name is not a name");
    }
  }
  if (status == kStatusNoError && !in.SkipPadFrom(start)) status = Fail(__LINE__, kShort);
  if (status != kStatusNoError) {
    FDestroyPath(&fresh);
    // kStatusBadArgument can only have come from setting the path type here, since other failures
    // were already turned into kStatusBadFlex.
    return status == kStatusBadArgument ? Fail(__LINE__, "Flex data path type is not a path type") : status;
  }
  auto old = Load<Path>(data);
  // The old path is destroyed only after the new one is complete, so a failure leaves the datum as
  // it was.
  FDestroyPath(&old);
  Store(data, fresh);
  return 0;
}

int32_t FlexReader::ArrayData(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags, int32_t depth) {
  const TDRArray array(type.GetImpPtr(), 1);
  const TDR element = array.GetEltTD();
  const int32_t rank = array.GetNumDims();
  if (element.IsNull() || rank < 1 || rank > kFlexMaxRank) return Fail(__LINE__, "KoVariantUnFlattenHelper: nDims too large.");
  if (element.IsBoolU16() != 0) return Fail(__LINE__, "Flex data array of 16-bit Booleans");
  std::array<int32_t, kFlexMaxRank> dims{};
  for (int32_t d = 0; d < rank; ++d) {
    // Dimensions arrive one int32 each; a negative size is refused.
    if (!in.Get(&dims[static_cast<size_t>(d)]) || dims[static_cast<size_t>(d)] < 0) return Fail(__LINE__, kShort);
  }
  int32_t overflow = 0;
  const int64_t count = NArrayElts(rank, dims.data(), &overflow);
  const int64_t eltSize = element.DataSize();
  // Counts past int32 are refused; when elements take memory a count above the bytes left is
  // refused, and elements of no size are capped at kMaxEmptyElements. For example 1000 by 1000
  // elements with 10 bytes left are refused before anything is allocated.
  if (overflow != 0 || count > std::numeric_limits<int32_t>::max() || (eltSize > 0 && count > in.Left()) ||
      (eltSize <= 0 && count > kMaxEmptyElements))
    return Fail(__LINE__, "Flex data array larger than its packet");
  for (int32_t d = 0; d < rank; ++d) {
    const int32_t word = array.GetDimSize(d);
    // Variable dimensions take any size; a fixed one must match exactly, and a bounded one may be
    // smaller than its bound but not larger.
    if (!vellum::bound::IsVariable(word) && dims[static_cast<size_t>(d)] != vellum::bound::Length(word) &&
        (vellum::bound::IsFixed(word) || dims[static_cast<size_t>(d)] > vellum::bound::Length(word)))
      return Fail(__LINE__, "Flex data array does not fit its type");
  }
  auto h = Load<UHandle>(data);
  // Sizes such as 0 x 3 need a block to keep them.
  const bool keepSizes = count == 0 && std::any_of(dims.begin(), dims.begin() + rank, [](int32_t d) { return d != 0; });
  const int32_t sized = SetArraySizeFromTDR(element, rank, &h, static_cast<int32_t>(count), keepSizes ? 1 : 0);
  // The datum takes whatever handle sizing left, before its status is checked.
  Store(data, h);
  if (sized != kStatusNoError) return sized == kStatusOutOfMemory ? sized : Fail(__LINE__, "Flex data array cannot be sized");
  if (h == nullptr) return 0;
  // The dimension words go at the block's start, in packet order.
  std::memcpy(*h, dims.data(), sizeof(int32_t) * static_cast<size_t>(rank));
  auto* first = static_cast<uint8_t*>(array.GetFirstElementPtr(h));
  const int32_t elementFlags = (flags & ~kFlexTypes) | kFlexNested;
  for (int64_t i = 0; i < count; ++i) {
    // An element may move the block (a variant's attributes, a string): find it again each time.
    first = static_cast<uint8_t*>(array.GetFirstElementPtr(Load<UHandle>(data)));
    const int64_t start = in.Position();
    if (const int32_t status = Data(in, element, first + i * eltSize, elementFlags, depth + 1); status != 0) return status;
    // Each element's pad is passed separately, matching the writer's per-element padding.
    if ((elementFlags & kFlexEvenItems) != 0 && !in.SkipPadFrom(start)) return Fail(__LINE__, kShort);
  }
  return 0;
}

int32_t FlexReader::FixedPointData(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags) {
  const TDRFixedPoint fxp(type.GetImpPtr(), 1);
  const int64_t start = in.Position();
  const int32_t n = BitBytes(fxp.WordLength());
  uint8_t bytes[8] = {};
  if (!in.Take(bytes, n)) return Fail(__LINE__, kShort);
  // The bytes hold the low bits of the word; a signed value is extended from its top bit.
  const auto wl = static_cast<int>(fxp.WordLength());
  const bool isSigned = fxp.IsSigned() != 0;
  fxp.SetValue(data, vellum::FXP(vellum::fxpstorage::CutToWordLength(LoadAt<uint64_t>(bytes), wl, isSigned), wl, fxp.IntegerWordLength(), isSigned));
  // The overflow flag follows the value only when the type allocates it, as on the writing side.
  if (fxp.OverflowStatusAllocated()) {
    uint8_t status = 0;
    if (!in.Get(&status)) return Fail(__LINE__, kShort);
    fxp.SetOverflowStatus(data, status != 0);
  }
  // The pad rule is OptionPads, the writer's, counted from the value's first byte.
  if (OptionPads(flags) && !in.SkipPadFrom(start)) return Fail(__LINE__, kShort);
  return 0;
}

int32_t FlexReader::Data(FlexIn& in, const TDR& type, uint8_t* data, int32_t flags, int32_t depth) {
  if (depth > kMaxDepth) return Fail(__LINE__, "Flex data nested too deeply");
  const int16_t code = type.GetTypeCode();
  // Numbers go first, as in the writer.
  if (NumberItemOf(code) != nullptr) return NumberData(in, type, data);
  switch (static_cast<TypeCode>(code)) {
    case TypeCode::String:
    case TypeCode::Tag:
    case TypeCode::Pict: return StringData(in, type, data);
    case TypeCode::Path: return PathData(in, data);
    case TypeCode::Array: return ArrayData(in, type, data, flags, depth);
    case TypeCode::Cluster: {
      const TDRCluster cluster(type.GetImpPtr(), 1);
      for (int32_t i = 0, n = cluster.GetNumElts(); i < n; ++i) {
        const int64_t start = in.Position();
        // Members are read with the writer's member-data flags, keeping only the caller's option
        // bits, and each member's pad is passed after it.
        const int32_t memberFlags = kMemberDataFlags | (flags & (kFlexOption | kFlexNoOptionPad));
        if (const int32_t status = Data(in, cluster.GetEltTD(i), data + cluster.GetEltOffset(i), memberFlags, depth + 1); status != 0)
          return status;
        if (!in.SkipPadFrom(start)) return Fail(__LINE__, kShort);
      }
      return 0;
    }
    case TypeCode::FixedPoint: return FixedPointData(in, type, data, flags);
    case TypeCode::KoVariant: return VariantData(in, data, depth);
    case TypeCode::MeasureData: {
      const TDRMeasureData mdt(type.GetImpPtr(), 1);
      if (mdt.GetFlavor() == kMDTFlavorTimestamp) {
        uint64_t fraction = 0;
        int64_t seconds = 0;
        // Fraction then seconds, 8 bytes each, stored at the datum's start and 8 bytes in.
        if (!in.Get(&fraction) || !in.Get(&seconds)) return Fail(__LINE__, kShort);
        Store(data, fraction);
        Store(data + sizeof fraction, seconds);
        return 0;
      }
      // A waveform's data are its element cluster's, read into the same datum.
      return Data(in, mdt.GetEltTD(), data, flags, depth + 1);
    }
    case TypeCode::Refnum: {
      const IFlexRefnumHandler* handler = gRefnumHandler.load(std::memory_order_acquire);
      int32_t length = 0;
      if (handler == nullptr || !handler->Accepts(type)) return Fail(__LINE__, "Can't handle other special types.");
      // The length is checked before a pointer into the packet is taken.
      if (!in.Get(&length) || length < 0 || length > in.Left()) return Fail(__LINE__, kShort);
      const uint8_t* bytes = in.Here();
      in.Skip(length);
      const int32_t status = handler->Unflatten(type, bytes, length, data);
      // Only a positive handler status refuses the packet.
      return status > 0 ? Fail(__LINE__, "Flex data refnum refused by its handler") : 0;
    }
    default: return Fail(__LINE__, "Can't handle other special types.");
  }
}

int32_t FlexReader::AttributeRecords(FlexIn& in, int32_t depth, FlexAttributes* attributes) {
  uint16_t tag = 0;
  // A record starts with the Attribute tag; any other tag, or fewer than 2 bytes left, ends the
  // list.
  while (in.Peek(&tag) && tag == static_cast<uint16_t>(FlexTag::Attribute)) {
    in.Skip(2);
    int32_t recordLength = 0;
    FlexIn record(nullptr, 0);
    // The record's slot counts itself, so the record is the next recordLength - 4 bytes.
    if (!in.Get(&recordLength) || recordLength < 4 || !in.Sub(recordLength - 4, &record)) return Fail(__LINE__, kShort);
    int32_t nameLength = 0;
    FlexIn name(nullptr, 0);
    uint16_t nameTag = 0;
    // The name part must be an AttributeName tag and a slot of at least 4 around a String item.
    if (!record.Get(&tag) || tag != static_cast<uint16_t>(FlexTag::AttributeName) || !record.Get(&nameLength) || nameLength < 4 ||
        !record.Sub(nameLength - 4, &name) || !name.Get(&nameTag) || nameTag != static_cast<uint16_t>(FlexTag::String))
      return Fail(__LINE__, "Bad attribute record in flex data");
    int32_t length = 0;
    // An empty name is refused, as is a length past the name part.
    if (!name.Get(&length) || length < 1 || length > name.Left()) return Fail(__LINE__, "Bad attribute record in flex data");
    FlexAttribute attribute{std::string(reinterpret_cast<const char*>(name.Here()), static_cast<size_t>(length)), nullptr};
    bool wasVariant = false;
    // The value is a complete item inside the record, read with the complete-item flags.
    if (const int32_t status = CompleteItem(record, kCompleteItemFlags, depth + 1, &attribute.value, &wasVariant); status != 0) return status;
    // Only a pad byte may remain after the value.
    if (record.Left() > 1) return Fail(__LINE__, "Bad attribute record in flex data");
    attributes->push_back(std::move(attribute));
  }
  return 0;
}

// The waveform type that the mark and the cluster description ahead stand for, or null.
TDR FlexReader::WaveformType(FlexIn& in, const FlexAttributes& attributes) {
  // The mark must be the last attribute read, directly before the description.
  if (attributes.empty() || attributes.back().name != kWaveformAttribute) return TDR();
  const KoVariant& mark = *attributes.back().value;
  // The mark's value must be a cluster with no attributes of its own.
  if (mark.GetType().IsClust() == 0 || mark.GetAttributeCount() != 0) return TDR();
  const TDRCluster cluster(mark.GetType().GetImpPtr(), 1);
  if (cluster.GetNumElts() != 2 || cluster.GetEltTD(0).GetTypeCode() != Code(TypeCode::String) ||
      cluster.GetEltTD(1).GetTypeCode() != Code(TypeCode::Int16))
    return TDR();
  std::string text;
  // The string member must read as the mark text.
  if (KoDataPtr(cluster.GetEltTD(0), static_cast<uint8_t*>(const_cast<void*>(mark.GetData())) + cluster.GetEltOffset(0)).GetString(&text) != 0 ||
      text != kWaveformMark)
    return TDR();
  const auto flavor = Load<int16_t>(static_cast<const uint8_t*>(mark.GetData()) + cluster.GetEltOffset(1));
  // Flavours outside 1 to 64, and the timestamp flavour, are not taken as waveforms.
  if (flavor < 1 || flavor == kMDTFlavorTimestamp || flavor > 64) return TDR();
  TDRMeasureData waveform(flavor);
  if (!waveform || waveform.GetEltTD().IsNull()) return TDR();
  // The description ahead must be exactly the one this flavour's cluster is written as.
  FlexOut counter(nullptr, 0);
  FlexWriter counting(&counter);
  // The description is regenerated by a counting pass and must fit in what is left before the
  // bytes are written out and compared.
  if (counting.Item(waveform.GetEltTD(), nullptr, kFlexTypes | kFlexEvenItems, 0) != 0 || counter.Position() > in.Left()) return TDR();
  std::vector<uint8_t> expected(static_cast<size_t>(counter.Position()));
  FlexOut writer(expected.data(), counter.Position());
  FlexWriter writing(&writer);
  if (writing.Item(waveform.GetEltTD(), nullptr, kFlexTypes | kFlexEvenItems, 0) != 0 ||
      std::memcmp(expected.data(), in.Here(), expected.size()) != 0)
    return TDR();
  // Matching bytes are consumed as the description.
  in.Skip(counter.Position());
  return waveform;
}

int32_t FlexReader::CompleteItem(FlexIn& in, int32_t flags, int32_t depth, KoVariantPtr* result, bool* wasVariant) {
  if (depth > kMaxDepth) return Fail(__LINE__, "Flex data nested too deeply");
  FlexAttributes attributes;
  if (const int32_t status = AttributeRecords(in, depth, &attributes); status != 0) return status;
  // A recognised mark replaces the description; its attribute is dropped so the value does not
  // keep it.
  TDR type = WaveformType(in, attributes);
  if (!type.IsNull()) {
    attributes.pop_back();
  } else {
    type = Description(in, flags, depth + 1);
    if (type.IsNull()) return DescriptionFailure();
  }
  KoVariantPtr variant(KoVariant::Create());
  if (!variant) return kStatusOutOfMemory;
  *wasVariant = type.IsKoVariant() != 0;

  // Without data the variant holds a default value of the described type; void and variant
  // descriptions leave it empty.
  if ((flags & kFlexData) == 0) {
    if (type.IsVoid() == 0 && type.IsKoVariant() == 0) {
      if (const int32_t status = variant->SetContents(nullptr, type, 1, 0, 0, 0, 0, nullptr); status != 0) return status;
    }
  } else if (*wasVariant) {
    // The fresh variant goes in as the slot's old value, which VariantData releases before storing
    // what it read.
    KoVariant* inner = variant.release();
    const int32_t status = VariantData(in, reinterpret_cast<uint8_t*>(&inner), depth + 1);
    // An empty data form leaves the slot null, so an empty variant takes its place.
    variant.reset(inner != nullptr ? inner : KoVariant::Create());
    if (status != 0) return status;
    if (!variant) return kStatusOutOfMemory;
  } else if (type.IsVoid() != 0) {
    // The empty marker's word.
    int32_t zero = 0;
    if (!in.Get(&zero)) return Fail(__LINE__, kShort);
  } else {
    int32_t status = kStatusNoError;
    // DataValue gives a default datum of the type, which Data fills and SetContentsInplace then
    // puts into the variant.
    DataValue value(type, &status);
    if (status != kStatusNoError) return status;
    if ((status = Data(in, type, static_cast<uint8_t*>(value.data()), flags, depth + 1)) != 0) return status;
    if ((status = variant->SetContentsInplace(value.data(), type, 1, 0)) != kStatusNoError) return status;
  }
  // Attributes are set after the value.
  for (FlexAttribute& attribute : attributes) {
    if (const int32_t status = variant->SetAttribute(attribute.name, *attribute.value, nullptr, 0); status != kStatusNoError) return status;
  }
  *result = std::move(variant);
  return 0;
}

int32_t FlexReader::VariantData(FlexIn& in, uint8_t* slot, int32_t depth) {
  int32_t length = 0;
  FlexIn form(nullptr, 0);
  // The slot counts its own 4 bytes and must leave room for at least a 2-byte tag, so 6 is the
  // smallest length.
  if (!in.Get(&length) || length < 4 + 2 || !in.Sub(length - 4, &form)) return Fail(__LINE__, kShort);
  KoVariantPtr value;
  uint16_t tag = 0;
  if (form.Peek(&tag) && tag == static_cast<uint16_t>(FlexTag::EmptyVariant)) {
    int32_t zero = 0;
    // The empty marker is its tag and a zero word.
    if (!form.Skip(2) || !form.Get(&zero)) return Fail(__LINE__, kShort);
    value.reset(KoVariant::Create());
    if (!value) return kStatusOutOfMemory;
  } else {
    const int64_t start = form.Position();
    bool wasVariant = false;
    KoVariantPtr item;
    if (const int32_t status = CompleteItem(form, kCompleteItemFlags, depth + 1, &item, &wasVariant); status != 0) return status;
    if (!form.SkipPadFrom(start)) return Fail(__LINE__, kShort);
    // An item that was itself a variant is wrapped once more, so the slot holds a variant holding
    // it rather than its contents.
    if (wasVariant) {
      value.reset(KoVariant::Create());
      KoVariant* held = item.get();
      if (!value) return kStatusOutOfMemory;
      if (const int32_t status = value->SetContents(&held, GetKoVariantTD(), 1, 0, 0, 0, 0, nullptr); status != kStatusNoError) return status;
    } else {
      value = std::move(item);
    }
  }
  FlexAttributes attributes;
  // This variant's own attribute records follow its held item inside the form.
  if (const int32_t status = AttributeRecords(form, depth, &attributes); status != 0) return status;
  // The form must be consumed exactly.
  if (form.Left() != 0) return Fail(__LINE__, "UnFlattenFromVIFlexDataWorker: screwed up on a variant!!!");
  for (FlexAttribute& attribute : attributes) {
    if (const int32_t status = value->SetAttribute(attribute.name, *attribute.value, nullptr, 0); status != kStatusNoError) return status;
  }
  auto* old = Load<KoVariant*>(slot);
  // The slot's previous variant is released only once the new value is complete.
  if (old != nullptr) old->Release();
  // An empty variant is stored as a null pointer.
  Store(slot, value->IsEmpty() ? nullptr : value.release());
  return 0;
}

// The packet's items as a view, after checking its length word.
int32_t OpenPacket(const uint8_t* packet, int32_t available, FlexIn* items) {
  // Fewer than 4 bytes cannot hold the length word.
  if (packet == nullptr || available < 4) return kStatusBadArgument;
  const auto length = LoadAt<uint32_t>(packet);
  // The length word counts itself and must fit within the bytes given; bytes after it are ignored.
  // For example a word of 42 with 100 bytes available gives a 38-byte item view.
  if (length < 4 || length > static_cast<uint32_t>(available)) {
    (DebugStream(kModule, __LINE__, 3) << "Flex data packet length " << length << " does not fit the " << available << " bytes given").Process();
    return kStatusBadArgument;
  }
  *items = FlexIn(packet + 4, static_cast<int64_t>(length) - 4);
  return kStatusNoError;
}

int32_t Flags(bool withType, bool withData, bool option) {
  // Items are always padded to even; the other flags follow the caller.
  return kFlexEvenItems | (withType ? kFlexTypes : 0) | (withData ? kFlexData : 0) | (option ? kFlexOption : 0);
}

}  // namespace

// --- blobs ---------------------------------------------------------------------------------------

CQXLBlob::~CQXLBlob() { DSDisposeHandle(reinterpret_cast<UHandle>(handle_)); }

// Null for an empty or missing string, so a packet read from it sees no bytes.
uint8_t* CQXLBlob::GetPtr() { return handle_ != nullptr && *handle_ != nullptr && (*handle_)->cnt > 0 ? (*handle_)->str : nullptr; }
int32_t CQXLBlob::GetSize() const { return handle_ != nullptr && *handle_ != nullptr ? std::max((*handle_)->cnt, 0) : 0; }

int32_t CQXLBlob::SetSize(int32_t size) {
  // The limit keeps size plus the 4-byte count within int32.
  if (size < 0 || size > std::numeric_limits<int32_t>::max() - 4) return kStatusBadArgument;
  auto raw = reinterpret_cast<UHandle>(handle_);
  // Creates the handle when there is none, with room for the count word and size bytes.
  if (const int32_t status = DSSetHandleSizeOrNewHandle(&raw, sizeof(int32_t) + static_cast<size_t>(size)); status != kStatusNoError)
    return status;
  handle_ = reinterpret_cast<LStrHandle>(raw);
  (*handle_)->cnt = size;
  return kStatusNoError;
}

int32_t CQXLBlobNoDispose::SetSize(int32_t size) {
  if (size < 0) return kStatusBadArgument;
  // A borrowed buffer offers only its current size as room.
  const int32_t capacity = owned_ ? capacity_ : size_;
  if (size <= capacity) {
    size_ = size;
    return kStatusNoError;
  }
  UPtr fresh = nullptr;
  // Growing allocates a new block and copies the old bytes into it.
  if (const int32_t status = DSNewPClr(static_cast<size_t>(size), &fresh); status != kStatusNoError) return status;
  if (size_ > 0) std::memcpy(fresh, bytes_, static_cast<size_t>(size_));
  if (owned_) {
    DSDisposePtr(bytes_);
  } else if (bytes_ != nullptr) {
    // A borrowed buffer is left to its owner and only reported.
    Report(__LINE__, 3, "CQXLBlobNoDispose::SetSize(): Trying to free a pointer we didn't allocate");
  }
  bytes_ = static_cast<uint8_t*>(fresh);
  size_ = size;
  capacity_ = size;
  owned_ = true;
  return kStatusNoError;
}

// Hands the bytes to the caller, who disposes of them when the blob owned them, as
// KoVarToHarrowFlex does with DSDisposePtr; the blob is left empty and not owning.
uint8_t* CQXLBlobNoDispose::Release() {
  owned_ = false;
  size_ = 0;
  capacity_ = 0;
  return std::exchange(bytes_, nullptr);
}

// --- entry points --------------------------------------------------------------------------------

void SetFlexRefnumHandler(const IFlexRefnumHandler* handler) { gRefnumHandler.store(handler, std::memory_order_release); }
void SetFlexErrorTranslator(FlexErrorTranslator translator) { gTranslator.store(translator, std::memory_order_release); }

int32_t TranslateFlexStatus(int32_t status) {
  const FlexErrorTranslator translator = gTranslator.load(std::memory_order_acquire);
  // Success is never translated; without a translator every status passes unchanged.
  return translator != nullptr && status != kStatusNoError ? translator(status) : status;
}

FlexTopType FlexTopTypeOf(const TD& type) {
  if (type.IsNull() || type.IsVoid() != 0) return FlexTopType::Void;
  if (type.IsBool() != 0) return FlexTopType::Boolean;
  const int16_t code = type.GetTypeCode();
  if (const NumberItem* item = NumberItemOf(code); item != nullptr) {
    // The form comes from the plain kind for the tag, so kinds with units share their number's top
    // type.
    const TypeCodeInfo* info = FindTypeCode(Code(NumberKindOf(item->tag)));
    // A 16-bit Boolean is a Boolean, not an integer, and is tested before the form.
    if (item->tag == FlexTag::BooleanU16) return FlexTopType::Boolean;
    switch (info != nullptr ? info->form : ValueForm::Nothing) {
      case ValueForm::SignedInteger: return FlexTopType::Integer;
      case ValueForm::UnsignedInteger: return FlexTopType::UnsignedInteger;
      case ValueForm::Float: return FlexTopType::Float;
      case ValueForm::Complex: return FlexTopType::Complex;
      default: return FlexTopType::Other;
    }
  }
  switch (static_cast<TypeCode>(code)) {
    case TypeCode::String:
    case TypeCode::Tag:
    case TypeCode::SubString: return FlexTopType::String;
    case TypeCode::Pict: return FlexTopType::Picture;
    case TypeCode::Path: return FlexTopType::Path;
    case TypeCode::Array: return FlexTopType::Array;
    case TypeCode::Cluster: return FlexTopType::Cluster;
    case TypeCode::KoVariant: return FlexTopType::Variant;
    case TypeCode::FixedPoint: return FlexTopType::FixedPoint;
    case TypeCode::MeasureData:
      // A measure datum is a timestamp for that flavour and a waveform for any other.
      return TDRMeasureData(type.GetImpPtr(), 1).GetFlavor() == kMDTFlavorTimestamp ? FlexTopType::Timestamp : FlexTopType::Waveform;
    case TypeCode::Refnum: return FlexTopType::Refnum;
    default: return FlexTopType::Other;
  }
}

int32_t FlattenToVIFlexData(IQXBlob* out, const TDR* type, void** data, bool withType, bool withData, bool option) {
  // At least one of description and data must be asked for.
  if (!withType && !withData) return kStatusBadArgument;
  if (out == nullptr || type == nullptr || type->IsNull() || (withData && (data == nullptr || *data == nullptr))) return kStatusBadArgument;
  const auto* datum = withData ? static_cast<const uint8_t*>(*data) : nullptr;
  // Handles inside the value are walked: a value that does not verify is refused first.
  if (withData) {
    // Data are verified before either pass, since both passes walk the handles inside the value.
    if (const int32_t status = type->VerifyData(datum, nullptr); status != kStatusNoError) return status;
  }
  const int32_t flags = Flags(withType, withData, option);
  // The same lambda runs in both passes, so the value must not change between them.
  return WritePacket(out, [&](FlexWriter& writer) { return writer.Item(*type, datum, flags, 0); });
}

int32_t WriteVariantPacket(const KoVariant& v, IQXBlob* out, bool option) {
  if (out == nullptr || !v.IsSane()) return kStatusBadArgument;
  if (const int32_t status = v.SanityCheck(nullptr); status != kStatusNoError) return status;
  // Body reads a variant datum as a pointer, so the item's data are the address of a pointer to v.
  const KoVariant* self = &v;
  const int32_t flags = Flags(true, true, option);
  // At depth 0 and not nested, a variant holding a value is written as that value with its
  // attributes.
  return WritePacket(out, [&](FlexWriter& writer) { return writer.Item(GetKoVariantTD(), reinterpret_cast<const uint8_t*>(&self), flags, 0); });
}

int32_t ReadVariantPacket(const uint8_t* bytes, int32_t available, KoVariant* target, bool option) {
  FlexIn items(nullptr, 0);
  if (target == nullptr) return kStatusBadArgument;
  if (const int32_t status = OpenPacket(bytes, available, &items); status != kStatusNoError) return status;
  FlexReader reader;
  KoVariantPtr read;
  bool wasVariant = false;
  const int32_t flags = Flags(true, true, option);
  try {
    // Reads with the flags the writer used, so option padding matches.
    if (const int32_t status = reader.CompleteItem(items, flags, 0, &read, &wasVariant); status != 0) return status;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (const CQXOverflowException&) {
    return kStatusBadFlex;
  }
  // The target takes the read variant's contents.
  return target->SetContents(*read, 0, nullptr, 0);
}

int32_t UnflattenFromVIFlexData(const uint8_t* packet, int32_t available, TDR* type, void** data, bool withType, bool withData,
                                bool option) {
  if (packet == nullptr || (type == nullptr && data == nullptr) || (!withType && !withData)) return kStatusBadArgument;
  // Without a description in the packet, the caller's type is needed to read the data.
  if (!withType && (type == nullptr || type->IsNull())) return kStatusBadArgument;
  if (withData && data == nullptr) return kStatusBadArgument;
  // Data already there can only be replaced knowing their type.
  if (withData && *data != nullptr && (type == nullptr || type->IsNull())) return kStatusBadArgument;
  FlexIn items(nullptr, 0);
  if (const int32_t status = OpenPacket(packet, available, &items); status != kStatusNoError) return status;
  FlexReader reader;
  const int32_t flags = Flags(withType, withData, option);
  try {
    TDR readType = withType ? TDR() : *type;
    if (withType) {
      // The description is read ahead to learn the type; values standing for variants are
      // read whole, as variants, and handed over below.
      KoVariantPtr variant;
      bool wasVariant = false;
      // A read failure other than out of memory is reported as kStatusBadFlex.
      if (const int32_t status = reader.CompleteItem(items, flags, 0, &variant, &wasVariant); status != 0)
        return status == kStatusOutOfMemory ? status : kStatusBadFlex;
      // A variant item, or a value with attributes, stays a variant: unwrapped, the attributes
      // would be lost.
      const bool keepsVariant = wasVariant || variant->GetAttributeCount() != 0;
      readType = keepsVariant ? GetKoVariantTD() : variant->GetType();
      // Existing data must be of the type read; this is checked before anything is replaced.
      if (type != nullptr && withData && data != nullptr && *data != nullptr && type->IsSameAs(readType) == 0)
        return reader.Fail(__LINE__, "Flex data packet holds another type than the data given");
      if (withData) {
        GenericAutoKoDataPtr fresh(readType);
        uint8_t* target = static_cast<uint8_t*>(*data);
        if (target == nullptr) {
          // Without data given, a fresh default datum of the read type is made, handed over only
          // on success.
          if (const int32_t status = fresh.Init(); status != kStatusNoError) return status;
          target = static_cast<uint8_t*>(fresh.data());
        }
        // A variant kept whole replaces the slot's old variant, stored null when empty; otherwise
        // the variant's value goes into the target through GetContentsInplace, and a void type
        // leaves the target untouched.
        if (keepsVariant) {
          auto* old = Load<KoVariant*>(target);
          if (old != nullptr) old->Release();
          Store(target, variant->IsEmpty() ? nullptr : variant.release());
        } else if (readType.IsVoid() == 0 && variant->GetContentsInplace(target, readType, 0) != kStatusNoError) {
          return kStatusBadFlex;
        }
        // The fresh datum goes to the caller only when the caller gave none.
        if (*data == nullptr) *data = fresh.ReleasePtr();
      }
      // The type is reported even for a description-only read.
      if (type != nullptr) *type = readType;
      return kStatusNoError;
    }
    GenericAutoKoDataPtr fresh(readType);
    uint8_t* target = static_cast<uint8_t*>(*data);
    if (target == nullptr) {
      if (const int32_t status = fresh.Init(); status != kStatusNoError) return status;
      target = static_cast<uint8_t*>(fresh.data());
    }
    // Without a description, the data are read straight into the datum with the caller's type.
    if (const int32_t status = reader.Data(items, readType, target, flags, 0); status != 0) return status == kStatusOutOfMemory ? status : kStatusBadFlex;
    if (*data == nullptr) *data = fresh.ReleasePtr();
    return kStatusNoError;
  } catch (const CQXOverflowException&) {
    return kStatusBadFlex;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
}

// --- the variant's flex-data interface -----------------------------------------------------------

namespace {

using vellum_detail::LoadAt;
using vellum_detail::StoreAt;

// Only the four numeric forms count; a null type, or one FindTypeCode does not know, does not.
bool IsPlainNumber(const TD& type) {
  const TypeCodeInfo* info = type.IsNull() ? nullptr : FindTypeCode(type.GetTypeCode());
  if (info == nullptr) return false;
  return info->form == ValueForm::SignedInteger || info->form == ValueForm::UnsignedInteger || info->form == ValueForm::Float ||
         info->form == ValueForm::Complex;
}

// The array handle of an Array datum and its rank; null handle and 0 for anything else.
UHandle ArrayHandle(const KoVariant& v, int32_t* rank) {
  *rank = 0;
  // Anything but an Array datum with data gives null and rank 0.
  if (v.GetType().IsNull() || v.GetType().GetTypeCode() != Code(TypeCode::Array) || v.GetData() == nullptr) return nullptr;
  *rank = TDRArray(v.GetType().GetImpPtr(), 1).GetNumDims();
  const auto h = Load<UHandle>(v.GetData());
  // A handle too small for its dimension words is treated as absent.
  return h != nullptr && DSGetHandleSize(h) >= sizeof(int32_t) * static_cast<size_t>(std::max(*rank, 0)) ? h : nullptr;
}

}  // namespace

int32_t KoVariant::SetNumber(int16_t code, const void* value) {
  // A plain number is converted from the given code into the variant's own type, in place.
  if (IsPlainNumber(type_) && data_ != nullptr) return ConvertNum(code, value, type_.GetTypeCode(), data_);
  if (type_.IsKoVariant() != 0 && data_ != nullptr) {
    auto* inner = Load<KoVariant*>(data_);
    // A variant holding a variant has the number converted into the held one; the pointer is
    // stored back, since the conversion gets its address and may set it.
    const int32_t status = ConvertGDataToKoVariantEx(const_cast<void*>(value), MakeDefaultTDRForTypeCode(code), &inner, 0, 0, nullptr);
    Store(data_, inner);
    return status;
  }
  // Any other type refuses with kFlexStatusWrongType.
  return kFlexStatusWrongType;
}

int32_t KoVariant::GetNumber(int16_t code, void* value) const {
  // Converts from the variant's own type to the code asked for.
  if (IsPlainNumber(type_) && data_ != nullptr) return ConvertNum(type_.GetTypeCode(), data_, code, value);
  if (type_.IsKoVariant() != 0 && data_ != nullptr)
    return ConvertKoVariantToGData(Load<const KoVariant*>(data_), value, MakeDefaultTDRForTypeCode(code), 0);
  return kFlexStatusWrongType;
}

int32_t KoVariant::QueryInterface(const void*, void** object) {
  if (object != nullptr) *object = nullptr;
  return kFlexStatusFail;
}

int32_t KoVariant::SetBool(bool value) {
  uint8_t bit = value ? 1 : 0;
  // Only a Boolean type takes the value directly, stored as 0 or 1.
  if (type_.IsBool() != 0 && data_ != nullptr) {
    Store(data_, bit);
    return kStatusNoError;
  }
  if (type_.IsKoVariant() != 0 && data_ != nullptr) {
    auto* inner = Load<KoVariant*>(data_);
    const int32_t status = ConvertGDataToKoVariantEx(&bit, GetBoolTD(), &inner, 0, 0, nullptr);
    Store(data_, inner);
    return status;
  }
  return kFlexStatusWrongType;
}

int32_t KoVariant::GetBool(uint8_t* value) {
  if (value == nullptr) return kStatusBadArgument;
  // Only a Boolean type is read directly; any non-zero byte reads as 1.
  if (type_.IsBool() != 0 && data_ != nullptr) {
    *value = Load<uint8_t>(data_) != 0 ? 1 : 0;
    return kStatusNoError;
  }
  if (type_.IsKoVariant() != 0 && data_ != nullptr) return ConvertKoVariantToGData(Load<const KoVariant*>(data_), value, GetBoolTD(), 0);
  return kFlexStatusWrongType;
}

int32_t KoVariant::GetBool(bool* value) {
  uint8_t bit = 0;
  // A null pointer is refused before anything is read.
  const int32_t status = value != nullptr ? GetBool(&bit) : kStatusBadArgument;
  if (status == kStatusNoError) *value = bit != 0;
  return status;
}

int32_t KoVariant::SetI32(int32_t value) { return SetNumber(Code(TypeCode::Int32), &value); }
int32_t KoVariant::GetI32(int32_t* value) { return value != nullptr ? GetNumber(Code(TypeCode::Int32), value) : kStatusBadArgument; }
int32_t KoVariant::SetUI32(uint32_t value) { return SetNumber(Code(TypeCode::UInt32), &value); }
int32_t KoVariant::GetUI32(uint32_t* value) { return value != nullptr ? GetNumber(Code(TypeCode::UInt32), value) : kStatusBadArgument; }
int32_t KoVariant::SetI64(int64_t value) { return SetNumber(Code(TypeCode::Int64), &value); }
int32_t KoVariant::GetI64(int64_t* value) { return value != nullptr ? GetNumber(Code(TypeCode::Int64), value) : kStatusBadArgument; }
int32_t KoVariant::SetUI64(uint64_t value) { return SetNumber(Code(TypeCode::UInt64), &value); }
int32_t KoVariant::GetUI64(uint64_t* value) { return value != nullptr ? GetNumber(Code(TypeCode::UInt64), value) : kStatusBadArgument; }
int32_t KoVariant::SetF64(double value) { return SetNumber(Code(TypeCode::Float64), &value); }
int32_t KoVariant::GetF64(double* value) { return value != nullptr ? GetNumber(Code(TypeCode::Float64), value) : kStatusBadArgument; }
int32_t KoVariant::SetC32(const float* value) { return value != nullptr ? SetNumber(Code(TypeCode::Complex64), value) : kStatusBadArgument; }
int32_t KoVariant::GetC32(float* value) { return value != nullptr ? GetNumber(Code(TypeCode::Complex64), value) : kStatusBadArgument; }
int32_t KoVariant::SetC64(const double* value) { return value != nullptr ? SetNumber(Code(TypeCode::Complex128), value) : kStatusBadArgument; }
int32_t KoVariant::GetC64(double* value) { return value != nullptr ? GetNumber(Code(TypeCode::Complex128), value) : kStatusBadArgument; }

int32_t KoVariant::SetQXStr(IQXStr* text) {
  if (type_.GetTypeCode() != Code(TypeCode::String) || data_ == nullptr || type_.IsNull()) return kFlexStatusWrongType;
  if (text == nullptr) return kStatusBadArgument;
  auto h = Load<LStrHandle>(data_);
  const int32_t length = text->GetSize();
  // Empty text frees the string's handle and leaves null in the datum.
  if (length < 1) {
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
    Store(data_, LStrHandle{nullptr});
    return kStatusNoError;
  }
  KoSubString bytes;
  (void)bytes.Assign(text->GetReadPtr(), length);
  return KoDataPtr(type_, data_).SetString(bytes);
}

int32_t KoVariant::GetQXStr(IQXStr* text) {
  if (type_.IsNull() || type_.GetTypeCode() != Code(TypeCode::String) || data_ == nullptr) return kFlexStatusWrongType;
  if (text == nullptr) return kStatusBadArgument;
  KoSubString bytes;
  if (const int32_t status = KoDataPtr(type_, data_).GetString(&bytes); status != kStatusNoError) return status;
  // The destination is sized first, then filled; an empty string copies nothing.
  if (const int32_t status = text->SetSize(bytes.size(), false); status != kStatusNoError) return TranslateFlexStatus(status);
  if (bytes.size() > 0) std::memcpy(text->GetWritePtr(), bytes.data(), static_cast<size_t>(bytes.size()));
  return kStatusNoError;
}

int32_t KoVariant::GetQXBlob(IQXBlob*) {
  return !type_.IsNull() && type_.GetTypeCode() == Code(TypeCode::String) ? kStatusNoError : kFlexStatusWrongType;
}
int32_t KoVariant::GetQXBlob(IQXBlob* blob, int32_t) { return GetQXBlob(blob); }
int32_t KoVariant::GetQXBlob(IQXBlob* blob, int32_t, int32_t) { return GetQXBlob(blob); }
int32_t KoVariant::GetQXBlob(IQXBlob* blob, const int32_t*, int32_t) { return GetQXBlob(blob); }

int32_t KoVariant::SetFlexData(IFlexData* source) {
  if (source == nullptr) return kStatusBadArgument;
  CQXLBlob blob;
  // The flex data travel through a temporary blob whose handle its destructor disposes.
  if (const int32_t status = source->GetFlexDataStr(&blob); status != kStatusNoError) return status;
  return SetFlexDataStr(&blob);
}

int32_t KoVariant::GetFlexData(IFlexData* target) {
  if (target == nullptr) return kStatusBadArgument;
  CQXLBlob blob;
  if (const int32_t status = GetFlexDataStr(&blob); status != kStatusNoError) return status;
  return target->SetFlexDataStr(&blob);
}

int32_t KoVariant::SetFlexDataStr(IQXBlob* blob) {
  if (blob == nullptr) return kStatusBadArgument;
  if (!IsSane()) return kStatusBadArgument;
  // Reads straight from the blob's bytes; flexOption_ picks the padding rule in both directions.
  const int32_t status = ReadVariantPacket(blob->GetPtr(), blob->GetSize(), this, flexOption_ != 0);
  // Out of memory is mapped to the flex interface's own status.
  return status == kStatusOutOfMemory ? kFlexStatusOutOfMemory : status;
}

int32_t KoVariant::GetFlexDataStr(IQXBlob* blob) { return WriteVariantPacket(*this, blob, flexOption_ != 0); }

int32_t KoVariant::GetTopType() { return static_cast<int32_t>(FlexTopTypeOf(type_)); }

int32_t KoVariant::GetNumDims() {
  if (type_.IsNull() || type_.GetTypeCode() != Code(TypeCode::Array)) return 0;
  return TDRArray(type_.GetImpPtr(), 1).GetNumDims();
}

// 0 for a non-array, a missing handle, a rank out of range, or a count that overflows or passes
// int32.
int32_t KoVariant::GetTotalEltCount() {
  int32_t rank = 0;
  const UHandle h = ArrayHandle(*this, &rank);
  if (h == nullptr) return 0;
  std::array<int32_t, kFlexMaxRank> dims{};
  if (rank < 1 || rank > kFlexMaxRank) return 0;
  std::memcpy(dims.data(), *h, sizeof(int32_t) * static_cast<size_t>(rank));
  int32_t overflow = 0;
  const int64_t count = NArrayElts(rank, dims.data(), &overflow);
  return overflow != 0 || count > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(count);
}

int32_t KoVariant::GetDimSize(int32_t index) {
  const int32_t rank = GetNumDims();
  // -1 for an index outside the rank; 0 when the array has no usable handle.
  if (index < 0 || index >= rank) return -1;
  int32_t heldRank = 0;
  const UHandle h = ArrayHandle(*this, &heldRank);
  return h != nullptr ? LoadAt<int32_t>(*h + sizeof(int32_t) * static_cast<size_t>(index)) : 0;
}

int32_t KoVariant::GetAttribute(const char*, IFlexData** value) {
  if (value != nullptr) *value = nullptr;
  return kFlexStatusFail;
}
int32_t KoVariant::GetAttribute(int32_t, IQXStr*, IFlexData** value) { return GetAttribute(nullptr, value); }
int32_t KoVariant::GetAttributeItr(void** iterator) {
  if (iterator != nullptr) *iterator = nullptr;
  return kFlexStatusFail;
}

int32_t KoVariant::GetPath(IQXStr* text) {
  if (type_.IsNull() || type_.GetTypeCode() != Code(TypeCode::Path) || data_ == nullptr) return kFlexStatusWrongType;
  if (text == nullptr) return kStatusBadArgument;
  const auto path = Load<Path>(data_);
  std::string joined;
  int32_t pathType = kNotAPath;
  if (path != nullptr && FGetPathType(path, &pathType) == kStatusNoError && pathType != kNotAPath) {
    for (size_t i = 0; i < path->names.size(); ++i) {
      // Names are joined with '/', with a leading '/' for an absolute path: absolute {"a", "b"}
      // gives "/a/b" and relative gives "a/b".
      if (i > 0 || pathType == kAbsPath) joined.push_back('/');
      for (const char c : path->names[i]) joined.push_back(c);
    }
  }
  if (const int32_t status = text->SetSize(static_cast<int32_t>(joined.size()), false); status != kStatusNoError) return TranslateFlexStatus(status);
  if (!joined.empty()) std::memcpy(text->GetWritePtr(), joined.data(), joined.size());
  return kStatusNoError;
}

int32_t HarrowFlexToKoVar(const void* bytes, int32_t length, KoVariant** slot) {
  if (bytes == nullptr || length <= 0 || slot == nullptr) return kStatusBadArgument;
  // A given variant must be sane; a null slot gets a new one.
  if (*slot != nullptr && !(*slot)->IsSane()) return kStatusBadArgument;
  const bool made = *slot == nullptr;
  if (made && (*slot = KoVariant::Create()) == nullptr) return kStatusOutOfMemory;
  // The blob borrows the caller's bytes without owning them; reading only uses GetPtr and GetSize,
  // so it never grows.
  CQXLBlobNoDispose blob(const_cast<uint8_t*>(static_cast<const uint8_t*>(bytes)), length);
  const int32_t status = (*slot)->SetFlexDataStr(&blob);
  // A variant made here goes through ReleaseIfEmpty.
  if (made) ReleaseIfEmpty(slot);
  return TranslateFlexStatus(status);
}

int32_t KoVarToHarrowFlex(KoVariant* v, void** bytes, int32_t* length) {
  if (v == nullptr || !v->IsSane() || bytes == nullptr || length == nullptr) return kStatusBadArgument;
  CQXLBlobNoDispose blob;
  const int32_t status = v->GetFlexDataStr(&blob);
  const int32_t size = blob.GetSize();
  // The bytes are taken from the blob before the status is checked, so a failed write's buffer is
  // disposed of here.
  uint8_t* made = blob.Release();
  if (status != kStatusNoError) {
    DSDisposePtr(made);
    return TranslateFlexStatus(status);
  }
  // A successful write that yields no bytes counts as out of memory.
  if (made == nullptr) return kStatusOutOfMemory;
  *bytes = made;
  *length = size;
  return kStatusNoError;
}

int32_t FlattenToVIFlexDataDLL(IFlexData** source, LStrHandle* out) {
  if (source == nullptr || *source == nullptr || out == nullptr) return kStatusBadArgument;
  CQXLBlob blob;
  if (const int32_t status = (*source)->GetFlexDataStr(&blob); status != kStatusNoError) return TranslateFlexStatus(status);
  auto raw = reinterpret_cast<UHandle>(*out);
  // The packet is copied into the caller's handle through DSCopyHandle; *out changes only on
  // success.
  const int32_t status = DSCopyHandle(&raw, reinterpret_cast<UHandle>(blob.GetLStrHandle()));
  if (status == kStatusNoError) *out = reinterpret_cast<LStrHandle>(raw);
  return TranslateFlexStatus(status);
}
