// Fixed-point numbers: the descriptor's sign, word lengths, range and step and the per-value
// overflow status; their layout, default data, conversion, order, saved record and data forms.
#pragma once

#include <cstdint>

#include "FixedPoint/fxp.h"
#include "source/families/TDNumeric.h"
#include "vellum/TDFixedPointHandles.h"

// One value in memory: the bits as a 64-bit word (sign-extended for a signed format), then, when
// the descriptor allocates it, one status byte whose bit 0 is the overflow flag; 8 or 16 bytes.
class TDFixedPointImp : public TDNumericImp {
 public:
  // Default flags and the process-wide default sign and lengths.
  TDFixedPointImp();

  // --- slots of TDImp --------------------------------------------------------------------------
  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::FixedPoint); }
  TDImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  int32_t GetAlignment(ITargetPlatformAlignment*) const override { return 8; }
  // A datum holds no handles, so every call sets the default value.
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t ResetToDefaultData(void* data) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override { return 1; }
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsInteger() const override { return FractionalWordLength() <= 0 ? 1 : 0; }
  int32_t IsFixedPoint() const override { return 1; }

  // --- slots 179 to 202 ------------------------------------------------------------------------
  int32_t IsFractional() const override { return FractionalWordLength() > 0 ? 1 : 0; }
  int32_t IsSigned() const override { return (flags_ & kFXPFlagSigned) != 0 ? 1 : 0; }
  uint32_t WordLength() const override { return wordLength_; }
  int16_t IntegerWordLength() const override { return static_cast<int16_t>(integerWordLength_); }
  uint32_t RealPartWordLength() const override { return wordLength_; }
  double RangeMinF64() const override { return rangeMin_.to_float64(); }
  double RangeMaxF64() const override { return rangeMax_.to_float64(); }
  vellum::FXP RangeMin() const override { return rangeMin_; }
  vellum::FXP RangeMax() const override { return rangeMax_; }
  vellum::FXP Delta() const override { return delta_; }
  int16_t MinBitPos() const override { return static_cast<int16_t>(integerWordLength_ - wordLength_); }
  int16_t MaxBitPos() const override { return static_cast<int16_t>(integerWordLength_ - 1); }
  void InitializeData(void* data) const override;
  int32_t ConvertToNumeric(const void* data, const TDImp* dst, void* dstData) const override;
  int32_t ConvertFromNumeric(const TDImp* src, const void* srcData, void* data) const override;
  int32_t CompareData(const void* a, const void* b) const override;
  int32_t MSDecimalDigitPos(const void* data) const override;
  int32_t DecimalDigitsForAutoPrecision() const override;

  // --- members ---------------------------------------------------------------------------------
  uint16_t GetFlags() const noexcept { return flags_; }
  // Each clears hash-valid.
  void SetFlags(uint16_t flags);
  void SetSignAndLengths(int32_t isSigned, uint16_t wl, int16_t iwl, int16_t fwl);
  // Stored normalized, exactly as given.
  void SetRange(const vellum::FXP& min, const vellum::FXP& max, const vellum::FXP& delta);
  int32_t FractionalWordLength() const { return static_cast<int32_t>(wordLength_) - integerWordLength_; }
  bool StatusAllocated() const { return (flags_ & kFXPFlagOverflowStatus) != 0; }
  // 8, or 16 with the status byte.
  int32_t PartSize() const { return StatusAllocated() ? 16 : 8; }
  vellum::FXPMeta Format() const;
  // One part's value: the word read in the format, placed into the range and converted back
  // into the format, as default data and read data are.
  vellum::FXP Place(uint64_t word) const;
  vellum::FXP ValueAt(const void* part) const;
  // `value` converted into the format, saturating at the range, rounding to nearest.
  void StoreValue(void* part, const vellum::FXP& value) const;
  // The value of newly inflated data.
  vellum::FXP DefaultValue() const;
  int32_t Parts() const { return GetTypeCode() == static_cast<int16_t>(TypeCode::ComplexFixedPoint) ? 2 : 1; }

 protected:
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;

 private:
  // The format, range and flags: everything that makes the type, into a fresh copy.
  void CopyFormatInto(TDFixedPointImp& copy) const;
  int32_t ReadRange(TDDataReader* reader, uint16_t streamFlags);
  void ReadPart(KoDataReader* reader, uint8_t* part) const;

  uint16_t flags_ = kFXPDefaultFlags;
  uint16_t wordLength_ = 1;
  int32_t integerWordLength_ = 0;
  vellum::FXP rangeMin_;
  vellum::FXP rangeMax_;
  vellum::FXP delta_;
};

// Two parts, the real one first, each laid out as one real value.
class TDComplexFixedPointImp final : public TDFixedPointImp {
 public:
  TDComplexFixedPointImp() = default;
  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::ComplexFixedPoint); }
  TDImpPtr NewInstance() const override;
  int32_t IsComplex() const override { return 1; }
  int32_t IsInteger() const override { return 0; }
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 2 * PartSize(); }
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;

 protected:
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
};

// The fixed-point descriptor behind `type`, or null.
const TDFixedPointImp* AsFixedPoint(const TDImp* type);
