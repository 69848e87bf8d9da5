// Fixed-point descriptors: layout with the status byte, default data in the range, lengths and the
// target's limits, the status messages, conversion, damaged records, and round trips of random
// formats through type strings and data.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "FixedPoint/fxp.h"
#include "support/TestDatum.h"
#include "support/TypeStringRecords.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using vellum::FXP;

// Uses the shared type-system fixture without additions.
class TDFixedPointTest : public TypeSystemTest {};

// Asks for an overflow status byte and interns the result, returning the read-only handle that the
// layout and status tests compare against.
TDR WithStatus(TDWFixedPoint type) {
  EXPECT_EQ(type.SetAllocateOverflowStatus(true), 0);
  return type.CheckIn();
}

// A compiler target whose only override caps the word length at 32, used to test how lengths are
// tightened to a target.
struct Target final : ICompilerTargetInfo {
  uint16_t MaxWordLength() const override { return 32; }
};

TEST_F(TDFixedPointTest, LayoutLengthsAndDefaults) {
  // With a 16-bit word the data takes 8 bytes; the status byte doubles that to 16, and a complex
  // value with status takes 32, with the imaginary data starting at 16.
  EXPECT_EQ(TDRFixedPoint(1, 16, 8, 0).DataSize(), 8);
  EXPECT_EQ(WithStatus(TDWFixedPoint(1, 16, 8, 0)).DataSize(), 16);
  EXPECT_EQ(TDRComplexFixedPoint(1, 16, 8, 0).DataSize(), 16);
  EXPECT_EQ(WithStatus(TDWComplexFixedPoint(1, 16, 8, 0)).DataSize(), 32);
  EXPECT_EQ(TDRComplexFixedPoint(WithStatus(TDWComplexFixedPoint(1, 16, 8, 0)).GetImpPtr(), 1).GetOffsetOfImaginaryData(), 16);

  // A word length of 0xFFFF reads back as 16 while the integer length stays 4, and this format
  // still counts as having its default range and delta.
  const TDRFixedPoint wide(1, 0xFFFF, 4, 12);
  EXPECT_EQ(wide.WordLength(), 16u);
  EXPECT_EQ(wide.IntegerWordLength(), 4);
  // With an invalid integer length, that length is worked out from the other two numbers, here 8 −
  // 3 = 5.
  EXPECT_EQ(TDRFixedPoint(0, 8, vellum::FXPInvalidPartLength(), 3).IntegerWordLength(), 5);
  EXPECT_EQ(TDRFixedPoint().GetFlags(), kFXPDefaultFlags);
  EXPECT_EQ(TDRFixedPoint().WordLength(), 1u);
  EXPECT_EQ(wide.RangeAndDeltaAreDefault(), 1);
  EXPECT_FALSE(TDRComplexFixedPoint(wide.GetImpPtr(), 1)) << "a real value has no imaginary part";
  // The config changes what the default constructor builds; it is reset to (1, 0, 0) afterwards so
  // later defaults in this test are not affected.
  SetFixedPointConfig(16, 8, 1);
  EXPECT_EQ(TDRFixedPoint(), TDRFixedPoint(1, 16, 8, 0));
  SetFixedPointConfig(1, 0, 0);

  // New data lies in the range: the nearer end when zero is outside it.
  const std::pair<TDRFixedPoint, const char*> kDefaults[] = {
      {TDRFixedPoint(FXP(2), FXP(5), FXP(1)), "2"},
      {TDRFixedPoint(FXP(-5), FXP(-2), FXP(1)), "-2"},
      {TDRFixedPoint(FXP(-0.75), FXP(3.5), FXP(0.25)), "0"},
  };
  // Each value starts at the end of the range nearer zero, or at 0 when the range holds zero, and
  // setting any range makes RangeAndDeltaAreDefault report 0.
  for (const auto& [type, text] : kDefaults) {
    const vellum::Value value(type);
    EXPECT_EQ(ValueToString(type, value.Data()), text) << ToString(type);
    EXPECT_EQ(type.RangeAndDeltaAreDefault(), 0);
  }
  // For a signed 16-bit word with 8 integer bits the delta is 2^(8−16) = 0.00390625 and the range
  // runs from −2^7 = −128 to 128 − 0.00390625, printed as 127.996; the "ov?" prefix shows the
  // status byte.
  EXPECT_EQ(ToString(WithStatus(TDWFixedPoint(1, 16, 8, 0))), "fxp(ov?<+/-,16,8> [-128,127.996]:0.00390625)");
  // A range of [2,5] with delta 1 gives an unsigned format with 3 bits, all integer bits.
  EXPECT_EQ(ToString(TDRFixedPoint(FXP(2), FXP(5), FXP(1))), "fxp(<+,3,3> [2,5]:1)");
  EXPECT_EQ(MakeDefaultTDRForTypeCode(0x5F), GetFixedPointTD());
  EXPECT_EQ(TDRFixedPoint::MakeEquivalent(TDRBasicNumeric(GetiW().GetImpPtr(), 1)), TDRFixedPoint(1, 16, 16, 0));
  // The result has no fraction bits and one integer bit more than the source's 8.
  EXPECT_EQ(TDRFixedPoint::MakeNextLargestInteger(TDRFixedPoint(0, 16, 8, 0)), TDRFixedPoint(0, 9, 9, 0));
}

TEST_F(TDFixedPointTest, LengthsAreTightenedToTheTarget) {
  const Target target;
  struct Row {
    uint16_t wl;
    int16_t iwl;
    uint16_t tightWl;
    int16_t tightIwl;
  };
  // Too long a word is cut to the target's 32, a zero word is raised to 1, the integer length is
  // held within −2048 to 2047, and a valid pair stays as it is.
  const Row kRows[] = {{40, 8, 32, 8}, {0, 8, 1, 8}, {16, 3000, 16, 2047}, {16, -3000, 16, -2048}, {32, 0, 32, 0}};
  for (const Row& row : kRows) {
    uint16_t wl = row.wl;
    int16_t iwl = row.iwl;
    // Returns true only when either length had to change.
    EXPECT_EQ(TDWFixedPoint::ValidateAndTightenLengths(&target, &wl, &iwl), row.wl != row.tightWl || row.iwl != row.tightIwl);
    EXPECT_EQ(wl, row.tightWl);
    EXPECT_EQ(iwl, row.tightIwl);
  }
  DebugCapture capture;
  uint16_t wl = 70;
  int16_t iwl = 4;
  FXP max;
  FXP delta;
  // With a null target and a null minimum the call still tightens, reports which pointers it got,
  // and returns true.
  EXPECT_TRUE(TDWFixedPoint::ValidateAndTightenLengths(nullptr, 1, &wl, &iwl, nullptr, &max, &delta));
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{
                                 "All ValidateAndTightenLengths pointer args must be valid!  wl  iwl !rangeMin  rangeMax  delta "});
  // 8 − 2^-60 is the maximum of a signed format with 4 integer bits and 60 fraction bits, which
  // matches the word length of 70 being cut to 64.
  EXPECT_EQ(max.to_float64(), 8 - std::ldexp(1.0, -60));

  TDWFixedPoint configured;
  // The requested 48 bits are cut to the target's 32.
  ASSERT_EQ(configured.ConfigureLengths(&target, 1, 48, 40), 0);
  EXPECT_EQ(configured.WordLength(), 32u);
  ASSERT_EQ(configured.SetNumericAttributesFromFXP(nullptr, FXP(-2.5)), 0);
  // Fitting −2.5 needs one fraction bit, and a signed format with 3 integer bits then covers −4 to
  // 3.5 in steps of 0.5.
  EXPECT_EQ(ToString(configured.CheckIn()), "fxp(<+/-,4,3> [-4,3.5]:0.5)");
}

TEST_F(TDFixedPointTest, StatusByteAndItsMessages) {
  DebugCapture capture;
  const TDRFixedPoint plain(1, 16, 8, 0);
  const TDRComplexFixedPoint complexPlain(1, 16, 8, 0);
  uint8_t data[32] = {};
  // Without a status byte the pointer is null, toggling gives false, and the complex form hands
  // back the data pointer itself; the three calls log the three messages below.
  EXPECT_EQ(plain.PtrToStatus(data), nullptr);
  EXPECT_FALSE(plain.ToggleOverflowStatus(data));
  EXPECT_EQ(complexPlain.GetPtrToOverflow(1, data), data);
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Getting pointer to non-existent status",
                                                       "Getting pointer to non-existent status",
                                                       "overflow status not allocated"}));
  capture.Clear();
  const TDRFixedPoint status(WithStatus(TDWFixedPoint(1, 16, 8, 0)).GetImpPtr(), 1);
  // The status byte follows the 8 data bytes.
  EXPECT_EQ(status.PtrToStatus(data), data + 8);
  EXPECT_TRUE(status.ToggleOverflowStatus(data));
  EXPECT_TRUE(status.GetOverflowStatus(data));
  // 0x81 sets a reserved bit besides the overflow bit, so toggling now gives false; the reserved
  // bit is reported as 128, and setting the overflow status leaves the byte at exactly 1.
  data[8] = 0x81;
  EXPECT_FALSE(status.ToggleOverflowStatus(data));
  status.SetOverflowStatus(data, true);
  EXPECT_EQ(data[8], 1);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Reserved status bits set: 128"});
  const TDRComplexFixedPoint complexStatus(WithStatus(TDWComplexFixedPoint(1, 16, 8, 0)).GetImpPtr(), 1);
  // Each part of a complex value has its own status byte after its 8 data bytes, at 8 and at 24.
  EXPECT_EQ(complexStatus.GetPtrToOverflow(1, data), data + 8);
  EXPECT_EQ(complexStatus.GetPtrToOverflow(0, data), data + 24);
}

TEST_F(TDFixedPointTest, ConversionWithTheNumericKinds) {
  const TDRFixedPoint q8(1, 16, 8, 0);
  struct Row {
    TDR src;
    const char* value;  // given as the source's JSON-free text: a fixed value or an integer
    TDR dst;
    const char* expected;
  };
  // Halves round upward (1.5 gives 2, −1.5 gives −1); 1000 saturates at 128 − 1/256; 0.3 × 256 =
  // 76.8 rounds to 77/256 = 0.30078125; −1.5 clamps to 0 in an unsigned format.
  const Row kRows[] = {
      {q8, "1.5", GetiL(), "2"},           {q8, "-1.5", GetiL(), "-1"},   {q8, "1.25", GetfD(), "1.25"},
      {GetiL(), "1000", q8, "127.99609375"}, {GetfD(), "0.3", q8, "0.30078125"}, {q8, "-1.5", TDRFixedPoint(0, 8, 4, 0), "0"},
  };
  for (const Row& row : kRows) {
    vellum::Value src(row.src);
    vellum::Value dst(row.dst);
    // The source bytes are filled according to its kind: a fixed value parsed from decimal text, a
    // 32-bit integer or a double.
    if (row.src.IsFixedPoint() != 0) {
      TDRFixedPoint(row.src.GetImpPtr(), 1).SetValue(src.Data(), FXP::fromDecimalString(64, row.value, nullptr, 3));
    } else if (row.src == GetiL()) {
      const int32_t v = std::stoi(row.value);
      std::memcpy(src.Data(), &v, sizeof v);
    } else {
      const double v = std::stod(row.value);
      std::memcpy(src.Data(), &v, sizeof v);
    }
    ASSERT_EQ(row.src.CopyDataConvert(row.dst, src.Data(), dst.Data(), 0), 0) << row.value;
    EXPECT_EQ(ValueToString(row.dst, dst.Data()), row.expected) << row.value;
  }
}

TEST_F(TDFixedPointTest, TypeComparison) {
  const TDRFixedPoint q8(1, 16, 8, 0);
  const TDR byte = TDRFixedPoint(1, 8, 8, 0);
  // Each row gives the destination, the source, the flags and the expected result: an identical
  // format needs nothing, a status byte or an imaginary part forces conversion, and only the
  // integer source adds a possible loss.
  const std::tuple<TDR, TDR, int32_t, int32_t> kRows[] = {
      {q8, TDRFixedPoint(1, 16, 8, 0), kCmpFlagReportLoss, 0},
      {q8, WithStatus(TDWFixedPoint(1, 16, 8, 0)), 0, kCmpNeedsConversion},
      {q8, TDRComplexFixedPoint(1, 16, 8, 0), 0, kCmpNeedsConversion},
      {q8, GetiL(), kCmpFlagReportLoss, kCmpNeedsConversion | kCmpMayLoseInformation},
      {q8, byte, kCmpFlagReportLoss, kCmpNeedsConversion},
      {q8, GetStringTD(), 0, kCmpIncompatible},
  };
  for (const auto& [dst, src, flags, expected] : kRows) EXPECT_EQ(dst.CmpTD(src, flags), expected) << ToString(src);
}

// A record of FixedPoint with `payload` as the one entry of a type string.
records::Bytes Record(const std::string& payload) {
  char size[8];
  // The size field is 4 plus the payload's byte count, written as four hex digits; the bytes
  // around the payload are fixed.
  std::snprintf(size, sizeof size, "%04zX", 4 + BytesFromHex(payload).size());
  return BytesFromHex("00 00 00 01 " + std::string(size) + " 00 5F " + payload + " 00 01 00 00");
}

TEST_F(TDFixedPointTest, RecordsOfEveryRangeFormatAndDamagedOnes) {
  // Shared pieces, which the rows below combine, cut short or reorder to build the damaged
  // records.
  const std::string lengths = "00 10 00 00 00 08 ";
  const std::string min = "00 01 00 01 00 00 00 08 FF FF FF FF FF FF FF FF ";
  const std::string max = "00 00 00 0F 00 00 00 07 00 00 00 00 00 00 7F FF ";
  const std::string delta = "00 00 00 01 FF FF FF F9 00 00 00 00 00 00 00 01";
  const std::pair<std::string, std::string> kRows[] = {
      // Float64 ends, the maximum lowered into the format; bare words of the first records; none.
      {"03 41 " + lengths + "BF F0 00 00 00 00 00 00 40 69 00 00 00 00 00 00 3F E0 00 00 00 00 00 00",
       "fxp(<+/-,16,8> [-1,127.996]:0.5)"},
      {"03 50 " + lengths + "FF FF FF FF FF FF FF 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 01",
       "fxp(<+/-,16,8> [-1,1]:0.00390625)"},
      {"03 60 " + lengths, "fxp(<+/-,16,8> [-128,127.996]:0.00390625)"},
      {"03 51 00 00 00 00 00 08 " + min + max + delta, "status 74"},
      {"03 51 00 41 00 00 00 08 " + min + max + delta, "status 74"},
      {"03 51 00 10 00 00 08 00 " + min + max + delta, "status 74"},
      {"03 51 " + lengths + "00 02" + min.substr(5) + max + delta, "status 74"},
      {"03 51 " + lengths + "00 01 00 01 00 00 00 08 00 00 00 00 00 00 00 01 " + max + delta, "status 74"},
      {"03 51 " + lengths + max + min + delta, "status 74"},
      {"03 41 " + lengths + "7F F8 00 00 00 00 00 00 40 69 00 00 00 00 00 00 3F E0 00 00 00 00 00 00", "status 74"},
      {"03 51 " + lengths + min + max, "status 74"},
  };
  for (const auto& [payload, expected] : kRows) {
    const records::Loaded loaded = records::Load(Record(payload));
    // A successful load is compared by its type text and a failed one by "status N", so one column
    // covers both outcomes.
    EXPECT_EQ(loaded.status == 0 ? ToString(loaded.type) : "status " + std::to_string(loaded.status), expected)
        << payload;
  }
}

TEST_F(TDFixedPointTest, RandomFormatsAndValuesRoundTrip) {
  const uint32_t seed = PropertySeed();
  // Printing the seed lets a failing run be repeated with the same formats and values.
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int i = 0; i < 300; ++i) {
    const bool isSigned = random() % 2 != 0;
    const int wl = 1 + static_cast<int>(random() % 64);
    const int iwl = static_cast<int>(random() % 121) - 40;
    // Each random 64-bit word is cut to the format's word length, so every generated value fits
    // the format.
    const auto word = [&] { return vellum::fxpstorage::CutToWordLength(random(), wl, isSigned); };
    TDWFixedPoint writable(isSigned ? 1 : 0, static_cast<uint16_t>(wl), static_cast<int16_t>(iwl), 0);
    if (random() % 2 != 0) {
      FXP a(word(), wl, iwl, isSigned);
      FXP b(word(), wl, iwl, isSigned);
      // The two ends are swapped when needed so the minimum is never above the maximum.
      if (b < a) std::swap(a, b);
      ASSERT_EQ(writable.SetRangeAndDelta(a, b, a.deltaValue(), nullptr), 0);
    }
    ASSERT_EQ(writable.SetAllocateOverflowStatus(random() % 2 != 0), 0);
    const TDRFixedPoint type = writable.CheckIn();
    SCOPED_TRACE(ToString(type));
    // Saving and loading the type must give back the same interned type.
    EXPECT_EQ(records::Load(records::Saved(type)).type, type);

    vellum::Value value(type);
    const FXP x(word(), wl, iwl, isSigned);
    type.SetValue(value.Data(), x);
    if (type.OverflowStatusAllocated()) type.SetOverflowStatus(value.Data(), random() % 2 != 0);
    for (const uint32_t version : {0x22308000u, 0x08508002u, 0x08208002u}) {
      // This version is only checked for word lengths up to 53.
      if (version == 0x08208002u && type.WordLength() > 53) continue;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(vellum::FlattenData(type, value.Data(), &bytes, version), 0);
      vellum::Value back(type);
      ASSERT_EQ(vellum::UnflattenData(type, bytes, back.Data(), version), 0) << std::hex << version;
      EXPECT_EQ(type.GetValue(back.Data()), type.GetValue(value.Data())) << std::hex << version;
      // Only the first version is also held to full data equality through CompareDataTDR; the
      // other versions are checked through GetValue alone.
      if (version == 0x22308000u) {
        EXPECT_EQ(CompareDataTDR(type, value.Data(), back.Data(), 0, 0), 0);
      }
    }
  }
}

TEST_F(TDFixedPointTest, AllocationFailuresLeaveNothingBehind) {
  // Interned once before: what the sweep makes is then found, not added.
  const TDR interned = WithStatus(TDWComplexFixedPoint(1, 20, 4, 0));
  const TDRFixedPoint made(1, 24, 4, 0);
  const records::Bytes saved = records::Saved(interned);
  // The reader does without some of its allocations (0); none may leak.
  SweepAllocationFailures({kStatusNoError, kStatusOutOfMemory, kStatusReadAllocationFailed}, [&] {
    // A construction that yields anything other than the interned format counts as running out of
    // memory.
    if (TDRFixedPoint(1, 24, 4, 0) != made) return kStatusOutOfMemory;
    const records::Loaded loaded = records::Load(saved);
    if (loaded.status != 0) return loaded.status;
    vellum::Value value(loaded.type);
    // The new Value's own status is the result, so a failed data allocation also counts as a
    // result of the run.
    return value.Status();
  }, [] {});
}

}  // namespace
