// The variant: one datum of any type with its descriptor, plus named attributes that are
// variants themselves. Variants are heap objects with a reference count; the attributes are
// owned by value (a copy is deep) and kept in byte-wise order of their names, the order every
// walk (hashing, comparison, flattening) takes, so that equal variants flatten to equal bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/DSMemory.h"
#include "runtime/PXTypes.h"
#include "vellum/DataStreams.h"
#include "vellum/FlexData.h"
#include "vellum/TDHandles.h"
#include "vellum/TDKoVariantHandles.h"

class KoVariant;
struct KoVariantAttrEnumerator;

// Statuses of attribute look-ups.
constexpr int32_t kStatusAttributeIndexOutOfRange = 42;
constexpr int32_t kStatusAttributeNotFound = 90;
constexpr int32_t kStatusIncompatibleType = 91;

// The first version that heads a flattened variant with its version word; older ones head it
// with its length.
constexpr uint32_t kVariantVersionHeaderVersion = 0x08002184;

namespace vellum::detail {
struct KoVariantRelease {
  void operator()(KoVariant* variant) const noexcept;
};
}  // namespace vellum::detail

// One owner of a variant: Release when it ends.
using KoVariantPtr = std::unique_ptr<KoVariant, vellum::detail::KoVariantRelease>;

// One-dimensional arrays in the library's array layout, in handles (null: no entries): the int32
// count, then 8-byte entries from KoVariantArrayEntryOffset() on, which is 4 unless SetDSAlign
// asks for aligned data. Entries may be unaligned: read and write them with the functions below.
struct KoVariantArray {
  using Entry = KoVariant*;
  int32_t dimSize;
};
struct KoVariantAttrNameArrRec {
  using Entry = LStrHandle;
  int32_t dimSize;
};
struct KoVariantAttrValueArrRec {
  using Entry = KoVariant*;
  int32_t dimSize;
};
int32_t KoVariantArrayEntryOffset();
template <class Rec>
typename Rec::Entry KoVariantArrayEntry(Rec* const* handle, int32_t index) {
  typename Rec::Entry entry;
  std::memcpy(&entry, reinterpret_cast<const uint8_t*>(*handle) + KoVariantArrayEntryOffset() + sizeof entry * static_cast<size_t>(index), sizeof entry);
  return entry;
}
template <class Rec>
void SetKoVariantArrayEntry(Rec** handle, int32_t index, typename Rec::Entry entry) {
  std::memcpy(reinterpret_cast<uint8_t*>(*handle) + KoVariantArrayEntryOffset() + sizeof entry * static_cast<size_t>(index), &entry, sizeof entry);
}

// What a visitor answers; Stop ends the walk at once. Other values are passed back unchanged.
enum class KoVSelector : int32_t { Continue = 1, Stop = 2 };

// Called for every datum of a variant and of its attributes, in attribute name order.
class IKoVariantVisitor {
 public:
  virtual ~IKoVariantVisitor() = default;
  virtual KoVSelector VisitData(const TDR& type, void* data) = 0;

 protected:
  IKoVariantVisitor() = default;
  IKoVariantVisitor(const IKoVariantVisitor&) = default;
  IKoVariantVisitor& operator=(const IKoVariantVisitor&) = default;
};

class KoVariant : public IFlexData {
 public:
  // Names compare as unsigned bytes (char_traits<char> does), a name before its extensions.
  using AttrName = std::basic_string<char, std::char_traits<char>, PXAllocator<char>>;
  using AttrMap = std::map<AttrName, KoVariantPtr, std::less<>, PXAllocator<std::pair<const AttrName, KoVariantPtr>>>;
  using AttrIterator = AttrMap::const_iterator;

  // A new empty variant with a count of 1, or null when memory runs out.
  static KoVariant* Create();

  KoVariant();
  // A deep copy (attributes included); a failure is thrown as its int32 status.
  KoVariant(const KoVariant& src);
  // Throws the int32 status 1 when this variant is insane or the copy fails.
  KoVariant& operator=(const KoVariant& src);
  ~KoVariant() override;

  // Both 0. The last Release deletes the variant (made by Create).
  int32_t AddRef() override;
  int32_t Release() override;

  // Stores a copy of `data` of `type` (null data: the type's default). SubString is stored as
  // String (named like the source when that is named), SubArray as Array. keepAttributes 0 drops
  // the attributes first, even when the store then fails. swapBits exchanges the datum's
  // top-level bytes with the caller's instead of copying (the caller then owns the old ones).
  // looseMatch lets types that differ only in what conversion mends reuse the data block. A
  // failure leaves the variant void (status 2 when memory runs out).
  int32_t SetContents(void* data, const TDR& type, int32_t keepAttributes, int32_t skipSanityCheck, int32_t swapBits,
                      int32_t looseMatch, int32_t copyFlags, const KoContext* context);
  // A deep copy of `src`, attributes included; a failure leaves this variant empty.
  int32_t SetContents(const KoVariant& src, int32_t skipSanityCheck, const KoContext* context, int32_t copyFlags);
  // Drops the datum, keeps the attributes.
  int32_t SetToEmpty(int32_t skipSanityCheck = 0);
  // SetContents with swapBits: the variant takes the caller's top-level bytes and hands back its
  // previous ones (a new block's default data when the layout changed), which the caller owns.
  int32_t SetContentsInplace(void* data, const TDR& type, int32_t keepAttributes, int32_t skipSanityCheck) {
    return SetContents(data, type, keepAttributes, skipSanityCheck, 1, 0, 0, nullptr);
  }
  // The datum converted into `data` of `type` (which holds valid data of that type); 91 when it
  // cannot be.
  int32_t GetContents(void* data, const TDR& type, int32_t skipSanityCheck, int32_t swapBits, int32_t copyFlags) const;
  // For the stored type, exchanges the top-level bytes: the caller gets the datum and the variant
  // keeps the caller's previous bytes.
  int32_t GetContentsInplace(void* data, const TDR& type, int32_t skipSanityCheck) const {
    return GetContents(data, type, skipSanityCheck, 1, 0);
  }

  // Plain nesting counters for the host; an unmatched End is reported and the depth stays 0.
  int32_t BeginTransaction(int32_t reserved) override;
  int32_t EndTransaction() override;
  // VerifyData of the datum, then of every attribute; the first non-zero status.
  int32_t SanityCheck(const KoContext* context) const;
  // Frees datum and attributes and leaves the null descriptor: the variant is then only fit to
  // be refilled or deleted. The bytes freed, as far as the descriptors tell.
  int32_t DeflateData();

  // Empty: no type (or void) and no attributes.
  bool IsEmpty() const;
  bool IsSane() const { return data_ == nullptr || !type_.IsNull(); }
  const TDR& GetType() const { return type_; }
  const void* GetData() const { return data_; }
  void* GetData() { return data_; }

  // Attributes. An empty name is refused (1); a missing one is 90. GetAttribute with null data
  // only asks whether the attribute could be read as `type` (0 or 91).
  int32_t SetAttribute(std::string_view name, void* data, const TDR& type, int32_t* replaced, int32_t skipSanityCheck);
  // A deep copy of `value` stored under `name`: what storing data of the variant type does.
  int32_t SetAttribute(std::string_view name, const KoVariant& value, int32_t* replaced, int32_t skipSanityCheck);
  int32_t GetAttribute(std::string_view name, void* data, const TDR& type, int32_t skipSanityCheck) const;
  int32_t DeleteAttribute(std::string_view name, int32_t skipSanityCheck);
  int32_t DeleteAllAttributes(int32_t skipSanityCheck);
  bool HasAttribute(std::string_view name) const { return attributes_.find(name) != attributes_.end(); }
  int32_t GetAttributeCount() const { return static_cast<int32_t>(attributes_.size()); }
  AttrIterator FindAttribute(std::string_view name) const { return attributes_.find(name); }
  AttrIterator GetAttrMapBegin() const { return attributes_.begin(); }
  AttrIterator GetAttrMapEnd() const { return attributes_.end(); }
  // The index-th attribute in name order, counting from 1; an index below 1 gives the first, one
  // beyond the count the end.
  AttrIterator GetIndAttribute(int32_t index) const;
  // The attribute's type: void when its variant has none, the null descriptor when it is absent.
  TDR GetAttrTDR(std::string_view name) const;
  // The attribute's datum; null when it is absent or has none.
  void* GetAttrDataPtr(std::string_view name) const;
  void* GetAttrDataPtr(AttrIterator it) const;
  // Names and deep copies of the values in name order, into the given handles (either may be
  // null). A handle is resized to the count: surplus names are disposed and surplus variants
  // released, a count of 0 disposes it and stores null. Existing value variants are refilled.
  int32_t GetAllAttributes(KoVariantAttrNameArrRec*** names, KoVariantAttrValueArrRec*** values,
                           int32_t skipSanityCheck) const;
  // A cursor over the attributes in name order (2 when it cannot be made). Next gives the
  // current name (owned by the variant) and value and advances; past the end both are null and
  // the status is 90. End frees the cursor. The variant must not change meanwhile.
  int32_t EnumAttributeBegin(KoVariantAttrEnumerator** cursor) const;
  static int32_t EnumAttributeNext(KoVariantAttrEnumerator* cursor, const char** name, const KoVariant** value);
  static int32_t EnumAttributeEnd(KoVariantAttrEnumerator* cursor);

  // Negative, 0 or positive: by type, then datum, then attributes (fewer first, then names, then
  // values).
  static int32_t Compare(const KoVariant& a, const KoVariant& b, bool ignoreTypedefs, int32_t optA, int32_t optB);
  bool operator<(const KoVariant& other) const { return Compare(*this, other, false, 0, 1) < 0; }
  uint32_t ComputeHashValue() const;
  // What the variant takes flattened at the running version, plus its own bookkeeping.
  int32_t GetSize() const;
  // Sets *count to the variants and *bytes to the memory this one holds, attributes included;
  // the datum's own memory is counted by the hook of SetCompleteDataSizeProc, when there is one.
  void GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const;
  // The datum and then each attribute, depth first; the first Stop is returned at once.
  KoVSelector VisitItems(IKoVariantVisitor* visitor);

  // The flattened variant: header (version word, or the length before 0x08002184), type, datum,
  // attribute count and the attributes in name order. The bytes written (0 after an error).
  int32_t Flatten(KoDataWriter* writer, int32_t flags) const;
  // Replaces type, datum and attributes by what is read. On failure the variant keeps its old
  // attributes and is left void: 122 for a version newer than the application's, 74 for a
  // length below 4 or input nested deeper than 256 variants, 116 for an implausible attribute
  // list, or the reader's error.
  int32_t UnFlatten(KoDataReader* reader, int32_t flags);

  // The flex-data interface. Numbers are converted in place when the variant holds a number and
  // go to or come from the inner variant when it holds a variant; any other type is 8383.
  int32_t QueryInterface(const void* interfaceId, void** object) override;
  int32_t SetBool(bool value) override;
  int32_t GetBool(bool* value) override;
  int32_t SetI32(int32_t value) override;
  int32_t GetI32(int32_t* value) override;
  int32_t SetUI32(uint32_t value) override;
  int32_t GetUI32(uint32_t* value) override;
  int32_t SetI64(int64_t value) override;
  int32_t GetI64(int64_t* value) override;
  int32_t SetUI64(uint64_t value) override;
  int32_t GetUI64(uint64_t* value) override;
  int32_t SetF64(double value) override;
  int32_t GetF64(double* value) override;
  int32_t SetC32(const float* value) override;
  int32_t GetC32(float* value) override;
  int32_t SetC64(const double* value) override;
  int32_t GetC64(double* value) override;
  // Strings only: set stores the bytes (none: no handle), get copies them out.
  int32_t SetQXStr(IQXStr* text) override;
  int32_t GetQXStr(IQXStr* text) override;
  int32_t GetQXBlob(IQXBlob* blob) override;
  int32_t GetQXBlob(IQXBlob* blob, int32_t index) override;
  int32_t GetQXBlob(IQXBlob* blob, int32_t index, int32_t count) override;
  int32_t GetQXBlob(IQXBlob* blob, const int32_t* indices, int32_t rank) override;
  // Through the other side's flex string.
  int32_t SetFlexData(IFlexData* source) override;
  int32_t GetFlexData(IFlexData* target) override;
  // The contents (value and attributes) replaced by the packet's, or written as a packet.
  int32_t SetFlexDataStr(IQXBlob* blob) override;
  int32_t GetFlexDataStr(IQXBlob* blob) override;
  int32_t ReservedSlot1() override { return kStatusBadArgument; }
  int32_t ReservedSlot2() override { return kStatusBadArgument; }
  int32_t ReservedSlot3() override { return kStatusBadArgument; }
  // A FlexTopType.
  int32_t GetTopType() override;
  int32_t ReservedSlot4() override { return kStatusBadArgument; }
  int32_t SetArrayShape(int32_t, const int32_t*) override { return kStatusBadArgument; }
  int32_t GetScalarArray(IQXBlob*) override { return kStatusBadArgument; }
  int32_t SetArrayShape(int32_t, const int32_t*, int32_t) override { return kStatusBadArgument; }
  // The rank (0 for other types), the element count, a dimension's size (-1 out of range).
  int32_t GetNumDims() override;
  int32_t GetTotalEltCount() override;
  int32_t GetDimSize(int32_t index) override;
  int32_t ReservedSlot5() override { return kStatusBadArgument; }
  int32_t ReservedSlot6() override { return kStatusBadArgument; }
  int32_t QueryInterface2(const void* interfaceId, void** object) override { return QueryInterface(interfaceId, object); }
  int32_t ReservedSlot7() override { return kStatusBadArgument; }
  int32_t ReservedSlot8() override { return 0; }
  int32_t ReservedSlot9() override { return 0; }
  // Attributes are not reached through this interface.
  int32_t GetAttribute(const char* name, IFlexData** value) override;
  int32_t GetAttribute(int32_t index, IQXStr* name, IFlexData** value) override;
  int32_t GetAttributeItr(void** iterator) override;
  // A Path's text; 8383 for other types.
  int32_t GetPath(IQXStr* text) override;
  int32_t GetBool(uint8_t* value) override;
  int32_t ReservedSlot10() override { return kFlexStatusNotImplemented; }
  int32_t ReservedSlot11() override { return kFlexStatusNotImplemented; }
  int32_t ReservedSlot12() override { return kFlexStatusNotImplemented; }
  int32_t ReservedSlot13() override { return kFlexStatusNotImplemented; }
  // Passed to the packet reader and writer as their option; 1 for a new variant.
  uint8_t GetFlexOption() const { return flexOption_; }
  void SetFlexOption(uint8_t option) { flexOption_ = option; }

 private:
  int32_t CheckSanity(int32_t skipSanityCheck) const;
  void CheckSanityAfter() const;
  void DropData(const TDR& type);
  // Whether `other` is one of the attributes, at any depth.
  bool Owns(const KoVariant& other) const;
  int32_t StoreAttribute(std::string_view name, KoVariantPtr value, int32_t* replaced);
  int32_t ReadBody(KoDataReader* reader, int32_t flags, TDR* type, UPtr* block, AttrMap* attributes);

  int32_t SetNumber(int16_t code, const void* value);
  int32_t GetNumber(int16_t code, void* value) const;

  uint8_t flexOption_ = 1;
  int32_t refCount_ = 1;
  int32_t transactionDepth_ = 0;
  TDR type_;
  UPtr data_ = nullptr;
  AttrMap attributes_;
};

// The variant `v` or, for null, an empty one flattened; the bytes written.
int32_t KoVariantFlatten(const KoVariant* v, KoDataWriter* writer);
// One flattened variant read into *slot, which gets a variant when it holds none and loses it
// again when what was read is empty; a null slot reads the variant and drops it. The status is
// also the reader's.
int32_t KoVariantUnFlatten(KoDataReader* reader, KoVariant** slot, int32_t flags);

// `data` of `type` stored into the variant of a slot (attributes dropped): looseMatch lets a
// datum of a convertible type reuse the variant's block.
int32_t ConvertGDataToKoVariantEx(void* data, const TDR& type, KoVariant** slot, int32_t looseMatch, int32_t copyFlags,
                                  const KoContext* context);
// The datum of `v` (null: the empty variant) converted into `data` of `type`; on failure the
// data are reset to the type's default.
int32_t ConvertKoVariantToGData(const KoVariant* v, void* data, const TDR& type, int32_t copyFlags);

// Makes sure what variants share exists: 0, or 2 when memory runs out. Call after the type
// manager started. Uninit has nothing to undo.
int32_t InitKoVariantSupport();
void UninitKoVariantSupport();

// The host's printer for variants; the library only passes the arguments on.
using PrintDebugVariantProc = void (*)(const KoVariant* variant, int32_t level);

extern "C" {
// Orders like KoVariant::Compare; null is the empty variant.
int32_t KoVariantCompareIgnoreTypedef(const KoVariant* a, const KoVariant* b);
int32_t KoVariantCompareSortable(const KoVariant* a, const KoVariant* b, int32_t optA, int32_t optB);
// The datum (null for a null variant) and its type (void for a null or untyped variant); 0.
int32_t KoVariantPeekContents(const KoVariant* v, const void** data, TDR* type);
// The index-th attribute (from 0) in name order; 42 for a null variant or an index out of range.
int32_t KoVariantPeekIndAttribute(const KoVariant* v, int32_t index, const char** name, const KoVariant** value);
// Set once by the host before concurrent use; null removes it.
void SetPrintDebugVariantProc(PrintDebugVariantProc proc);
// Hands the variant to the installed printer, if any.
void PrintDebugVariant(const KoVariant* variant, int32_t level);
}
