// Ordering of typed data: one table of pairs of every kind, registered comparisons, and a seeded
// check that the order is reflexive and antisymmetric, which lets the table give one direction only.
#include "vellum/TDCompare.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXStrings.h"
#include "vellum.h"

namespace {

class TDUtilityCompareTest : public TypeSystemTest {
 protected:
  void TearDown() override {
    SetDSAlign(0);
    TypeSystemTest::TearDown();
  }
};

int32_t Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

using Fill = std::function<void(Datum&)>;
const Fill kNull = [](Datum&) {};
template <class T>
Fill Put(T value, int64_t offset = 0) { return [=](Datum& d) { d.Put(offset, value); }; }
Fill Raw(std::vector<uint8_t> bytes) { return [bytes](Datum& d) { std::memcpy(d.Data(), bytes.data(), bytes.size()); }; }
// The stored bytes of `value`, its padding too.
template <class T>
Fill BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return Raw({p, p + sizeof value});
}
Fill Text(std::string text, int64_t offset = 0) { return [=](Datum& d) { d.PutString(offset, text); }; }
// A path of the one component `name` (a Pascal string), or not-a-path.
Fill PathOf(const char* name) {
  return [name](Datum& d) {
    Path p = nullptr;
    ASSERT_EQ(name == nullptr ? FNotAPath(&p) : FEmptyPath(&p) + FAppendName(p, U(name)), kStatusNoError);
    d.Put(0, p);
  };
}
// An array block of `element` sized by `dims`, whose first elements are `values`.
template <class T>
Fill Elements(const TDR& element, std::vector<int32_t> dims, std::vector<T> values) {
  return [=](Datum& d) {
    const TDRArray type(static_cast<int32_t>(dims.size()), element);
    int32_t count = 1;
    for (int32_t n : dims) count *= n;
    UHandle h = nullptr;
    ASSERT_EQ(type.SetArraySize(&h, count, dims.data()), kStatusNoError);
    d.Put(0, h);
    if (!values.empty()) std::memcpy(type.GetFirstElementPtr(h), values.data(), values.size() * sizeof(T));
  };
}
Fill Ints(std::vector<int32_t> dims, std::vector<int32_t> values) { return Elements(GetiL(), std::move(dims), std::move(values)); }
Fill Bits(uint16_t first, uint16_t second) { return Elements<uint16_t>(TDRBooleanU16(), {20}, {first, second}); }
// A block of the dimension word alone, which promises `count` elements.
Fill DimensionWord(int32_t count) {
  return [count](Datum& d) {
    UHandle h = nullptr;
    ASSERT_EQ(DSNewHClr(sizeof(int32_t), &h), kStatusNoError);
    std::memcpy(*h, &count, sizeof count);
    d.Put(0, h);
  };
}
TDR Repeated(const TDR& element, uint32_t count) {
  TDWRepeatedBlock repeated;
  EXPECT_EQ(repeated.SetEltTD(element) + repeated.SetNumBlocks(count), kStatusNoError);
  return repeated.CheckIn();
}

// Expected: the order of the datum's stored bytes, whichever way this machine stores numbers.
constexpr int32_t kBytes = 99;
enum Flags { kNullFirst = 1, kBytewise = 2, kRawNumbers = 4 };

TEST_F(TDUtilityCompareTest, OrderOfEveryKind) {
  SetDSAlign(8);
  const TDR outer = InterpretedStringToType("{uB,{uB,fD},B}");
  ASSERT_EQ(vellum::As<TDRCluster>(outer).GetEltOffset(1) * 100 + outer.DataSize(), 832) << "padding after bytes";
  // Records made byte by byte, so that their padding is known too.
  SubStringRec text;
  std::memset(&text, 0, sizeof text);
  text.dataPtr = U("abc");
  text.length = 3;
  SubStringRec shorter;
  std::memcpy(&shorter, &text, sizeof text);
  shorter.length = 2;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  uint64_t bits = 0;
  std::memcpy(&bits, &nan, sizeof bits);
  bits |= 0x8000000000000000u | 0x1234u;  // another sign and payload, still class 3
  double otherNaN = 0;
  std::memcpy(&otherNaN, &bits, sizeof otherNaN);
  uint8_t extendedNaN[10] = {};
  LongDoubleToExtended(std::numeric_limits<long double>::quiet_NaN(), extendedNaN);
  uint8_t extendedOne[10] = {};
  LongDoubleToExtended(1.0L, extendedOne);
  // An extended value whose integer bit disagrees with its exponent is of class 3 as well.
  const std::vector<uint8_t> unnormal = {1, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
  TDWUnits meters;
  ASSERT_EQ(meters.SetUnit(kUnitMeters, 1), 0);
  const TDRFloat64 withUnits(meters, nullptr);
  const TDR enumerated = InterpretedStringToType("<<eW\"\",\"a\">>");
  const TDR vector = InterpretedStringToType("[1,iL]");
  const TDR bits20 = InterpretedStringToType("[1,b]");
  const TDRCluster record = vellum::As<TDRCluster>(InterpretedStringToType("{iL,S}"));
  const TDRArray table = vellum::As<TDRArray>(InterpretedStringToType("[1,{iL,S}]"));
  TDWBlock raw;
  ASSERT_EQ(raw.SetBlockSize(4), kStatusNoError);
  const TDR block = raw.CheckIn();
  const TDR repeated = Repeated(GetiL(), 3);
  const TDR textBlock = Repeated(GetStringTD(), 2);
  ASSERT_EQ(record.GetEltOffset(1) * 100 + record.DataSize(), 816);
  auto rows = [&](std::vector<std::pair<int32_t, std::string>> values) {
    return [=](Datum& d) {
      const auto n = static_cast<int32_t>(values.size());
      UHandle h = nullptr;
      ASSERT_EQ(table.SetArraySize(&h, n, &n), kStatusNoError);
      d.Put(0, h);
      auto* element = static_cast<uint8_t*>(table.GetFirstElementPtr(h));
      for (const auto& [number, string] : values) {
        LStrHandle handle = nullptr;
        ASSERT_EQ(StringUtils::ToLStr(string, &handle), kStatusNoError);
        std::memcpy(element, &number, sizeof number);
        std::memcpy(element + 8, &handle, sizeof handle);
        element += 16;
      }
    };
  };
  const auto texts2 = [](const char* first, const char* second) {
    return [=](Datum& d) {
      if (first != nullptr) d.PutString(0, first);
      d.PutString(8, second);
    };
  };
  struct Row { const char* name; TDR type; Fill a; Fill b; int32_t flags; int32_t expected; };
  const std::array<double, 2> complexA{1.0, 2.0};
  const std::array<double, 2> complexB{1.0, -3.0};
  const std::array<int32_t, 3> small{7, -1, 0};
  const std::array<int32_t, 3> large{7, 1, -100};
  const Fill two = Ints({2}, {9, 9});
  const Fill three = Ints({3}, {-5, -5, -5});
  const Fill data = PathOf("\x04" "data");
  const Row kRows[] = {
      // Float classes: a NaN is after every number (infinities too) and equal to every other NaN; the
      // result is the difference of the classes. Units variants (code 0x1A) order like the plain kind.
      {"Float64 two NaNs", GetfD(), Put(nan), Put(otherNaN), 0, 0},
      {"Float64 NaN after finite", GetfD(), Put(nan), Put(-1e300), 0, 2},
      {"Float64 zero before NaN", GetfD(), Put(0.0), Put(nan), 0, -3},
      {"Float64 by value", GetfD(), Put(-2.0), Put(1.0), 0, -1},
      {"Float64 infinities equal", GetfD(), Put(inf), Put(inf), 0, 0},
      {"Float64 with units", withUnits, Put(nan), Put(-1e300), 0, 2},
      {"Float32 zero before NaN", GetfS(), Put(0.0f), Put(std::numeric_limits<float>::quiet_NaN()), 0, -3},
      {"Float32 greater", GetfS(), Put(2.0f), Put(-2.0f), 0, 1},
      {"Float32 raw bytes", GetfS(), Put(2.0f), Put(-2.0f), kRawNumbers, -1},
      {"Extended unnormal equals NaN", GetfX(), Raw({extendedNaN, extendedNaN + 10}), Raw(unnormal), 0, 0},
      {"Extended unnormal after one", GetfX(), Raw(unnormal), Raw({extendedOne, extendedOne + 10}), 0, 2},
      {"Extended by value", GetfX(), Raw({extendedOne, extendedOne + 10}), kNull, 0, 1},
      // Narrow integers give their difference, wide ones a sign.
      {"Int8 difference", GetiB(), Put(int8_t{-3}), Put(int8_t{4}), 0, -7},
      {"UInt8 difference", GetuB(), Put(uint8_t{200}), Put(uint8_t{1}), 0, 199},
      {"Int16 difference", GetiW(), Put(int16_t{-30000}), Put(int16_t{30000}), 0, -60000},
      {"UInt16 enum difference", enumerated, Put(uint16_t{65535}), Put(uint16_t{3}), 0, 65532},
      {"Int32 signed", GetiL(), Put(int32_t{-1}), Put(int32_t{1}), 0, -1},
      {"Int32 raw bytes", GetiL(), Put(int32_t{-1}), Put(int32_t{1}), kRawNumbers, 1},
      {"UInt32 unsigned", GetuL(), Put(uint32_t{4000000000u}), Put(uint32_t{1}), 0, 1},
      {"Int64 signed", GetiQ(), Put(int64_t{-9}), Put(int64_t{9}), 0, -1},
      {"UInt64 unsigned", GetuQ(), Put(uint64_t{1}), Put(uint64_t{18000000000000000000u}), 0, -1},
      {"Complex as bytes", GetcD(), Put(complexA), Put(complexB), 0, kBytes},
      // True sorts after false; of two true bytes, whichever comes first sorts after.
      {"Boolean true after false", GetBoolTD(), Put(uint8_t{1}), kNull, 0, 1},
      {"Boolean two true bytes", GetBoolTD(), Put(uint8_t{1}), Put(uint8_t{2}), 0, 1},
      {"Boolean two true bytes swapped", GetBoolTD(), Put(uint8_t{2}), Put(uint8_t{1}), 0, 1},
      {"BooleanU16 true in the high byte", TDRBooleanU16(), Put(uint16_t{0x0100}), kNull, 0, 1},
      // A null string is the empty string, whatever the options.
      {"String null equals empty", GetStringTD(), kNull, Text(""), 0, 0},
      {"String empty equals null", GetStringTD(), Text(""), kNull, kBytewise | kNullFirst, 0},
      {"String null before a", GetStringTD(), kNull, Text("a"), kNullFirst, -1},
      {"String a after null", GetStringTD(), Text("a"), kNull, 0, 1},
      {"String prefix first", GetStringTD(), Text("a"), Text("ab"), kBytewise, -1},
      {"String by bytes", GetStringTD(), Text("b"), Text("ab"), 0, 1},
      {"Pict prefix first", GetPictTD(), Text("a"), Text("ab"), 0, -1},
      {"Tag null before a", GetTagTD(), kNull, Text("a"), 0, -1},
      // Paths compare names exactly, and no path as not-a-path.
      {"Path exact names", GetPathTD(), data, PathOf("\x04" "DATA"), 0, 1},
      {"Path same", GetPathTD(), data, data, 0, 0},
      {"Path none is not-a-path", GetPathTD(), kNull, PathOf(nullptr), 0, 0},
      {"Path not-a-path after a path", GetPathTD(), PathOf(nullptr), data, 0, 1},
      {"Path none after a path", GetPathTD(), kNull, data, 0, 1},
      {"Path a path before none", GetPathTD(), data, kNull, 0, -1},
      // Arrays order by count first, then dimension words, then elements; null first puts null
      // handles after every block instead.
      {"Array more elements after", vector, three, two, 0, 1},
      {"Array fewer elements first", vector, two, three, kBytewise, -1},
      {"Array null equals empty", vector, kNull, DimensionWord(0), 0, 0},
      {"Array null before two", vector, kNull, two, 0, -1},
      {"Array null first: null after two", vector, kNull, two, kNullFirst, 1},
      {"Array null first: two before null", vector, two, kNull, kNullFirst | kBytewise, -1},
      {"Array null first: both null", vector, kNull, kNull, kNullFirst, 0},
      {"Array null first: null after empty", vector, kNull, DimensionWord(0), kNullFirst, 1},
      {"Array null first: by dimension words", vector, three, two, kNullFirst, 1},
      {"Array null first: both empty", vector, DimensionWord(0), DimensionWord(0), kNullFirst, 0},
      {"Array by dimension words", TDRArray(2, GetiL()), Ints({2, 3}, {}), Ints({3, 2}, {}), 0, -1},
      {"Array by element values", vector, Ints({3}, {1, -1, 0}), Ints({3}, {1, 1, -9}), 0, -1},
      {"Array bytewise reads the element bytes", vector, Ints({3}, {1, -1, 0}), Ints({3}, {1, 1, 0}), kBytewise, 1},
      {"Array damaged block is never read", vector, DimensionWord(1000), two, 0, -1},
      {"Array damaged block null first", vector, DimensionWord(1000), two, kNullFirst, 1},
      {"Array stray word is never read", vector, Put(uint64_t{0x1234}), two, 0, -1},
      // Element 17 is the second bit from the top of the second word; bits past the row's twenty
      // elements are no elements, but the bytewise option reads every stored byte.
      {"Packed Booleans element 17", bits20, Bits(0, 0x4000), Bits(0, 0), 0, 1},
      {"Packed Booleans earlier element decides", bits20, Bits(0, 0x4000), Bits(0x1000, 0), 0, -1},
      {"Packed Booleans last element", bits20, Bits(0, 0x1000), Bits(0, 0), 0, 1},
      {"Packed Booleans past the row", bits20, Bits(0, 0), Bits(0, 0x0FFF), 0, 0},
      {"Packed Booleans bytewise past the row", bits20, Bits(0, 0), Bits(0, 0x0FFF), kBytewise, -1},
      // The number comes before the string in each element, bytewise or not.
      {"Clusters in an array by string", table, rows({{1, "one"}, {2, "apple"}}), rows({{1, "one"}, {2, "pear"}}), 0, -1},
      {"Clusters in an array bytewise", table, rows({{1, "one"}, {2, "pear"}}), rows({{1, "one"}, {2, "apple"}}),
       kBytewise, 1},
      {"Cluster with a string bytewise", record, Text("same", 8), Text("same", 8), kBytewise, 0},
      {"Clusters in an array number first", table, rows({{1, "zebra"}}), rows({{2, "apple"}}), kBytewise, -1},
      {"Block by bytes", block, Raw({1, 2, 3, 4}), Raw({1, 2, 9, 0}), 0, -1},
      {"Void block", TDRVoidBlock(), Raw({1}), Raw({2}), 0, 0},
      {"Pointer by bytes", TDRPtr(), Put(uint64_t{0x0100}), Put(uint64_t{0x0001}), 0, kBytes},
      {"Repeated block by element", repeated, Put(small), Put(large), 0, -1},
      {"Repeated block bytewise", repeated, Put(small), Put(large), kBytewise, 1},
      {"Repeated strings by element", textBlock, texts2(nullptr, "b"), texts2("", "a"), 0, 1},
      {"Repeated strings bytewise", textBlock, texts2(nullptr, "a"), texts2("", "b"), kBytewise, -1},
      // Bytes that are padding take part only in the bytewise order; where the elements are wider
      // than a byte the two orders need not agree.
      {"Cluster padding is no element", outer, Put(uint8_t{0xAA}, 1), kNull, 0, 0},
      {"Cluster padding bytewise", outer, Put(uint8_t{0xAA}, 1), kNull, kBytewise, 1},
      {"Cluster first element decides", outer, Put(uint8_t{1}), Put(uint8_t{2}, 8), 0, 1},
      {"Cluster nested element", outer, Put(uint8_t{1}, 8), Put(uint8_t{3}, 8), 0, -2},
      {"Cluster nested Float64 by value", outer, Put(256.0, 16), Put(1.0, 16), 0, 1},
      {"Cluster nested Float64 bytewise", outer, Put(256.0, 16), Put(1.0, 16), kBytewise, kBytes},
      {"Cluster last element", outer, Put(uint8_t{1}, 24), kNull, 0, 1},
      // Kinds without an order compare equal after a report; subtypes compare their records.
      {"SubString records as bytes", GetSubStringTD(), BytesOf(text), BytesOf(shorter), 0, kBytes},
      {"CStr has no order", TDRCStr(), Put(U("x")), Put(U("y")), 0, 0},
      {"Void has no order", GetVoidTD(), Raw({1}), Raw({2}), 0, 0},
  };
  DebugCapture capture;
  for (const Row& r : kRows) {
    Datum a(r.type);
    Datum b(r.type);
    r.a(a);
    r.b(b);
    const int32_t expected =
        r.expected == kBytes ? Sign(std::memcmp(a.Data(), b.Data(), static_cast<size_t>(r.type.DataSize()))) : r.expected;
    EXPECT_EQ(CompareDataTDRCore(r.type, (r.flags & kNullFirst) != 0, a.Data(), b.Data(), 0, (r.flags >> 1) & 1,
                                 r.flags >> 2),
              expected)
        << r.name;
  }

  EXPECT_EQ(capture.Texts().size(), 2u) << "one report for each subtype record and each CStr";
  const int32_t one = 1;
  EXPECT_EQ(CompareDataTDR(TDR(), &one, &one, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(GetiL(), nullptr, &one, 0, 0), 0);
  EXPECT_EQ(CompareDataTDR(GetiL(), &one, nullptr, 0, 0), 0);
  EXPECT_EQ(TDRNumeric().CompareData(&one, &one), 0);
  EXPECT_EQ(vellum::As<TDRNumeric>(GetiB()).CompareData(U("\xFD"), U("\x04")), -7);
}

constexpr const char* kReversedName = "compare test: reversed";
int32_t gCalls = 0;
int32_t gSeenOptions = 0;  // null first, variant option and bytewise as decimal digits

bool IsReversed(const TDR& type) {
  std::string name;
  EXPECT_EQ(type.GetName(&name), kStatusNoError);
  return name == kReversedName;
}

int32_t ReversedInt32(const TDR& type, bool nullFirst, const void* a, const void* b, int32_t variantOption,
                      int32_t bytewise, int32_t rawNumbers) {
  ++gCalls;
  gSeenOptions = (nullFirst ? 1000 : 0) + variantOption * 100 + bytewise * 10 + rawNumbers;
  return -vellum::As<TDRNumeric>(type).CompareData(a, b);
}

int32_t AlwaysSeven(const TDR&, bool, const void*, const void*, int32_t, int32_t, int32_t) { return 7; }

// Registrations last as long as the process; the ones made here answer only for descriptors of a
// name no other test uses.
TEST_F(TDUtilityCompareTest, RegisteredComparisonAppliesOnlyWhereItsPredicateAgrees) {
  EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(3, &IsReversed, nullptr), kStatusBadArgument);
  // A later registration for a code replaces the earlier one.
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(3, &IsReversed, &AlwaysSeven), kStatusNoError);
  TDW named = GetiL().CheckOut();
  ASSERT_EQ(named.SetName(std::string(kReversedName)), kStatusNoError);
  const TDR reversed = named.CheckIn();
  const int32_t pair[2] = {1, 2};
  EXPECT_EQ(CompareDataTDR(reversed, &pair[0], &pair[1], 0, 0), 7);
  ASSERT_EQ(RegisterCompareDataFunctionForTypeCode(3, &IsReversed, &ReversedInt32), kStatusNoError);
  gCalls = 0;
  EXPECT_EQ(CompareDataTDRCore(reversed, true, &pair[0], &pair[1], 5, 6, 0), 1);
  EXPECT_EQ(gSeenOptions, 1560);
  // The predicate declines every other Int32: the built-in order holds for them.
  EXPECT_EQ(CompareDataTDR(GetiL(), &pair[0], &pair[1], 0, 0), -1);
  EXPECT_EQ(gCalls, 1);
  // Elements of aggregates are compared through the table too.
  const int32_t other[2] = {1, 3};
  EXPECT_EQ(CompareDataTDR((TDWCluster() << GetiL() << reversed).CheckIn(), pair, other, 0, 0), 1);
  EXPECT_EQ(gCalls, 2);
  // Codes beyond those of descriptors are accepted and never consulted.
  EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(300, nullptr, &AlwaysSeven), kStatusNoError);
  EXPECT_EQ(RegisterCompareDataFunctionForTypeCode(-1, nullptr, &AlwaysSeven), kStatusNoError);
}

// Two values filled from one seed are equal though their handles differ; any two values order
// the same way whichever comes first.
TEST_F(TDUtilityCompareTest, OrderIsReflexiveAndAntisymmetricOverRandomTypes) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE(testing::Message() << "VELLUM_TEST_SEED=" << seed);
  RandomTypes random(seed);
  for (int32_t round = 0; round < 400; ++round) {
    const TDR type = random.Make(2);
    const auto valueSeed = static_cast<uint32_t>(random.Pick(1 << 30));
    Datum a(type);
    Datum same(type);
    Datum b(type);
    RandomTypes(valueSeed).Fill(type, a.Data());
    RandomTypes(valueSeed).Fill(type, same.Data());
    if (random.Pick(4) != 0) random.Fill(type, b.Data());
    for (int32_t flags = 0; flags < 4; ++flags) {
      const bool nullFirst = (flags & 1) != 0;
      const int32_t bytewise = flags >> 1;
      const int32_t ab = CompareDataTDRCore(type, nullFirst, a.Data(), b.Data(), 0, bytewise, 0);
      const int32_t ba = CompareDataTDRCore(type, nullFirst, b.Data(), a.Data(), 0, bytewise, 0);
      ASSERT_EQ(CompareDataTDRCore(type, nullFirst, a.Data(), same.Data(), 0, bytewise, 0), 0) << ToString(type);
      ASSERT_EQ(Sign(ab), -Sign(ba)) << ToString(type) << " round " << round << " flags " << flags;
    }
  }
}

}  // namespace
