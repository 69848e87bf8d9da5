// The identifier of IVI refnums: the instrument class of the IO identifiers and the ordered
// subtypes of the instrument, each an interned name shared by every identifier that names it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/DSMemory.h"
#include "source/families/TDOMId.h"
#include "source/model/CoreTDTable.h"

// An instrument subtype: a name of up to 255 bytes. Immutable once made; every one a refnum
// holds is interned, so two are the same subtype exactly when they are one object.
class TDIVISubTypeImp final : public TDRefCountedHashedObj {
 public:
  // Made through Intern; public for MakeCounted.
  explicit TDIVISubTypeImp(std::string name) noexcept : name_(std::move(name)) {}

  // The interned subtype of `name` (clipped to 255 bytes); null when memory runs out.
  static TDTypedPtr<TDIVISubTypeImp> Intern(const std::string& name);

  int32_t ComputeHashValue() const override;
  bool IsSameAs(const TDIVISubTypeImp& other) const { return name_ == other.name_; }
  const std::string& GetName() const noexcept { return name_; }

  // The name as a PStr padded to an even number of bytes.
  int32_t Flatten(TDDataWriter* writer) const;
  // The interned subtype read back; null after the reader's error.
  static TDTypedPtr<TDIVISubTypeImp> UnFlatten(TDDataReader* reader);
  // The fewest bytes a flattened subtype takes.
  static constexpr size_t kMinFlatSize = 2;

  bool IsInterned() const noexcept { return interned_.load(std::memory_order_acquire); }
  void MarkInterned() noexcept { interned_.store(true, std::memory_order_release); }

 private:
  std::string name_;
  std::atomic<bool> interned_{false};
};
using TDIVISubTypeImpPtr = TDTypedPtr<TDIVISubTypeImp>;

inline bool InternEqual(const TDIVISubTypeImp& a, const TDIVISubTypeImp& b) { return a.IsSameAs(b); }
inline void MarkInterned(TDIVISubTypeImp& subtype) { subtype.MarkInterned(); }

class TDIVIOMIdImp final : public TDIOBaseOMIdImp {
 public:
  // The saved count is 16 bits.
  static constexpr size_t kMaxSubTypes = 0xFFFF;

  explicit TDIVIOMIdImp(uint16_t objectType) noexcept : TDIOBaseOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::IVI; }
  TDOMIdImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  // The IO-base order, then the shorter list first, then subtype by subtype.
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  // The IO-base parts, the 16-bit subtype count (0 for none) and each subtype's flattened form.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  // Refuses a count the bytes left cannot hold before allocating for it.
  int32_t UnFlattenParts(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  size_t NumSubTypes() const noexcept { return subTypes_.size(); }
  // Null outside.
  const TDIVISubTypeImp* GetSubType(size_t index) const {
    return index < subTypes_.size() ? subTypes_[index].get() : nullptr;
  }
  // Appends the interned subtype of `name`: 0; 1 when the list is full; 2 when memory runs out.
  int32_t AppendSubType(const std::string& name);

 private:
  using SubTypes = std::vector<TDIVISubTypeImpPtr, PXAllocator<TDIVISubTypeImpPtr>>;
  SubTypes subTypes_;
};
