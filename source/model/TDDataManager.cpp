// The life cycle of typed data at the handle level: null-safe forwarding of the layout and data
// slots, the copy-with-conversion dispatch and the report of damaged data.
#include "source/model/TDDataManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "source/model/TypeManager.h"

// A null handle reports a size of 0. Otherwise the platform is passed to the descriptor so that it
// can lay out the data for that target.
int32_t TD::DataSize(ITargetPlatformAlignment* platform) const {
  return imp_ ? imp_->DataSizeCore(platform) : 0;
}

int32_t TD::GetAlignment(ITargetPlatformAlignment* platform) const {
  return imp_ ? imp_->GetAlignment(platform) : 0;
}

// With no descriptor the offset comes back unchanged (13 stays 13), so a layout walk that meets a
// null handle adds no padding.
int64_t TD::AlignDatum(int64_t offset, ITargetPlatformAlignment* platform) const {
  return imp_ ? imp_->AlignDatumCore(offset, platform) : offset;
}

// DataShape and FlatDataShape share DataShapeOf; this one passes 1 and FlatDataShape passes 0.
// Both give kDataShapePlain for a null handle.
DataShapes TD::DataShape() const { return imp_ ? imp_->DataShapeOf(1) : kDataShapePlain; }

uint32_t TD::ExpandedCount() const { return imp_ ? imp_->ExpandedCount() : 0; }

uint64_t TD::DefaultDataBytes() const {
  return imp_ ? imp_->DefaultDataBytes() : 0;
}

DataShapes TD::FlatDataShape() const { return imp_ ? imp_->DataShapeOf(0) : kDataShapePlain; }

// A null handle and a null data pointer both give kStatusBadArgument here, whereas
// ResetToDefaultData tells the two apart.
int32_t TD::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  if (!imp_ || data == nullptr) return kStatusBadArgument;
  return imp_->InflateDefData(data, onlyIfEmpty, clearFirst, flags);
}

// The data pointer is checked before the handle, so null data on a null handle reports
// kStatusBadArgument, not kStatusNullHandle.
int32_t TD::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  if (!imp_) return kStatusNullHandle;
  return imp_->ResetToDefaultData(data);
}

// DeflateData and ShrinkData return 0 for a null handle without touching the data. The allocator
// goes to the descriptor as given.
int32_t TD::DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface& allocator) const {
  return imp_ ? imp_->DeflateData(data, end, dispose, allocator) : 0;
}

int32_t TD::ShrinkData(void* data, void* end, int32_t flag, const HandleAllocationInterface& allocator) const {
  return imp_ ? imp_->ShrinkData(data, end, flag, allocator) : 0;
}

// A null handle gives kVerifyDataNoType rather than one of the kStatus codes.
int32_t TD::VerifyData(const void* data, const KoContext* context) const {
  return imp_ ? imp_->VerifyData(data, context) : kVerifyDataNoType;
}

// Both data pointers are checked before the handle. When forwarding, flags goes ahead of context,
// which is the reverse of this method's parameter order.
int32_t TD::CopyData(const void* src, void* dst, const KoContext* context, int32_t flags) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  if (!imp_) return kStatusNullHandle;
  return imp_->CopyData(src, dst, flags, context);
}

// This is false whenever either handle is null, including when both are.
bool TD::ConversionIsLossless(const TD& other) const {
  return imp_ && other.imp_ && imp_->ConversionIsLossless(other.imp_.get());
}

// The handle's own descriptor is the source and dst's descriptor is the destination.
// TDW::CopyDataConvert below takes the same route.
int32_t TDR::CopyDataConvert(const TD& dst, const void* src, void* dstData, int32_t flags) const {
  return CopyDataConvertImp(imp_.get(), dst.GetImp(), src, dstData, flags);
}

int32_t TDW::CopyDataConvert(const TD& dst, const void* src, void* dstData, int32_t flags) const {
  return CopyDataConvertImp(imp_.get(), dst.GetImp(), src, dstData, flags);
}

// Unwraps the handle and forwards to the overload that takes a descriptor pointer.
void TDImpClearMemory(void* data, const TD& type, int32_t clear) { TDImpClearMemory(data, type.GetImp(), clear); }

int32_t CopyDataConvertImp(const TDImp* srcType, const TDImp* dstType, const void* src, void* dstData,
                           int32_t flags) {
  // Data pointers are checked first (kStatusBadArgument), then descriptors (kStatusNullHandle), so
  // a call with both kinds null reports the argument error.
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  if (srcType == nullptr || dstType == nullptr) return kStatusNullHandle;
  // A destination that accepts everything (the variant) takes charge; otherwise the source's
  // family converts into the destinations it knows.
  int32_t status = kStatusNoError;
  // A true return means the destination handled the copy and its status is final; the source
  // family is never asked. Status starts at kStatusNoError, so an override that claims the copy
  // without writing a status reports success.
  if (dstType->CopyDataConvertDestOverride(srcType, src, dstData, flags, status)) return status;
  return srcType->CopyDataConvertCore(dstType, src, dstData, flags);
}

// With no rave hook installed this returns kStatusBadArgument. Otherwise the hook is called with
// two null pointers and the code, and whatever it leaves in status, which starts at
// kStatusNoError, is returned.
int32_t RaveStatusForDamage(int32_t code) {
  TDRaveProc rave = GetTDRaveProc();
  if (rave == nullptr) return kStatusBadArgument;
  int32_t status = kStatusNoError;
  rave(nullptr, nullptr, status, code);
  return status;
}

void WriteVerifyDataMessage(int32_t status, const TDImp& type, const void* data, std::optional<int64_t> eltOffset) {
  char code[8];
  // The type code is cut to 16 bits before formatting, so a code of -1 prints as "0xffff". "0x"
  // plus four digits plus the terminator is 7 bytes, which fits the 8-byte buffer.
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(static_cast<uint16_t>(type.GetTypeCode())));
  // Message level 3; nothing is emitted until Process at the end.
  DebugStream stream(__FILE__, __LINE__, 3);
  stream << "##VerifyData err ";
  stream.AppendHex32(static_cast<uint32_t>(status));
  stream << " at type=" << code << ", data=";
  stream.Append(data);
  // The element offset is printed only when the caller supplied one.
  if (eltOffset) stream << ", eltOffset=" << *eltOffset;
  stream.Process();
}

// A message is written for any status other than kStatusNoError. A missing rave hook therefore
// yields kStatusBadArgument and is reported as well.
int32_t ReportDamagedData(const TDImp& type, const void* data) {
  const int32_t status = RaveStatusForDamage();
  if (status != kStatusNoError) WriteVerifyDataMessage(status, type, data);
  return status;
}

int32_t TD::CompareClassData(int32_t how, const void* data, const TDR& other, TDR* dataType) const {
  if (!imp_) return kStatusNullHandle;
  TDImp* found = nullptr;
  const int32_t status = imp_->CompareClassData(how, data, other.GetImp(), &found);
  // dataType is written only when the descriptor found a type and the caller gave a slot;
  // otherwise the caller's handle is left as it was.
  if (found != nullptr && dataType != nullptr) *dataType = MakeTDRFromTDImp(found);
  return status;
}

namespace {
// Relaxed atomic: only the pointer value is shared between threads, with no ordering against other
// memory.
std::atomic<const KoContext*> gProbeSourceContext{nullptr};
}  // namespace

void SetCopyDataConvertSourceContextForProbe(const KoContext* context) {
  gProbeSourceContext.store(context, std::memory_order_relaxed);
}

const KoContext* GetCopyDataConvertSourceContextForProbe() {
  return gProbeSourceContext.load(std::memory_order_relaxed);
}

// A null writer and a null handle are both reported as kStatusNullHandle through status (if
// given), and no items are written.
int32_t TD::WriteData(KoDataWriter* writer, const void* data, int32_t count, int32_t* status) const {
  if (writer == nullptr || !imp_) {
    if (status != nullptr) *status = kStatusNullHandle;
    return 0;
  }
  return imp_->WriteData(writer, data, count, status);
}

// Same guard as WriteData: a null reader or handle gives kStatusNullHandle and a count of 0.
int32_t TD::ReadData(KoDataReader* reader, void* data, int32_t count, int32_t* status) const {
  if (reader == nullptr || !imp_) {
    if (status != nullptr) *status = kStatusNullHandle;
    return 0;
  }
  return imp_->ReadData(reader, data, count, status);
}

// A null handle has a flat size of 0.
uint32_t TD::FlatDataSize(KoDataWriter* writer, const void* data) const {
  return imp_ ? imp_->FlatDataSize(writer, data) : 0;
}
