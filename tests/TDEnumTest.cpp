// Enumerations: editing, equality, the prefix comparison and the sorting order, the stored form
// (inside the record of an unsigned integer, the only place they travel) and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/RecordParts.h"
#include "support/TypeSystemFixture.h"
#include "vellum/TDEnumHandles.h"
#include "vellum/TDNumericHandles.h"
#include "vellum.h"

namespace {

using records::Bytes;
using Items = std::vector<std::string>;

constexpr uint8_t kEnumUInt8 = 0x15;
// The item count is stored in 16 bits.
constexpr uint32_t kMaxFlatItems = 0xFFFF;

class TDEnumTest : public TypeSystemTest {};

TDWEnum Make(const Items& items) {
  TDWEnum enumeration;
  for (const std::string& item : items) EXPECT_EQ(enumeration.AppendString(item.data(), item.size()), 0);
  return enumeration;
}

template <class Handle>
Items ItemsOf(const Handle& enumeration) {
  Items items;
  for (uint32_t i = 0; i < enumeration.GetNumStrings(); ++i) {
    const uint8_t* item = enumeration.GetEltPStr(i);
    items.emplace_back(reinterpret_cast<const char*>(item + 1), item[0]);
  }
  return items;
}

TDREnum EnumOf(const TDR& type) { return vellum::As<TDRBasicNumeric>(type).GetEnum(); }

int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

// ---- editing ----

TEST_F(TDEnumTest, AppendingInAllItsForms) {
  TDWEnum enumeration;
  EXPECT_EQ(enumeration.AppendString("Red"), 0);
  EXPECT_EQ(enumeration.AppendString("Gr\0en", 5), 0);  // the given length, zero byte included
  EXPECT_EQ(enumeration.AppendPStr(U("\x04" "Blue")), 0);
  EXPECT_EQ(enumeration.AppendString("", 0), 0);
  enumeration << "Cyan" << U("\x03" "Tan");
  // A long item keeps its first 255 bytes.
  const std::string longText(300, 'x');
  EXPECT_EQ(enumeration.AppendString(longText.c_str()), 0);
  EXPECT_EQ(enumeration.InsertStringAt(longText.c_str(), 0), 0);
  EXPECT_EQ(enumeration.ReplaceStringAt(longText.c_str(), 1), 0);
  const std::string cut(255, 'x');
  EXPECT_EQ(ItemsOf(enumeration), (Items{cut, cut, std::string("Gr\0en", 5), "Blue", "", "Cyan", "Tan", cut}));
}

struct EditCase {
  const char* name;
  int32_t (*edit)(TDWEnum&);
  int32_t status;
  Items after;  // starting from "a", "b"
};

const EditCase kEditCases[] = {
    {"InsertAtStart", [](TDWEnum& e) { return e.InsertStringAt("x", 0); }, 0, {"x", "a", "b"}},
    {"InsertAtCountAppends", [](TDWEnum& e) { return e.InsertStringAt("x", 2); }, 0, {"a", "b", "x"}},
    {"InsertPastTheEnd", [](TDWEnum& e) { return e.InsertStringAt("x", 3); }, 1, {"a", "b"}},
    {"InsertNull", [](TDWEnum& e) { return e.InsertStringAt(nullptr, 0); }, 1, {"a", "b"}},
    {"ReplaceLast", [](TDWEnum& e) { return e.ReplaceStringAt("x", 1); }, 0, {"a", "x"}},
    {"ReplacePastTheEnd", [](TDWEnum& e) { return e.ReplaceStringAt("x", 2); }, 1, {"a", "b"}},
    {"ReplaceNull", [](TDWEnum& e) { return e.ReplaceStringAt(nullptr, 0); }, 1, {"a", "b"}},
    {"RemoveFirst", [](TDWEnum& e) { return e.RemoveString(0); }, 0, {"b"}},
    {"RemovePastTheEnd", [](TDWEnum& e) { return e.RemoveString(2); }, 1, {"a", "b"}},
    {"RemoveAll", [](TDWEnum& e) { return e.RemoveAllStrings(); }, 0, {}},
    {"Reserve", [](TDWEnum& e) { return e.ReserveStringCount(40); }, 0, {"a", "b"}},
    {"AppendNull", [](TDWEnum& e) { return e.AppendString(nullptr); }, 1, {"a", "b"}},
    {"AppendNullPStr", [](TDWEnum& e) { return e.AppendPStr(nullptr); }, 1, {"a", "b"}},
};

TEST_F(TDEnumTest, EditingStatuses) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.name);
    TDWEnum enumeration = Make({"a", "b"});
    EXPECT_EQ(c.edit(enumeration), c.status);
    EXPECT_EQ(ItemsOf(enumeration), c.after);
    EXPECT_EQ(enumeration.GetHashValue(), Make(c.after).GetHashValue());
  }
}

TEST_F(TDEnumTest, NullHandleOrObjectWithoutStorage) {
  TDWEnum null(TDEnumImpPtr(), 1);
  TDWEnum withoutStorage = [] {
    ScopedAllocationFailure failure(2);  // the object is made, its list is not
    return TDWEnum();
  }();
  ASSERT_TRUE(withoutStorage);
  for (TDWEnum* enumeration : {&null, &withoutStorage}) {
    SCOPED_TRACE(enumeration == &null ? "null" : "without storage");
    for (const EditCase& c : kEditCases) EXPECT_EQ(c.edit(*enumeration), kStatusNullHandle) << c.name;
    *enumeration << "x" << U("\x01y");
    EXPECT_EQ(enumeration->GetNumStrings() + enumeration->GetHashValue(), 0);
    EXPECT_EQ(enumeration->GetEltPStr(0), nullptr);
    EXPECT_FALSE(enumeration->IsSane());
  }
  EXPECT_FALSE(null.CheckIn() || null.Clone() || TDREnum().CheckOut() || TDREnum().IsSane());
  DebugCapture capture;
  withoutStorage.PrintDebugStr();
  EXPECT_TRUE(capture.Messages().empty());
  // Without items it interns as the empty enumeration, which has its storage; a number that
  // carries it is saved with the empty enumeration.
  EXPECT_EQ(withoutStorage.CheckIn(), TDWEnum().CheckIn());
  EXPECT_TRUE(withoutStorage.CheckIn().IsSane());
  TDWUInt8 number;
  ASSERT_EQ(number.SetEnum(withoutStorage), 0);
  records::ExpectStoredAs(number.CheckIn(), kEnumUInt8, {0x00, 0x00});
  // Checked out, an interned enumeration is a private copy.
  const TDREnum interned = Make({"on"}).CheckIn();
  EXPECT_EQ(interned.CheckOut().AppendString("off"), 0);
  EXPECT_EQ(ItemsOf(interned), (Items{"on"}));
}

// ---- equality and the two orders ----

struct PairCase {
  const char* name;
  Items a;
  Items b;
  int32_t prefix;  // Compare: 3 the same items, 1 a begins b, 2 b begins a, 0 neither
  int32_t order;   // of two numbers that differ only in these enumerations; 0 when equal
};

const PairCase kPairCases[] = {
    {"Same", {"a", "b"}, {"a", "b"}, 3, 0}, {"Prefix", {}, {"a"}, 1, -1}, {"Longer", {"a", "b", ""}, {"a", "b"}, 2, 1},
    {"LastDiffers", {"a", "b"}, {"a", "x"}, 0, -1}, {"FirstDiffers", {"x", "b"}, {"a", "b", "c"}, 0, -1},
    {"CaseMatters", {"a", "B"}, {"a", "b"}, 0, -1}, {"Reordered", {"b", "a"}, {"a", "z"}, 0, 1},
    {"CountBeforeItems", {"a", "b", "c"}, {"z"}, 0, 2}, {"LongerItem", {"ab"}, {"a"}, 0, 1},
    {"HighByte", {"\xFF"}, {"a"}, 0, 1},
    // An embedded zero byte ends the hash of an item but not its comparison.
    {"AfterZeroByte", {std::string("a\0x", 3)}, {std::string("a\0y", 3)}, 0, -1},
};

TEST_F(TDEnumTest, EqualityPrefixAndSortingOrder) {
  for (const PairCase& c : kPairCases) {
    SCOPED_TRACE(c.name);
    const TDWEnum a = Make(c.a);
    const TDWEnum b = Make(c.b);
    EXPECT_EQ(a.Compare(b), c.prefix);
    EXPECT_EQ(a.CheckIn().Compare(b.CheckIn()), c.prefix);
    EXPECT_EQ(a.CheckIn() == b.CheckIn(), c.order == 0);
    // Private numbers, so that equal enumerations are compared rather than found to be one object.
    const int32_t order = TDWUInt8(a, nullptr).CompareForSorting(TDWUInt8(b, nullptr));
    EXPECT_EQ(c.a.size() != c.b.size() ? order : Sign(order), c.order);
    EXPECT_EQ(Sign(TDWUInt8(b, nullptr).CompareForSorting(TDWUInt8(a, nullptr))), -Sign(c.order));
  }
  EXPECT_EQ(Make({std::string("a\0x", 3)}).GetHashValue(), Make({std::string("a\0y", 3)}).GetHashValue());
  // Without two enumerations there is no comparison, and a report.
  const TDREnum enumeration = Make({"a"}).CheckIn();
  DebugCapture capture;
  EXPECT_EQ(enumeration.Compare(TDWName(U("a"))), 0);
  EXPECT_EQ(enumeration.Compare(TDREnum()), 0);
  EXPECT_EQ(TDREnum().Compare(enumeration), 0);
  EXPECT_EQ(TDWEnum(TDEnumImpPtr(), 0).Compare(enumeration), 0);
  EXPECT_EQ(capture.Messages().size(), 4u);
}

// ---- stored form ----

struct FlatCase {
  const char* name;
  Items items;
  uint32_t hash;  // rotate-left(string hash of the item + h, i) over the items
  Bytes bytes;
};

const FlatCase kFlatCases[] = {
    {"Empty", {}, 0, {0x00, 0x00}},
    {"OddItemBytesArePadded", {"a", "bc"}, 0x1880, {0x00, 0x02, 0x01, 0x61, 0x02, 0x62, 0x63, 0x00}},
    {"EvenItemBytesAreNot", {"b", "a"}, 0x928, {0x00, 0x02, 0x01, 0x62, 0x01, 0x61}},
    {"EmptyItem", {""}, 0, {0x00, 0x01, 0x00, 0x00}}, {"TwoEmptyItems", {"", ""}, 0, {0x00, 0x02, 0x00, 0x00}},
    {"ZeroInside", {std::string("a\0", 2)}, 0x184, {0x00, 0x01, 0x02, 0x61, 0x00, 0x00}},
    {"ThreeItems", {"Red", "Green", "Blue"}, 0x8FF0E80,
     {0x00, 0x03, 0x03, 'R', 'e', 'd', 0x05, 'G', 'r', 'e', 'e', 'n', 0x04, 'B', 'l', 'u', 'e', 0x00}},
};

TEST_F(TDEnumTest, StoredForm) {
  for (const FlatCase& c : kFlatCases) {
    SCOPED_TRACE(c.name);
    const TDRUInt8 number(Make(c.items), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(Make(c.items).GetHashValue()), c.hash);
    records::ExpectStoredAs(number, kEnumUInt8, c.bytes);
    EXPECT_EQ(ItemsOf(EnumOf(number)), c.items);
  }
  // Whatever pad byte is read is skipped; saved again, it is zero.
  const records::Loaded loaded = records::Load(records::OneRecordWith(kEnumUInt8, {0x00, 0x01, 0x02, 0x61, 0x62, 0x7F}));
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(ItemsOf(EnumOf(loaded.type)), (Items{"ab"}));
  EXPECT_EQ(records::Saved(loaded.type), records::OneRecordWith(kEnumUInt8, {0x00, 0x01, 0x02, 0x61, 0x62, 0x00}));
}

TEST_F(TDEnumTest, CutInputAndTooManyItems) {
  records::ExpectCutsRefused(kEnumUInt8, kFlatCases[1].bytes);
  // A huge count with one item behind it stops at the end of the bytes.
  records::ExpectCutsRefused(kEnumUInt8, {0xFF, 0xFF, 0x01, 0x61, 0x01, 0x62}, 5);

  TDWEnum enumeration;
  ASSERT_EQ(enumeration.ReserveStringCount(kMaxFlatItems + 1), 0);
  for (uint32_t i = 0; i < kMaxFlatItems; ++i) ASSERT_EQ(enumeration.AppendString("", 0), 0);
  // The most that can be stored: the count, one length byte per item and a pad byte, in a record
  // long enough for a four-byte size field.
  Bytes bytes = records::Saved(TDRUInt16(enumeration, nullptr));
  ASSERT_EQ(bytes.size(), 4u + 4u + 2u + (2u + kMaxFlatItems + 1u) + 1u + 4u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12),
            (Bytes{0x00, 0x00, 0x00, 0x01, 0x80, 0x01, 0x00, 0x09, 0x00, 0x16, 0xFF, 0xFF}));
  ASSERT_EQ(enumeration.AppendString("", 0), 0);
  DebugCapture capture;
  int32_t status = 0;
  EXPECT_TRUE(records::Saved(TDRUInt16(enumeration, nullptr), &status).empty());
  EXPECT_EQ(status, kStatusBadArgument);
}

// ---- dump ----

// ---- running out of memory ----

TEST_F(TDEnumTest, RunningOutOfMemoryChangesNothing) {
  const Items start = {"low", "mid", "high"};
  const TDWEnum original = Make(start);
  const auto unchanged = [&] { EXPECT_EQ(ItemsOf(original), start); };
  // Each run edits a fresh clone; a failed edit leaves it as it was. Inserting reports a list
  // that cannot grow as 42.
  const auto sweepEdit = [&](std::initializer_list<int32_t> failures, const Items& after,
                             int32_t (*edit)(TDWEnum&)) {
    SCOPED_TRACE(testing::PrintToString(after));
    SweepAllocationFailures(failures, [&] {
      TDWEnum e = original.Clone();
      if (!e) return kStatusOutOfMemory;
      const int32_t status = edit(e);
      EXPECT_EQ(ItemsOf(e), status == 0 ? after : start);
      return status;
    }, unchanged);
  };
  sweepEdit({kStatusOutOfMemory}, {"low", "mid", "high", "c"}, [](TDWEnum& e) { return e.AppendString("c"); });
  sweepEdit({kStatusOutOfMemory, kStatusNullHandle}, {"c", "low", "mid", "high"},
            [](TDWEnum& e) { return e.InsertStringAt("c", 0); });
  sweepEdit({kStatusOutOfMemory}, {"low", "c", "high"}, [](TDWEnum& e) { return e.ReplaceStringAt("c", 1); });
  sweepEdit({kStatusOutOfMemory}, start, [](TDWEnum& e) { return e.ReserveStringCount(1000); });
  {
    SCOPED_TRACE("CheckIn");
    records::SweepInterningFailures([&] { return static_cast<bool>(original.CheckIn()); }, unchanged);
  }
  SCOPED_TRACE("Read");
  records::SweepReadFailures(kEnumUInt8, kFlatCases[6].bytes, TDRUInt8(Make(kFlatCases[6].items), nullptr));
}

}  // namespace
