// The automation identifier: its class IDs by key, versions and static flag, their identity,
// order and saved form, and the factory of the automation kind.
#include "source/families/TDAutoOMId.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/DebugStream.h"

VELLUM_DIAGNOSTIC_MODULE("TDAutoOMId");

namespace {

// The keys are bits; slot i holds the class ID of kKeys[i], and they are saved in this order.
constexpr uint32_t kKeys[TDAutoOMIdImp::kGUIDSlots] = {1, 2, 4};

// Finds the slot by a linear search of kKeys; only the exact keys 1, 2 and 4 match, so a combined
// key such as 3 gives -1, which every caller treats as an unknown key.
int SlotOf(uint32_t key) {
  for (size_t slot = 0; slot < TDAutoOMIdImp::kGUIDSlots; ++slot)
    if (kKeys[slot] == key) return static_cast<int>(slot);
  return -1;
}

// Three-way comparison on values widened to 64 bits, so the 16- and 32-bit fields and 0/1 flags
// all compare as unsigned numbers, giving -1, 0 or 1.
int32_t Order(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Orders by data1, then data2, then data3, then the eight data4 bytes as unsigned bytes; the
// memcmp result is reduced to -1, 0 or 1.
int32_t CompareGUIDs(const PXClassID& a, const PXClassID& b) {
  if (const int32_t order = Order(a.data1, b.data1); order != 0) return order;
  if (const int32_t order = Order(a.data2, b.data2); order != 0) return order;
  if (const int32_t order = Order(a.data3, b.data3); order != 0) return order;
  const int difference = std::memcmp(a.data4, b.data4, sizeof a.data4);
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// The text is 8-4-4-4-12 hex digits, 36 characters, so it and its terminator fit in the 40-byte
// buffer.
std::string GUIDText(const PXClassID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

// Marks the input as corrupt and hands back the reader's status, so UnFlattenParts can return it
// directly.
int32_t Refuse(TDDataReader* reader) {
  reader->SetError(kStatusCorruptData);
  return reader->GetError();
}

SimpleOMIdFactory<TDAutoOMIdImp> gAutoFactory;
// Runs while static data is initialised, so the automation kind's factory is registered before any
// code in main runs.
const bool gRegistered = [] {
  RegisterOMIdFactory(static_cast<uint16_t>(RefnumKind::Automation), &gAutoFactory);
  return true;
}();

}  // namespace

// The new instance has only the object type; CopyMembersInto fills in the class IDs, versions and
// flag.
TDOMIdImpPtr TDAutoOMIdImp::NewInstance() const { return MakeCounted<TDAutoOMIdImp>(GetObjectType()); }

int32_t TDAutoOMIdImp::ComputeHashValue() const {
  uint32_t hash = static_cast<uint32_t>(TDOMIdImp::ComputeHashValue());
  // Versions are packed as major<<16 | minor; e.g. 1.2 gives 0x10002 * 3 = 196614, plus 1 when
  // static.
  hash += ((static_cast<uint32_t>(major_) << 16) | minor_) * 3u + (static_ ? 1u : 0u);
  for (size_t slot = 0; slot < kGUIDSlots; ++slot) {
    if (!guids_[slot]) continue;
    const PXClassID& guid = *guids_[slot];
    // Mixing in the key makes the same class ID hash differently in different slots; empty slots
    // add nothing.
    hash = hash * 31u + kKeys[slot];
    hash = hash * 31u + guid.data1;
    hash = hash * 31u + ((static_cast<uint32_t>(guid.data2) << 16) | guid.data3);
    for (const uint8_t byte : guid.data4) hash = hash * 31u + byte;
  }
  return static_cast<int32_t>(hash);
}

int32_t TDAutoOMIdImp::IsSameAs(const TDOMIdImp& other) const {
  if (TDOMIdImp::IsSameAs(other) == 0) return 0;
  const auto& theirs = static_cast<const TDAutoOMIdImp&>(other);
  // Arrays of optionals compare slot by slot, so an empty slot equals only an empty slot.
  return guids_ == theirs.guids_ && major_ == theirs.major_ && minor_ == theirs.minor_ && static_ == theirs.static_
             ? 1
             : 0;
}

int32_t TDAutoOMIdImp::CompareForSorting(const TDOMIdImp& other) const {
  if (const int32_t order = TDOMIdImp::CompareForSorting(other); order != 0) return order;
  const auto& theirs = static_cast<const TDAutoOMIdImp&>(other);
  // After the base order, a non-static identifier sorts first, then lower major, then lower minor.
  if (const int32_t order = Order(static_ ? 1 : 0, theirs.static_ ? 1 : 0); order != 0) return order;
  if (const int32_t order = Order(major_, theirs.major_); order != 0) return order;
  if (const int32_t order = Order(minor_, theirs.minor_); order != 0) return order;
  for (size_t slot = 0; slot < kGUIDSlots; ++slot) {
    const std::optional<PXClassID>& mine = guids_[slot];
    const std::optional<PXClassID>& their = theirs.guids_[slot];
    // In key order, a slot that holds a class ID sorts after one that is empty.
    if (mine.has_value() != their.has_value()) return mine ? 1 : -1;
    if (mine) {
      if (const int32_t order = CompareGUIDs(*mine, *their); order != 0) return order;
    }
  }
  return 0;
}

int32_t TDAutoOMIdImp::CopyMembersInto(TDOMIdImp& target, bool checkIn) const {
  TDOMIdImp::CopyMembersInto(target, checkIn);
  auto& copy = static_cast<TDAutoOMIdImp&>(target);
  copy.guids_ = guids_;
  copy.major_ = major_;
  copy.minor_ = minor_;
  copy.static_ = static_;
  // The target's cached hash no longer matches its members, so it is marked stale.
  copy.ClearHashValid();
  return kStatusNoError;
}

// Saved form: static byte, count byte, then per present slot in key order a 4-byte key, data1 (4),
// data2 (2), data3 (2) and 8 data4 bytes (20 bytes each), then major and minor as 16-bit words.
int32_t TDAutoOMIdImp::FlattenParts(TDDataWriter* writer) const {
  writer->WriteU8(static_ ? 1 : 0);
  const uint32_t count = NumGUIDs();
  writer->WriteU8(static_cast<uint8_t>(count));
  uint32_t written = 0;
  for (size_t slot = 0; slot < kGUIDSlots; ++slot) {
    if (!guids_[slot]) continue;
    const PXClassID& guid = *guids_[slot];
    writer->WriteU32(kKeys[slot]);
    writer->WriteU32(guid.data1);
    writer->WriteU16(guid.data2);
    writer->WriteU16(guid.data3);
    for (const uint8_t byte : guid.data4) writer->WriteU8(byte);
    ++written;
  }
  // The count comes from NumGUIDs, so at most three entries follow and it always fits the count
  // byte.
  if (count > 0 && written == 0) DebugReport(kDiagnosticModule, __LINE__, 2, "Where are the GUIDs that we claimed to have?");
  writer->WriteU16(major_);
  writer->WriteU16(minor_);
  return writer->GetError();
}

// Members are assigned only at the end, so a return on a refused or failed read leaves the
// identifier as it was.
int32_t TDAutoOMIdImp::UnFlattenParts(TDDataReader* reader) {
  uint8_t isStatic = 0;
  uint8_t count = 0;
  reader->ReadU8(&isStatic);
  if (const int32_t status = reader->ReadU8(&count); status != kStatusNoError) return status;
  // A count above the slot count is refused before any entry is read.
  if (count > kGUIDSlots) {
    (VELLUM_DEBUG(2) << "An automation identifier claims " << static_cast<int>(count)
                     << " class IDs; it has room for " << kGUIDSlots)
        .Process();
    return Refuse(reader);
  }
  std::array<std::optional<PXClassID>, kGUIDSlots> guids{};
  for (uint8_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    if (const int32_t status = reader->ReadU32(&key); status != kStatusNoError) return status;
    const int slot = SlotOf(key);
    // An unknown key or a key seen earlier in the record is refused; e.g. keys 2 then 2 refuse on
    // the second.
    if (slot < 0 || guids[static_cast<size_t>(slot)]) {
      (VELLUM_DEBUG(2) << "An automation identifier's class-ID key " << key
                       << (slot < 0 ? " is not 1, 2 or 4" : " comes twice"))
          .Process();
      return Refuse(reader);
    }
    PXClassID guid;
    reader->ReadU32(&guid.data1);
    reader->ReadU16(&guid.data2);
    reader->ReadU16(&guid.data3);
    if (const int32_t status = reader->ReadBytes(guid.data4, sizeof guid.data4); status != kStatusNoError)
      return status;
    guids[static_cast<size_t>(slot)] = guid;
  }
  uint16_t major = 0;
  uint16_t minor = 0;
  reader->ReadU16(&major);
  if (const int32_t status = reader->ReadU16(&minor); status != kStatusNoError) return status;
  guids_ = guids;
  major_ = major;
  minor_ = minor;
  static_ = isStatic != 0;
  ClearHashValid();
  return kStatusNoError;
}

void TDAutoOMIdImp::PrintDebugStr(const uint8_t* prefix) const {
  TDOMIdImp::PrintDebugStr(prefix);
  const std::string lead = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0,
              lead + "version = " + std::to_string(major_) + "." + std::to_string(minor_) +
                  (static_ ? ", static type" : ""));
  for (size_t slot = 0; slot < kGUIDSlots; ++slot)
    if (guids_[slot])
      DebugReport(kDiagnosticModule, __LINE__, 0, lead + "GUID " + std::to_string(kKeys[slot]) + " = " + GUIDText(*guids_[slot]));
}

std::optional<PXClassID> TDAutoOMIdImp::GetGUID(uint32_t key) const {
  const int slot = SlotOf(key);
  // An unknown key and an empty slot both give nullopt.
  return slot < 0 ? std::nullopt : guids_[static_cast<size_t>(slot)];
}

// Passing nullopt empties the slot; an unknown key returns kStatusBadArgument and changes nothing.
int32_t TDAutoOMIdImp::SetGUID(uint32_t key, const std::optional<PXClassID>& guid) {
  const int slot = SlotOf(key);
  if (slot < 0) return kStatusBadArgument;
  guids_[static_cast<size_t>(slot)] = guid;
  ClearHashValid();
  return kStatusNoError;
}

uint32_t TDAutoOMIdImp::NumGUIDs() const {
  uint32_t count = 0;
  for (const std::optional<PXClassID>& guid : guids_) count += guid ? 1 : 0;
  return count;
}

// Versions and the static flag both feed the hash, so each setter marks it stale.
void TDAutoOMIdImp::SetVersions(uint16_t major, uint16_t minor) {
  major_ = major;
  minor_ = minor;
  ClearHashValid();
}

void TDAutoOMIdImp::SetStaticType(bool isStatic) {
  static_ = isStatic;
  ClearHashValid();
}
