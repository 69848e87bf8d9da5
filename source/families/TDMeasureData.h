// Measurement data: timestamps, waveforms, digital tables and the dynamic measurement type. Each
// is a flavor and an element cluster; the element lays out, defaults, copies, orders and flattens
// the data, except that a timestamp keeps its 128-bit value whole.
#pragma once

#include <cstdint>

#include "source/model/TD.h"
#include "vellum/TDMeasureDataHandles.h"

class TDMeasureDataImp : public TDImp {
 public:
  explicit TDMeasureDataImp(int16_t flavor = 0) noexcept : flavor_(flavor) {}

  // --- identity ----------------------------------------------------------------------------------
  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::MeasureData); }
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  TDTraverseValue TraverseTD(TDVisitFn visit, void* context, TDShouldRecurseFn shouldRecurse,
                             TDImpPtr* replacement) override;
  void ComputeNesting(uint32_t* depth, uint32_t* count) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  // --- type strings: the flavor, and before 0x08006128 the element's index -----------------------
  int32_t FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;

  // --- data: the element's -----------------------------------------------------------------------
  int32_t VerifyData(const void* data, const KoContext* context) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  int32_t GetAlignment(ITargetPlatformAlignment* platform) const override;
  int32_t DefinedType(int32_t how) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  uint64_t ComputeBlockBytes() const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface& allocator) const override;
  DataShapes DataShapeOf(int32_t inMemory) const override;
  int32_t ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& allocator) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  int32_t IsFlatDataFixedSize() const override;
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  // A number into a timestamp (its seconds since the epoch), and data of other kinds into the
  // element of a waveform.
  bool CopyDataConvertDestOverride(const TDImp* srcType, const void* src, void* dstData, int32_t flags,
                                   int32_t& status) const override;
  int32_t ResetToDefaultData(void* data) const override;
  DataOrder OrderData(const void* a, const void* b, const DataOrderOptions& options) const override;

  // --- compatibility ------------------------------------------------------------------------------
  // Only into measure data of the same flavor: any other kind drops or reinterprets something.
  bool ConversionIsLossless(const TDImp* dst) const override;
  // This descriptor is the destination.
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // This descriptor is the source of a destination of another kind.
  bool CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const override;

  // --- predicates, all by flavor --------------------------------------------------------------------
  int32_t IsMDT() const override { return 1; }
  int32_t IsTimestamp() const override;
  int32_t IsDigitalTable() const override;
  int32_t IsDigitalWaveform() const override;
  int32_t IsBriskDynamic() const override;
  int32_t IsAnyWaveform() const override;
  int32_t IsAnalogWaveform() const override;
  int32_t IsInt8Waveform() const override;
  int32_t IsInt16Waveform() const override;
  int32_t IsInt32Waveform() const override;
  int32_t IsInt64Waveform() const override;
  int32_t IsUInt8Waveform() const override;
  int32_t IsUInt16Waveform() const override;
  int32_t IsUInt32Waveform() const override;
  int32_t IsUInt64Waveform() const override;
  int32_t IsFloat32Waveform() const override;
  int32_t IsFloat64Waveform() const override;
  int32_t IsOldFloat64Waveform() const override;
  int32_t IsFloatExtWaveform() const override;
  int32_t IsComplex64Waveform() const override;
  int32_t IsComplex128Waveform() const override;
  int32_t IsComplexExtWaveform() const override;

  // --- measurement data ---------------------------------------------------------------------------
  int16_t GetFlavor() const { return flavor_; }
  const TDImpPtr& GetEltImpPtr() const { return element_; }
  void SetFlavor(int16_t flavor);
  void SetElt(const TDImpPtr& element);

 protected:
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;

 private:
  int32_t CopyEltInto(TDMeasureDataImp& copy, TDImpPtr (TDImp::*copyOf)() const) const;

  int16_t flavor_;
  TDImpPtr element_;  // a cluster, or null
};

// One class per kind; the flavor is where they differ, so each is the base with its flavor.
template <int16_t kFlavor, class Base>
class TDFlavoredImp final : public Base {
 public:
  TDFlavoredImp() noexcept : Base(kFlavor) {}
  TDImpPtr NewInstance() const override { return MakeCounted<TDFlavoredImp>(); }
};

class TDTimestampBase : public TDMeasureDataImp {
 public:
  using TDMeasureDataImp::TDMeasureDataImp;
};
class TDAnalogWaveformImp : public TDMeasureDataImp {
 public:
  using TDMeasureDataImp::TDMeasureDataImp;
};
class TDDigitalBase : public TDMeasureDataImp {
 public:
  using TDMeasureDataImp::TDMeasureDataImp;
};

using TDTimestampImp = TDFlavoredImp<kMDTFlavorTimestamp, TDTimestampBase>;
using TDOldFloat64WaveformImp = TDFlavoredImp<kMDTFlavorOldFloat64Waveform, TDAnalogWaveformImp>;
using TDInt8WaveformImp = TDFlavoredImp<kMDTFlavorInt8Waveform, TDAnalogWaveformImp>;
using TDInt16WaveformImp = TDFlavoredImp<kMDTFlavorInt16Waveform, TDAnalogWaveformImp>;
using TDInt32WaveformImp = TDFlavoredImp<kMDTFlavorInt32Waveform, TDAnalogWaveformImp>;
using TDInt64WaveformImp = TDFlavoredImp<kMDTFlavorInt64Waveform, TDAnalogWaveformImp>;
using TDUInt8WaveformImp = TDFlavoredImp<kMDTFlavorUInt8Waveform, TDAnalogWaveformImp>;
using TDUInt16WaveformImp = TDFlavoredImp<kMDTFlavorUInt16Waveform, TDAnalogWaveformImp>;
using TDUInt32WaveformImp = TDFlavoredImp<kMDTFlavorUInt32Waveform, TDAnalogWaveformImp>;
using TDUInt64WaveformImp = TDFlavoredImp<kMDTFlavorUInt64Waveform, TDAnalogWaveformImp>;
using TDFloat32WaveformImp = TDFlavoredImp<kMDTFlavorFloat32Waveform, TDAnalogWaveformImp>;
using TDFloat64WaveformImp = TDFlavoredImp<kMDTFlavorFloat64Waveform, TDAnalogWaveformImp>;
using TDFloatExtWaveformImp = TDFlavoredImp<kMDTFlavorFloatExtWaveform, TDAnalogWaveformImp>;
using TDComplex64WaveformImp = TDFlavoredImp<kMDTFlavorComplex64Waveform, TDAnalogWaveformImp>;
using TDComplex128WaveformImp = TDFlavoredImp<kMDTFlavorComplex128Waveform, TDAnalogWaveformImp>;
using TDComplexExtWaveformImp = TDFlavoredImp<kMDTFlavorComplexExtWaveform, TDAnalogWaveformImp>;
using TDDigitalWaveformImp = TDFlavoredImp<kMDTFlavorDigitalWaveform, TDDigitalBase>;
using TDDigitalTableImp = TDFlavoredImp<kMDTFlavorDigitalTable, TDDigitalBase>;
using TDBriskDynamicImp = TDFlavoredImp<kMDTFlavorBriskDynamic, TDMeasureDataImp>;

// The measurement side of `type`; null for other kinds.
const TDMeasureDataImp* AsMeasureData(const TDImp* type);
