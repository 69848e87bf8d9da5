// Numbers: the kinds with their codes, identity and interning, compatibility, conversion of values
// (plain and enumerated), the representation enumeration, attributes, the stored record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "runtime/PXNumbers.h"
#include "support/GoldenRows.h"
#include "support/RecordParts.h"
#include "support/TypeSystemFixture.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TypeManagerHooks.h"
#include "vellum.h"

namespace {

using Items = std::vector<std::string>;
using vellum::FXP;

constexpr int32_t kVoid = 0x00, kInt8 = 0x01, kInt16 = 0x02, kInt32 = 0x03, kInt64 = 0x04, kUInt8 = 0x05,
                  kUInt16 = 0x06, kUInt32 = 0x07, kUInt64 = 0x08, kFloat32 = 0x09, kFloat64 = 0x0A, kFloatExt = 0x0B,
                  kComplex64 = 0x0C, kComplex128 = 0x0D, kComplexExt = 0x0E;
constexpr double kInf = std::numeric_limits<double>::infinity();

class TDNumericTest : public TypeSystemTest {};

TDWEnum MakeEnum(const Items& items) {
  TDWEnum enumeration;
  for (const std::string& item : items) EXPECT_EQ(enumeration.AppendString(item.c_str()), 0);
  return enumeration;
}
TDRUInt32 EnumU32(const Items& items) { return TDRUInt32(MakeEnum(items), nullptr); }
TDRUInt16 EnumU16(const Items& items) { return TDRUInt16(MakeEnum(items), nullptr); }
TDWUnits Meters(int16_t exponent) { return TDWUnits() << std::make_pair(kUnitMeters, exponent); }
const TDR& DefaultOf(int32_t code) { return MakeDefaultTDRForTypeCode(code); }
int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

// ---- the kinds ----

struct KindCase {
  std::string name;
  int32_t code, size;
  uint32_t wordLength, realPartWordLength;
  int32_t numClass;  // 1 integer, 2 real, 3 complex
  int32_t isSigned;
  double rangeMin, rangeMax;
  int32_t representation, autoDigits;
  const TDR& Default() const { return MakeDefaultTDRForTypeCode(code); }
};

// The kinds, from tests/golden/numeric-kinds.txt.
const std::vector<KindCase>& Kinds() {
  static const std::vector<KindCase> kinds = [] {
    std::vector<KindCase> all;
    for (const GoldenRow& row : ReadGoldenRows("numeric-kinds.txt", 11)) {
      const auto number = [&](size_t i) { return static_cast<int32_t>(std::stol(row.fields[i], nullptr, 0)); };
      all.push_back({row.fields[0], number(1), number(2), static_cast<uint32_t>(number(3)),
                     static_cast<uint32_t>(number(4)), number(5), number(6), std::stod(row.fields[7]),
                     std::stod(row.fields[8]), number(9), number(10)});
    }
    return all;
  }();
  return kinds;
}

TEST_F(TDNumericTest, EveryKindItsConstantsCodesAndFactory) {
  for (const KindCase& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const TDR& shared = k.Default();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.GetTypeCode(), k.code);
    EXPECT_EQ(shared.IsReadOnlyTD() + shared.IsNumeric() + shared.IsBasicNumeric() - shared.IsFixedPoint(), 3);
    EXPECT_EQ(shared.IsInteger(), k.numClass == 1 ? 1 : 0);
    EXPECT_EQ(shared.IsFloat(), k.numClass != 1 ? 1 : 0);
    EXPECT_EQ(shared.IsComplex(), k.numClass == 3 ? 1 : 0);
    EXPECT_EQ(shared.DataSize(), k.size);
    const TDRNumeric numeric = vellum::As<TDRNumeric>(shared);
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric.IsSigned(), k.isSigned);
    EXPECT_EQ(numeric.IsFractional(), k.numClass == 2 ? 1 : 0);
    EXPECT_EQ(numeric.WordLength(), k.wordLength);
    EXPECT_EQ(numeric.RealPartWordLength(), k.realPartWordLength);
    EXPECT_EQ(numeric.IntegerWordLength(), k.numClass == 1 ? static_cast<int16_t>(k.wordLength) : 0);
    EXPECT_EQ(numeric.MinBitPos(), 0);
    EXPECT_EQ(numeric.MaxBitPos(), k.numClass != 1 ? 0 : static_cast<int16_t>(k.wordLength - 1));
    EXPECT_EQ(numeric.IsIntPtrT() + 2 * numeric.SupportsUnits(), 2);
    double min = 0, max = 0;
    EXPECT_EQ(numeric.RangeF64(&min, &max), 0);
    EXPECT_EQ(min, k.rangeMin);
    EXPECT_EQ(max, k.rangeMax);
    if (k.numClass == 1) {
      // The ends and the step are exact, in the kind's own format.
      const uint32_t bits = k.wordLength;
      const FXP lowest = k.isSigned ? FXP(k.size == 8 ? INT64_MIN : -(int64_t{1} << (bits - 1))) : FXP(uint64_t{0});
      const FXP highest = k.isSigned ? FXP(int64_t(UINT64_MAX >> (65 - bits))) : FXP(UINT64_MAX >> (64 - bits));
      EXPECT_EQ(numeric.RangeMin(), lowest);
      EXPECT_EQ(numeric.RangeMax(), highest);
      EXPECT_EQ(numeric.Delta(), FXP(int64_t{1}));
    } else {
      EXPECT_TRUE(numeric.Delta().isZero() && numeric.RangeMin().isNegative());
      EXPECT_GT(numeric.RangeMax(), FXP(uint64_t{UINT64_MAX}));
    }
    EXPECT_EQ(numeric.GetNumericRepEnumIndex(), k.representation);
    EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(k.representation), k.code);
    DebugCapture capture;
    EXPECT_EQ(numeric.DecimalDigitsForAutoPrecision(), k.autoDigits);
    EXPECT_EQ(capture.Texts(), k.autoDigits == 20 ? std::vector<std::string>{"Not yet supported"}
                                                  : std::vector<std::string>{});

    // Enumerations modify the codes of UInt8 to UInt32, units those of the floating kinds; the
    // default of a modified code is the plain kind, whose factory serves it too.
    const int32_t withEnum = k.code >= kUInt8 && k.code <= kUInt32 ? k.code | 0x10 : k.code;
    const int32_t withUnits = k.numClass != 1 ? k.code | 0x10 : k.code;
    TDWBasicNumeric enumerated = vellum::As<TDWBasicNumeric>(MakeDefaultTDWForTypeCode(k.code));
    ASSERT_EQ(enumerated.SetEnum(MakeEnum({"x"})), 0);
    EXPECT_EQ(enumerated.GetTypeCode(), withEnum);
    TDWBasicNumeric measured = vellum::As<TDWBasicNumeric>(MakeDefaultTDWForTypeCode(k.code));
    ASSERT_EQ(measured.SetUnits(Meters(1)), 0);
    EXPECT_EQ(measured.GetTypeCode(), withUnits);
    EXPECT_EQ(DefaultOf(withEnum), shared);
    EXPECT_EQ(DefaultOf(withUnits), shared);
    TDTypeFactory* factory = GetTypeFactory(k.code);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(GetTypeFactory(k.code | 0x10) == factory, withEnum != k.code || withUnits != k.code);
    int32_t status = -1;
    const TDW made(factory->CreateTD(nullptr, static_cast<uint16_t>(k.code), &status), 1);
    ASSERT_TRUE(made);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(made.GetTypeCode() + made.IsReadOnlyTD(), k.code);
    EXPECT_EQ(made.CheckIn(), shared);
    EXPECT_EQ(factory->CreateUnflattenHandler(static_cast<int16_t>(k.code)), shared.GetImpPtr());
  }
}

// ---- admission, identity, interning, attributes and the stored record ----

// A typed handle admits its code with the modifier where the kind takes one.
TEST_F(TDNumericTest, TypedHandlesAdmitTheirCodes) {
  const TDR enumerated = EnumU32({"a"});
  EXPECT_TRUE(vellum::As<TDRUInt32>(enumerated) && vellum::As<TDRFloat64>(TDRFloat64(Meters(2), nullptr)));
  EXPECT_FALSE(vellum::As<TDRUInt16>(enumerated) || vellum::As<TDRInt32>(GetiW()) || vellum::As<TDRNumeric>(GetBoolTD()));
}

// Members of an interned descriptor are interned; those of a writable one, made from or checked out
// of interned members, are private copies. The flag byte is stored after the members, keeps two
// descriptors apart and survives checking out.
TEST_F(TDNumericTest, MembersFlagsAndTheStoredRecord) {
  const TDRUInt16 named(MakeEnum({"off", "on"}), U("switch"), TDWTypedef(QualifiedName(), 7, nullptr));
  EXPECT_EQ(named.GetTypeCode() + named.HasTypedef(), 0x17);
  EXPECT_EQ(named, TDRUInt16(MakeEnum({"off", "on"}), U("switch"), TDWTypedef(QualifiedName(), 7, nullptr)));
  EXPECT_EQ(vellum::As<TDRFloat32>(TDRFloat32(Meters(2), nullptr)).GetUnits(), Meters(2).CheckIn());
  const TDRUnits interned = Meters(1).CheckIn();
  TDWComplex128 writable(interned, U("z"));
  EXPECT_EQ(writable.GetUnits().SetUnit(kUnitSeconds, -1), 0);
  EXPECT_EQ(interned.GetExponent(kUnitSeconds), 0);
  EXPECT_EQ(writable.CheckIn(), TDRComplex128(Meters(1) << std::make_pair(kUnitSeconds, int16_t{-1}), U("z")));
  const TDRUInt8 enumerated(MakeEnum({"a", "b"}), nullptr);
  TDWUInt8 checkedOut = enumerated.CheckOut();
  EXPECT_EQ(checkedOut.GetEnum().AppendString("c"), 0);
  EXPECT_EQ(enumerated.GetEnum().GetNumStrings(), 2u);
  EXPECT_EQ(checkedOut.CheckIn(), TDR(TDRUInt8(MakeEnum({"a", "b", "c"}), nullptr)));

  TDWFloat64 flagged(Meters(2), nullptr);
  ASSERT_EQ(flagged.SetNumFlags(7), 0);
  const TDR stored = flagged.CheckIn();
  records::Bytes bytes = records::OneRecordWith(0x1A, {0x00, 0x01, 0x00, 0x03, 0x00, 0x02});
  bytes[records::kPartOffset + 6] = 0x07;
  EXPECT_EQ(records::Saved(stored), bytes);
  EXPECT_EQ(records::Load(bytes).type, stored);
  TDWBasicNumeric again = vellum::As<TDRBasicNumeric>(stored).CheckOut();
  EXPECT_EQ(again.GetNumFlags(), 7);
  EXPECT_EQ(again.CheckIn(), stored);
  records::ExpectStoredAs(GetiL(), kInt32, {});
  // Without its flag byte the record is corrupt.
  bytes.resize(records::kPartOffset + 6);
  const records::Loaded cut = records::Load(bytes);
  EXPECT_EQ(cut.status, kStatusCorruptData);
  EXPECT_FALSE(cut.type);

  // Equal codes: only the flag byte, or the kind's own order when units leave an integer's code as
  // it is, tells these apart. How two enumerations or two units order is checked where they live.
  TDWInt32 integerWithUnits;
  ASSERT_EQ(integerWithUnits.SetUnits(Meters(1)), 0);
  struct Case { const char* name; TDR a, b; };
  const Case kCases[] = {
      {"EnumAfterPlain", EnumU32({"a"}), GetuL()}, {"UnitsAfterPlain", TDRFloat64(Meters(1), nullptr), GetfD()},
      {"FlagByte", stored, TDRFloat64(Meters(2), nullptr)}, {"UnitsOnAnInteger", integerWithUnits.CheckIn(), GetiL()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sign(c.a.CompareForSorting(c.b)), 1);
    EXPECT_EQ(Sign(c.b.CompareForSorting(c.a)), -1);
  }

  // Attributes by mask: names and the no-select flag, links; enumerations come across too, private.
  TDWFloat64 source(Meters(1), U("length"), TDWTypedef(QualifiedName(), 3, nullptr));
  ASSERT_EQ(source.SetNoSelectMask(1), 0);
  const TDR from = source.CheckIn();
  TDWFloat64 names;
  EXPECT_EQ(names.CopyAttributes(from, 0x1), 1);
  EXPECT_EQ(names.GetTypeCode() + names.IsNoSelectTD() + names.HasTypedef(), 0x1A + 8);
  EXPECT_TRUE(names.HasName());
  TDWFloat64 links;
  EXPECT_EQ(links.CopyAttributes(from, 0x2), 1);
  EXPECT_EQ(links.HasTypedef() * 4 + links.HasName() * 2 + links.HasUnits(), 4);
  TDWFloat64 nothing;
  EXPECT_EQ(nothing.CopyAttributes(from, 0) + nothing.CopyAttributes(GetBoolTD(), 0x3) + nothing.HasName(), 0);
  TDWUInt8 byte;
  EXPECT_EQ(byte.CopyAttributes(enumerated, 0x1), 1);
  EXPECT_EQ(byte.GetEnum().AppendString("x"), 0);
  EXPECT_EQ(enumerated.GetEnum().GetNumStrings(), 2u);

  TDWUInt16 dumped(MakeEnum({"a"}), U("n"));
  ASSERT_EQ(dumped.SetNumFlags(0x0B), 0);
  DebugCapture capture;
  EXPECT_EQ(dumped.PrintDebugStr(U(">")), 0);
  EXPECT_TRUE(capture.Contains(" numFlags= 0x0b") && capture.Contains(">\t\ta"));
}

TEST_F(TDNumericTest, SettersOnNullHandles) {
  TDWBasicNumeric none;
  TDWNumeric noneNumeric;
  // Members come as writable or as interned handles, each setter with its own check.
  for (const int32_t status : {none.SetEnum(MakeEnum({"a"})), none.SetEnum(TDREnum()), none.RemoveEnum(),
                               none.SetNumFlags(1), noneNumeric.SetUnits(Meters(1)), noneNumeric.SetUnits(TDRUnits()),
                               noneNumeric.RemoveUnits()}) {
    EXPECT_EQ(status, kStatusNullHandle);
  }
  EXPECT_EQ(noneNumeric.CopyAttributes(GetiL(), 3), 0);
  EXPECT_FALSE(noneNumeric.GetUnits() || TDRBasicNumeric().GetEnum());
  EXPECT_EQ(TDRNumeric().GetNumericRepEnumIndex() + static_cast<int32_t>(TDRNumeric().WordLength()), -1);
  double min = 1;
  EXPECT_EQ(TDRNumeric().RangeF64(&min, nullptr), kStatusNullHandle);
  // A null member removes the member.
  TDWFloat32 withUnits(Meters(1), nullptr);
  EXPECT_EQ(withUnits.SetUnits(TDWUnits(TDUnitsImpPtr(), 1)), 0);
  EXPECT_EQ(withUnits.GetTypeCode(), kFloat32);
  TDWUInt8 byte(MakeEnum({"a"}), nullptr);
  ASSERT_EQ(byte.RemoveEnum(), 0);
  EXPECT_EQ(byte.GetTypeCode(), kUInt8);
}

TEST_F(TDNumericTest, ConcurrentCheckInsGiveOneObjectPerType) {
  constexpr int kThreads = 8;
  std::vector<TDR> defaults(kThreads), withUnits(kThreads), enumerated(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      defaults[i] = GetcD();
      withUnits[i] = TDRFloat32(TDWUnits() << std::make_pair(kUnitKelvins, int16_t{1}), nullptr);
      enumerated[i] = TDRUInt8(TDWEnum() << "low" << "high", nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(defaults[0] && withUnits[0] && enumerated[0]);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_TRUE(defaults[i] == defaults[0] && withUnits[i] == withUnits[0] && enumerated[i] == enumerated[0]) << i;
  }
}

// ---- compatibility ----

// Whether a conversion may lose information is reported only when asked for.
TEST_F(TDNumericTest, LossyTableBitsForEveryPair) {
  const std::vector<GoldenRow> rows = ReadGoldenRows("numeric-lossy.txt", 2);
  ASSERT_EQ(rows.size(), 15u);
  for (int32_t src = 0; src < 15; ++src) {
    for (int32_t dst = 0; dst < 15; ++dst) {
      SCOPED_TRACE(rows[src].where + " -> " + std::to_string(dst));
      const int32_t withFlag = DefaultOf(dst).CmpTD(DefaultOf(src), kCmpFlagReportLoss);
      EXPECT_EQ((withFlag & kCmpMayLoseInformation) != 0, rows[src].fields[1].at(dst) == '1');
      EXPECT_EQ(DefaultOf(dst).CmpTD(DefaultOf(src), 0) & kCmpMayLoseInformation, 0);
    }
  }
}

TEST_F(TDNumericTest, CmpTD) {
  const TDR meters = TDRFloat64(Meters(1), nullptr);
  const TDR ab = EnumU32({"a", "b"});
  const TDR abc = EnumU32({"a", "b", "c"});
  struct Case { const char* name; TDR dst, src; int32_t flags, expected; };
  const Case kCases[] = {
      {"Same", GetiL(), GetiL(), 0, 0}, {"SignednessAlone", GetiL(), GetuL(), 0, kCmpMinor},
      {"Size", GetiL(), GetiW(), 0, 0x10}, {"FloatingSameSize", GetfD(), GetiQ(), 0, 0x10},
      {"FloatIntoInteger", GetiL(), GetfS(), 0, 0x10},
      {"IntoVoid", DefaultOf(kVoid), GetiL(), 0, kCmpIncompatible},
      {"FromBoolean", GetiL(), GetBoolTD(), 0, kCmpIncompatible},
      {"UnitsIntoPlain", GetfD(), meters, 0, kCmpUnitsDiffer},
      {"UnitsIntoPlainAllowed", GetfD(), meters, kCmpFlagIgnoreMissingUnits, 0},
      {"EmptyUnitsIntoPlain", GetfD(), TDRFloat64(TDWUnits(), nullptr), 0, 0},
      {"PlainIntoUnits", meters, GetfD(), 0, kCmpUnitsDiffer},
      {"PlainIntoUnitsAllowed", meters, GetfD(), kCmpFlagIgnoreMissingUnits, 0},
      {"DifferentUnits", TDRFloat64(Meters(2), nullptr), meters, kCmpFlagIgnoreMissingUnits, kCmpUnitsDiffer},
      {"SameUnits", meters, TDRFloat64(Meters(1), nullptr), 0, 0}, {"EnumIntoPlain", GetuL(), ab, 0, 0x10},
      {"EnumIntoPlainLoose", GetuL(), ab, kCmpFlagLooseNumbers, 0},
      {"EnumIntoPlainAllowed", GetuL(), ab, kCmpFlagEnumIntoPlain, 0}, {"PlainIntoEnum", ab, GetuL(), 0, 0x10},
      {"PlainIntoEnumLossy", ab, GetuL(), kCmpFlagReportLoss, 0x80010},
      {"ItemsDiffer", EnumU32({"a", "x"}), ab, 0, kCmpEnumDiffers},
      {"DestinationHasMore", abc, ab, kCmpFlagReportLoss, 0x10},
      {"DestinationHasFewer", ab, abc, kCmpFlagReportLoss, 0x80010}, {"DestinationHasFewerNoReport", ab, abc, 0, 0x10},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.dst.CmpTD(c.src, c.flags), c.expected) << c.name;

  // One row for each way of judging: integers by range, floating by size, complex only into complex.
  struct Lossless { int32_t src, dst; bool expected; };
  const Lossless kLossless[] = {
      {kInt16, kInt32, true},      {kInt32, kInt16, false},         {kUInt8, kInt8, false},
      {kFloat32, kFloat64, true},  {kFloat64, kFloat32, false},     {kInt32, kFloat64, false},
      {kComplex64, kComplex128, true}, {kComplex128, kComplex64, false}, {kFloat32, kComplex64, false},
      {kComplex64, kFloat64, false},
  };
  for (const Lossless& c : kLossless) {
    EXPECT_EQ(DefaultOf(c.src).ConversionIsLossless(DefaultOf(c.dst)), c.expected) << c.src << " -> " << c.dst;
  }
  EXPECT_EQ(GetiL().CmpTD(TD(), 0), kCmpIncompatible);
  EXPECT_FALSE(GetiL().ConversionIsLossless(GetBoolTD()) || GetiL().ConversionIsLossless(TD()) ||
               TD().ConversionIsLossless(GetiL()));
}

// ---- conversion of values ----

// The descriptors convert as ConvertNum does (checked against reference arithmetic in
// PXNumbersTest); what is theirs is choosing the kinds and copying a kind into itself whole.
TEST_F(TDNumericTest, EveryPairConvertsAsConvertNum) {
  const double value = -2.5;
  const double imaginary = -0.75;
  for (const KindCase& src : Kinds()) {
    for (const KindCase& dst : Kinds()) {
      SCOPED_TRACE(std::string(src.name) + " -> " + dst.name);
      uint8_t in[20] = {};
      ASSERT_EQ(ConvertNum(kFloat64, &value, src.code, in), 0);
      if (src.numClass == 3) {
        ASSERT_EQ(ConvertNum(kFloat64, &imaginary, src.code - 3, in + src.size / 2), 0);
      }
      uint8_t expected[24], viaCopy[24];
      std::memset(expected, 0xA5, sizeof expected);
      std::memcpy(viaCopy, expected, sizeof expected);
      ASSERT_EQ(ConvertNum(src.code, in, dst.code, expected), 0);
      ASSERT_EQ(src.Default().CopyDataConvert(dst.Default(), in, viaCopy, 0), 0);
      EXPECT_EQ(std::memcmp(viaCopy, expected, sizeof expected), 0);
    }
  }
  // Units take no part.
  const float in = 2.5f;
  double out = 0;
  const TDR meters = TDRFloat32(Meters(1), nullptr);
  EXPECT_EQ(meters.CopyDataConvert(TDRFloat64(Meters(2), nullptr), &in, &out, 0), 0);
  EXPECT_EQ(out, 2.5);
}

TEST_F(TDNumericTest, ConversionRefusals) {
  DebugCapture capture;
  const int32_t value = 1;
  uint8_t out[8] = {0xAA, 0xAA};
  EXPECT_EQ(GetiL().CopyDataConvert(GetBoolTD(), &value, out, 0), 1);
  EXPECT_EQ(capture.Texts().size(), 1u);
  EXPECT_EQ(ConvertNumTDR(GetBoolTD(), &value, GetiL(), out, 0), 1);
  EXPECT_EQ(ConvertNumTDR(TDR(), &value, GetiL(), out, 0), kStatusNullHandle);
  EXPECT_EQ(GetiL().CopyDataConvert(TD(), &value, out, 0), kStatusNullHandle);
  EXPECT_EQ(GetiL().CopyDataConvert(GetiB(), nullptr, out, 0), 1);
  const TDRNumeric int32 = vellum::As<TDRNumeric>(GetiL());
  EXPECT_EQ(int32.ConvertToNumeric(&value, GetBoolTD(), out), 0);
  EXPECT_EQ(int32.ConvertFromNumeric(GetBoolTD(), &value, out), 0);
  EXPECT_EQ(out[0], 0xAA);
  double converted = 0;
  EXPECT_EQ(int32.ConvertToNumeric(&value, GetfD(), &converted), 1);
  EXPECT_EQ(converted, 1.0);
}

TEST_F(TDNumericTest, EnumeratedValues) {
  // Into an enumeration, other values are clamped to its items, signed ones and unsigned ones.
  const TDR fourItems = EnumU16({"a", "b", "c", "d"});
  const TDR fiveItems = EnumU32({"a", "b", "c", "d", "e"});
  struct Clamped {
    const char* name;
    TDR src;
    double value;  // converted into the source kind first
    uint16_t expected;
  };
  const Clamped kClamped[] = {
      {"Int32Above", GetiL(), 300, 3}, {"Int32Negative", GetiL(), -1, 0}, {"UInt32Huge", GetuL(), 4e9, 3},
      {"Float64Rounds", GetfD(), 1.5, 2},
      // An enumeration whose items begin the other's maps by index.
      {"PrefixByIndex", fiveItems, 2, 2}, {"PrefixBeyond", fiveItems, 4, 3},
  };
  for (const Clamped& c : kClamped) {
    SCOPED_TRACE(c.name);
    uint8_t in[20] = {};
    ASSERT_EQ(ConvertNumTDR(GetfD(), &c.value, c.src, in, 0), 0);
    uint16_t out = 0xFFFF;
    EXPECT_EQ(c.src.CopyDataConvert(fourItems, in, &out, 0), 0);
    EXPECT_EQ(out, c.expected);
  }
  // Enumerations that differ only in item 0 still map by index, not by name.
  const uint16_t one = 1;
  uint32_t index = 0;
  EXPECT_EQ(EnumU16({"b", "a"}).CopyDataConvert(EnumU32({"a", "a"}), &one, &index, 0), 0);
  EXPECT_EQ(index, 1u);
  // An enumeration into a plain number is its index.
  const uint16_t three = 3;
  int32_t plain = -1;
  EXPECT_EQ(fourItems.CopyDataConvert(GetiL(), &three, &plain, 0), 0);
  EXPECT_EQ(plain, 3);

  // Into one with other items, by name; an item the destination lacks keeps its index in range.
  const TDR src = EnumU16({"zero", "one", "two", "three", "four"});
  const TDR reordered = EnumU32({"four", "three", "two", "one", "zero"});
  const TDR partial = EnumU32({"one", "other", "x"});
  struct ByName { const char* name; TDR dst; uint16_t value; uint32_t expected; };
  const ByName kByName[] = {
      {"Found", reordered, 1, 3},        {"FoundFirst", reordered, 4, 0},
      {"MissingInRange", partial, 2, 2}, {"MissingOutOfRange", partial, 3, 0},
      {"FoundElsewhere", partial, 1, 0}, {"ValueBeyondSource", reordered, 9, 0},
  };
  for (const ByName& c : kByName) {
    uint32_t out = 77;
    EXPECT_EQ(src.CopyDataConvert(c.dst, &c.value, &out, 0), 0) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }

  // Item 0 counts here; a prefix is no conflict, either way round.
  EXPECT_EQ(EnumConflict(EnumU32({"a", "b"}), EnumU32({"a", "b", "c"})), 0);
  EXPECT_EQ(EnumConflict(EnumU32({"a", "b", "c"}), EnumU16({"a", "b"})), 0);
  EXPECT_EQ(EnumConflict(EnumU32({"x", "b"}), EnumU32({"a", "b"})) + EnumConflict(EnumU32({"a"}), GetuL()), 2);
  EXPECT_EQ(EnumConflict(EnumU32({"a"}), GetBoolTD()) + EnumConflict(TDR(), EnumU32({"a"})), 2);
  EXPECT_TRUE(TDContainsEnum(EnumU32({"a"})));
  EXPECT_FALSE(TDContainsEnum(GetuL()) || TDContainsEnum(TDR()));
}

void MapEventPlusForty(uint32_t event, uint32_t* eventType) { *eventType = event + 40; }

TEST_F(TDNumericTest, EventEnumerationsGoThroughTheHostProcedure) {
  Items eventTypeItems;
  for (const GoldenRow& row : ReadGoldenRows("event-type-items.txt", 1)) eventTypeItems.push_back(row.fields[0]);
  ASSERT_EQ(eventTypeItems.size(), 59u);
  // The host's procedure is used only for a destination equal, whatever its name, to the
  // library's "Event Type" enumeration: these items in this order. One item renamed is another
  // enumeration, so the procedure answering proves every item of the library's.
  const TDR eventType = TDRUInt32(MakeEnum(eventTypeItems), U("events"));
  Items renamedItems = eventTypeItems;
  renamedItems[58] = "Value Changed";
  Items events = {"Null", "Timeout", "Value Change", "Mouse Down", "Key Down", "e5",
                  "e6",   "e7",      "e8",           "e9",         "e10",      "e11"};
  const TDR src = EnumU16(events);
  const uint16_t mouseDown = 3;
  uint32_t out = 0;
  EXPECT_EQ(src.CopyDataConvert(eventType, &mouseDown, &out, 0), 0);
  EXPECT_EQ(out, 32u);  // by name without a procedure
  SetEventToEventTypeEnumProc(&MapEventPlusForty);
  EXPECT_EQ(src.CopyDataConvert(eventType, &mouseDown, &out, 0), 0);
  EXPECT_EQ(out, 43u);
  EXPECT_EQ(src.CopyDataConvert(EnumU32(renamedItems), &mouseDown, &out, 0), 0);
  EXPECT_EQ(out, 32u);
  // Other enumerations are still mapped by name.
  events.resize(11);
  EXPECT_EQ(EnumU16(events).CopyDataConvert(eventType, &mouseDown, &out, 0), 0);
  EXPECT_EQ(out, 32u);
  SetEventToEventTypeEnumProc(nullptr);
}

// ---- data of numbers ----

// The order of numbers is checked with every other order in TDUtilityCompareTest.
TEST_F(TDNumericTest, DecimalDigits) {
  struct Digit { const char* name; TDR type; long double value; int32_t expected; };
  const Digit kDigits[] = {
      {"Zero", GetfD(), 0.0L, 0},            {"Thousands", GetfD(), 1234.5L, 3},
      {"Hundredths", GetfD(), 0.01L, -2},    {"Negative", GetfD(), -0.5L, -1},
      {"Integer", GetiL(), 1000, 3},         {"Infinity", GetfD(), kInf, 3},
      {"ExtendedNaN", GetfX(), NAN, 7},      {"ExtendedBeyondDouble", GetfX(), 1e400L, 400},
      {"ComplexExtendedInfinity", GetcX(), kInf, 3},
  };
  for (const Digit& c : kDigits) {
    uint8_t data[20] = {};
    const int32_t code = NumBaseCode(c.type.GetTypeCode());
    if (code == kFloatExt || code == kComplexExt) {
      LongDoubleToExtended(c.value, data);
    } else {
      const double value = static_cast<double>(c.value);
      ASSERT_EQ(ConvertNum(kFloat64, &value, code, data), 0);
    }
    EXPECT_EQ(vellum::As<TDRNumeric>(c.type).MSDecimalDigitPos(data), c.expected) << c.name;
  }
  // A code with its modifier counts as its base code; only UInt64 and Int64 are unsupported.
  DebugCapture capture;
  EXPECT_EQ(vellum::As<TDRNumeric>(EnumU16({"a"})).DecimalDigitsForAutoPrecision(), 5);
  EXPECT_EQ(vellum::As<TDRNumeric>(TDRComplex128(Meters(1), nullptr)).DecimalDigitsForAutoPrecision(), 13);
  EXPECT_TRUE(capture.Messages().empty());

  uint8_t data[24];
  std::memset(data, 0xCD, sizeof data);
  vellum::As<TDRNumeric>(GetcX()).InitializeData(data);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(data[i], i < 20 ? 0 : 0xCD) << i;
}

TEST_F(TDNumericTest, RepresentationEnumeration) {
  const TDRNumeric representation = TDRNumeric::BuildRepresentationEnum();
  EXPECT_EQ(representation, TDRNumeric::BuildRepresentationEnum());
  // The items, whose indexes the kinds' table gives, as users see them.
  const Items expected = {"Extended Precision", "Double Precision", "Single Precision", "Long",
                          "Word",               "Byte",             "Unsigned Long",    "Unsigned Word",
                          "Unsigned Byte",      "Complex Extended", "Complex Double",   "Complex Single",
                          "Quad",               "Unsigned Quad",    "Fixed-Point"};
  EXPECT_EQ(representation, TDRUInt32(MakeEnum(expected), U("Numeric Representation")));
  // The index of every basic kind is in the kinds' table; the rest are these.
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(14), 0x5F);
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(-1), 0);
  EXPECT_EQ(TDRNumeric::GetTCForNumericRepEnumIndex(15), 0);
  EXPECT_EQ(vellum::As<TDRNumeric>(TDRFloat64(Meters(1), nullptr)).GetNumericRepEnumIndex(), 1);
  EXPECT_EQ(TDRNumeric(GetBoolTD().GetImpPtr(), 1, 0).GetNumericRepEnumIndex(), -1);
  uint32_t value = 99;
  EXPECT_EQ(representation.GetRepresentationEnumValue(GetuW(), &value), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(representation.GetRepresentationEnumValue(GetBoolTD(), &value), 1);
  EXPECT_EQ(value, 7u);
}


// ---- running out of memory ----

TEST_F(TDNumericTest, RunningOutOfMemory) {
  TDWUInt32 type(MakeEnum({"one", "two", "three"}), U("counted"));
  ASSERT_EQ(type.SetNumFlags(3), 0);
  records::SweepInterningFailures([&] { return static_cast<bool>(type.CheckIn()); }, [&] {
    EXPECT_EQ(type.GetTypeCode(), 0x17);
    EXPECT_EQ(type.GetEnum().GetNumStrings(), 3u);
  });
  const TDWUnits units = Meters(2);
  const TDWEnum items = MakeEnum({"a", "b"});
  records::SweepInterningFailures([&] {
    const TDRFloat32 a(units, U("a"));
    const TDWUInt8 b(items, U("b"));
    const TDRComplexExt c;
    return a && b && c;
  }, [] {});
}

}  // namespace
