// The map descriptor: data that hold one GMap* each, with the key type as element 0 and the
// value type as element 1.
#pragma once

#include "source/families/TDContainer.h"
#include "vellum/GCollections.h"
#include "vellum/TDCollectionHandles.h"

class TDMapCollectionImp final : public TDMultiContainerImp {
 public:
  TDMapCollectionImp() noexcept = default;

  int16_t GetTypeCode() const override { return static_cast<int16_t>(TypeCode::MapCollection); }
  TDImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const override;
  // A cluster {UInt32, array} compared with loose numbers stands for a collection of the
  // array's element (for maps, a cluster {key, value}).
  bool CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const override;
  void PrintDebugStr(const uint8_t* prefix) const override;
  // Defined only with a key and a value that are both defined.
  int32_t DefinedType(int32_t x) const override;
  int32_t IsCollection() const override { return 1; }
  int32_t IsMapCollection() const override { return 1; }

  int32_t DataSizeCore(ITargetPlatformAlignment* platform) const override;
  DataShapes DataShapeOf(int32_t) const override { return kDataShapeHandles; }
  int32_t VerifyData(const void* data, const KoContext* context) const override;
  int32_t InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const override;
  int32_t ResetToDefaultData(void* data) const override;
  int32_t DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const override;
  int32_t CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const override;
  int32_t CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const override;
  uint32_t FlatDataSize(KoDataWriter* writer, const void* data) const override;
  DataOrder OrderData(const void* a, const void* b, const DataOrderOptions& options) const override;

  // The cluster {key, value} (void for a missing one); null when memory runs out.
  TDImpPtr MakeClusterOfKeyAndValueTypes() const;

 protected:
  void ReadFlatData(KoDataReader* reader, void* data, int32_t count) const override;
  void WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const override;
};
