// Automation, IVI and event-registration identifiers: their stored form, interning, round trips
// through type strings and the refusal of damaged identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/RecordParts.h"
#include "support/TestDatum.h"
#include "support/TypeStringRecords.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using records::Bytes;

class TDOMIdTest : public TypeSystemTest {};

// Two fixed class IDs whose bytes appear field by field, in order, in the Automation golden record
// below.
constexpr PXClassID kCoClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
constexpr PXClassID kTypeLibrary = {0xA1B2C3D4, 0x0102, 0x0304, {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}};

// Builds an Automation identifier with a type library and a coclass ID, version 1.minor and the
// static flag, then interns it as a refnum; only the minor number varies, so two calls with
// different minors must give different refnums.
TDR Automation(uint16_t minor) {
  TDWOMId omid(RefnumKind::Automation);
  EXPECT_EQ(omid.SetGUID(AutoGUIDKey::TypeLibrary, kTypeLibrary), 0);
  EXPECT_EQ(omid.SetGUID(AutoGUIDKey::CoClass, kCoClass), 0);
  EXPECT_EQ(omid.SetVersions(1, minor), 0);
  EXPECT_EQ(omid.SetStaticType(true), 0);
  return TDRRefnum(omid.CheckIn());
}

// Builds an IVI identifier named "IviDmm" whose subtypes are appended in the order given; that
// order is part of its identity.
TDR Instrument(const std::vector<std::string>& subtypes) {
  TDWOMId omid(RefnumKind::IVI);
  EXPECT_EQ(omid.SetClassName("IviDmm"), 0);
  for (const std::string& subtype : subtypes) EXPECT_EQ(omid.AppendIVISubType(subtype), 0);
  return TDRRefnum(omid.CheckIn());
}

// Builds an event-registration identifier with two infos: source kind 2 referring to the given
// descriptor, and source kind 9 with no descriptor.
TDR Registration(const TD& first) {
  TDWOMId omid(RefnumKind::EventReg);
  EXPECT_EQ(omid.AppendEventRegInfo(2, first), 0);
  EXPECT_EQ(omid.AppendEventRegInfo(9, TD()), 0);
  return TDRRefnum(omid.CheckIn());
}

// Pairs a name and a builder with the hex of the record that builder's refnum must save as.
struct StoredCase {
  const char* name;
  std::function<TDR()> make;
  const char* hex;
};
const StoredCase kStoredCases[] = {
    // Static flag, two class IDs (keys 1 and 4), version 1.2.
    {"Automation", [] { return Automation(2); },
     "00 00 00 01 00 34 00 70 00 07 01 02 00 00 00 01 12 34 56 78 9A BC DE F0 01 02 03 04 05 06 07 08 "
     "00 00 00 04 A1 B2 C3 D4 01 02 03 04 F0 E1 D2 C3 B4 A5 96 87 00 01 00 02 00 01 00 00"},
    // Class name, no tag, two subtypes, then the RC refnum's empty user data.
    {"IVI", [] { return Instrument({"DMM", "Scope"}); },
     "00 00 00 01 00 30 00 70 00 0F 06 49 76 69 44 6D 6D 00 00 00 00 02 03 44 4D 4D 05 53 63 6F 70 65 "
     "22 30 80 00 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00 00 01 00 00"},
    // The Int32 record first; two infos, the first referring to it.
    {"EventRegistration", [] { return Registration(GetiL()); },
     "00 00 00 02 00 05 00 03 00 00 18 00 70 00 17 00 00 00 02 00 00 00 02 00 01 00 00 00 00 00 09 00 00 "
     "00 01 00 01"},
};
// Indexes into kStoredCases, so these must stay in the same order as its rows.
enum StoredRow : size_t { kAutomationRow, kIVIRow, kEventRegRow };

TEST_F(TDOMIdTest, NewKindsSaveAsGoldenBytesAndLoadBackAsTheSameInternedRefnum) {
  for (const StoredCase& c : kStoredCases) {
    SCOPED_TRACE(c.name);
    const TDR type = c.make();
    ASSERT_TRUE(type);
    EXPECT_EQ(type, c.make());  // equal identifiers intern to one refnum
    const Bytes bytes = records::Saved(type);
    EXPECT_EQ(HexBytes(bytes), c.hex);
    const records::Loaded loaded = records::Load(bytes);
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.type, type);
    // The loader must read the record to its last byte and no further.
    EXPECT_EQ(loaded.consumed, bytes.size());
    // Room reserved ahead may fail with the read still whole; the refnum factory reports a
    // refnum it cannot make as damaged.
    SweepAllocationFailures({kStatusNoError, kStatusOutOfMemory, kStatusCorruptData}, [&] {
      const records::Loaded again = records::Load(bytes);
      // A load that fails under allocation failure must give no type at all, never a partial
      // refnum.
      EXPECT_EQ(again.type, again.status == 0 ? type : TDR());
      return again.status;
    }, [] {});
    // Every strict prefix, the empty one included, must load no type.
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(length);
      LiveBlockCheck blocks;
      EXPECT_FALSE(records::Load(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))).type);
    }
  }
  EXPECT_NE(Automation(2), Automation(3));
  EXPECT_NE(Instrument({"DMM", "Scope"}), Instrument({"Scope", "DMM"}));
  EXPECT_NE(Registration(GetiL()), Registration(TD()));
}

// The subtypes "DMM" and "Scope" come to two IVISubType entries across both refnums, so the second
// refnum's "Scope" reuses the first's entry.
TEST_F(TDOMIdTest, SubTypesAndInfosAreSharedAndCollectedWithTheirRefnums) {
  {
    const TDR both = Instrument({"DMM", "Scope"});
    const TDR one = Instrument({"Scope"});
    const TDR registration = Registration(GetiL());
    EXPECT_EQ(DictionarySize("IVISubType"), 2u);
    EXPECT_EQ(DictionarySize("EventRegOMId"), 2u);
  }
  // Once the handles above go out of scope, collection must empty both dictionaries.
  GarbageCollectDictionaries();
  EXPECT_EQ(DictionarySize("IVISubType"), 0u);
  EXPECT_EQ(DictionarySize("EventRegOMId"), 0u);
}

TEST_F(TDOMIdTest, CheckingInInternsInfoDescriptorsAndGivesNothingWithoutMemory) {
  TDWOMId omid(RefnumKind::EventReg);
  // The descriptor is a writable checkout, so a check-in must intern it before the info can
  // compare equal to GetiL().
  ASSERT_EQ(omid.AppendEventRegInfo(4, GetiL().CheckOut()), 0);
  // Each failed interning must give a null handle and leave the writable identifier usable, as the
  // check-in after the sweep shows.
  records::SweepInterningFailures([&] { return static_cast<bool>(omid.CheckIn()); }, [] {});
  int32_t sourceKind = 0;
  TDR type;
  EXPECT_TRUE(omid.CheckIn().GetEventRegInfo(0, &sourceKind, &type));
  EXPECT_EQ(sourceKind, 4);
  EXPECT_EQ(type, GetiL());
}

// Overwrites the golden record of the given row from the offset onward with the replacement bytes.
struct DamageCase {
  const char* name;
  StoredRow row;
  size_t offset;
  Bytes replacement;
};
// In the Automation record the GUID count is the byte at offset 11 (2 there), and the two keys
// start at 12 and 32 (12 plus a 4-byte key plus 16 ID bytes); the IVI subtype count is at 20 and
// the event info count is at 15.
const DamageCase kDamageCases[] = {
    {"GUIDCountAboveThree", kAutomationRow, 11, {0x04}},
    {"UnknownGUIDKey", kAutomationRow, 12, {0x00, 0x00, 0x00, 0x03}},
    {"RepeatedGUIDKey", kAutomationRow, 32, {0x00, 0x00, 0x00, 0x01}},
    {"IVISubTypeCountBeyondInput", kIVIRow, 20, {0xFF, 0xFF}},
    {"EventRegInfoCountBeyondInput", kEventRegRow, 15, {0x00, 0x01, 0x00, 0x00}},
    {"EventRegInfoCountHuge", kEventRegRow, 15, {0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST_F(TDOMIdTest, DamagedIdentifiersAreRefused) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    const TDR whole = kStoredCases[c.row].make();  // what the record interns is interned already
    Bytes bytes = BytesFromHex(kStoredCases[c.row].hex);
    std::copy(c.replacement.begin(), c.replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    LiveBlockCheck blocks;
    const records::Loaded loaded = records::Load(bytes);
    EXPECT_EQ(loaded.status, kStatusCorruptData);
    EXPECT_FALSE(loaded.type);
  }
}

TEST_F(TDOMIdTest, SettersRefuseNullHandlesOtherClassesAndOtherKeys) {
  TDWOMId none;
  TDWOMId queue(RefnumKind::Queue);
  TDWOMId automation(RefnumKind::Automation);
  for (TDWOMId* omid : {&none, &queue}) {
    // The null handle must give kStatusNullHandle, and the Queue handle, which is not null, must
    // give kStatusBadArgument.
    const int32_t expected = *omid ? kStatusBadArgument : kStatusNullHandle;
    EXPECT_EQ(omid->SetGUID(AutoGUIDKey::Class, kCoClass), expected);
    EXPECT_EQ(omid->RemoveGUID(AutoGUIDKey::Class), expected);
    EXPECT_EQ(omid->SetVersions(1, 2), expected);
    EXPECT_EQ(omid->SetStaticType(true), expected);
    EXPECT_EQ(omid->AppendIVISubType("DMM"), expected);
    EXPECT_EQ(omid->AppendEventRegInfo(1, GetiL()), expected);
  }
  // Three is not a key this class takes, so the setter refuses it.
  EXPECT_EQ(automation.SetGUID(static_cast<AutoGUIDKey>(3), kCoClass), kStatusBadArgument);
  EXPECT_EQ(automation.SetGUID(AutoGUIDKey::Class, kCoClass), 0);
  EXPECT_EQ(automation.RemoveGUID(AutoGUIDKey::Class), 0);
  // Setting and then removing a GUID must leave an identifier equal to a fresh Automation one.
  EXPECT_EQ(TDRRefnum(automation.CheckIn()), TDRRefnum(TDWOMId(RefnumKind::Automation).CheckIn()));
}

TEST_F(TDOMIdTest, RandomIdentifiersRoundTripThroughTypeStrings) {
  const uint32_t seed = PropertySeed();
  // The seed is traced so that a failing round can be run again with the same sequence.
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const auto below = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  const TDR elements[] = {TDR(), GetiL(), GetDataValRefTD()};
  for (int round = 0; round < 200; ++round) {
    TDWOMId omid;
    // Each round builds one of the three kinds, chosen with equal odds.
    switch (below(3)) {
      case 0:
        omid = TDWOMId(RefnumKind::Automation);
        for (const AutoGUIDKey key : {AutoGUIDKey::CoClass, AutoGUIDKey::Class, AutoGUIDKey::TypeLibrary}) {
          PXClassID guid{static_cast<uint32_t>(random()), static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), {}};
          for (uint8_t& byte : guid.data4) byte = static_cast<uint8_t>(random());
          // Each key is set or left out with equal odds, so an identifier may carry anywhere from
          // none to all three IDs.
          if (below(2) != 0) {
            EXPECT_EQ(omid.SetGUID(key, guid), 0);
          }
        }
        EXPECT_EQ(omid.SetVersions(static_cast<uint16_t>(random()), static_cast<uint16_t>(random())), 0);
        EXPECT_EQ(omid.SetStaticType(below(2) != 0), 0);
        break;
      case 1:
        omid = TDWOMId(RefnumKind::IVI);
        // Class names range from zero to four characters, the empty name included.
        EXPECT_EQ(omid.SetClassName(std::string(below(5), 'c')), 0);
        for (uint32_t n = below(4); n > 0; --n) EXPECT_EQ(omid.AppendIVISubType(std::string(below(6), 's')), 0);
        break;
      default:
        omid = TDWOMId(RefnumKind::EventReg);
        // Zero to three infos, each with a random source kind and, as its element, no descriptor,
        // Int32 or a data value reference.
        for (uint32_t n = below(4); n > 0; --n)
          EXPECT_EQ(omid.AppendEventRegInfo(static_cast<int32_t>(random()), elements[below(3)]), 0);
        break;
    }
    const TDR type = TDRRefnum(omid.CheckIn());
    ASSERT_TRUE(type);
    // Saving and loading must give back the same interned refnum.
    const records::Loaded loaded = records::Load(records::Saved(type));
    EXPECT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.type, type);
  }
}

}  // namespace
