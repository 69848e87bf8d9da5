// The identifier of event-registration refnums: the ordered events a registration takes, each an
// element info naming the kind of source and the descriptor that tells the source apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/DSMemory.h"
#include "source/families/TDOMId.h"
#include "source/model/CoreTDTable.h"

// One registered event: an event-source kind and an optional sub-descriptor. Immutable once
// made. A private info may hold a writable descriptor; an interned one holds an interned one.
class TDEventRegOMIdInfoImp final : public TDRefCountedHashedObj {
 public:
  TDEventRegOMIdInfoImp(int32_t sourceKind, TDImpPtr type) noexcept : sourceKind_(sourceKind), type_(std::move(type)) {}

  int32_t ComputeHashValue() const override;
  // Equal kinds and the same descriptor (or none on both sides).
  bool IsSameAs(const TDEventRegOMIdInfoImp& other) const;
  int32_t CompareForSorting(const TDEventRegOMIdInfoImp& other) const;

  int32_t GetSourceKind() const noexcept { return sourceKind_; }
  const TDImpPtr& GetSubTD() const noexcept { return type_; }

  // The interned equal info, whose descriptor is interned; null when memory runs out.
  TDTypedPtr<TDEventRegOMIdInfoImp> CheckIn() const;
  // A private copy holding a writable copy of the descriptor; null when memory runs out.
  TDTypedPtr<TDEventRegOMIdInfoImp> CloneOrCheckOut() const;

  // The 32-bit source kind, then a 16-bit 1 and the descriptor's save-table reference, or a
  // 16-bit 0 without a descriptor.
  int32_t Flatten(TDDataWriter* writer) const;
  // A private info read back; null after the reader's error.
  static TDTypedPtr<TDEventRegOMIdInfoImp> UnFlatten(TDDataReader* reader);
  // The fewest bytes a flattened info takes.
  static constexpr size_t kMinFlatSize = 6;

  bool IsInterned() const noexcept { return interned_.load(std::memory_order_acquire); }
  void MarkInterned() noexcept { interned_.store(true, std::memory_order_release); }

 private:
  int32_t sourceKind_;
  TDImpPtr type_;
  std::atomic<bool> interned_{false};
};
using TDEventRegOMIdInfoImpPtr = TDTypedPtr<TDEventRegOMIdInfoImp>;

inline bool InternEqual(const TDEventRegOMIdInfoImp& a, const TDEventRegOMIdInfoImp& b) { return a.IsSameAs(b); }
inline void MarkInterned(TDEventRegOMIdInfoImp& info) { info.MarkInterned(); }

class TDEventRegOMIdImp final : public TDOMIdImp {
 public:
  explicit TDEventRegOMIdImp(uint16_t objectType) noexcept : TDOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::EventReg; }
  TDOMIdImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  // The shorter list first, then info by info.
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  // Private copies of the infos (writable descriptors), or interned ones.
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  // The infos' descriptors in list order.
  void ForEachTD(void (*fn)(const TDImpPtr& type, void* context), void* context) const override;
  // The 32-bit info count (0 for none), then each info's flattened form.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  // Refuses a count the bytes left cannot hold before allocating for it.
  int32_t UnFlattenParts(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  size_t NumInfos() const noexcept { return infos_.size(); }
  // Null outside.
  const TDEventRegOMIdInfoImp* GetInfo(size_t index) const {
    return index < infos_.size() ? infos_[index].get() : nullptr;
  }
  // Appends a private info of `sourceKind` holding `type` as given (null for none): 0, or 2.
  int32_t AppendInfo(int32_t sourceKind, const TDImpPtr& type);

 private:
  using Infos = std::vector<TDEventRegOMIdInfoImpPtr, PXAllocator<TDEventRegOMIdInfoImpPtr>>;
  Infos infos_;
};
