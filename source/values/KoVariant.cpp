// The variant object: storing and reading back its datum, its attributes, its order and hash,
// and its flattened form.
#include "source/values/KoVariant.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "source/families/TDTagBase.h"
#include "vellum/TDArrayHandles.h"
#include "vellum/TDCompare.h"
#include "vellum/TDKoVariantHandles.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"
#include "vellum/KoVariantExports.h"
#include "vellum/TypeCodes.h"
#include "vellum/TypeManagerHooks.h"
#include "vellum/TypeStrings.h"

VELLUM_DIAGNOSTIC_MODULE("KoVariant");

namespace {

// Converts a TypeCode to the int16_t that GetTypeCode returns, so the two can be compared
// directly.
constexpr int16_t Code(TypeCode code) { return static_cast<int16_t>(code); }

// What a variant costs in memory beyond its datum (the object and its map node).
constexpr int32_t kVariantOverhead = 48;
// What an attribute's map entry costs beside its name's bytes.
constexpr uint64_t kAttributeOverhead = 32;
// Versions read after a length header, which does not say which version wrote the rest.
constexpr uint32_t kLengthHeaderReadVersion = 0x07108001;
// The fewest bytes one flattened attribute takes: its name's length, the value's header and
// attribute count (the value's type adds more).
constexpr size_t kMinFlatAttribute = 12;

// Compatibility bits of CmpTD that a stored datum tolerates: 0x1 (the same data, other
// metadata) always, 0x10 (convertible) when matching loosely.
constexpr int32_t kSameDataBit = 0x1;
constexpr int32_t kConvertibleBit = 0x10;
// Bits of a CmpTD result that rule out conversion; GetContents converts only when none of them is
// set.
constexpr int32_t kNotConvertibleBits = 0x7FC0;
// CmpTD options used to decide whether an existing block can take a new type's data, and by
// GetAttribute when it only probes compatibility.
constexpr int32_t kCmpDataLayout = 0x2000;
// CmpTD options GetContents uses to compare the caller's type with the stored one.
constexpr int32_t kCmpForGet = 0x6000;
// CmpTD option Compare passes when typedef names must not make two otherwise equal types differ.
constexpr int32_t kCmpIgnoreTypedefs = 8;
// When this copy flag is set, SetContents drops the context it was given instead of rebinding the
// descriptor to it.
constexpr int32_t kCopyWithoutContext = 0x40;
// The reader option that asks the host whether a variant's type names classes it cannot resolve.
constexpr ReaderOptions kReaderCheckUnresolvedClasses = 0x2;

// Turns a null descriptor into the void descriptor, so comparisons, sizes and flattening always
// have a descriptor to work with.
const TDR& VoidOr(const TDR& type) { return type.IsNull() ? GetVoidTD() : type; }

// A null descriptor and the void descriptor both mean the variant holds no datum.
bool IsVoid(const TDR& type) { return type.IsNull() || type.GetTypeCode() == Code(TypeCode::Void); }

// Exchanges size bytes between the two buffers, so each side ends up with the other's bytes and
// nothing is duplicated; SetContents and GetContents use it when swapBits is set.
void SwapBytes(void* a, void* b, int32_t size) {
  std::swap_ranges(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + size, static_cast<uint8_t*>(b));
}

// A null block is a no-op. With a descriptor, DeflateData first releases what the single datum
// refers to, then the block itself is freed; with a null descriptor only the block is freed.
void DisposeBlock(const TDR& type, UPtr block) {
  if (block == nullptr) return;
  if (!type.IsNull()) type.DeflateData(block, block + type.DataSize(), 1, NormalHandleAllocator());
  DSDisposePtr(block);
}

// A header is a version word when its major version (two BCD digits) is at least 8 and the
// build's release nibble is one that versions use; anything else is a length.
bool IsVersionWord(uint32_t header) {
  // Example: header 0x12008000 gives major 1*10+2 = 12 and release nibble 8, so it is a version
  // word; header 200 (0x000000C8) gives major 0, so it is a length.
  const uint32_t major = (header >> 28) * 10 + ((header >> 24) & 0xF);
  const uint32_t release = (header >> 12) & 0xF;
  return major >= 8 && (release == 2 || release == 4 || release == 6 || release == 8);
}

// Reports the reason at level 2, records status on the reader and returns the reader's error, so
// callers can return the result directly.
int32_t Refuse(KoDataReader* reader, int32_t line, int32_t status, const std::string& why) {
  DebugReport(kDiagnosticModule, line, 2, "Flattened variant refused: " + why);
  reader->SetError(status);
  return reader->GetError();
}

// Atomic so that installing the printer and printing from another thread do not race on the
// pointer.
std::atomic<PrintDebugVariantProc> gPrintDebugVariant{nullptr};

}  // namespace

// Rounds the 4 bytes of an int32_t up to the alignment the string descriptor asks for its datum.
int32_t KoVariantArrayEntryOffset() { return static_cast<int32_t>(GetStringTD().AlignDatum(sizeof(int32_t))); }

// Disposer GetAllAttributes hands to ResizeEntries for name handles dropped from the names array.
void DisposeNameEntry(LStrHandle name) { DSDisposeHandle(reinterpret_cast<UHandle>(name)); }

// Disposer for variants dropped from the values array; null entries are skipped.
void ReleaseVariantEntry(KoVariant* value) {
  if (value != nullptr) value->Release();
}

// Releases the variant in the slot and nulls the slot when it holds no datum and no attributes, so
// the array holds null rather than an empty variant.
void ReleaseIfEmpty(KoVariant** slot) {
  if (slot != nullptr && *slot != nullptr && (*slot)->IsEmpty()) {
    (*slot)->Release();
    *slot = nullptr;
  }
}

// Deleter for KoVariantPtr: it releases a reference rather than deleting, so shared variants
// survive.
void vellum::detail::KoVariantRelease::operator()(KoVariant* variant) const noexcept {
  if (variant != nullptr) variant->Release();
}

// Placement-new into PXAlloc memory; returns null when allocation fails, and also when the
// constructor could not obtain the void descriptor.
KoVariant* KoVariant::Create() {
  void* memory = PXAlloc(sizeof(KoVariant));
  KoVariant* v = memory != nullptr ? ::new (memory) KoVariant() : nullptr;
  // The void descriptor is made on first use, which can run out of memory too.
  if (v != nullptr && v->type_.IsNull()) {
    // The half-made variant goes back through Release, which destroys it and returns its memory
    // with PXFree.
    v->Release();
    v = nullptr;
  }
  return v;
}

KoVariant::KoVariant() : type_(GetVoidTD()) {}

KoVariant::KoVariant(const KoVariant& src) : KoVariant() {
  // Failure is thrown as the int32_t status, because a constructor cannot return one.
  if (const int32_t status = SetContents(src, 0, nullptr, 0); status != kStatusNoError) throw status;
}

KoVariant& KoVariant::operator=(const KoVariant& src) {
  // The target is checked here, so SetContents is then told to skip its own check; any failure
  // from either becomes kStatusBadArgument.
  if (!IsSane()) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Insane KoVariant");
    throw kStatusBadArgument;
  }
  if (SetContents(src, 1, nullptr, 0) != kStatusNoError) throw kStatusBadArgument;
  return *this;
}

KoVariant::~KoVariant() {
  // Attributes go first, each released through its KoVariantPtr, then the datum is freed with the
  // descriptor that built it.
  attributes_.clear();
  DropData(type_);
}

int32_t KoVariant::AddRef() {
  ++refCount_;
  return 0;
}

// Only variants made by Create are released to nothing: their memory came from PXAlloc.
int32_t KoVariant::Release() {
  // Post-decrement: the object is destroyed when the count was 1 before this call, and the object
  // must not be touched after that.
  if (refCount_-- == 1) {
    this->~KoVariant();
    PXFree(this);
  }
  return 0;
}

int32_t KoVariant::BeginTransaction(int32_t) {
  // Only the depth is tracked; the argument is ignored.
  ++transactionDepth_;
  return 0;
}

int32_t KoVariant::EndTransaction() {
  // An unmatched End is reported and the depth is clamped to 0, so it cannot go negative.
  if (--transactionDepth_ < 0) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Too many calls to QXKoVariantImp::EndTransaction()");
    transactionDepth_ = 0;
  }
  return 0;
}

int32_t KoVariant::CheckSanity(int32_t skipSanityCheck) const {
  // A nonzero skipSanityCheck bypasses the check, for callers that have already made it.
  if (skipSanityCheck != 0 || IsSane()) return kStatusNoError;
  DebugReport(kDiagnosticModule, __LINE__, 3, "Insane KoVariant");
  return kStatusBadArgument;
}

void KoVariant::CheckSanityAfter() const {
  // Reported at level 4; nothing here stops execution.
  if (!IsSane()) DebugReport(kDiagnosticModule, __LINE__, 4, "Insane KoVariant_ must abort");
}

// Takes the descriptor explicitly because callers must free the block with the descriptor that
// built it, which may no longer be type_ (SetContents passes oldType or newType).
void KoVariant::DropData(const TDR& type) {
  DisposeBlock(type, data_);
  data_ = nullptr;
}

// Empty means no datum type and no attributes.
bool KoVariant::IsEmpty() const { return IsVoid(type_) && attributes_.empty(); }

// Checks the datum against its descriptor, then each attribute recursively; the first failure is
// returned.
int32_t KoVariant::SanityCheck(const KoContext* context) const {
  if (!IsSane()) return kStatusBadArgument;
  if (data_ != nullptr) {
    if (const int32_t status = type_.VerifyData(data_, context); status != kStatusNoError) return status;
  }
  for (const auto& [name, value] : attributes_) {
    if (const int32_t status = value->SanityCheck(context); status != kStatusNoError) return status;
  }
  return kStatusNoError;
}

// Returns an estimate of the bytes freed: the overhead, plus what the descriptor releases, plus
// each attribute's own total. Example: no datum and two empty attributes gives 48+48+48 = 144. The
// type ends up null, not void, which IsVoid still treats as empty.
int32_t KoVariant::DeflateData() {
  int32_t freed = kVariantOverhead;
  if (data_ != nullptr && !type_.IsNull()) freed += type_.DeflateData(data_, data_ + type_.DataSize(), 1, NormalHandleAllocator());
  DSDisposePtr(data_);
  data_ = nullptr;
  type_ = GNullTD();
  for (const auto& [name, value] : attributes_) freed += value->DeflateData();
  attributes_.clear();
  return freed;
}

// --- contents ------------------------------------------------------------------------------------

int32_t KoVariant::SetContents(void* data, const TDR& type, int32_t keepAttributes, int32_t skipSanityCheck,
                               int32_t swapBits, int32_t looseMatch, int32_t copyFlags, const KoContext* context) {
  // Captured before type_ changes: the old block must be released with the descriptor that built
  // it.
  const TDR oldType = type_;
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  if (type.IsNull()) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "KoVariant::SetContents - no srcDataTDR");
    return kStatusBadArgument;
  }
  // Attributes are cleared before the datum is set, so they are gone even if setting the datum
  // fails.
  if (keepAttributes == 0) attributes_.clear();

  // A substring or subarray points into someone else's data: the variant keeps its own copy.
  TDR newType = type;
  // When set, the caller's data is read through the view type and converted into the owning type.
  bool convert = false;
  if (type.GetTypeCode() == Code(TypeCode::SubString)) {
    // A named substring becomes a named string with a variable bound, so the name survives;
    // otherwise it becomes the plain string type.
    std::string name;
    newType = type.HasName() != 0 && type.GetName(&name) == kStatusNoError && !name.empty()
                  ? TDR(TDRString(name, vellum::bound::kVariable))
                  : GetStringTD();
    convert = true;
  } else if (type.GetTypeCode() == Code(TypeCode::SubArray)) {
    // A subarray view becomes the array type of the same elements.
    newType = TDRSubArray(type.GetImpPtr(), 1).ConvertToArray();
    convert = true;
  }
  // A context given alongside this flag is ignored.
  if ((copyFlags & kCopyWithoutContext) != 0) context = nullptr;
  // The descriptor is checked out, rebound to the caller's context and checked in, so the stored
  // type carries that context.
  if (!newType.IsNull() && context != nullptr && newType.GetContextRecursive() != context) {
    TDW withContext = newType.CheckOut();
    withContext.SetContextRecursive(context);
    newType = withContext.CheckIn();
  }
  // A null descriptor after conversion or rebinding means a descriptor could not be made, which is
  // reported as out of memory.
  int32_t status = newType.IsNull() ? kStatusOutOfMemory : kStatusNoError;

  bool fresh = false;
  // A void target just frees the old block; data_ stays null.
  if (status == kStatusNoError && IsVoid(newType)) {
    DropData(oldType);
  } else if (status == kStatusNoError && data_ != nullptr &&
             (oldType.CmpTD(newType, kCmpDataLayout) & ~(looseMatch != 0 ? kSameDataBit | kConvertibleBit : kSameDataBit)) == 0) {
    // The same layout: the block is reused.
    const bool loose = looseMatch != 0 && (oldType.CmpTD(newType, kCmpDataLayout) & kConvertibleBit) != 0;
    // The old block is reused only when CmpTD reports nothing beyond the same-data bit, plus the
    // convertible bit if looseMatch is set: a result of 0x1 always passes, 0x11 only when matching
    // loosely, and any other bit falls through to a fresh block. Null data resets the block to
    // defaults.
    if (data == nullptr) {
      status = newType.ResetToDefaultData(data_);
    } else if (convert || loose) {
      // Reads through the original type, so substring and subarray views and loosely matched
      // layouts are converted rather than copied byte for byte.
      status = type.CopyDataConvert(newType, data, data_, copyFlags);
    } else if (swapBits != 0) {
      // The caller's buffer receives the old contents of the block.
      SwapBytes(data, data_, newType.DataSize());
    } else {
      status = newType.CopyData(data, data_, context, copyFlags);
    }
  } else if (status == kStatusNoError) {
    // A different layout: the old block is freed under its own descriptor, then a zeroed block is
    // allocated and filled with default data before any copy. A size of 0 or less leaves data_
    // null.
    DropData(oldType);
    if (const int32_t size = newType.DataSize(); size > 0) {
      status = DSNewPClr(static_cast<size_t>(size), &data_);
      // Records that the block was built under newType, so a failure is cleaned up with that
      // descriptor rather than the old one.
      fresh = status == kStatusNoError;
      if (fresh) status = newType.InflateDefData(data_, 0, 1, copyFlags);
      if (status == kStatusNoError && data != nullptr) {
        if (convert) {
          status = type.CopyDataConvert(newType, data, data_, copyFlags);
        } else if (swapBits != 0) {
          SwapBytes(data, data_, size);
        } else {
          status = newType.CopyData(data, data_, context, copyFlags);
        }
      }
    }
  }
  if (status != kStatusNoError) {
    // On any failure the block is freed with the descriptor that built it and the variant is left
    // void; attributes cleared earlier are not restored.
    DropData(fresh ? newType : oldType);
    type_ = GetVoidTD();
    return status;
  }
  // newType is non-null here, and VoidOr keeps type_ non-null as well.
  type_ = VoidOr(newType);
  CheckSanityAfter();
  return kStatusNoError;
}

int32_t KoVariant::SetContents(const KoVariant& src, int32_t skipSanityCheck, const KoContext* context,
                               int32_t copyFlags) {
  // The source is not checked here; its sanity is this call's precondition.
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  // Copying a variant onto itself changes nothing.
  if (&src == this) return kStatusNoError;
  // Dropping this variant's attributes would free a source that lives among them.
  if (Owns(src)) {
    KoVariant copy;
    const int32_t status = copy.SetContents(src, 1, context, copyFlags);
    return status != kStatusNoError ? status : SetContents(copy, 1, context, copyFlags);
  }
  // keepAttributes 0 clears this variant's attributes, so each name copied below is new here.
  int32_t status = SetContents(src.data_, VoidOr(src.type_), 0, 1, 0, 0, copyFlags, context);
  try {
    // The loop stops at the first failure; each attribute value is a new variant, deep-copied
    // recursively.
    for (auto it = src.attributes_.begin(); status == kStatusNoError && it != src.attributes_.end(); ++it) {
      KoVariantPtr value(Create());
      status = value == nullptr ? kStatusOutOfMemory : value->SetContents(*it->second, 0, context, copyFlags);
      if (status == kStatusNoError) attributes_.emplace_hint(attributes_.end(), it->first, std::move(value));
    }
  } catch (const std::bad_alloc&) {
    // A failed map insertion is reported as a status like the other failures.
    status = kStatusOutOfMemory;
  }
  // A failed copy leaves this variant with no attributes and a void type.
  if (status != kStatusNoError) {
    attributes_.clear();
    DropData(type_);
    type_ = GetVoidTD();
  }
  return status;
}

// Searches the attributes depth-first, comparing addresses, so a source nested at any level
// counts.
bool KoVariant::Owns(const KoVariant& other) const {
  return std::any_of(attributes_.begin(), attributes_.end(),
                     [&other](const auto& entry) { return entry.second.get() == &other || entry.second->Owns(other); });
}

int32_t KoVariant::SetToEmpty(int32_t skipSanityCheck) {
  // keepAttributes is 1 here, so only the datum is dropped; the attributes remain.
  return SetContents(nullptr, GetVoidTD(), 1, skipSanityCheck, 0, 0, 0, nullptr);
}

int32_t KoVariant::GetContents(void* data, const TDR& type, int32_t skipSanityCheck, int32_t swapBits,
                               int32_t copyFlags) const {
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  if (type.IsNull()) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "KoVariant::GetContents - no td");
    return kStatusBadArgument;
  }
  const TDR& stored = VoidOr(type_);
  // The caller's type is compared with the stored one; the result selects copy, conversion or a
  // nested variant below.
  const int32_t cmp = type.CmpTD(stored, kCmpForGet);
  if ((cmp & ~kSameDataBit) == 0) {
    // With no buffer or no datum the call only answers whether the types are compatible.
    if (data == nullptr || data_ == nullptr) return kStatusNoError;
    if (swapBits == 0) return type.CopyData(data_, data, nullptr, copyFlags);
    SwapBytes(data, data_, type.DataSize());
    return kStatusNoError;
  }
  if ((cmp & kNotConvertibleBits) == 0) {
    // Convertible layouts are converted from the stored type into the caller's type.
    return data != nullptr && data_ != nullptr ? stored.CopyDataConvert(type, data_, data, copyFlags) : kStatusNoError;
  }
  // A variant held as a datum answers for itself.
  if (stored.IsKoVariant() != 0 && data_ != nullptr) {
    const KoVariant* inner = nullptr;
    // The datum of a variant-typed descriptor is a pointer to another variant; its bytes are
    // copied out of the block.
    std::memcpy(&inner, data_, sizeof inner);
    // The nested variant answers in turn, with its own sanity check and without swapping.
    if (inner != nullptr) return inner->GetContents(data, type, 0, 0, copyFlags);
  }
  return kStatusIncompatibleType;
}

// --- attributes ----------------------------------------------------------------------------------

// Attributes nest by value: data of the variant type stores a copy of the variant itself, not a
// variant that holds one.
int32_t KoVariant::SetAttribute(std::string_view name, void* data, const TDR& type, int32_t* replaced,
                                int32_t skipSanityCheck) {
  // Null type or data is refused before the sanity check; an empty name is refused after it.
  if (type.IsNull() || data == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "KoVariant::SetAttribute - invalid data pointer");
    return kStatusBadArgument;
  }
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  if (name.empty()) return kStatusBadArgument;
  // The new value is built completely before it is stored, so a failure leaves any existing
  // attribute with this name unchanged.
  KoVariantPtr value(Create());
  if (value == nullptr) return kStatusOutOfMemory;
  int32_t status = kStatusNoError;
  if (type.IsKoVariant() != 0) {
    const KoVariant* source = nullptr;
    // Here data holds a pointer to a variant; a null pointer stores an empty variant.
    std::memcpy(&source, data, sizeof source);
    if (source != nullptr) status = value->SetContents(*source, 0, nullptr, 0);
  } else {
    status = value->SetContents(data, type, 0, 0, 0, 0, 0, nullptr);
  }
  return status != kStatusNoError ? status : StoreAttribute(name, std::move(value), replaced);
}

int32_t KoVariant::SetAttribute(std::string_view name, const KoVariant& value, int32_t* replaced,
                                int32_t skipSanityCheck) {
  const KoVariant* source = &value;
  // Passes the address of a local pointer, which is what the variant-typed branch above reads.
  return SetAttribute(name, &source, GetKoVariantTD(), replaced, skipSanityCheck);
}

int32_t KoVariant::StoreAttribute(std::string_view name, KoVariantPtr value, int32_t* replaced) {
  try {
    const auto it = attributes_.find(name);
    // replaced reports 1 when the name already existed, and 0 otherwise.
    if (replaced != nullptr) *replaced = it != attributes_.end() ? 1 : 0;
    if (it != attributes_.end()) {
      // The swap puts the old value into value, which releases it when this function returns.
      it->second.swap(value);
    } else {
      // The name is copied into the map's own key type, so the caller's view need not outlive the
      // call.
      attributes_.emplace(AttrName(name.data(), name.size()), std::move(value));
    }
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

int32_t KoVariant::GetAttribute(std::string_view name, void* data, const TDR& type, int32_t skipSanityCheck) const {
  if (type.IsNull()) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "KoVariant::GetAttribute - no td");
    return kStatusBadArgument;
  }
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  const auto it = attributes_.find(name);
  if (it == attributes_.end()) return kStatusAttributeNotFound;
  // A variant-typed request copies the attribute's variant pointer into the caller's slot through
  // the variant descriptor, which decides how the slot is filled.
  if (data != nullptr && type.IsKoVariant() != 0) {
    // Through the descriptor, which copies into a slot wherever it lies.
    const KoVariant* source = it->second.get();
    return GetKoVariantTD().CopyData(&source, data, nullptr, 0);
  }
  // Other types go through the attribute's GetContents, with its copy, conversion and nesting
  // rules.
  if (data != nullptr) return it->second->GetContents(data, type, 0, 0, 0);
  // With no buffer this only probes compatibility; the convertible bit is tolerated, but any other
  // bit besides it fails.
  return (type.CmpTD(VoidOr(it->second->type_), kCmpDataLayout) & ~kConvertibleBit) == 0 ? kStatusNoError
                                                                                          : kStatusIncompatibleType;
}

int32_t KoVariant::DeleteAttribute(std::string_view name, int32_t skipSanityCheck) {
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  // An empty name is refused, even though UnFlatten can store one unnamed attribute.
  if (name.empty()) return kStatusBadArgument;
  const auto it = attributes_.find(name);
  if (it == attributes_.end()) return kStatusAttributeNotFound;
  attributes_.erase(it);
  return kStatusNoError;
}

int32_t KoVariant::DeleteAllAttributes(int32_t skipSanityCheck) {
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  attributes_.clear();
  return kStatusNoError;
}

KoVariant::AttrIterator KoVariant::GetIndAttribute(int32_t index) const {
  auto it = attributes_.begin();
  // 1-based: an index of 1 or less gives the first attribute, and an index past the count gives
  // end. Example: index 3 steps twice and returns the third attribute.
  for (int32_t i = 1; i < index && it != attributes_.end(); ++i) ++it;
  return it;
}

TDR KoVariant::GetAttrTDR(std::string_view name) const {
  const auto it = attributes_.find(name);
  // A missing name yields a null descriptor; an existing attribute always yields a non-null one.
  return it == attributes_.end() ? TDR() : VoidOr(it->second->type_);
}

void* KoVariant::GetAttrDataPtr(std::string_view name) const { return GetAttrDataPtr(attributes_.find(name)); }

// Returns the attribute's own block without copying; it stays valid only while that attribute
// keeps its datum.
void* KoVariant::GetAttrDataPtr(AttrIterator it) const { return it == attributes_.end() ? nullptr : it->second->data_; }

int32_t KoVariant::GetAllAttributes(KoVariantAttrNameArrRec*** names, KoVariantAttrValueArrRec*** values,
                                    int32_t skipSanityCheck) const {
  if (const int32_t status = CheckSanity(skipSanityCheck); status != kStatusNoError) return status;
  // Both arrays are sized to the attribute count; dropped entries go to the matching disposer, and
  // entries already there are reused.
  const int32_t n = GetAttributeCount();
  if (names != nullptr) {
    const int32_t status = ResizeEntries(names, n, DisposeNameEntry);
    if (status != kStatusNoError) return status;
  }
  if (values != nullptr) {
    const int32_t status = ResizeEntries(values, n, ReleaseVariantEntry);
    if (status != kStatusNoError) return status;
  }
  int32_t i = 0;
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it, ++i) {
    if (names != nullptr) {
      // The existing handle, if any, is refilled and written back before the status is checked, so
      // a handle is not lost when conversion fails.
      LStrHandle name = KoVariantArrayEntry(*names, i);
      const int32_t status = StringUtils::ToLStr(it->first, &name);
      SetKoVariantArrayEntry(*names, i, name);
      if (status != kStatusNoError) return status;
    }
    if (values != nullptr) {
      KoVariant* value = KoVariantArrayEntry(*values, i);
      // Variants already in the array are overwritten in place; a new one is created only for a
      // null slot, and an empty new one is released so the slot stays null.
      const bool made = value == nullptr;
      if (made && (value = Create()) == nullptr) return kStatusOutOfMemory;
      const int32_t status = value->SetContents(*it->second, 0, nullptr, 0);
      if (made) ReleaseIfEmpty(&value);
      SetKoVariantArrayEntry(*values, i, value);
      // The first failure stops the loop, leaving the arrays partly filled.
      if (status != kStatusNoError) return status;
    }
  }
  return kStatusNoError;
}

// A cursor over an attribute map: its current position and that map's end.
struct KoVariantAttrEnumerator {
  KoVariant::AttrIterator position;
  KoVariant::AttrIterator end;
};

int32_t KoVariant::EnumAttributeBegin(KoVariantAttrEnumerator** cursor) const {
  if (cursor == nullptr) return kStatusBadArgument;
  // The cursor is allocated with PXAlloc and must be freed with EnumAttributeEnd.
  void* memory = PXAlloc(sizeof(KoVariantAttrEnumerator));
  *cursor = memory != nullptr ? ::new (memory) KoVariantAttrEnumerator{attributes_.begin(), attributes_.end()} : nullptr;
  return *cursor != nullptr ? kStatusNoError : kStatusOutOfMemory;
}

int32_t KoVariant::EnumAttributeNext(KoVariantAttrEnumerator* cursor, const char** name, const KoVariant** value) {
  // At the end, name and value are set to null and kStatusAttributeNotFound is returned; a null
  // cursor returns kStatusBadArgument.
  const bool more = cursor != nullptr && cursor->position != cursor->end;
  // The name pointer refers to the map's key, so it lives only as long as the attribute does.
  if (name != nullptr) *name = more ? cursor->position->first.c_str() : nullptr;
  if (value != nullptr) *value = more ? cursor->position->second.get() : nullptr;
  if (!more) return cursor != nullptr ? kStatusAttributeNotFound : kStatusBadArgument;
  ++cursor->position;
  return kStatusNoError;
}

int32_t KoVariant::EnumAttributeEnd(KoVariantAttrEnumerator* cursor) {
  // Guarantees that freeing the memory without running a destructor loses nothing.
  static_assert(std::is_trivially_destructible_v<KoVariantAttrEnumerator>);
  PXFree(cursor);
  return kStatusNoError;
}

// --- order, hash, size -----------------------------------------------------------------------------

int32_t KoVariant::Compare(const KoVariant& a, const KoVariant& b, bool ignoreTypedefs, int32_t optA, int32_t optB) {
  // A variant with a null type sorts after one that has a type.
  if (a.type_.IsNull() != b.type_.IsNull()) return a.type_.IsNull() ? 1 : -1;
  if (!a.type_.IsNull()) {
    int32_t result = 0;
    // Different types order by the descriptor's own sort order. For equal types, the data decide,
    // and a datum sorts before none.
    if (a.type_.CmpTD(b.type_, ignoreTypedefs ? kCmpIgnoreTypedefs : 0) != 0) {
      result = a.type_.CompareForSorting(b.type_);
    } else if (a.data_ != nullptr && b.data_ != nullptr) {
      result = CompareDataTDR(a.type_, a.data_, b.data_, optA, optB);
    } else if (a.data_ != nullptr || b.data_ != nullptr) {
      result = a.data_ != nullptr ? -1 : 1;
    }
    if (result != 0) return result;
  }
  // Next, fewer attributes sort first; then names in iteration order; then values, recursively,
  // with options 0 and 1. Example: equal data with one attribute against two gives -1.
  if (a.attributes_.size() != b.attributes_.size()) return a.attributes_.size() < b.attributes_.size() ? -1 : 1;
  for (auto x = a.attributes_.begin(), y = b.attributes_.begin(); x != a.attributes_.end(); ++x, ++y) {
    if (const int32_t order = x->first.compare(y->first); order != 0) return order < 0 ? -1 : 1;
  }
  for (auto x = a.attributes_.begin(), y = b.attributes_.begin(); x != a.attributes_.end(); ++x, ++y) {
    if (const int32_t order = Compare(*x->second, *y->second, false, 0, 1); order != 0) return order;
  }
  return 0;
}

uint32_t KoVariant::ComputeHashValue() const {
  uint32_t h = 0;
  const int16_t raw = IsVoid(type_) ? Code(TypeCode::Void) : type_.GetTypeCode();
  // Codes 0x01 through 0x1E lose their 0x10 bit, so for example 0x15 hashes as 0x05.
  const int16_t code = raw >= 0x01 && raw <= 0x1E ? static_cast<int16_t>(raw & ~0x10) : raw;
  if (code == Code(TypeCode::Void) || code == Code(TypeCode::Array) || data_ == nullptr) {
    h = 0;
  } else if (code == Code(TypeCode::Boolean)) {
    // A boolean hashes as its first byte.
    h = data_[0];
  } else if (code == Code(TypeCode::String)) {
    LStrHandle text = nullptr;
    std::memcpy(&text, data_, sizeof text);
    // Shift-and-xor over the characters; for "ab": (0<<1)^97 = 97, then (97<<1)^98 = 194^98 = 160.
    for (int32_t i = 0, n = LHStrLen(text); i < n; ++i) h = (h << 1) ^ (*text)->str[i];
  } else if (code == Code(TypeCode::Int32) || code == Code(TypeCode::UInt32)) {
    std::memcpy(&h, data_, sizeof h);
  } else if (code == Code(TypeCode::Float64)) {
    uint64_t bits = 0;
    std::memcpy(&bits, data_, sizeof bits);
    // The high and low words of the double's bits are xored.
    h = static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits);
  } else {
    // Any other type contributes 0 for its datum, with a level 0 report.
    DebugReport(kDiagnosticModule, __LINE__, 0, "Unknown data type - typecode = " + std::to_string(raw));
  }
  // Each attribute's hash is folded in with the same shift-and-xor, in iteration order.
  for (const auto& [name, value] : attributes_) h = (h << 1) ^ value->ComputeHashValue();
  return h;
}

int32_t KoVariant::GetSize() const {
  // The variant is flattened into a buffer that only counts bytes, with an unlimited budget so the
  // count is never cut short.
  PreflightOutputBuf counter;
  KoDataWriter writer(nullptr, &counter, nullptr, 0);
  writer.SetReadBudget(ReadBudget::Unlimited());
  const int32_t flat = Flatten(&writer, 0);
  // The header is bookkeeping of the flattened form, not of the variant.
  return kVariantOverhead + std::max(flat - 4, 0);
}

// Counts this variant as 1 and charges 48 bytes, adds what the host's deep-size callback reports
// for the datum when one is registered, and charges each attribute 32 bytes plus its name length.
// Sums saturate instead of wrapping. Example: no datum and one empty attribute named "ab" gives
// count 2 and 48+34+48 = 130 bytes.
void KoVariant::GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const {
  uint64_t n = 1;
  uint64_t b = kVariantOverhead;
  if (data_ != nullptr && !type_.IsNull()) {
    if (const CompleteDataSizeProc deep = GetCompleteDataSizeProc(); deep != nullptr) {
      uint64_t dn = 0, db = 0;
      deep(data_, type_.DataSize(), type_, &dn, &db);
      n = SaturatingAdd(n, dn);
      b = SaturatingAdd(b, db);
    }
  }
  for (const auto& [name, value] : attributes_) {
    uint64_t an = 0, ab = 0;
    value->GetCompleteDataSize(&an, &ab);
    n = SaturatingAdd(n, an);
    b = SaturatingAdd(SaturatingAdd(b, kAttributeOverhead + name.size()), ab);
  }
  if (count != nullptr) *count = n;
  if (bytes != nullptr) *bytes = b;
}

KoVSelector KoVariant::VisitItems(IKoVariantVisitor* visitor) {
  if (visitor == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "No visitor?");
    return KoVSelector::Stop;
  }
  KoVSelector result = KoVSelector::Continue;
  // The datum is visited first, then the attributes depth-first; a Stop from any visit ends the
  // walk and is returned.
  if (data_ != nullptr && (result = visitor->VisitData(type_, data_)) == KoVSelector::Stop) return result;
  for (const auto& [name, value] : attributes_) {
    if ((result = value->VisitItems(visitor)) == KoVSelector::Stop) return result;
  }
  return result;
}

// --- free functions --------------------------------------------------------------------------------

// A variant that outlived the type manager would hold a descriptor the manager releases when it
// stops, so the empty stand-in for a null variant is made where it is needed; what it needs
// from the type manager must exist.
int32_t InitKoVariantSupport() { return GetVoidTD().IsNull() ? kStatusOutOfMemory : kStatusNoError; }

void UninitKoVariantSupport() {}

// A null pointer compares as an empty variant made on the stack.
int32_t CompareOrEmpty(const KoVariant* a, const KoVariant* b, bool ignoreTypedefs, int32_t optA, int32_t optB) {
  if (a != nullptr && b != nullptr) return KoVariant::Compare(*a, *b, ignoreTypedefs, optA, optB);
  const KoVariant empty;
  return KoVariant::Compare(a != nullptr ? *a : empty, b != nullptr ? *b : empty, ignoreTypedefs, optA, optB);
}

// Options 0 and 1 are those Compare uses for nested attribute values.
int32_t KoVariantCompareIgnoreTypedef(const KoVariant* a, const KoVariant* b) { return CompareOrEmpty(a, b, true, 0, 1); }

int32_t KoVariantCompareSortable(const KoVariant* a, const KoVariant* b, int32_t optA, int32_t optB) {
  return CompareOrEmpty(a, b, false, optA, optB);
}

// Exposes the datum without copying; a null variant reports no data and the void type.
int32_t KoVariantPeekContents(const KoVariant* v, const void** data, TDR* type) {
  if (data != nullptr) *data = v != nullptr ? v->GetData() : nullptr;
  if (type != nullptr) *type = v != nullptr ? VoidOr(v->GetType()) : GetVoidTD();
  return kStatusNoError;
}

int32_t KoVariantPeekIndAttribute(const KoVariant* v, int32_t index, const char** name, const KoVariant** value) {
  // index is 0-based here and out-of-range indexes are refused; GetIndAttribute is 1-based, hence
  // index + 1.
  if (v == nullptr || index < 0 || index >= v->GetAttributeCount()) return kStatusAttributeIndexOutOfRange;
  const auto it = v->GetIndAttribute(index + 1);
  if (name != nullptr) *name = it->first.c_str();
  if (value != nullptr) *value = it->second.get();
  return kStatusNoError;
}

void SetPrintDebugVariantProc(PrintDebugVariantProc proc) { gPrintDebugVariant.store(proc); }

void PrintDebugVariant(const KoVariant* variant, int32_t level) {
  if (const PrintDebugVariantProc print = gPrintDebugVariant.load(); print != nullptr) print(variant, level);
}

// --- flattening ------------------------------------------------------------------------------------

namespace {

// Layout: the type descriptor, the datum when present, an int32 attribute count, then for each
// attribute an int32 name length, the name bytes and the nested variant. The status is read once
// at the end from the writer.
int32_t FlattenBody(const KoVariant& variant, KoDataWriter* writer, int32_t flags) {
  const TDR& type = VoidOr(variant.GetType());
  writer->WriteTD(type);
  // What reading the variant back allocates beyond its data counts against the reader's budget,
  // as UnFlatten charges it.
  if (variant.GetData() != nullptr) {
    // What UnFlatten will allocate for default data is charged here, so writer and reader budgets
    // agree.
    writer->ChargeRead(type.DefaultDataBytes(), 0);
    writer->WriteData(type, variant.GetData(), 1);
  }
  writer->WriteI32(variant.GetAttributeCount());
  for (auto it = variant.GetAttrMapBegin(); it != variant.GetAttrMapEnd(); ++it) {
    // Matches the 48 bytes plus name length that ReadBody checks for each attribute.
    writer->ChargeRead(kVariantOverhead + it->first.size(), 0);
    writer->WriteI32(static_cast<int32_t>(it->first.size()));
    writer->WriteBytes(it->first.data(), it->first.size());
    it->second->Flatten(writer, flags);
  }
  return writer->GetError();
}

}  // namespace

int32_t KoVariant::Flatten(KoDataWriter* writer, int32_t flags) const {
  if (writer == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "KoVariantFlattenInternal : dst was NULL");
    return 0;
  }
  // A writer already in error gets nothing more, and 0 is returned.
  if (writer->GetError() != kStatusNoError) return 0;
  const size_t start = writer->GetBytesWritten();
  // Newer writers head the variant with their version; older ones head it with its flattened
  // length, counting the 4-byte header itself. Example: a 20-byte body gives a header of 24.
  if (writer->GetVersion() >= kVariantVersionHeaderVersion) {
    writer->WriteU32(writer->GetVersion());
  } else {
    // The length comes first: count the bytes with a writer of the same version.
    PreflightOutputBuf counter;
    // The sizing writer shares the real writer's persistence data, endianizer and options, so it
    // produces the same byte count.
    KoDataWriter sizer(writer->GetPersistTDData(), &counter, writer->GetEndianizer(), writer->GetOptions());
    sizer.WriteU32(0);
    if (const int32_t status = FlattenBody(*this, &sizer, flags); status != kStatusNoError) {
      writer->SetError(status);
      return 0;
    }
    writer->WriteU32(static_cast<uint32_t>(counter.GetBytesWritten()));
  }
  if (FlattenBody(*this, writer, flags) != kStatusNoError) return 0;
  // Returns the bytes this variant added to the stream; 0 means failure.
  return static_cast<int32_t>(writer->GetBytesWritten() - start);
}

int32_t KoVariantFlatten(const KoVariant* v, KoDataWriter* writer) {
  // A null variant is written as an empty one, so readers always find a variant.
  if (v != nullptr) return v->Flatten(writer, 0);
  const KoVariant empty;
  return empty.Flatten(writer, 0);
}

int32_t KoVariant::UnFlatten(KoDataReader* reader, int32_t flags) {
  if (reader == nullptr) return kStatusBadArgument;
  // Drops the datum; the attributes stay until a successful read replaces them.
  if (const int32_t status = SetToEmpty(0); status != kStatusNoError) return status;
  // Nesting is counted across the recursive calls through ReadBody; LeaveVariantNesting follows
  // ReadBody whatever its result, so the count stays balanced.
  if (!EnterVariantNesting()) {
    return Refuse(reader, __LINE__, kStatusCorruptData, "nesting deeper than " + std::to_string(kMaxTypeNestingDepth) + " levels");
  }
  TDR type;
  UPtr block = nullptr;
  AttrMap attributes;
  // Everything is read into locals and installed only on success.
  const int32_t status = ReadBody(reader, flags, &type, &block, &attributes);
  LeaveVariantNesting();
  if (status != kStatusNoError) {
    // A partly read block is freed with the descriptor it was built under.
    DisposeBlock(VoidOr(type), block);
    return status;
  }
  type_ = VoidOr(type);
  data_ = block;
  // The old attributes move into the local map and are released when it goes out of scope.
  attributes_.swap(attributes);
  CheckSanityAfter();
  return kStatusNoError;
}

int32_t KoVariant::ReadBody(KoDataReader* reader, int32_t flags, TDR* type, UPtr* block, AttrMap* attributes) {
  uint32_t header = 0;
  if (reader->ReadU32(&header) != kStatusNoError) return reader->GetError();
  // Any header above the application's version is refused, length or not.
  if (header > PXApp::Instance().GetVersion()) return Refuse(reader, __LINE__, kStatusTooNew, "its version is newer than the application's");
  // A writer heads the variant with its own version, so the stream's version is a version word
  // whatever its digits.
  const bool length =
      reader->GetVersion() < kVariantVersionHeaderVersion || (header != reader->GetVersion() && !IsVersionWord(header));
  if (length && header < 4) return Refuse(reader, __LINE__, kStatusCorruptData, "a length below 4 bytes");
  // The override is held by a local object, so it spans the rest of this read, nested attributes
  // included.
  const KoDataReader::VersionOverride version(reader, length ? kLengthHeaderReadVersion : header);

  *type = reader->ReadTD();
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  const TDR& stored = VoidOr(*type);
  // Datum bytes are read only when the descriptor has a nonzero size; otherwise the attribute
  // count follows the descriptor directly.
  if (const int32_t size = stored.DataSize(); size > 0) {
    // The host check runs only when a callback is registered and the reader asked for it.
    if (const TDRContainsUnresolvedProc unresolved = GetTDRContainsUnresolvedForDiagUDClassProc();
        unresolved != nullptr && (reader->GetOptions() & kReaderCheckUnresolvedClasses) != 0) {
      if (const int32_t status = unresolved(stored); status != kStatusNoError) {
        reader->SetError(status);
        return status;
      }
    }
    // The budget is checked before allocating, so a hostile descriptor cannot force a large
    // allocation.
    if (!reader->MayAllocate(stored.DefaultDataBytes())) return reader->GetError();
    // A zeroed block is filled with defaults and then read over, mirroring SetContents.
    if (const int32_t status = DSNewPClr(static_cast<size_t>(size), block); status != kStatusNoError) {
      reader->SetError(status);
      return status;
    }
    if (const int32_t status = stored.InflateDefData(*block, 0, 1, flags); status != kStatusNoError) {
      reader->SetError(status);
      return status;
    }
    if (reader->ReadData(stored, *block, 1) != kStatusNoError) return reader->GetError();
  }

  int32_t count = 0;
  if (reader->ReadI32(&count) != kStatusNoError) return reader->GetError();
  if (count < 0) return Refuse(reader, __LINE__, kStatusImplausibleData, "a negative attribute count");
  // Each attribute needs at least 12 bytes, so, for example, 100 bytes left allow at most 8
  // attributes.
  if (static_cast<size_t>(count) > reader->BytesLeft() / kMinFlatAttribute) {
    return Refuse(reader, __LINE__, kStatusCorruptData,
                  std::to_string(count) + " attributes cannot fit in " + std::to_string(reader->BytesLeft()) + " bytes");
  }
  bool unnamed = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t nameLength = 0;
    if (reader->ReadI32(&nameLength) != kStatusNoError) return reader->GetError();
    // A name cannot be longer than the bytes still unread.
    if (nameLength < 0 || static_cast<size_t>(nameLength) > reader->BytesLeft()) {
      return Refuse(reader, __LINE__, kStatusCorruptData,
                    "an attribute name of " + std::to_string(nameLength) + " bytes in " + std::to_string(reader->BytesLeft()));
    }
    // The bytes point into the reader's buffer and are copied into the key on insertion.
    const auto* name = reinterpret_cast<const char*>(reader->TakeBytes(static_cast<size_t>(nameLength)));
    // exchange returns the previous flag, so the first empty name is accepted and a second one is
    // refused.
    if (nameLength == 0 && std::exchange(unnamed, true)) {
      return Refuse(reader, __LINE__, kStatusImplausibleData, "a second unnamed attribute");
    }
    if (!reader->MayAllocate(kVariantOverhead + static_cast<uint64_t>(nameLength))) return reader->GetError();
    KoVariantPtr value(Create());
    if (value == nullptr) {
      reader->SetError(kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
    // Recursion passes through UnFlatten, which enforces the nesting limit; on failure the value
    // is released by its KoVariantPtr.
    if (const int32_t status = value->UnFlatten(reader, flags); status != kStatusNoError) return status;
    try {
      // When a name appears twice, the later value replaces the earlier one, which is then
      // released.
      attributes->insert_or_assign(AttrName(name, static_cast<size_t>(nameLength)), std::move(value));
    } catch (const std::bad_alloc&) {
      reader->SetError(kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
  }
  return kStatusNoError;
}
