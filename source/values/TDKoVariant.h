// The variant descriptor: data that hold one variant each, compatible with every other kind
// through conversion into and out of a variant.
#pragma once

#include <atomic>

#include "source/model/TD.h"
#include "vellum/KoVariant.h"
#include "vellum/TDKoVariantHandles.h"

class TDKoVariantImp final : public TDImp {
 public:
  TDKoVariantImp() noexcept = default;

  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::KoVariant); }
  TDImpPtr NewInstance() const override;
  int32_t IsSameAs(const TDImp& other) const override;
  int32_t MemberCloneOrCheckOut(TDImpPtr& target) const override;
  int32_t MemberCheckIn(TDImpPtr& target) const override;
  int32_t ConstructTD(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // A variant read into another kind: a difference only on request, so that plain comparisons
  // stay those of the other kind.
  bool CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const override;
  int32_t CompareForSorting(const TDImp* other) const override;
  int32_t IsKoVariant() const override { return 1; }

  const KoContext* GetContext() const override { return context_.load(std::memory_order_acquire); }
  void SetContext(const KoContext* context) override;
  bool HoldsContext() const override { return true; }

  // --- data: one KoVariant* per datum, null for the empty variant ------------------------------
  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  DataShapes DataShapeOf(int32_t) const override { return kDataShapeHandles; }
  int32_t VerifyData(const void* data, const KoContext* context) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t ResetToDefaultData(void* data) const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const override;
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  // Any other kind converts into a variant holding it.
  bool CopyDataConvertDestOverride(const TDImp* srcType, const void* src, void* dstData, int32_t flags,
                                   int32_t& status) const override;
  // A variant converts into any kind its datum converts into.
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  DataOrder OrderData(const void* a, const void* b, const DataOrderOptions& options) const override;

 protected:
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;

 private:
  std::atomic<const KoContext*> context_{nullptr};
};
