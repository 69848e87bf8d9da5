// Handles of measurement data: timestamps, analog waveforms of every numeric element, digital
// waveforms and tables, and the dynamic measurement type. All share the code MeasureData and are
// told apart by their flavor; the element cluster fixes their data.
#pragma once

#include <cstdint>

#include "vellum/TDHandles.h"

// The flavors of measurement data.
constexpr int16_t kMDTFlavorOldFloat64Waveform = 1;
constexpr int16_t kMDTFlavorInt16Waveform = 2;
constexpr int16_t kMDTFlavorFloat64Waveform = 3;
constexpr int16_t kMDTFlavorFloat32Waveform = 5;
constexpr int16_t kMDTFlavorTimestamp = 6;
constexpr int16_t kMDTFlavorDigitalTable = 7;
constexpr int16_t kMDTFlavorDigitalWaveform = 8;
constexpr int16_t kMDTFlavorBriskDynamic = 9;
constexpr int16_t kMDTFlavorFloatExtWaveform = 10;
constexpr int16_t kMDTFlavorUInt8Waveform = 11;
constexpr int16_t kMDTFlavorUInt16Waveform = 12;
constexpr int16_t kMDTFlavorUInt32Waveform = 13;
constexpr int16_t kMDTFlavorInt8Waveform = 14;
constexpr int16_t kMDTFlavorInt32Waveform = 15;
constexpr int16_t kMDTFlavorComplex64Waveform = 16;
constexpr int16_t kMDTFlavorComplex128Waveform = 17;
constexpr int16_t kMDTFlavorComplexExtWaveform = 18;
constexpr int16_t kMDTFlavorInt64Waveform = 19;
constexpr int16_t kMDTFlavorUInt64Waveform = 20;

// The host's measurement object for a measurement descriptor; the library only passes it on.
class IMDTBase {
 public:
  virtual ~IMDTBase() = default;
};

// The host's measurement manager. Installed once at start-up; it must outlive every call of ToMDT.
class IMDTManagerForVellum {
 public:
  virtual ~IMDTManagerForVellum() = default;
  // The measurement object for `type` (a measurement descriptor), or null when the host has none.
  virtual IMDTBase* ToMDT(const TDR& type) = 0;
};

// Installs the measurement manager (null removes it). Without one, ToMDT answers null after
// "MDTManager not initialized".
void SetMDTManagerInterface(IMDTManagerForVellum* manager);
IMDTManagerForVellum* GetMDTManagerInterface();

struct MeasureDataKind {
  static bool Admit(const TDImp& type);
  // A new writable timestamp descriptor (SetFlavor makes it another kind).
  static TDImpPtr New(const uint8_t* name);
};

class TDRMeasureData;
class TDWMeasureData;

// The read operations of both handles; a null handle answers 0 or the null descriptor.
namespace vellum::measuredata {
int16_t GetFlavor(const TD& type);
TDR GetEltTD(const TD& type);
// The "Y" element of a waveform's cluster; the null descriptor for kinds without one.
TDR GetWaveformWave(const TD& type);
IMDTBase* ToMDT(const TD& type);
// A new writable descriptor of `flavor` with the element that flavor has; a null handle for a
// flavor without one or when memory runs out.
TDImpPtr NewOfFlavor(int16_t flavor, const uint8_t* name);
// The flavor of the analog waveform whose "Y" holds numbers of `typeCode` (the modifier bit of
// codes 1 to 30 ignored); 0 when no waveform holds them.
int16_t AnalogFlavorOf(int32_t typeCode);
}  // namespace vellum::measuredata

template <class Handle>
class TDMeasureDataReadAccess {
 public:
  int16_t GetFlavor() const { return vellum::measuredata::GetFlavor(Self()); }
  TDR GetEltTD() const { return vellum::measuredata::GetEltTD(Self()); }
  TDR GetWaveformWave() const { return vellum::measuredata::GetWaveformWave(Self()); }
  IMDTBase* ToMDT() const { return vellum::measuredata::ToMDT(Self()); }

 private:
  const TD& Self() const { return static_cast<const Handle&>(*this); }
};

class TDRMeasureData : public TDRTyped<TDRMeasureData, TDWMeasureData, TDR, MeasureDataKind>,
                       public TDMeasureDataReadAccess<TDRMeasureData> {
 public:
  using TDRTyped::TDRTyped;
  // The interned descriptor of `flavor`; a null handle for a flavor without an element.
  explicit TDRMeasureData(int16_t flavor, const uint8_t* name = nullptr);
};

class TDWMeasureData : public TDWTyped<TDRMeasureData, TDWMeasureData, TDW, MeasureDataKind>,
                       public TDMeasureDataReadAccess<TDWMeasureData> {
 public:
  using TDWTyped::TDWTyped;
  explicit TDWMeasureData(int16_t flavor, const uint8_t* name = nullptr);

  // Sets the flavor and the element that flavor has (which the class of the descriptor follows
  // in its predicates): 0; 1 for a flavor without an element (nothing changes); 42 for a null
  // handle; 2 when memory runs out.
  [[nodiscard]] int32_t SetFlavor(int16_t flavor);
  // Replaces the element cluster: 0; 1 when `element` is not null and not a cluster (for a
  // timestamp, not a cluster of 16 bytes without handles); 42 for a null handle.
  [[nodiscard]] int32_t SetEltTD(const TD& element);
};

// The shared timestamp descriptor, built on first use.
const TDR& GetAbsTimeTD();
