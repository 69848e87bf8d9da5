// Numbers: the integer, floating and complex kinds with their enumeration, units and flag byte;
// compatibility, conversion and comparison of their values; their handles, factories, shared
// defaults and the representation and event-type enumerations.
#include "source/families/TDNumeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXStrings.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoCMutate.h"
#include "source/streams/KoDataReader.h"
#include "source/streams/TDDataStreams.h"

// Names the module under which this file's debug reports and refused-conversion reports are filed.
VELLUM_DIAGNOSTIC_MODULE("TDNumeric");

namespace {

// Floating and complex kinds take plus and minus infinity as their range, so RangeMinF64 and
// RangeMaxF64 of a double come back as -inf and +inf rather than a finite bound.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The constants of each basic numeric kind, in code order (index = code - 1).
struct BasicNumericInfo {
  TypeCode code;
  // Bits of one whole value. For a complex kind this is twice realPartWordLength: Complex128 has
  // 128 here and 64 in the next field.
  uint32_t wordLength;
  uint32_t realPartWordLength;
  bool isSigned;
  double rangeMin;
  double rangeMax;
  const char* debugName;
  // Position of the kind's item in kRepresentationItems. For example, Int8 has 5, which is "Byte",
  // and UInt16 has 7, which is "Unsigned Word".
  int32_t representationIndex;
  // Returned by DecimalDigitsForAutoPrecisionOfCode even when autoPrecisionSupported is false.
  int32_t autoPrecisionDigits;
  // False only for the two 64-bit integers. Their digit count is still returned, but a "Not yet
  // supported" report is logged first.
  bool autoPrecisionSupported;
  // Copied into the KoNumPrec table. CmpTD treats two different integer kinds of equal rank as a
  // minor difference: Int16 and UInt16 both have rank 1.
  uint8_t precisionRank;
  // Getter of the kind's shared default descriptor. It is registered for the plain code and for
  // the modifier code.
  DefaultTypeGetter defaultGetter;
};

// Rows must stay in type-code order: FindBasicNumeric reaches a row by base code minus one, and
// gAnnounced pairs row i with factory i.
const BasicNumericInfo kBasicNumerics[] = {
    {TypeCode::Int8, 8, 8, true, -128.0, 127.0, "int8", 5, 3, true, 0, &GetiB},
    {TypeCode::Int16, 16, 16, true, -32768.0, 32767.0, "int16", 4, 5, true, 1, &GetiW},
    {TypeCode::Int32, 32, 32, true, -2147483648.0, 2147483647.0, "int32", 3, 10, true, 2, &GetiL},
    {TypeCode::Int64, 64, 64, true, -9223372036854775808.0, 9223372036854775807.0, "int64", 12, 20, false, 3,
     &GetiQ},
    {TypeCode::UInt8, 8, 8, false, 0.0, 255.0, "uInt8", 8, 3, true, 0, &GetuB},
    {TypeCode::UInt16, 16, 16, false, 0.0, 65535.0, "uInt16", 7, 5, true, 1, &GetuW},
    {TypeCode::UInt32, 32, 32, false, 0.0, 4294967295.0, "uInt32", 6, 10, true, 2, &GetuL},
    {TypeCode::UInt64, 64, 64, false, 0.0, 18446744073709551615.0, "uInt64", 13, 20, false, 3, &GetuQ},
    {TypeCode::Float32, 32, 32, true, -kInfinity, kInfinity, "single", 2, 6, true, 0, &GetfS},
    {TypeCode::Float64, 64, 64, true, -kInfinity, kInfinity, "double", 1, 13, true, 1, &GetfD},
    {TypeCode::FloatExt, 128, 128, true, -kInfinity, kInfinity, "float extended", 0, 13, true, 2, &GetfX},
    {TypeCode::Complex64, 64, 32, true, -kInfinity, kInfinity, "complex single", 11, 6, true, 0, &GetcS},
    {TypeCode::Complex128, 128, 64, true, -kInfinity, kInfinity, "complex double", 10, 13, true, 1, &GetcD},
    {TypeCode::ComplexExt, 256, 128, true, -kInfinity, kInfinity, "complex extended", 9, 13, true, 2, &GetcX},
};
// Upper bound of the base codes FindBasicNumeric accepts. The static_assert below keeps it equal
// to the table's row count.
constexpr int32_t kNumBasicNumerics = 14;
static_assert(std::size(kBasicNumerics) == kNumBasicNumerics);

// Fixed point is not a basic numeric, so it has no row in kBasicNumerics. Its representation item,
// "Fixed-Point", is reached through this index instead.
constexpr int32_t kFixedPointRepresentationIndex = 14;

// Whether converting from a code (row) into a code (column) may lose information, for the codes
// Void to ComplexExt.
constexpr uint8_t kLossy[15][15] = {
    // V I8 I16 I32 I64 U8 U16 U32 U64 F32 F64 FX C64 C128 CX  (destination)
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // Void
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},  // Int8
    {0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},  // Int16
    {0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0},  // Int32
    {0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // Int64
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // UInt8
    {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // UInt16
    {0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0},  // UInt32
    {0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},  // UInt64
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},  // Float32
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0},  // Float64
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0},  // FloatExt
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},  // Complex64
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},  // Complex128
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},  // ComplexExt
};

// NumBaseCode strips the modifier first, so a code with an enumeration or units finds the plain
// kind's row. Void (0), fixed point and any base above 14 give null.
const BasicNumericInfo* FindBasicNumeric(int32_t code) {
  const int32_t base = NumBaseCode(code);
  if (base < 1 || base > kNumBasicNumerics) return nullptr;
  return &kBasicNumerics[base - 1];
}

// A code without a row falls back to the Int8 row, so the kind-constant getters below never
// dereference null. For a code that is not basic, however, they report Int8's constants.
const BasicNumericInfo& InfoOf(int32_t code) {
  const BasicNumericInfo* info = FindBasicNumeric(code);
  return info != nullptr ? *info : kBasicNumerics[0];
}

// The enumeration and units tests are plain ranges of type codes. The factories and CmpTD use them
// to decide whether a descriptor carries an enumeration or units member.
bool IsEnumCode(int32_t code) { return code >= 0x15 && code <= 0x17; }
bool IsUnitsCode(int32_t code) { return code >= 0x19 && code <= 0x1E; }
// Codes 1 to 30: the integers, floating and complex kinds with their modifiers.
bool IsBasicNumericCode(int32_t code) { return static_cast<uint8_t>(code - 1) <= 29; }

// Reports with this helper's own __LINE__, so every refused conversion in the file is reported
// from the same place.
void ReportConversionRefused(const TDImp* dst, const TDImp& src) {
  ReportConversionCodes(kDiagnosticModule, __LINE__, dst, src);
}

// Gives the basic-numeric view only after the descriptor's own predicate agrees. Null input gives
// null, which lets callers chain calls without a separate null check.
const TDBasicNumericImp* AsBasicNumeric(const TDImp* type) {
  return type != nullptr && type->IsBasicNumeric() != 0 ? static_cast<const TDBasicNumericImp*>(type) : nullptr;
}

// Same pattern as AsBasicNumeric, but it admits every numeric kind that answers IsNumeric.
const TDNumericImp* AsNumeric(const TDImp* type) {
  return type != nullptr && type->IsNumeric() != 0 ? static_cast<const TDNumericImp*>(type) : nullptr;
}

// Items are length-prefixed strings whose first byte is the count. Two nulls are the same item;
// one null against a string is not. For example, "\3abc" and "\3abd" differ in their last byte.
bool SameItem(const uint8_t* a, const uint8_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// Whether the items at the indices both lists have, from the last down to `lowest`, differ.
bool ItemsDiffer(const TDEnumImp& a, const TDEnumImp& b, uint32_t lowest) {
  // Only the indices that both lists have are compared. Lists "A,B" and "A,B,C" therefore do not
  // differ here; callers compare the counts separately.
  const uint32_t common = std::min(a.GetNumStrings(), b.GetNumStrings());
  // Counts down from `common` to lowest+1, so the unsigned index never wraps. With an empty list
  // the loop does not run, and the answer is false.
  for (uint32_t i = common; i > lowest; --i) {
    if (!SameItem(a.GetEltPStr(i - 1), b.GetEltPStr(i - 1))) return true;
  }
  return false;
}

// The largest power of two that divides `size`; at least 1.
int32_t LowestSetBit(int32_t size) { return size > 0 ? (size & -size) : 1; }

// Builds a named UInt32 whose enumeration holds `items` in order. A failure at any step, whether
// allocation, reservation, append or name, returns a null descriptor.
TDImpPtr MakeEnumeratedUInt32(const char* name, const char* const* items, size_t count) {
  TDEnumImpPtr enumeration = MakeCounted<TDEnumImp>();
  // A fresh enumeration without a string list cannot take items, so construction stops here.
  if (!enumeration || !enumeration->HasList()) return TDImpPtr();
  if (enumeration->ReserveStringCount(static_cast<uint32_t>(count)) != kStatusNoError) return TDImpPtr();
  for (size_t i = 0; i < count; ++i) {
    const auto* text = reinterpret_cast<const uint8_t*>(items[i]);
    // Each item is appended by its strlen, without the terminator, which matches the
    // length-prefixed form that SameItem compares.
    if (enumeration->AppendString(text, std::strlen(items[i])) != kStatusNoError) return TDImpPtr();
  }
  TDNameImpPtr label = TDNameImp::Make(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  if (!label) return TDImpPtr();
  // The enumerated number carries no typedef link, only its name and its items.
  return MakeCounted<TDUInt32Imp>(label, TDTypedefImpPtr(), enumeration);
}

// The order of this list defines the representation indices: representationIndex in kBasicNumerics
// and kFixedPointRepresentationIndex (14) both point into it.
constexpr const char* kRepresentationItems[] = {
    "Extended Precision", "Double Precision", "Single Precision", "Long",          "Word",
    "Byte",               "Unsigned Long",    "Unsigned Word",    "Unsigned Byte", "Complex Extended",
    "Complex Double",     "Complex Single",   "Quad",             "Unsigned Quad", "Fixed-Point",
};

// Items of the shared "Event Type" enumeration that GetEventTypeTD builds. A value of that
// enumeration is an index into this list.
constexpr const char* kEventTypeItems[] = {
    "Null", "Timeout", "App Instance Close", "App Instance Close?", "Cell Edit", "Cell Edit?", "Cursor Grab",
    "Cursor Grab?", "Cursor Move", "Cursor Release", "Data Change", "Direction Change", "Display State Change",
    "Drag Ended", "Drag Enter", "Drag Leave", "Drag Over", "Drag Source Update", "Drag Starting",
    "Drag Starting?", "Drop", "Exec State Change", "Key Down", "Key Down?", "Key Repeat", "Key Repeat?", "Key Up",
    "Listbox Double Click", "Menu Activation?", "Menu Selection (App)", "Menu Selection? (App)",
    "Menu Selection (User)", "Mouse Down", "Mouse Down?", "Mouse Enter", "Mouse Leave", "Mouse Move", "Mouse Up",
    "QX Security User Change (App)", "Pane Size", "Panel Close", "Panel Close?", "Panel Resize",
    "Plot Attribute Change", "Scale Range Change", "Shortcut Menu Activation?", "Shortcut Menu Selection (App)",
    "Shortcut Menu Selection? (App)", "Shortcut Menu Selection (User)", "Tree Double Click", "Tree Drag",
    "Tree Drag?", "Tree Drop", "Tree Drop?", "Tree Item Close", "Tree Item Close?", "Tree Item Open",
    "Tree Item Open?", "Value Change",
};
// Holds the item count at 59, so adding or removing an item fails to compile until the count here
// is changed with it.
static_assert(std::size(kEventTypeItems) == 59);

// An event enumeration of this many items, converted into the "Event Type" enumeration, is
// mapped by the host's procedure rather than by name.
constexpr uint32_t kEventEnumMinItems = 12;
// With kEventEnumMinItems this bounds the source list sizes, 12 to 22 inclusive, that are offered
// to the host's procedure.
constexpr uint32_t kEventEnumMaxItems = 22;
// Source values of 23 or more are never passed to the host's procedure; they fall back to matching
// by name.
constexpr uint32_t kEventEnumValueLimit = 23;

// Streams older than this version carry no flag byte after a number's members.

template <TypeCode kCode>
const TDR& SharedDefault() {
  // Each instantiation has its own function-local entry, so each kind gets exactly one shared
  // descriptor. SharedGlobalType creates it on first use from the lambda.
  static GlobalTypeEntry entry;
  // The default is a bare descriptor of the kind: no name, enumeration, units or flag byte set.
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDBasicNumericKindImp<kCode>>()); });
}

// One factory type per kind. The template parameter fixes both the descriptor class created and
// which members can be read for it.
template <TypeCode kCode>
class BasicNumericFactory final : public TDTypeFactory {
 public:
  // Create always writes through its status pointer, so a local takes the status and the caller's
  // pointer is optional.
  TDImpPtr CreateTD(TDDataReader* reader, uint16_t typeCode, int32_t* status) const override {
    int32_t result = kStatusNoError;
    TDImpPtr type = Create(reader, typeCode, &result);
    if (status != nullptr) *status = result;
    return type;
  }

  // Whatever the argument, unflattening starts from the shared default of the plain kind, obtained
  // through the kind's row in kBasicNumerics.
  TDImpPtr CreateUnflattenHandler(int16_t) const override {
    return InfoOf(static_cast<int32_t>(kCode)).defaultGetter().GetImpPtr();
  }

 private:
  // An empty descriptor; with a reader, the members the code announces and the flag byte are
  // read into it.
  static TDImpPtr Create(TDDataReader* reader, uint16_t typeCode, int32_t* status) {
    // The descriptor is created first. Members read from the stream are then attached to it one by
    // one.
    auto type = MakeCounted<TDBasicNumericKindImp<kCode>>();
    if (!type) {
      *status = kStatusOutOfMemory;
      return TDImpPtr();
    }
    // Without a reader the caller gets the empty descriptor, with no enumeration, no units and the
    // flag byte as constructed.
    if (reader == nullptr) return TDImpPtr(type);
    // The branch is compiled only for kinds whose modifier is an enumeration. At run time, the
    // code check below still lets the plain code of such a kind read nothing.
    if constexpr (ModifierOf(kCode) == NumericModifier::kEnum) {
      if (IsEnumCode(typeCode)) {
        TDEnumImpPtr enumeration = MakeCounted<TDEnumImp>();
        *status = enumeration ? enumeration->UnFlatten(reader) : kStatusOutOfMemory;
        // A failed read of the enumeration returns null with the reader's status. Nothing else is
        // read from the stream after that.
        if (*status != kStatusNoError) return TDImpPtr();
        type->SetEnumImpPtr(enumeration);
      }
    }
    if constexpr (ModifierOf(kCode) == NumericModifier::kUnits) {
      if (IsUnitsCode(typeCode)) {
        TDUnitsImpPtr units = MakeCounted<TDUnitsImp>();
        *status = units ? units->UnFlatten(reader) : kStatusOutOfMemory;
        if (*status != kStatusNoError) return TDImpPtr();
        type->SetUnits(units);
      }
    }
    // Read order must stay enumeration, units, then flag byte, mirroring FlattenTDPartsForSaving.
    // The flag byte is read only when VersionShouldMutate says the stream is not older than
    // kNumFlagsVersion.
    if (!VersionShouldMutate(reader->GetVersion(), kNumFlagsVersion)) {
      uint8_t numFlags = 0;
      *status = reader->ReadU8(&numFlags);
      if (*status != kStatusNoError) return TDImpPtr();
      // SetNumFlags also drops the cached hash, because the flag byte enters ComputeHashValue.
      type->SetNumFlags(numFlags);
    }
    return TDImpPtr(type);
  }
};

// Long-lived factory objects. gAnnounced hands their addresses to the type service, so they must
// outlive every announcement.
BasicNumericFactory<TypeCode::Int8> gInt8Factory;
BasicNumericFactory<TypeCode::Int16> gInt16Factory;
BasicNumericFactory<TypeCode::Int32> gInt32Factory;
BasicNumericFactory<TypeCode::Int64> gInt64Factory;
BasicNumericFactory<TypeCode::UInt8> gUInt8Factory;
BasicNumericFactory<TypeCode::UInt16> gUInt16Factory;
BasicNumericFactory<TypeCode::UInt32> gUInt32Factory;
BasicNumericFactory<TypeCode::UInt64> gUInt64Factory;
BasicNumericFactory<TypeCode::Float32> gFloat32Factory;
BasicNumericFactory<TypeCode::Float64> gFloat64Factory;
BasicNumericFactory<TypeCode::FloatExt> gFloatExtFactory;
BasicNumericFactory<TypeCode::Complex64> gComplex64Factory;
BasicNumericFactory<TypeCode::Complex128> gComplex128Factory;
BasicNumericFactory<TypeCode::ComplexExt> gComplexExtFactory;

// Announced as the library loads; the service registers them in this order at start. A kind
// that shows a member in its code is registered for both codes.
const bool gAnnounced = [] {
  // Must list the factories in the same order as the rows of kBasicNumerics, because factories[i]
  // is announced under kBasicNumerics[i].code.
  TDTypeFactory* const factories[kNumBasicNumerics] = {
      &gInt8Factory,    &gInt16Factory,   &gInt32Factory,    &gInt64Factory,     &gUInt8Factory,
      &gUInt16Factory,  &gUInt32Factory,  &gUInt64Factory,   &gFloat32Factory,   &gFloat64Factory,
      &gFloatExtFactory, &gComplex64Factory, &gComplex128Factory, &gComplexExtFactory,
  };
  // Orders start at 13 and advance once per announced code. A kind with a modifier takes two
  // consecutive orders, which pushes every later kind up by one.
  int32_t order = 13;
  for (int32_t i = 0; i < kNumBasicNumerics; ++i) {
    const TypeCode code = kBasicNumerics[i].code;
    const auto base = static_cast<uint16_t>(code);
    AnnounceTypeFactory(order++, base, factories[i]);
    RegisterDefaultTypeGetter(base, kBasicNumerics[i].defaultGetter);
    // The default of a code with the modifier is the plain kind's.
    if (ModifierOf(code) != NumericModifier::kNone) {
      // The modifier code is the base code with bit 0x10 set. It gets the same factory, which
      // reads the member only when it sees that code.
      AnnounceTypeFactory(order++, base | 0x10, factories[i]);
      RegisterDefaultTypeGetter(base | 0x10, kBasicNumerics[i].defaultGetter);
    }
  }
  // The value only forces the lambda to run once, during static initialization of this file.
  return true;
}();

// Returning 1 at the first descriptor with an enumeration stops the traversal. TDContainsEnum then
// sees that nonzero result as "found".
TDTraverseValue VisitForEnum(const TDR& type, void*) { return type.HasEnum() != 0 ? 1 : kTraverseContinue; }

}  // namespace

// --- TDNumericImp --------------------------------------------------------------------------------

bool TDNumericImp::ConversionIsLossless(const TDImp* dst) const {
  // Anything not numeric is lossy. Within numbers, the test depends on whether the values are
  // complex, integer or floating.
  const TDNumericImp* to = AsNumeric(dst);
  if (to == nullptr) return false;
  if (IsComplex() != 0 || to->IsComplex() != 0) {
    // Complex goes only into complex of at least the same width: Complex64 into Complex128 is
    // lossless. A real number into complex, or complex into a real, counts as lossy.
    return IsComplex() != 0 && to->IsComplex() != 0 && WordLength() <= to->WordLength();
  }
  if (IsFloat() == 0 && to->IsFloat() == 0) {
    // Integers by range and step. Int8 into Int16 passes (-128 ≥ -32768, 127 ≤ 32767, and the
    // steps are equal at 1). UInt8 into Int8 fails because 255 > 127.
    return RangeMin() >= to->RangeMin() && RangeMax() <= to->RangeMax() && Delta() >= to->Delta();
  }
  // Mixed integer and float fall through to here. An integer source has IsFloat 0, so integer into
  // float, or float into integer, is always lossy.
  return IsFloat() != 0 && to->IsFloat() != 0 && WordLength() <= to->WordLength();
}

// Numeric kinds without their own units storage refuse units. The basic numbers override both
// SetUnits and RemoveUnits.
int32_t TDNumericImp::SetUnits(const TDUnitsImpPtr&) { return kStatusNullHandle; }

int32_t TDNumericImp::RemoveUnits() { return kStatusNullHandle; }

// Mask bit 0x1 copies the name and the no-select flag; bit 0x2 copies the typedef link. The result
// is 1 when bit 0x2 is set, otherwise the value of bit 0x1, whether or not `src` actually had
// those members.
int32_t TDNumericImp::CopyAttributes(const TDImp* src, uint32_t mask) {
  if (src == nullptr || src->IsNumeric() == 0) return 0;
  // Members of a writable descriptor stay private: what comes from `src` is copied.
  if ((mask & 0x1) != 0) {
    if (const TDNameImpPtr& name = src->GetNameImpPtr()) {
      if (TDNameImpPtr copy = name->CloneOrCheckOut()) SetNameImpPtr(copy);
    }
    if ((src->Flags() & kTDFlagNoSelect) != 0) {
      SetFlagBits(kTDFlagNoSelect);
      // The flags take part in identity, so the cached hash is dropped once a flag bit changes.
      ClearHashValid();
    }
  }
  if ((mask & 0x2) != 0) {
    if (const TDTypedefImpPtr& link = src->GetTypedefImpPtr()) {
      if (TDTypedefImpPtr copy = link->CloneOrCheckOut()) SetTypedefImpPtr(copy);
    }
    return 1;
  }
  return static_cast<int32_t>(mask & 0x1);
}

// --- TDBasicNumericImp: identity -----------------------------------------------------------------

int32_t TDBasicNumericImp::ComputeHashValue() const {
  // Members are summed as uint32_t so that a large total wraps instead of overflowing a signed
  // value. The flag byte is added too, so descriptors that differ only in flags hash apart.
  uint32_t hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (enum_) hash += static_cast<uint32_t>(enum_->GetHashValue());
  if (units_) hash += static_cast<uint32_t>(units_->GetHashValue());
  hash += numFlags_;
  return static_cast<int32_t>(hash);
}

// Identity of the pointer decides at once. Otherwise the common members must match first, then
// enumeration and units presence and contents, and finally the flag byte.
int32_t TDBasicNumericImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (TDImp::IsSameAs(other) == 0) return 0;
  const TDBasicNumericImp* that = AsBasicNumeric(&other);
  if (that == nullptr) return 0;
  if (HasEnum() != that->HasEnum() || HasUnits() != that->HasUnits()) return 0;
  // Presence was matched just above, so when this descriptor has an enumeration the other one has
  // one to compare against too.
  if (enum_ && enum_->IsEqual(*that->enum_) == 0) return 0;
  if (units_ && units_->IsEqual(*that->units_) == 0) return 0;
  return numFlags_ == that->numFlags_ ? 1 : 0;
}

// The base copies the common members into `target` first. The numeric members are then rebuilt on
// the copy.
int32_t TDBasicNumericImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  if (status != kStatusNoError) return status;
  auto& copy = static_cast<TDBasicNumericImp&>(*target);
  copy.numFlags_ = numFlags_;
  // The copy's own enumeration and units are dropped before cloning, so a copy of a descriptor
  // without them ends up without them too.
  copy.enum_.Free();
  copy.units_.Free();
  copy.ClearHashValid();
  if (enum_) {
    copy.enum_ = enum_->CloneOrCheckOut();
    // A failed clone leaves that member empty and reports out of memory. Members already copied
    // stay on the copy.
    if (!copy.enum_) return kStatusOutOfMemory;
  }
  if (units_) {
    copy.units_ = units_->CloneOrCheckOut();
    if (!copy.units_) return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

// Unlike MemberCloneOrCheckOut, the copy's enumeration and units are replaced only when this
// descriptor has them.
int32_t TDBasicNumericImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  if (status != kStatusNoError) return status;
  auto& copy = static_cast<TDBasicNumericImp&>(*target);
  copy.numFlags_ = numFlags_;
  copy.ClearHashValid();
  if (enum_) {
    copy.enum_ = enum_->CheckIn();
    if (!copy.enum_) return kStatusOutOfMemory;
  }
  if (units_) {
    copy.units_ = units_->CheckIn();
    if (!copy.units_) return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

// Orders by enumeration presence, then enumeration contents, then units presence, then units
// contents, then the flag byte. A descriptor with an enumeration sorts after one without, since 1
// - 0 is positive.
int32_t TDBasicNumericImp::CompareForSorting(const TDImp* other) const {
  const TDBasicNumericImp* that = AsBasicNumeric(other);
  // A descriptor that is not a basic numeric is reported as equal here.
  if (that == nullptr) return 0;
  int32_t difference = HasEnum() - that->HasEnum();
  if (difference != 0) return difference;
  if (enum_ && that->enum_) {
    difference = enum_->CompareForSorting(*that->enum_);
    if (difference != 0) return difference;
  }
  difference = HasUnits() - that->HasUnits();
  if (difference != 0) return difference;
  if (units_ && that->units_) {
    difference = units_->CompareForSorting(*that->units_);
    if (difference != 0) return difference;
  }
  // The flag byte is part of identity, so two different types never sort as the same.
  return static_cast<int32_t>(numFlags_) - static_cast<int32_t>(that->numFlags_);
}

// Every setter of a member drops the cached hash, because ComputeHashValue reads that member.
void TDBasicNumericImp::SetEnumImpPtr(const TDEnumImpPtr& enumeration) {
  enum_ = enumeration;
  ClearHashValid();
}

void TDBasicNumericImp::SetNumFlags(uint8_t numFlags) {
  numFlags_ = numFlags;
  ClearHashValid();
}

int32_t TDBasicNumericImp::SetUnits(const TDUnitsImpPtr& units) {
  units_ = units;
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDBasicNumericImp::RemoveUnits() {
  units_.Free();
  ClearHashValid();
  return kStatusNoError;
}

// --- TDBasicNumericImp: kind constants -----------------------------------------------------------

int32_t TDBasicNumericImp::IsInteger() const { return NumClass(GetTypeCode()) == kNumClassInteger ? 1 : 0; }

// Complex counts as floating, so IsFloat is 1 for all six floating and complex kinds.
// IsFractional, below, is 1 only for the three reals.
int32_t TDBasicNumericImp::IsFloat() const {
  const int32_t numClass = NumClass(GetTypeCode());
  return numClass == kNumClassReal || numClass == kNumClassComplex ? 1 : 0;
}

int32_t TDBasicNumericImp::IsComplex() const { return NumClass(GetTypeCode()) == kNumClassComplex ? 1 : 0; }

int32_t TDBasicNumericImp::IsFractional() const { return NumClass(GetTypeCode()) == kNumClassReal ? 1 : 0; }

int32_t TDBasicNumericImp::IsSigned() const { return InfoOf(GetTypeCode()).isSigned ? 1 : 0; }

uint32_t TDBasicNumericImp::WordLength() const { return InfoOf(GetTypeCode()).wordLength; }

// Integers report their full word length as integer bits; floating and complex kinds report 0.
int16_t TDBasicNumericImp::IntegerWordLength() const {
  return IsInteger() != 0 ? static_cast<int16_t>(WordLength()) : int16_t{0};
}

uint32_t TDBasicNumericImp::RealPartWordLength() const { return InfoOf(GetTypeCode()).realPartWordLength; }

double TDBasicNumericImp::RangeMinF64() const { return InfoOf(GetTypeCode()).rangeMin; }

double TDBasicNumericImp::RangeMaxF64() const { return InfoOf(GetTypeCode()).rangeMax; }

// Floating kinds give their double range, which is -infinity. Integers build an exact fixed-point
// value whose word length and integer word length are both the kind's bits: 0 for UInt16, smin(16)
// for Int16.
vellum::FXP TDBasicNumericImp::RangeMin() const {
  if (IsInteger() == 0) return vellum::FXP(RangeMinF64());
  const int wl = static_cast<int>(WordLength());
  if (IsSigned() == 0) return vellum::FXP(uint64_t{0}, wl, wl, false);
  return vellum::FXP(vellum::FXP::smin(wl), wl, wl);
}

// Mirrors RangeMin: umax(16) for UInt16 and smax(16) for Int16, while floating kinds give
// +infinity.
vellum::FXP TDBasicNumericImp::RangeMax() const {
  if (IsInteger() == 0) return vellum::FXP(RangeMaxF64());
  const int wl = static_cast<int>(WordLength());
  if (IsSigned() == 0) return vellum::FXP(vellum::FXP::umax(wl), wl, wl, false);
  return vellum::FXP(vellum::FXP::smax(wl), wl, wl);
}

// The step between neighbouring values: 1 for integers and 0 for floating kinds.
// ConversionIsLossless requires the source step to be no finer than the destination's.
vellum::FXP TDBasicNumericImp::Delta() const {
  return IsInteger() != 0 ? vellum::FXPOne_() : vellum::FXPZero_();
}

// The highest bit position of an integer, for example 31 for Int32. Floating kinds give 0.
int16_t TDBasicNumericImp::MaxBitPos() const {
  return IsFloat() != 0 ? int16_t{0} : static_cast<int16_t>(WordLength() - 1);
}

int32_t TDBasicNumericImp::DecimalDigitsForAutoPrecision() const {
  return DecimalDigitsForAutoPrecisionOfCode(GetTypeCode());
}

// --- TDBasicNumericImp: layout and data ----------------------------------------------------------

int32_t TDBasicNumericImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // A target platform supplies its own size for the code. Without one, the host's NumSize is used.
  const int32_t code = GetTypeCode();
  return platform != nullptr ? platform->NumericSize(code) : NumSize(code);
}

// The result is the largest power of two dividing the size. A size of 12 gives 4, and a size of 0
// or less gives 1.
int32_t TDBasicNumericImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  // A complex value is two of its component, and aligns like one.
  int32_t code = GetTypeCode();
  // Subtracting 3 moves a complex code to its component's code in table order, for example
  // Complex64 (12) to Float32 (9). The same holds with the modifier bit set.
  if (IsComplex() != 0) code -= 3;
  return LowestSetBit(platform != nullptr ? platform->NumericSize(code) : NumSize(code));
}

// Zeroes one value's bytes by the host size, not the platform size. Null data is ignored.
void TDBasicNumericImp::InitializeData(void* data) const {
  if (data != nullptr) ClearMem(data, static_cast<size_t>(NumSize(GetTypeCode())));
}

// A raw byte move of one value. The caller must ensure that both sides have this descriptor's code
// size.
void TDBasicNumericImp::CopyOneValue(const void* src, void* dst) const {
  MoveBlock(src, dst, static_cast<size_t>(NumSize(GetTypeCode())));
}

// Flags and context are ignored: a number has no nested data to copy.
int32_t TDBasicNumericImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  CopyOneValue(src, dst);
  return kStatusNoError;
}

// Returns 1 or 0, not a status. Only basic numeric destinations are handled here; anything else is
// left to the destination's ConvertFromNumeric.
int32_t TDBasicNumericImp::ConvertToNumeric(const void* data, const TDImp* dst, void* dstData) const {
  if (AsBasicNumeric(dst) == nullptr) return 0;
  return ConvertNum(GetTypeCode(), data, dst->GetTypeCode(), dstData) == kStatusNoError ? 1 : 0;
}

int32_t TDBasicNumericImp::ConvertFromNumeric(const TDImp* src, const void* srcData, void* data) const {
  if (AsBasicNumeric(src) == nullptr) return 0;
  return ConvertNum(src->GetTypeCode(), srcData, GetTypeCode(), data) == kStatusNoError ? 1 : 0;
}

// The destination must be numeric and both data pointers present. An enumeration destination is
// handled first, then raw copies between equal bases, then a generic conversion in either
// direction.
int32_t TDBasicNumericImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  const TDNumericImp* to = AsNumeric(dst);
  if (to == nullptr || src == nullptr || dstData == nullptr) {
    ReportConversionRefused(dst, *this);
    return kStatusBadArgument;
  }
  const int32_t srcCode = GetTypeCode();
  const int32_t dstCode = dst->GetTypeCode();
  const int32_t srcBase = NumBaseCode(srcCode);
  const int32_t dstBase = NumBaseCode(dstCode);
  const TDBasicNumericImp* basicDst = AsBasicNumeric(dst);

  // This branch runs only when the destination's code is an enumeration code and it actually holds
  // an enumeration.
  if (IsEnumCode(dstCode) && basicDst != nullptr && basicDst->enum_) {
    const TDEnumImp& dstEnum = *basicDst->enum_;
    // Item 0 is not compared: enumerations that differ only there still map by index.
    if (IsEnumCode(srcCode) && enum_ && ItemsDiffer(*enum_, dstEnum, 1)) {
      uint32_t value = 0;
      // The source is read as a UInt32 index. That index is remapped into a destination index,
      // which is then converted back into the destination's base.
      ConvertNum(srcBase, src, static_cast<int32_t>(TypeCode::UInt32), &value);
      const uint32_t srcCount = enum_->GetNumStrings();
      const uint32_t dstCount = dstEnum.GetNumStrings();
      uint32_t result = 0;
      // A source index past its own list gives 0.
      if (value < srcCount) {
        bool mapped = false;
        if (srcCount >= kEventEnumMinItems && srcCount <= kEventEnumMaxItems && value < kEventEnumValueLimit) {
          const EventToEventTypeEnumProc proc = GetEventToEventTypeEnumProc();
          const TDR& eventType = GetEventTypeTD();
          // The host's procedure is used only when the destination matches the shared "Event Type"
          // enumeration on the second-pass comparison, where 0 means a match.
          if (proc != nullptr && eventType && eventType.GetImp()->CmpTDCommon(dst, kCmpFlagSecondPass) == 0) {
            proc(value, &result);
            mapped = true;
          }
        }
        if (!mapped) {
          // By name; an item the destination lacks keeps its index while that is in range.
          result = value < dstCount ? value : 0;
          const uint8_t* item = enum_->GetEltPStr(value);
          for (uint32_t i = 0; i < dstCount; ++i) {
            if (SameItem(item, dstEnum.GetEltPStr(i))) {
              result = i;
              break;
            }
          }
        }
      }
      ConvertNum(static_cast<int32_t>(TypeCode::UInt32), &result, dstBase, dstData);
      return kStatusNoError;
    }
    // Anything else going into an enumeration is clamped to its items.
    const int32_t count = static_cast<int32_t>(std::min<uint32_t>(dstEnum.GetNumStrings(), 0x7FFFFFFF));
    int32_t value = 0;
    // The source value is narrowed through Int16 or UInt16 to match its signedness, then clamped
    // into 0 to count-1.
    if (IsSigned() != 0) {
      int16_t narrow = 0;
      ConvertNum(srcBase, src, static_cast<int32_t>(TypeCode::Int16), &narrow);
      value = narrow;
    } else {
      uint16_t narrow = 0;
      ConvertNum(srcBase, src, static_cast<int32_t>(TypeCode::UInt16), &narrow);
      value = narrow;
    }
    // For example, 7 into a five-item enumeration gives 4 and -3 gives 0. An empty enumeration
    // always gives 0.
    if (value < 0 || count == 0) value = 0;
    if (value >= count && count > 0) value = count - 1;
    ConvertNum(static_cast<int32_t>(TypeCode::Int32), &value, dstBase, dstData);
    return kStatusNoError;
  }

  // Equal bases copy raw, whatever members either side carries. An Int32 with units goes into a
  // plain Int32 unchanged.
  if (basicDst != nullptr && srcBase == dstBase) {
    CopyOneValue(src, dstData);
    return kStatusNoError;
  }
  // The source tries first, then the destination. The conversion is refused only when neither side
  // can convert.
  if (ConvertToNumeric(src, dst, dstData) == 0 && to->ConvertFromNumeric(this, src, dstData) == 0) {
    ReportConversionRefused(dst, *this);
    return kStatusBadArgument;
  }
  return kStatusNoError;
}

// Returns negative, zero or positive. Narrow integers are compared by difference and wide ones by
// sign.
int32_t OrderBasicNumbers(int32_t baseCode, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Without branches: which way two values go is what a sort cannot predict.
  auto order = [](auto x, auto y) { return static_cast<int32_t>(y < x) - static_cast<int32_t>(x < y); };
  // memcpy reads the value byte by byte, so the data pointer need not be aligned for the type.
  auto load = [](const void* p, auto value) {
    std::memcpy(&value, p, sizeof value);
    return value;
  };
  const auto code = static_cast<TypeCode>(baseCode);
  switch (code) {
    // Eight- and 16-bit values promote to int before subtracting, so the difference cannot
    // overflow. For example, uint8 0 minus 255 gives -255.
    case TypeCode::Int8: return load(a, int8_t{}) - load(b, int8_t{});
    case TypeCode::UInt8: return load(a, uint8_t{}) - load(b, uint8_t{});
    case TypeCode::Int16: return load(a, int16_t{}) - load(b, int16_t{});
    case TypeCode::UInt16: return load(a, uint16_t{}) - load(b, uint16_t{});
    // For 32- and 64-bit values a difference could overflow or lose its sign when narrowed to
    // int32_t, so these go through `order`.
    case TypeCode::Int32: return order(load(a, int32_t{}), load(b, int32_t{}));
    case TypeCode::Int64: return order(load(a, int64_t{}), load(b, int64_t{}));
    case TypeCode::UInt32: return order(load(a, uint32_t{}), load(b, uint32_t{}));
    case TypeCode::UInt64: return order(load(a, uint64_t{}), load(b, uint64_t{}));
    case TypeCode::Float32:
    case TypeCode::Float64:
    case TypeCode::FloatExt: {
      // NaN orders by class: after every other value, equal to another NaN. Only the class of a
      // NaN (3) decides, so the common case of two numbers asks for no classes.
      auto byClass = [&] {
        // Used only when a NaN is present. NaN's class sorts it after all other classes.
        return ClassifyFloatNumber(static_cast<int32_t>(code), a) - ClassifyFloatNumber(static_cast<int32_t>(code), b);
      };
      if (code == TypeCode::Float32) {
        const float x = load(a, float{});
        const float y = load(b, float{});
        return std::isnan(x) || std::isnan(y) ? byClass() : order(x, y);
      }
      if (code == TypeCode::Float64) {
        const double x = load(a, double{});
        const double y = load(b, double{});
        return std::isnan(x) || std::isnan(y) ? byClass() : order(x, y);
      }
      // Extended values have no native type to test for NaN directly, so both are always
      // classified before the long double comparison.
      const int32_t classA = ClassifyFloatNumber(static_cast<int32_t>(code), a);
      const int32_t classB = ClassifyFloatNumber(static_cast<int32_t>(code), b);
      if (classA == kFloatClassNaN || classB == kFloatClassNaN) return classA - classB;
      return order(ExtendedToLongDouble(static_cast<const uint8_t*>(a)),
                   ExtendedToLongDouble(static_cast<const uint8_t*>(b)));
    }
    case TypeCode::Complex64:
    case TypeCode::Complex128:
    case TypeCode::ComplexExt:
      // Complex values are ordered by their bytes, not by magnitude. The order is consistent, but
      // it is not numeric.
      return BlockCmp(a, b, static_cast<size_t>(NumSize(static_cast<int32_t>(code))));
    default:
      // Codes without a case compare as equal.
      return 0;
  }
}

// BaseCode drops the modifier, so numbers with an enumeration or units order like the plain kind.
int32_t TDBasicNumericImp::CompareData(const void* a, const void* b) const { return OrderBasicNumbers(BaseCode(), a, b); }

// Gives the power of ten of the leading digit: 1234.5 gives 3 and 0.05 gives -2. Zero and null
// data give 0.
int32_t TDBasicNumericImp::MSDecimalDigitPos(const void* data) const {
  if (data == nullptr) return 0;
  const int32_t base = BaseCode();
  long double value = 0;
  if (base == static_cast<int32_t>(TypeCode::FloatExt) || base == static_cast<int32_t>(TypeCode::ComplexExt)) {
    // Read in full: an extended value may lie beyond the range of a double.
    value = ExtendedToLongDouble(static_cast<const uint8_t*>(data));
  } else {
    double narrow = 0;
    ConvertNum(base, data, static_cast<int32_t>(TypeCode::Float64), &narrow);
    value = narrow;
  }
  if (value == 0) return 0;
  if (std::isfinite(value)) return static_cast<int32_t>(std::floor(std::log10(std::fabs(value))));
  // Non-finite values get a fixed position: 7 for FloatExt and 3 for every other kind.
  return base == static_cast<int32_t>(TypeCode::FloatExt) ? 7 : 3;
}

// --- TDBasicNumericImp: compatibility ------------------------------------------------------------

int32_t TDBasicNumericImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // This descriptor is the destination. Bits for units, enumeration, size and kind are ORed into
  // the result, except for the early returns.
  const int32_t dstCode = GetTypeCode();
  const int32_t srcCode = source->GetTypeCode();
  const TDBasicNumericImp* src = AsBasicNumeric(source);
  if (!IsBasicNumericCode(srcCode) || src == nullptr) {
    // With loose numbers, a Refnum source fits a UInt32 or UInt64 destination with no difference
    // bits at all.
    if ((flags & kCmpFlagLooseNumbers) != 0 && srcCode == static_cast<int32_t>(TypeCode::Refnum) &&
        (dstCode == static_cast<int32_t>(TypeCode::UInt32) || dstCode == static_cast<int32_t>(TypeCode::UInt64))) {
      return 0;
    }
    if (source->IsNumeric() == 0) return kCmpIncompatible;
    // Fixed point knows how basic numbers go into it; ask it the other way round.
    return source->CmpTDCommon(this, flags);
  }

  int32_t result = 0;
  // Units.
  if (!IsUnitsCode(dstCode)) {
    if (IsUnitsCode(srcCode) && src->units_->GetNumUnits() > 0 && (flags & kCmpFlagIgnoreMissingUnits) == 0) {
      result |= kCmpUnitsDiffer;
    }
  } else if (!((flags & kCmpFlagPolyUnitsMatchAny) != 0 && units_->HasPolyUnits() != 0)) {
    if (IsUnitsCode(srcCode)) {
      if (units_->IsEqual(*src->units_) == 0) result |= kCmpUnitsDiffer;
    } else if (units_->GetNumUnits() > 0 && (flags & kCmpFlagIgnoreMissingUnits) == 0) {
      result |= kCmpUnitsDiffer;
    }
  }

  // Enumerations.
  const bool reportLoss = (flags & kCmpFlagReportLoss) != 0;
  // An enumeration going into a plain number needs conversion unless loose numbers or
  // enumeration-into-plain is allowed.
  if (!IsEnumCode(dstCode)) {
    if (IsEnumCode(srcCode) && (flags & (kCmpFlagLooseNumbers | kCmpFlagEnumIntoPlain)) == 0) {
      result |= kCmpNeedsConversion;
    }
  } else if (!IsEnumCode(srcCode)) {
    result |= kCmpNeedsConversion;
    if (reportLoss) result |= kCmpMayLoseInformation;
  } else {
    // Codes that announce an enumeration on both sides without one present return only
    // kCmpEnumDiffers, dropping any units bits already gathered.
    if (!enum_ || !src->enum_) return kCmpEnumDiffers;
    // Different names at shared indices mean the enumerations differ. Otherwise a different count
    // needs conversion, and a loss is reported when the destination is shorter: for example "A,B"
    // taking from "A,B,C".
    if (ItemsDiffer(*enum_, *src->enum_, 0)) {
      result |= kCmpEnumDiffers;
    } else if (enum_->GetNumStrings() != src->enum_->GetNumStrings()) {
      result |= kCmpNeedsConversion;
      if (reportLoss && enum_->GetNumStrings() < src->enum_->GetNumStrings()) result |= kCmpMayLoseInformation;
    }
  }

  // Sizes.
  if (NumSize(dstCode) != NumSize(srcCode)) result |= kCmpNeedsConversion;
  // An integer marked IntPtrT against one that is not marked needs conversion even when the codes
  // match.
  if (IsIntPtrT() != src->IsIntPtrT()) result |= kCmpNeedsConversion;

  // Kinds.
  const int32_t dstBase = NumBaseCode(dstCode);
  const int32_t srcBase = NumBaseCode(srcCode);
  // Same base kind: only the member and size bits gathered so far remain.
  if (dstBase == srcBase) return result;
  // Any real or complex side needs conversion. Two integers of equal rank, such as Int16 and
  // UInt16, differ only in a minor way.
  const bool floating = NumClass(dstBase) >= kNumClassReal || NumClass(srcBase) >= kNumClassReal;
  if (floating) {
    result |= kCmpNeedsConversion;
  } else {
    const uint8_t* rank = KoNumPrec();
    result |= rank[dstBase] == rank[srcBase] ? kCmpMinor : kCmpNeedsConversion;
  }
  // The bound of 15 keeps the lookup inside kLossy's rows and columns.
  if (reportLoss && dstBase < 15 && srcBase < 15 && kLossy[srcBase][dstBase] != 0) {
    result |= kCmpMayLoseInformation;
  }
  return result;
}

// --- TDBasicNumericImp: attributes and dump ------------------------------------------------------

int32_t TDBasicNumericImp::CopyAttributes(const TDImp* src, uint32_t mask) {
  // Enumeration and units are cloned from a basic numeric source when mask bit 0x1 is set. A clone
  // that fails leaves that member unchanged.
  const TDBasicNumericImp* from = AsBasicNumeric(src);
  const bool takeMembers = from != nullptr && (mask & 0x1) != 0;
  if (takeMembers) {
    // Members of a writable descriptor stay private: they are copied, never shared.
    if (from->enum_) {
      if (TDEnumImpPtr copy = from->enum_->CloneOrCheckOut()) SetEnumImpPtr(copy);
    }
    if (from->units_) {
      if (TDUnitsImpPtr copy = from->units_->CloneOrCheckOut()) SetUnits(copy);
    }
  }
  // The name, flag and typedef link are copied next by the numeric base. The result is 1 if either
  // step took something.
  const int32_t base = TDNumericImp::CopyAttributes(src, mask);
  return takeMembers || base != 0 ? 1 : 0;
}

// The kind name goes on the first line. The base members print one tab deeper, followed by
// enumeration, units and the flag byte as two hex digits.
void TDBasicNumericImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string text = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "\ttype = " + InfoOf(GetTypeCode()).debugName);
  const std::string inner = text + "\t";
  TDImp::PrintDebugStr(reinterpret_cast<const uint8_t*>(inner.c_str()));
  if (enum_) enum_->PrintDebugStr(prefix);
  if (units_) units_->PrintDebugStr(prefix);
  char flags[8];
  // "0x" plus two hex digits and the terminator fit in the eight bytes, since numFlags_ is at most
  // 0xff.
  std::snprintf(flags, sizeof flags, "0x%02x", static_cast<unsigned>(numFlags_));
  DebugReport(kDiagnosticModule, __LINE__, 0, std::string(" numFlags= ") + flags);
}

// --- free functions of the family ----------------------------------------------------------------

int32_t DecimalDigitsForAutoPrecisionOfCode(int32_t code) {
  // Codes without a row report "Bad tc" and give 0 digits.
  const BasicNumericInfo* info = FindBasicNumeric(code);
  if (info == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Bad tc");
    return 0;
  }
  if (!info->autoPrecisionSupported) DebugReport(kDiagnosticModule, __LINE__, 3, "Not yet supported");
  return info->autoPrecisionDigits;
}

// Created once on first use and then shared. CopyDataConvertCore compares destinations against it
// to decide whether to call the host's event procedure.
const TDR& GetEventTypeTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] {
    return MakeEnumeratedUInt32("Event Type", kEventTypeItems, std::size(kEventTypeItems));
  });
}

// Thirty-two entries indexed by type code, zero where no kind is listed. Modifier codes mirror
// their plain kind; the largest is 14|0x10 = 30, which still fits.
const uint8_t* KoNumPrec() {
  static const auto ranks = [] {
    std::array<uint8_t, 32> table{};
    for (const BasicNumericInfo& info : kBasicNumerics) {
      const auto code = static_cast<size_t>(info.code);
      table[code] = info.precisionRank;
      if (ModifierOf(info.code) != NumericModifier::kNone) table[code | 0x10] = info.precisionRank;
    }
    return table;
  }();
  return ranks.data();
}

// Each getter returns its kind's single shared default, which the factories and the default-type
// registry hand out.
const TDR& GetiB() { return SharedDefault<TypeCode::Int8>(); }
const TDR& GetiW() { return SharedDefault<TypeCode::Int16>(); }
const TDR& GetiL() { return SharedDefault<TypeCode::Int32>(); }
const TDR& GetiQ() { return SharedDefault<TypeCode::Int64>(); }
const TDR& GetuB() { return SharedDefault<TypeCode::UInt8>(); }
const TDR& GetuW() { return SharedDefault<TypeCode::UInt16>(); }
const TDR& GetuL() { return SharedDefault<TypeCode::UInt32>(); }
const TDR& GetuQ() { return SharedDefault<TypeCode::UInt64>(); }
const TDR& GetfS() { return SharedDefault<TypeCode::Float32>(); }
const TDR& GetfD() { return SharedDefault<TypeCode::Float64>(); }
const TDR& GetfX() { return SharedDefault<TypeCode::FloatExt>(); }
const TDR& GetcS() { return SharedDefault<TypeCode::Complex64>(); }
const TDR& GetcD() { return SharedDefault<TypeCode::Complex128>(); }
const TDR& GetcX() { return SharedDefault<TypeCode::ComplexExt>(); }

// Data pointers are checked before handles, and the source must be numeric. The destination's kind
// is left for CopyDataConvertCore to judge.
int32_t ConvertNumTDR(const TDR& src, const void* srcData, const TDR& dst, void* dstData, int32_t flags) {
  if (srcData == nullptr || dstData == nullptr) return kStatusBadArgument;
  if (!src || !dst) return kStatusNullHandle;
  if (src.IsNumeric() == 0) {
    ReportConversionRefused(dst.GetImp(), *src.GetImp());
    return kStatusBadArgument;
  }
  return src.GetImp()->CopyDataConvertCore(dst.GetImp(), srcData, dstData, flags);
}

// Gives 1 when either side is not a basic numeric or lacks an enumeration. Otherwise it gives 1
// only when names differ at indices both lists share, index 0 included.
int32_t EnumConflict(const TDR& a, const TDR& b) {
  const TDBasicNumericImp* first = AsBasicNumeric(a.GetImp());
  const TDBasicNumericImp* second = AsBasicNumeric(b.GetImp());
  if (first == nullptr || second == nullptr || !first->GetEnumImpPtr() || !second->GetEnumImpPtr()) return 1;
  return ItemsDiffer(*first->GetEnumImpPtr(), *second->GetEnumImpPtr(), 0) ? 1 : 0;
}

// The traversal passes no recursion filter, so descriptors nested at any depth are visited.
bool TDContainsEnum(const TDR& type) { return type.TraverseTDR(&VisitForEnum, nullptr, nullptr) != 0; }

// --- handles -------------------------------------------------------------------------------------

bool NumericKind::Admit(const TDImp& type) { return type.IsNumeric() != 0; }
// Admits only descriptors that answer IsBasicNumeric, so fixed point passes NumericKind but not
// this one.
bool BasicNumericKind::Admit(const TDImp& type) { return type.IsBasicNumeric() != 0; }

// Admits the kind's plain code, and also its code with bit 0x10 set when the kind has a modifier.
template <TypeCode kCode>
bool NumericCodeKind<kCode>::Admit(const TDImp& type) {
  const int32_t code = type.GetTypeCode();
  const auto base = static_cast<int32_t>(kCode);
  return code == base || (ModifierOf(kCode) != NumericModifier::kNone && code == (base | 0x10));
}

// A new descriptor of the kind with only a name: no typedef link, enumeration or units, and
// nothing is cloned.
template <TypeCode kCode>
TDImpPtr NumericCodeKind<kCode>::New(const uint8_t* name) {
  return vellum::detail::NewBasicNumeric(kCode, name, TDTypedefImpPtr(), TDEnumImpPtr(), TDUnitsImpPtr(), false);
}

// Explicit instantiations let other files use these definitions without seeing the template
// bodies.
template struct NumericCodeKind<TypeCode::Int8>;
template struct NumericCodeKind<TypeCode::Int16>;
template struct NumericCodeKind<TypeCode::Int32>;
template struct NumericCodeKind<TypeCode::Int64>;
template struct NumericCodeKind<TypeCode::UInt8>;
template struct NumericCodeKind<TypeCode::UInt16>;
template struct NumericCodeKind<TypeCode::UInt32>;
template struct NumericCodeKind<TypeCode::UInt64>;
template struct NumericCodeKind<TypeCode::Float32>;
template struct NumericCodeKind<TypeCode::Float64>;
template struct NumericCodeKind<TypeCode::FloatExt>;
template struct NumericCodeKind<TypeCode::Complex64>;
template struct NumericCodeKind<TypeCode::Complex128>;
template struct NumericCodeKind<TypeCode::ComplexExt>;

namespace {

// Builds the kind's descriptor with the name and typedef link passed in.
template <TypeCode kCode>
TDImpPtr NewKind(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefLink) {
  return TDImpPtr(MakeCounted<TDBasicNumericKindImp<kCode>>(name, typedefLink));
}

// Only plain codes are matched. A code with bit 0x10 set, or one that is not numeric, yields null.
TDImpPtr NewOfCode(TypeCode code, const TDNameImpPtr& name, const TDTypedefImpPtr& typedefLink) {
  switch (code) {
    case TypeCode::Int8: return NewKind<TypeCode::Int8>(name, typedefLink);
    case TypeCode::Int16: return NewKind<TypeCode::Int16>(name, typedefLink);
    case TypeCode::Int32: return NewKind<TypeCode::Int32>(name, typedefLink);
    case TypeCode::Int64: return NewKind<TypeCode::Int64>(name, typedefLink);
    case TypeCode::UInt8: return NewKind<TypeCode::UInt8>(name, typedefLink);
    case TypeCode::UInt16: return NewKind<TypeCode::UInt16>(name, typedefLink);
    case TypeCode::UInt32: return NewKind<TypeCode::UInt32>(name, typedefLink);
    case TypeCode::UInt64: return NewKind<TypeCode::UInt64>(name, typedefLink);
    case TypeCode::Float32: return NewKind<TypeCode::Float32>(name, typedefLink);
    case TypeCode::Float64: return NewKind<TypeCode::Float64>(name, typedefLink);
    case TypeCode::FloatExt: return NewKind<TypeCode::FloatExt>(name, typedefLink);
    case TypeCode::Complex64: return NewKind<TypeCode::Complex64>(name, typedefLink);
    case TypeCode::Complex128: return NewKind<TypeCode::Complex128>(name, typedefLink);
    case TypeCode::ComplexExt: return NewKind<TypeCode::ComplexExt>(name, typedefLink);
    default: return TDImpPtr();
  }
}

// Read-only descriptors give null, so every writable-handle setter below returns a status or does
// nothing instead of changing them.
TDNumericImp* WritableNumeric(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsNumeric() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDNumericImp*>(imp);
}

TDBasicNumericImp* WritableBasicNumeric(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsBasicNumeric() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDBasicNumericImp*>(imp);
}

}  // namespace

// A name whose first byte is 0 gets no label. Otherwise the name is measured with strlen as a
// terminated string.
TDImpPtr vellum::detail::NewBasicNumeric(TypeCode code, const uint8_t* name, const TDTypedefImpPtr& typedefLink,
                                         const TDEnumImpPtr& enumeration, const TDUnitsImpPtr& units,
                                         bool copyMembers) {
  TDNameImpPtr label;
  if (name != nullptr && name[0] != 0) {
    label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
    if (!label) return TDImpPtr();
  }
  TDTypedefImpPtr link = typedefLink;
  TDEnumImpPtr enumCopy = enumeration;
  TDUnitsImpPtr unitsCopy = units;
  // With copyMembers set, each present member is cloned. A present member whose clone comes back
  // null is caught by the comparison below, and the result is null.
  if (copyMembers) {
    if (link) link = typedefLink->CloneOrCheckOut();
    if (enumCopy) enumCopy = enumeration->CloneOrCheckOut();
    if (unitsCopy) unitsCopy = units->CloneOrCheckOut();
    if (static_cast<bool>(link) != static_cast<bool>(typedefLink) ||
        static_cast<bool>(enumCopy) != static_cast<bool>(enumeration) ||
        static_cast<bool>(unitsCopy) != static_cast<bool>(units)) {
      return TDImpPtr();
    }
  }
  TDImpPtr fresh = NewOfCode(code, label, link);
  if (!fresh) return TDImpPtr();
  auto* basic = static_cast<TDBasicNumericImp*>(fresh.get());
  // Enumeration and units are attached after construction through the setters, which drop the
  // cached hash.
  if (enumCopy) basic->SetEnumImpPtr(enumCopy);
  if (unitsCopy) basic->SetUnits(unitsCopy);
  return fresh;
}

// With rawNumbers set, values order by their bytes; otherwise they order numerically through
// CompareData.
DataOrder TDNumericImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  return options.rawNumbers != 0 ? OrderBytes(a, b) : DataOrder{CompareData(a, b)};
}

// A type that is not numeric compares as equal.
int32_t CompareNumericData(const TDImp* type, const void* a, const void* b) {
  const TDNumericImp* numeric = AsNumeric(type);
  return numeric != nullptr ? numeric->CompareData(a, b) : 0;
}

namespace vellum::numeric {

namespace {
// Each accessor below looks the numeric view up again. For a type that is not numeric they give 0,
// an empty FXP or a null member.
const TDNumericImp* Numeric(const TD& type) { return AsNumeric(type.GetImp()); }
}  // namespace

int32_t IsSigned(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->IsSigned() : 0; }
int32_t IsFractional(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->IsFractional() : 0; }
int32_t IsIntPtrT(const TD& type) {
  const TDBasicNumericImp* basic = AsBasicNumeric(type.GetImp());
  return basic != nullptr ? basic->IsIntPtrT() : 0;
}
uint32_t WordLength(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->WordLength() : 0; }
int16_t IntegerWordLength(const TD& type) {
  return Numeric(type) != nullptr ? Numeric(type)->IntegerWordLength() : int16_t{0};
}
uint32_t RealPartWordLength(const TD& type) {
  return Numeric(type) != nullptr ? Numeric(type)->RealPartWordLength() : 0;
}
int16_t MinBitPos(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->MinBitPos() : int16_t{0}; }
int16_t MaxBitPos(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->MaxBitPos() : int16_t{0}; }
vellum::FXP RangeMin(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->RangeMin() : vellum::FXP(); }
vellum::FXP RangeMax(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->RangeMax() : vellum::FXP(); }
vellum::FXP Delta(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->Delta() : vellum::FXP(); }

// Either output may be null. A type that is not numeric reports a null-handle status and leaves
// both outputs untouched.
int32_t RangeF64(const TD& type, double* min, double* max) {
  const TDNumericImp* numeric = Numeric(type);
  if (numeric == nullptr) return kStatusNullHandle;
  if (min != nullptr) *min = numeric->RangeMinF64();
  if (max != nullptr) *max = numeric->RangeMaxF64();
  return kStatusNoError;
}

void InitializeData(const TD& type, void* data) {
  if (Numeric(type) != nullptr) Numeric(type)->InitializeData(data);
}

int32_t CompareData(const TD& type, const void* a, const void* b) { return CompareNumericData(type.GetImp(), a, b); }

int32_t ConvertFromNumeric(const TD& type, const TD& src, const void* srcData, void* dstData) {
  if (Numeric(type) == nullptr || Numeric(src) == nullptr || srcData == nullptr || dstData == nullptr) return 0;
  return Numeric(type)->ConvertFromNumeric(src.GetImp(), srcData, dstData);
}

int32_t ConvertToNumeric(const TD& type, const void* srcData, const TD& dst, void* dstData) {
  if (Numeric(type) == nullptr || Numeric(dst) == nullptr || srcData == nullptr || dstData == nullptr) return 0;
  return Numeric(type)->ConvertToNumeric(srcData, dst.GetImp(), dstData);
}

int32_t MSDecimalDigitPos(const TD& type, const void* data) {
  return Numeric(type) != nullptr ? Numeric(type)->MSDecimalDigitPos(data) : 0;
}

int32_t DecimalDigitsForAutoPrecision(const TD& type) {
  return Numeric(type) != nullptr ? Numeric(type)->DecimalDigitsForAutoPrecision() : 0;
}

int32_t SupportsUnits(const TD& type) { return Numeric(type) != nullptr ? Numeric(type)->SupportsUnits() : 0; }

// Gives -1 for an empty handle and for codes without a row. For example, UInt16 gives 7 and fixed
// point gives 14.
int32_t GetNumericRepEnumIndex(const TD& type) {
  if (!type) return -1;
  const int32_t code = type.GetTypeCode();
  if (code == static_cast<int32_t>(TypeCode::FixedPoint)) return kFixedPointRepresentationIndex;
  const BasicNumericInfo* info = FindBasicNumeric(code);
  return info != nullptr ? info->representationIndex : -1;
}

// The index is written through ConvertNum into `type`'s own code, so the enumeration holding the
// value may be of any basic width.
int32_t GetRepresentationEnumValue(const TD& type, const TD& of, void* data) {
  const int32_t index = GetNumericRepEnumIndex(of);
  if (index < 0 || data == nullptr || AsBasicNumeric(type.GetImp()) == nullptr) return kStatusBadArgument;
  return ConvertNum(static_cast<int32_t>(TypeCode::Int32), &index, type.GetTypeCode(), data);
}

TDUnitsImpPtr GetUnitsImpPtr(const TD& type) {
  return Numeric(type) != nullptr ? Numeric(type)->GetUnits() : TDUnitsImpPtr();
}

TDEnumImpPtr GetEnumImpPtr(const TD& type) {
  const TDBasicNumericImp* basic = AsBasicNumeric(type.GetImp());
  return basic != nullptr ? basic->GetEnumImpPtr() : TDEnumImpPtr();
}

}  // namespace vellum::numeric

// Inverse of GetNumericRepEnumIndex: 12 gives Int64's code, and an unknown index gives 0.
int32_t TDRNumeric::GetTCForNumericRepEnumIndex(int32_t index) {
  if (index == kFixedPointRepresentationIndex) return static_cast<int32_t>(TypeCode::FixedPoint);
  for (const BasicNumericInfo& info : kBasicNumerics) {
    if (info.representationIndex == index) return static_cast<int32_t>(info.code);
  }
  return 0;
}

// The 15-item "Numeric Representation" enumeration is built once and shared between calls.
TDRNumeric TDRNumeric::BuildRepresentationEnum() {
  static GlobalTypeEntry entry;
  const TDR& shared = SharedGlobalType(entry, [] {
    return MakeEnumeratedUInt32("Numeric Representation", kRepresentationItems, std::size(kRepresentationItems));
  });
  return TDRNumeric(shared.GetImpPtr(), 1);
}

// An empty handle removes the units. A writable units handle is attached directly, without cloning
// and without the SupportsUnits check made by the read-only overload.
int32_t TDWNumeric::SetUnits(const TDWUnits& units) {
  TDNumericImp* numeric = WritableNumeric(*this);
  if (numeric == nullptr) return kStatusNullHandle;
  if (!units) return numeric->RemoveUnits();
  return numeric->SetUnits(units.GetUnitsImpPtr());
}

int32_t TDWNumeric::SetUnits(const TDRUnits& units) {
  TDNumericImp* numeric = WritableNumeric(*this);
  if (numeric == nullptr) return kStatusNullHandle;
  if (!units) return numeric->RemoveUnits();
  // Kinds that cannot carry units give a null-handle status before anything is cloned.
  if (numeric->SupportsUnits() == 0) return kStatusNullHandle;
  // Interned units are shared; the writable descriptor gets its own copy.
  TDUnitsImpPtr copy = units.GetUnitsImpPtr()->CloneOrCheckOut();
  if (!copy) return kStatusOutOfMemory;
  return numeric->SetUnits(copy);
}

int32_t TDWNumeric::RemoveUnits() {
  TDNumericImp* numeric = WritableNumeric(*this);
  return numeric != nullptr ? numeric->RemoveUnits() : kStatusNullHandle;
}

int32_t TDWNumeric::CopyAttributes(const TDR& src, uint32_t mask) {
  TDNumericImp* numeric = WritableNumeric(*this);
  if (numeric == nullptr) return 0;
  return numeric->CopyAttributes(src.GetImp(), mask);
}

// Only writable basic numerics are changed. Any other descriptor is silently left as it is.
void TDWNumeric::SetIntPtrT() {
  if (TDBasicNumericImp* basic = WritableBasicNumeric(*this)) basic->SetIntPtrT();
}

void TDWNumeric::ClearIntPtrT() {
  if (TDBasicNumericImp* basic = WritableBasicNumeric(*this)) basic->ClearIntPtrT();
}

// Non-basic descriptors report a flag byte of 0.
uint8_t TDRBasicNumeric::GetNumFlags() const {
  const TDBasicNumericImp* basic = AsBasicNumeric(GetImp());
  return basic != nullptr ? basic->GetNumFlags() : uint8_t{0};
}

uint8_t TDWBasicNumeric::GetNumFlags() const {
  const TDBasicNumericImp* basic = AsBasicNumeric(GetImp());
  return basic != nullptr ? basic->GetNumFlags() : uint8_t{0};
}

// Sets the flag byte, which also drops the cached hash.
int32_t TDWBasicNumeric::SetNumFlags(uint8_t numFlags) {
  TDBasicNumericImp* basic = WritableBasicNumeric(*this);
  if (basic == nullptr) return kStatusNullHandle;
  basic->SetNumFlags(numFlags);
  return kStatusNoError;
}

// The writable enumeration is attached directly and not cloned. An empty handle clears the member.
int32_t TDWBasicNumeric::SetEnum(const TDWEnum& enumeration) {
  TDBasicNumericImp* basic = WritableBasicNumeric(*this);
  if (basic == nullptr) return kStatusNullHandle;
  basic->SetEnumImpPtr(enumeration.GetEnumImpPtr());
  return kStatusNoError;
}

int32_t TDWBasicNumeric::SetEnum(const TDREnum& enumeration) {
  TDBasicNumericImp* basic = WritableBasicNumeric(*this);
  if (basic == nullptr) return kStatusNullHandle;
  if (!enumeration) {
    basic->SetEnumImpPtr(TDEnumImpPtr());
    return kStatusNoError;
  }
  // Interned enumerations are shared; the writable descriptor gets its own copy.
  TDEnumImpPtr copy = enumeration.GetEnumImpPtr()->CloneOrCheckOut();
  if (!copy) return kStatusOutOfMemory;
  basic->SetEnumImpPtr(copy);
  return kStatusNoError;
}

int32_t TDWBasicNumeric::RemoveEnum() {
  TDBasicNumericImp* basic = WritableBasicNumeric(*this);
  if (basic == nullptr) return kStatusNullHandle;
  basic->SetEnumImpPtr(TDEnumImpPtr());
  return kStatusNoError;
}

// Writes enumeration, units, then flag byte, the same order the factories read. The flag byte is
// written only for versions that are not older than kNumFlagsVersion.
int32_t TDBasicNumericImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (enum_) {
    if (const int32_t status = enum_->Flatten(writer); status != kStatusNoError) return status;
  }
  if (units_) {
    if (const int32_t status = units_->Flatten(writer); status != kStatusNoError) return status;
  }
  if (!VersionShouldMutate(writer->GetVersion(), kNumFlagsVersion)) writer->WriteU8(numFlags_);
  // Returns the writer's accumulated error, so a failure of WriteU8 also shows here.
  return writer->GetError();
}

// --- flattened data --------------------------------------------------------------------------------

namespace {

// How one value of a numeric code is laid out: `parts` values of `partSize` bytes, extended
// values marked by a part size of 10.
struct NumericParts {
  // Bytes of one part in memory; 10 marks an extended part.
  size_t partSize;
  // Parts per value: 2 for complex kinds, 1 otherwise.
  size_t parts;
};

// Bit 0x10 is masked off, so a number with an enumeration or units lays out like its plain kind.
// Unknown codes have no parts.
NumericParts PartsOf(int32_t code) {
  switch (static_cast<TypeCode>(code & ~0x10)) {
    case TypeCode::Int8:
    case TypeCode::UInt8: return {1, 1};
    case TypeCode::Int16:
    case TypeCode::UInt16: return {2, 1};
    case TypeCode::Int32:
    case TypeCode::UInt32:
    case TypeCode::Float32: return {4, 1};
    case TypeCode::Int64:
    case TypeCode::UInt64:
    case TypeCode::Float64: return {8, 1};
    case TypeCode::FloatExt: return {10, 1};
    case TypeCode::Complex64: return {4, 2};
    case TypeCode::Complex128: return {8, 2};
    case TypeCode::ComplexExt: return {10, 2};
    default: return {0, 0};
  }
}

// In-memory size of one extended part. Its flattened size is Endianizer::kExtendedSize, which may
// differ.
constexpr size_t kExtendedBytes = 10;

}  // namespace

// For example, Complex128 flattens to 8 × 2 = 16 bytes, while an extended part counts as
// kExtendedSize bytes instead of 10.
uint32_t TDBasicNumericImp::FlatDataSize(KoDataWriter*, const void*) const {
  const NumericParts parts = PartsOf(GetTypeCode());
  const size_t size = parts.partSize == kExtendedBytes ? Endianizer::kExtendedSize : parts.partSize;
  return static_cast<uint32_t>(size * parts.parts);
}

// A negative count writes nothing. Extended parts are written one at a time, stepping 10 bytes in
// memory, and the loop stops at the writer's first error.
void TDBasicNumericImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  const NumericParts parts = PartsOf(GetTypeCode());
  const size_t values = parts.parts * static_cast<size_t>(std::max(count, 0));
  if (values != 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  if (parts.partSize == kExtendedBytes) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < values && writer->GetError() == kStatusNoError; ++i)
      writer->WriteExtended(bytes + i * kExtendedBytes);
  } else if (values != 0) {
    writer->WriteValues(data, parts.partSize, values);
  }
}

// Null data means the values are consumed and discarded. Extended parts are read into scratch
// because their flattened size differs from the 10 in-memory bytes, so partSize cannot be used to
// skip them.
void TDBasicNumericImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  const NumericParts parts = PartsOf(GetTypeCode());
  const size_t values = parts.parts * static_cast<size_t>(std::max(count, 0));
  if (parts.partSize == kExtendedBytes) {
    auto* bytes = static_cast<uint8_t*>(data);
    uint8_t scratch[kExtendedBytes];
    for (size_t i = 0; i < values; ++i) reader->ReadExtended(bytes != nullptr ? bytes + i * kExtendedBytes : scratch);
  } else if (data != nullptr) {
    reader->ReadValues(data, parts.partSize, values);
  } else {
    // Other parts flatten to partSize bytes each, so skipping partSize × values bytes passes over
    // them exactly.
    reader->Skip(parts.partSize * values);
  }
}
