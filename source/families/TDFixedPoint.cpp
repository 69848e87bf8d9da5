// Fixed-point numbers: flags, lengths and range of the two kinds, the overflow status byte, the
// format rules of a compile target, layout and default data, conversion with the other numeric
// kinds, order, the saved record and the data forms of each version, handles and the default.
#include "source/families/TDFixedPoint.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXStrings.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoCMutate.h"
#include "source/streams/KoDataReader.h"
#include "source/streams/TDDataStreams.h"

VELLUM_DIAGNOSTIC_MODULE("TDFixedPoint");

using vellum::FXP;
using vellum::FXPMeta;

namespace {

// Versions that changed what fixed point stores. From the first, the record has a payload and a
// value is its 64-bit word rather than a float64; from the second, the status bit is kept in the
// record and a value's status byte follows its word.
constexpr uint32_t kFixedPointPayloadVersion = kFixedPointVersion;
constexpr uint32_t kOverflowStatusVersion = 0x08508003;

// Each part keeps its 64-bit word at offset 0, and its status byte, when the descriptor allocates
// one, at this offset; every status access below adds kWordBytes to the part's start.
constexpr int32_t kWordBytes = 8;
constexpr uint16_t kMaxWl = 64;
// Callers clamp to one step beyond these limits (kMinIwl - 1, kMaxIwl + 1, kMaxWl + 1) before
// narrowing to 16 bits, so a wild value such as an iwl of 70000 becomes 2048 rather than wrapping,
// and ValidateAndTightenLengths then pulls it to 2047 and reports the change.
constexpr int16_t kMinIwl = -2048;
constexpr int16_t kMaxIwl = 2047;

// The sign and lengths of new descriptors; plain settings the host makes once at start.
std::atomic<uint32_t> gDefaultWl{1};
// Read with relaxed order by each default construction; no other data is published along with
// them.
std::atomic<int32_t> gDefaultIwl{0};
std::atomic<int32_t> gDefaultSigned{0};

EmptyTypeFactory<TDFixedPointImp> gFixedPointFactory;
EmptyTypeFactory<TDComplexFixedPointImp> gComplexFixedPointFactory;

// The lambda runs once during static initialization, registering both factories and the
// default-type getter before any descriptor is made; the bool only carries that call.
const bool gAnnounced = [] {
  AnnounceTypeFactory(36, static_cast<uint16_t>(TypeCode::FixedPoint), &gFixedPointFactory);
  AnnounceTypeFactory(37, static_cast<uint16_t>(TypeCode::ComplexFixedPoint), &gComplexFixedPointFactory);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::FixedPoint), &GetFixedPointTD);
  return true;
}();

// memcpy reads the word in host byte order from data that may not be 8-byte aligned, without
// breaking aliasing rules.
uint64_t LoadWord(const void* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

void StoreWord(void* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

// The format's own minimum, maximum and step, each in its smallest format.
struct WholeRange {
  FXP min;
  FXP max;
  FXP delta;
};

// A zero value in the format serves only to ask that format for its own minimum, maximum and step.
WholeRange RangeOfFormat(uint16_t wl, int32_t iwl, bool isSigned) {
  const FXP zero(uint64_t{0}, wl, iwl, isSigned);
  return {zero.minValue().normalize(), zero.maxValue().normalize(), zero.deltaValue().normalize()};
}

// The range kept inside the descriptor's format: its ends rounded inward, the step at least the
// format's.
void SetRangeInside(TDFixedPointImp* fxp, const FXP& min, const FXP& max, const FXP& delta) {
  const FXPMeta format = fxp->Format();
  const auto wl = static_cast<uint16_t>(format.wl());
  const int32_t iwl = format.iwl();
  const bool isSigned = format.isSigned();
  const WholeRange whole = RangeOfFormat(wl, iwl, isSigned);
  // The minimum rounds toward +inf and the maximum toward -inf, so each end moves to a
  // representable value inside the asked range; if both ends fall between the same two steps the
  // rounded high ends below low, and the range collapses to the single value low.
  const FXP low(min, wl, iwl, isSigned, FXP::kSaturate, FXP::kRoundTowardPosInf);
  const FXP high(max, wl, iwl, isSigned, FXP::kSaturate, FXP::kRoundTowardNegInf);
  fxp->SetRange(low, high < low ? low : high, delta < whole.delta ? whole.delta : delta);
}

// A null target means no target limit, so the full 64 bits; a target's answer is clamped to 1..64,
// so a reported 128 gives 64 and a reported 0 gives 1.
uint16_t TargetMaxWl(const ICompilerTargetInfo* target) {
  if (target == nullptr) return kMaxWl;
  return std::clamp<uint16_t>(target->MaxWordLength(), 1, kMaxWl);
}

void ReportReservedBits(uint8_t status) {
  (VELLUM_DEBUG(2) << "Reserved status bits set: " << static_cast<uint32_t>(status)).Process();
}

// Bit 0 of a status byte, after a report when reserved bits are set.
uint8_t OverflowBit(uint8_t status) {
  if ((status & 0xFE) != 0) ReportReservedBits(status);
  return status & 1;
}

void ReportNoStatus() { DebugReport(kDiagnosticModule, __LINE__, 2, "Getting pointer to non-existent status"); }

const TDBasicNumericImp* AsBasic(const TDImp* type) {
  return type != nullptr && type->IsBasicNumeric() != 0 ? static_cast<const TDBasicNumericImp*>(type) : nullptr;
}

// A basic numeric value as an exact number: integers exactly, floating values (their real part)
// through a double; NaN is zero.
FXP BasicValue(const TDImp& src, const void* data, int32_t part) {
  // Signed integers go through Int64 and unsigned ones through UInt64, so an unsigned 64-bit value
  // above the Int64 maximum keeps every bit.
  const int32_t code = NumBaseCode(src.GetTypeCode());
  if (src.IsFloat() == 0) {
    if (static_cast<const TDNumericImp&>(src).IsSigned() != 0) {
      int64_t v = 0;
      ConvertNum(code, data, static_cast<int32_t>(TypeCode::Int64), &v);
      return FXP(v);
    }
    uint64_t v = 0;
    ConvertNum(code, data, static_cast<int32_t>(TypeCode::UInt64), &v);
    return FXP(v);
  }
  // Every floating source, real or complex, is widened to Complex128 so that parts[0] is the real
  // part and parts[1] the imaginary one; part selects which is returned.
  double parts[2] = {0, 0};
  ConvertNum(code, data, static_cast<int32_t>(TypeCode::Complex128), parts);
  return std::isnan(parts[part]) ? FXP() : FXP(parts[part]);
}

// Stores an exact number into a basic numeric value: integers saturate at their limits and round
// to nearest, floating values take the nearest double.
void StoreBasic(const TDImp& dst, void* data, const FXP& re, const FXP& im) {
  const int32_t code = NumBaseCode(dst.GetTypeCode());
  if (dst.IsFloat() == 0) {
    const int wl = static_cast<int>(static_cast<const TDNumericImp&>(dst).WordLength());
    const bool isSigned = static_cast<const TDNumericImp&>(dst).IsSigned() != 0;
    // iwl equal to wl leaves no fraction bits, giving the destination's integer format: for an
    // int8, 300.7 saturates to the format maximum, and 2.5 rounds up to 3 under kRoundHalfUp.
    const FXP v(re, wl, wl, isSigned, FXP::kSaturate, FXP::kRoundHalfUp);
    if (isSigned) {
      // The value already lies in the destination's range, so widening its bits to 64 and
      // converting back to the destination code keeps it exact.
      const auto word = static_cast<int64_t>(v.bits());
      ConvertNum(static_cast<int32_t>(TypeCode::Int64), &word, code, data);
    } else {
      const uint64_t word = v.bits();
      ConvertNum(static_cast<int32_t>(TypeCode::UInt64), &word, code, data);
    }
    return;
  }
  // Both parts are handed over; a real destination takes only what ConvertNum keeps from a
  // Complex128 source.
  const double parts[2] = {re.to_float64(), im.to_float64()};
  ConvertNum(static_cast<int32_t>(TypeCode::Complex128), parts, code, data);
}

}  // namespace

void SetFixedPointConfig(uint32_t wl, int32_t iwl, int32_t isSigned) {
  // wl above 65 is cut to 65 and iwl pinned to -2049..2048 so the 16-bit casts cannot wrap; with
  // no target, ValidateAndTightenLengths then gives, for example, wl 1000 → 64 and iwl -5000 →
  // -2048.
  auto length = static_cast<uint16_t>(std::min<uint32_t>(wl, kMaxWl + 1));
  auto integer = static_cast<int16_t>(std::clamp<int32_t>(iwl, kMinIwl - 1, kMaxIwl + 1));
  TDWFixedPoint::ValidateAndTightenLengths(nullptr, &length, &integer);
  gDefaultWl.store(length, std::memory_order_relaxed);
  gDefaultIwl.store(integer, std::memory_order_relaxed);
  // Any nonzero isSigned is stored as 1.
  gDefaultSigned.store(isSigned != 0 ? 1 : 0, std::memory_order_relaxed);
}

const TDFixedPointImp* AsFixedPoint(const TDImp* type) {
  return type != nullptr && type->IsFixedPoint() != 0 ? static_cast<const TDFixedPointImp*>(type) : nullptr;
}

// --- members -------------------------------------------------------------------------------------

TDFixedPointImp::TDFixedPointImp() {
  // fwl is passed as 0 because both stored defaults are valid lengths, and a valid pair makes
  // SetSignAndLengths ignore fwl.
  SetSignAndLengths(gDefaultSigned.load(std::memory_order_relaxed),
                    static_cast<uint16_t>(gDefaultWl.load(std::memory_order_relaxed)),
                    static_cast<int16_t>(gDefaultIwl.load(std::memory_order_relaxed)), 0);
}

TDImpPtr TDFixedPointImp::NewInstance() const { return MakeCounted<TDFixedPointImp>(); }
TDImpPtr TDComplexFixedPointImp::NewInstance() const { return MakeCounted<TDComplexFixedPointImp>(); }

void TDFixedPointImp::SetFlags(uint16_t flags) {
  flags_ = flags;
  ClearHashValid();
}

void TDFixedPointImp::SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  // Only a missing length is derived: wl 16 with an invalid iwl and fwl 4 gives iwl 12, while an
  // invalid wl with iwl 8 and fwl 8 gives wl 16; when both are valid, fwl is ignored.
  int32_t length = wl;
  int32_t integer = iwl;
  if (wl != vellum::FXPInvalidWordLength()) {
    if (iwl == vellum::FXPInvalidPartLength()) integer = static_cast<int32_t>(wl) - fwl;
  } else {
    length = static_cast<int32_t>(iwl) + fwl;
  }
  // Outside the limits no value could be held: the lengths are tightened as the host's would be.
  auto tightWl = static_cast<uint16_t>(std::clamp<int32_t>(length, 0, kMaxWl + 1));
  auto tightIwl = static_cast<int16_t>(std::clamp<int32_t>(integer, kMinIwl - 1, kMaxIwl + 1));
  TDWFixedPoint::ValidateAndTightenLengths(nullptr, &tightWl, &tightIwl);
  wordLength_ = tightWl;
  integerWordLength_ = tightIwl;
  // Only the signed bit changes; the other flag bits are kept.
  flags_ = static_cast<uint16_t>(isSigned != 0 ? flags_ | kFXPFlagSigned : flags_ & ~kFXPFlagSigned);
  // Any earlier range is dropped: after a change of sign or lengths the range is the whole new
  // format.
  const WholeRange whole = RangeOfFormat(wordLength_, integerWordLength_, isSigned != 0);
  rangeMin_ = whole.min;
  rangeMax_ = whole.max;
  delta_ = whole.delta;
  // The hash covers flags, lengths and range, all of which may have changed.
  ClearHashValid();
}

void TDFixedPointImp::SetRange(const FXP& min, const FXP& max, const FXP& delta) {
  // No check is made here; callers decide whether the ends lie inside the format and in order.
  rangeMin_ = min.normalize();
  rangeMax_ = max.normalize();
  delta_ = delta.normalize();
  ClearHashValid();
}

FXPMeta TDFixedPointImp::Format() const { return FXPMeta(wordLength_, integerWordLength_, IsSigned() != 0); }

FXP TDFixedPointImp::Place(uint64_t word) const {
  const bool isSigned = IsSigned() != 0;
  // The word is cut to wl bits, then held to the range ends; the final conversion expects no
  // overflow or rounding, so the range ends are expected to be values of this format.
  FXP v(vellum::fxpstorage::CutToWordLength(word, wordLength_, isSigned), wordLength_, integerWordLength_, isSigned);
  if (v < rangeMin_) v = rangeMin_;
  if (v > rangeMax_) v = rangeMax_;
  return FXP(v, wordLength_, integerWordLength_, isSigned, FXP::kShouldntOverflow, FXP::kShouldntQuantize);
}

// Unlike Place, the value is not held to the range: data that sits outside it is read as it
// stands.
FXP TDFixedPointImp::ValueAt(const void* part) const {
  const bool isSigned = IsSigned() != 0;
  return FXP(vellum::fxpstorage::CutToWordLength(LoadWord(part), wordLength_, isSigned), wordLength_,
             integerWordLength_, isSigned);
}

void TDFixedPointImp::StoreValue(void* part, const FXP& value) const {
  // The range ends are passed as limits, so saturation stops at rangeMin_/rangeMax_ rather than at
  // the format's ends; only the 8-byte word is written and the status byte is left alone.
  const FXP v(value, wordLength_, integerWordLength_, IsSigned() != 0, FXP::kSaturate, FXP::kRoundHalfUp, &rangeMin_,
              &rangeMax_);
  StoreWord(part, v.bits());
}

// Zero placed into the range: with a range of [5, 10] the default is 5, not 0.
FXP TDFixedPointImp::DefaultValue() const { return Place(0); }

// --- identity ------------------------------------------------------------------------------------

namespace {

uint32_t HashOf(const FXP& v) {
  // The high half of the bits is folded into the low half so that values differing only above bit
  // 31 still hash apart; format fields are mixed in with small multipliers.
  return static_cast<uint32_t>(v.bits() ^ (v.bits() >> 32)) * 31u + static_cast<uint32_t>(v.wl()) * 7u +
         static_cast<uint32_t>(v.iwl()) * 3u + (v.isSigned() ? 1u : 0u);
}

int32_t Order(int64_t a, int64_t b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

int32_t TDFixedPointImp::ComputeHashValue() const {
  // Adds the fields IsSameAs compares to the base hash, so equal descriptors hash equal.
  uint32_t hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  hash += flags_ + wordLength_ * 0x101u + static_cast<uint32_t>(integerWordLength_) * 0x10001u;
  hash += HashOf(rangeMin_) + 3u * HashOf(rangeMax_) + 5u * HashOf(delta_);
  return static_cast<int32_t>(hash);
}

int32_t TDFixedPointImp::IsSameAs(const TDImp& other) const {
  // Identity shortcut first, then the base comparison; a descriptor that is not fixed point is
  // never the same.
  if (this == &other) return 1;
  if (TDImp::IsSameAs(other) == 0) return 0;
  const TDFixedPointImp* that = AsFixedPoint(&other);
  if (that == nullptr) return 0;
  // identical() is used, rather than ==, for the range values, which SetRange keeps normalized.
  return flags_ == that->flags_ && wordLength_ == that->wordLength_ &&
                 integerWordLength_ == that->integerWordLength_ && rangeMin_.identical(that->rangeMin_) &&
                 rangeMax_.identical(that->rangeMax_) && delta_.identical(that->delta_)
             ? 1
             : 0;
}

int32_t TDFixedPointImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The format is copied only when the base copy succeeded, and target is then a fixed-point
  // descriptor.
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  if (status == kStatusNoError) CopyFormatInto(static_cast<TDFixedPointImp&>(*target));
  return status;
}

int32_t TDFixedPointImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  if (status == kStatusNoError) CopyFormatInto(static_cast<TDFixedPointImp&>(*target));
  return status;
}

void TDFixedPointImp::CopyFormatInto(TDFixedPointImp& copy) const {
  copy.flags_ = flags_;
  copy.wordLength_ = wordLength_;
  copy.integerWordLength_ = integerWordLength_;
  // SetRange is used for the range so the copy's values are normalized and its hash is marked
  // stale.
  copy.SetRange(rangeMin_, rangeMax_, delta_);
}

int32_t TDFixedPointImp::CompareForSorting(const TDImp* other) const {
  const TDFixedPointImp* that = AsFixedPoint(other);
  // A descriptor that is not fixed point compares as equal (0), since there is nothing of its own
  // to order by.
  if (that == nullptr) return 0;
  // Keys in order: flags, word length, integer length, then minimum, maximum and step; the first
  // difference decides.
  if (const int32_t d = Order(flags_, that->flags_); d != 0) return d;
  if (const int32_t d = Order(wordLength_, that->wordLength_); d != 0) return d;
  if (const int32_t d = Order(integerWordLength_, that->integerWordLength_); d != 0) return d;
  if (const int32_t d = FXP::compare(rangeMin_, that->rangeMin_); d != 0) return d;
  if (const int32_t d = FXP::compare(rangeMax_, that->rangeMax_); d != 0) return d;
  return FXP::compare(delta_, that->delta_);
}

void TDFixedPointImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string text = PrefixText(prefix);
  // Prints, for example, "fixed point <s,16,8> [min,max]:step" with the values in decimal, then
  // the base descriptor with one more tab of indent.
  DebugReport(kDiagnosticModule, __LINE__, 0,
              text + "\ttype = fixed point <" + (IsSigned() != 0 ? "s," : "u,") + std::to_string(wordLength_) + "," +
                  std::to_string(integerWordLength_) + "> [" + rangeMin_.toDecimalString() + "," +
                  rangeMax_.toDecimalString() + "]:" + delta_.toDecimalString());
  const std::string inner = text + "\t";
  TDImp::PrintDebugStr(reinterpret_cast<const uint8_t*>(inner.c_str()));
}

// --- compatibility -------------------------------------------------------------------------------

int32_t TDFixedPointImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // Non-numeric sources are refused outright; every other outcome is a set of bits, 0 meaning
  // identical data.
  if (source->IsNumeric() == 0) return kCmpIncompatible;
  int32_t result = 0;
  const TDFixedPointImp* src = AsFixedPoint(source);
  // Another kind, another type code or another data size needs a conversion.
  if (src == nullptr || source->GetTypeCode() != GetTypeCode() || src->DataSizeCore(nullptr) != DataSizeCore(nullptr)) {
    result |= kCmpNeedsConversion;
  } else if (src->wordLength_ != wordLength_ || src->integerWordLength_ != integerWordLength_ ||
             src->IsSigned() != IsSigned()) {
    result |= kCmpNeedsConversion;
  } else if (IsSameAs(*src) == 0 && CompareForSorting(src) != 0) {
    // Same data, another range: values may need to be brought into it.
    result |= kCmpMinor;
  }
  // The lossless test runs only when the caller asks for loss reports and a difference was already
  // found.
  if ((flags & kCmpFlagReportLoss) != 0 && result != 0 &&
      !static_cast<const TDNumericImp*>(source)->ConversionIsLossless(this)) {
    result |= kCmpMayLoseInformation;
  }
  return result;
}

// --- layout and data -----------------------------------------------------------------------------

int32_t TDFixedPointImp::DataSizeCore(ITargetPlatformAlignment*) const { return PartSize(); }

void TDFixedPointImp::InitializeData(void* data) const {
  // Clears the whole datum, status bytes and padding included, not just the words.
  if (data != nullptr) ClearMem(data, static_cast<size_t>(DataSizeCore(nullptr)));
}

// The placement arguments are ignored; the datum is cleared and each part takes the default word,
// so status bytes stay 0.
int32_t TDFixedPointImp::InflateDefData(void* data, int32_t, int32_t, int32_t) const {
  if (data == nullptr) return kStatusBadArgument;
  InitializeData(data);
  const uint64_t word = DefaultValue().bits();
  // Parts() is 1 or 2 here, and each part starts PartSize() bytes after the last.
  for (int32_t i = 0; i < Parts(); ++i) StoreWord(static_cast<uint8_t*>(data) + i * PartSize(), word);
  return kStatusNoError;
}

int32_t TDFixedPointImp::ResetToDefaultData(void* data) const { return InflateDefData(data, 0, 1, 0); }

int32_t TDFixedPointImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // The whole datum moves, status bytes included.
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kStatusNoError;
}

int32_t TDFixedPointImp::ConvertToNumeric(const void* data, const TDImp* dst, void* dstData) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The imaginary part reads as zero for a real source.
  const FXP re = ValueAt(bytes);
  const FXP im = Parts() == 2 ? ValueAt(bytes + PartSize()) : FXP();
  if (const TDFixedPointImp* to = AsFixedPoint(dst)) {
    auto* out = static_cast<uint8_t*>(dstData);
    to->InitializeData(out);
    // StoreValue saturates and rounds into the target's own range; a real target drops the
    // imaginary part.
    to->StoreValue(out, re);
    if (to->Parts() == 2) to->StoreValue(out + to->PartSize(), im);
    // The overflow flags travel where both sides keep them.
    if (StatusAllocated() && to->StatusAllocated()) {
      // Only as many parts as both sides have; just bit 0 of each status byte is copied, so
      // reserved bits are never carried over.
      for (int32_t i = 0; i < std::min(Parts(), to->Parts()); ++i)
        out[i * to->PartSize() + kWordBytes] = bytes[i * PartSize() + kWordBytes] & 1;
    }
    // 1 means handled; 0 lets CopyDataConvertCore try the destination's ConvertFromNumeric
    // instead.
    return 1;
  }
  if (AsBasic(dst) == nullptr) return 0;
  StoreBasic(*dst, dstData, re, im);
  return 1;
}

int32_t TDFixedPointImp::ConvertFromNumeric(const TDImp* src, const void* srcData, void* data) const {
  // A fixed-point source hands the work to its own ConvertToNumeric, so status bytes travel the
  // same way in both directions.
  if (const TDFixedPointImp* from = AsFixedPoint(src)) return from->ConvertToNumeric(srcData, this, data);
  if (AsBasic(src) == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(data);
  // Clearing first leaves every status byte 0, since a basic numeric source has no overflow
  // status.
  InitializeData(out);
  StoreValue(out, BasicValue(*src, srcData, 0));
  // A real basic source gives a complex fixed point a zero imaginary part.
  if (Parts() == 2) StoreValue(out + PartSize(), src->IsComplex() != 0 ? BasicValue(*src, srcData, 1) : FXP());
  return 1;
}

int32_t TDFixedPointImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  if (dst == nullptr || dst->IsNumeric() == 0 || src == nullptr || dstData == nullptr) {
    ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
    return kStatusBadArgument;
  }
  // This side converts first; for a destination that is neither fixed point nor basic, that
  // destination's ConvertFromNumeric gets the second try, and only when both refuse is the copy
  // reported and refused.
  if (ConvertToNumeric(src, dst, dstData) == 0 &&
      static_cast<const TDNumericImp*>(dst)->ConvertFromNumeric(this, src, dstData) == 0) {
    ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
    return kStatusBadArgument;
  }
  return kStatusNoError;
}

int32_t TDFixedPointImp::CompareData(const void* a, const void* b) const {
  // A null side compares as equal.
  if (a == nullptr || b == nullptr) return 0;
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  // The real part decides first, the imaginary part only on a tie.
  for (int32_t i = 0; i < Parts(); ++i) {
    if (const int32_t d = FXP::compare(ValueAt(x + i * PartSize()), ValueAt(y + i * PartSize())); d != 0) return d;
  }
  // Equal values: the one that overflowed sorts after.
  if (!StatusAllocated()) return 0;
  for (int32_t i = 0; i < Parts(); ++i) {
    // Status bits are 0 or 1 here, so d is -1, 0 or 1: an overflowed value against a clean one
    // gives 1.
    const int32_t d = (x[i * PartSize() + kWordBytes] & 1) - (y[i * PartSize() + kWordBytes] & 1);
    if (d != 0) return d;
  }
  return 0;
}

int32_t TDFixedPointImp::MSDecimalDigitPos(const void* data) const {
  if (data == nullptr) return 0;
  // Position of the leading decimal digit: 123 → floor(2.09) = 2, 0.05 → floor(-1.30) = -2.
  const double v = ValueAt(data).to_float64();
  // Zero and non-finite values have no leading digit and report 0.
  if (v == 0 || !std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::floor(std::log10(std::fabs(v))));
}

int32_t TDFixedPointImp::DecimalDigitsForAutoPrecision() const {
  // Depends on the format alone, not on any value or the range.
  return FXP(uint64_t{0}, wordLength_, integerWordLength_, IsSigned() != 0).maxSignificantDecimalDigits();
}

// --- saved record --------------------------------------------------------------------------------

namespace {

void WriteRangeValue(TDDataWriter* writer, const FXP& value) {
  // Each range value takes 16 bytes: u16 signed flag, u16 wl, i32 iwl and u64 bits, in its
  // normalized format.
  const FXP v = value.normalize();
  writer->WriteU16(v.isSigned() ? 1 : 0);
  writer->WriteU16(static_cast<uint16_t>(v.wl()));
  writer->WriteI32(v.iwl());
  writer->WriteU64(v.bits());
}

int32_t Corrupt(const char* what) {
  (VELLUM_DEBUG(2) << "Fixed-point record refused: " << what).Process();
  return kStatusCorruptData;
}

// One range value as WriteRangeValue writes it; a field outside what a value can be is refused.
int32_t ReadRangeValue(TDDataReader* reader, FXP* value) {
  uint16_t isSigned = 0;
  uint16_t wl = 0;
  int32_t iwl = 0;
  uint64_t bits = 0;
  // All four fields are read before one error check; a short stream shows up as the reader's
  // error.
  reader->ReadU16(&isSigned);
  reader->ReadU16(&wl);
  reader->ReadI32(&iwl);
  reader->ReadU64(&bits);
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  // The bits must survive cutting to wl unchanged, so a word with bits beyond its own length is
  // refused, as are a signed field other than 0 or 1 and lengths outside the stored limits.
  if (isSigned > 1 || wl < 1 || wl > kMaxWl || iwl < vellum::FXPMinStoredIWL() || iwl > vellum::FXPMaxStoredIWL() ||
      vellum::fxpstorage::CutToWordLength(bits, wl, isSigned != 0) != bits) {
    return Corrupt("a range value is not a fixed-point number");
  }
  *value = FXP(bits, wl, iwl, isSigned != 0).normalize();
  return kStatusNoError;
}

}  // namespace

int32_t TDFixedPointImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  const uint32_t version = writer->GetVersion();
  // Older versions know this kind as a float64 (TDImp writes the code) with no payload.
  if (version < kFixedPointPayloadVersion) return writer->GetError();
  // Records always follow, so the flags say so whatever the descriptor was read from.
  auto flags = static_cast<uint16_t>((flags_ & ~kFXPFlagRangeFormatMask) | 0x0010);
  // Earlier versions lose the status flag so that their readers expect no status byte;
  // WriteFlatData omits the byte under the same version test, keeping the record and the data in
  // step.
  if (version < kOverflowStatusVersion) flags &= static_cast<uint16_t>(~kFXPFlagOverflowStatus);
  // The record is u16 flags, u16 wl, i32 iwl and three 16-byte range values, 56 bytes in all.
  writer->WriteU16(flags);
  writer->WriteU16(wordLength_);
  writer->WriteI32(integerWordLength_);
  WriteRangeValue(writer, rangeMin_);
  WriteRangeValue(writer, rangeMax_);
  WriteRangeValue(writer, delta_);
  return writer->GetError();
}

int32_t TDComplexFixedPointImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // No reader of an older version knows the kind, and none of a float64 could read its data.
  if (writer->GetVersion() < kFixedPointPayloadVersion) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Writing type that did not exist in previous version");
    // The complex kind refuses the whole record rather than writing something that no older reader
    // could take.
    return kStatusNullHandle;
  }
  return TDFixedPointImp::FlattenTDPartsForSaving(writer);
}

int32_t TDFixedPointImp::ConstructTD(TDDataReader* reader) {
  uint16_t streamFlags = 0;
  uint16_t wl = 0;
  int32_t iwl = 0;
  reader->ReadU16(&streamFlags);
  reader->ReadU16(&wl);
  reader->ReadI32(&iwl);
  // The three header fields are read before one error check, as in ReadRangeValue.
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  // The same limits the format rules apply; a stream outside them is refused, not tightened.
  if (wl < 1 || wl > kMaxWl || iwl < kMinIwl || iwl > kMaxIwl) return Corrupt("word lengths out of range");
  // Version 1 and a 64-bit data unit, whatever the stream said.
  flags_ = static_cast<uint16_t>((streamFlags & ~0x040E) | 0x0301);
  wordLength_ = wl;
  integerWordLength_ = iwl;
  // The range is read under the stream's own flags, since flags_ has already been rewritten above.
  if (const int32_t status = ReadRange(reader, streamFlags); status != kStatusNoError) return status;
  // Ends in the wrong order are refused after reading, whichever range form they came in.
  if (rangeMin_ > rangeMax_) return Corrupt("range minimum above maximum");
  ClearHashValid();
  return kStatusNoError;
}

int32_t TDFixedPointImp::ReadRange(TDDataReader* reader, uint16_t streamFlags) {
  const bool isSigned = IsSigned() != 0;
  const WholeRange whole = RangeOfFormat(wordLength_, integerWordLength_, isSigned);
  // The two-bit range-form field: 0 is three float64 values, 1 is records, and anything else
  // carries no range bytes.
  const int32_t format = (streamFlags & kFXPFlagRangeFormatMask) >> 4;
  // What is read is held as records from now on, and saved so.
  flags_ = static_cast<uint16_t>((flags_ & ~kFXPFlagRangeFormatMask) | 0x0010);
  if (format == 0) {
    double ends[3] = {0, 0, 0};
    // Float64 form: minimum, maximum and step in that order, 24 bytes.
    for (double& end : ends) reader->ReadF64(&end);
    if (reader->GetError() != kStatusNoError) return reader->GetError();
    if (!std::isfinite(ends[0]) || !std::isfinite(ends[1]) || !std::isfinite(ends[2])) {
      return Corrupt("a range value is not finite");
    }
    FXP max(ends[1]);
    // Only the maximum is held to the format's own maximum; the minimum and step are stored as
    // read.
    if (max > whole.max) max = whole.max;
    SetRange(FXP(ends[0]), max, FXP(ends[2]));
    return kStatusNoError;
  }
  if (format != 1) {
    // Forms 2 and 3 read nothing and take the whole format's range.
    SetRange(whole.min, whole.max, whole.delta);
    return kStatusNoError;
  }
  // The version field is read from streamFlags because ConstructTD has already replaced the one in
  // flags_.
  if ((streamFlags & kFXPFlagVersionMask) == 0) {
    // The first records held bare words: the ends in the descriptor's format, the step unsigned.
    uint64_t words[3] = {0, 0, 0};
    for (uint64_t& word : words) reader->ReadU64(&word);
    if (reader->GetError() != kStatusNoError) return reader->GetError();
    using vellum::fxpstorage::CutToWordLength;
    SetRange(FXP(CutToWordLength(words[0], wordLength_, isSigned), wordLength_, integerWordLength_, isSigned),
             FXP(CutToWordLength(words[1], wordLength_, isSigned), wordLength_, integerWordLength_, isSigned),
             FXP(CutToWordLength(words[2], wordLength_, false), wordLength_, integerWordLength_, false));
    return kStatusNoError;
  }
  // Later records hold each value with its own sign and lengths, 16 bytes apiece.
  FXP values[3];
  for (FXP& value : values) {
    if (const int32_t status = ReadRangeValue(reader, &value); status != kStatusNoError) return status;
  }
  SetRange(values[0], values[1], values[2]);
  return kStatusNoError;
}

// --- flattened data ------------------------------------------------------------------------------

uint32_t TDFixedPointImp::FlatDataSize(KoDataWriter* writer, const void*) const {
  // A null writer is treated as the newest version; a real value with status allocated then takes
  // 9 bytes, otherwise 8, and the pre-payload float64 form is also 8.
  const uint32_t version = writer != nullptr ? writer->GetVersion() : kOverflowStatusVersion;
  return version >= kOverflowStatusVersion && StatusAllocated() ? kWordBytes + 1 : kWordBytes;
}

void TDFixedPointImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // Nothing is written for a non-positive count or a writer already in error; null data with a
  // positive count sets bad argument.
  if (count <= 0 || writer->GetError() != kStatusNoError) return;
  if (data == nullptr) {
    writer->SetError(kStatusBadArgument);
    return;
  }
  const uint32_t version = writer->GetVersion();
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    // Parts are PartSize() apart in memory, status and padding included, but only their words (and
    // status bits) are written.
    const uint8_t* part = bytes + static_cast<size_t>(i) * static_cast<size_t>(PartSize());
    if (version < kFixedPointPayloadVersion) {
      // Versions before the payload store the value as a float64 converted from the exact value.
      writer->WriteF64(ValueAt(part).to_float64());
      continue;
    }
    writer->WriteU64(LoadWord(part));
    // The status byte is written only as its overflow bit, reporting any reserved bits set.
    if (version >= kOverflowStatusVersion && StatusAllocated()) writer->WriteU8(OverflowBit(part[kWordBytes]));
  }
}

void TDFixedPointImp::ReadPart(KoDataReader* reader, uint8_t* part) const {
  const uint32_t version = reader->GetVersion();
  uint64_t word = 0;
  // A float64 from an older stream is placed by StoreValue, saturating into the range, and its
  // word read back; with no part to write into, the word stays 0.
  if (version < kFixedPointPayloadVersion) {
    double value = 0;
    reader->ReadF64(&value);
    const FXP exact = std::isnan(value) ? FXP() : FXP(value);
    if (part != nullptr) StoreValue(part, exact);
    word = part != nullptr ? LoadWord(part) : 0;
  } else {
    reader->ReadU64(&word);
  }
  uint8_t status = 0;
  // The status byte is consumed whenever the stream carries it for this descriptor, even if part
  // is null, so the reader stays aligned on the next value.
  if (version >= kOverflowStatusVersion && StatusAllocated()) reader->ReadU8(&status);
  if (part == nullptr) return;
  // The part is cleared before checking for errors, so a failed read leaves a zero word and
  // status.
  ClearMem(part, static_cast<size_t>(PartSize()));
  if (reader->GetError() != kStatusNoError) return;
  // Place holds a word from the stream to the range: with a range of [0, 100], a word meaning 200
  // is stored as 100.
  StoreWord(part, Place(word).bits());
  if (StatusAllocated()) part[kWordBytes] = OverflowBit(status);
}

void TDFixedPointImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  // A null destination still reads every part, consuming the bytes without storing them.
  auto* bytes = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    ReadPart(reader, bytes != nullptr ? bytes + static_cast<size_t>(i) * static_cast<size_t>(PartSize()) : nullptr);
  }
}

uint32_t TDComplexFixedPointImp::FlatDataSize(KoDataWriter* writer, const void*) const {
  const uint32_t version = writer != nullptr ? writer->GetVersion() : kOverflowStatusVersion;
  // Current versions send the whole datum, status bytes and padding included; older ones the two
  // bare words, 16 bytes.
  return version >= kOverflowStatusVersion ? static_cast<uint32_t>(DataSizeCore(nullptr)) : 2 * kWordBytes;
}

// The datum's bytes as they are; versions whose records drop the status take the two words alone,
// so that the datum matches the descriptor their readers build.
void TDComplexFixedPointImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  if (count <= 0 || writer->GetError() != kStatusNoError) return;
  if (data == nullptr) {
    writer->SetError(kStatusBadArgument);
    return;
  }
  // whole selects the full-datum layout at versions that keep the status.
  const bool whole = writer->GetVersion() >= kOverflowStatusVersion;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    // Consecutive data are DataSizeCore() bytes apart.
    const uint8_t* datum = bytes + static_cast<size_t>(i) * static_cast<size_t>(DataSizeCore(nullptr));
    if (whole) {
      writer->WriteBytes(datum, static_cast<size_t>(DataSizeCore(nullptr)));
    } else {
      writer->WriteBytes(datum, kWordBytes);
      // The imaginary word starts one PartSize() into the datum, past the real part's status byte
      // and padding.
      writer->WriteBytes(datum + PartSize(), kWordBytes);
    }
  }
}

// Bytes from outside are made a datum of this type: each word placed into the range, each status
// byte reduced to its overflow bit, the padding cleared.
void TDComplexFixedPointImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  const bool whole = reader->GetVersion() >= kOverflowStatusVersion;
  const auto size = static_cast<size_t>(DataSizeCore(nullptr));
  auto* bytes = static_cast<uint8_t*>(data);
  // Each datum is read into this zeroed scratch first, so its words can be placed and its status
  // bytes reduced before anything reaches the destination.
  uint8_t scratch[32];
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* datum = bytes != nullptr ? bytes + static_cast<size_t>(i) * size : nullptr;
    ClearMem(scratch, sizeof scratch);
    if (whole) {
      // The whole-datum read fills size bytes of the 32-byte scratch.
      reader->ReadBytes(scratch, size);
    } else {
      reader->ReadBytes(scratch, kWordBytes);
      // Older layouts put the imaginary word at its in-memory offset, leaving the scratch's status
      // bytes 0.
      reader->ReadBytes(scratch + PartSize(), kWordBytes);
    }
    // With no destination the bytes are still consumed, keeping later data aligned.
    if (datum == nullptr) continue;
    ClearMem(datum, size);
    // On a reader error the datum stays cleared.
    if (reader->GetError() != kStatusNoError) continue;
    for (int32_t p = 0; p < 2; ++p) {
      const uint8_t* from = scratch + p * PartSize();
      uint8_t* to = datum + p * PartSize();
      // Each part's word is held to the range, as in ReadPart.
      StoreWord(to, Place(LoadWord(from)).bits());
      if (StatusAllocated()) to[kWordBytes] = OverflowBit(from[kWordBytes]);
    }
  }
}

// --- format rules --------------------------------------------------------------------------------

bool TDWFixedPoint::ValidateAndTightenLengths(const ICompilerTargetInfo* target, uint16_t* wl, int16_t* iwl) {
  // Returns whether either length had to change; a null pointer leaves that length unchecked.
  const uint16_t maxWl = TargetMaxWl(target);
  bool changed = false;
  if (wl != nullptr) {
    // A length of 0 becomes 1 and anything above the target's limit becomes that limit: with a
    // limit of 32, wl 48 becomes 32 and the call returns true.
    const uint16_t tight = *wl == 0 ? uint16_t{1} : std::min(*wl, maxWl);
    changed = tight != *wl;
    *wl = tight;
  }
  if (iwl != nullptr) {
    // iwl is held to -2048..2047 whatever the target.
    const int16_t tight = std::clamp(*iwl, kMinIwl, kMaxIwl);
    changed = changed || tight != *iwl;
    *iwl = tight;
  }
  return changed;
}

bool TDWFixedPoint::ValidateAndTightenLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t* wl,
                                              int16_t* iwl, FXP* rangeMin, FXP* rangeMax, FXP* delta) {
  // Null pointers are reported but not fatal: the call goes on with wl 1 and iwl 0 in their place
  // and skips writing through them.
  if (wl == nullptr || iwl == nullptr || rangeMin == nullptr || rangeMax == nullptr || delta == nullptr) {
    auto mark = [](const void* p) { return p == nullptr ? "!" : " "; };
    (VELLUM_DEBUG(2) << "All ValidateAndTightenLengths pointer args must be valid! " << mark(wl) << "wl " << mark(iwl)
                     << "iwl " << mark(rangeMin) << "rangeMin " << mark(rangeMax) << "rangeMax " << mark(delta)
                     << "delta ")
        .Process();
  }
  uint16_t length = wl != nullptr ? *wl : uint16_t{1};
  int16_t integer = iwl != nullptr ? *iwl : int16_t{0};
  const bool changed = ValidateAndTightenLengths(target, &length, &integer);
  if (wl != nullptr) *wl = length;
  if (iwl != nullptr) *iwl = integer;
  // The range is reset to the tightened format's whole range only when a length changed; otherwise
  // the caller's range values are left untouched.
  if (changed) {
    const WholeRange whole = RangeOfFormat(length, integer, isSigned != 0);
    if (rangeMin != nullptr) *rangeMin = whole.min;
    if (rangeMax != nullptr) *rangeMax = whole.max;
    if (delta != nullptr) *delta = whole.delta;
  }
  return changed;
}

// --- handles -------------------------------------------------------------------------------------

bool FixedPointKind::Admit(const TDImp& type) { return type.IsFixedPoint() != 0; }
// Only the complex kind: its handle reaches the imaginary part and its status byte.
bool ComplexFixedPointKind::Admit(const TDImp& type) {
  // The real kind's Admit accepts any fixed-point descriptor; this one takes only the complex type
  // code.
  return type.GetTypeCode() == static_cast<int16_t>(TypeCode::ComplexFixedPoint);
}

namespace {

template <class Imp>
TDImpPtr NewNamed(const uint8_t* name) {
  TDImpPtr fresh = MakeCounted<Imp>();
  // A failed allocation gives a null handle.
  if (!fresh) return TDImpPtr();
  // A null or empty name leaves the descriptor unnamed.
  if (name != nullptr && name[0] != 0) {
    TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
    // If the name cannot be made, the new descriptor is dropped and null is returned.
    if (!label) return TDImpPtr();
    fresh->SetNameImpPtr(label);
  }
  return fresh;
}

TDImpPtr NewOfKind(bool complex) {
  return complex ? NewNamed<TDComplexFixedPointImp>(nullptr) : NewNamed<TDFixedPointImp>(nullptr);
}

TDFixedPointImp* Writable(const TD& type) {
  TDImp* imp = type.GetImp();
  // Read-only descriptors and other kinds give null, so each setter below returns
  // kStatusNullHandle for them.
  if (imp == nullptr || imp->IsFixedPoint() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDFixedPointImp*>(imp);
}

const TDFixedPointImp* Readable(const TD& type) { return AsFixedPoint(type.GetImp()); }

}  // namespace

TDImpPtr FixedPointKind::New(const uint8_t* name) { return NewNamed<TDFixedPointImp>(name); }
TDImpPtr ComplexFixedPointKind::New(const uint8_t* name) { return NewNamed<TDComplexFixedPointImp>(name); }

TDImpPtr vellum::detail::NewFixedPoint(bool complex, int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  TDImpPtr fresh = NewOfKind(complex);
  // The lengths are tightened inside SetSignAndLengths, with no target limit.
  if (fresh) static_cast<TDFixedPointImp*>(fresh.get())->SetSignAndLengths(isSigned, wl, iwl, fwl);
  return fresh;
}

TDImpPtr vellum::detail::NewFixedPoint(bool complex, const FXP& rangeMin, const FXP& rangeMax, const FXP& delta) {
  TDImpPtr fresh = NewOfKind(complex);
  if (!fresh) return fresh;
  // A writable handle on the fresh descriptor lets the range path run its usual checks; the null
  // target means the 64-bit limit.
  TDWFixedPoint writable(fresh, 1);
  // A range and step that give no format yield a null handle rather than a half-set descriptor.
  if (writable.SetRangeAndDelta(rangeMin, rangeMax, delta, nullptr) != kStatusNoError) return TDImpPtr();
  return fresh;
}

namespace vellum::fixedpoint {

// Each accessor here returns 0, a default FXP or null for a handle that is not fixed point.
uint16_t GetFlags(const TD& type) { return Readable(type) != nullptr ? Readable(type)->GetFlags() : uint16_t{0}; }

int32_t FractionalWordLength(const TD& type) {
  return Readable(type) != nullptr ? Readable(type)->FractionalWordLength() : 0;
}

int32_t RangeAndDeltaAreDefault(const TD& type) {
  const TDFixedPointImp* fxp = Readable(type);
  if (fxp == nullptr) return 0;
  const WholeRange whole = RangeOfFormat(static_cast<uint16_t>(fxp->WordLength()), fxp->IntegerWordLength(),
                                         fxp->IsSigned() != 0);
  // Uses == rather than identical(), so a range equal in value to the whole format counts as
  // default.
  return fxp->RangeMin() == whole.min && fxp->RangeMax() == whole.max && fxp->Delta() == whole.delta ? 1 : 0;
}

FXP ActualScale(const TD& type) {
  const TDFixedPointImp* fxp = Readable(type);
  if (fxp == nullptr) return FXP();
  return FXP(uint64_t{0}, static_cast<int>(fxp->WordLength()), fxp->IntegerWordLength(), false).scaleValue();
}

// The pointer is to the first part's status byte, 8 bytes in; for a complex datum that is the real
// part's.
uint8_t* PtrToStatus(const TD& type, void* data) {
  const TDFixedPointImp* fxp = Readable(type);
  if (fxp == nullptr || data == nullptr) return nullptr;
  if (!fxp->StatusAllocated()) {
    // A descriptor without status is reported before null is returned.
    ReportNoStatus();
    return nullptr;
  }
  return static_cast<uint8_t*>(data) + kWordBytes;
}

bool GetOverflowStatus(const TD& type, const void* data) {
  const uint8_t* status = PtrToStatus(type, const_cast<void*>(data));
  // Only bit 0 counts; reserved bits are reported and ignored.
  return status != nullptr && OverflowBit(*status) != 0;
}

void SetOverflowStatus(const TD& type, void* data, bool overflowed) {
  // The whole byte is written as 0 or 1, clearing any reserved bits.
  if (uint8_t* status = PtrToStatus(type, data)) *status = overflowed ? 1 : 0;
}

bool ToggleOverflowStatus(const TD& type, void* data) {
  uint8_t* status = PtrToStatus(type, data);
  if (status == nullptr) return false;
  *status = static_cast<uint8_t>(*status ^ 1);
  return OverflowBit(*status) != 0;
}

FXP GetValue(const TD& type, const void* data) {
  const TDFixedPointImp* fxp = Readable(type);
  // Read as stored, not held to the range.
  return fxp != nullptr && data != nullptr ? fxp->ValueAt(data) : FXP();
}

void SetValue(const TD& type, void* data, const FXP& value) {
  const TDFixedPointImp* fxp = Readable(type);
  // Saturates and rounds into the range, as StoreValue does.
  if (fxp != nullptr && data != nullptr) fxp->StoreValue(data, value);
}

}  // namespace vellum::fixedpoint

int32_t TDWFixedPoint::SetFlags(uint16_t flags) {
  TDFixedPointImp* fxp = Writable(*this);
  if (fxp == nullptr) return kStatusNullHandle;
  fxp->SetFlags(flags);
  return kStatusNoError;
}

int32_t TDWFixedPoint::SetVersion(uint16_t version) {
  // Replaces the version field and keeps every other flag bit.
  return SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagVersionMask) | (version & kFXPFlagVersionMask)));
}

int32_t TDWFixedPoint::SetRangeFormat(uint16_t format) {
  // Only the low two bits of format are used, placed at bits 4 and 5.
  return SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagRangeFormatMask) | ((format & 3) << 4)));
}

int32_t TDWFixedPoint::SetDataUnit(uint32_t bits) {
  // The field is bit_width(bits) - 4: 64 gives 7 - 4 = 3, 8 gives 0, and anything under 8 gives 0;
  // a width that is not a power of two, such as 48, takes the field of the power below it (32 →
  // 2); 0 counts as 65536, whose field 13 is masked to 5.
  const uint32_t width = bits == 0 ? 0x10000 : bits;
  const int32_t field = std::max(0, static_cast<int32_t>(std::bit_width(width)) - 1 - 3);
  return SetFlags(static_cast<uint16_t>((GetFlags() & ~kFXPFlagDataUnitMask) | ((field & 7) << 8)));
}

int32_t TDWFixedPoint::SetAllocateOverflowStatus(bool allocate) {
  const uint16_t flags = GetFlags();
  return SetFlags(allocate ? flags | kFXPFlagOverflowStatus : static_cast<uint16_t>(flags & ~kFXPFlagOverflowStatus));
}

int32_t TDWFixedPoint::SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl) {
  TDFixedPointImp* fxp = Writable(*this);
  if (fxp == nullptr) return kStatusNullHandle;
  fxp->SetSignAndLengths(isSigned, wl, iwl, fwl);
  return kStatusNoError;
}

int32_t TDWFixedPoint::ConfigureLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t wl,
                                        int16_t iwl) {
  TDFixedPointImp* fxp = Writable(*this);
  if (fxp == nullptr) return kStatusNullHandle;
  // Tightened against the target first; SetSignAndLengths then checks again with no target.
  ValidateAndTightenLengths(target, &wl, &iwl);
  fxp->SetSignAndLengths(isSigned, wl, iwl, 0);
  return kStatusNoError;
}

int32_t TDWFixedPoint::SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const FXP& value) {
  const auto wl = static_cast<uint16_t>(value.wl());
  // iwl is pre-clamped so the int16_t cast cannot wrap before tightening.
  const auto iwl = static_cast<int16_t>(std::clamp(value.iwl(), kMinIwl - 1, kMaxIwl + 1));
  return ConfigureLengths(target, value.isSigned() ? 1 : 0, wl, iwl);
}

int32_t TDWFixedPoint::SetRangeAndDelta(const FXP& min, const FXP& max, const FXP& delta,
                                        const ICompilerTargetInfo* target) {
  TDFixedPointImp* fxp = Writable(*this);
  if (fxp == nullptr) return kStatusNullHandle;
  bool isSigned = false;
  int wl = 0;
  int iwl = 0;
  // The sign and lengths come from the range and step; a combination that yields none is a bad
  // argument.
  if (!FXP::signAndLengthsForRangeAndDelta(min, max, delta, &isSigned, &wl, &iwl)) return kStatusBadArgument;
  // A format wider than the target keeps its integer bits and gives up fraction bits.
  auto length = static_cast<uint16_t>(std::clamp(wl, 0, kMaxWl + 1));
  auto integer = static_cast<int16_t>(std::clamp(iwl, kMinIwl - 1, kMaxIwl + 1));
  // Tightening may shorten wl to the target limit while iwl stays within its own limits.
  ValidateAndTightenLengths(target, &length, &integer);
  // Setting the lengths first matters: SetSignAndLengths resets the range to the whole format, and
  // SetRangeInside then narrows it, whereas the reverse order would lose the range.
  fxp->SetSignAndLengths(isSigned ? 1 : 0, length, integer, 0);
  SetRangeInside(fxp, min, max, delta);
  return kStatusNoError;
}

int32_t TDWFixedPoint::SetRange(const FXP& min, const FXP& max, const FXP& delta) {
  TDFixedPointImp* fxp = Writable(*this);
  if (fxp == nullptr) return kStatusNullHandle;
  // Refuses a reversed range or a step that is not above zero; the format is kept and the ends are
  // rounded inward to it.
  if (max < min || !(FXP(int64_t{0}) < delta)) return kStatusBadArgument;
  SetRangeInside(fxp, min, max, delta);
  return kStatusNoError;
}

TDRFixedPoint TDRFixedPoint::MakeEquivalent(const TDRBasicNumeric& integer) {
  // A null or non-integer source yields a null fixed-point handle.
  if (integer.IsNull() || integer.IsInteger() == 0) return TDRFixedPoint(TDImpPtr(), 0);
  const auto wl = static_cast<uint16_t>(integer.WordLength());
  // wl bits all integer, no fraction: an int16 gives <s,16,16>.
  return TDRFixedPoint(integer.IsSigned(), wl, static_cast<int16_t>(wl), 0);
}

TDRFixedPoint TDRFixedPoint::MakeNextLargestInteger(const TDRFixedPoint& type) {
  if (type.IsNull()) return TDRFixedPoint(TDImpPtr(), 0);
  // One more integer bit, at least 1 and at most 2047, and wl equals iwl, at most 64, so no
  // fraction bits remain: <s,16,8> gives <s,9,9>, and an iwl of -3 gives <s,1,1>.
  const auto iwl = static_cast<int16_t>(std::clamp<int32_t>(type.IntegerWordLength() + 1, 1, kMaxIwl));
  const auto wl = static_cast<uint16_t>(std::min<int32_t>(iwl, kMaxWl));
  return TDRFixedPoint(type.IsSigned(), wl, iwl, 0);
}

int32_t TDRComplexFixedPoint::GetOffsetOfImaginaryData() const {
  const TDFixedPointImp* fxp = Readable(*this);
  // The imaginary part starts one part size in, the real part's status and padding included; 0
  // when the handle is not fixed point.
  return fxp != nullptr ? fxp->PartSize() : 0;
}

void* TDRComplexFixedPoint::GetOffsetOfImaginaryData(void* data) const {
  return data != nullptr ? static_cast<uint8_t*>(data) + GetOffsetOfImaginaryData() : nullptr;
}

void* TDRComplexFixedPoint::GetPtrToOverflow(int32_t which, void* data) const {
  const TDFixedPointImp* fxp = Readable(*this);
  // With no descriptor, no data or no status, data itself is returned rather than null.
  if (fxp == nullptr || data == nullptr) return data;
  if (!fxp->StatusAllocated()) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "overflow status not allocated");
    return data;
  }
  // A nonzero which gives the real part's status byte, 0 the imaginary part's.
  return static_cast<uint8_t*>(data) + (which != 0 ? 0 : fxp->PartSize()) + kWordBytes;
}

const TDR& GetFixedPointTD() {
  static GlobalTypeEntry entry;
  // The shared entry holds a descriptor made by the default constructor, so it takes the defaults
  // current when the lambda runs.
  return SharedGlobalType(entry, [] { return MakeCounted<TDFixedPointImp>().StaticCast<TDImp>(); });
}
