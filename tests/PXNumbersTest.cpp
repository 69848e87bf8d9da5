// Numeric kinds, ConvertNum's refusals, classes of floating values, and every pair of kinds against
// reference arithmetic.
#include "runtime/PXNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// Codes for the plain kinds: signed integers, then unsigned, then reals, then complex kinds. Each
// complex code is 3 above the code of its real part. The tests also use code | 0x10 as a
// "modified" form of the unsigned 8–32-bit and floating kinds, for example 0x15 and 0x1A.
constexpr int32_t kInt8 = 0x01, kInt16 = 0x02, kInt32 = 0x03, kInt64 = 0x04, kUInt8 = 0x05, kUInt16 = 0x06,
                  kUInt32 = 0x07, kUInt64 = 0x08, kFloat32 = 0x09, kFloat64 = 0x0A, kFloatExt = 0x0B,
                  kComplex64 = 0x0C, kComplex128 = 0x0D, kComplexExt = 0x0E;

TEST(PXNumbersTest, ModifiedCodesAndRefusals) {
  const double v = 200.7;
  uint8_t e = 0;
  // 0x1A is the modified float64 and 0x15 the modified uint8; 200.7 rounds to 201.
  ASSERT_EQ(ConvertNum(0x1A, &v, 0x15, &e), 0);
  EXPECT_EQ(e, 201);
  // A sentinel buffer: a refused conversion must write nothing into the destination.
  uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // The property test below reads and writes every plain kind; these are the codes around them.
  for (int32_t code : {0x00, 0x0F, 0x10, 0x11, 0x14, 0x18, 0x21, 0x30, 0x1F, 300, -1}) {
    SCOPED_TRACE(code);
    // An unknown code reports no size and no class, and a conversion refuses it with status 1
    // whether it is the source or the destination.
    EXPECT_EQ(NumSize(code) + NumClass(code), 0);
    EXPECT_EQ(ConvertNum(code, &v, kInt32, untouched), 1);
    EXPECT_EQ(ConvertNum(kFloat64, &v, code, untouched), 1);
  }
  EXPECT_EQ(untouched[0], 9);
  // A null source or destination is refused the same way.
  EXPECT_EQ(ConvertNum(kFloat64, nullptr, kInt32, untouched), 1);
  EXPECT_EQ(ConvertNum(kFloat64, &v, kInt32, nullptr), 1);
}

TEST(PXNumbersTest, ClassifyFloatNumber) {
  // Ten-byte extended values. The case names say what each one holds; the unnormal one is classed
  // as NaN and also decodes to a NaN, while a denormal stays finite.
  const std::vector<uint8_t> extOne = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  const std::vector<uint8_t> extInf = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF};
  const std::vector<uint8_t> extNaN = {1, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F};
  const std::vector<uint8_t> extZero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  const std::vector<uint8_t> extDenormal = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> extUnnormal = {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F};
  // 1e-40f is below FLT_MIN, yet it is still classed as finite rather than as zero.
  const float f = 1e-40f;  // denormal
  const double d = 0.0;
  const double inf = DNegInfinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  struct Case { const char* name; int32_t code; const void* value; int32_t expected; };
  // The modified codes 0x19, 0x1A and 0x1B classify exactly as their base kinds. A non-float code
  // or a null value gives -1.
  const Case kCases[] = {
      {"FloatDenormal", kFloat32, &f, kFloatClassFinite}, {"FloatNaN", 0x19, &fnan, kFloatClassNaN},
      {"DoubleZero", kFloat64, &d, kFloatClassZero}, {"DoubleNegInfinity", 0x1A, &inf, kFloatClassInfinite},
      {"ExtOne", kFloatExt, extOne.data(), kFloatClassFinite},
      {"ExtInfinity", kFloatExt, extInf.data(), kFloatClassInfinite}, {"ExtNaN", 0x1B, extNaN.data(), kFloatClassNaN},
      {"ExtNegativeZero", kFloatExt, extZero.data(), kFloatClassZero},
      {"ExtDenormal", kFloatExt, extDenormal.data(), kFloatClassFinite},
      {"ExtUnnormal", kFloatExt, extUnnormal.data(), kFloatClassNaN}, {"NotAFloat", kInt32, &d, -1},
      {"Null", kFloat64, nullptr, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyFloatNumber(c.code, c.value), c.expected);
  }
  // ExtendedToLongDouble decodes the ten-byte form itself, and the reference uses it where long
  // double is not that format.
  EXPECT_EQ(ExtendedToLongDouble(extOne.data()), 1.0L);
  EXPECT_TRUE(std::isnan(ExtendedToLongDouble(extUnnormal.data())));
}

// ---- property test: every pair of kinds against reference arithmetic

constexpr int32_t kAllCodes[] = {kInt8,    kInt16,   kInt32,     kInt64,     kUInt8,      kUInt16,    kUInt32,
                                 kUInt64,  kFloat32, kFloat64,   kFloatExt,  kComplex64,  kComplex128, kComplexExt};

// Every value of every kind, 64-bit integers included, is exact in the machine's 80-bit long
// double, which the reference computes in.
struct Value { long double re = 0; long double im = 0; };

// memcpy reads from a byte buffer with no alignment or aliasing concerns.
template <class T>
long double Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<long double>(v);
}

// Where long double has a 64-bit mantissa, the ten bytes are copied straight in. Elsewhere the
// reference has to fall back on the library's own decoder.
long double LoadExt(const uint8_t* p) {
#if LDBL_MANT_DIG == 64
  long double v = 0;
  std::memcpy(&v, p, 10);  // the machine's own reading of the 80-bit format
  return v;
#else
  return ExtendedToLongDouble(p);
#endif
}

// The default branch is kComplexExt: two ten-byte parts at offsets 0 and 10. That is why the
// test's buffers are 20 bytes, the widest kind.
Value Decode(int32_t code, const uint8_t* p) {
  switch (code) {
    case kInt8: return {Load<int8_t>(p)};
    case kInt16: return {Load<int16_t>(p)};
    case kInt32: return {Load<int32_t>(p)};
    case kInt64: return {Load<int64_t>(p)};
    case kUInt8: return {Load<uint8_t>(p)};
    case kUInt16: return {Load<uint16_t>(p)};
    case kUInt32: return {Load<uint32_t>(p)};
    case kUInt64: return {Load<uint64_t>(p)};
    case kFloat32: return {Load<float>(p)};
    case kFloat64: return {Load<double>(p)};
    case kFloatExt: return {LoadExt(p)};
    case kComplex64: return {Load<float>(p), Load<float>(p + 4)};
    case kComplex128: return {Load<double>(p), Load<double>(p + 8)};
    default: return {LoadExt(p), LoadExt(p + 10)};
  }
}

// What `v` becomes in `code`: an integer rounds to nearest, ties to even, and saturates (NaN is
// 0); a floating part rounds once to the destination's precision; a real drops the imaginary part.
Value Expected(int32_t code, const Value& v) {
  // For example, kInt8 gives bits 8, hi 127 and lo -128, and kUInt8 gives hi 255 and lo 0.
  // nearbyintl rounds in the current mode, which the property test checks is to-nearest. Adding
  // +0.0L turns a -0 result into +0, since integers carry no sign on zero.
  if (code <= kUInt64) {
    const int bits = 8 * NumSize(code);
    const long double hi = std::ldexp(1.0L, code <= kInt64 ? bits - 1 : bits) - 1;
    const long double lo = code <= kInt64 ? -hi - 1 : 0;
    return {std::isnan(v.re) ? 0 : std::clamp(std::nearbyintl(v.re), lo, hi) + 0.0L};
  }
  // A complex code minus 3 gives its real part's code; for example, kComplex64 becomes kFloat32.
  const int32_t part = NumClass(code) == 3 ? code - 3 : code;
  const auto round = [part](long double x) {
    // Casting through float or double rounds once to that precision; the extended part keeps the
    // long double as it is.
    return part == kFloat32 ? static_cast<float>(x) : part == kFloat64 ? static_cast<double>(x) : x;
  };
  return {round(v.re), NumClass(code) == 3 ? round(v.im) : 0};
}

// Any NaN matches any NaN. Otherwise the value and the sign must both agree, so 0 and -0 count as
// different.
bool Same(long double expected, long double actual) {
  return std::isnan(expected) ? std::isnan(actual) : expected == actual && std::signbit(expected) == std::signbit(actual);
}

// Drawn first, in order, for every pair, so that the boundaries are never left to chance.
constexpr uint64_t kIntegerEdges[] = {0, 1, ~uint64_t{0}, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                      0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                      (uint64_t{1} << 53) + 1, (uint64_t{1} << 53) + 3, 16777217};
// The halves test ties to even: 2.5 becomes 2 and 3.5 becomes 4. The .5 values sit at each integer
// kind's bounds. 1e4000 overflows double and float, and 3.5e38 overflows float. The first draws of
// each pair come from this table, in order.
constexpr long double kRealEdges[] = {
    0.0L, -0.0L, 0.5L, -0.5L, 2.5L, -2.5L, 3.5L, 0.49999999999999994L, 127.5L, 128.5L, -128.5L, 255.5L, 32767.5L,
    65535.5L, 2147483647.5L, 4294967295.5L, 9223372036854775807.5L, 0x1p64L, 18446744073709551615.5L,
    -9223372036854775808.5L, 1e4000L, -1e-4940L, 3.5e38L, 1e-300L};

// Draw i returns the i-th edge while the table lasts; after that it picks one of five shapes at
// random.
long double RandomReal(std::mt19937_64& rng, size_t i) {
  if (i < std::size(kRealEdges)) return kRealEdges[i];
  switch (rng() % 5) {
    // Raw bits cover every double, subnormals and NaN payloads included.
    case 0: return std::bit_cast<double>(rng());  // any double, NaN and infinities included
    // Multiples of 0.5 from -500 to 500.
    case 1: return static_cast<long double>(static_cast<int64_t>(rng() % 2001) - 1000) / 2;  // halves
    case 2: return std::ldexp(static_cast<long double>(rng()), static_cast<int>(rng() % 160) - 80);
    case 3: return -std::ldexp(static_cast<long double>(rng()), static_cast<int>(rng() % 70) - 70);
    // An int64 plus one half is exact in a 64-bit-mantissa long double, so each of these is a tie
    // for integer rounding.
    default: return static_cast<long double>(static_cast<int64_t>(rng())) + 0.5L;
  }
}

// Integer kinds take the first NumSize bytes of a 64-bit value, so the same draw also gives
// truncated inputs for the narrow kinds.
void RandomValue(int32_t code, std::mt19937_64& rng, size_t i, uint8_t* out) {
  if (code <= kUInt64) {
    // Mostly raw bits; sometimes small values near the narrow ranges.
    const uint64_t v = i < std::size(kIntegerEdges) ? kIntegerEdges[i] : (rng() & 3) == 0 ? (rng() % 600) - 300 : rng();
    std::memcpy(out, &v, static_cast<size_t>(NumSize(code)));
    return;
  }
  const int32_t part = NumClass(code) == 3 ? code - 3 : code;
  // The loop runs NumClass - 1 times: once for a real and twice for a complex value.
  for (int k = 0; k < NumClass(code) - 1; ++k) {
    // The offset of 7 per part makes the imaginary part start on a different edge than the real
    // part.
    const long double x = RandomReal(rng, i + static_cast<size_t>(k) * 7);
    uint8_t* p = out + k * NumSize(part);
    if (part == kFloat32) {
      // Whatever float results is the input; the reference decodes the stored bytes, so this
      // rounding never enters the comparison.
      const float f = static_cast<float>(static_cast<double>(x));
      std::memcpy(p, &f, 4);
    } else if (part == kFloat64) {
      const double d = static_cast<double>(x);
      std::memcpy(p, &d, 8);
    } else {
      LongDoubleToExtended(x, p);
    }
  }
}

TEST(PXNumbersTest, PropertyEveryPairMatchesReferenceArithmetic) {
  // The reference arithmetic in Expected relies on round-to-nearest.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  const uint32_t seed = PropertySeed();
  std::cout << "PXNumbersTest seed " << seed << " (set VELLUM_TEST_SEED to replay)\n";
  std::mt19937_64 rng(seed);
  int failures = 0;
  for (int32_t src : kAllCodes) {
    for (int32_t dst : kAllCodes) {
      // 400 draws per pair of kinds; the failure count stops the run after 10 reports.
      for (size_t i = 0; i < 400 && failures < 10; ++i) {
        // 20 bytes fits the widest kind, kComplexExt.
        uint8_t in[20] = {};
        uint8_t out[20] = {};
        RandomValue(src, rng, i, in);
        ASSERT_EQ(ConvertNum(src, in, dst, out), 0);
        // The modified codes behave as their base kinds; converting in place gives the same.
        uint8_t outModified[20] = {};
        // Only the unsigned 8–32-bit kinds and the floating and complex kinds get a modified code
        // here; the others stay as they are.
        const int32_t modSrc = (src >= kUInt8 && src <= kUInt32) || src >= kFloat32 ? src | 0x10 : src;
        ASSERT_EQ(ConvertNum(modSrc, in, dst, outModified), 0);
        uint8_t inPlace[20];
        std::memcpy(inPlace, in, sizeof in);
        // Source and destination are the same buffer.
        ASSERT_EQ(ConvertNum(src, inPlace, dst, inPlace), 0);
        const Value expected = Expected(dst, Decode(src, in));
        const Value actual = Decode(dst, out);
        if (!Same(expected.re, actual.re) || !Same(expected.im, actual.im) ||
            std::memcmp(out, outModified, sizeof out) != 0 ||
            std::memcmp(out, inPlace, static_cast<size_t>(NumSize(dst))) != 0) {
          ++failures;
          ADD_FAILURE() << "seed " << seed << ": code " << src << " -> " << dst << " draw " << i << " gives "
                        << static_cast<double>(actual.re) << ", expected " << static_cast<double>(expected.re);
        }
      }
    }
  }
}

}  // namespace
