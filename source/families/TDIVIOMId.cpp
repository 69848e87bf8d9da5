// IVI subtypes and their dictionary's part in them, the IVI identifier's identity, order and
// saved form, and the factory of the IVI kind.
#include "source/families/TDIVIOMId.h"

#include <new>

#include "runtime/DebugStream.h"

VELLUM_DIAGNOSTIC_MODULE("TDIVIOMId");

namespace {

// Registration runs during static initialization, when `gRegistered` is initialized, so the IVI
// factory is findable under `RefnumKind::IVI` before any IVI identifier is read. The flag exists
// only to run the lambda once.
SimpleOMIdFactory<TDIVIOMIdImp> gIVIFactory;
const bool gRegistered = [] {
  RegisterOMIdFactory(static_cast<uint16_t>(RefnumKind::IVI), &gIVIFactory);
  return true;
}();

// Interned subtypes are one object per name, but one kept past an emptied dictionary is not.
bool SameSubType(const TDIVISubTypeImpPtr& a, const TDIVISubTypeImpPtr& b) {
  return a.get() == b.get() || a->IsSameAs(*b);
}

}  // namespace

// --- subtypes -------------------------------------------------------------------------------------

TDIVISubTypeImpPtr TDIVISubTypeImp::Intern(const std::string& name) {
  // Names longer than 255 bytes are clipped before the object is made, so two names that differ
  // only after byte 255 intern to the same subtype. A failed allocation or a failed dictionary
  // insert both yield null, which callers report as out of memory.
  TDIVISubTypeImpPtr subtype;
  try {
    subtype = MakeCounted<TDIVISubTypeImp>(name.substr(0, 255));
  } catch (const std::bad_alloc&) {
    return TDIVISubTypeImpPtr();
  }
  if (!subtype || TheIVISubTypeDictionary().Insert(subtype) != kStatusNoError) return TDIVISubTypeImpPtr();
  return subtype;
}

// Each byte is taken as unsigned so high-bit bytes do not sign-extend. For "A" (65): 0x1F1 is 497,
// and 497*31 + 65 = 15472.
int32_t TDIVISubTypeImp::ComputeHashValue() const {
  uint32_t hash = 0x1F1;
  for (const char c : name_) hash = hash * 31u + static_cast<uint8_t>(c);
  return static_cast<int32_t>(hash);
}

// The writer's error is returned rather than a status from the write, so an error already set on
// the writer also surfaces here.
int32_t TDIVISubTypeImp::Flatten(TDDataWriter* writer) const {
  WriteEvenPStr(writer, name_);
  return writer->GetError();
}

TDIVISubTypeImpPtr TDIVISubTypeImp::UnFlatten(TDDataReader* reader) {
  std::string name;
  if (ReadEvenPStr(reader, &name) != kStatusNoError) return TDIVISubTypeImpPtr();
  TDIVISubTypeImpPtr subtype = Intern(name);
  // Setting the reader's error lets `UnFlattenParts` return a nonzero status from
  // `reader->GetError()` when interning fails.
  if (!subtype) reader->SetError(kStatusOutOfMemory);
  return subtype;
}

// --- the identifier ---------------------------------------------------------------------------------

TDOMIdImpPtr TDIVIOMIdImp::NewInstance() const { return MakeCounted<TDIVIOMIdImp>(GetObjectType()); }

// Subtype hashes are folded in list order, so the same subtypes in a different order usually hash
// differently. That matches `IsSameAs`, which compares position by position.
int32_t TDIVIOMIdImp::ComputeHashValue() const {
  auto hash = static_cast<uint32_t>(TDIOBaseOMIdImp::ComputeHashValue());
  for (const TDIVISubTypeImpPtr& subtype : subTypes_)
    hash = hash * 31u + static_cast<uint32_t>(subtype->GetHashValue());
  return static_cast<int32_t>(hash);
}

// Reached past the first line only when the IO-base parts match. The lists must then have equal
// length and match at every position.
int32_t TDIVIOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDIOBaseOMIdImp::IsSameAs(other) == 0) return 0;
  const SubTypes& theirs = static_cast<const TDIVIOMIdImp&>(other).subTypes_;
  if (subTypes_.size() != theirs.size()) return 0;
  for (size_t i = 0; i < subTypes_.size(); ++i)
    if (!SameSubType(subTypes_[i], theirs[i])) return 0;
  return 1;
}

// Subtypes are ordered by name text, not by object address, so the order does not depend on where
// subtypes were allocated. For ["a","b"] against ["a","c"], the result is the comparison of "b"
// with "c".
int32_t TDIVIOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDIOBaseOMIdImp::CompareForSorting(other); order != 0) return order;
  const SubTypes& theirs = static_cast<const TDIVIOMIdImp&>(other).subTypes_;
  if (subTypes_.size() != theirs.size()) return subTypes_.size() < theirs.size() ? -1 : 1;
  for (size_t i = 0; i < subTypes_.size(); ++i) {
    if (const int32_t order = CompareTexts(subTypes_[i]->GetName(), theirs[i]->GetName()); order != 0)
      return order;
  }
  return 0;
}

int32_t TDIVIOMIdImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  try {
    // Only the pointers are copied, so source and target share the interned subtype objects. On a
    // failed allocation the base members are not copied either.
    static_cast<TDIVIOMIdImp&>(target).subTypes_ = subTypes_;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return TDIOBaseOMIdImp::CopyMembersInto(target, checkIn);
}

int32_t TDIVIOMIdImp::FlattenParts(TDDataWriter* writer) const {
  if (const int32_t status = TDIOBaseOMIdImp::FlattenParts(writer); status != kStatusNoError) return status;
  // `AppendSubType` caps the list at `kMaxSubTypes`, so a list built that way keeps its size
  // within the 16-bit count.
  writer->WriteU16(static_cast<uint16_t>(subTypes_.size()));
  for (const TDIVISubTypeImpPtr& subtype : subTypes_) {
    if (const int32_t status = subtype->Flatten(writer); status != kStatusNoError) return status;
  }
  return writer->GetError();
}

int32_t TDIVIOMIdImp::UnFlattenParts(TDDataReader* reader) {
  if (const int32_t status = TDIOBaseOMIdImp::UnFlattenParts(reader); status != kStatusNoError) return status;
  uint16_t count = 0;
  if (const int32_t status = reader->ReadU16(&count); status != kStatusNoError) return status;
  // Every flattened subtype takes at least `kMinFlatSize` bytes, so a count the remaining bytes
  // cannot hold is refused before any allocation. With 10 bytes left, at most 5 are allowed and a
  // count of 6 is corrupt.
  if (count > reader->BytesLeft() / TDIVISubTypeImp::kMinFlatSize) {
    (VELLUM_DEBUG(2) << "IVI subtype count " << count << " exceeds the " << reader->BytesLeft() << " bytes left")
        .Process();
    reader->SetError(kStatusCorruptData);
    return reader->GetError();
  }
  // Subtypes are read into a local list and swapped in only after all of them succeed, so any
  // failure leaves `subTypes_` unchanged.
  SubTypes read;
  try {
    read.reserve(count);
  } catch (const std::bad_alloc&) {
    reader->SetError(kStatusOutOfMemory);
    return reader->GetError();
  }
  for (uint16_t i = 0; i < count; ++i) {
    TDIVISubTypeImpPtr subtype = TDIVISubTypeImp::UnFlatten(reader);
    if (!subtype) return reader->GetError();
    read.push_back(std::move(subtype));  // within the room reserved
  }
  subTypes_.swap(read);
  // The cached hash covers the subtypes, so it is marked stale after they change.
  ClearHashValid();
  return kStatusNoError;
}

void TDIVIOMIdImp::PrintDebugStr(const uint8_t* prefix) const {
  TDIOBaseOMIdImp::PrintDebugStr(prefix);
  for (const TDIVISubTypeImpPtr& subtype : subTypes_)
    DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "IVI subtype = " + subtype->GetName());
}

int32_t TDIVIOMIdImp::AppendSubType(const std::string& name) {
  // The check comes before interning, so a full list allocates nothing.
  if (subTypes_.size() >= kMaxSubTypes) return kStatusBadArgument;
  TDIVISubTypeImpPtr subtype = TDIVISubTypeImp::Intern(name);
  if (!subtype) return kStatusOutOfMemory;
  try {
    subTypes_.push_back(std::move(subtype));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}
