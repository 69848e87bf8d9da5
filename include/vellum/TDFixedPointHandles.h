// Handles of the fixed-point kinds: sign, word lengths, value range and step, the optional
// overflow status of each value, and the format rules of a compile target.
#pragma once

#include <cstdint>

#include "FixedPoint/fxp.h"
#include "vellum/TDNumericHandles.h"

// What the host knows of the target a type is compiled for.
class ICompilerTargetInfo {
 public:
  virtual ~ICompilerTargetInfo() = default;
  // The largest word length the target computes with.
  virtual uint16_t MaxWordLength() const = 0;
};

// The flag word of a fixed-point descriptor.
constexpr uint16_t kFXPFlagVersionMask = 0x000F;
constexpr uint16_t kFXPFlagRangeFormatMask = 0x0030;  // 0 float64 range, 1 fixed-point records
constexpr uint16_t kFXPFlagSigned = 0x0040;
constexpr uint16_t kFXPFlagDataEndianness = 0x0080;
constexpr uint16_t kFXPFlagDataUnitMask = 0x0700;     // log2(bits) - 3
constexpr uint16_t kFXPFlagOverflowStatus = 0x0800;
// Version 1, range format 1, 64-bit data unit, unsigned, no status.
constexpr uint16_t kFXPDefaultFlags = 0x0311;

// The sign and lengths a new fixed-point descriptor starts with; wl 1, iwl 0, unsigned until
// the host sets them. A word length outside 1 ... 64 or an integer word length outside
// -2048 ... 2047 is tightened as ValidateAndTightenLengths does.
void SetFixedPointConfig(uint32_t wl, int32_t iwl, int32_t isSigned);

class TDRFixedPoint;
class TDWFixedPoint;
class TDRComplexFixedPoint;
class TDWComplexFixedPoint;

// The operations every fixed-point handle offers; a null or non-fixed-point handle answers 0,
// false, null or zero.
namespace vellum::fixedpoint {
uint16_t GetFlags(const TD& type);
int32_t FractionalWordLength(const TD& type);
int32_t RangeAndDeltaAreDefault(const TD& type);
vellum::FXP ActualScale(const TD& type);
// The status byte of one value (data + 8), null after "Getting pointer to non-existent status"
// when the descriptor allocates none.
uint8_t* PtrToStatus(const TD& type, void* data);
bool GetOverflowStatus(const TD& type, const void* data);
void SetOverflowStatus(const TD& type, void* data, bool overflowed);
bool ToggleOverflowStatus(const TD& type, void* data);
// One value (the real part of a complex one) as an exact number in the descriptor's format, and
// back: `value` is converted to the format, saturating at the range and rounding to nearest.
vellum::FXP GetValue(const TD& type, const void* data);
void SetValue(const TD& type, void* data, const vellum::FXP& value);
}  // namespace vellum::fixedpoint

template <class Handle>
class TDFixedPointReadAccess {
 public:
  uint16_t GetFlags() const { return vellum::fixedpoint::GetFlags(Self()); }
  uint16_t GetVersion() const { return GetFlags() & kFXPFlagVersionMask; }
  uint16_t GetRangeFormat() const { return (GetFlags() & kFXPFlagRangeFormatMask) >> 4; }
  // Bit 7 of the flags itself: 0x80 or 0.
  uint16_t GetDataEndianness() const { return GetFlags() & kFXPFlagDataEndianness; }
  // In bits: 2^(field + 3).
  uint32_t GetDataUnit() const { return uint32_t{1} << (((GetFlags() & kFXPFlagDataUnitMask) >> 8) + 3); }
  bool OverflowStatusAllocated() const { return (GetFlags() & kFXPFlagOverflowStatus) != 0; }
  int32_t FractionalWordLength() const { return vellum::fixedpoint::FractionalWordLength(Self()); }
  // The stored range and step, exactly.
  vellum::FXP ActualRangeMin() const { return vellum::numeric::RangeMin(Self()); }
  vellum::FXP ActualRangeMax() const { return vellum::numeric::RangeMax(Self()); }
  vellum::FXP ActualDelta() const { return vellum::numeric::Delta(Self()); }
  // 2^fwl: the reciprocal of the format's step.
  vellum::FXP ActualScale() const { return vellum::fixedpoint::ActualScale(Self()); }
  // 1 when range and step are the whole format's.
  int32_t RangeAndDeltaAreDefault() const { return vellum::fixedpoint::RangeAndDeltaAreDefault(Self()); }

  uint8_t* PtrToStatus(void* data) const { return vellum::fixedpoint::PtrToStatus(Self(), data); }
  bool GetOverflowStatus(const void* data) const { return vellum::fixedpoint::GetOverflowStatus(Self(), data); }
  void SetOverflowStatus(void* data, bool overflowed) const {
    vellum::fixedpoint::SetOverflowStatus(Self(), data, overflowed);
  }
  // Flips the overflow bit; the new bit.
  bool ToggleOverflowStatus(void* data) const { return vellum::fixedpoint::ToggleOverflowStatus(Self(), data); }
  vellum::FXP GetValue(const void* data) const { return vellum::fixedpoint::GetValue(Self(), data); }
  void SetValue(void* data, const vellum::FXP& value) const { vellum::fixedpoint::SetValue(Self(), data, value); }

 protected:
  TDFixedPointReadAccess() = default;

 private:
  const TD& Self() const { return static_cast<const Handle&>(*this); }
};

struct FixedPointKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};
struct ComplexFixedPointKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};

namespace vellum::detail {
// A new writable fixed-point descriptor (complex when asked) of the given sign and lengths, or
// of the smallest format holding the range and step; null when memory runs out, or for a range
// whose minimum is above its maximum or a step that is not positive.
TDImpPtr NewFixedPoint(bool complex, int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
TDImpPtr NewFixedPoint(bool complex, const vellum::FXP& rangeMin, const vellum::FXP& rangeMax,
                       const vellum::FXP& delta);
}  // namespace vellum::detail

class TDRFixedPoint : public TDRTyped<TDRFixedPoint, TDWFixedPoint, TDRNumeric, FixedPointKind>,
                      public TDFixedPointReadAccess<TDRFixedPoint> {
 public:
  using TDRTyped::TDRTyped;
  TDRFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl)
      : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewFixedPoint(false, isSigned, wl, iwl, fwl)), 1) {}
  TDRFixedPoint(const vellum::FXP& rangeMin, const vellum::FXP& rangeMax, const vellum::FXP& delta)
      : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewFixedPoint(false, rangeMin, rangeMax, delta)), 1) {}

  // The fixed-point type whose values are exactly those of an integer type; null for a type
  // that is not an integer.
  static TDRFixedPoint MakeEquivalent(const TDRBasicNumeric& integer);
  // The integer-valued fixed-point type of the same sign that holds every value of `type` once
  // its fraction is dropped, one bit wider; null for a null handle.
  static TDRFixedPoint MakeNextLargestInteger(const TDRFixedPoint& type);
};

class TDWFixedPoint : public TDWTyped<TDRFixedPoint, TDWFixedPoint, TDWNumeric, FixedPointKind>,
                      public TDFixedPointReadAccess<TDWFixedPoint> {
 public:
  using TDWTyped::TDWTyped;
  TDWFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl)
      : TDWTyped(vellum::detail::NewFixedPoint(false, isSigned, wl, iwl, fwl), 1) {}
  TDWFixedPoint(const vellum::FXP& rangeMin, const vellum::FXP& rangeMax, const vellum::FXP& delta)
      : TDWTyped(vellum::detail::NewFixedPoint(false, rangeMin, rangeMax, delta), 1) {}

  // Setters: 42 for a null handle, else 0.
  [[nodiscard]] int32_t SetFlags(uint16_t flags);
  [[nodiscard]] int32_t SetVersion(uint16_t version);
  [[nodiscard]] int32_t SetRangeFormat(uint16_t format);
  // Stores log2(bits) - 3; 0 bits counts as 2^16.
  [[nodiscard]] int32_t SetDataUnit(uint32_t bits);
  [[nodiscard]] int32_t SetAllocateOverflowStatus(bool allocate);
  // A valid wl (below 0xFFFF) is kept with iwl, or with wl - fwl when iwl is -32768; otherwise
  // wl = iwl + fwl. The range becomes the whole format.
  [[nodiscard]] int32_t SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  // The format of the smallest one holding min ... max in steps of delta, within the target's
  // limits, and that range (each end moved inside the format). 1 for a bad range or step.
  [[nodiscard]] int32_t SetRangeAndDelta(const vellum::FXP& min, const vellum::FXP& max, const vellum::FXP& delta,
                                         const ICompilerTargetInfo* target);
  // The range and step within the present format: ends moved inside it, a step below the
  // format's raised to it. 1 when max is below min or the step is not positive.
  [[nodiscard]] int32_t SetRange(const vellum::FXP& min, const vellum::FXP& max, const vellum::FXP& delta);
  // Sign and lengths tightened to the target, the range the whole format.
  [[nodiscard]] int32_t ConfigureLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t wl, int16_t iwl);
  // The format of `value` tightened to the target, the range the whole format.
  [[nodiscard]] int32_t SetNumericAttributesFromFXP(const ICompilerTargetInfo* target, const vellum::FXP& value);

  // A word length of 0 becomes 1, one above the target's largest (64 without a target) the
  // largest; an integer word length outside -2048 ... 2047 the nearer end. True when changed.
  static bool ValidateAndTightenLengths(const ICompilerTargetInfo* target, uint16_t* wl, int16_t* iwl);
  // The same on the pointers given (a null one is reported); when the lengths changed, the range
  // becomes the new format's minimum, maximum and step.
  static bool ValidateAndTightenLengths(const ICompilerTargetInfo* target, int32_t isSigned, uint16_t* wl,
                                        int16_t* iwl, vellum::FXP* rangeMin, vellum::FXP* rangeMax,
                                        vellum::FXP* delta);
};

class TDRComplexFixedPoint
    : public TDRTyped<TDRComplexFixedPoint, TDWComplexFixedPoint, TDRFixedPoint, ComplexFixedPointKind> {
 public:
  using TDRTyped::TDRTyped;
  TDRComplexFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl)
      : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewFixedPoint(true, isSigned, wl, iwl, fwl)), 1) {}
  TDRComplexFixedPoint(const vellum::FXP& rangeMin, const vellum::FXP& rangeMax, const vellum::FXP& delta)
      : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewFixedPoint(true, rangeMin, rangeMax, delta)), 1) {}

  // Where the imaginary part starts: the size of one part (8, or 16 with the status).
  int32_t GetOffsetOfImaginaryData() const;
  void* GetOffsetOfImaginaryData(void* data) const;
  // The real part's status byte for a nonzero `which`, else the imaginary part's; the data
  // pointer itself after "overflow status not allocated" when there is none.
  void* GetPtrToOverflow(int32_t which, void* data) const;
};

class TDWComplexFixedPoint
    : public TDWTyped<TDRComplexFixedPoint, TDWComplexFixedPoint, TDWFixedPoint, ComplexFixedPointKind> {
 public:
  using TDWTyped::TDWTyped;
  TDWComplexFixedPoint(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl)
      : TDWTyped(vellum::detail::NewFixedPoint(true, isSigned, wl, iwl, fwl), 1) {}
  TDWComplexFixedPoint(const vellum::FXP& rangeMin, const vellum::FXP& rangeMax, const vellum::FXP& delta)
      : TDWTyped(vellum::detail::NewFixedPoint(true, rangeMin, rangeMax, delta), 1) {}
};

// The shared default fixed-point descriptor, built on first use and released when the service
// stops.
const TDR& GetFixedPointTD();
