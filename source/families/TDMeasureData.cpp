// Measurement data: the flavors and the element each one has, identity and check-in of the
// element, the type-string payload, data delegated to the element, the 128-bit timestamp, the
// compatibility rules, and the measurement-manager hook.
#include "source/families/TDMeasureData.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "runtime/ATime128.h"
#include "runtime/DebugStream.h"
#include "runtime/MoveBytes.h"
#include "source/families/TDContainer.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDFlags.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"

VELLUM_DIAGNOSTIC_MODULE("TDMeasureData");

namespace {

// Type strings before this version name the element by index after the flavor.
constexpr uint32_t kFlavorOnlyVersion = 0x08006128;
// Data streams before this version hold timestamps and waveforms in a form not written here.
constexpr uint32_t kTimestampDataVersion = 0x07004035;
// A timestamp's datum: a 64-bit seconds field followed by a 64-bit fraction, as `WriteFlatData`
// and `ReadFlatData` handle them.
constexpr int32_t kTimestampBytes = 16;

// When set, `CompareMeasureData` compares the elements (or the type itself when it is not
// measurement data) instead of applying the flavor rules.
constexpr int32_t kCmpFlagCompareElements = 0x20000;
// When set, a digital table source no longer counts as convertible into a digital waveform
// destination.
constexpr int32_t kCmpFlagTableIntoWaveform = 0x10000;
// When set, a dynamic measurement does not take scalars in `DynamicAndAnalogRules`.
constexpr int32_t kCmpFlagNoDynamicScalars = 0x200000;

// A shape decides which element `BuildElt` makes and which of the `Is...` predicates hold for a
// flavor.
enum class Shape : uint8_t { Timestamp, Analog, DigitalTable, DigitalWaveform, Dynamic };

struct FlavorInfo {
  int16_t flavor;
  const char* debugName;
  Shape shape;
  TypeCode y;  // the numeric of an analog waveform's "Y"
};

// A flavor missing from this table is invalid everywhere: `FindFlavor` returns null for it. Row
// order matters to `AnalogFlavorOf`, which returns the first analog row that matches.
constexpr FlavorInfo kFlavors[] = {
    {kMDTFlavorOldFloat64Waveform, "MDT old double waveform", Shape::Analog, TypeCode::Float64},
    {kMDTFlavorInt16Waveform, "MDT int16 waveform", Shape::Analog, TypeCode::Int16},
    {kMDTFlavorFloat64Waveform, "MDT double waveform", Shape::Analog, TypeCode::Float64},
    {kMDTFlavorFloat32Waveform, "MDT single waveform", Shape::Analog, TypeCode::Float32},
    {kMDTFlavorTimestamp, "MDT timestamp", Shape::Timestamp, TypeCode::Void},
    {kMDTFlavorDigitalTable, "MDT digital table", Shape::DigitalTable, TypeCode::Void},
    {kMDTFlavorDigitalWaveform, "MDT digital waveform", Shape::DigitalWaveform, TypeCode::Void},
    {kMDTFlavorBriskDynamic, "MDT Brisk dynamic", Shape::Dynamic, TypeCode::Void},
    {kMDTFlavorFloatExtWaveform, "MDT float extended waveform", Shape::Analog, TypeCode::FloatExt},
    {kMDTFlavorUInt8Waveform, "MDT uInt8 waveform", Shape::Analog, TypeCode::UInt8},
    {kMDTFlavorUInt16Waveform, "MDT uInt16 waveform", Shape::Analog, TypeCode::UInt16},
    {kMDTFlavorUInt32Waveform, "MDT uInt32 waveform", Shape::Analog, TypeCode::UInt32},
    {kMDTFlavorInt8Waveform, "MDT int8 waveform", Shape::Analog, TypeCode::Int8},
    {kMDTFlavorInt32Waveform, "MDT int32 waveform", Shape::Analog, TypeCode::Int32},
    {kMDTFlavorComplex64Waveform, "MDT complex single waveform", Shape::Analog, TypeCode::Complex64},
    {kMDTFlavorComplex128Waveform, "MDT complex double waveform", Shape::Analog, TypeCode::Complex128},
    {kMDTFlavorComplexExtWaveform, "MDT complex extended waveform", Shape::Analog, TypeCode::ComplexExt},
    {kMDTFlavorInt64Waveform, "MDT int64 waveform", Shape::Analog, TypeCode::Int64},
    {kMDTFlavorUInt64Waveform, "MDT uInt64 waveform", Shape::Analog, TypeCode::UInt64},
};

const FlavorInfo* FindFlavor(int32_t flavor) {
  for (const FlavorInfo& info : kFlavors)
    if (info.flavor == flavor) return &info;
  return nullptr;
}

// Stored with release and loaded with acquire, so a thread that sees the manager also sees its
// construction.
std::atomic<IMDTManagerForVellum*> gMDTManager{nullptr};

// --- the elements ----------------------------------------------------------------------------------

TDR Named(const TDR& type, const char* name) {
  // A null type passes through as null, so element builders can nest calls and check only the
  // outermost result.
  if (!type) return TDR();
  TDW copy = type.CheckOut();
  if (!copy || copy.SetName(name) != kStatusNoError) return TDR();
  return copy.CheckIn();
}

TDR ClusterOf(std::initializer_list<TDR> elements) {
  TDWCluster cluster;
  for (const TDR& element : elements) {
    // A null element aborts the whole cluster rather than leaving a gap.
    if (!element) return TDR();
    cluster << element;
  }
  // A chain broken by a failed allocation leaves a shorter cluster, which must not be used.
  if (cluster.GetNumElts() != static_cast<int32_t>(elements.size())) return TDR();
  return cluster.CheckIn();
}

TDR ArrayOf(int32_t dims, const TDR& element, const char* name) {
  if (!element) return TDR();
  TDWArray array(dims, element);
  if (!array) return TDR();
  return Named(array.CheckIn(), name);
}

TDR ErrorElement() {
  return Named(ClusterOf({Named(GetBoolTD(), "status"), Named(GetiL(), "code"), Named(GetStringTD(), "source")}),
               "error");
}

TDR AttributesElement() { return Named(MakeDefaultTDRForTypeCode(static_cast<int32_t>(TypeCode::KoVariant)), "attributes"); }

// t0, dt, Y, error, attributes: the frame every waveform shares around its samples.
TDR WaveformElement(const TDR& y) {
  // The order fixes positions: "Y" is element 2, which `GetWaveformWave` reads by index.
  return ClusterOf({Named(GetAbsTimeTD(), "t0"), Named(GetfD(), "dt"), y, ErrorElement(), AttributesElement()});
}

TDR DigitalTableElement() {
  return ClusterOf({ArrayOf(1, GetuL(), "transitions"), ArrayOf(2, GetuB(), "data")});
}

// The element of a flavor, interned; null for a flavor without one or when memory runs out.
//   timestamp         {iL, iL, iL, iL}: 16 bytes, the native 128-bit value
//   analog waveform   {"t0" timestamp, "dt" fD, "Y" [1,E], "error" {B, iL, S}, "attributes" V}
//   digital table     {"transitions" [1,uL], "data" [2,uB]} (samples by lines)
//   digital waveform  the analog frame with "Y" a digital table
//   dynamic           {"signals" [1, Float64 waveform], "attributes" V}
TDR BuildElt(int16_t flavor) {
  // Unknown flavors yield null. `ConstructTD` then tells an invalid flavor apart from a failed
  // allocation by calling `FindFlavor` again.
  const FlavorInfo* info = FindFlavor(flavor);
  if (info == nullptr) return TDR();
  switch (info->shape) {
    case Shape::Timestamp:
      // The alignment of a timestamp is the shared Int64's: made now, so that laying data out
      // never allocates.
      if (!GetiQ()) return TDR();
      return ClusterOf({GetiL(), GetiL(), GetiL(), GetiL()});
    case Shape::Analog:
      // "Y" is a one-dimensional array of the numeric recorded for this flavor in `kFlavors`.
      return WaveformElement(ArrayOf(1, MakeDefaultTDRForTypeCode(static_cast<int32_t>(info->y)), "Y"));
    case Shape::DigitalTable: return DigitalTableElement();
    case Shape::DigitalWaveform: {
      // The digital table is built as a complete, checked-in measurement descriptor. If it fails,
      // "Y" is null and `ClusterOf` returns null for the whole waveform.
      const TDRMeasureData table(kMDTFlavorDigitalTable);
      return WaveformElement(table ? Named(table, "Y") : TDR());
    }
    case Shape::Dynamic: {
      // Each signal is a Float64 waveform measurement descriptor, so a failure building it makes
      // the array, and so the element, null.
      const TDRMeasureData waveform(kMDTFlavorFloat64Waveform);
      return ClusterOf({ArrayOf(1, waveform, "signals"), AttributesElement()});
    }
  }
  // Reached only for a shape value outside the enumerators.
  return TDR();
}

// Makes the flavor's class with no element; `ConstructTD` or `NewOfFlavor` supplies it. Unknown
// flavors give null.
TDImpPtr NewImpOfFlavor(int16_t flavor) {
  switch (flavor) {
    case kMDTFlavorOldFloat64Waveform: return MakeCounted<TDOldFloat64WaveformImp>();
    case kMDTFlavorInt16Waveform: return MakeCounted<TDInt16WaveformImp>();
    case kMDTFlavorFloat64Waveform: return MakeCounted<TDFloat64WaveformImp>();
    case kMDTFlavorFloat32Waveform: return MakeCounted<TDFloat32WaveformImp>();
    case kMDTFlavorTimestamp: return MakeCounted<TDTimestampImp>();
    case kMDTFlavorDigitalTable: return MakeCounted<TDDigitalTableImp>();
    case kMDTFlavorDigitalWaveform: return MakeCounted<TDDigitalWaveformImp>();
    case kMDTFlavorBriskDynamic: return MakeCounted<TDBriskDynamicImp>();
    case kMDTFlavorFloatExtWaveform: return MakeCounted<TDFloatExtWaveformImp>();
    case kMDTFlavorUInt8Waveform: return MakeCounted<TDUInt8WaveformImp>();
    case kMDTFlavorUInt16Waveform: return MakeCounted<TDUInt16WaveformImp>();
    case kMDTFlavorUInt32Waveform: return MakeCounted<TDUInt32WaveformImp>();
    case kMDTFlavorInt8Waveform: return MakeCounted<TDInt8WaveformImp>();
    case kMDTFlavorInt32Waveform: return MakeCounted<TDInt32WaveformImp>();
    case kMDTFlavorComplex64Waveform: return MakeCounted<TDComplex64WaveformImp>();
    case kMDTFlavorComplex128Waveform: return MakeCounted<TDComplex128WaveformImp>();
    case kMDTFlavorComplexExtWaveform: return MakeCounted<TDComplexExtWaveformImp>();
    case kMDTFlavorInt64Waveform: return MakeCounted<TDInt64WaveformImp>();
    case kMDTFlavorUInt64Waveform: return MakeCounted<TDUInt64WaveformImp>();
    default: return TDImpPtr();
  }
}

// A timestamp's datum is read and written as one 128-bit value: its element must be 16 plain bytes.
bool EltFits(int16_t flavor, const TDImp* element) {
  // A missing element is accepted, and every data method treats that case as empty data. Any
  // non-null element must be a cluster.
  if (element == nullptr) return true;
  if (element->IsClust() == 0) return false;
  if (flavor != kMDTFlavorTimestamp) return true;
  return element->DataSizeCore(nullptr) == kTimestampBytes && element->DataShapeOf(1) == kDataShapePlain;
}

void ReportInvalidFlavor(int32_t flavor) {
  (VELLUM_DEBUG(2) << "ConstructEltTD(): MDT flavor" << flavor << " is invalid.").Process();
}

// Reads the flavor, which decides the class, and leaves the element to ConstructTD.
class MeasureDataFactory final : public TDTypeFactory {
 public:
  // With no reader the flavor defaults to timestamp. The 16 bits read are taken as signed, so
  // 0xFFFF is looked up as -1.
  TDImpPtr CreateTD(TDDataReader* reader, uint16_t, int32_t* status) const override {
    uint16_t flavor = static_cast<uint16_t>(kMDTFlavorTimestamp);
    if (reader != nullptr && reader->ReadU16(&flavor) != kStatusNoError) {
      *status = reader->GetError();
      return TDImpPtr();
    }
    const auto signedFlavor = static_cast<int16_t>(flavor);
    if (FindFlavor(signedFlavor) == nullptr) {
      ReportInvalidFlavor(signedFlavor);
      *status = kStatusNullHandle;
      return TDImpPtr();
    }
    TDImpPtr type = NewImpOfFlavor(signedFlavor);
    *status = type ? kStatusNoError : kStatusOutOfMemory;
    return type;
  }
};

MeasureDataFactory gMeasureDataFactory;

const bool gAnnounced = [] {
  AnnounceTypeFactory(12, static_cast<uint16_t>(TypeCode::MeasureData), &gMeasureDataFactory);
  return true;
}();

// Null for a non-measurement descriptor or a read-only one, so the `TDWMeasureData` setters return
// `kStatusNullHandle` instead of changing an interned descriptor.
TDMeasureDataImp* Writable(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsMDT() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDMeasureDataImp*>(imp);
}

bool SameElt(const TDImpPtr& a, const TDImpPtr& b) {
  // Two null elements are the same; a null and a non-null one differ.
  if (a.get() == b.get()) return true;
  if (!a || !b) return false;
  return a->IsSameAs(*b) != 0;
}

// --- the timestamp datum ------------------------------------------------------------------------

ATime128 LoadTime(const void* data) { return Load<ATime128>(data); }

// Seconds decide first and the fraction only breaks ties. {5, 0} orders after {4, any fraction}.
int32_t OrderTimes(const ATime128& a, const ATime128& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.fraction != b.fraction) return a.fraction < b.fraction ? -1 : 1;
  return 0;
}

// --- compatibility ----------------------------------------------------------------------------------

const TDImp* EltOrSelf(const TDImp* type) {
  // A measurement gives its element, which may be null; any other type stands for itself.
  const TDMeasureDataImp* md = AsMeasureData(type);
  return md != nullptr ? md->GetEltImpPtr().get() : type;
}

// Wraps `md` in a handle to reuse `GetWaveformWave`. The result is the "Y" element, or null when
// there is none.
const TDImp* WaveOf(const TDMeasureDataImp& md) {
  const TDRMeasureData handle(TDImpPtr(const_cast<TDMeasureDataImp*>(&md)), 1);
  const TDR wave = handle.GetWaveformWave();
  return wave.GetImp();
}

// The real numbers and Booleans: what a dynamic measurement takes as one constant signal.
bool IsScalarCompatibleWithDynData(const TDImp& type) {
  if (type.IsBool() != 0) return true;
  return type.IsBasicNumeric() != 0 && type.IsComplex() == 0;
}

// The dynamic-measurement and analog-waveform rules, with the measurement side first; -1 when
// they do not decide.
int32_t DynamicAndAnalogRules(const TDMeasureDataImp& measure, const TDImp& other, bool measureIsSource,
                              int32_t flags) {
  // A dynamic measurement takes a Boolean or real numeric as one signal (and, with no flags at
  // all, any type code 1 through 30). Loss is reported only when the measurement is the source and
  // loss reporting was asked for.
  if (measure.IsBriskDynamic() != 0 && (flags & kCmpFlagNoDynamicScalars) == 0) {
    const int16_t code = other.GetTypeCode();
    if (IsScalarCompatibleWithDynData(other) || (code >= 1 && code <= 30 && flags == 0) || other.IsBool() != 0)
      return measureIsSource && (flags & kCmpFlagReportLoss) != 0 ? (kCmpMayLoseInformation | kCmpNeedsConversion)
                                                                  : kCmpNeedsConversion;
  }
  const TDMeasureDataImp* otherMeasure = AsMeasureData(&other);
  // Between two analog waveforms: without loss reporting, a plain conversion; with it, the verdict
  // of comparing their "Y" arrays, the destination's array judging the source's.
  if (measure.IsAnalogWaveform() != 0 && otherMeasure != nullptr && otherMeasure->IsAnalogWaveform() != 0) {
    if ((flags & kCmpFlagReportLoss) == 0) return kCmpNeedsConversion;
    const TDImp* mine = WaveOf(measure);
    const TDImp* theirs = WaveOf(*otherMeasure);
    if (mine == nullptr || theirs == nullptr) return kCmpIncompatible;
    return measureIsSource ? theirs->CmpTDCommon(mine, flags) : mine->CmpTDCommon(theirs, flags);
  }
  return -1;
}

int32_t CompareMeasureData(const TDImp* dst, const TDImp* src, int32_t flags) {
  const TDMeasureDataImp* to = AsMeasureData(dst);
  const TDMeasureDataImp* from = AsMeasureData(src);
  // The same flavor on both sides returns 0 at once, whatever the flags.
  if (to != nullptr && from != nullptr && to->GetFlavor() == from->GetFlavor()) return 0;
  if ((flags & kCmpFlagCompareElements) != 0) {
    const TDImp* a = EltOrSelf(dst);
    const TDImp* b = EltOrSelf(src);
    return a != nullptr && b != nullptr ? a->CmpTDCommon(b, flags) : kCmpIncompatible;
  }
  // Without loss reporting, any nonzero flags refuse a pair where one side is not measurement
  // data. For example, `kCmpFlagTableIntoWaveform` alone with a numeric source is incompatible
  // before any rule runs.
  if ((flags & kCmpFlagReportLoss) == 0 && flags != 0 && (to == nullptr || from == nullptr)) return kCmpIncompatible;
  if (from != nullptr) {
    // The source is measurement data from here on. A variant destination takes it as a conversion
    // when loss is reported.
    if (dst->IsKoVariant() != 0 && (flags & kCmpFlagReportLoss) != 0) return kCmpNeedsConversion;
    if (const int32_t decided = DynamicAndAnalogRules(*from, *dst, true, flags); decided >= 0) return decided;
    if (from->IsDigitalTable() != 0 && dst->IsDigitalWaveform() != 0 && (flags & kCmpFlagTableIntoWaveform) == 0)
      return kCmpNeedsConversion;
    // A digital waveform into a digital table is a conversion that, with loss reporting, may also
    // lose information.
    if (from->IsDigitalWaveform() != 0 && dst->IsDigitalTable() != 0)
      return (flags & kCmpFlagReportLoss) != 0 ? (kCmpMayLoseInformation | kCmpNeedsConversion) : kCmpNeedsConversion;
    if (from->IsTimestamp() != 0 && dst->IsNumeric() != 0) return kCmpIncompatible;
    return kCmpIncompatible;
  }
  // Only the destination can be measurement data here. If it is not either, the call was made with
  // no measurement type at all.
  if (to == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "At least one of the types must be MeasurementData!");
    return kCmpIncompatible;
  }
  if (const int32_t decided = DynamicAndAnalogRules(*to, *src, false, flags); decided >= 0) return decided;
  return kCmpIncompatible;
}

}  // namespace

// --- identity -----------------------------------------------------------------------------------------

const TDMeasureDataImp* AsMeasureData(const TDImp* type) {
  return type != nullptr && type->IsMDT() != 0 ? static_cast<const TDMeasureDataImp*>(type) : nullptr;
}

// The flavor is weighted by a fixed multiplier. The element's hash, when present, is added and the
// sum rotated left by 5, so hashes of the same flavor with different elements tend to differ.
int32_t TDMeasureDataImp::ComputeHashValue() const {
  auto hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  hash += static_cast<uint32_t>(flavor_) * 0x9E3779B1u;
  if (element_) hash = std::rotl(static_cast<uint32_t>(element_->GetHashValue()) + hash, 5);
  return static_cast<int32_t>(hash);
}

int32_t TDMeasureDataImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  const TDMeasureDataImp* that = AsMeasureData(&other);
  // The base comparison must also match, and then the flavor and the element, the latter through
  // `SameElt`.
  if (that == nullptr || TDImp::IsSameAs(other) == 0) return 0;
  return flavor_ == that->flavor_ && SameElt(element_, that->element_) ? 1 : 0;
}

// `copyOf` chooses clone-or-checkout or check-in, so the copy's element matches the copy's own
// state. The old element is dropped and the hash cleared before copying, so a failure leaves a
// copy with no element and reports out of memory.
int32_t TDMeasureDataImp::CopyEltInto(TDMeasureDataImp& copy, TDImpPtr (TDImp::*copyOf)() const) const {
  copy.flavor_ = flavor_;
  copy.element_.Free();
  copy.ClearHashValid();
  if (!element_) return kStatusNoError;
  copy.element_ = ((*element_).*copyOf)();
  return copy.element_ ? kStatusNoError : kStatusOutOfMemory;
}

int32_t TDMeasureDataImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The element is copied only after the base members copied without error.
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  return status != kStatusNoError ? status
                                  : CopyEltInto(static_cast<TDMeasureDataImp&>(*target), &TDImp::CloneOrCheckOut);
}

int32_t TDMeasureDataImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyEltInto(static_cast<TDMeasureDataImp&>(*target), &TDImp::CheckIn);
}

int32_t TDMeasureDataImp::CompareForSorting(const TDImp* other) const {
  const TDMeasureDataImp* that = AsMeasureData(other);
  if (that == nullptr) return 0;
  // Both flavors are int16, so the difference cannot overflow int32. Flavor 3 against 5 gives -2.
  if (flavor_ != that->flavor_) return flavor_ - that->flavor_;
  return CompareEltsForSorting(element_.get(), that->element_.get());
}

TDTraverseValue TDMeasureDataImp::TraverseTD(TDVisitFn visit, void* context, TDShouldRecurseFn shouldRecurse,
                                             TDImpPtr* replacement) {
  // The descriptor is visited before its element. `kTraverseSkipElements` stops the descent here
  // but lets the walk go on.
  TDTraverseValue result = visit(this, context, replacement);
  if (result != kTraverseContinue) return result == kTraverseSkipElements ? kTraverseContinue : result;
  // Once the visitor replaced this descriptor, its element is not walked.
  if (replacement != nullptr && *replacement) return kTraverseContinue;
  if (!element_ || (shouldRecurse != nullptr && !shouldRecurse(this, context))) return kTraverseContinue;
  // The local reference keeps the element alive, because `SetElt` below may drop the member's
  // reference during the walk.
  TDImpPtr element = element_;  // held: the walk may replace it
  TDImpPtr fresh;
  result = element->TraverseTD(visit, context, shouldRecurse, &fresh);
  if (fresh) {
    // An interned descriptor never changes: the replacement goes into a writable copy.
    if (IsReadOnlyTD() == 0) {
      SetElt(fresh);
    } else if (replacement != nullptr) {
      TDImpPtr copy = CloneOrCheckOut();
      if (copy) {
        static_cast<TDMeasureDataImp&>(*copy).SetElt(fresh);
        *replacement = copy;
      }
    }
  }
  return result == kTraverseSkipElements ? kTraverseContinue : result;
}

// With an element, both values are the element's plus one. The count sums in 64 bits and clamps,
// so an element count of `UINT32_MAX` stays `UINT32_MAX` instead of wrapping to 0. With no
// element, both are 1.
void TDMeasureDataImp::ComputeNesting(uint32_t* depth, uint32_t* count) const {
  *depth = element_ ? element_->NestingDepth() + 1 : 1;
  *count = element_ ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{element_->ExpandedCount()} + 1, UINT32_MAX)) : 1;
}

void TDMeasureDataImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string text = PrefixText(prefix);
  const FlavorInfo* info = FindFlavor(flavor_);
  if (info != nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 0, text + "type = " + info->debugName);
  } else {
    (VELLUM_DEBUG(0) << text << "type = MDT flavor " << flavor_).Process();
  }
  TDImp::PrintDebugStr(prefix);
  (VELLUM_DEBUG(0) << text << "element = ").Process();
  TD(element_, 1).PrintDebugStr(prefix);
}

// The hash covers the flavor, so it is cleared. The element is left as it is;
// `TDWMeasureData::SetFlavor` rebuilds it.
void TDMeasureDataImp::SetFlavor(int16_t flavor) {
  flavor_ = flavor;
  ClearHashValid();
}

void TDMeasureDataImp::SetElt(const TDImpPtr& element) {
  element_ = element;
  ClearHashValid();
}

// --- type strings ---------------------------------------------------------------------------------

int32_t TDMeasureDataImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (writer == nullptr) return kStatusNullHandle;
  // Older type strings refer to the element by index, so the element's record is saved first when
  // this descriptor has no save-table index yet. `FlattenTDPartsForSaving` can then write that
  // index.
  if (writer->GetVersion() < kFlavorOnlyVersion && element_ && writer->GetSaveTableIndex(this) < 0) {
    uint32_t elementIndex = 0;
    if (const int32_t status = SaveTDRecord(element_.get(), writer, &elementIndex); status != kStatusNoError)
      return status;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

int32_t TDMeasureDataImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // The flavor goes out as its 16 bits. Newer versions write nothing else, since `ConstructTD`
  // rebuilds the element from the flavor.
  writer->WriteU16(static_cast<uint16_t>(flavor_));
  if (writer->GetVersion() < kFlavorOnlyVersion) return WriteEltIndex(writer, element_);
  return writer->GetError();
}

int32_t TDMeasureDataImp::ConstructTD(TDDataReader* reader) {
  // Older strings name the element by load-table index. A missing element, or one that fails
  // `EltFits`, returns the reader's error when one is set, and `kStatusNullHandle` otherwise.
  if (reader->GetVersion() < kFlavorOnlyVersion) {
    TDImpPtr element = reader->RetrieveTDFromLoadTable();
    if (!element || !EltFits(flavor_, element.get())) {
      if (reader->GetError() != kStatusNoError) return reader->GetError();
      DebugReport(kDiagnosticModule, __LINE__, 2, "MDT element is missing.");
      return kStatusNullHandle;
    }
    SetElt(element);
    return kStatusNoError;
  }
  const TDR element = BuildElt(flavor_);
  if (!element) {
    // A valid flavor whose element could not be built is an allocation failure, not bad data.
    if (FindFlavor(flavor_) != nullptr) return kStatusOutOfMemory;
    ReportInvalidFlavor(flavor_);
    return kStatusNullHandle;
  }
  SetElt(element.GetImpPtr());
  return kStatusNoError;
}

// --- data ----------------------------------------------------------------------------------------------

int32_t TDMeasureDataImp::VerifyData(const void* data, const KoContext* context) const {
  // Data methods delegate to the element. With no element, the data is empty: size 0, plain shape,
  // nothing to verify, inflate or copy.
  return element_ ? element_->VerifyData(data, context) : kStatusNoError;
}

int32_t TDMeasureDataImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  return element_ ? element_->DataSizeCore(platform) : 0;
}

int32_t TDMeasureDataImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  if (!element_) return 0;
  // A timestamp aligns as an Int64 rather than as its four 32-bit parts. `BuildElt` creates the
  // Int64 descriptor ahead of time, and 8 is the fallback when it is absent.
  if (IsTimestamp() != 0) {
    const TDImp* quad = GetiQ().GetImp();
    return quad != nullptr ? quad->GetAlignment(platform) : 8;
  }
  return element_->GetAlignment(platform);
}

int32_t TDMeasureDataImp::DefinedType(int32_t how) const { return element_ ? element_->DefinedType(how) : 0; }

int32_t TDMeasureDataImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  return element_ ? element_->InflateDefData(data, onlyIfEmpty, clearFirst, flags) : kStatusNoError;
}

uint64_t TDMeasureDataImp::ComputeBlockBytes() const { return element_ ? element_->DefaultBlockBytes() : 0; }

int32_t TDMeasureDataImp::DeflateData(void* data, void* end, int32_t dispose,
                                      const HandleAllocationInterface& allocator) const {
  return element_ ? element_->DeflateData(data, end, dispose, allocator) : 0;
}

DataShapes TDMeasureDataImp::DataShapeOf(int32_t inMemory) const {
  return element_ ? element_->DataShapeOf(inMemory) : kDataShapePlain;
}

int32_t TDMeasureDataImp::ShrinkData(void* data, void* end, int32_t flag,
                                     const HandleAllocationInterface& allocator) const {
  return element_ ? element_->ShrinkData(data, end, flag, allocator) : 0;
}

uint32_t TDMeasureDataImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  if (!element_) return 0;
  // A timestamp always flattens to 16 bytes, whatever its element reports.
  if (IsTimestamp() != 0) return kTimestampBytes;
  return element_->FlatDataSize(writer, data);
}

int32_t TDMeasureDataImp::IsFlatDataFixedSize() const {
  if (!element_) return 1;
  return IsTimestamp() != 0 ? 1 : element_->IsFlatDataFixedSize();
}

int32_t TDMeasureDataImp::CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  return element_ ? element_->CopyData(src, dst, flags, context) : kStatusNoError;
}

int32_t TDMeasureDataImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  if (dst == nullptr || src == nullptr || dstData == nullptr) return kStatusBadArgument;
  const TDMeasureDataImp* to = AsMeasureData(dst);
  // The same flavor copies unchanged.
  if (to != nullptr && to->flavor_ == flavor_) return CopyData(src, dstData, flags, nullptr);
  // A time read as a number is its seconds since the epoch.
  if (IsTimestamp() != 0 && dst->IsNumeric() != 0) {
    // The seconds are converted through the Float64 descriptor, so the destination numeric gets
    // Float64's conversion rules.
    const double seconds = ATime128ToDouble(LoadTime(src));
    const TDImp* float64 = GetfD().GetImp();
    return float64 != nullptr ? float64->CopyDataConvertCore(dst, &seconds, dstData, flags) : kStatusOutOfMemory;
  }
  // Any other destination receives this element's data: the destination measurement's element, or
  // the destination type itself.
  const TDImp* into = to != nullptr ? to->element_.get() : dst;
  // A timestamp and a non-timestamp measurement are never converted into each other, and a missing
  // element on either side is refused.
  if (!element_ || into == nullptr || (to != nullptr && (IsTimestamp() != 0) != (to->IsTimestamp() != 0))) {
    ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
    return kStatusBadArgument;
  }
  return element_->CopyDataConvertCore(into, src, dstData, flags);
}

bool TDMeasureDataImp::CopyDataConvertDestOverride(const TDImp* srcType, const void* src, void* dstData,
                                                   int32_t flags, int32_t& status) const {
  // Handles only a non-measurement source converted into this descriptor. Returning false leaves
  // the conversion to the caller; returning true means `status` holds the result.
  if (srcType == nullptr || srcType->IsMDT() != 0 || !element_) return false;
  if (IsTimestamp() == 0) {
    status = srcType->CopyDataConvertCore(element_.get(), src, dstData, flags);
    return true;
  }
  // A timestamp destination takes only numerics. The value is read as Float64 seconds and stored
  // as a 128-bit time only when that conversion succeeded.
  if (srcType->IsNumeric() == 0) return false;
  const TDImp* float64 = GetfD().GetImp();
  double seconds = 0;
  status = float64 != nullptr ? srcType->CopyDataConvertCore(float64, src, &seconds, flags) : kStatusOutOfMemory;
  if (status == kStatusNoError) Store(dstData, ATime128FromDouble(seconds));
  return true;
}

int32_t TDMeasureDataImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  return element_ ? element_->ResetToDefaultData(data) : kStatusNoError;
}

// A timestamp orders as the time it is; the other kinds as their elements.
DataOrder TDMeasureDataImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  if (!element_) return {0};
  // The bytewise option skips time order and uses the element's order over its four 32-bit parts.
  if (IsTimestamp() != 0 && options.bytewise == 0) return {OrderTimes(LoadTime(a), LoadTime(b))};
  return element_->OrderData(a, b, options);
}

// Each timestamp is its seconds then its fraction, 64 bits each, big-endian.
void TDMeasureDataImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  if (count <= 0 || !element_) return;
  // Streams older than `kTimestampDataVersion` are refused with an error rather than written.
  if (writer->GetVersion() < kTimestampDataVersion) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "TDMeasureDataImp::WriteDataForWaveformsBeforeTimestamps unimplemented");
    writer->SetError(kStatusNullHandle);
    return;
  }
  if (data == nullptr) {
    writer->SetError(kStatusBadArgument);
    return;
  }
  // Non-timestamp data is written by the element itself.
  if (IsTimestamp() == 0) {
    element_->WriteData(writer, data, count, nullptr);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The stride is the element's in-memory size, 16 for the element `BuildElt` makes. The loop
  // stops at the first writer error.
  const int32_t stride = DataSizeCore(nullptr);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    const ATime128 time = LoadTime(bytes + static_cast<int64_t>(i) * stride);
    writer->WriteI64(time.seconds);
    writer->WriteU64(time.fraction);
  }
}

void TDMeasureDataImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  if (count <= 0 || !element_) return;
  if (IsTimestamp() == 0) {
    element_->ReadData(reader, data, count, nullptr);
    return;
  }
  // Old streams hold one timestamp for any count.
  const int32_t stored = reader->GetVersion() < kTimestampDataVersion ? 1 : count;
  auto* bytes = static_cast<uint8_t*>(data);
  const int32_t stride = DataSizeCore(nullptr);
  for (int32_t i = 0; i < stored && reader->GetError() == kStatusNoError; ++i) {
    ATime128 time;
    reader->ReadI64(&time.seconds);
    reader->ReadU64(&time.fraction);
    // A failed read stores a zero time, not partial fields.
    if (reader->GetError() != kStatusNoError) time = ATime128();
    // With no buffer, the times are read and discarded, so the reader still advances past them.
    if (bytes != nullptr) Store(bytes + static_cast<int64_t>(i) * stride, time);
  }
}

// --- compatibility --------------------------------------------------------------------------------------

int32_t TDMeasureDataImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // Here this descriptor is the destination; `CmpTDOverride` covers the case where it is the
  // source.
  return CompareMeasureData(this, source, flags);
}

// Only a destination of the same flavor counts as lossless.
bool TDMeasureDataImp::ConversionIsLossless(const TDImp* dst) const {
  const TDMeasureDataImp* to = AsMeasureData(dst);
  return to != nullptr && to->flavor_ == flavor_;
}

bool TDMeasureDataImp::CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const {
  // Handles only a non-measurement destination; two measurement types go through `CmpTD`.
  if (destination == nullptr || destination->IsMDT() != 0) return false;
  result = CompareMeasureData(destination, this, flags);
  return true;
}

// --- predicates ------------------------------------------------------------------------------------------

namespace {
const FlavorInfo* InfoOf(int16_t flavor) { return FindFlavor(flavor); }
bool HasShape(int16_t flavor, Shape shape) {
  const FlavorInfo* info = InfoOf(flavor);
  return info != nullptr && info->shape == shape;
}
int32_t AnalogOf(int16_t flavor, TypeCode y) {
  const FlavorInfo* info = InfoOf(flavor);
  return info != nullptr && info->shape == Shape::Analog && info->y == y ? 1 : 0;
}
}  // namespace

int32_t TDMeasureDataImp::IsTimestamp() const { return HasShape(flavor_, Shape::Timestamp) ? 1 : 0; }
int32_t TDMeasureDataImp::IsDigitalTable() const { return HasShape(flavor_, Shape::DigitalTable) ? 1 : 0; }
int32_t TDMeasureDataImp::IsDigitalWaveform() const { return HasShape(flavor_, Shape::DigitalWaveform) ? 1 : 0; }
int32_t TDMeasureDataImp::IsBriskDynamic() const { return HasShape(flavor_, Shape::Dynamic) ? 1 : 0; }
// Timestamps and dynamic measurements are not waveforms here.
int32_t TDMeasureDataImp::IsAnyWaveform() const {
  return IsAnalogWaveform() != 0 || IsDigitalTable() != 0 || IsDigitalWaveform() != 0 ? 1 : 0;
}
int32_t TDMeasureDataImp::IsAnalogWaveform() const { return HasShape(flavor_, Shape::Analog) ? 1 : 0; }
int32_t TDMeasureDataImp::IsInt8Waveform() const { return AnalogOf(flavor_, TypeCode::Int8); }
int32_t TDMeasureDataImp::IsInt16Waveform() const { return AnalogOf(flavor_, TypeCode::Int16); }
int32_t TDMeasureDataImp::IsInt32Waveform() const { return AnalogOf(flavor_, TypeCode::Int32); }
int32_t TDMeasureDataImp::IsInt64Waveform() const { return AnalogOf(flavor_, TypeCode::Int64); }
int32_t TDMeasureDataImp::IsUInt8Waveform() const { return AnalogOf(flavor_, TypeCode::UInt8); }
int32_t TDMeasureDataImp::IsUInt16Waveform() const { return AnalogOf(flavor_, TypeCode::UInt16); }
int32_t TDMeasureDataImp::IsUInt32Waveform() const { return AnalogOf(flavor_, TypeCode::UInt32); }
int32_t TDMeasureDataImp::IsUInt64Waveform() const { return AnalogOf(flavor_, TypeCode::UInt64); }
int32_t TDMeasureDataImp::IsFloat32Waveform() const { return AnalogOf(flavor_, TypeCode::Float32); }
// The old Float64 waveform is a Float64 waveform too.
int32_t TDMeasureDataImp::IsFloat64Waveform() const { return AnalogOf(flavor_, TypeCode::Float64); }
// Only the old flavor itself; `IsFloat64Waveform` is true for both Float64 flavors.
int32_t TDMeasureDataImp::IsOldFloat64Waveform() const { return flavor_ == kMDTFlavorOldFloat64Waveform ? 1 : 0; }
int32_t TDMeasureDataImp::IsFloatExtWaveform() const { return AnalogOf(flavor_, TypeCode::FloatExt); }
int32_t TDMeasureDataImp::IsComplex64Waveform() const { return AnalogOf(flavor_, TypeCode::Complex64); }
int32_t TDMeasureDataImp::IsComplex128Waveform() const { return AnalogOf(flavor_, TypeCode::Complex128); }
int32_t TDMeasureDataImp::IsComplexExtWaveform() const { return AnalogOf(flavor_, TypeCode::ComplexExt); }

// --- handles and hooks ----------------------------------------------------------------------------------

void SetMDTManagerInterface(IMDTManagerForVellum* manager) { gMDTManager.store(manager, std::memory_order_release); }

// Null until `SetMDTManagerInterface` has stored a manager.
IMDTManagerForVellum* GetMDTManagerInterface() { return gMDTManager.load(std::memory_order_acquire); }

bool MeasureDataKind::Admit(const TDImp& type) { return type.IsMDT() != 0; }

// A new descriptor defaults to the timestamp flavor.
TDImpPtr MeasureDataKind::New(const uint8_t* name) {
  return vellum::measuredata::NewOfFlavor(kMDTFlavorTimestamp, name);
}

namespace vellum::measuredata {

int16_t GetFlavor(const TD& type) {
  const TDMeasureDataImp* md = AsMeasureData(type.GetImp());
  // Non-measurement types give 0.
  return md != nullptr ? md->GetFlavor() : int16_t{0};
}

TDR GetEltTD(const TD& type) {
  const TDMeasureDataImp* md = AsMeasureData(type.GetImp());
  return md != nullptr ? TDR(md->GetEltImpPtr(), 1) : TDR();
}

TDR GetWaveformWave(const TD& type) {
  const TDMeasureDataImp* md = AsMeasureData(type.GetImp());
  if (md == nullptr || (md->IsAnalogWaveform() == 0 && md->IsDigitalWaveform() == 0)) return TDR();
  // Only analog and digital waveforms have "Y" at element 2. A shorter or missing cluster gives
  // null.
  const TDRCluster cluster(md->GetEltImpPtr(), 1);
  constexpr int32_t kWave = 2;
  return cluster && cluster.GetNumElts() > kWave ? cluster.GetEltTD(kWave) : TDR();
}

IMDTBase* ToMDT(const TD& type) {
  IMDTManagerForVellum* manager = GetMDTManagerInterface();
  // `SetMDTManagerInterface` must run first; until it does, every call reports and returns null.
  if (manager == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "MDTManager not initialized");
    return nullptr;
  }
  if (AsMeasureData(type.GetImp()) == nullptr) return nullptr;
  return manager->ToMDT(TDR(type.GetImpPtr(), 1));
}

TDImpPtr NewOfFlavor(int16_t flavor, const uint8_t* name) {
  // Any failure (unknown flavor, element or name) returns null rather than a partly built
  // descriptor. An empty name leaves the descriptor unnamed.
  TDImpPtr fresh = NewImpOfFlavor(flavor);
  if (!fresh) return fresh;
  const TDR element = BuildElt(flavor);
  if (!element) return TDImpPtr();
  static_cast<TDMeasureDataImp&>(*fresh).SetElt(element.GetImpPtr());
  if (name != nullptr && name[0] != 0) {
    TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
    if (!label) return TDImpPtr();
    fresh->SetNameImpPtr(label);
  }
  return fresh;
}

int16_t AnalogFlavorOf(int32_t typeCode) {
  // For codes 1 through 30, bit 0x10 is cleared before the lookup, so 0x13 is looked up as 0x03. A
  // code with no analog flavor gives 0.
  const int32_t plain = typeCode >= 1 && typeCode <= 30 ? (typeCode & ~0x10) : typeCode;
  for (const FlavorInfo& info : kFlavors) {
    // The old Float64 waveform is only ever read: a Float64 waveform is made new.
    if (info.shape == Shape::Analog && static_cast<int32_t>(info.y) == plain &&
        info.flavor != kMDTFlavorOldFloat64Waveform)
      return info.flavor;
  }
  return 0;
}

}  // namespace vellum::measuredata

// The checked-in descriptor, so it can be shared; `TDWMeasureData` keeps a writable one.
TDRMeasureData::TDRMeasureData(int16_t flavor, const uint8_t* name)
    : TDRMeasureData(vellum::detail::CheckInNew(vellum::measuredata::NewOfFlavor(flavor, name)), 1) {}

TDWMeasureData::TDWMeasureData(int16_t flavor, const uint8_t* name)
    : TDWMeasureData(vellum::measuredata::NewOfFlavor(flavor, name), 1) {}

int32_t TDWMeasureData::SetFlavor(int16_t flavor) {
  TDMeasureDataImp* md = Writable(*this);
  if (md == nullptr) return kStatusNullHandle;
  // The flavor is validated and the element built before anything changes, so a failure leaves the
  // descriptor as it was.
  if (FindFlavor(flavor) == nullptr) return kStatusBadArgument;
  const TDR element = BuildElt(flavor);
  if (!element) return kStatusOutOfMemory;
  md->SetFlavor(flavor);
  md->SetElt(element.GetImpPtr());
  return kStatusNoError;
}

int32_t TDWMeasureData::SetEltTD(const TD& element) {
  TDMeasureDataImp* md = Writable(*this);
  if (md == nullptr) return kStatusNullHandle;
  // A null element passes `EltFits`. A timestamp takes only a 16-byte plain cluster.
  if (!EltFits(md->GetFlavor(), element.GetImp())) return kStatusBadArgument;
  md->SetElt(element.GetImpPtr());
  return kStatusNoError;
}

const TDR& GetAbsTimeTD() {
  // Built once and shared. `WaveformElement` uses it as the "t0" type of every waveform.
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return vellum::measuredata::NewOfFlavor(kMDTFlavorTimestamp, nullptr); });
}
