// Object-manager identifiers: the base, the basic, container, object and IO classes, their
// interning, saved parts, the factory table by kind and the identifier handles.
#include "source/families/TDOMId.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "runtime/DebugStream.h"
#include "source/model/CoreTDTable.h"
#include "source/streams/KoCMutate.h"

VELLUM_DIAGNOSTIC_MODULE("TDOMId");

namespace {

// An object reference's class ID 122 had another number in versions before this one.
constexpr uint32_t kKoObjClassRenumberVersion = 0x08206014;
// The number saved for class ID 122 in streams older than kKoObjClassRenumberVersion. FlattenParts
// writes it for such versions, and UnFlattenParts maps it back only when reading such a stream.
constexpr uint16_t kOldClassID122 = 0x4055;
constexpr int16_t kRenumberedClassID = 122;
// The class ID written for a class the target version does not have.
constexpr uint16_t kUnknownClassID = 3;
// IO identifiers save their tag descriptor from this version on, but for the branch below.
constexpr uint32_t kIOTagVersion = 0x08208004;
// Versions in the half-open range [kIOTagGapFirst, kIOTagGapEnd) save no tag descriptor, even
// though they are at or after kIOTagVersion; both flatten and unflatten test the same range.
constexpr uint32_t kIOTagGapFirst = 0x08212000;
constexpr uint32_t kIOTagGapEnd = 0x08502032;
// For versions before this change, only a user-defined identifier with a user-defined tag saves it.
constexpr uint32_t kIOTagUserDefinedOnlyVersion = 0x08604014;

// A function-local static is built on first use, so registrations run from other files'
// initializers find the table ready. std::mutex has a constexpr constructor, so gFactoriesMutex is
// ready before them too.
std::array<TDOMIdFactory*, kRefnumKindLimit>& Factories() {
  // Zero-initialized: a kind with no registered factory holds null, and NewOMId returns an empty
  // pointer for it.
  static std::array<TDOMIdFactory*, kRefnumKindLimit> factories{};
  return factories;
}
std::mutex gFactoriesMutex;

// One factory per class, each registered for the kinds whose identifier it makes.
SimpleOMIdFactory<TDBasicOMIdImp> gBasicFactory;
SimpleOMIdFactory<TDContainerOMIdImp> gContainerFactory;
SimpleOMIdFactory<TDKoObjOMIdImp> gKoObjFactory;
SimpleOMIdFactory<TDIOOMIdImp> gIOFactory;
SimpleOMIdFactory<TDUserDefinedOMIdImp> gUserDefinedFactory;

// Runs during static initialization and registers 15 kinds for the basic class, 6 for containers,
// 3 each for IO and user-defined, and RefnumKind::KoObj for object references. Registering a kind
// again replaces the earlier factory.
const bool gRegistered = [] {
  for (const uint16_t kind : {0, 2, 3, 4, 5, 9, 13, 16, 19, 31, 34, 35, 36, 37, 38})
    RegisterOMIdFactory(kind, &gBasicFactory);
  for (const uint16_t kind : {1, 17, 18, 25, 32, 33}) RegisterOMIdFactory(kind, &gContainerFactory);
  RegisterOMIdFactory(static_cast<uint16_t>(RefnumKind::KoObj), &gKoObjFactory);
  for (const uint16_t kind : {11, 14, 27}) RegisterOMIdFactory(kind, &gIOFactory);
  for (const uint16_t kind : {20, 21, 29}) RegisterOMIdFactory(kind, &gUserDefinedFactory);
  return true;
}();

// Folds a difference to -1, 0 or 1 so memcmp results and class differences give the same order
// values as the explicit comparisons.
int32_t Sign(int64_t difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Clips to 255 bytes so the length fits the one-byte prefix WriteEvenPStr writes; a 300-byte name
// keeps its first 255 bytes.
std::string Clipped(std::string text) {
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace

TDOMIdFactory::~TDOMIdFactory() = default;

// An out-of-range kind is reported at level 2 and ignored. A second factory for the same kind is
// reported at level 1 but still replaces the first, so the last registration wins.
void RegisterOMIdFactory(uint16_t kind, TDOMIdFactory* factory) {
  if (kind >= kRefnumKindLimit) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Registering an invalid OMId factory");
    return;
  }
  std::lock_guard lock(gFactoriesMutex);
  if (Factories()[kind] != nullptr) DebugReport(kDiagnosticModule, __LINE__, 1, "Reregistering a OMId factory");
  Factories()[kind] = factory;
}

// Holds the lock only while reading the slot; Create runs unlocked. An out-of-range or
// unregistered kind gives an empty pointer.
TDOMIdImpPtr NewOMId(uint16_t kind) {
  if (kind >= kRefnumKindLimit) return TDOMIdImpPtr();
  TDOMIdFactory* factory = nullptr;
  {
    std::lock_guard lock(gFactoriesMutex);
    factory = Factories()[kind];
  }
  return factory != nullptr ? factory->Create(kind) : TDOMIdImpPtr();
}

// --- helpers shared by the identifier classes ------------------------------------------------

bool SameTD(const TDImpPtr& a, const TDImpPtr& b) {
  // Pointer identity first, which also makes two nulls equal; one null and one set pointer are
  // unequal.
  if (a.get() == b.get()) return true;
  return a && b && a->IsSameAs(*b) != 0;
}

// A missing descriptor adds 0, so the sums below hash an empty element like a zero-hash one.
int32_t HashTD(const TDImpPtr& type) { return type ? type->GetHashValue() : 0; }

int32_t CopyMemberTD(const TDImpPtr& from, TDImpPtr* to, bool checkIn) {
  // Releasing the target first means a null source leaves it empty with no error. A non-null
  // source that yields an empty copy is reported as out of memory.
  to->Free();
  if (!from) return kStatusNoError;
  *to = checkIn ? from->CheckIn() : from->CloneOrCheckOut();
  return *to ? kStatusNoError : kStatusOutOfMemory;
}

int32_t WriteTDReference(TDDataWriter* writer, const TDImpPtr& type) {
  // The type must already have an index in the writer's save table. A null type or a negative
  // index records kStatusNullHandle on the writer as well as returning it.
  const int32_t index = type ? writer->GetSaveTableIndex(type.get()) : -1;
  if (index < 0) {
    writer->SetError(kStatusNullHandle);
    return kStatusNullHandle;
  }
  return writer->WriteVariableSizeField(index);
}

TDImpPtr ReadTDReference(TDDataReader* reader) {
  TDImpPtr type = reader->RetrieveTDFromLoadTable();
  // An empty result with no recorded error is marked corrupt, so callers can return
  // reader->GetError() after an empty result and get a nonzero status.
  if (!type && reader->GetError() == kStatusNoError) reader->SetError(kStatusCorruptData);
  return type;
}

// Writes a length byte, the bytes, and a zero pad when the total is odd. "ab" gives 1+2=3 bytes
// plus a pad, making 4; "abc" gives exactly 4 with no pad.
void WriteEvenPStr(TDDataWriter* writer, const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  writer->WriteU8(static_cast<uint8_t>(length));
  writer->WriteBytes(text.data(), length);
  if ((length + 1) % 2 != 0) writer->WriteU8(0);
}

int32_t ReadEvenPStr(TDDataReader* reader, std::string* text) {
  // 256 bytes hold the length byte plus up to 255 text bytes; bytes[0] is the length, and the pad
  // is skipped on the same parity rule WriteEvenPStr uses.
  uint8_t bytes[256] = {};
  if (const int32_t status = reader->ReadPStr(bytes); status != kStatusNoError) return status;
  if ((bytes[0] + 1) % 2 != 0) reader->Skip(1);
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  text->assign(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
  return kStatusNoError;
}

// Orders by length first, then bytewise, so "zz" sorts before "aaa".
int32_t CompareTexts(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(std::memcmp(a.data(), b.data(), a.size()));
}

// --- the base ----------------------------------------------------------------------------------

TDOMIdImp::~TDOMIdImp() = default;

// Squares the kind in unsigned arithmetic so large values wrap; kind 5 hashes to 25.
int32_t TDOMIdImp::ComputeHashValue() const {
  const uint32_t type = objectType_;
  return static_cast<int32_t>(type * type);
}

int32_t TDOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (this == &other) return 1;
  // Differing valid hashes reject at once. Subclasses static_cast `other` to their own class only
  // after this returns 1, which needs equal GetClass() values.
  if (IsHashValid() && other.IsHashValid() && GetHashValue() != other.GetHashValue()) return 0;
  return objectType_ == other.objectType_ && GetClass() == other.GetClass() ? 1 : 0;
}

int32_t TDOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (objectType_ != other.objectType_) return objectType_ < other.objectType_ ? -1 : 1;
  return Sign(static_cast<int>(GetClass()) - static_cast<int>(other.GetClass()));
}

// Copies objectRef_ only; the kind is not copied because NewInstance already builds the copy with
// GetObjectType().
int32_t TDOMIdImp::CopyMembersInto(TDOMIdImp& target, bool) const {
  target.objectRef_ = objectRef_;
  return kStatusNoError;
}

void TDOMIdImp::ForEachTD(void (*)(const TDImpPtr&, void*), void*) const {}

int32_t TDOMIdImp::FlattenParts(TDDataWriter* writer) const { return writer->GetError(); }

int32_t TDOMIdImp::UnFlattenParts(TDDataReader* reader) { return reader->GetError(); }

void TDOMIdImp::PrintDebugStr(const uint8_t* prefix) const {
  DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "omid kind = " + std::to_string(objectType_));
}

// An interned identifier returns itself. Otherwise an equal dictionary entry is returned, or else
// a copy with checked-in members is inserted; any failure gives an empty pointer.
TDOMIdImpPtr TDOMIdImp::CheckIn() const {
  if (IsInterned()) return TDOMIdImpPtr(const_cast<TDOMIdImp*>(this));
  OMIdDictionary& dictionary = TheOMIdDictionary();
  if (TDOMIdImpPtr hit = dictionary.Find(*this)) return hit;
  TDOMIdImpPtr copy = NewInstance();
  if (!copy || CopyMembersInto(*copy, true) != kStatusNoError) return TDOMIdImpPtr();
  if (dictionary.Insert(copy) != kStatusNoError) return TDOMIdImpPtr();
  return copy;
}

// Makes a fresh copy with cloned or checked-out members that is never entered into the dictionary.
TDOMIdImpPtr TDOMIdImp::CloneOrCheckOut() const {
  TDOMIdImpPtr copy = NewInstance();
  if (!copy || CopyMembersInto(*copy, false) != kStatusNoError) return TDOMIdImpPtr();
  return copy;
}

TDOMIdImpPtr TDBasicOMIdImp::NewInstance() const { return MakeCounted<TDBasicOMIdImp>(GetObjectType()); }

// --- container and object identifiers ------------------------------------------------------------

int32_t TDContainerOMIdBaseImp::ComputeHashValue() const {
  // The base hash plus the element's hash, added unsigned so overflow wraps.
  return static_cast<int32_t>(static_cast<uint32_t>(TDOMIdImp::ComputeHashValue()) +
                              static_cast<uint32_t>(HashTD(element_)));
}

int32_t TDContainerOMIdBaseImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDOMIdImp::IsSameAs(other) == 0) return 0;
  // The cast is valid because the base check has already matched the class.
  return SameTD(element_, static_cast<const TDContainerOMIdBaseImp&>(other).element_) ? 1 : 0;
}

int32_t TDContainerOMIdBaseImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDOMIdImp::CompareForSorting(other); order != 0) return order;
  return CompareEltsForSorting(element_.get(), static_cast<const TDContainerOMIdBaseImp&>(other).element_.get());
}

int32_t TDContainerOMIdBaseImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  TDOMIdImp::CopyMembersInto(target, checkIn);
  // The element is about to change, so any hash copied along with the target's state is marked
  // stale.
  target.ClearHashValid();
  return CopyMemberTD(element_, &static_cast<TDContainerOMIdBaseImp&>(target).element_, checkIn);
}

void TDContainerOMIdBaseImp::ForEachTD(void (*fn)(const TDImpPtr&, void*), void* context) const {
  if (element_) fn(element_, context);
}

int32_t TDContainerOMIdBaseImp::FlattenParts(TDDataWriter* writer) const {
  // A U16 presence flag, then the element's save-table index; UnFlattenParts reads them in this
  // order.
  writer->WriteU16(element_ ? 1 : 0);
  if (element_) return WriteTDReference(writer, element_);
  return writer->GetError();
}

int32_t TDContainerOMIdBaseImp::UnFlattenParts(TDDataReader* reader) {
  uint16_t present = 0;
  if (const int32_t status = reader->ReadU16(&present); status != kStatusNoError) return status;
  // A zero flag leaves any element already set unchanged.
  if (present == 0) return kStatusNoError;
  TDImpPtr element = ReadTDReference(reader);
  if (!element) return reader->GetError();
  SetElt(element);
  return kStatusNoError;
}

void TDContainerOMIdBaseImp::PrintDebugStr(const uint8_t* prefix) const {
  TDOMIdImp::PrintDebugStr(prefix);
  if (element_) element_->PrintDebugStr(prefix);
}

// Clears hash-valid so the next hash includes the new element.
void TDContainerOMIdBaseImp::SetElt(const TDImpPtr& element) {
  element_ = element;
  ClearHashValid();
}

TDOMIdImpPtr TDContainerOMIdImp::NewInstance() const { return MakeCounted<TDContainerOMIdImp>(GetObjectType()); }

TDOMIdImpPtr TDKoObjOMIdImp::NewInstance() const { return MakeCounted<TDKoObjOMIdImp>(GetObjectType()); }

int32_t TDKoObjOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDContainerOMIdBaseImp::ComputeHashValue());
  // The class ID goes through uint16_t so a negative ID does not sign-extend; ID 122 adds 3782.
  hash += static_cast<uint32_t>(static_cast<uint16_t>(info.classID)) * 31u;
  hash += static_cast<uint32_t>(info.extClassType);
  hash += static_cast<uint32_t>(info.extClassName.NumElts()) * 7u + (info.isExtClass ? 1u : 0u);
  return static_cast<int32_t>(hash);
}

int32_t TDKoObjOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDContainerOMIdBaseImp::IsSameAs(other) == 0) return 0;
  const KoObjClassInfo& theirs = static_cast<const TDKoObjOMIdImp&>(other).info;
  return info.classID == theirs.classID && info.extClassType == theirs.extClassType &&
                 info.isExtClass == theirs.isExtClass && info.extClassName.Equal(theirs.extClassName)
             ? 1
             : 0;
}

int32_t TDKoObjOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDContainerOMIdBaseImp::CompareForSorting(other); order != 0) return order;
  const KoObjClassInfo& theirs = static_cast<const TDKoObjOMIdImp&>(other).info;
  if (info.classID != theirs.classID) return info.classID < theirs.classID ? -1 : 1;
  if (info.extClassType != theirs.extClassType) return info.extClassType < theirs.extClassType ? -1 : 1;
  // External classes sort after non-external ones.
  if (info.isExtClass != theirs.isExtClass) return info.isExtClass ? 1 : -1;
  return Sign(info.extClassName.Compare(theirs.extClassName));
}

int32_t TDKoObjOMIdImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  try {
    // The class info is copied before the inherited members, so a bad_alloc here returns before
    // anything else is copied.
    static_cast<TDKoObjOMIdImp&>(target).info = info;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return TDContainerOMIdBaseImp::CopyMembersInto(target, checkIn);
}

int32_t TDKoObjOMIdImp::FlattenParts(TDDataWriter* writer) const {
  if (const int32_t status = TDContainerOMIdBaseImp::FlattenParts(writer); status != kStatusNoError) return status;
  const uint32_t version = writer->GetVersion();
  auto classID = static_cast<uint16_t>(info.classID);
  // Class 122 is written under its old number for older targets. A class that the object manager
  // says the target version lacks is written as kUnknownClassID. The external flag below follows
  // the name being non-empty, not isExtClass.
  if (version < kKoObjClassRenumberVersion && info.classID == kRenumberedClassID) {
    classID = kOldClassID122;
  } else if (!GetKoObjectManager()->ClassExistsInVersion(info.classID, version)) {
    classID = kUnknownClassID;
  }
  writer->WriteU16(classID);
  if (info.extClassName.NumElts() > 0) {
    writer->WriteU16(1);
    writer->WriteI32(info.extClassType);
    info.extClassName.Flatten(writer);
  } else {
    writer->WriteU16(0);
  }
  return writer->GetError();
}

int32_t TDKoObjOMIdImp::UnFlattenParts(TDDataReader* reader) {
  if (const int32_t status = TDContainerOMIdBaseImp::UnFlattenParts(reader); status != kStatusNoError) return status;
  uint16_t classID = 0;
  uint16_t external = 0;
  // Both U16s are read before the single error check, so a failure in the first read is still
  // caught here.
  reader->ReadU16(&classID);
  reader->ReadU16(&external);
  if (reader->GetError() != kStatusNoError) return reader->GetError();
  info.classID = classID == kOldClassID122 && reader->GetVersion() < kKoObjClassRenumberVersion
                     ? kRenumberedClassID
                     : static_cast<int16_t>(classID);
  if (external != 0) {
    reader->ReadI32(&info.extClassType);
    if (const int32_t status = info.extClassName.UnFlatten(reader); status != kStatusNoError) return status;
  }
  // The external class type and name are read only when the flag is nonzero; isExtClass is then
  // derived from the name.
  KeepSavableExternalClass();
  return reader->GetError();
}

void TDKoObjOMIdImp::KeepSavableExternalClass() {
  // isExtClass follows whether the name is non-empty, and a non-external class gets type 0, so
  // hashing and comparison match an identifier read back from its saved form.
  info.isExtClass = info.extClassName.NumElts() > 0;
  if (!info.isExtClass) info.extClassType = 0;
  ClearHashValid();
}

// --- IO identifiers --------------------------------------------------------------------------------

int32_t TDIOBaseOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue()) + static_cast<uint32_t>(HashTD(tag_));
  // Folds each class-name byte in with multiplier 31 on top of the base and tag hashes.
  for (const char c : className_) hash = hash * 31u + static_cast<uint8_t>(c);
  return static_cast<int32_t>(hash);
}

int32_t TDIOBaseOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDOMIdImp::IsSameAs(other) == 0) return 0;
  const auto& theirs = static_cast<const TDIOBaseOMIdImp&>(other);
  return className_ == theirs.className_ && SameTD(tag_, theirs.tag_) ? 1 : 0;
}

int32_t TDIOBaseOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDOMIdImp::CompareForSorting(other); order != 0) return order;
  const auto& theirs = static_cast<const TDIOBaseOMIdImp&>(other);
  if (const int32_t order = CompareTexts(className_, theirs.className_); order != 0) return order;
  return CompareEltsForSorting(tag_.get(), theirs.tag_.get());
}

int32_t TDIOBaseOMIdImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  TDOMIdImp::CopyMembersInto(target, checkIn);
  auto& copy = static_cast<TDIOBaseOMIdImp&>(target);
  try {
    copy.className_ = className_;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  copy.ClearHashValid();
  return CopyMemberTD(tag_, &copy.tag_, checkIn);
}

void TDIOBaseOMIdImp::ForEachTD(void (*fn)(const TDImpPtr&, void*), void* context) const {
  if (tag_) fn(tag_, context);
}

int32_t TDIOBaseOMIdImp::FlattenParts(TDDataWriter* writer) const {
  WriteEvenPStr(writer, className_);
  const uint32_t version = writer->GetVersion();
  // The class name is always saved; the tag part appears only from kIOTagVersion on and outside
  // the gap range.
  if (version < kIOTagVersion || (version >= kIOTagGapFirst && version < kIOTagGapEnd)) return writer->GetError();
  bool writesTag = static_cast<bool>(tag_);
  if (writesTag && VersionShouldMutate(version, kIOTagUserDefinedOnlyVersion))
    writesTag = SavesTagForMutatedVersion();
  writer->WriteU16(writesTag ? 1 : 0);
  if (writesTag) return WriteTDReference(writer, tag_);
  return writer->GetError();
}

int32_t TDIOBaseOMIdImp::UnFlattenParts(TDDataReader* reader) {
  if (const int32_t status = ReadEvenPStr(reader, &className_); status != kStatusNoError) return status;
  ClearHashValid();
  const uint32_t version = reader->GetVersion();
  // These checks must match FlattenParts exactly, or the reader would expect a flag that was never
  // written.
  if (version < kIOTagVersion || (version >= kIOTagGapFirst && version < kIOTagGapEnd)) return kStatusNoError;
  uint16_t present = 0;
  if (const int32_t status = reader->ReadU16(&present); status != kStatusNoError) return status;
  if (present == 0) return kStatusNoError;
  TDImpPtr tag = ReadTDReference(reader);
  if (!tag) return reader->GetError();
  // A descriptor that is not a tag is reported, recorded as corrupt data and left unset.
  if (tag->IsTag() == 0) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "An IO identifier's tag descriptor is not a tag");
    reader->SetError(kStatusCorruptData);
    return kStatusCorruptData;
  }
  SetTagTD(tag);
  return kStatusNoError;
}

void TDIOBaseOMIdImp::PrintDebugStr(const uint8_t* prefix) const {
  TDOMIdImp::PrintDebugStr(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "class name = " + className_);
  if (tag_) tag_->PrintDebugStr(prefix);
}

void TDIOBaseOMIdImp::SetClassName(std::string name) {
  // Clipped so the name always fits WriteEvenPStr's one-byte length.
  className_ = Clipped(std::move(name));
  ClearHashValid();
}

void TDIOBaseOMIdImp::SetTagTD(const TDImpPtr& tag) {
  tag_ = tag;
  ClearHashValid();
}

TDOMIdImpPtr TDIOOMIdImp::NewInstance() const { return MakeCounted<TDIOOMIdImp>(GetObjectType()); }

TDOMIdImpPtr TDUserDefinedOMIdImp::NewInstance() const {
  return MakeCounted<TDUserDefinedOMIdImp>(GetObjectType());
}

int32_t TDUserDefinedOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDIOBaseOMIdImp::ComputeHashValue());
  // Folds the type-name bytes in with multiplier 37 over the IO hash.
  for (const char c : typeName_) hash = hash * 37u + static_cast<uint8_t>(c);
  return static_cast<int32_t>(hash);
}

int32_t TDUserDefinedOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDIOBaseOMIdImp::IsSameAs(other) == 0) return 0;
  return typeName_ == static_cast<const TDUserDefinedOMIdImp&>(other).typeName_ ? 1 : 0;
}

int32_t TDUserDefinedOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDIOBaseOMIdImp::CompareForSorting(other); order != 0) return order;
  return CompareTexts(typeName_, static_cast<const TDUserDefinedOMIdImp&>(other).typeName_);
}

int32_t TDUserDefinedOMIdImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  try {
    // The type name is copied before the IO members, so an allocation failure leaves those
    // uncopied.
    static_cast<TDUserDefinedOMIdImp&>(target).typeName_ = typeName_;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return TDIOBaseOMIdImp::CopyMembersInto(target, checkIn);
}

int32_t TDUserDefinedOMIdImp::FlattenParts(TDDataWriter* writer) const {
  if (const int32_t status = TDIOBaseOMIdImp::FlattenParts(writer); status != kStatusNoError) return status;
  // The type name follows all IO parts; UnFlattenParts reads it last in the same order.
  WriteEvenPStr(writer, typeName_);
  return writer->GetError();
}

int32_t TDUserDefinedOMIdImp::UnFlattenParts(TDDataReader* reader) {
  if (const int32_t status = TDIOBaseOMIdImp::UnFlattenParts(reader); status != kStatusNoError) return status;
  ClearHashValid();
  return ReadEvenPStr(reader, &typeName_);
}

void TDUserDefinedOMIdImp::SetTypeName(std::string name) {
  typeName_ = Clipped(std::move(name));
  ClearHashValid();
}

bool TDUserDefinedOMIdImp::SavesTagForMutatedVersion() const {
  // For versions that mutate against kIOTagUserDefinedOnlyVersion, a tag is kept only when it is a
  // user-defined tag; no tag gives false.
  return GetTagTD() && GetTagTD()->IsUserDefinedTag() != 0;
}
