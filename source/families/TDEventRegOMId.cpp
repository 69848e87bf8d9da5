// Event-registration element infos and their interning, the event-registration identifier's
// identity, order and saved form, and the factory of the event-registration kind.
#include "source/families/TDEventRegOMId.h"

#include <new>
#include <string>

#include "runtime/DebugStream.h"

VELLUM_DIAGNOSTIC_MODULE("TDEventRegOMId");

namespace {

// The lambda below registers this factory under the event-registration refnum kind while this
// file's globals are initialized, so the registration happens once.
SimpleOMIdFactory<TDEventRegOMIdImp> gEventRegFactory;
const bool gRegistered = [] {
  RegisterOMIdFactory(static_cast<uint16_t>(RefnumKind::EventReg), &gEventRegFactory);
  return true;
}();

}  // namespace

// --- element infos ----------------------------------------------------------------------------------

int32_t TDEventRegOMIdInfoImp::ComputeHashValue() const {
  // The arithmetic is unsigned, so it wraps instead of overflowing; a source kind of 1 with a type
  // hash of 5 gives 0x9E3779B1 + 5 = 0x9E3779B6.
  return static_cast<int32_t>(static_cast<uint32_t>(sourceKind_) * 0x9E3779B1u + static_cast<uint32_t>(HashTD(type_)));
}

bool TDEventRegOMIdInfoImp::IsSameAs(const TDEventRegOMIdInfoImp& other) const {
  if (this == &other) return true;
  return sourceKind_ == other.sourceKind_ && SameTD(type_, other.type_);
}

int32_t TDEventRegOMIdInfoImp::CompareForSorting(const TDEventRegOMIdInfoImp& other) const {
  // Source kind decides first, so kind 2 sorts before kind 3 whatever their types; only equal
  // kinds fall through to comparing the types.
  if (sourceKind_ != other.sourceKind_) return sourceKind_ < other.sourceKind_ ? -1 : 1;
  return CompareEltsForSorting(type_.get(), other.type_.get());
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdInfoImp::CheckIn() const {
  // An interned info is already shared, so it hands out a new counted pointer to itself.
  if (IsInterned()) return TDEventRegOMIdInfoImpPtr(const_cast<TDEventRegOMIdInfoImp*>(this));
  EventRegOMIdInfoDictionary& dictionary = TheEventRegOMIdInfoDictionary();
  // Reusing a dictionary hit makes equal infos share one interned object; only on a miss is a copy
  // made, with its type checked in as well, and added. A failed copy, allocation or insertion
  // gives null.
  if (TDEventRegOMIdInfoImpPtr hit = dictionary.Find(*this)) return hit;
  TDImpPtr type;
  if (CopyMemberTD(type_, &type, true) != kStatusNoError) return TDEventRegOMIdInfoImpPtr();
  TDEventRegOMIdInfoImpPtr copy = MakeCounted<TDEventRegOMIdInfoImp>(sourceKind_, std::move(type));
  if (!copy || dictionary.Insert(copy) != kStatusNoError) return TDEventRegOMIdInfoImpPtr();
  return copy;
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdInfoImp::CloneOrCheckOut() const {
  TDImpPtr type;
  // The type is copied with interning off, so the clone gets its own writable type.
  if (CopyMemberTD(type_, &type, false) != kStatusNoError) return TDEventRegOMIdInfoImpPtr();
  return MakeCounted<TDEventRegOMIdInfoImp>(sourceKind_, std::move(type));
}

int32_t TDEventRegOMIdInfoImp::Flatten(TDDataWriter* writer) const {
  // The saved form is the source kind, a U16 that is 1 only when a type follows, and then that
  // type's reference.
  writer->WriteI32(sourceKind_);
  writer->WriteU16(type_ ? 1 : 0);
  if (type_) return WriteTDReference(writer, type_);
  return writer->GetError();
}

TDEventRegOMIdInfoImpPtr TDEventRegOMIdInfoImp::UnFlatten(TDDataReader* reader) {
  int32_t sourceKind = 0;
  uint16_t present = 0;
  reader->ReadI32(&sourceKind);
  if (reader->ReadU16(&present) != kStatusNoError) return TDEventRegOMIdInfoImpPtr();
  TDImpPtr type;
  if (present != 0) {
    type = ReadTDReference(reader);
    if (!type) return TDEventRegOMIdInfoImpPtr();
  }
  // A null result means failure; the reader's error says why, and a failed allocation sets it to
  // out-of-memory here.
  TDEventRegOMIdInfoImpPtr info = MakeCounted<TDEventRegOMIdInfoImp>(sourceKind, std::move(type));
  if (!info) reader->SetError(kStatusOutOfMemory);
  return info;
}

// --- the identifier ---------------------------------------------------------------------------------

TDOMIdImpPtr TDEventRegOMIdImp::NewInstance() const { return MakeCounted<TDEventRegOMIdImp>(GetObjectType()); }

int32_t TDEventRegOMIdImp::ComputeHashValue() const {
  auto hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue());
  // Each info is folded in as hash * 31 + its hash, so order matters: a base of 2 with infos
  // hashing to 3 then 4 gives (2 * 31 + 3) * 31 + 4 = 2019.
  for (const TDEventRegOMIdInfoImpPtr& info : infos_) hash = hash * 31u + static_cast<uint32_t>(info->GetHashValue());
  return static_cast<int32_t>(hash);
}

int32_t TDEventRegOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDOMIdImp::IsSameAs(other) == 0) return 0;
  const Infos& theirs = static_cast<const TDEventRegOMIdImp&>(other).infos_;
  if (infos_.size() != theirs.size()) return 0;
  // Infos are compared pair by pair in order, so the same infos in a different order make
  // different identifiers.
  for (size_t i = 0; i < infos_.size(); ++i)
    if (!infos_[i]->IsSameAs(*theirs[i])) return 0;
  return 1;
}

int32_t TDEventRegOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDOMIdImp::CompareForSorting(other); order != 0) return order;
  const Infos& theirs = static_cast<const TDEventRegOMIdImp&>(other).infos_;
  // After the base order, fewer infos sort first; equal counts go to the first pair that orders
  // differently.
  if (infos_.size() != theirs.size()) return infos_.size() < theirs.size() ? -1 : 1;
  for (size_t i = 0; i < infos_.size(); ++i) {
    if (const int32_t order = infos_[i]->CompareForSorting(*theirs[i]); order != 0) return order;
  }
  return 0;
}

int32_t TDEventRegOMIdImp::CopyMembersInto(TDOMIdImp& base, bool checkIn) const {
  TDOMIdImp::CopyMembersInto(base, checkIn);
  auto& target = static_cast<TDEventRegOMIdImp&>(base);
  // The copies are built apart and swapped in only when all succeed, so a failure leaves the
  // target's infos as they were; the reserve keeps push_back from allocating.
  Infos copies;
  try {
    copies.reserve(infos_.size());
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  for (const TDEventRegOMIdInfoImpPtr& info : infos_) {
    TDEventRegOMIdInfoImpPtr copy = checkIn ? info->CheckIn() : info->CloneOrCheckOut();
    if (!copy) return kStatusOutOfMemory;
    copies.push_back(std::move(copy));  // within the room reserved
  }
  target.infos_.swap(copies);
  target.ClearHashValid();
  return kStatusNoError;
}

void TDEventRegOMIdImp::ForEachTD(void (*fn)(const TDImpPtr&, void*), void* context) const {
  // Only infos that carry a type are visited, in their stored order.
  for (const TDEventRegOMIdInfoImpPtr& info : infos_)
    if (info->GetSubTD()) fn(info->GetSubTD(), context);
}

int32_t TDEventRegOMIdImp::FlattenParts(TDDataWriter* writer) const {
  // The info count comes first, as a U32; the first info that fails to write stops the rest.
  writer->WriteU32(static_cast<uint32_t>(infos_.size()));
  for (const TDEventRegOMIdInfoImpPtr& info : infos_) {
    if (const int32_t status = info->Flatten(writer); status != kStatusNoError) return status;
  }
  return writer->GetError();
}

int32_t TDEventRegOMIdImp::UnFlattenParts(TDDataReader* reader) {
  uint32_t count = 0;
  if (const int32_t status = reader->ReadU32(&count); status != kStatusNoError) return status;
  // Every info takes at least kMinFlatSize bytes, so a count that needs more than the bytes left
  // is corrupt. With 100 bytes left and a minimum of 6, a count of 17 is refused, since 100 / 6 is
  // 16. This also limits the reserve below.
  if (count > reader->BytesLeft() / TDEventRegOMIdInfoImp::kMinFlatSize) {
    (VELLUM_DEBUG(2) << "Event registration info count " << count << " exceeds the " << reader->BytesLeft()
                     << " bytes left")
        .Process();
    reader->SetError(kStatusCorruptData);
    return reader->GetError();
  }
  Infos read;
  try {
    read.reserve(count);
  } catch (const std::bad_alloc&) {
    reader->SetError(kStatusOutOfMemory);
    return reader->GetError();
  }
  // The infos are read into a local list and swapped in only after all have read, so a failed read
  // leaves the current infos as they were.
  for (uint32_t i = 0; i < count; ++i) {
    TDEventRegOMIdInfoImpPtr info = TDEventRegOMIdInfoImp::UnFlatten(reader);
    if (!info) return reader->GetError();
    read.push_back(std::move(info));  // within the room reserved
  }
  infos_.swap(read);
  ClearHashValid();
  return kStatusNoError;
}

void TDEventRegOMIdImp::PrintDebugStr(const uint8_t* prefix) const {
  TDOMIdImp::PrintDebugStr(prefix);
  for (const TDEventRegOMIdInfoImpPtr& info : infos_) {
    // Each info prints one line with its source kind, then its type's own debug output.
    DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "event source kind = " + std::to_string(info->GetSourceKind()));
    if (info->GetSubTD()) info->GetSubTD()->PrintDebugStr(prefix);
  }
}

int32_t TDEventRegOMIdImp::AppendInfo(int32_t sourceKind, const TDImpPtr& type) {
  // The new info is not interned; clearing hash-valid makes the next hash fold it in.
  TDEventRegOMIdInfoImpPtr info = MakeCounted<TDEventRegOMIdInfoImp>(sourceKind, type);
  if (!info) return kStatusOutOfMemory;
  try {
    infos_.push_back(std::move(info));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  ClearHashValid();
  return kStatusNoError;
}
