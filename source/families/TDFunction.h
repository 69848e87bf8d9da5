// Function descriptors: a subroutine's parameters with their connector-pane pattern, parameter
// table, thrall map, timestamps and recursive element; and the polymorphic-VI descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/DSMemory.h"
#include "source/families/TDContainer.h"
#include "vellum/TDFunctionHandles.h"

class TDFunctionImp final : public TDMultiContainerImp {
 public:
  using PTab = std::vector<uint32_t, PXAllocator<uint32_t>>;
  using Inputs = std::vector<uint16_t, PXAllocator<uint16_t>>;
  using ThrallMap = std::map<uint16_t, Inputs, std::less<uint16_t>, PXAllocator<std::pair<const uint16_t, Inputs>>>;

  TDFunctionImp() noexcept = default;
  TDFunctionImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefLink) noexcept
      : TDMultiContainerImp(name, typedefLink) {}

  // --- slots of TDImp --------------------------------------------------------------------------
  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::Function); }
  TDImpPtr NewInstance() const override;
  // The elements' hash, then pattern, flags, table, map, timestamps and recursive element.
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  // A function is never ephemeral, nor are its parameters made so through it.
  int32_t EphemeralizeTD(int32_t queryOnly) override { return TDImp::EphemeralizeTD(queryOnly); }
  int32_t UnephemeralizeTD(int32_t queryOnly) override { return TDImp::UnephemeralizeTD(queryOnly); }
  // The recursive element's record, then the parameters', then this one's.
  int32_t FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const override;
  // The payload: the parameters as any multi container's (count, indices); the pattern and the
  // flags, 16 bits each; one parameter-table word per parameter (a missing one as 0), masked by
  // ValidateParameterTableElement, 16 bits before kWideConnectorWordsVersion and 32 from it; the
  // thrall map as its 32-bit byte size, then the output count and for each output its terminal,
  // its input count and the inputs, all 16-bit; a 16-bit word of the optional fields that follow
  // (1: the timestamps, seconds then milliseconds, 32 bits each; 2: the recursive element's index).
  // A table shorter (or longer) than the parameter list therefore reads back padded with words
  // of 0 (or cut). A reader keeps only the table bits the writer would, and refuses a map that is not exactly
  // its size and unknown optional fields (74).
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;
  // The record's element indices sit behind fields of varying width: it is read without the cache.
  int32_t ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* helper) const override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment* platform) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface& allocator) const override;
  int32_t ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& allocator) const override;
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  int32_t ResetToDefaultData(void* data) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  // Another function with as many parameters, each pair compatible, and the same interface fields.
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsFunction() const override { return 1; }
  int32_t IsSemiGeneric() const override;
  int32_t IsRecursiveType() const override { return recursive_ ? 1 : 0; }
  // Marks itself for the recursive-types table while someone besides that table and the
  // dictionary holds it, then walks the parameters and the recursive element.
  TDTraverseValue TraverseTD(TDVisitFn visit, void* context, TDShouldRecurseFn shouldRecurse,
                             TDImpPtr* replacement) override;
  void ComputeNesting(uint32_t* depth, uint32_t* count) const override;

  // --- the interface fields --------------------------------------------------------------------
  const PTab& GetPTab() const noexcept { return ptab_; }
  uint32_t GetPTabElt(int32_t index) const;
  // 0; 1 for an index out of range; 2 when memory runs out.
  int32_t InsertPTabEltAt(uint32_t word, int32_t index);
  int32_t ReplacePTabEltAt(uint32_t word, int32_t index);
  int32_t RemovePTabElt(int32_t index);
  void RemoveAllPTabElts();
  int32_t ReservePTabCount(int32_t count);

  ConPanePattern GetPattern() const noexcept { return pattern_; }
  void SetPattern(ConPanePattern pattern);
  int16_t GetFlags() const noexcept { return flags_; }
  void SetFunctionFlags(int16_t flags);
  uint32_t GetSeconds() const noexcept { return seconds_; }
  uint32_t GetMilliseconds() const noexcept { return milliseconds_; }
  void SetTimeStamps(uint32_t seconds, uint32_t milliseconds);
  const TDImpPtr& GetRecursiveElt() const noexcept { return recursive_; }
  void SetRecursiveElt(const TDImpPtr& type);

  const ThrallMap& GetThrallMap() const noexcept { return thralls_; }
  // 0, or 2 when memory runs out.
  int32_t AddSourceForThrall(uint16_t output, uint16_t input);
  void ClearAllThralls();
  int32_t SetThrallMap(const ThrallMap& map);
  void PrintThrallMap(const uint8_t* prefix) const;

 protected:
  // Nothing is read or written: the stream fails.
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;

 private:
  // The interface fields into a copy; the recursive element through `copyOf`. 2 when memory runs out.
  int32_t CopyFieldsInto(TDFunctionImp& copy, TDImpPtr (TDImp::*copyOf)() const) const;
  // The bytes of the flattened thrall map.
  uint64_t ThrallMapFlatSize() const;
  int32_t WriteThrallMap(TDDataWriter* writer) const;
  int32_t ReadThrallMap(TDDataReader* reader);

  ConPanePattern pattern_;
  int16_t flags_ = 0;
  PTab ptab_;
  ThrallMap thralls_;
  uint32_t seconds_ = 0;
  uint32_t milliseconds_ = 0;
  TDImpPtr recursive_;
};

class TDPolyVIImp final : public TDImp {
 public:
  TDPolyVIImp() noexcept = default;
  TDPolyVIImp(const TDNameImpPtr& name, const TDTypedefImpPtr& typedefLink) noexcept : TDImp(name, typedefLink) {}

  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::PolyVI); }
  TDImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  // The timestamp.
  int32_t FlattenTDPartsForSaving(TDDataWriter* writer) const override;
  int32_t ConstructTD(TDDataReader* reader) override;
  int32_t DataSizeCore(ITargetPlatformAlignment*) const override { return 0; }
  int32_t GetAlignment(ITargetPlatformAlignment* platform) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface& allocator) const override;
  int32_t ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& allocator) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsPolyVI() const override { return 1; }

  uint32_t GetTimeStamp() const noexcept { return timeStamp_; }
  void SetTimeStamp(uint32_t timeStamp);

 protected:
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;

 private:
  uint32_t timeStamp_ = 0;
};

// The function side of `type`; null when it is not a function.
const TDFunctionImp* AsFunction(const TDImp* type);
