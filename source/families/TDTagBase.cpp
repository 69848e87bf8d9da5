// Tags: identity by kind, context, user data and class, their compatibility with strings, the
// kind's guard against crossing into or out of the user-defined kind, the factory, shared default
// and handles; and the user data tags share with RC refnums.
#include "source/families/TDTagBase.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "runtime/DebugStream.h"
#include "runtime/PXStrings.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoCMutate.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TypeStrings.h"

VELLUM_DIAGNOSTIC_MODULE("TDTagBase");

namespace {

// The kinds whose tags convert into each other.
constexpr TagType kTagTypeConvertibleA = 1;
constexpr TagType kTagTypeConvertibleB = 2;
// The kind whose data a Tallis refnum can give.
constexpr TagType kTagTypeTallis = 15;
// A class is kept as a length-prefixed string whose first byte holds the length, so SetTagClass
// cuts longer input to its first 255 bytes; ConstructTD's 256-byte buffer holds exactly one such
// string.
constexpr size_t kMaxClassLength = 255;
// The valid kinds.
constexpr TagType kFirstTagType = 1;
constexpr TagType kLastTagType = 23;

bool IsValidTagType(int32_t kind) { return kind >= kFirstTagType && kind <= kLastTagType; }

// A stored kind outside the valid ones is reported; when it reads as a valid kind with its two
// bytes swapped, it was written in the wrong byte order and the swapped kind is taken.
uint16_t RepairedTagType(uint16_t kind) {
  if (IsValidTagType(kind)) return kind;
  (VELLUM_DEBUG(2) << "invalid tag type:" << static_cast<int32_t>(kind)).Process();
  // The two bytes exchanged: a stored 0x0300 (768, past kLastTagType) becomes 0x0003, which is
  // valid and is taken instead.
  const auto swapped = static_cast<uint16_t>((kind >> 8) | (kind << 8));
  // Neither form is valid: the bad kind is kept as read, after the report, and the factory builds
  // a plain tag with it.
  if (!IsValidTagType(swapped)) return kind;
  (VELLUM_DEBUG(2) << "replacing invalid tag type:" << static_cast<int32_t>(kind) << " with:"
                    << static_cast<int32_t>(swapped))
      .Process();
  return swapped;
}

// The host's judge of differing user data, installed through TDRTagBase::SetComparisonFunc; atomic
// so CmpTD can load it while another thread replaces it. Null means no judge, and CmpTD then marks
// differing user data as needing conversion.
std::atomic<TagComparisonFunc> gComparisonFunc{nullptr};
// The CmpTD bits that, once set, leave the user data of two tags to no one's judgement.
constexpr int32_t kCmpBitsBeforeUserData = 0x7FCE;

// Only the context's address takes part in the hash, cut to its low 32 bits on wider targets; two
// contexts may hash alike, but IsSameAs still tells them apart by pointer.
uint32_t ContextBits(const KoContext* context) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
}

// Null for a null type or any non-tag, so callers test one pointer instead of both conditions.
const TDTagBaseImp* AsTag(const TDImp* type) {
  return type != nullptr && type->IsTag() != 0 ? static_cast<const TDTagBaseImp*>(type) : nullptr;
}

const TDUserDefinedTagImp* AsUserDefinedTag(const TDImp* type) {
  return type != nullptr && type->IsUserDefinedTag() != 0 ? static_cast<const TDUserDefinedTagImp*>(type) : nullptr;
}

// Absent sorts and compares as the empty class; the setter never stores an empty one.
int32_t CompareClasses(const uint8_t* a, const uint8_t* b) {
  return PStrCmp(a != nullptr ? a : EmptyPStr(), b != nullptr ? b : EmptyPStr());
}


// Reads the bound word and the kind, which decide the class, and leaves the rest of the record
// to the tag's ConstructTD.
class TagFactory final : public TDTypeFactory {
 public:
  // Reads exactly the bound word (32 bits) and then the kind (16 bits), the order
  // FlattenTDPartsForSaving writes them; a null reader yields a default-kind tag of variable
  // bound. The second argument is not used.
  TDImpPtr CreateTD(TDDataReader* reader, uint16_t, int32_t* status) const override {
    int32_t bound = vellum::bound::kVariable;
    uint16_t kind = static_cast<uint16_t>(kTagTypeDefault);
    if (reader != nullptr) {
      reader->ReadI32(&bound);
      reader->ReadU16(&kind);
      // Both reads go first and the error is checked once: a short stream leaves the kind unused
      // and its status is handed back.
      if (reader->GetError() != kStatusNoError) {
        *status = reader->GetError();
        return TDImpPtr();
      }
      // Repaired before the class is chosen, so a byte-swapped user-defined kind still yields a
      // TDUserDefinedTagImp.
      kind = RepairedTagType(kind);
    }
    TDImpPtr type;
    // The kind alone picks the class, since SetTagType refuses to give the user-defined kind to a
    // plain tag or any other kind to a user-defined one.
    if (kind == kTagTypeUserDefined) {
      type = MakeCounted<TDUserDefinedTagImp>();
    } else {
      auto tag = MakeCounted<TDTagImp>();
      // SetTagType's status is not checked: on a plain tag it refuses only the user-defined kind,
      // which the branch above has already taken.
      if (tag) tag->SetTagType(static_cast<TagType>(kind));
      type = tag;
    }
    if (!type) {
      *status = kStatusOutOfMemory;
      return type;
    }
    // Every tag class derives from TDStringBaseImp, so the bound goes through the base's SetBound,
    // which clears hash-valid; user data and class are read afterwards by ConstructTD.
    static_cast<TDStringBaseImp&>(*type).SetBound(bound);
    *status = kStatusNoError;
    return type;
  }
};

TagFactory gTagFactory;

// Announced as the library loads; the service registers it in its place at start.
const bool gAnnounced = [] {
  // Runs during static initialization, so the factory and GetTagTD are known for the Tag code
  // before any descriptor is read.
  AnnounceTypeFactory(51, static_cast<uint16_t>(TypeCode::Tag), &gTagFactory);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::Tag), &GetTagTD);
  return true;
}();

// Null for an empty handle, a non-tag or a read-only descriptor; the TDW setters turn null into
// kStatusNullHandle, so a read-only tag is refused with the same code as a missing one.
TDTagBaseImp* WritableTag(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsTag() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDTagBaseImp*>(imp);
}

TDUserDefinedTagImp* WritableUserDefinedTag(const TD& type) {
  TDImp* imp = type.GetImp();
  if (imp == nullptr || imp->IsUserDefinedTag() == 0 || imp->IsReadOnlyTD() != 0) return nullptr;
  return static_cast<TDUserDefinedTagImp*>(imp);
}

}  // namespace

// --- TDTagBaseImp --------------------------------------------------------------------------------

int32_t TDTagBaseImp::ComputeHashValue() const {
  // Each part added is also one that IsSameAs compares; the additions are unsigned, so they wrap
  // instead of overflowing.
  uint32_t hash = static_cast<uint32_t>(TDStringBaseImp::ComputeHashValue());
  hash += static_cast<uint32_t>(tagType_);
  hash += ContextBits(GetContext());
  hash += HashUserData(GetUserData());
  return static_cast<int32_t>(hash);
}

int32_t TDTagBaseImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (TDStringBaseImp::IsSameAs(other) == 0) return 0;
  const TDTagBaseImp* that = AsTag(&other);
  // A plain tag and a user-defined one are never the same, even with equal kind, context and user
  // data.
  if (that == nullptr || IsUserDefinedTag() != other.IsUserDefinedTag()) return 0;
  return tagType_ == that->tagType_ && GetContext() == that->GetContext() &&
                 IsSameUserData(GetUserData(), that->GetUserData())
             ? 1
             : 0;
}

int32_t TDTagBaseImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDStringBaseImp::MemberCloneOrCheckOut(target);
  // The tag members are copied only once the base has copied the string part; the cast takes
  // target to hold a tag descriptor by then.
  return status != kStatusNoError ? status : CopyOwnMembersInto(static_cast<TDTagBaseImp&>(*target));
}

int32_t TDTagBaseImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDStringBaseImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyOwnMembersInto(static_cast<TDTagBaseImp&>(*target));
}

// The kind is copied directly, bypassing SetTagType's class check; user data goes through
// SetUserData, whose status is the result, so running out of memory there fails the whole clone or
// check-in.
int32_t TDTagBaseImp::CopyOwnMembersInto(TDTagBaseImp& copy) const {
  copy.tagType_ = tagType_;
  copy.SetContext(GetContext());
  return copy.SetUserData(GetUserData());
}

// The copy is built before the current user data is touched, so on failure the old data and hash
// stay as they were.
int32_t TDTagBaseImp::SetUserData(const KoVariant* userData) {
  KoVariantPtr copy;
  if (const int32_t status = CopyUserData(userData, &copy); status != kStatusNoError) return status;
  AdoptUserData(std::move(copy));
  return kStatusNoError;
}

void TDTagBaseImp::AdoptUserData(KoVariantPtr userData) {
  // An empty variant is stored as null, so empty and absent user data compare and hash alike
  // (HashUserData gives 0 for null).
  if (userData != nullptr && userData->IsEmpty()) userData.reset();
  userData_ = std::move(userData);
  ClearHashValid();
}

void TDTagBaseImp::SetContext(const KoContext* context) {
  // A release store, so a thread that loads the pointer with acquire order also sees what was
  // written before it.
  context_.store(context, std::memory_order_release);
  ClearHashValid();
}

int32_t TDTagBaseImp::SetTagType(TagType tagType) {
  // The user-defined kind has a class of its own, which a plain tag has no room for.
  if ((tagType == kTagTypeUserDefined) != (IsUserDefinedTag() != 0)) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Illegal SetTagType setting!");
    return kStatusBadArgument;
  }
  tagType_ = tagType;
  ClearHashValid();
  return kStatusNoError;
}

void TDTagBaseImp::PrintDebugStr(const uint8_t* prefix) const {
  TDStringBaseImp::PrintDebugStr(prefix);
  const std::string text = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "tagType = " + std::to_string(tagType_));
  (VELLUM_DEBUG(0) << text << "context = ").Append(static_cast<const void*>(GetContext())).Process();
}

// Bits for converting source data into this tag. Another tag matches on equal kind, or on the two
// convertible kinds with a conversion bit; a plain string or substring is accepted with its own
// bit; a Tallis refnum only for the Tallis kind; anything else is incompatible. The third argument
// is not used.
int32_t TDTagBaseImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  int32_t result = 0;
  const TDTagBaseImp* tag = AsTag(source);
  if (tag != nullptr) {
    if (tag->tagType_ != tagType_) {
      const bool convertible = (tagType_ == kTagTypeConvertibleA && tag->tagType_ == kTagTypeConvertibleB) ||
                               (tagType_ == kTagTypeConvertibleB && tag->tagType_ == kTagTypeConvertibleA);
      if (!convertible) return kCmpIncompatible;
      result |= kCmpNeedsConversion;
    }
  } else if (source->IsStringOnly() != 0) {
    result |= kCmpStringMeetsTag;
  } else if (source->IsSubStringOnly() != 0) {
    result |= kCmpSubStringMeetsTag;
  } else if (tagType_ == kTagTypeTallis && source->IsTallisRef() != 0) {
    // Returns before the bound and user-data steps, since a refnum has no bound word; with the
    // report-loss flag the conversion is also marked as possibly losing information.
    return (flags & kCmpFlagReportLoss) != 0 ? (kCmpMayLoseInformation | kCmpNeedsConversion) : kCmpNeedsConversion;
  } else {
    return kCmpIncompatible;
  }
  // BoundOfStringBase gives -1 for a source that is not string-base.
  result |= StringBoundCmpBits(GetBound(), BoundOfStringBase(source), flags);
  // Strings and substrings carry no user data, so for them the result stands here; so it does for
  // two tags whose user data match, both absent included.
  if (tag == nullptr || IsSameUserData(GetUserData(), tag->GetUserData())) return result;
  // Exact comparisons see any difference. Otherwise the host, which knows what its user data mean,
  // decides, but only when nothing else already stands in the way.
  if ((flags & kCmpFlagCompareNames) != 0) return result | kCmpNeedsConversion;
  if ((result & kCmpBitsBeforeUserData) != 0) return result;
  const TagComparisonFunc compare = gComparisonFunc.load();
  if (compare == nullptr) return result | kCmpNeedsConversion;
  int32_t bits = 0;
  const TDR self(TDImpPtr(const_cast<TDTagBaseImp*>(this)), 1);
  // A failing judge makes the pair incompatible; otherwise the bits it set are merged into the
  // result.
  if (compare(self, GetUserData(), tag->GetUserData(), GetContext(), tag->GetContext(), &bits) != kStatusNoError)
    return result | kCmpIncompatible;
  return result | bits;
}

// Order: bound (from the base), then kind, then user data, then context address; a non-tag with an
// equal bound sorts as equal. std::less gives a total order over pointers, which the built-in <
// does not promise.
int32_t TDTagBaseImp::CompareForSorting(const TDImp* other) const {
  const int32_t byBound = TDStringBaseImp::CompareForSorting(other);
  if (byBound != 0) return byBound;
  const TDTagBaseImp* that = AsTag(other);
  if (that == nullptr) return 0;
  if (tagType_ != that->tagType_) return tagType_ < that->tagType_ ? -1 : 1;
  if (const int32_t byUserData = CompareUserData(GetUserData(), that->GetUserData()); byUserData != 0)
    return byUserData;
  const KoContext* mine = GetContext();
  const KoContext* theirs = that->GetContext();
  if (mine == theirs) return 0;
  return std::less<const KoContext*>()(mine, theirs) ? -1 : 1;
}

// --- TDTagImp ------------------------------------------------------------------------------------

TDImpPtr TDTagImp::NewInstance() const { return MakeCounted<TDTagImp>(); }

// --- TDUserDefinedTagImp -------------------------------------------------------------------------

TDImpPtr TDUserDefinedTagImp::NewInstance() const { return MakeCounted<TDUserDefinedTagImp>(); }

int32_t TDUserDefinedTagImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDTagBaseImp::ComputeHashValue());
  hash += tagClass_ ? static_cast<uint32_t>(GetPStrHashValue(tagClass_.get())) : 1u;
  return static_cast<int32_t>(hash);
}

int32_t TDUserDefinedTagImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  if (TDTagBaseImp::IsSameAs(other) == 0) return 0;
  const TDUserDefinedTagImp* that = AsUserDefinedTag(&other);
  // Reached only after the tag test, so classes are compared only between two user-defined tags;
  // absent classes on both sides count as the same.
  return that != nullptr && CompareClasses(GetTagClass(), that->GetTagClass()) == 0 ? 1 : 0;
}

int32_t TDUserDefinedTagImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDTagBaseImp::MemberCloneOrCheckOut(target);
  if (status != kStatusNoError) return status;
  const uint8_t* tagClass = GetTagClass();
  // The class is copied into a new block of the target's own, not shared with this descriptor.
  return static_cast<TDUserDefinedTagImp&>(*target).SetTagClass(PStrBuf(tagClass), PStrLen(tagClass));
}

int32_t TDUserDefinedTagImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDTagBaseImp::MemberCheckIn(target);
  if (status != kStatusNoError) return status;
  const uint8_t* tagClass = GetTagClass();
  return static_cast<TDUserDefinedTagImp&>(*target).SetTagClass(PStrBuf(tagClass), PStrLen(tagClass));
}

int32_t TDUserDefinedTagImp::SetTagClass(const uint8_t* bytes, size_t length) {
  // The hash is cleared first so every path, clearing included, invalidates it. Null or empty
  // input removes the class, so an empty class is never stored; 300 bytes keep their first 255, in
  // a 256-byte block whose first byte is 255.
  ClearHashValid();
  if (length == 0 || bytes == nullptr) {
    tagClass_.reset();
    return kStatusNoError;
  }
  length = std::min(length, kMaxClassLength);
  UPtr block = nullptr;
  // On allocation failure the old class is kept, though hash-valid is already cleared.
  if (DSNewPtr(length + 1, &block) != kStatusNoError) return kStatusOutOfMemory;
  block[0] = static_cast<uint8_t>(length);
  std::memcpy(block + 1, bytes, length);
  tagClass_.reset(block);
  return kStatusNoError;
}

void TDUserDefinedTagImp::PrintDebugStr(const uint8_t* prefix) const {
  TDTagBaseImp::PrintDebugStr(prefix);
  (VELLUM_DEBUG(0) << PrefixText(prefix) << "tagClass = ").AppendPStr(GetTagClass()).Process();
}

int32_t TDUserDefinedTagImp::CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const {
  if (const TDUserDefinedTagImp* that = AsUserDefinedTag(source)) {
    // Two user-defined tags with different classes are incompatible before any kind, bound or
    // user-data check; with any other source the base decides.
    if (CompareClasses(GetTagClass(), that->GetTagClass()) != 0) return kCmpIncompatible;
  }
  return TDTagBaseImp::CmpTD(source, flags, bitsSoFar);
}

int32_t TDUserDefinedTagImp::CompareForSorting(const TDImp* other) const {
  const int32_t byTag = TDTagBaseImp::CompareForSorting(other);
  if (byTag != 0) return byTag;
  const TDUserDefinedTagImp* that = AsUserDefinedTag(other);
  if (that == nullptr) return 0;
  // After the tag order, a tag without a class sorts before one with a class; two classes then
  // order by PStrCmp, clamped to -1, 0 or 1.
  const int32_t presence = (tagClass_ ? 1 : 0) - (that->tagClass_ ? 1 : 0);
  if (presence != 0) return presence;
  const int32_t order = CompareClasses(GetTagClass(), that->GetTagClass());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// --- shared default and handles ------------------------------------------------------------------

const TDR& GetTagTD() {
  static GlobalTypeEntry entry;
  // One shared default plain tag, built on first use; it is the default getter registered for the
  // Tag code at load.
  return SharedGlobalType(entry, [] { return TDImpPtr(MakeCounted<TDTagImp>()); });
}

// Null when naming runs out of memory; a null or empty name gives an unnamed tag. Any kind but the
// user-defined one yields a plain tag, whose constructor takes the kind without SetTagType's
// check, and tagClass is then ignored; a failed class allocation drops the whole user-defined tag.
TDImpPtr vellum::detail::NewTag(const uint8_t* name, int32_t bound, TagType tagType, const uint8_t* tagClass) {
  bool failed = false;
  TDNameImpPtr label = MakeNameFromCStr(name, &failed);
  if (failed) return TDImpPtr();
  if (tagType != kTagTypeUserDefined) return TDImpPtr(MakeCounted<TDTagImp>(label, TDTypedefImpPtr(), bound, tagType));
  auto tag = MakeCounted<TDUserDefinedTagImp>(label, TDTypedefImpPtr(), bound);
  if (!tag || tag->SetTagClass(PStrBuf(tagClass), PStrLen(tagClass)) != kStatusNoError) return TDImpPtr();
  return TDImpPtr(tag);
}

bool TagBaseKind::Admit(const TDImp& type) { return type.IsTag() != 0; }
// Admits user-defined tags as well as plain ones, by the same test as TagBaseKind.
bool TagKind::Admit(const TDImp& type) { return type.IsTag() != 0; }
TDImpPtr TagKind::New(const uint8_t* name) {
  return vellum::detail::NewTag(name, vellum::bound::kVariable, kTagTypeDefault, nullptr);
}
bool UserDefinedTagKind::Admit(const TDImp& type) { return type.IsUserDefinedTag() != 0; }
TDImpPtr UserDefinedTagKind::New(const uint8_t* name) {
  return vellum::detail::NewTag(name, vellum::bound::kVariable, kTagTypeUserDefined, nullptr);
}

TagType TDRTagBase::GetTagType() const {
  const TDTagBaseImp* tag = AsTag(GetImp());
  // 0 for a handle that holds no tag; it lies below kFirstTagType, so it is never a valid kind.
  return tag != nullptr ? tag->GetTagType() : 0;
}

void TDRTagBase::SetComparisonFunc(TagComparisonFunc func) {
  // An atomic exchange, so a concurrent CmpTD sees either the old judge or the new one; replacing
  // one judge with another is reported but allowed, and null removes it.
  const TagComparisonFunc old = gComparisonFunc.exchange(func);
  if (old != nullptr && func != nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Redefining comparison function in TDRTagBase::SetComparisonFunc");
  }
}

TagComparisonFunc TDRTagBase::GetComparisonFunc() { return gComparisonFunc.load(); }

const KoVariant* TDRTagBase::GetUserData() const {
  const TDTagBaseImp* tag = AsTag(GetImp());
  return tag != nullptr ? tag->GetUserData() : nullptr;
}

const KoVariant* TDWTagBase::GetUserData() const {
  const TDTagBaseImp* tag = AsTag(GetImp());
  return tag != nullptr ? tag->GetUserData() : nullptr;
}

int32_t TDWTagBase::SetUserData(const KoVariant* userData) {
  TDTagBaseImp* tag = WritableTag(*this);
  return tag != nullptr ? tag->SetUserData(userData) : kStatusNullHandle;
}

TagType TDWTagBase::GetTagType() const {
  const TDTagBaseImp* tag = AsTag(GetImp());
  return tag != nullptr ? tag->GetTagType() : 0;
}

int32_t TDWTagBase::SetTagType(TagType tagType) {
  TDTagBaseImp* tag = WritableTag(*this);
  return tag != nullptr ? tag->SetTagType(tagType) : kStatusNullHandle;
}

// The read handles pass each new descriptor through CheckInNew, while the TDW constructors below
// hold it as NewTag built it.
TDRTag::TDRTag(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewTag(name, bound, kTagTypeDefault, nullptr)), 1) {}
TDRTag::TDRTag(TagType tagType, const uint8_t* name)
    : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewTag(name, vellum::bound::kVariable, tagType, nullptr)),
               1) {}
TDRTag::TDRTag(int32_t bound, TagType tagType, const uint8_t* name)
    : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewTag(name, bound, tagType, nullptr)), 1) {}

TDWTag::TDWTag(const uint8_t* name, int32_t bound)
    : TDWTyped(vellum::detail::NewTag(name, bound, kTagTypeDefault, nullptr), 1) {}
TDWTag::TDWTag(TagType tagType, const uint8_t* name)
    : TDWTyped(vellum::detail::NewTag(name, vellum::bound::kVariable, tagType, nullptr), 1) {}
TDWTag::TDWTag(int32_t bound, TagType tagType, const uint8_t* name)
    : TDWTyped(vellum::detail::NewTag(name, bound, tagType, nullptr), 1) {}

TDRUserDefinedTag::TDRUserDefinedTag(const uint8_t* name, int32_t bound)
    : TDRTyped(vellum::detail::CheckInNew(vellum::detail::NewTag(name, bound, kTagTypeUserDefined, nullptr)), 1) {}
// An unnamed user-defined tag of variable bound with the given class; an empty class leaves it
// without one.
TDRUserDefinedTag::TDRUserDefinedTag(const uint8_t* tagClassPStr)
    : TDRTyped(vellum::detail::CheckInNew(
                   vellum::detail::NewTag(nullptr, vellum::bound::kVariable, kTagTypeUserDefined, tagClassPStr)),
               1) {}

int32_t TDRUserDefinedTag::HasTagClass() const {
  const TDUserDefinedTagImp* tag = AsUserDefinedTag(GetImp());
  return tag != nullptr && tag->GetTagClass() != nullptr ? 1 : 0;
}

const uint8_t* TDRUserDefinedTag::GetTagClass() const {
  const TDUserDefinedTagImp* tag = AsUserDefinedTag(GetImp());
  // Never null: a tag without a class, or a handle holding no user-defined tag, gives the empty
  // string, so HasTagClass is the test for presence.
  return tag != nullptr && tag->GetTagClass() != nullptr ? tag->GetTagClass() : EmptyPStr();
}

TDWUserDefinedTag::TDWUserDefinedTag(const uint8_t* name, int32_t bound)
    : TDWTyped(vellum::detail::NewTag(name, bound, kTagTypeUserDefined, nullptr), 1) {}
TDWUserDefinedTag::TDWUserDefinedTag(const uint8_t* tagClassPStr)
    : TDWTyped(vellum::detail::NewTag(nullptr, vellum::bound::kVariable, kTagTypeUserDefined, tagClassPStr), 1) {}

int32_t TDWUserDefinedTag::HasTagClass() const {
  const TDUserDefinedTagImp* tag = AsUserDefinedTag(GetImp());
  return tag != nullptr && tag->GetTagClass() != nullptr ? 1 : 0;
}

const uint8_t* TDWUserDefinedTag::GetTagClass() const {
  const TDUserDefinedTagImp* tag = AsUserDefinedTag(GetImp());
  return tag != nullptr && tag->GetTagClass() != nullptr ? tag->GetTagClass() : EmptyPStr();
}

int32_t TDWUserDefinedTag::SetTagClass(const uint8_t* tagClassPStr) {
  TDUserDefinedTagImp* tag = WritableUserDefinedTag(*this);
  if (tag == nullptr) return kStatusNullHandle;
  return tag->SetTagClass(PStrBuf(tagClassPStr), PStrLen(tagClassPStr));
}

int32_t TDWUserDefinedTag::SetTagClassCStr(const uint8_t* tagClassCStr) {
  TDUserDefinedTagImp* tag = WritableUserDefinedTag(*this);
  if (tag == nullptr) return kStatusNullHandle;
  // Takes a zero-terminated class; a null or empty text clears the class, and more than 255 bytes
  // are cut by SetTagClass.
  const size_t length = tagClassCStr != nullptr ? std::strlen(reinterpret_cast<const char*>(tagClassCStr)) : 0;
  return tag->SetTagClass(tagClassCStr, length);
}

// --- type strings ----------------------------------------------------------------------------------

namespace {

// How deep variant reads (user data, variants in data) are nested on this thread: each holds a
// type string of its own, so they share one limit however they nest.
thread_local uint32_t gUserDataDepth = 0;

}  // namespace

int32_t CopyUserData(const KoVariant* userData, KoVariantPtr* copy) {
  // *copy is cleared first, so on every failure the caller holds null; empty input also yields
  // null, matching AdoptUserData's rule.
  copy->reset();
  if (userData == nullptr || userData->IsEmpty()) return kStatusNoError;
  KoVariantPtr made(KoVariant::Create());
  if (made == nullptr) return kStatusOutOfMemory;
  if (const int32_t status = made->SetContents(*userData, 0, nullptr, 0); status != kStatusNoError) return status;
  *copy = std::move(made);
  return kStatusNoError;
}

// The variant order alone would take a named type for its unnamed twin, and interning must not
// merge descriptors whose user data differ in that way: the types are compared by identity too.
bool IsSameUserData(const KoVariant* a, const KoVariant* b) {
  // Null equals only null.
  if (a == nullptr || b == nullptr) return a == b;
  if (!(a->GetType() == b->GetType()) || KoVariant::Compare(*a, *b, false, 0, 1) != 0) return false;
  // Attributes are compared in step and recursively by the same rule, so a named type inside an
  // attribute is told from its unnamed twin too.
  for (auto x = a->GetAttrMapBegin(), y = b->GetAttrMapBegin(); x != a->GetAttrMapEnd(); ++x, ++y) {
    if (!IsSameUserData(x->second.get(), y->second.get())) return false;
  }
  return true;
}

int32_t CompareUserData(const KoVariant* a, const KoVariant* b) {
  // Absent sorts before present: null against non-null gives -1, non-null against null 1, both
  // null 0.
  if (a == nullptr || b == nullptr) return (a != nullptr ? 1 : 0) - (b != nullptr ? 1 : 0);
  const int32_t order = KoVariant::Compare(*a, *b, false, 0, 1);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

uint32_t HashUserData(const KoVariant* userData) { return userData != nullptr ? userData->ComputeHashValue() : 0; }

int32_t WriteUserData(TDDataWriter* writer, const KoVariant* userData) {
  // The result is the writer's error state after flattening, not anything the flatten call
  // returns.
  KoVariantFlatten(userData, writer);
  return writer->GetError();
}

int32_t ReadUserData(TDDataReader* reader, const char* owner, KoVariantPtr* userData) {
  userData->reset();
  KoVariantPtr read(KoVariant::Create());
  // On any failure the error is left on the reader (the variant's status only if the reader had
  // none), and that reader error is returned, so later reads see it too. An empty variant read
  // back leaves *userData null.
  int32_t status = read == nullptr ? kStatusOutOfMemory : read->UnFlatten(reader, 0);
  if (status == kStatusNoError) status = reader->GetError();
  if (status != kStatusNoError) {
    if (reader->GetError() == kStatusNoError) reader->SetError(status);
    (VELLUM_DEBUG(2) << "The user data of a " << owner << " could not be read: status " << reader->GetError())
        .Process();
    return reader->GetError();
  }
  if (!read->IsEmpty()) *userData = std::move(read);
  return kStatusNoError;
}

bool EnterVariantNesting() {
  // Refuses at kMaxTypeNestingDepth without counting up; each true must be matched by one
  // LeaveVariantNesting, or the thread's count stays raised.
  if (gUserDataDepth >= kMaxTypeNestingDepth) return false;
  ++gUserDataDepth;
  return true;
}

void LeaveVariantNesting() { --gUserDataDepth; }

// Tests for room without entering.
bool VariantNestingHasRoom() { return gUserDataDepth < kMaxTypeNestingDepth; }

int32_t TDTagBaseImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // Layout: bound word (32 bits) and kind (16 bits), exactly what TagFactory::CreateTD reads, then
  // user data only for versions that carry it.
  writer->WriteI32(GetBound());
  writer->WriteU16(static_cast<uint16_t>(tagType_));
  if (TagCarriesUserData(writer->GetVersion())) return WriteUserData(writer, GetUserData());
  return writer->GetError();
}

int32_t TDTagBaseImp::ConstructTD(TDDataReader* reader) {
  if (TagCarriesUserData(reader->GetVersion())) {
    KoVariantPtr userData;
    if (const int32_t status = ReadUserData(reader, "tag", &userData); status != kStatusNoError) return status;
    AdoptUserData(std::move(userData));
  }
  // The context always comes from the reader, even for versions without user data, and is part of
  // the tag's identity in IsSameAs and the hash.
  SetContext(reader->GetContext());
  return reader->GetError();
}

int32_t TDUserDefinedTagImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (const int32_t status = TDTagBaseImp::FlattenTDPartsForSaving(writer); status != kStatusNoError) return status;
  // The class follows only from kTagClassVersion on. A class of length 4 writes 5 bytes, an odd
  // count, so one zero byte pads it to 6; length 5 writes 6 and gets no pad. The pad rule treats a
  // null class as length 0.
  if (writer->GetVersion() < kTagClassVersion) return writer->GetError();
  const uint8_t* tagClass = GetTagClass();
  writer->WritePStr(tagClass);
  if (((tagClass != nullptr ? tagClass[0] : 0) + 1) % 2 != 0) writer->WriteU8(0);
  return writer->GetError();
}

int32_t TDUserDefinedTagImp::ConstructTD(TDDataReader* reader) {
  if (const int32_t status = TDTagBaseImp::ConstructTD(reader); status != kStatusNoError) return status;
  if (reader->GetVersion() < kTagClassVersion) return kStatusNoError;
  // Zeroed and 256 bytes, room for one length byte and up to 255 class bytes.
  uint8_t tagClass[256] = {};
  if (const int32_t status = reader->ReadPStr(tagClass); status != kStatusNoError) return status;
  // Mirrors the writer's pad: after an odd total (length byte plus class) one byte is skipped.
  if ((tagClass[0] + 1) % 2 != 0) reader->Skip(1);
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  // Goes through SetTagClass, so an empty class read back leaves the tag without one.
  return SetTagClass(tagClass + 1, tagClass[0]);
}
