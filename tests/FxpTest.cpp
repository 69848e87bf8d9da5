// Tests of the fixed-point library: seeded property runs against the exact oracle, and what those
// never draw: the assertion reports, golden texts, malformed input, range specifications and the
// formats results take at the edges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "FixedPoint/fxp.h"
#include "support/oracle/FxpOracle.h"

namespace vellum {
namespace {

using fxporacle::Text;

// Each helper below renders one call's whole outcome as a string, so that a row states it all.
std::string Lengths(bool isSigned, int wl, int iwl) { return Text(isSigned ? "s" : "u", wl, ",", iwl); }
std::string Shape(const FXP& x) { return Text(Lengths(x.isSigned(), x.wl(), x.iwl()), " ", std::hex, x.bits()); }

// A format derived from a specification or a range, and whether the derivation succeeded.
template <typename Derive>
std::string Derived(const Derive& derive) {
  bool isSigned = false;
  int wl = 0, iwl = 0;
  const bool ok = derive(&isSigned, &wl, &iwl);
  return Text(ok ? "" : "invalid ", Lengths(isSigned, wl, iwl));
}
std::string Spec(const char* spec) {
  return Derived([&](bool* s, int* wl, int* iwl) { return FXP::signAndLengthsForRangeSpec(spec, s, wl, iwl); });
}
std::string RangeAndStep(double lo, double hi, double step) {
  return Derived([&](bool* s, int* wl, int* iwl) { return FXPMeta::signAndLengthsForRangeAndDeltaF64(lo, hi, step, s, wl, iwl); });
}

// Binary, octal and hexadecimal, each checked against the length the writer says it needs.
std::string Radix(const FXP& x) {
  char buf[3][64];
  const int lengths[] = {x.toBinaryString(64, buf[0]), x.toOctalString(64, buf[1]), x.toHexadecimalString(64, buf[2])};
  std::string s;
  for (int k = 0; k < 3; ++k) s += Text(k == 0 ? "" : " ", buf[k], lengths[k] == static_cast<int>(std::strlen(buf[k])) + 1 ? "" : "!");
  return s;
}

// The decimal text, with the buffer form checked to agree with it, cut short to seven characters.
std::string Decimal(const FXP& x, int digits, FXP::DecimalFormat format = FXP::kDecimalPlain, char point = '.') {
  const std::string text = x.toDecimalString(digits, format, point);
  char buf[8];
  const int n = x.toDecimalString(sizeof buf, buf, digits, format, point);
  return n == static_cast<int>(text.size()) + 1 && text.substr(0, 7) == buf ? text : text + " (buffer " + buf + ")";
}

// How many characters a reader took, and what it gave.
std::string Read(const std::optional<FXPMeta>& format, const std::string& text) {
  const char* end = nullptr;
  const FXP r = format ? FXP::fromDecimalString(*format, text.c_str(), &end)
                       : FXP::fromDecimalString(64, text.c_str(), &end, FXP::kConvergent);
  return Text(end - text.c_str(), " ", Shape(r));
}

std::string ReadHex(const FXPMeta& format, const char* text) {
  const char* end = nullptr;
  const FXP r = FXP::fromHexadecimalString(format, text, &end);
  return Text(end - text, " ", Shape(r));
}

TEST(FxpGolden, Rows) {
  const FXP x(int64_t{0x2C}, 8, 4);  // 2.75
  const FXP m(int64_t{-0x2C}, 8, 4);
  const FXP d(int64_t{-3168}, 16, 8);  // -12.375
  const FXP huge(~uint64_t{0}, 64, FXPMaxStoredIWL(), false);
  const FXP tiny(uint64_t{1}, 1, FXPMinStoredIWL(), false);
  const FXPMeta u8(8, 8, false);
  const FXPMeta s8(8, 8, true);
  const std::string longTie = "0.5" + std::string(60000, '0');  // a long tail counts only through being zero
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } kRows[] = {
      // Formats of results, which the oracle checks by value only, and values it never draws.
      {"AddDelta", Shape(FXP(int64_t{5}, 8, 4).addDelta()), "s8,4 6"},
      {"AddDeltaCarries", Shape(FXP(int64_t{127}, 8, 4).addDelta()), "u1,4 1"},
      {"AddDeltaCarriesUnsigned", Shape(FXP(uint64_t{255}, 8, 4, false).addDelta()), "u1,5 1"},
      {"DeltaValue", Shape(FXP(uint64_t{255}, 8, 4, false).deltaValue()), "u1,-3 1"},
      {"ScaleValue", Shape(FXP(uint64_t{255}, 8, 4, false).scaleValue()), "u1,5 1"},
      {"MaxValue", Shape(x.maxValue()), "s8,4 7f"},
      {"MinValue", Shape(x.minValue()), "s8,4 ffffffffffffff80"},
      {"FracValueNegative", Shape(FXP(-2.75).fracValue()), "s3,1 fffffffffffffffd"},
      {"FracValue", Shape(FXP(2.75).fracValue()), "u2,0 3"},
      {"FracValueOfInteger", Shape(FXP(int64_t{12}).fracValue()), "u1,1 0"},
      {"TruncateBelowLowestBit", Shape(x.truncate(-6)), "s8,4 2c"},
      {"TruncateToInteger", Shape(x.truncate(-1)), "s4,4 2"},
      {"TruncateAtTopBit", Shape(x.truncate(3)), "u1,5 0"},
      {"TruncateNegativeAboveTop", Shape(m.truncate(4)), "s1,6 ffffffffffffffff"},
      {"ConvergentRoundAboveTop", Shape(m.convergentRound(4)), "s1,6 0"},
      {"RoundToNearest", Shape(m.roundToNearest(-1)), "s4,4 fffffffffffffffd"},
      {"NegateUnsigned", Shape(-FXP(uint64_t{200}, 8, 4, false)), "s9,5 ffffffffffffff38"},
      {"NegateMostNegative", Shape(-FXP(int64_t{-128}, 8, 4)), "u8,4 80"},
      {"NegateWideOddToEven", Shape(-FXP((uint64_t{1} << 63) | 3, 64, 10, false)), "s64,11 bffffffffffffffe"},
      {"ProductBeyondStoredRangeSaturates", Shape(huge.mul(huge, FXP::kConvergent)), "u64,65535 ffffffffffffffff"},
      {"ProductBelowStoredRange", Shape(tiny.mul(tiny, FXP::kConvergent)), "u1,1 0"},
      {"ProductBelowStoredRangeCeiling", Shape(tiny.mul(tiny, FXP::kRoundTowardPosInf)), "u64,-65536 1"},
      {"FromUnsigned", Shape(FXP(3u)), "u64,64 3"},
      {"One", Shape(FXPOne_()), "u1,1 1"},
      {"Zero", Shape(FXPZero_()), "u1,1 0"},
      {"DebugDump", m.debugDump(), "FXP<s,8,4> bits 0xffffffffffffffd4 = -2.75"},
      // Limits of formats as doubles, and the bit helpers at their ends.
      {"RangeMax", Text(FXPMeta(8, 4, true).rangeMaxF64(0)), "7.9375"},
      {"RangeMin", Text(FXPMeta(8, 4, true).rangeMinF64(0)), "-8"},
      {"RangeMaxDown", Text(FXPMeta(64, 64, false).rangeMaxF64(-1)), "1.844674407370955e+19"},  // 2^64 - 2048
      {"RangeMaxUp", Text(FXPMeta(64, 64, false).rangeMaxF64(1)), "1.8446744073709552e+19"},  // 2^64
      {"Delta", Text(FXPMeta(8, 4, true).deltaF64()), "0.0625"},
      {"Scale", Text(FXPMeta(8, 4, true).scaleF64()), "16"},
      {"DeltaUnderflows", Text(FXPMeta(1, -1100, true).deltaF64()), "0"},
      {"DeltaOverflows", Text(FXPMeta(1, 1100, true).deltaF64()), "inf"},
      {"SignedLimits64", Text(FXP::smin(64), " ", FXP::smax(64)), "-9223372036854775808 9223372036854775807"},
      {"SignedLimitsBeyond", Text(FXP::smin(65), " ", FXP::smax(65)), "0 0"},
      {"UnsignedLimits", Text(FXP::umax(0), " ", FXP::umax(64)), "0 18446744073709551615"},
      {"ShiftsBeyondTheWord", Text(FXP::asr(int64_t{-8}, 200), " ", FXP::asr(uint64_t{8}, 64)), "-1 0"},
      {"ZeroBitCounts", Text(nlz(0), " ", ntz(0)), "64 64"},
      // Binary, octal and hexadecimal.
      {"RadixAllFractionUnsigned", Radix(FXP(uint64_t{3}, 2, -3, false)), "0.00011 0.06 0.18"},
      {"RadixMixedSigned", Radix(FXP(int64_t{-1}, 8, 4)), "1111.1111 77.74 F.F"},
      {"RadixIntegerAboveZero", Radix(FXP(uint64_t{0xB}, 4, 6, false)), "101100 54 2C"},
      {"RadixNegativeAllFraction", Radix(FXP(int64_t{-1}, 2, -3)), "1.11111 7.76 F.F8"},
      {"RadixZero", Radix(FXP()), "0 0 0"},
      {"HexLower", ReadHex(u8, "ff"), "2 u8,8 ff"},
      {"HexTrailingText", ReadHex(u8, "1Fz"), "2 u8,8 1f"},
      {"HexShortSignedExtends", ReadHex(s8, "F"), "1 s8,8 ffffffffffffffff"},
      {"HexTooLarge", ReadHex(u8, "100"), "0 u8,8 0"},
      {"HexSignMismatch", ReadHex(s8, "0FF"), "0 s8,8 0"},
      {"HexFractionBelowFormat", ReadHex(u8, "1.8"), "0 u8,8 0"},
      {"HexZeroFraction", ReadHex(u8, "1.0"), "3 u8,8 1"},
      {"HexEmpty", ReadHex(u8, ""), "0 u8,8 0"},
      {"HexNotADigit", ReadHex(u8, "G"), "0 u8,8 0"},
      {"HexLonePoint", ReadHex(u8, "."), "0 u8,8 0"},
      {"HexLeadingFill", ReadHex(u8, "000000000000000000000000000000000001"), "36 u8,8 1"},
      {"HexNull", ReadHex(u8, nullptr), "0 u8,8 0"},
      {"OctalNotADigit", Shape(FXP::fromOctalString(u8, "8")), "u8,8 0"},
      // Decimal layouts.
      {"Plain", Decimal(d, 0), "-12.375"},
      {"Comma", Decimal(d, 0, FXP::kDecimalPlain, ','), "-12,375"},
      {"BadPointIgnored", Decimal(d, 0, FXP::kDecimalPlain, '7'), "-12.375"},
      {"Scientific", Decimal(d, 0, FXP::kDecimalScientific), "-1.2375e+1"},
      {"Tagged", Decimal(d, 0, FXP::kDecimalTagged), "-12.375<s,16,8>"},
      {"Rounded", Decimal(d, 3), "-12.4"},
      {"RoundedTieToEven", Decimal(FXP(2.5), 1), "2"},
      {"RoundedCarry", Decimal(FXP(99.5), 2), "100"},
      {"EnoughDigitsIsExact", Decimal(d, d.maxSignificantDecimalDigits()), "-12.375"},
      {"PlainZero", Decimal(FXP(), 0), "0"},
      {"ScientificZero", Decimal(FXP(), 0, FXP::kDecimalScientific), "0e+0"},
      {"SmallFraction", Decimal(FXP(uint64_t{1}, 1, -9, false), 0), "0.0009765625"},
      {"SmallScientific", Decimal(FXP(uint64_t{1}, 1, -9, false), 0, FXP::kDecimalScientific), "9.765625e-4"},
      {"LargeInteger", Decimal(FXP(uint64_t{1}, 1, 65, false), 0), "18446744073709551616"},
      {"UnsignedTag", Decimal(FXP(uint64_t{5}, 4, 10, false), 0, FXP::kDecimalTagged), "320<u,4,10>"},
      {"DigitsOfWideFormats", Text(FXP(uint64_t{0}, 64, 64, false).maxSignificantDecimalDigits(), " ",
                                   FXP(uint64_t{0}, 64, -2048, true).maxSignificantDecimalDigits()), "20 1496"},
      // Decimal readers: what the random parse run, which draws plain digits only, never meets.
      {"Blanks", Read({}, " \t+0.75"), "7 u2,0 3"},
      {"CommaPoint", Read({}, "0,5"), "3 u1,0 1"},
      {"ExponentUnread", Read({}, "3e"), "1 u2,2 3"},
      {"PointUnread", Read({}, "3."), "1 u2,2 3"},
      {"TaggedInFormat", Read({}, "3.5<s,16,8>"), "11 s16,8 380"},
      {"PlusMinusTag", Read({}, "-1<+/-,4,2>"), "11 s4,2 fffffffffffffffc"},
      {"MalformedTagUnread", Read({}, "2<s,0,8>"), "1 u1,2 1"},
      {"MinusZero", Read({}, "-0.000"), "6 u1,1 0"},
      {"SignOnly", Read({}, "-"), "0 u1,1 0"},
      {"TooLargeForTag", Read({}, "300<u,8,8>"), "0 u1,1 0"},
      {"TooLargeForAnyFormat", Read({}, "1e100000"), "0 u1,1 0"},
      {"TinyRoundsToZero", Read({}, "1e-100000"), "9 u1,1 0"},
      {"NegativeRoundsToUnsignedZero", Read(u8, "-0.4"), "4 u8,8 0"},
      {"LongTie", Read(FXPMeta(4, 4, false), longTie), Text(longTie.size(), " u4,4 0")},
      {"LongAboveTie", Read(FXPMeta(4, 4, false), longTie + "1"), Text(longTie.size() + 1, " u4,4 1")},
      // Formats from range specifications and from ranges and steps.
      {"SpecLengths", Spec("<s,16,8>"), "s16,8"},
      {"SpecAnyLetterIsUnsigned", Spec("<x,16,-8>"), "u16,-8"},
      {"SpecInDescriptorText", Spec("type <+/-,12,4>"), "s12,4"},
      {"SpecWordLengthCapped", Spec("<s,100,8>"), "s64,8"},
      {"SpecMissingParts", Spec("<u"), "u64,64"},
      {"SpecMissingLength", Spec("<s,,3>"), "s64,64"},
      {"SpecRange", Spec("[0,1]:0.25"), "u3,1"},
      {"SpecSignedRange", Spec("[-1,1]:0.5"), "s3,2"},
      {"SpecExcludedEnds", Spec("(0,1):0.25"), "u2,0"},
      {"SpecMaximumMustFit", Spec("[-4,3.9]:0.5"), "s5,4"},
      {"SpecSubnormalStep", Spec("[0,1]:5e-324"), "u64,1"},
      {"SpecWordLengthZero", Spec("<s,0,8>"), "invalid s64,64"},
      {"SpecIntegerWordLengthOutside", Spec("<s,8,99999999>"), "invalid s64,64"},
      {"SpecNoStep", Spec("[0,1]"), "invalid s64,64"},
      {"SpecZeroStep", Spec("[0,1]:0"), "invalid s64,64"},
      {"SpecInverted", Spec("[2,1]:1"), "invalid s64,64"},
      {"SpecNotANumber", Spec("[nan,1]:1"), "invalid s64,64"},
      {"SpecNothing", Spec("plain text"), "invalid s64,64"},
      {"SpecNull", Spec(nullptr), "invalid s64,64"},
      {"Quarters", RangeAndStep(0, 1, 0.25), "u3,1"},
      {"StepBelowAPowerOfTwo", RangeAndStep(0, 1, std::nextafter(0.25, 0.0)), "u4,1"},
      {"WideIsNotCapped", RangeAndStep(-1e30, 1e30, 1e-30), "s201,101"},
      {"WideIsCappedInAFormat", Shape(FXP(uint64_t{0}, FXPMeta(-1e30, 1e30, 1e-30).wl(), 101, true)), "s64,101 0"},
      {"OnePoint", RangeAndStep(0, 0, 1), "u1,1"},
      {"WithinAStepBelowZero", RangeAndStep(-0.5, 0, 1), "s1,1"},
  };
  for (const auto& row : kRows) EXPECT_EQ(row.got, row.want) << row.name;
  const char* end = nullptr;
  bool isSigned = false;
  int wl = 0;
  int iwl = 0;
  EXPECT_TRUE(FXP::signAndLengthsForRangeSpec("<s,16,8> rest", &isSigned, &wl, &iwl, &end));
  EXPECT_STREQ(end, " rest");
  char buf[64];
  m.toBinaryString(sizeof buf, buf, ',', false);
  EXPECT_STREQ(buf, "11010100");
  EXPECT_TRUE(FXP::fromBinaryString(m, buf).identical(m));  // without a point: aligned to the lowest digit
  EXPECT_EQ(m.toBinaryString(5, buf), 10);  // cut short, the whole length returned
  EXPECT_STREQ(buf, "1101");
  EXPECT_TRUE(FXP::fxpMetaFor(FXP(int64_t{-128}), FXP(int64_t{127}), FXP(int64_t{1})).sameFormat(s8));
  bool lost = false;
  EXPECT_TRUE(huge.mul(huge, FXP::kConvergent, &lost).check_invariant());
  EXPECT_TRUE(lost);
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1 is wider than a signed 128-bit word; of the bits it drops only the lowest is set.
  const FXP wide(~uint64_t{0}, 64, 0, false);
  lost = false;
  wide.mul(wide, FXP::kTruncate, &lost);
  EXPECT_TRUE(lost);
}

struct Assertion {
  std::string file;
  std::string message;
};
std::vector<Assertion> gAssertions;

void RecordAssertion(const char* file, uint32_t line, const char*, const char* message) {
  EXPECT_GT(line, 0u);
  gAssertions.push_back({file, message});
}

FXP Convert(const FXP& src, int oMode, int qMode) {
  return FXP(src, 8, 8, false, static_cast<FXP::OverflowMode>(oMode), static_cast<FXP::QuantizationMode>(qMode));
}

// Every report goes to the host's hook, and the value is repaired whether a hook is there or not.
TEST(FxpHook, ReportsAndRepairs) {
  static const FXP kLo(int64_t{-2}), kHi(int64_t{5}), kStep(0.5);
  const struct {
    const char* name;
    FXP (*make)();
    const char* shape;
    const char* message;  // nullptr: no report
  } kCases[] = {
      {"WordLengthZero", [] { return FXP(int64_t{0}, 0, 4); }, "s1,4 0", "Wordlenth out of range"},
      {"WordLength65", [] { return FXP(uint64_t{1}, 65, 4, false); }, "u64,4 1", "Wordlength out of range"},
      {"SignedBitsOutside", [] { return FXP(int64_t{0xFF}, 8, 8); }, "s8,8 ffffffffffffffff", "Value out of range"},
      {"UnsignedBitsOutside", [] { return FXP(uint64_t{0x1FF}, 8, 8, false); }, "u8,8 ff", "Value out of range"},
      {"IntegerWordLength", [] { return FXP(uint64_t{1}, 8, 1 << 20, false); }, "u8,65535 1", "Integer word length out of range"},
      {"ShouldntOverflowOverflows", [] { return Convert(FXP(300), 0, 3); }, "u8,8 ff", "Overflow though caller didn't think so."},
      {"ShouldntOverflowFits", [] { return Convert(FXP(30), 0, 3); }, "u8,8 1e", nullptr},
      {"ShouldntQuantizeDrops", [] { return Convert(FXP(0.5), 2, 0); }, "u8,8 0", "Quantization possible though caller didn't think so."},
      {"ShouldntQuantizeDropsOnlyZeros", [] { return Convert(FXP(int64_t{0x0100}, 16, 8), 2, 0); }, "u8,8 1", nullptr},
      {"UnknownOverflowModeWraps", [] { return Convert(FXP(300), 7, 3); }, "u8,8 2c", "Unexpected Overflow Mode"},
      {"UnknownQuantizationMode", [] { return Convert(FXP(30), 2, 12); }, "u8,8 1e", "Unexpected Quantization Mode"},
      {"UnknownArithmeticMode", [] { return FXP(int64_t{3}).add(FXP(int64_t{4}), static_cast<FXP::QuantizationMode>(9)); },
       "u3,3 7", "Unexpected quantization mode: 9"},
      {"RangeSpec", [] { return FXP(FXP(2.75), "<s,8,4>", FXP::kSaturate, FXP::kConvergent); }, "s8,4 2c", nullptr},
      {"MalformedRangeSpec", [] { return FXP(FXP(2.75), "oops", FXP::kSaturate, FXP::kConvergent); }, "s64,64 3",
       "Malformed range specification"},
      // [-2, 5] in halves is <s,5,4>: 7 is clamped to the range's maximum, and of raw bits -1 lies inside, -8 below.
      {"Range", [] { return FXP(FXP(int64_t{7}), kLo, kHi, kStep, FXP::kSaturate, FXP::kConvergent); }, "s5,4 a", nullptr},
      {"RangeBits", [] { return FXP(uint64_t{0x1E}, kLo, kHi, kStep, FXP::kSaturate, FXP::kConvergent, nullptr); },
       "s5,4 fffffffffffffffe", nullptr},
      {"RangeBitsBelow", [] { return FXP(uint64_t{0x10}, kLo, kHi, kStep, FXP::kSaturate, FXP::kConvergent, nullptr); },
       "s5,4 fffffffffffffffc", nullptr},
      {"InvertedRange", [] { return FXP(FXP(int64_t{7}), kHi, kLo, kStep, FXP::kSaturate, FXP::kConvergent); }, "s64,64 7",
       "Invalid range or step"},
      {"InvertedRangeOfDoubles", [] { const FXPMeta f(1.0, 0.0, 1.0); return FXP(uint64_t{0}, f.wl(), f.iwl(), f.isSigned()); },
       "s64,64 0", "Invalid range or step"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    gAssertions.clear();
    FXP::registerAssertFunction(RecordAssertion);
    const FXP x = c.make();
    FXP::registerAssertFunction(nullptr);
    EXPECT_EQ(Shape(x), c.shape);
    EXPECT_TRUE(x.check_invariant());
    EXPECT_EQ(Shape(c.make()), c.shape);
    ASSERT_EQ(gAssertions.size(), c.message == nullptr ? 0u : 1u);
    if (c.message == nullptr) continue;
    EXPECT_EQ(gAssertions[0].file, "dep_mirror\\deps\\FixedPoint\\includes\\fxp");
    EXPECT_EQ(gAssertions[0].message, c.message);
  }
  bool overflowed = false;
  FXP(uint64_t{0x10}, kLo, kHi, kStep, FXP::kSaturate, FXP::kConvergent, &overflowed);
  EXPECT_TRUE(overflowed);
}

// Every oracle run with one seed, printed so that a failure replays with VELLUM_FXP_SEED=<seed>, or
// at a million cases a run with fxp_oracle <cases> <seed>.
TEST(FxpOracle, AgreesWithExactArithmetic) {
  const char* env = std::getenv("VELLUM_FXP_SEED");
  const uint64_t seed = env != nullptr ? std::strtoull(env, nullptr, 0)
                                       : static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::cout << "[ seed     ] VELLUM_FXP_SEED=" << seed << "\n";
  const std::vector<fxporacle::NamedRun> runs = fxporacle::AllRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    const fxporacle::Report r = runs[i].Run(seed + i, 1500);
    EXPECT_EQ(r.mismatches, 0u) << runs[i].name << " VELLUM_FXP_SEED=" << seed << ": " << r.firstMismatch;
  }
}

}  // namespace
}  // namespace vellum
