// Strings, substrings, paths and pictures: identity and order by bound word, compatibility, the
// layout and life cycle of their data, the exported copy routines, conversions between the kinds,
// their factories, shared defaults and handles.
#include "source/families/TDStringBase.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXPath.h"
#include "runtime/PXStrings.h"
#include "runtime/MoveBytes.h"
#include "source/families/TDRefnum.h"
#include "source/model/TDAttributes.h"
#include "source/model/TDDataManager.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoDataReader.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TDContainerHandles.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDOtherHandles.h"

VELLUM_DIAGNOSTIC_MODULE("TDStringBase");

namespace {

using vellum::bound::IsFixed;
using vellum::bound::IsVariable;

// Used as both the data size and the alignment of a handle-held value when no target platform is
// given. On a platform, its own pointer size is used instead.
constexpr int32_t kPointerSize = 8;
// Every counted string block starts with this int32 count, so block sizes throughout are this plus
// the byte count. For example, five characters need a 9-byte block.
constexpr size_t kLengthWordSize = sizeof(int32_t);

// The elements of the "SubStringRec" cluster that describes a SubString datum.
constexpr int32_t kRecordDataPtr = 0;
// Index of the length element in the cluster built by GetSubStringRecTD; GetLengthOffset asks the
// cluster for this element's offset.
constexpr int32_t kRecordLength = 1;
// GetSubStringRecTD builds exactly three elements (dataPtr, length, stride), and it shares only a
// record with this count.
constexpr int32_t kRecordElements = 3;

// Views a C text as the byte pointer that the TDW element constructors and NewStringBase take.
const uint8_t* U(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Data may sit at any offset of a packed cluster: handles and records are moved bytewise.
UHandle AsUHandle(LStrHandle h) { return reinterpret_cast<UHandle>(h); }
// These helpers dereference the handle, so they need a non-null handle whose block holds at least
// the length word.
int32_t LengthWord(LStrHandle h) { return (*h)->cnt; }
void SetLengthWord(LStrHandle h, int32_t length) { (*h)->cnt = length; }
// The characters begin right after the 4-byte count.
uint8_t* Bytes(LStrHandle h) { return reinterpret_cast<uint8_t*>(*h) + kLengthWordSize; }

// Clamps a byte count to INT32_MAX for the int32 results of DeflateData and ShrinkData. For
// example, a 3 GiB block reports 2147483647.
int32_t Saturated(size_t bytes) {
  return static_cast<int32_t>(std::min<size_t>(bytes, std::numeric_limits<int32_t>::max()));
}

// False for a null datum and for any datum at or past `end`. std::less gives a total order even
// for pointers that are not in one array.
bool Below(const void* data, const void* end) { return data != nullptr && std::less<const void*>()(data, end); }

// Shared by StoreBounded for a destination whose block cannot hold the whole bound.
void ReportPreallocatedTooSmall() {
  DebugReport(kDiagnosticModule, __LINE__, 3,
              "Preallocated string exists whose type thinks it needs more memory than what is preallocated.");
}

// Writes `count` bytes as the whole value of a variable string, allocating or resizing *dst.
int32_t StoreVariable(const uint8_t* bytes, int32_t count, LStrHandle* dst) {
  // Size of the whole block. For count 5 this is 4 + 5 = 9 bytes.
  const size_t size = kLengthWordSize + static_cast<size_t>(count);
  // A null handle stands for the empty variable string, so copying nothing into null allocates
  // nothing and leaves it null.
  if (*dst == nullptr) {
    if (count == 0) return kStatusNoError;
    UHandle fresh = nullptr;
    // Any allocation failure is reported as out of memory, whatever status DSNewHandle gave.
    if (DSNewHandle(size, &fresh) != kStatusNoError) return kStatusOutOfMemory;
    *dst = reinterpret_cast<LStrHandle>(fresh);
  } else if (LengthWord(*dst) != count) {
    // An existing handle is resized only when its length differs; a same-length copy reuses the
    // block as it is. The resize status is passed back unchanged.
    const int32_t status = DSSetHandleSize(AsUHandle(*dst), size);
    if (status != kStatusNoError) return status;
  }
  // CopySString sends sources that lie inside the destination down its own path and calls here
  // only otherwise.
  SetLengthWord(*dst, count);
  MoveBlock(bytes, Bytes(*dst), static_cast<size_t>(count));
  return kStatusNoError;
}

// Writes `count` bytes into a preallocated fixed or bounded string; the handle is never resized,
// so `bytes` may lie inside it.
int32_t StoreBounded(const uint8_t* bytes, int32_t count, LStrHandle* dst, int32_t bound, int32_t tooSmallStatus) {
  // Masking off the top bit leaves the character count that the bound allows, whether the bound is
  // fixed or bounded.
  const int32_t length = bound & 0x7FFFFFFF;
  // A null destination has capacity 0. Any nonzero bound then fails below, while a zero bound
  // passes and returns at the null check.
  int64_t capacity = 0;
  if (*dst != nullptr) {
    // A size below 4 gives capacity -1, so even a zero-length bound is refused.
    const size_t size = DSGetHandleSize(AsUHandle(*dst));
    // A handle too small for its length word (or not a handle at all) holds nothing usable.
    capacity = size >= kLengthWordSize ? static_cast<int64_t>(size - kLengthWordSize) : -1;
  }
  // Capacity is checked against the full bound, not the source length. The preallocation must hold
  // the whole bound even when the source is shorter.
  if (length > capacity) {
    ReportPreallocatedTooSmall();
    // CopyBndFixString passes bad argument here and CopySBndFixString passes out of memory, so the
    // two report the same condition differently.
    return tooSmallStatus;
  }
  // Reached only for a zero-length bound, since a null handle has capacity 0.
  if (*dst == nullptr) return kStatusNoError;
  if (length == 0) DebugReport(kDiagnosticModule, __LINE__, 3, "empty bound/fixed string alloc'd?");
  // Source text longer than the bound is cut. For example, bound length 5 with an 8-byte source
  // copies 5 bytes.
  const int32_t copied = std::min(length, count);
  // A fixed string always keeps its full length. For bound length 5 and a 3-byte source, 3 bytes
  // are copied, 2 are zeroed, and the length word stays 5.
  if (IsFixed(bound)) {
    // A fixed preallocation whose length word disagrees with the bound is refused before anything
    // is written.
    if (LengthWord(*dst) != length) {
      DebugReport(kDiagnosticModule, __LINE__, 3, "fixed string len prealloc'd wrong?");
      return kStatusBadArgument;
    }
    MoveBlock(bytes, Bytes(*dst), static_cast<size_t>(copied));
    ClearMem(Bytes(*dst) + copied, static_cast<size_t>(length - copied));
  } else {
    // A bounded string takes the copied count as its length, 3 in the example above. The capacity
    // bytes past it are left as they were.
    MoveBlock(bytes, Bytes(*dst), static_cast<size_t>(copied));
    SetLengthWord(*dst, copied);
  }
  return kStatusNoError;
}

// A record whose bytes can be read: a length >= 0 and, when there are bytes, a data pointer.
bool ReadableRecord(const SubStringRec& rec) {
  // Stride is not checked here. An empty record may carry a null data pointer, and a negative
  // length is never readable.
  return rec.length >= 0 && (rec.length == 0 || rec.dataPtr != nullptr);
}

// Whether the record's first byte lies inside the block of *dst.
bool PointsInto(const SubStringRec& rec, LStrHandle dst, size_t* offset) {
  // Empty records and null destinations never count as inside, so they go the ordinary store path.
  if (dst == nullptr || rec.length == 0) return false;
  const auto start = reinterpret_cast<uintptr_t>(*dst);
  const auto first = reinterpret_cast<uintptr_t>(rec.dataPtr);
  const size_t size = DSGetHandleSize(AsUHandle(dst));
  // Unsigned arithmetic on addresses. For example, a block at 1000 of 20 bytes with dataPtr 1006
  // gives offset 6, while dataPtr 1020 or 990 is outside.
  if (first < start || first - start >= size) return false;
  *offset = first - start;
  return true;
}

void ReportConvertCodes4(const TDImp* dst, const TDImp& src) {
  char text[64];
  // Both codes are printed as four hex digits, and a null destination is shown as code 0.
  std::snprintf(text, sizeof text, "CopyDataConvert tcDst=0x%04x, tcSrc=0x%04x",
                static_cast<unsigned>(static_cast<uint16_t>(dst != nullptr ? dst->GetTypeCode() : 0)),
                static_cast<unsigned>(static_cast<uint16_t>(src.GetTypeCode())));
  DebugReport(kDiagnosticModule, __LINE__, 3, text);
}

// Copies the string at `src` (null: empty) into data of `dstType` (String, Pict or Tag): a
// variable destination takes it whole, a fixed or bounded one is preallocated when null and
// filled within its bound.
int32_t CopyIntoLStrData(const TDStringBaseImp& dstType, LStrHandle src, void* dstData) {
  // The destination descriptor's bound, not the source's, decides how the bytes are stored.
  const int32_t bound = dstType.GetBound();
  LStrHandle dst = Load<LStrHandle>(dstData);
  // The handle is written back whatever the status, since CopyLStr may have allocated or kept a
  // handle through `dst`.
  if (IsVariable(bound)) {
    const int32_t status = CopyLStr(src, &dst);
    Store(dstData, dst);
    return status;
  }
  // A null fixed or bounded destination is inflated to its default preallocation first. Otherwise
  // StoreBounded would see capacity 0 and refuse any nonzero bound.
  if (dst == nullptr) {
    const int32_t status = dstType.InflateDefData(dstData, 0, 0, 0);
    if (status != kStatusNoError) return status;
    dst = Load<LStrHandle>(dstData);
  }
  // A preallocation smaller than the bound yields bad argument here.
  return CopyBndFixString(src, &dst, bound);
}

// The string rule of CmpTD, for a String or SubString destination.
int32_t StringKindCmpTD(const TDStringBaseImp& self, const TDImp* source, int32_t flags) {
  // Bits are ORed together. The string and tag branches also add the bound comparison at the end,
  // while the refnum, queue and notifier branches return early without it.
  int32_t result = 0;
  if (source->IsString() != 0) {
    // A string source of another code (String against SubString, for example) marks sizes as
    // differing unless the caller suppresses size bits.
    if (source->GetTypeCode() != self.GetTypeCode() && (flags & kCmpFlagNoStringSizeBits) == 0) {
      result |= kCmpStringSizesDiffer;
    }
  } else if (source->IsTag() != 0) {
    // Tags are compatible, with a bit that depends on whether this descriptor is a SubString or a
    // String.
    result |= self.IsSubStringOnly() != 0 ? kCmpSubStringMeetsTag : kCmpStringMeetsTag;
  } else if (source->IsRefnumTag() != 0) {
    // A string can name a tag-style refnum, which always needs conversion; loss is reported only
    // when asked.
    return (flags & kCmpFlagReportLoss) != 0 ? (kCmpMayLoseInformation | kCmpNeedsConversion) : kCmpNeedsConversion;
  } else if (source->IsNotifierRef() != 0 || source->IsQueueRef() != 0) {
    // Notifier and queue refnums count as compatible only under the loose-numbers flag.
    return (flags & kCmpFlagLooseNumbers) != 0 ? 0 : kCmpIncompatible;
  } else {
    return kCmpIncompatible;
  }
  // A source that is not a string base reads as a variable bound through BoundOfStringBase.
  return result | StringBoundCmpBits(self.GetBound(), BoundOfStringBase(source), flags);
}


// One factory object per code, living for the whole program, whose addresses are announced below.
EmptyTypeFactory<TDStringImp> gStringFactory;
EmptyTypeFactory<TDPictImp> gPictFactory;
EmptyTypeFactory<TDPathImp> gPathFactory;
EmptyTypeFactory<TDSubStringImp> gSubStringFactory;

// Announced as the library loads; the service registers them in this order at start.
const bool gAnnounced = [] {
  // The first argument is the announcement's position; the comment above says the service
  // registers the factories in this order.
  AnnounceTypeFactory(47, static_cast<uint16_t>(TypeCode::String), &gStringFactory);
  AnnounceTypeFactory(48, static_cast<uint16_t>(TypeCode::Pict), &gPictFactory);
  AnnounceTypeFactory(49, static_cast<uint16_t>(TypeCode::Path), &gPathFactory);
  AnnounceTypeFactory(50, static_cast<uint16_t>(TypeCode::SubString), &gSubStringFactory);
  // Each code is mapped to its shared-default getter further down, so the default descriptor can
  // be looked up by code.
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::String), &GetStringTD);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::Pict), &GetPictTD);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::Path), &GetPathTD);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::SubString), &GetSubStringTD);
  // The lambda runs once, while gAnnounced is initialized at load; the flag itself is not read.
  return true;
}();

template <class Imp>
TDImpPtr NewKind(const TDNameImpPtr& name, int32_t bound) {
  // Each new descriptor carries the given name (null for none), an empty typedef and the bound.
  return TDImpPtr(MakeCounted<Imp>(name, TDTypedefImpPtr(), bound));
}

// Codes outside the four string-base kinds give a null pointer, which the handle constructors
// receive as is.
TDImpPtr NewOfCode(TypeCode code, const TDNameImpPtr& name, int32_t bound) {
  switch (code) {
    case TypeCode::String: return NewKind<TDStringImp>(name, bound);
    case TypeCode::SubString: return NewKind<TDSubStringImp>(name, bound);
    case TypeCode::Path: return NewKind<TDPathImp>(name, bound);
    case TypeCode::Pict: return NewKind<TDPictImp>(name, bound);
    default: return TDImpPtr();
  }
}

// A null or empty name is allowed and gives an unnamed descriptor. Only a failed name allocation
// returns null.
TDImpPtr NewStringBase(TypeCode code, const uint8_t* name, int32_t bound) {
  bool failed = false;
  TDNameImpPtr label = MakeNameFromCStr(name, &failed);
  if (failed) return TDImpPtr();
  return NewOfCode(code, label, bound);
}

// The descriptor of `type` as another string-base code: same name (a private copy) and bound.
TDImpPtr ConvertStringBase(const TD& type, TypeCode code) {
  // A null handle converts to null.
  if (!type) return TDImpPtr();
  TDNameImpPtr label;
  if (const TDNameImpPtr& name = type.GetImp()->GetNameImpPtr()) {
    // The name is cloned or checked out rather than shared, so the new descriptor owns its own
    // name. A failed clone makes the whole conversion null.
    label = name->CloneOrCheckOut();
    if (!label) return TDImpPtr();
  }
  // The bound is kept, so a fixed String of 8 becomes a fixed SubString of 8.
  return NewOfCode(code, label, BoundOfStringBase(type.GetImp()));
}

TDStringBaseImp* WritableStringBase(const TD& type) {
  TDImp* imp = type.GetImp();
  // Null, non-string-base and read-only descriptors all yield null, which the setter turns into a
  // null-handle status.
  if (imp == nullptr || imp->IsStringBase() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDStringBaseImp*>(imp);
}

}  // namespace

// --- exported copy routines ----------------------------------------------------------------------

int32_t CopyLStr(LStrHandle src, LStrHandle* dst) {
  // A null source counts as the empty string: a null destination stays null, and an existing one
  // shrinks to a 4-byte block with length 0.
  if (dst == nullptr) return kStatusBadArgument;
  const int32_t count = src != nullptr ? LengthWord(src) : 0;
  // A negative length word is refused before anything is allocated.
  if (count < 0) return kStatusBadArgument;
  return StoreVariable(src != nullptr ? Bytes(src) : nullptr, count, dst);
}

int32_t CopyBndFixString(LStrHandle src, LStrHandle* dst, int32_t bound) {
  if (dst == nullptr) return kStatusBadArgument;
  // Same source rules as CopyLStr; a null source writes zero characters within the bound.
  const int32_t count = src != nullptr ? LengthWord(src) : 0;
  if (count < 0) return kStatusBadArgument;
  return StoreBounded(src != nullptr ? Bytes(src) : nullptr, count, dst, bound, kStatusBadArgument);
}

int32_t CopySString(const SubStringRec* rec, LStrHandle* dst) {
  if (rec == nullptr || dst == nullptr) return kStatusBadArgument;
  // Only contiguous text can be copied, so a non-empty record with a stride other than 1 is
  // refused. An empty record passes whatever its stride.
  if (!ReadableRecord(*rec) || (rec->length != 0 && rec->stride != 1)) return kStatusBadArgument;
  size_t offset = 0;
  if (PointsInto(*rec, *dst, &offset)) {
    // A piece of the destination itself: move it down over the old value, then cut the handle.
    const size_t size = DSGetHandleSize(AsUHandle(*dst));
    // The text must start past the length word and end within the block. For example, a 20-byte
    // block with offset 10 refuses lengths above 10.
    if (offset < kLengthWordSize || static_cast<size_t>(rec->length) > size - offset) return kStatusBadArgument;
    // The text moves down to the start of the characters, overwriting the old value, before the
    // length word is set and the block is cut.
    MoveBlock(rec->dataPtr, Bytes(*dst), static_cast<size_t>(rec->length));
    SetLengthWord(*dst, rec->length);
    // Only now is the block shrunk to 4 + length, so the bytes moved above are never lost to the
    // resize. The resize status is the result.
    return DSSetHandleSize(AsUHandle(*dst), kLengthWordSize + static_cast<size_t>(rec->length));
  }
  return StoreVariable(rec->dataPtr, rec->length, dst);
}

int32_t CopySBndFixString(const SubStringRec* rec, LStrHandle* dst, int32_t bound) {
  if (rec == nullptr || dst == nullptr) return kStatusBadArgument;
  if (!ReadableRecord(*rec)) return kStatusBadArgument;
  // Same stride rule as CopySString, but the odd stride is also logged here.
  if (rec->length != 0 && rec->stride != 1) {
    (VELLUM_DEBUG(3) << "substring stride=" << static_cast<int64_t>(rec->stride) << "?").Process();
    return kStatusBadArgument;
  }
  size_t offset = 0;
  // Text inside the destination is allowed as long as it ends within the block. StoreBounded never
  // resizes, so it can copy from there directly.
  if (PointsInto(*rec, *dst, &offset) &&
      static_cast<size_t>(rec->length) > DSGetHandleSize(AsUHandle(*dst)) - offset) {
    return kStatusBadArgument;
  }
  // Out of memory is the status reported when the preallocation is smaller than the bound.
  return StoreBounded(rec->dataPtr, rec->length, dst, bound, kStatusOutOfMemory);
}

int32_t CopyPath(Path src, Path* dst) {
  if (dst == nullptr) return kStatusBadArgument;
  // A null source means the empty path: a null destination gets a new empty path, and an existing
  // one is reset in place to absolute with no names.
  if (src == nullptr) {
    if (*dst == nullptr) return FEmptyPath(dst);
    (*dst)->type = kAbsPath;
    (*dst)->names.clear();
    return kStatusNoError;
  }
  // Copying a path onto itself does nothing.
  if (src == *dst) return kStatusNoError;
  Path copy = nullptr;
  // The copy is made before the old path is destroyed, so a failed copy leaves the destination
  // unchanged.
  if (FPathCopy(src, &copy) != kStatusNoError) return kStatusOutOfMemory;
  FDestroyPath(dst);
  *dst = copy;
  return kStatusNoError;
}

// --- helpers of the family -----------------------------------------------------------------------

int32_t BoundOfStringBase(const TDImp* type) {
  // Null and non-string-base descriptors read as variable, which lets the callers compare against
  // any type.
  if (type == nullptr || type->IsStringBase() == 0) return vellum::bound::kVariable;
  return static_cast<const TDStringBaseImp*>(type)->GetBound();
}

int32_t StringBoundCmpBits(int32_t dstBound, int32_t srcBound, int32_t flags) {
  // Equal bounds give 0 however the flags are set.
  if (dstBound == srcBound) return 0;
  int32_t result = 0;
  const bool sizeBits = (flags & kCmpFlagNoStringSizeBits) == 0;
  // Two fixed bounds always mark the sizes as differing; otherwise the mark is set only when size
  // bits are not suppressed.
  if ((IsFixed(dstBound) && IsFixed(srcBound)) || sizeBits) result |= kCmpStringSizesDiffer;
  // Loss is possible only into a fixed destination. For example, destination fixed 4 from source
  // fixed 8 gives sizes-differ plus may-lose, while a variable destination from a fixed source
  // gives sizes-differ only.
  if ((flags & kCmpFlagReportLoss) != 0 && sizeBits && IsFixed(dstBound) &&
      (!IsFixed(srcBound) || vellum::bound::Length(srcBound) > vellum::bound::Length(dstBound))) {
    result |= kCmpMayLoseInformation;
  }
  return result;
}

TDNameImpPtr MakeNameFromCStr(const uint8_t* name, bool* failed) {
  *failed = false;
  // A null or empty name gives a null name without failure.
  if (name == nullptr || name[0] == 0) return TDNameImpPtr();
  TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
  // Only a failed allocation of a non-empty name sets `failed`, so callers can tell it apart from
  // no name.
  if (!label) *failed = true;
  return label;
}

void ReportConvertCodes(const TDImp* dst, const TDImp& src) {
  ReportConversionCodes(kDiagnosticModule, __LINE__, dst, src);
}

// --- TDStringBaseImp: identity -------------------------------------------------------------------

int32_t TDStringBaseImp::ComputeHashValue() const {
  // The bound is added as unsigned, so the sum wraps modulo 2^32 instead of overflowing a signed
  // int.
  return static_cast<int32_t>(static_cast<uint32_t>(TDImp::ComputeHashValue()) + static_cast<uint32_t>(bound_));
}

int32_t TDStringBaseImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  // Beyond what the base compares, only the bound decides identity; two otherwise equal strings
  // with bounds 5 and 6 differ.
  if (TDImp::IsSameAs(other) == 0 || other.IsStringBase() == 0) return 0;
  return bound_ == static_cast<const TDStringBaseImp&>(other).bound_ ? 1 : 0;
}

int32_t TDStringBaseImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  if (status != kStatusNoError) return status;
  // The static cast relies on the base having made `target` an instance of this family; the bound
  // is then copied after the base members.
  static_cast<TDStringBaseImp&>(*target).SetBound(bound_);
  return kStatusNoError;
}

int32_t TDStringBaseImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  if (status != kStatusNoError) return status;
  // Check-in copies the bound the same way as clone, so interned and private copies agree on it.
  static_cast<TDStringBaseImp&>(*target).SetBound(bound_);
  return kStatusNoError;
}

void TDStringBaseImp::SetBound(int32_t bound) {
  // The hash includes the bound, so a cached hash must be recomputed.
  bound_ = bound;
  ClearHashValid();
}

int32_t TDStringBaseImp::CompareForSorting(const TDImp* other) const {
  // Against null or a non-string-base type the order is equal (0), so only bounds order string
  // bases here.
  if (other == nullptr || other->IsStringBase() == 0) return 0;
  const int32_t theirs = BoundOfStringBase(other);
  return bound_ < theirs ? -1 : (bound_ > theirs ? 1 : 0);
}

int32_t TDStringBaseImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // Only the very same code is compatible at this level; String and SubString have their own CmpTD
  // through StringKindCmpTD.
  if (source->GetTypeCode() != GetTypeCode()) return kCmpIncompatible;
  const int32_t theirs = BoundOfStringBase(source);
  if (theirs == bound_) return 0;
  // For example, this fixed 4 against a variable or fixed 8 source gives may-lose plus
  // sizes-differ, but only when loss is reported and size bits are on.
  if ((flags & kCmpFlagReportLoss) != 0 && (flags & kCmpFlagNoStringSizeBits) == 0 && IsFixed(bound_) &&
      (!IsFixed(theirs) || vellum::bound::Length(theirs) > vellum::bound::Length(bound_))) {
    return kCmpMayLoseInformation | kCmpStringSizesDiffer;
  }
  return kCmpStringSizesDiffer;
}

void TDStringBaseImp::PrintDebugStr(const uint8_t* prefix) const {
  // The prefix text is built once and reused for both lines around the base's output.
  const std::string text = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "type = " + KindText());
  TDImp::PrintDebugStr(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "bound = " + std::to_string(bound_));
}

// --- TDStringBaseImp: data of a counted string in a handle ---------------------------------------

int32_t TDStringBaseImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // The datum is a single handle, so its size is a pointer on the target.
  return platform != nullptr ? platform->PointerSize() : kPointerSize;
}

int32_t TDStringBaseImp::VerifyData(const void* data, const KoContext*) const {
  if (data == nullptr) return kStatusBadArgument;
  const auto h = Load<LStrHandle>(data);
  // A null handle is the valid empty string.
  if (h == nullptr) return kStatusNoError;
  // Nothing is read before the handle is known to be live and large enough for what is read.
  bool sound = IsDSHandle(h) != 0;
  if (sound) {
    const size_t size = DSGetHandleSize(AsUHandle(h));
    // The 64-bit sum cannot overflow. For example, a 10-byte block with length 7 needs 11 bytes
    // and is reported damaged.
    sound = size >= kLengthWordSize && LengthWord(h) >= 0 &&
            static_cast<uint64_t>(LengthWord(h)) + kLengthWordSize <= size;
  }
  return sound ? kStatusNoError : ReportDamagedData(*this, data);
}

int32_t TDStringBaseImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t) const {
  if (data == nullptr) return kStatusBadArgument;
  // With onlyIfEmpty, an existing handle is kept untouched; otherwise the slot is cleared first
  // (as clearFirst directs) and rebuilt.
  if (onlyIfEmpty != 0) {
    if (Load<LStrHandle>(data) != nullptr) return kStatusNoError;
  } else {
    TDImpClearMemory(data, this, clearFirst);
  }
  const int32_t length = vellum::bound::Length(bound_);
  // The slot is set to null before allocating, so a failure leaves null rather than an old handle.
  Store<LStrHandle>(data, nullptr);
  // A zero-length bound inflated unconditionally stays a null handle. With onlyIfEmpty, a 4-byte
  // block is still allocated.
  if (onlyIfEmpty == 0 && length == 0) return kStatusNoError;
  UHandle block = nullptr;
  // Zero-filled allocation. For example, a fixed bound of 6 gives a 10-byte block whose six
  // characters are zeros.
  if (DSNewHClr(kLengthWordSize + static_cast<size_t>(length), &block) != kStatusNoError) return kStatusOutOfMemory;
  auto h = reinterpret_cast<LStrHandle>(block);
  // A fixed string starts at its full length and a bounded one at 0; both keep capacity for the
  // bound.
  SetLengthWord(h, IsFixed(bound_) ? length : 0);
  Store(data, h);
  return kStatusNoError;
}

uint64_t TDStringBaseImp::ComputeBlockBytes() const {
  const int32_t length = vellum::bound::Length(bound_);
  // No block is counted for a zero-length bound. For example, length 10 counts the overhead plus
  // 14 bytes.
  return length == 0 ? 0 : kBlockOverheadBytes + kLengthWordSize + static_cast<uint64_t>(length);
}

int32_t TDStringBaseImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  LStrHandle h = Load<LStrHandle>(data);
  // A variable string is emptied through CopyLStr, which keeps the handle at 4 bytes or leaves it
  // null.
  if (IsVariable(bound_)) {
    const int32_t status = CopyLStr(nullptr, &h);
    Store(data, h);
    return status;
  }
  // Freshly inflated data is the default already.
  if (h == nullptr) return InflateDefData(data, 0, 0, 0);
  // With a null source, a fixed string is zero-filled at full length and a bounded one gets length
  // 0, both keeping their block.
  return CopyBndFixString(nullptr, &h, bound_);
}

int32_t TDStringBaseImp::DeflateData(void* data, void* end, int32_t dispose,
                                     const HandleAllocationInterface& allocator) const {
  // Returns the number of bytes released; data outside the range or not given releases nothing.
  if (!Below(data, end)) return 0;
  const auto h = Load<LStrHandle>(data);
  if (h == nullptr) return 0;
  const size_t size = allocator.GetHandleSize(AsUHandle(h));
  if (dispose != 0) {
    // If disposal fails, the handle stays in the slot and 0 is reported.
    if (allocator.DisposeHandle(AsUHandle(h)) != kStatusNoError) return 0;
    Store<LStrHandle>(data, nullptr);
    // After disposal the slot is null and the whole block size is reported.
    return Saturated(size);
  }
  if (IsVariable(bound_)) {
    // A variable string keeps a 4-byte block of length 0. For example, a 20-byte block reports 16
    // bytes freed.
    if (allocator.SetHandleSize(AsUHandle(h), kLengthWordSize) != kStatusNoError) return 0;
    SetLengthWord(h, 0);
    return size > kLengthWordSize ? Saturated(size - kLengthWordSize) : 0;
  }
  // Fixed and bounded strings keep their preallocation and report 0. A bounded one is emptied,
  // while a fixed one keeps its bytes.
  if (vellum::bound::IsBounded(bound_) && size >= kLengthWordSize) SetLengthWord(h, 0);
  return 0;
}

int32_t TDStringBaseImp::ShrinkData(void* data, void* end, int32_t flag,
                                    const HandleAllocationInterface& allocator) const {
  // Only variable strings are shrunk, and only when flag is 0.
  if (flag != 0 || !IsVariable(bound_) || !Below(data, end)) return 0;
  const auto h = Load<LStrHandle>(data);
  if (h == nullptr) return 0;
  const size_t size = allocator.GetHandleSize(AsUHandle(h));
  // A block of just the length word is kept; a larger one is disposed of and its slot set to null,
  // which reads as the empty string.
  if (size <= kLengthWordSize || allocator.DisposeHandle(AsUHandle(h)) != kStatusNoError) return 0;
  Store<LStrHandle>(data, nullptr);
  return Saturated(size);
}

int32_t TDStringBaseImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // When MoveSameLengthLStr reports success, nothing more is done; otherwise the general copy by
  // this descriptor's bound follows.
  if (IsVariable(GetBound()) && MoveSameLengthLStr(src, dst)) return kStatusNoError;
  return CopyIntoLStrData(*this, Load<LStrHandle>(src), dst);
}

int32_t TDStringBaseImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  const int32_t srcCode = GetTypeCode();
  const int32_t dstCode = dst != nullptr ? dst->GetTypeCode() : 0;
  constexpr auto kString = static_cast<int32_t>(TypeCode::String);
  constexpr auto kTag = static_cast<int32_t>(TypeCode::Tag);
  // Besides copies within one code, only String to Tag and Tag to String are allowed here.
  const bool stringAndTag = (srcCode == kString && dstCode == kTag) || (srcCode == kTag && dstCode == kString);
  // Every other pairing is reported with both codes and refused without touching the destination.
  if (dst == nullptr || dst->IsStringBase() == 0 || (srcCode != dstCode && !stringAndTag)) {
    ReportConvertCodes(dst, *this);
    return kStatusBadArgument;
  }
  return CopyIntoLStrData(*static_cast<const TDStringBaseImp*>(dst), Load<LStrHandle>(src), dstData);
}

// --- TDStringImp ---------------------------------------------------------------------------------

namespace {

// A refnum named by text: the reference manager resolves the kinds it serves, the host's procedure
// the others. A null string names nothing and leaves the refnum as it was.
int32_t ConvertIntoRefnum(const TDRefnumImp& dst, const void* src, void* dstData) {
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  const auto h = Load<LStrHandle>(src);
  // A null string leaves the refnum as it was and succeeds.
  if (h == nullptr) return kStatusNoError;
  const TD type(TDImpPtr(const_cast<TDRefnumImp*>(&dst)), 1);
  IReferenceManagerForVellum* manager = GetReferenceManagerForVellum();
  // Kinds the reference manager serves are resolved from the text as a standard string; the others
  // go to the host's procedure.
  if (manager->ServesKind(dst.GetRefnumKind())) return manager->TextToRefnum(type, StringUtils::FromLStr(h), dstData);
  const FindRefObjTDRProc find = GetFindRefObjTDRProc();
  // Without the host's procedure, the conversion fails with bad argument.
  if (find == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "No callback to find ref obj");
    return kStatusBadArgument;
  }
  return find(*h, dstData, TDR(type.GetImpPtr(), 1));
}

}  // namespace

TDImpPtr TDStringImp::NewInstance() const { return MakeCounted<TDStringImp>(); }

int32_t TDStringImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  // Refnum destinations are checked first: the text names the refnum.
  if (dst != nullptr && dst->IsRefnum() != 0) return ConvertIntoRefnum(*static_cast<const TDRefnumImp*>(dst), src, dstData);
  // A String or Tag destination, and any other code, goes through the base's checks.
  if (dst == nullptr || dst->IsSubStringOnly() == 0) {
    return TDStringBaseImp::CopyDataConvertCore(dst, src, dstData, flags);
  }
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  const auto h = Load<LStrHandle>(src);
  // A null source gives an empty view with a null pointer, length 0 and stride 1.
  SubStringRec rec{nullptr, 0, 1};
  if (h != nullptr) {
    if (LengthWord(h) < 0) return kStatusBadArgument;
    // The record points into the source's block rather than copying, so it lasts only as long as
    // that block is not freed.
    rec.dataPtr = Bytes(h);
    rec.length = LengthWord(h);
  }
  // A bound only ever shortens the view: a fixed length beyond the source would point past it.
  const int32_t bound = BoundOfStringBase(dst);
  // For example, a bound length of 3 on a 5-byte source gives length 3, while a 2-byte source
  // keeps 2.
  if (!IsVariable(bound)) rec.length = std::min(rec.length, vellum::bound::Length(bound));
  Store(dstData, rec);
  return kStatusNoError;
}

int32_t TDStringImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  // The same string rule as SubString; it differs only in the tag bit chosen.
  return StringKindCmpTD(*this, source, flags);
}

// --- TDSubStringImp ------------------------------------------------------------------------------

TDImpPtr TDSubStringImp::NewInstance() const { return MakeCounted<TDSubStringImp>(); }

int32_t TDSubStringImp::VerifyData(const void* data, const KoContext*) const {
  if (data == nullptr) return kStatusBadArgument;
  // Only the record's shape is checked (length and pointer), not the bytes it points to.
  return ReadableRecord(Load<SubStringRec>(data)) ? kStatusNoError : ReportDamagedData(*this, data);
}

int32_t TDSubStringImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  // Natively the record's own size; for a platform, the layout of the SubStringRec cluster.
  if (platform == nullptr) return static_cast<int32_t>(sizeof(SubStringRec));
  return GetSubStringRecTD().DataSize(platform);
}

// The record starts with a pointer, so it aligns like one.
int32_t TDSubStringImp::GetAlignment(ITargetPlatformAlignment* platform) const {
  return platform != nullptr ? platform->PointerSize() : kPointerSize;
}

int32_t TDSubStringImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t flags) const {
  if (data == nullptr) return kStatusBadArgument;
  return TDImp::InflateDefData(data, onlyIfEmpty, clearFirst, flags);
}

int32_t TDSubStringImp::ResetToDefaultData(void* data) const { return TDImp::ResetToDefaultData(data); }

int32_t TDSubStringImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // Only the record moves: both values then view the same bytes.
  MoveBlock(src, dst, sizeof(SubStringRec));
  return kStatusNoError;
}

int32_t TDSubStringImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  if (src == nullptr || dstData == nullptr) return kStatusBadArgument;
  auto rec = Load<SubStringRec>(src);
  const int32_t bound = BoundOfStringBase(dst);
  // Between substrings only the view is narrowed; no text is copied.
  if (dst != nullptr && dst->IsSubStringOnly() != 0) {
    if (!IsVariable(bound)) rec.length = std::min(rec.length, vellum::bound::Length(bound));
    Store(dstData, rec);
    return kStatusNoError;
  }
  // Text can be copied out only into a String or a Tag; a Path, Pict or null destination is
  // reported and refused.
  if (dst == nullptr || (dst->IsStringOnly() == 0 && dst->IsTag() == 0)) {
    ReportConvertCodes4(dst, *this);
    return kStatusBadArgument;
  }
  LStrHandle h = Load<LStrHandle>(dstData);
  if (IsVariable(bound)) {
    // A variable destination takes the whole text, including the in-place case CopySString
    // handles.
    const int32_t status = CopySString(&rec, &h);
    Store(dstData, h);
    return status;
  }
  // A fixed or bounded tag keeps its size like a string would.
  if (h == nullptr) {
    // A null fixed or bounded destination is preallocated by its own descriptor first, as in
    // CopyIntoLStrData.
    const int32_t status = dst->InflateDefData(dstData, 0, 0, 0);
    if (status != kStatusNoError) return status;
    h = Load<LStrHandle>(dstData);
  }
  // Out of memory here means the preallocation is smaller than the bound.
  return CopySBndFixString(&rec, &h, bound);
}

int32_t TDSubStringImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  return StringKindCmpTD(*this, source, flags);
}

// --- TDPathImp -----------------------------------------------------------------------------------

TDImpPtr TDPathImp::NewInstance() const { return MakeCounted<TDPathImp>(); }

int32_t TDPathImp::VerifyData(const void* data, const KoContext*) const {
  if (data == nullptr) return kStatusBadArgument;
  const auto path = Load<Path>(data);
  // A null path is valid; a non-null one must pass FIsSanePath.
  if (path == nullptr || FIsSanePath(path) != 0) return kStatusNoError;
  return ReportDamagedData(*this, data);
}

int32_t TDPathImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t clearFirst, int32_t) const {
  if (data == nullptr) return kStatusBadArgument;
  // With onlyIfEmpty, an existing path is kept; otherwise the slot is cleared before a new empty
  // path is made.
  if (onlyIfEmpty != 0) {
    if (Load<Path>(data) != nullptr) return kStatusNoError;
  } else {
    TDImpClearMemory(data, this, clearFirst);
  }
  Path path = nullptr;
  const int32_t status = FEmptyPath(&path);
  // Whatever FEmptyPath left is stored, and any failure is reported as out of memory.
  Store(data, path);
  return status == kStatusNoError ? kStatusNoError : kStatusOutOfMemory;
}

// An empty path is a small block of its own.
uint64_t TDPathImp::ComputeBlockBytes() const { return kBlockOverheadBytes + 16; }

int32_t TDPathImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  auto path = Load<Path>(data);
  // The existing path is emptied in place; a null slot gets a new empty path.
  const int32_t status = CopyPath(nullptr, &path);
  Store(data, path);
  return status;
}

int32_t TDPathImp::DeflateData(void* data, void* end, int32_t dispose, const HandleAllocationInterface&) const {
  if (!Below(data, end)) return 0;
  auto path = Load<Path>(data);
  if (path == nullptr) return 0;
  // Releasing reports 0 bytes in both branches; dispose leaves in the slot whatever FDestroyPath
  // left.
  if (dispose != 0) {
    FDestroyPath(&path);
  } else {
    // Kept but emptied; when even that fails the old path stays, which is still a valid datum.
    static_cast<void>(CopyPath(nullptr, &path));
  }
  Store(data, path);
  return 0;
}

int32_t TDPathImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  auto path = Load<Path>(dst);
  // The written-back path is the new copy, or the old one when copying failed.
  const int32_t status = CopyPath(Load<Path>(src), &path);
  Store(dst, path);
  return status;
}

int32_t TDPathImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  // Paths convert only into paths, by a plain copy.
  if (dst == nullptr || dst->IsPath() == 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "CopyDataConvert:  destination is not a path!");
    return kStatusBadArgument;
  }
  return CopyData(src, dstData, flags, nullptr);
}

// --- TDPictImp -----------------------------------------------------------------------------------

TDImpPtr TDPictImp::NewInstance() const { return MakeCounted<TDPictImp>(); }

// --- shared defaults -----------------------------------------------------------------------------

const TDR& GetStringTD() {
  static GlobalTypeEntry entry;
  // Each default descriptor is built once per entry and then shared by every caller.
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDStringImp>()); });
}

const TDR& GetSubStringTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDSubStringImp>()); });
}

const TDR& GetPathTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDPathImp>()); });
}

const TDR& GetSubStringRecTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] {
    // The fields follow the record layout (pointer, int32 length, pointer-sized stride) that
    // kRecordDataPtr and kRecordLength index.
    TDWCluster record(U("SubStringRec"));
    record << TDWPtr(U("dataPtr")) << TDWInt32(U("length")) << TDWPtr(U("stride"));
    // A chain broken by a failed allocation leaves a shorter record, which must not be shared.
    return record.GetNumElts() == kRecordElements ? record.GetImpPtr() : TDImpPtr();
  });
}

const TDR& GetPictTD() {
  static GlobalTypeEntry entry;
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDPictImp>()); });
}

// --- handles -------------------------------------------------------------------------------------

bool StringBaseKind::Admit(const TDImp& type) { return type.IsStringBase() != 0; }
// Admit decides whether a descriptor fits a handle kind; String and SubString are told apart,
// while StringBaseKind admits all four.
bool StringKind::Admit(const TDImp& type) { return type.IsStringOnly() != 0; }
// All four New functions pass bound -1 together with the given name.
TDImpPtr StringKind::New(const uint8_t* name) { return NewStringBase(TypeCode::String, name, -1); }
bool SubStringKind::Admit(const TDImp& type) { return type.IsSubStringOnly() != 0; }
TDImpPtr SubStringKind::New(const uint8_t* name) { return NewStringBase(TypeCode::SubString, name, -1); }
bool PathKind::Admit(const TDImp& type) { return type.IsPath() != 0; }
TDImpPtr PathKind::New(const uint8_t* name) { return NewStringBase(TypeCode::Path, name, -1); }
bool PictKind::Admit(const TDImp& type) { return type.IsPict() != 0; }
TDImpPtr PictKind::New(const uint8_t* name) { return NewStringBase(TypeCode::Pict, name, -1); }

int32_t TDRStringBase::GetBound() const { return BoundOfStringBase(GetImp()); }
int32_t TDWStringBase::GetBound() const { return BoundOfStringBase(GetImp()); }

int32_t TDWStringBase::SetBound(int32_t bound) {
  TDStringBaseImp* imp = WritableStringBase(*this);
  // A null, non-string-base or read-only descriptor is refused with the null-handle status and
  // left unchanged.
  if (imp == nullptr) return kStatusNullHandle;
  imp->SetBound(bound);
  return kStatusNoError;
}

// Read-only handles take a checked-in descriptor; the writable ones below keep their private new
// descriptor.
TDRString::TDRString(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(NewStringBase(TypeCode::String, name, bound)), 1) {}
TDWString::TDWString(const uint8_t* name, int32_t bound)
    : TDWTyped(NewStringBase(TypeCode::String, name, bound), 1) {}
TDRSubString::TDRSubString(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(NewStringBase(TypeCode::SubString, name, bound)), 1) {}
TDWSubString::TDWSubString(const uint8_t* name, int32_t bound)
    : TDWTyped(NewStringBase(TypeCode::SubString, name, bound), 1) {}
TDRPath::TDRPath(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(NewStringBase(TypeCode::Path, name, bound)), 1) {}
TDWPath::TDWPath(const uint8_t* name, int32_t bound) : TDWTyped(NewStringBase(TypeCode::Path, name, bound), 1) {}
TDRPict::TDRPict(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(NewStringBase(TypeCode::Pict, name, bound)), 1) {}
TDWPict::TDWPict(const uint8_t* name, int32_t bound) : TDWTyped(NewStringBase(TypeCode::Pict, name, bound), 1) {}

TDRSubString TDRString::ConvertToSubString() const {
  // The converted descriptor keeps the name and bound; a null handle gives a null result.
  return TDRSubString(vellum::detail::CheckInNew(ConvertStringBase(*this, TypeCode::SubString)), 1);
}

TDWSubString TDWString::ConvertToSubString() const {
  return TDWSubString(ConvertStringBase(*this, TypeCode::SubString), 1);
}

TDRString TDRSubString::ConvertToString() const {
  return TDRString(vellum::detail::CheckInNew(ConvertStringBase(*this, TypeCode::String)), 1);
}

TDWString TDWSubString::ConvertToString() const { return TDWString(ConvertStringBase(*this, TypeCode::String), 1); }

int32_t TDRSubString::GetStringPtrOffset(ITargetPlatformAlignment* platform) const {
  // Natively the C struct's offset; on a platform, the cluster's element offset for the same
  // field.
  if (platform == nullptr) return static_cast<int32_t>(offsetof(SubStringRec, dataPtr));
  return TDRCluster(GetSubStringRecTD().GetImpPtr(), 1).GetEltOffset(kRecordDataPtr, platform);
}

int32_t TDRSubString::GetLengthOffset(ITargetPlatformAlignment* platform) const {
  if (platform == nullptr) return static_cast<int32_t>(offsetof(SubStringRec, length));
  return TDRCluster(GetSubStringRecTD().GetImpPtr(), 1).GetEltOffset(kRecordLength, platform);
}

// --- type strings ----------------------------------------------------------------------------------

int32_t TDStringBaseImp::FlattenTDPartsForSaving(TDDataWriter* writer) const { return writer->WriteI32(bound_); }

int32_t TDStringBaseImp::ConstructTD(TDDataReader* reader) {
  int32_t bound = 0;
  // A failed read leaves the bound as it was and returns the reader's status.
  if (const int32_t status = reader->ReadI32(&bound); status != kStatusNoError) return status;
  SetBound(bound);
  return kStatusNoError;
}

// --- flattened data --------------------------------------------------------------------------------

namespace {

LStrHandle LoadHandle(const void* slot) { return Load<LStrHandle>(slot); }

}  // namespace

int32_t ReadLStrValue(KoDataReader* reader, int32_t bound, LStrHandle* slot) {
  // Four bytes for the count; when fewer remain, the reader's own error is returned.
  const uint8_t* word = reader->TakeBytes(sizeof(int32_t));
  if (word == nullptr) return reader->GetError();
  uint32_t raw = Load<uint32_t>(word);
  // The count is stored in the stream's byte order and is swapped when the reader's endianizer
  // says so.
  if (reader->GetEndianizer()->Swaps()) raw = __builtin_bswap32(raw);
  const auto length = static_cast<int32_t>(raw);
  // The bytes must be in the input before anything is allocated for them.
  if (length < 0 || static_cast<size_t>(length) > reader->BytesLeft()) {
    (VELLUM_DEBUG(2) << "ReadData: string length " << length << " is implausible with " << reader->BytesLeft()
                     << " bytes left")
        .Process();
    // A negative count, or one larger than the remaining input, marks the stream implausible
    // before any allocation.
    reader->SetError(kStatusImplausibleData);
    return reader->GetError();
  }
  // Without a destination the characters are just skipped.
  if (slot == nullptr) return reader->Skip(static_cast<size_t>(length));
  // A variable string takes the stream's length; fixed and bounded ones always size to their
  // bound.
  const int32_t target = vellum::bound::IsVariable(bound) ? length : vellum::bound::Length(bound);
  // A zero bound with no handle keeps the slot null and consumes the characters.
  if (target == 0 && *slot == nullptr) return reader->Skip(static_cast<size_t>(length));
  const size_t need = sizeof(int32_t) + static_cast<size_t>(target);
  UHandle h = reinterpret_cast<UHandle>(*slot);
  // The destination is the caller's datum: its handles are live.
  const size_t have = DSGetLiveHandleSize(h);
  // An existing fixed or bounded handle of another size is logged and then resized below.
  if (!vellum::bound::IsVariable(bound) && h != nullptr && have != need)
    DebugReport(kDiagnosticModule, __LINE__, 3, "fixed/bounded str was preallocated to wrong size?");
  // Growing or creating a block must first pass the reader's allocation limit.
  if ((h == nullptr || have < need) && !reader->MayAllocate(need)) return reader->GetError();
  if (h == nullptr || have != need) {
    const int32_t status = DSSetHandleSizeOrNewHandle(&h, need);
    if (status != kStatusNoError) {
      // An out-of-memory result is reported as a failed read allocation; other statuses pass
      // through.
      reader->SetError(status == kStatusOutOfMemory ? kStatusReadAllocationFailed : status);
      return reader->GetError();
    }
    *slot = reinterpret_cast<LStrHandle>(h);
  }
  uint8_t* bytes = *h + sizeof(int32_t);
  // For example, bound 8 with 5 in the stream reads 5 and zeroes 3; with 12 in the stream it reads
  // 8 and skips 4.
  const int32_t taken = std::min(target, length);
  reader->ReadBytes(bytes, static_cast<size_t>(taken));
  if (target > length) std::memset(bytes + length, 0, static_cast<size_t>(target - length));
  if (length > target) reader->Skip(static_cast<size_t>(length - target));
  // A fixed string, or a cut one, records the bound. A bounded string that fits records the stream
  // length, such as 5 of 8.
  const int32_t stored = target < length || vellum::bound::IsFixed(bound) ? target : length;
  std::memcpy(*h, &stored, sizeof stored);
  // After any read error the string is left empty with length 0, its block kept.
  if (reader->GetError() != kStatusNoError) {
    const int32_t empty = 0;
    std::memcpy(*h, &empty, sizeof empty);
  }
  return reader->GetError();
}


uint32_t TDStringBaseImp::FlatDataSize(KoDataWriter*, const void* data) const {
  // Without data, only a fixed bound has a known size: 4 plus its length; other bounds count 4.
  if (data == nullptr) return 4 + static_cast<uint32_t>(vellum::bound::IsFixed(bound_) ? vellum::bound::Length(bound_) : 0);
  const LStrHandle h = LoadHandle(data);
  // A negative count is written as no characters. For example, cnt 7 gives 11.
  return 4 + static_cast<uint32_t>(h != nullptr ? std::max((*h)->cnt, 0) : 0);
}

void TDStringBaseImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // A positive count without data sets the error, so the loop below writes nothing.
  if (count > 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  const auto* slots = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i)
    writer->WriteLStr(LoadHandle(slots + static_cast<size_t>(i) * sizeof(LStrHandle)));
}

void TDStringBaseImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  auto* slots = static_cast<uint8_t*>(data);
  // Reading stops at the first error, leaving the later slots untouched.
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    if (slots == nullptr) {
      // Without slots, each value is still read so the stream stays in step.
      ReadLStrValue(reader, bound_, nullptr);
      continue;
    }
    uint8_t* slot = slots + static_cast<size_t>(i) * sizeof(LStrHandle);
    LStrHandle h = LoadHandle(slot);
    ReadLStrValue(reader, bound_, &h);
    Store(slot, h);
  }
}

uint32_t TDSubStringImp::FlatDataSize(KoDataWriter*, const void* data) const {
  if (data == nullptr) return 4;
  const SubStringRec rec = Load<SubStringRec>(data);
  // The length is counted as in the stream; stride does not change the size.
  return 4 + static_cast<uint32_t>(std::max(rec.length, 0));
}

void TDSubStringImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  if (count > 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  const auto* records = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    const SubStringRec rec = Load<SubStringRec>(records + static_cast<size_t>(i) * sizeof(SubStringRec));
    // An unreadable record stops writing with bad argument and no length written for it.
    if (!ReadableRecord(rec)) {
      writer->SetError(kStatusBadArgument);
      break;
    }
    if (rec.stride != 1)
      (VELLUM_DEBUG(2) << "KoDataWriter::WriteData : substring stride == " << static_cast<int64_t>(rec.stride)).Process();
    writer->WriteI32(rec.length);
    // Bytes are taken every `stride` apart. For example, stride 2 and length 3 writes the bytes at
    // 0, 2 and 4.
    for (int32_t k = 0; k < rec.length && writer->GetError() == kStatusNoError; ++k)
      writer->WriteU8(rec.dataPtr[static_cast<intptr_t>(k) * rec.stride]);
  }
}

void TDSubStringImp::ReadFlatData(KoDataReader*, void*, int32_t) const {
  // Substring data cannot be read back: nothing is read and no reader error is set.
  DebugReport(kDiagnosticModule, __LINE__, 2, "ReadData does not handle subStrings!");
}

uint32_t TDPathImp::FlatDataSize(KoDataWriter*, const void* data) const {
  // Without data a constant size is given.
  if (data == nullptr) return 12;
  PreflightOutputBuf counter;
  BinDataWriter writer(&counter, nullptr);
  // The exact size is measured by writing the path into a buffer that only counts bytes.
  writer.WritePath(Load<Path>(data));
  return static_cast<uint32_t>(counter.GetBytesWritten());
}

void TDPathImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  if (count > 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  const auto* slots = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i)
    writer->WritePath(Load<Path>(slots + static_cast<size_t>(i) * sizeof(Path)));
}

// A path read replaces the one in place, which is disposed of; a failed read leaves no path.
void TDPathImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  auto* slots = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    // A path is read for each value even when there is nowhere to store it, so the stream stays in
    // step.
    Path read = nullptr;
    reader->ReadPath(&read);
    if (slots == nullptr) {
      FDestroyPath(&read);
      continue;
    }
    uint8_t* slot = slots + static_cast<size_t>(i) * sizeof(Path);
    Path old = Load<Path>(slot);
    // The old path is destroyed before the newly read one takes its slot.
    FDestroyPath(&old);
    Store(slot, read);
  }
}

// --- ordering of data ------------------------------------------------------------------------------

DataOrder TDStringBaseImp::OrderData(const void* a, const void* b, const DataOrderOptions&) const {
  // Strings order by LHStrCmp on the two handles.
  return {LHStrCmp(Load<LStrHandle>(a), Load<LStrHandle>(b))};
}

DataOrder TDSubStringImp::OrderData(const void* a, const void* b, const DataOrderOptions&) const {
  // The order comes from OrderBytes on the two data; the note marks it as an order of substring
  // records.
  return {OrderBytes(a, b).order, DataOrderNote::SubtypeRecords};
}

DataOrder TDPathImp::OrderData(const void* a, const void* b, const DataOrderOptions&) const {
  const auto first = Load<Path>(a);
  const auto second = Load<Path>(b);
  // When both are paths they are compared exactly.
  if (first != nullptr && second != nullptr) return {FPathCmpExact(first, second)};
  Path notAPath = nullptr;
  if (FNotAPath(&notAPath) != kStatusNoError) {
    FDestroyPath(&notAPath);
    return {FPathCmpExact(first, second)};
  }
  // A null path orders as the not-a-path value, which is destroyed after the comparison.
  const int32_t order = FPathCmpExact(first != nullptr ? first : notAPath, second != nullptr ? second : notAPath);
  FDestroyPath(&notAPath);
  return {order};
}
