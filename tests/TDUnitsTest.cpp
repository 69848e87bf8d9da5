// Units: keys at the edges of the polymorphic range, the setters, equality and order, the stored
// form (inside the record of a floating number, the only place units travel) and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/RecordParts.h"
#include "support/TypeSystemFixture.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDUnitsHandles.h"
#include "vellum.h"

namespace {

using records::Bytes;
using Powers = std::vector<std::pair<TDBaseUnits, int16_t>>;

constexpr uint8_t kFloat64WithUnits = 0x1A;

class TDUnitsTest : public TypeSystemTest {};

TDWUnits Make(const Powers& powers) {
  TDWUnits units;
  for (const auto& [unit, exponent] : powers) EXPECT_EQ(units.SetUnit(unit, exponent), 0);
  return units;
}

template <class Handle>
Powers PowersOf(const Handle& units) {
  Powers powers;
  for (uint32_t i = 0; i < units.GetNumUnits(); ++i) {
    TDUnitPair pair;
    EXPECT_EQ(units.GetUnits(i, &pair), 0);
    powers.emplace_back(pair.unit, pair.exponent);
  }
  return powers;
}

TDRUnits UnitsOf(const TDR& type) { return vellum::As<TDRNumeric>(type).GetUnits(); }

int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

// Private numbers, so that equal units are still compared rather than found to be one object.
int32_t UnitsOrder(const Powers& a, const Powers& b) {
  return TDWFloat64(Make(a), nullptr).CompareForSorting(TDWFloat64(Make(b), nullptr));
}

// ---- keys ----

// Polymorphic keys are -1 to -9; a negative key k stands for k % 10, truncated.
struct KeyCase { const char* name; TDBaseUnits key; int32_t status; TDBaseUnits stored; int32_t polymorphic; };

const KeyCase kKeyCases[] = {
    {"Radians", kUnitRadians, 0, kUnitRadians, 0},         {"Invalid", kUnitInvalid, 0, kUnitInvalid, 0},
    {"AboveInvalid", 10, kStatusBadArgument, 0, 0},         {"FirstPolymorphic", -1, 0, -1, 1},
    {"LastPolymorphic", -9, 0, -9, 1},                      {"MinusTenIsRadians", -10, 0, kUnitRadians, 0},
    {"MinusElevenIsFirst", -11, 0, -1, 1},                  {"Smallest", INT32_MIN, 0, -8, 1},
};

TEST_F(TDUnitsTest, KeysAtThePolymorphicBoundary) {
  const TDR meters = TDRFloat64(Make({{kUnitMeters, 1}}), nullptr);
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    TDWUnits units = Make({{kUnitSeconds, -1}});
    const int32_t hash = units.GetHashValue();
    EXPECT_EQ(units.SetUnit(c.key, 3), c.status);
    EXPECT_EQ(units.IncreaseExponent(c.key, 1), c.status);
    if (c.status != 0) {
      EXPECT_EQ(PowersOf(units), (Powers{{kUnitSeconds, -1}}));
      EXPECT_EQ(units.GetHashValue(), hash);
      EXPECT_EQ(units.GetExponent(c.key), 0);
      continue;
    }
    EXPECT_EQ(units.GetNumUnits(), 2u);
    EXPECT_EQ(units.GetExponent(c.stored), 4);
    EXPECT_EQ(units.GetExponent(c.key), 4);
    EXPECT_EQ(units.HasPolyUnits(), c.polymorphic);
    const TDR number = TDRFloat64(units, nullptr);
    EXPECT_EQ(UnitsOf(number).HasPolyUnits(), c.polymorphic);
    // Under the flag, destination units with a polymorphic unit accept any units, and none.
    const int32_t accepted = c.polymorphic != 0 ? 0 : kCmpUnitsDiffer;
    EXPECT_EQ(number.CmpTD(meters, kCmpFlagPolyUnitsMatchAny), accepted);
    EXPECT_EQ(number.CmpTD(GetfD(), kCmpFlagPolyUnitsMatchAny), accepted);
    EXPECT_EQ(number.CmpTD(meters, 0), kCmpUnitsDiffer);
    EXPECT_EQ(meters.CmpTD(number, kCmpFlagPolyUnitsMatchAny), kCmpUnitsDiffer);
    EXPECT_EQ(records::Load(records::Saved(number)).type, number);
    // The order looks at every key: the larger exponent sorts later.
    EXPECT_EQ(UnitsOrder({{kUnitSeconds, -1}, {c.stored, 4}}, {{kUnitSeconds, -1}, {c.stored, 3}}), 1);
    EXPECT_EQ(units.IncreaseExponent(c.key, -4), 0);
    EXPECT_EQ(PowersOf(units), (Powers{{kUnitSeconds, -1}}));
  }
}

// ---- setters ----

TEST_F(TDUnitsTest, SettersKeepEntriesNonZeroAndInKeyOrder) {
  TDWUnits units;
  units << std::pair{kUnitCandelas, int16_t{1}} << std::pair{PolymorphicUnit(3), int16_t{2}}
        << std::pair{kUnitRadians, int16_t{-1}} << std::pair{kUnitCandelas, int16_t{1}};
  EXPECT_EQ(PowersOf(units), (Powers{{-3, 2}, {kUnitRadians, -1}, {kUnitCandelas, 2}}));
  TDUnitPair pair{7, 7};
  EXPECT_EQ(units.GetUnits(3, &pair), kStatusBadArgument);
  EXPECT_EQ(pair.unit, 7);
  EXPECT_EQ(units.GetUnits(0, nullptr), kStatusBadArgument);
  EXPECT_EQ(units.SetUnit(kUnitCandelas, 0), 0);
  EXPECT_EQ(units.SetUnit(kUnitKelvins, 0), 0);
  EXPECT_EQ(units.IncreaseExponent(kUnitRadians, 1), 0);
  EXPECT_EQ(PowersOf(units), (Powers{{-3, 2}}));
  EXPECT_EQ(units.ClearAllUnits(), 0);
  EXPECT_EQ(units.GetHashValue(), 0);
  EXPECT_EQ(units.CheckIn(), TDWUnits().CheckIn());

  // An exponent never wraps.
  units = Make({{kUnitMeters, std::numeric_limits<int16_t>::max()}, {kUnitSeconds, -30000}});
  EXPECT_EQ(units.IncreaseExponent(kUnitMeters, 0), 0);  // the largest exponent is still one
  EXPECT_EQ(units.IncreaseExponent(kUnitMeters, 1), kStatusBadArgument);
  EXPECT_EQ(units.IncreaseExponent(kUnitSeconds, -3000), kStatusBadArgument);
  EXPECT_EQ(PowersOf(units), (Powers{{kUnitSeconds, -30000}, {kUnitMeters, 32767}}));
  EXPECT_EQ(units.IncreaseExponent(kUnitSeconds, -2768), 0);
  EXPECT_EQ(units.GetExponent(kUnitSeconds), std::numeric_limits<int16_t>::min());
}

TEST_F(TDUnitsTest, NullHandleOrObjectWithoutStorage) {
  TDWUnits null(TDUnitsImpPtr(), 1);
  TDWUnits withoutStorage = [] {
    ScopedAllocationFailure failure(2);  // the object is made, its map is not
    return TDWUnits();
  }();
  ASSERT_TRUE(withoutStorage);
  for (TDWUnits* units : {&null, &withoutStorage}) {
    SCOPED_TRACE(units == &null ? "null" : "without storage");
    EXPECT_EQ(units->SetUnit(kUnitMeters, 1), kStatusNullHandle);
    EXPECT_EQ(units->IncreaseExponent(kUnitMeters, 1), kStatusNullHandle);
    EXPECT_EQ(units->ClearAllUnits(), kStatusNullHandle);
    TDUnitPair pair;
    EXPECT_EQ(units->GetUnits(0, &pair), kStatusNullHandle);
    EXPECT_EQ(units->GetNumUnits() + units->GetHashValue() + units->HasPolyUnits(), 0);
    EXPECT_FALSE(units->IsSane());
  }
  EXPECT_FALSE(null.CheckIn() || null.Clone() || TDRUnits().CheckOut());
  EXPECT_EQ(TDRUnits().UnitsMatch(Make({}).CheckIn()), 0);
  DebugCapture capture;
  withoutStorage.PrintDebugStr();
  EXPECT_TRUE(capture.Messages().empty());
  // Having no units, it interns as the empty units, which have their storage; a number that
  // carries it is saved with empty units.
  EXPECT_EQ(withoutStorage.CheckIn(), TDWUnits().CheckIn());
  EXPECT_TRUE(withoutStorage.CheckIn().IsSane() && withoutStorage.Clone().IsSane());
  TDWFloat64 number;
  ASSERT_EQ(number.SetUnits(withoutStorage), 0);
  records::ExpectStoredAs(number.CheckIn(), kFloat64WithUnits, {0x00, 0x00});
  // Checked out, interned units are a private copy.
  const TDRUnits interned = Make({{kUnitAmperes, 1}}).CheckIn();
  EXPECT_EQ(interned.CheckOut().SetUnit(kUnitAmperes, 2), 0);
  EXPECT_EQ(PowersOf(interned), (Powers{{kUnitAmperes, 1}}));
}

// ---- hash, equality, order ----

struct PairCase {
  const char* name;
  Powers a;
  Powers b;
  int32_t order;  // of two numbers that differ only in these units; 0 when the units are equal
};

const PairCase kPairCases[] = {
    {"Empty", {}, {}, 0},
    {"BuildingOrder", {{kUnitMeters, 1}, {kUnitSeconds, -1}}, {{kUnitSeconds, -1}, {kUnitMeters, 1}}, 0},
    {"NormalisedKey", {{-13, 1}}, {{-3, 1}}, 0}, {"PolymorphicIsNotBase", {{-3, 1}}, {{3, 1}}, 1},
    {"OtherKey", {{kUnitMeters, 2}}, {{kUnitSeconds, 2}}, -2},
    {"ExponentDifference", {{kUnitMeters, 3}}, {{kUnitMeters, 1}}, 2},
    {"FewerEntriesFirst", {{kUnitMeters, 5}}, {{kUnitMeters, 1}, {kUnitSeconds, 1}}, -1},
    {"CountDifference", {{kUnitMeters, 1}, {kUnitSeconds, 1}, {kUnitKelvins, 1}}, {{kUnitMeters, 1}}, 2},
    {"LowestKeyDecides", {{kUnitSeconds, 1}, {kUnitMeters, 9}}, {{kUnitSeconds, 2}, {kUnitMeters, 1}}, -1},
    // Each side has a key the other lacks: the lowest such key decides, in both directions.
    {"DisjointKeys", {{kUnitSeconds, 1}, {kUnitMeters, 1}}, {{kUnitMeters, 1}, {kUnitKilograms, 1}}, 1},
};

TEST_F(TDUnitsTest, EqualityAndSortingOrder) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.name);
    const TDWUnits a = Make(c.a);
    const TDWUnits b = Make(c.b);
    // The private objects themselves, before interning can make them one.
    const int32_t equal = c.order == 0 ? 1 : 0;
    EXPECT_EQ(TDRUnits(a.GetUnitsImpPtr(), 1).UnitsMatch(TDRUnits(b.GetUnitsImpPtr(), 1)), equal);
    EXPECT_EQ(TDRUnits(b.GetUnitsImpPtr(), 1).UnitsMatch(TDRUnits(a.GetUnitsImpPtr(), 1)), equal);
    EXPECT_EQ(a.CheckIn() == b.CheckIn(), equal == 1);
    EXPECT_EQ(TDRFloat64(a, nullptr) == TDRFloat64(b, nullptr), equal == 1);
    EXPECT_EQ(UnitsOrder(c.a, c.b), c.order);
    EXPECT_EQ(Sign(UnitsOrder(c.b, c.a)), -Sign(c.order));
  }
}

// ---- stored form ----

struct FlatCase {
  const char* name;
  Powers powers;
  uint32_t hash;  // rotate-left(h + exponent * 256 + key, i) over the entries in key order
  Bytes bytes;
};

const FlatCase kFlatCases[] = {
    {"Empty", {}, 0, {0x00, 0x00}},
    {"MetersSquared", {{kUnitMeters, 2}}, 0x406, {0x00, 0x01, 0x00, 0x03, 0x00, 0x02}},
    {"MetersPerSecond", {{kUnitMeters, 1}, {kUnitSeconds, -1}}, 0xFFFFFC23,
     {0x00, 0x02, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x01}},
    {"PolymorphicFirst", {{kUnitCandelas, 300}, {PolymorphicUnit(2), -3}}, 0x49814,
     {0x00, 0x02, 0xFF, 0xFE, 0xFF, 0xFD, 0x00, 0x08, 0x01, 0x2C}},
    {"KilogramsPolymorphic", {{kUnitKilograms, 1}, {-2, -3}}, 0xFFFFEC07,
     {0x00, 0x02, 0xFF, 0xFE, 0xFF, 0xFD, 0x00, 0x04, 0x00, 0x01}},
    {"PolymorphicEnds", {{kUnitInvalid, 1}, {PolymorphicUnit(1), 1}, {PolymorphicUnit(9), 2}}, 0xA5E8,
     {0x00, 0x03, 0xFF, 0xF7, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x09, 0x00, 0x01}},
};

TEST_F(TDUnitsTest, StoredForm) {
  for (const FlatCase& c : kFlatCases) {
    SCOPED_TRACE(c.name);
    const TDRFloat64 number(Make(c.powers), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(Make(c.powers).GetHashValue()), c.hash);
    records::ExpectStoredAs(number, kFloat64WithUnits, c.bytes);
    EXPECT_EQ(PowersOf(UnitsOf(number)), PowersOf(Make(c.powers)));
  }
  // Read: polymorphic key -12, a zero exponent, a key given twice (the later one wins); saved
  // again in the canonical form.
  const records::Loaded loaded = records::Load(records::OneRecordWith(
      kFloat64WithUnits, {0x00, 0x04, 0xFF, 0xF4, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00,
                          0x03, 0x00, 0x02}));
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(PowersOf(UnitsOf(loaded.type)), (Powers{{-2, 1}, {kUnitMeters, 2}}));
  EXPECT_EQ(records::Saved(loaded.type),
            records::OneRecordWith(kFloat64WithUnits, {0x00, 0x02, 0xFF, 0xFE, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02}));
}

TEST_F(TDUnitsTest, HostileOrCutInput) {
  const records::Loaded aboveNine = records::Load(records::OneRecordWith(
      kFloat64WithUnits, {0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x01}));
  EXPECT_EQ(aboveNine.status, kStatusBadArgument);
  EXPECT_FALSE(aboveNine.type);
  records::ExpectCutsRefused(kFloat64WithUnits, kFlatCases[3].bytes);
  // A huge count with nothing behind it stops at the end of the bytes.
  records::ExpectCutsRefused(kFloat64WithUnits, {0xFF, 0xFF, 0x00, 0x01, 0x00}, 4);
}

// ---- dump ----

TEST_F(TDUnitsTest, DebugDump) {
  // Inside a number's dump the units lines carry the prefix the number's lines carry.
  DebugCapture capture;
  const Powers powers = {{kUnitMeters, 2}, {PolymorphicUnit(9), -1}, {kUnitInvalid, 1}, {PolymorphicUnit(1), 3}, {kUnitRadians, 1}};
  TDRFloat64(Make(powers), nullptr).PrintDebugStr(U(">"));
  const std::vector<std::string> texts = capture.Texts();
  const std::vector<std::string> lines = {">\t# of units = 5",           ">\tunits = {",        ">\t\tpolymorphic unit 9 ^ -1",
                                          ">\t\tpolymorphic unit 1 ^ 3", ">\t\tradians ^ 1",  ">\t\tmeters ^ 2",
                                          ">\t\tinvalid unit ^ 1",      ">\t\t}"};
  EXPECT_NE(std::search(texts.begin(), texts.end(), lines.begin(), lines.end()), texts.end());
}

// ---- running out of memory ----

TEST_F(TDUnitsTest, RunningOutOfMemoryChangesNothing) {
  TDWUnits units = Make({{kUnitMeters, 1}, {kUnitSeconds, -2}});
  const Powers before = PowersOf(units);
  const auto unchanged = [&] { EXPECT_EQ(PowersOf(units), before); };
  // Each successful edit is undone, so that every run starts from the same units.
  for (const bool increase : {false, true}) {
    SweepAllocationFailures({kStatusOutOfMemory}, [&] {
      const int32_t status = increase ? units.IncreaseExponent(kUnitKelvins, 2) : units.SetUnit(kUnitKelvins, -1);
      if (status == 0) {
        EXPECT_EQ(units.SetUnit(kUnitKelvins, 0), 0);
      }
      return status;
    }, unchanged);
  }
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    const TDWUnits clone = units.Clone();
    if (clone) {
      EXPECT_EQ(PowersOf(clone), before);
    }
    return clone ? 0 : kStatusOutOfMemory;
  }, unchanged);
  records::SweepInterningFailures([&] { return static_cast<bool>(units.CheckIn()); }, unchanged);
  const FlatCase& last = kFlatCases[3];
  records::SweepReadFailures(kFloat64WithUnits, last.bytes, TDRFloat64(Make(last.powers), nullptr));
}

}  // namespace
