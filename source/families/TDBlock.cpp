// Blocks: identity, order, layout, data and conversion of sized, aligned, type, void and repeated
// blocks; their factories and handles; the registered subarray record clusters.
#include "source/families/TDBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "source/model/TDAttributes.h"
#include "source/model/TDDataManager.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoDataReader.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDOtherHandles.h"

// Names this file's diagnostic module; ReportCodes and the repeated block's conversion report pass
// kDiagnosticModule with their messages.
VELLUM_DIAGNOSTIC_MODULE("TDBlock");

namespace {

// The largest 32-bit signed size, held as a 64-bit value. The repeated block's data size stops
// here instead of wrapping when the element size times the count no longer fits in 31 bits.
constexpr int64_t kMaxDataSize = std::numeric_limits<int32_t>::max();

// Writes one level-0 debug line of the prefix followed by fixed text; the PrintDebugStr methods
// use it for their "type = ..." header.
void Report(const uint8_t* prefix, const char* text) {
  (VELLUM_DEBUG(0) << PrefixText(prefix) << text).Process();
}

// The difference of two values as an order, without overflow.
int32_t Order(int64_t a, int64_t b) {
  // The subtraction is done in 64 bits, so the values compared here (uint16 alignments, int32
  // sizes, uint32 counts) cannot overflow it. Example: Order(0, 4294967295) gives -4294967295,
  // which the clamp turns into INT32_MIN; Order(3, 7) gives -4.
  const int64_t difference = a - b;
  return static_cast<int32_t>(std::clamp<int64_t>(difference, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Reports the type codes of a conversion that was refused. __LINE__ expands here, inside the
// helper, so every caller reports this same place.
void ReportCodes(const TDImp* dst, const TDImp& src) { ReportConversionCodes(kDiagnosticModule, __LINE__, dst, src); }

// Null for a null type and for any type that is not a sized block. The static_cast is valid only
// because IsSizedBlock says the object is one.
const TDSizedBlockImp* AsSizedBlock(const TDImp* type) {
  return type != nullptr && type->IsSizedBlock() != 0 ? static_cast<const TDSizedBlockImp*>(type) : nullptr;
}

// The element's comparison for block containers whose elements describe the bytes.
int32_t CompareElements(const TDSingleContainerImp& mine, const TDImp* source, int32_t flags) {
  const TDSingleContainerImp* other = AsSingleContainer(source);
  // Incompatible when the source is not a single container or has another type code, so a type
  // block never matches a repeated block here.
  if (other == nullptr || other->GetTypeCode() != mine.GetTypeCode()) return kCmpIncompatible;
  const TDImp* a = mine.GetElt().get();
  const TDImp* b = other->GetElt().get();
  // The same element object on both sides, including both being null, compares equal without
  // descending.
  if (a == b) return 0;
  if (a == nullptr || b == nullptr) return kCmpIncompatible;
  // The element comparison always runs without kCmpFlagSecondPass, whatever the caller passed in
  // flags.
  return a->CmpTDCommon(b, flags & ~kCmpFlagSecondPass);
}



// One factory per block kind. Each makes an empty instance of its type when the type manager asks
// for one.
EmptyTypeFactory<TDBlockImp> gBlockFactory;
EmptyTypeFactory<TDAlignedBlockImp> gAlignedBlockFactory;
EmptyTypeFactory<TDTypeBlockImp> gTypeBlockFactory;
EmptyTypeFactory<TDVoidBlockImp> gVoidBlockFactory;
EmptyTypeFactory<TDRepeatedBlockImp> gRepeatedBlockFactory;

// Announced as the library loads; the service registers them in these places at start.
const bool gAnnounced = [] {
  // Runs once, during static initialisation. Each kind is announced with its own first argument (5
  // through 9) and its type code. gAnnounced exists only to force the lambda to run.
  AnnounceTypeFactory(5, static_cast<uint16_t>(TypeCode::Block), &gBlockFactory);
  AnnounceTypeFactory(6, static_cast<uint16_t>(TypeCode::AlignedBlock), &gAlignedBlockFactory);
  AnnounceTypeFactory(7, static_cast<uint16_t>(TypeCode::TypeBlock), &gTypeBlockFactory);
  AnnounceTypeFactory(8, static_cast<uint16_t>(TypeCode::VoidBlock), &gVoidBlockFactory);
  AnnounceTypeFactory(9, static_cast<uint16_t>(TypeCode::RepeatedBlock), &gRepeatedBlockFactory);
  return true;
}();

// Byte arithmetic on untyped data: `offset` counts bytes, so callers pass stride times index.
uint8_t* At(void* data, int64_t offset) { return static_cast<uint8_t*>(data) + offset; }
const uint8_t* At(const void* data, int64_t offset) { return static_cast<const uint8_t*>(data) + offset; }

}  // namespace

// Kept outside the anonymous namespace so other files can use it. It gives null for null or for
// any type whose IsRepeatedBlock is 0.
const TDRepeatedBlockImp* AsRepeatedBlock(const TDImp* type) {
  return type != nullptr && type->IsRepeatedBlock() != 0 ? static_cast<const TDRepeatedBlockImp*>(type) : nullptr;
}

// --- TDSizedBlockImp -------------------------------------------------------------------------------

int32_t TDSizedBlockImp::ComputeHashValue() const {
  // Adds the block size to the base hash in unsigned arithmetic, so large sums wrap instead of
  // overflowing a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + static_cast<uint32_t>(blockSize_));
}

int32_t TDSizedBlockImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  // The base comparison covers what every TDImp shares. After that, only the block size can still
  // differ.
  if (TDImp::IsSameAs(other) == 0) return 0;
  const TDSizedBlockImp* that = AsSizedBlock(&other);
  return that != nullptr && that->blockSize_ == blockSize_ ? 1 : 0;
}

// Copies the base members first, then the size. The static_cast assumes target already holds a
// TDSizedBlockImp.
int32_t TDSizedBlockImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  static_cast<TDSizedBlockImp&>(*target).blockSize_ = blockSize_;
  return status;
}

int32_t TDSizedBlockImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  static_cast<TDSizedBlockImp&>(*target).blockSize_ = blockSize_;
  // blockSize_ was written directly rather than through SetBlockSize, so the cached hash of target
  // is cleared by hand.
  target->ClearHashValid();
  return status;
}

// A negative block size counts as zero bytes. CopyData and conversion therefore move nothing for
// it.
int32_t TDSizedBlockImp::DataSizeCore(ITargetPlatformAlignment*) const { return std::max(blockSize_, 0); }

// A plain byte copy of the block size; flags and context are not used.
int32_t TDSizedBlockImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kStatusNoError;
}

int32_t TDSizedBlockImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  // Conversion is allowed only between blocks of the same type code. Any other destination,
  // including null, is reported and refused.
  if (dst == nullptr || dst->GetTypeCode() != GetTypeCode()) {
    ReportCodes(dst, *this);
    return kStatusBadArgument;
  }
  const int32_t dstSize = dst->DataSizeCore(nullptr);
  const int32_t srcSize = DataSizeCore(nullptr);
  // Sizes must match exactly: an 8-byte block does not convert into a 4-byte one, or the other way
  // round.
  if (dstSize != srcSize) {
    (VELLUM_DEBUG(3) << "CopyDataConvert sz=" << dstSize << ", szSrc=" << srcSize).Process();
    return kStatusBadArgument;
  }
  // The pointers are checked only after the types and sizes, so a type mismatch is reported even
  // when the data pointers are null.
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  MoveBlock(src, dstData, static_cast<size_t>(srcSize));
  return kStatusNoError;
}

// Flags and bitsSoFar are ignored. Two sized blocks are compatible only if they have the same type
// code and the same size, and then they compare as 0.
int32_t TDSizedBlockImp::CmpTD(const TDImp* source, int32_t, int32_t) const {
  const TDSizedBlockImp* other = AsSizedBlock(source);
  if (other == nullptr || other->GetTypeCode() != GetTypeCode() || other->blockSize_ != blockSize_) {
    return kCmpIncompatible;
  }
  return 0;
}

int32_t TDSizedBlockImp::CompareForSorting(const TDImp* other) const {
  const TDSizedBlockImp* that = AsSizedBlock(other);
  // A non-sized-block partner sorts as equal here, so this level sets no order across kinds.
  return that != nullptr ? Order(blockSize_, that->blockSize_) : 0;
}

void TDSizedBlockImp::SetBlockSize(int32_t size) {
  // The size is part of the hash, so any cached hash goes stale.
  blockSize_ = size;
  ClearHashValid();
}

void TDSizedBlockImp::PrintSize(const uint8_t* prefix) const {
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "block size = " << blockSize_).Process();
}

// --- TDBlockImp and TDAlignedBlockImp --------------------------------------------------------------

TDImpPtr TDBlockImp::NewInstance() const { return MakeCounted<TDBlockImp>(); }

void TDBlockImp::PrintDebugStr(const uint8_t* prefix) const {
  // Header first, then the size, then the members common to every TDImp.
  Report(prefix, "type = block");
  PrintSize(prefix);
  TDImp::PrintDebugStr(prefix);
}

TDImpPtr TDAlignedBlockImp::NewInstance() const { return MakeCounted<TDAlignedBlockImp>(); }

int32_t TDAlignedBlockImp::ComputeHashValue() const {
  // Extends the sized block's hash with the stored alignment, again wrapping in unsigned
  // arithmetic.
  return static_cast<int32_t>(static_cast<uint32_t>(TDSizedBlockImp::ComputeHashValue()) + alignment_);
}

int32_t TDAlignedBlockImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  // Equal size is not enough: the other type must also be an aligned block before it is cast to
  // read its alignment.
  if (TDSizedBlockImp::IsSameAs(other) == 0 || other.IsAlignedBlock() == 0) return 0;
  return static_cast<const TDAlignedBlockImp&>(other).alignment_ == alignment_ ? 1 : 0;
}

int32_t TDAlignedBlockImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The base copies blockSize_ and then the alignment is added. Like the base, this relies on
  // target already being of this class.
  const int32_t status = TDSizedBlockImp::MemberCloneOrCheckOut(target);
  static_cast<TDAlignedBlockImp&>(*target).alignment_ = alignment_;
  return status;
}

int32_t TDAlignedBlockImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDSizedBlockImp::MemberCheckIn(target);
  static_cast<TDAlignedBlockImp&>(*target).alignment_ = alignment_;
  // alignment_ was written directly rather than through SetStoredAlignment, so the hash of target
  // is cleared.
  target->ClearHashValid();
  return status;
}

int32_t TDAlignedBlockImp::CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const {
  const int32_t result = TDSizedBlockImp::CmpTD(source, flags, bitsSoFar);
  if (result != 0) return result;
  // A 0 from the base means the source is a sized block with the same type code, which is what
  // makes this cast to an aligned block valid.
  return static_cast<const TDAlignedBlockImp*>(source)->alignment_ == alignment_ ? 0 : kCmpIncompatible;
}

int32_t TDAlignedBlockImp::CompareForSorting(const TDImp* other) const {
  // Sorted by size first. Only blocks of equal size are ordered by alignment, and only when the
  // partner is an aligned block.
  const int32_t bySize = TDSizedBlockImp::CompareForSorting(other);
  if (bySize != 0 || other == nullptr || other->IsAlignedBlock() == 0) return bySize;
  return Order(alignment_, static_cast<const TDAlignedBlockImp*>(other)->alignment_);
}

void TDAlignedBlockImp::PrintDebugStr(const uint8_t* prefix) const {
  Report(prefix, "type = aligned block");
  PrintSize(prefix);
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "alignment = " << alignment_).Process();
  TDImp::PrintDebugStr(prefix);
}

void TDAlignedBlockImp::SetStoredAlignment(uint16_t alignment) {
  // The alignment feeds the hash, so setting it invalidates the cached value.
  alignment_ = alignment;
  ClearHashValid();
}

// --- TDBlockContainerImp ---------------------------------------------------------------------------

int32_t TDBlockContainerImp::ConvertBytes(const TDImp* dst, const void* src, void* dstData) const {
  // Shared by the type and void blocks. The destination must have the same type code, or the
  // conversion is reported and refused.
  if (dst == nullptr || dst->GetTypeCode() != GetTypeCode()) {
    ReportCodes(dst, *this);
    return kStatusBadArgument;
  }
  const int32_t dstSize = dst->DataSizeCore(nullptr);
  const int32_t srcSize = DataSizeCore(nullptr);
  // A larger destination is refused with its own message. Example: source 4 bytes into destination
  // 8 gives this message; source 8 into destination 4 passes this test and fails the next.
  if (dstSize > srcSize) {
    (VELLUM_DEBUG(3) << "CopyDataConvert block reallooc? tcDst=")
        .AppendHex32(static_cast<uint32_t>(dst->GetTypeCode()))
        .Append(", tcSrc=")
        .AppendHex32(static_cast<uint32_t>(GetTypeCode()))
        .Process();
    return kStatusBadArgument;
  }
  // Together with the check above, only identical sizes reach the copy.
  if (dstSize != srcSize) {
    (VELLUM_DEBUG(3) << "CopyDataConvert sz=" << dstSize << ", szSrc=" << srcSize).Process();
    return kStatusBadArgument;
  }
  // A byte move of the whole datum; no per-element conversion happens here.
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  MoveBlock(src, dstData, static_cast<size_t>(srcSize));
  return kStatusNoError;
}

// --- TDStoredAlignmentBlockImp -----------------------------------------------------------------------

int32_t TDStoredAlignmentBlockImp::ComputeHashValue() const {
  // Adds the stored alignment to the container's hash.
  return static_cast<int32_t>(static_cast<uint32_t>(TDBlockContainerImp::ComputeHashValue()) + alignment_);
}

int32_t TDStoredAlignmentBlockImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  // The other type's type code must match before it is cast to read its alignment.
  if (TDBlockContainerImp::IsSameAs(other) == 0 || other.GetTypeCode() != GetTypeCode()) return 0;
  return static_cast<const TDStoredAlignmentBlockImp&>(other).alignment_ == alignment_ ? 1 : 0;
}

int32_t TDStoredAlignmentBlockImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // Unlike the sized blocks, the alignment is copied before the container's members.
  static_cast<TDStoredAlignmentBlockImp&>(*target).alignment_ = alignment_;
  return TDBlockContainerImp::MemberCloneOrCheckOut(target);
}

int32_t TDStoredAlignmentBlockImp::MemberCheckIn(TDImpPtr& target) const {
  static_cast<TDStoredAlignmentBlockImp&>(*target).alignment_ = alignment_;
  return TDBlockContainerImp::MemberCheckIn(target);
}

int32_t TDStoredAlignmentBlockImp::CompareForSorting(const TDImp* other) const {
  // Ordered by element first. Alignment decides only between equal containers of the same type
  // code.
  const int32_t byElement = TDBlockContainerImp::CompareForSorting(other);
  if (byElement != 0 || other == nullptr || other->GetTypeCode() != GetTypeCode()) return byElement;
  return Order(alignment_, static_cast<const TDStoredAlignmentBlockImp*>(other)->alignment_);
}

void TDStoredAlignmentBlockImp::SetAlignmentValue(uint16_t alignment) {
  // Part of the hash, so the cached hash is cleared.
  alignment_ = alignment;
  ClearHashValid();
}

void TDStoredAlignmentBlockImp::PrintBlock(const uint8_t* prefix, const char* kind) const {
  // Prints the kind given by the caller, then the alignment, then the container's own lines, which
  // include its element.
  Report(prefix, kind);
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "alignment = " << alignment_).Process();
  TDBlockContainerImp::PrintDebugStr(prefix);
}

// --- TDTypeBlockImp --------------------------------------------------------------------------------

TDImpPtr TDTypeBlockImp::NewInstance() const { return MakeCounted<TDTypeBlockImp>(); }

int32_t TDTypeBlockImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // A type block holds exactly one value of its element type. With no element it is zero bytes.
  return GetElt() ? GetElt()->DataSizeCore(platform) : 0;
}

// A stored alignment of 0 means "use the element's". Example: with no stored value and a 4-aligned
// element, 4; with no element, 1.
int32_t TDTypeBlockImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  const int32_t own = GetElt() ? GetElt()->GetAlignment(platform) : 1;
  const int32_t stored = GetStoredAlignment();
  if (stored == 0) return own;
  // A stored value that differs from the element's is logged but still wins. Example: stored 8
  // with a 4-aligned element returns 8.
  if (stored != own) {
    (VELLUM_DEBUG(3) << "TypeBlock alignment " << stored << " differs from its element's " << own).Process();
  }
  return stored;
}

// Copies the element's bytes as they are, without calling the element's CopyData.
int32_t TDTypeBlockImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
  return kStatusNoError;
}

int32_t TDTypeBlockImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  // Same-kind destination of equal size, then a byte copy; see ConvertBytes.
  return ConvertBytes(dst, src, dstData);
}

int32_t TDTypeBlockImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // Compatibility follows the element types, with the second-pass flag cleared.
  return CompareElements(*this, source, flags);
}

void TDTypeBlockImp::PrintDebugStr(const uint8_t* prefix) const { PrintBlock(prefix, "type = type block"); }

// --- TDVoidBlockImp --------------------------------------------------------------------------------

TDImpPtr TDVoidBlockImp::NewInstance() const { return MakeCounted<TDVoidBlockImp>(); }

int32_t TDVoidBlockImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  // The void block shares the same-size byte conversion with the type block.
  return ConvertBytes(dst, src, dstData);
}

void TDVoidBlockImp::PrintDebugStr(const uint8_t* prefix) const { PrintBlock(prefix, "type = void block"); }

// --- TDRepeatedBlockImp ----------------------------------------------------------------------------

TDImpPtr TDRepeatedBlockImp::NewInstance() const { return MakeCounted<TDRepeatedBlockImp>(); }

int32_t TDRepeatedBlockImp::ComputeHashValue() const {
  // Adds the count to the container's hash, wrapping in unsigned arithmetic.
  return static_cast<int32_t>(static_cast<uint32_t>(TDBlockContainerImp::ComputeHashValue()) + numBlocks_);
}

int32_t TDRepeatedBlockImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  const TDRepeatedBlockImp* that = AsRepeatedBlock(&other);
  // The kind is checked first, so the container comparison and the count are read only from a
  // repeated block.
  if (that == nullptr || TDBlockContainerImp::IsSameAs(other) == 0) return 0;
  return that->numBlocks_ == numBlocks_ ? 1 : 0;
}

int32_t TDRepeatedBlockImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  // The count is copied before the container's members, as the stored-alignment blocks do.
  static_cast<TDRepeatedBlockImp&>(*target).numBlocks_ = numBlocks_;
  return TDBlockContainerImp::MemberCloneOrCheckOut(target);
}

int32_t TDRepeatedBlockImp::MemberCheckIn(TDImpPtr& target) const {
  static_cast<TDRepeatedBlockImp&>(*target).numBlocks_ = numBlocks_;
  return TDBlockContainerImp::MemberCheckIn(target);
}

int32_t TDRepeatedBlockImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  if (!GetElt()) return 0;
  // Multiplied in 64 bits and then capped. Example: a 1,000,000-byte element repeated 3,000 times
  // gives 3,000,000,000, so the result is 2147483647.
  const int64_t size = static_cast<int64_t>(GetElt()->DataSizeCore(platform)) * numBlocks_;
  return static_cast<int32_t>(std::min(size, kMaxDataSize));
}

int32_t TDRepeatedBlockImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  // Without a platform, GetDSAlign stands in for the platform's largest alignment. A limit below 2
  // means byte alignment whatever the element needs.
  const int32_t max = platform != nullptr ? platform->MaxAlignment() : GetDSAlign();
  if (max < 2) return 1;
  // In aggregate alignment mode 1 the block takes the platform's largest alignment. Otherwise it
  // takes its element's alignment, or 1 with no element.
  if (platform != nullptr && platform->AggregateAlignmentMode() == 1) return max;
  return GetElt() ? GetElt()->GetAlignment(platform) : 1;
}

DataShapes TDRepeatedBlockImp::DataShapeOf(int32_t inMemory) const {
  // Any non-plain element makes the whole block count as holding handles, which switches the data
  // methods below to per-block work.
  return GetElt() && GetElt()->DataShapeOf(inMemory) != kDataShapePlain ? kDataShapeHandles : kDataShapePlain;
}

int32_t TDRepeatedBlockImp::IsFlatDataFixedSize() const {
  // Flat size is fixed exactly when the element's is; an empty block counts as fixed.
  return GetElt() ? GetElt()->IsFlatDataFixedSize() : 1;
}

template <class Step>
int32_t TDRepeatedBlockImp::ForEachBlock(void* data, Step step) const {
  // The stride is the element's size with no platform, so block k starts k times that many bytes
  // in. No element, or a count of 0, runs no step and returns success.
  const TDImpPtr& element = GetElt();
  if (!element) return kStatusNoError;
  const int64_t size = element->DataSizeCore(nullptr);
  for (uint32_t k = 0; k < numBlocks_; ++k) {
    const int32_t status = step(*element, At(data, size * k), size);
    // The walk stops at the first step that does not return kStatusNoError, and that status is the
    // result.
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

int32_t TDRepeatedBlockImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  if (data == nullptr) return kStatusBadArgument;
  // The whole datum is cleared first unless the caller asked to fill only what is empty.
  if (onlyIfEmpty == 0) TDImpClearMemory(data, this, clearFirst);
  // Plain data needs nothing beyond the clearing.
  if (DataShapeOf(1) == kDataShapePlain) return kStatusNoError;
  void* failedAt = nullptr;
  const int32_t status = ForEachBlock(data, [&](const TDImp& element, void* block, int64_t) {
    const int32_t inflated = element.InflateDefData(block, onlyIfEmpty, clearFirst, flags);
    // Remembers where the failing block starts, so the cleanup below stops just before it.
    if (inflated != kStatusNoError) failedAt = block;
    return inflated;
  });
  // With onlyIfEmpty set, a failure is returned as it is, without cleanup.
  if (status == kStatusNoError || onlyIfEmpty != 0) return status;
  // As a cluster does: give back what the earlier blocks took and leave the datum all zero.
  DeflateData(data, failedAt, 1, NormalHandleAllocator());
  TDImpClearMemory(data, this, 1);
  return status;
}

uint64_t TDRepeatedBlockImp::ComputeBlockBytes() const {
  // Saturates rather than wrapping when the count times the element's default block bytes
  // overflows. No element gives 0.
  return GetElt() ? SaturatingMultiply(numBlocks_, GetElt()->DefaultBlockBytes()) : 0;
}

int32_t TDRepeatedBlockImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  // Plain data is reset by zeroing the whole datum; otherwise each block is reset by its element,
  // stopping at the first failure.
  if (DataShapeOf(1) == kDataShapePlain) {
    TDImpClearMemory(data, this, 1);
    return kStatusNoError;
  }
  return ForEachBlock(data, [](const TDImp& element, void* block, int64_t) { return element.ResetToDefaultData(block); });
}

int32_t TDRepeatedBlockImp::DeflateData(void* data, void* end, int32_t dispose,
                                        const HandleAllocationInterface& allocator) const {
  // Returns how much the elements report as released. Plain data, or a null datum, releases
  // nothing.
  if (data == nullptr || DataShapeOf(1) == kDataShapePlain) return 0;
  // A null end means no limit, so every block is visited.
  const uintptr_t limit = end != nullptr ? reinterpret_cast<uintptr_t>(end) : std::numeric_limits<uintptr_t>::max();
  int32_t released = 0;
  ForEachBlock(data, [&](const TDImp& element, void* block, int64_t size) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    // A block at or past the limit ends the walk. The error status used to stop it is discarded,
    // because the total released is what is returned.
    if (begin >= limit) return kStatusBadArgument;  // stops the walk
    // A block that crosses the limit is deflated only up to the limit.
    void* cut = reinterpret_cast<void*>(std::min(begin + static_cast<uintptr_t>(size), limit));
    released += element.DeflateData(block, cut, dispose, allocator);
    return kStatusNoError;
  });
  return released;
}

int32_t TDRepeatedBlockImp::ShrinkData(void* data, void* end, int32_t flag,
                                       const HandleAllocationInterface& allocator) const {
  // Same bounded walk as DeflateData, calling the element's ShrinkData instead.
  if (data == nullptr || DataShapeOf(1) == kDataShapePlain) return 0;
  const uintptr_t limit = end != nullptr ? reinterpret_cast<uintptr_t>(end) : std::numeric_limits<uintptr_t>::max();
  int32_t released = 0;
  ForEachBlock(data, [&](const TDImp& element, void* block, int64_t size) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    if (begin >= limit) return kStatusBadArgument;
    void* cut = reinterpret_cast<void*>(std::min(begin + static_cast<uintptr_t>(size), limit));
    released += element.ShrinkData(block, cut, flag, allocator);
    return kStatusNoError;
  });
  return released;
}

int32_t TDRepeatedBlockImp::VerifyData(const void* data, const KoContext* context) const {
  // Plain data has no inner handles to check and always verifies.
  if (data == nullptr || DataShapeOf(1) == kDataShapePlain) return kStatusNoError;
  void* begin = const_cast<void*>(data);
  return ForEachBlock(begin, [&](const TDImp& element, void* block, int64_t) {
    const int32_t status = element.VerifyData(block, context);
    if (status != kStatusNoError) {
      // The message carries the byte offset of the failing block from the start of the datum. The
      // walk then stops with that status.
      WriteVerifyDataMessage(status, *this, data, static_cast<uint8_t*>(block) - static_cast<uint8_t*>(begin));
    }
    return status;
  });
}

int32_t TDRepeatedBlockImp::CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // Plain data is copied as one move of the full size, which is capped as in DataSizeCore.
  if (DataShapeOf(1) == kDataShapePlain) {
    MoveBlock(src, dst, static_cast<size_t>(DataSizeCore(nullptr)));
    return kStatusNoError;
  }
  const auto* from = static_cast<const uint8_t*>(src);
  // The walk runs over the destination; the source block is read at the same byte offset.
  return ForEachBlock(dst, [&](const TDImp& element, void* block, int64_t) {
    const int64_t offset = static_cast<uint8_t*>(block) - static_cast<uint8_t*>(dst);
    return element.CopyData(from + offset, block, flags, context);
  });
}

int32_t TDRepeatedBlockImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  // The destination must be a repeated block with the same count. Its element may differ, because
  // each block is converted through CopyDataConvertImp.
  const TDRepeatedBlockImp* into = AsRepeatedBlock(dst);
  if (into == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "CopyDataConvert:  destination is not a repeated block!");
    return kStatusBadArgument;
  }
  if (into->numBlocks_ != numBlocks_) {
    (VELLUM_DEBUG(3) << "CopyDataConvert elts=" << into->numBlocks_ << ", eltsSrc=" << numBlocks_).Process();
    return kStatusBadArgument;
  }
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  const TDImp* from = GetElt().get();
  const TDImp* to = into->GetElt().get();
  // A missing element on either side succeeds without copying anything.
  if (from == nullptr || to == nullptr) return kStatusNoError;
  const int64_t srcSize = from->DataSizeCore(nullptr);
  const int64_t dstSize = to->DataSizeCore(nullptr);
  // Each side advances by its own element's size. Example: 4-byte source elements into 8-byte
  // destination elements put source block 2 at byte 8 and destination block 2 at byte 16.
  for (uint32_t k = 0; k < numBlocks_; ++k) {
    const int32_t status = CopyDataConvertImp(from, to, static_cast<const uint8_t*>(src) + srcSize * k,
                                              At(dstData, dstSize * k), flags);
    if (status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

int32_t TDRepeatedBlockImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  const TDRepeatedBlockImp* other = AsRepeatedBlock(source);
  // The counts must match before the elements are compared.
  if (other == nullptr || other->numBlocks_ != numBlocks_) return kCmpIncompatible;
  return CompareElements(*this, source, flags);
}

int32_t TDRepeatedBlockImp::CompareForSorting(const TDImp* other) const {
  // Ordered by element first, then by count, and by count only when the partner is a repeated
  // block.
  const int32_t byElement = TDBlockContainerImp::CompareForSorting(other);
  const TDRepeatedBlockImp* that = AsRepeatedBlock(other);
  if (byElement != 0 || that == nullptr) return byElement;
  return Order(numBlocks_, that->numBlocks_);
}

DataOrder TDRepeatedBlockImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  // Bytewise ordering of plain data compares the whole datum at once.
  if (options.bytewise != 0 && DataShapeOf(1) == kDataShapePlain) return OrderBytes(a, b);
  const TDImp* element = GetElt().get();
  // An empty order, meaning equal, when there is no element.
  if (element == nullptr) return {};
  const int64_t size = std::max(element->DataSizeCore(nullptr), 0);
  // Copies of nothing are all alike, however many the count says there are.
  if (size == 0) return {};
  for (uint32_t k = 0; k < numBlocks_; ++k) {
    // The caller's comparer orders the blocks pair by pair. The first pair that differs decides;
    // if none differ, the result is equal.
    const int32_t order = options.compareElement(*element, At(a, size * k), At(b, size * k), options);
    if (order != 0) return {order};
  }
  return {};
}

void TDRepeatedBlockImp::PrintDebugStr(const uint8_t* prefix) const {
  Report(prefix, "type = repeated block");
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "number of blocks = " << numBlocks_).Process();
  TDBlockContainerImp::PrintDebugStr(prefix);
}

void TDRepeatedBlockImp::SetNumBlocks(uint32_t count) {
  // The count is part of the hash, so the cached hash is cleared.
  numBlocks_ = count;
  ClearHashValid();
}

// --- handles ---------------------------------------------------------------------------------------

bool SizedBlockKind::Admit(const TDImp& type) { return type.IsSizedBlock() != 0; }
// Each kind pairs an Admit test on an existing type with a New that makes a named, empty type of
// that kind.
bool BlockKind::Admit(const TDImp& type) { return type.IsBlock() != 0; }
TDImpPtr BlockKind::New(const uint8_t* name) { return MakeNamedTD<TDBlockImp>(name); }
bool AlignedBlockKind::Admit(const TDImp& type) { return type.IsAlignedBlock() != 0; }
TDImpPtr AlignedBlockKind::New(const uint8_t* name) { return MakeNamedTD<TDAlignedBlockImp>(name); }
bool TypeBlockKind::Admit(const TDImp& type) { return type.IsTypeBlock() != 0; }
TDImpPtr TypeBlockKind::New(const uint8_t* name) { return MakeNamedTD<TDTypeBlockImp>(name); }
bool VoidBlockKind::Admit(const TDImp& type) { return type.IsVoidBlock() != 0; }
TDImpPtr VoidBlockKind::New(const uint8_t* name) { return MakeNamedTD<TDVoidBlockImp>(name); }
bool RepeatedBlockKind::Admit(const TDImp& type) { return type.IsRepeatedBlock() != 0; }
TDImpPtr RepeatedBlockKind::New(const uint8_t* name) { return MakeNamedTD<TDRepeatedBlockImp>(name); }

namespace {

// The writable object of a handle when it is of kind `Imp` (as `admit` tells); null otherwise.
template <class Imp>
Imp* Writable(const TD& handle, int32_t (TDImp::*admit)() const) {
  // Null for an empty handle, a read-only type, or a type whose `admit` test is 0. This keeps
  // setters from changing shared read-only types.
  TDImp* imp = handle.GetImp();
  if (imp == nullptr || imp->IsReadOnlyTD() != 0 || (imp->*admit)() == 0) return nullptr;
  return static_cast<Imp*>(imp);
}

template <class Imp>
const Imp* Readable(const TD& handle, int32_t (TDImp::*admit)() const) {
  // Like Writable but without the read-only test, because reading does not change the type.
  const TDImp* imp = handle.GetImp();
  if (imp == nullptr || (imp->*admit)() == 0) return nullptr;
  return static_cast<const Imp*>(imp);
}

int32_t BlockSizeOf(const TD& handle) {
  const TDSizedBlockImp* block = AsSizedBlock(handle.GetImp());
  // -1 tells "not a sized block" apart from a real size of 0.
  return block != nullptr ? block->GetBlockSize() : -1;
}

}  // namespace

// The read and the write handles read the size the same way; reading does not depend on read-only
// status.
int32_t TDRSizedBlock::GetBlockSize() const { return BlockSizeOf(*this); }
int32_t TDWSizedBlock::GetBlockSize() const { return BlockSizeOf(*this); }

int32_t TDWSizedBlock::SetBlockSize(int32_t size) {
  // kStatusNullHandle also covers a read-only type and a type of another kind, not just an empty
  // handle.
  TDSizedBlockImp* block = Writable<TDSizedBlockImp>(*this, &TDImp::IsSizedBlock);
  if (block == nullptr) return kStatusNullHandle;
  block->SetBlockSize(size);
  return kStatusNoError;
}

namespace {

// The stored alignment of a block kind, 0 for an empty handle or another kind; and its setter.
template <class Imp>
uint16_t StoredAlignmentOf(const TD& handle, int32_t (TDImp::*admit)() const) {
  // 0 for an empty handle or another kind, which looks the same as a stored alignment of 0.
  const auto* block = Readable<Imp>(handle, admit);
  return block != nullptr ? block->GetStoredAlignment() : 0;
}

template <class Imp>
int32_t SetStoredAlignmentOf(const TD& handle, int32_t (TDImp::*admit)() const, uint16_t alignment) {
  // The setter refuses read-only types and other kinds with kStatusNullHandle.
  auto* block = Writable<Imp>(handle, admit);
  if (block == nullptr) return kStatusNullHandle;
  block->SetStoredAlignment(alignment);
  return kStatusNoError;
}

}  // namespace

// Aligned blocks keep their alignment in TDAlignedBlockImp; the type and void blocks below use
// their own classes.
uint16_t TDRAlignedBlock::GetAlignment() const { return StoredAlignmentOf<TDAlignedBlockImp>(*this, &TDImp::IsAlignedBlock); }
uint16_t TDWAlignedBlock::GetAlignment() const { return StoredAlignmentOf<TDAlignedBlockImp>(*this, &TDImp::IsAlignedBlock); }
int32_t TDWAlignedBlock::SetAlignment(uint16_t alignment) {
  return SetStoredAlignmentOf<TDAlignedBlockImp>(*this, &TDImp::IsAlignedBlock, alignment);
}

uint16_t TDRTypeBlock::GetAlignment() const { return StoredAlignmentOf<TDTypeBlockImp>(*this, &TDImp::IsTypeBlock); }
uint16_t TDWTypeBlock::GetAlignment() const { return StoredAlignmentOf<TDTypeBlockImp>(*this, &TDImp::IsTypeBlock); }
int32_t TDWTypeBlock::SetAlignment(uint16_t) { return kStatusNullHandle; }

uint16_t TDRVoidBlock::GetAlignment() const { return StoredAlignmentOf<TDVoidBlockImp>(*this, &TDImp::IsVoidBlock); }
uint16_t TDWVoidBlock::GetAlignment() const { return StoredAlignmentOf<TDVoidBlockImp>(*this, &TDImp::IsVoidBlock); }
// Only void blocks among the container kinds take a new alignment through their handle.
int32_t TDWVoidBlock::SetAlignment(uint16_t alignment) {
  return SetStoredAlignmentOf<TDVoidBlockImp>(*this, &TDImp::IsVoidBlock, alignment);
}

uint32_t TDRRepeatedBlock::GetNumBlocks() const {
  // 0 for an empty handle or a type of another kind.
  const TDRepeatedBlockImp* block = AsRepeatedBlock(GetImp());
  return block != nullptr ? block->GetNumBlocks() : 0;
}
uint32_t TDWRepeatedBlock::GetNumBlocks() const {
  const TDRepeatedBlockImp* block = AsRepeatedBlock(GetImp());
  return block != nullptr ? block->GetNumBlocks() : 0;
}
int32_t TDWRepeatedBlock::SetNumBlocks(uint32_t count) {
  // Refuses read-only types and other kinds, as the other setters do.
  auto* block = Writable<TDRepeatedBlockImp>(*this, &TDImp::IsRepeatedBlock);
  if (block == nullptr) return kStatusNullHandle;
  block->SetNumBlocks(count);
  return kStatusNoError;
}

// --- the subarray record clusters ------------------------------------------------------------------

namespace {
// Type names are byte strings, so literal names are reinterpreted for the named-type constructors.
const uint8_t* U(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
}  // namespace

const TDR& GetDimensionSpecifierTD() {
  // One entry per record, so SharedGlobalType builds each record at most once and then hands out
  // the shared type.
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] {
    TDWCluster specifier(U("DimensionSpecifier"));
    // The record holds a 32-bit dimensionSize followed by a pointer-sized stride.
    specifier << TDWInt32(U("dimensionSize")) << TDWPtr(U("stride"));
    // A chain broken by a failed allocation leaves a shorter record, which must not be shared.
    return specifier.GetNumElts() == 2 ? specifier.GetImpPtr() : TDImpPtr();
  });
}

const TDR& GetSubArrayTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] {
    const TDR& specifier = GetDimensionSpecifierTD();
    // No specifier means no subarray record: the failure carries through as an empty type.
    if (!specifier) return TDImpPtr();
    TDWRepeatedBlock dimensions(U("dimensionSpecifier"));
    // A repeated block of exactly one dimension specifier; it is left out if either setting fails.
    if (dimensions.SetEltTD(specifier) != kStatusNoError || dimensions.SetNumBlocks(1) != kStatusNoError) {
      return TDImpPtr();
    }
    TDWCluster record(U("SubArray"));
    // The record is a data pointer followed by the dimension block, and is kept only when both
    // members made it in.
    record << TDWPtr(U("dataPtr")) << dimensions;
    return record.GetNumElts() == 2 ? record.GetImpPtr() : TDImpPtr();
  });
}

// --- type strings ----------------------------------------------------------------------------------

int32_t TDSizedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const { return writer->WriteI32(blockSize_); }

// Reads the 32-bit size written by FlattenTDPartsForSaving. It goes through SetBlockSize so the
// hash is cleared.
int32_t TDSizedBlockImp::ConstructTD(TDDataReader* reader) {
  int32_t size = 0;
  if (const int32_t status = reader->ReadI32(&size); status != kStatusNoError) return status;
  SetBlockSize(size);
  return kStatusNoError;
}

// Layout: the 32-bit block size, then the 16-bit alignment, the same order ConstructTD reads them
// in.
int32_t TDAlignedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  TDSizedBlockImp::FlattenTDPartsForSaving(writer);
  return writer->WriteU16(alignment_);
}

int32_t TDAlignedBlockImp::ConstructTD(TDDataReader* reader) {
  // Stops at the first failed read; the size may already be set when the alignment read fails.
  if (const int32_t status = TDSizedBlockImp::ConstructTD(reader); status != kStatusNoError) return status;
  uint16_t alignment = 0;
  if (const int32_t status = reader->ReadU16(&alignment); status != kStatusNoError) return status;
  SetStoredAlignment(alignment);
  return kStatusNoError;
}

int32_t TDRepeatedBlockImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // The 32-bit count comes before the container's parts, and ConstructTD reads them in this order.
  writer->WriteU32(numBlocks_);
  return TDBlockContainerImp::FlattenTDPartsForSaving(writer);
}

int32_t TDRepeatedBlockImp::ConstructTD(TDDataReader* reader) {
  uint32_t count = 0;
  if (const int32_t status = reader->ReadU32(&count); status != kStatusNoError) return status;
  // The count is set before the element is read, through SetNumBlocks so the hash is cleared.
  SetNumBlocks(count);
  return TDBlockContainerImp::ConstructTD(reader);
}

int32_t TDRepeatedBlockImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper* helper) const {
  // Steps over the 4-byte count that FlattenTDPartsForSaving writes first. If it cannot, the type
  // is reported uncacheable.
  if (!helper->Skip(4)) return FlatDataCacheHelper::kUncacheable;
  return TDBlockContainerImp::ConvertTDIndicesToTDImpPtrs(helper);
}

// --- flattened data --------------------------------------------------------------------------------

namespace {

// Values of a repeated block's element for `count` repeated blocks; 0 when they do not fit 31 bits.
int32_t ElementValues(uint32_t blocks, int32_t count) {
  // A negative count is treated as 0. A product above INT32_MAX gives -1, not 0, and callers test
  // for a negative result. Example: 70,000 blocks with count 40,000 make 2,800,000,000, so -1.
  const uint64_t values = static_cast<uint64_t>(blocks) * static_cast<uint64_t>(std::max(count, 0));
  return values > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(values);
}

}  // namespace

uint32_t TDRepeatedBlockImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  const TDImpPtr& element = GetElt();
  if (!element) return 0;
  // Without data, the element's size for no data times the count. With data, each block's size is
  // summed at its stride. Both are capped at UINT32_MAX.
  if (data == nullptr) return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{element->FlatDataSize(writer, nullptr)} * numBlocks_, UINT32_MAX));
  const int64_t stride = element->DataSizeCore(nullptr);
  uint64_t size = 0;
  for (uint32_t k = 0; k < numBlocks_; ++k)
    size += element->FlatDataSize(writer, static_cast<const uint8_t*>(data) + stride * k);
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

void TDRepeatedBlockImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // The count datums of this block are handed to the element as one run of blocks times count
  // values.
  const int32_t values = ElementValues(numBlocks_, count);
  if (!GetElt() || values < 0) {
    // No element gives kStatusNullHandle; a run too long for 31 bits gives kStatusBadArgument.
    // Nothing is written in either case.
    writer->SetError(GetElt() ? kStatusBadArgument : kStatusNullHandle);
    return;
  }
  GetElt()->WriteData(writer, data, values, nullptr);
}

void TDRepeatedBlockImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  // The same values as for writing, so reading mirrors WriteFlatData.
  const int32_t values = ElementValues(numBlocks_, count);
  if (!GetElt() || values < 0) {
    // A run too long for 31 bits is taken as implausible data rather than a bad argument, because
    // it comes from the stream.
    reader->SetError(GetElt() ? kStatusImplausibleData : kStatusNullHandle);
    return;
  }
  GetElt()->ReadData(reader, data, values, nullptr);
}
