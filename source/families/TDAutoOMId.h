// The identifier of automation refnums: which automation class a refnum refers to, told by up
// to three class IDs (co-class, class, type library), the type library's version and whether the
// refnum's type is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "source/families/TDOMId.h"
#include "vellum/TDRefnumHandles.h"

class TDAutoOMIdImp final : public TDOMIdImp {
 public:
  // One slot per key, in the saved order of the keys.
  static constexpr size_t kGUIDSlots = 3;

  explicit TDAutoOMIdImp(uint16_t objectType) noexcept : TDOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::Auto; }
  TDOMIdImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  // Static flag, versions, then the class IDs key by key (an absent one first).
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  // One byte static flag, one byte class-ID count, each present class ID as its 32-bit key, its
  // 32-bit and two 16-bit fields and its eight last bytes, then the major and minor version as
  // 16-bit values.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  // Refuses a count above three, a key other than 1, 2 or 4 and a key given twice.
  int32_t UnFlattenParts(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  // The class ID of `key`, absent for a key that has none or is not one of the three.
  std::optional<PXClassID> GetGUID(uint32_t key) const;
  // Sets (a value) or removes (nullopt) the class ID of `key`: 0, or 1 for another key.
  int32_t SetGUID(uint32_t key, const std::optional<PXClassID>& guid);
  uint32_t NumGUIDs() const;

  uint16_t GetMajorVersion() const noexcept { return major_; }
  uint16_t GetMinorVersion() const noexcept { return minor_; }
  void SetVersions(uint16_t major, uint16_t minor);
  bool IsStaticType() const noexcept { return static_; }
  void SetStaticType(bool isStatic);

 private:
  std::array<std::optional<PXClassID>, kGUIDSlots> guids_{};
  uint16_t major_ = 0;
  uint16_t minor_ = 0;
  bool static_ = false;
};
