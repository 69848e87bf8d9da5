// Independent exact oracle for the fixed-point library: random formats and values, and the results
// that exact rational arithmetic expects of them. Shared by the unit tests (a few thousand cases)
// and the opt-in fxp_oracle program (millions). Only the tested calls come from the library.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FixedPoint/fxp.h"

namespace vellum::fxporacle {

namespace mp = boost::multiprecision;
// Without expression templates, so that every expression is a plain value.
using cpp_int = mp::number<mp::cpp_int_backend<>, mp::et_off>;
using cpp_rational = mp::number<mp::rational_adaptor<mp::cpp_int_backend<>>, mp::et_off>;

inline std::ostream& operator<<(std::ostream& s, const FXP& x) { return s << x.debugDump(); }
inline std::ostream& operator<<(std::ostream& s, const FXPMeta& f) {
  return s << (f.isSigned() ? "<s," : "<u,") << f.wl() << "," << f.iwl() << ">";
}

template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::ostringstream s;
  s.precision(17);
  (s << ... << parts);
  return s.str();
}

// How many cases ran, how many disagreed, and the first disagreement.
struct Report {
  uint64_t cases = 0;
  uint64_t mismatches = 0;
  std::string firstMismatch;
  template <typename... Parts>
  void Expect(bool ok, const Parts&... describe) {
    ++cases;
    if (!ok && mismatches++ == 0) firstMismatch = Text(describe...);
  }
};

inline cpp_rational Pow2(int64_t n) {
  const cpp_int p = cpp_int(1) << static_cast<unsigned>(std::abs(n));
  return n >= 0 ? cpp_rational(p) : cpp_rational(cpp_int(1), p);
}
inline cpp_rational ValueOf(const FXP& x) {
  const cpp_int n = x.isSigned() && (x.bits() >> 63) != 0 ? cpp_int(x.bits()) - (cpp_int(1) << 64) : cpp_int(x.bits());
  return n * Pow2(x.minBitPos());
}

// The low 64 bits of an integer in two's complement.
inline uint64_t Word(const cpp_int& n) { return static_cast<uint64_t>(n & cpp_int(~uint64_t{0})); }

// v / 2^at rounded to an integer the way qMode rounds a conversion; kShouldntQuantize and unknown
// modes round to nearest even. *inexact tells whether anything was dropped.
inline cpp_int Round(const cpp_rational& v, int64_t at, int qMode, bool* inexact = nullptr) {
  const cpp_rational s = v / Pow2(at);
  const cpp_int den = mp::denominator(s);
  cpp_int q;
  cpp_int r;
  mp::divide_qr(mp::numerator(s), den, q, r);
  if (r < 0) q -= 1, r += den;  // floor division
  if (inexact != nullptr) *inexact = r != 0;
  if (r == 0) return q;
  const int half = (2 * r).compare(den);
  switch (qMode) {
    case FXP::kTruncate:
    case FXP::kRoundTowardNegInf: return q;
    case FXP::kRoundTowardPosInf: return q + 1;
    case FXP::kRoundHalfUp: return half >= 0 ? q + 1 : q;
    case FXP::kRoundTowardZero: return v < 0 ? q + 1 : q;
    default: return half > 0 || (half == 0 && (q & 1) != 0) ? q + 1 : q;
  }
}
// Arithmetic rounds a result the same way, except that it truncates where a conversion would not.
inline int ArithmeticMode(int qMode) { return qMode == FXP::kShouldntQuantize ? FXP::kTruncate : qMode; }

// Bits of a two's-complement integer, its sign included when negative.
inline int64_t SignificantBits(const cpp_int& n) {
  const cpp_int m = n < 0 ? cpp_int(-n - 1) : n;
  return (m == 0 ? 0 : static_cast<int64_t>(mp::msb(m)) + 1) + (n < 0 ? 1 : 0);
}

// The smallest format holding an exact binary fraction, zero being <u,1,1>.
inline FXP Smallest(const cpp_rational& v) {
  if (v == 0) return FXP(uint64_t{0}, 1, 1, false);
  const cpp_int num = mp::numerator(v);
  const int64_t zeros = static_cast<int64_t>(mp::lsb(abs(num)));
  const cpp_int n = num / (cpp_int(1) << static_cast<unsigned>(zeros));
  const int64_t wl = SignificantBits(n);
  const int64_t lsb = zeros - static_cast<int64_t>(mp::msb(mp::denominator(v)));
  return FXP(Word(n), static_cast<int>(wl), static_cast<int>(lsb + wl), n < 0);
}

// Fits an exact value into at most width significant bits at the lowest position the floor allows.
inline FXP Fit(const cpp_rational& v, int qMode, int width, bool* lost) {
  *lost = false;
  if (v == 0) return Smallest(v);
  const auto fitsAt = [&](int64_t at) { return SignificantBits(Round(v, at, FXP::kTruncate)) <= width; };
  // |v| < 2^(top + 1), so the floor fits at top + 2 - width whatever the sign.
  int64_t at = static_cast<int64_t>(mp::msb(abs(mp::numerator(v)))) - static_cast<int64_t>(mp::msb(mp::denominator(v))) + 2 - width;
  while (fitsAt(at - 1)) --at;
  const cpp_int q = Round(v, at, qMode, lost);
  return Smallest(q * Pow2(at));
}

// The double nearest an exact value, ties to even; overflow gives infinity.
inline double NearestDouble(const cpp_rational& v) {
  if (v == 0) return 0;
  int64_t top = static_cast<int64_t>(mp::msb(abs(mp::numerator(v)))) - static_cast<int64_t>(mp::msb(mp::denominator(v)));
  if (abs(v) < Pow2(top)) --top;
  const int64_t at = std::max<int64_t>(top - 52, -1074);
  const cpp_int q = Round(v, at, FXP::kConvergent);
  if (q != 0 && at + static_cast<int64_t>(mp::msb(abs(q))) >= 1024) return v < 0 ? -INFINITY : INFINITY;
  return std::ldexp(static_cast<double>(q), static_cast<int>(at));
}

inline cpp_rational ExactOf(double d) {
  int e = 0;
  const double m = std::frexp(d, &e);
  return cpp_int(static_cast<int64_t>(std::ldexp(m, 53))) * Pow2(e - 53);
}

// The value of a decimal text: [-]digits[(.|,)digits][e[+|-]digits].
inline cpp_rational DecimalValue(const std::string& text) {
  const size_t e = std::min(text.find('e'), text.size());
  const size_t point = std::min(text.find_first_of(".,"), e);
  cpp_int n = 0;
  for (size_t i = text[0] == '-' ? 1 : 0; i < e; ++i)
    if (i != point) n = n * 10 + (text[i] - '0');
  const int64_t scale = (e < text.size() ? std::stoll(text.substr(e + 1)) : 0) - static_cast<int64_t>(point < e ? e - point - 1 : 0);
  const cpp_rational p(mp::pow(cpp_int(10), static_cast<unsigned>(std::abs(scale))));
  return (text[0] == '-' ? -1 : 1) * (scale >= 0 ? n * p : n / p);
}

// Limits of a format, as integers at its lowest bit.
inline cpp_int MinOf(const FXPMeta& f) { return f.isSigned() ? cpp_int(-(cpp_int(1) << (f.wl() - 1))) : cpp_int(0); }
inline cpp_int MaxOf(const FXPMeta& f) { return (cpp_int(1) << (f.wl() - (f.isSigned() ? 1 : 0))) - 1; }

// ----- Random formats and values, edges drawn often -----

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }
  template <typename T, size_t N>
  T Pick(const T (&edges)[N]) { return edges[Uniform(0, N - 1)]; }

  int WordLength() { return Chance(30) ? Pick({1, 2, 3, 63, 64}) : static_cast<int>(Uniform(1, 64)); }
  FXPMeta Format() {
    const int wl = WordLength();
    const int64_t pick = Uniform(0, 99);
    const int iwl = pick < 35   ? static_cast<int>(Uniform(FXPMinIntegerWordLength(), FXPMaxIntegerWordLength()))
                    : pick < 80 ? static_cast<int>(Uniform(-wl - 4, 2 * wl + 4))
                                : Pick({-2048, -2047, 2047, 2046, -1100, 1100, 0, 1});
    return FXPMeta(wl, iwl, Chance(50));
  }
  // A format near another, so that a conversion drops or adds only a few bits.
  FXPMeta FormatNear(const FXPMeta& f) {
    return FXPMeta(static_cast<int>(std::clamp<int64_t>(f.wl() + Uniform(-12, 4), 1, 64)),
                   static_cast<int>(f.iwl() + Uniform(-4, 4)), Chance(50));
  }

  FXP Value(const FXPMeta& f) {
    const uint64_t max = Word(MaxOf(f));
    const uint64_t min = Word(MinOf(f));
    const uint64_t b = Pick({max, min, uint64_t{0}, uint64_t{1}, ~uint64_t{0}, max - 1, min + 1, uint64_t{1} << Uniform(0, 63),
                             ~uint64_t{0} >> Uniform(0, 63), (uint64_t{1} << Uniform(0, 63)) | 1, rng_(), rng_()});
    // The low wl bits, sign-extended.
    const int unused = 64 - f.wl();
    const uint64_t cut = f.isSigned() ? static_cast<uint64_t>(static_cast<int64_t>(b << unused) >> unused) : (b << unused) >> unused;
    return FXP(cut, f.wl(), f.iwl(), f.isSigned());
  }
  FXP Value() { return Value(Format()); }

  double Double() {
    static const double kEdges[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 4.9406564584124654e-324, -2.2250738585072014e-308,
                                    1.7976931348623157e308, 1.0, -1.0, 0.5, -4.0, 0.75};
    const int64_t pick = Uniform(0, 9);
    const uint64_t w = rng_();
    if (pick == 0) return Pick(kEdges);
    if (pick == 1) return std::ldexp(static_cast<double>(static_cast<int64_t>(w) >> Uniform(0, 63)), static_cast<int>(Uniform(-80, 80)));
    return std::bit_cast<double>(w);
  }

 private:
  std::mt19937_64 rng_;
};

// ----- The runs: each checks one random case per call -----

inline void CheckConversion(Generator& gen, Report& rep, int qMode) {
  const FXP src = gen.Value();
  const FXPMeta dst = gen.Chance(50) ? gen.FormatNear(src) : gen.Format();
  const int oMode = static_cast<int>(gen.Uniform(0, 2));
  const bool limits = oMode != FXP::kWrap && gen.Chance(20);
  FXP lo = gen.Chance(50) ? gen.Value(gen.FormatNear(dst)) : gen.Value();
  FXP hi = gen.Chance(50) ? gen.Value(gen.FormatNear(dst)) : gen.Value();
  if (lo > hi) std::swap(lo, hi);
  bool overflowed = false;
  const FXP got(src, dst.wl(), dst.iwl(), dst.isSigned(), static_cast<FXP::OverflowMode>(oMode),
                static_cast<FXP::QuantizationMode>(qMode), limits ? &lo : nullptr, limits ? &hi : nullptr, &overflowed);
  // Round, then wrap, or clamp to the limits rounded inward and always into the format.
  const int64_t at = dst.minBitPos();
  cpp_int want = Round(ValueOf(src), at, qMode);
  const bool outside = want < MinOf(dst) || want > MaxOf(dst);
  const bool below = limits && want * Pow2(at) < ValueOf(lo);
  const bool above = limits && !below && want * Pow2(at) > ValueOf(hi);
  if (oMode == FXP::kWrap) {
    want &= (cpp_int(1) << dst.wl()) - 1;
    if (want > MaxOf(dst)) want -= cpp_int(1) << dst.wl();
  } else {
    if (below) want = Round(ValueOf(lo), at, FXP::kRoundTowardPosInf);
    if (above) want = Round(ValueOf(hi), at, FXP::kTruncate);
    want = std::clamp(want, MinOf(dst), MaxOf(dst));
  }
  rep.Expect(got.sameFormat(dst) && got.bits() == Word(want) && overflowed == (outside || below || above), "convert ", src,
             " to ", dst, " oMode ", oMode, " qMode ", qMode, " limits ", limits, " ", lo, " .. ", hi, ": got ", got,
             " overflowed ", overflowed, ", want bits ", Word(want));
}

inline void CheckArithmetic(Generator& gen, Report& rep, char op) {
  const FXP a = gen.Value();
  // Operands close in position make carries and cancellations, far ones sticky bits, equal ones
  // the widest products.
  const FXP b = gen.Chance(20) ? a : gen.Chance(50) ? gen.Value(gen.FormatNear(a)) : gen.Value();
  const auto mode = static_cast<FXP::QuantizationMode>(gen.Uniform(0, 6));
  bool lost = false;
  const FXP got = op == '+' ? a.add(b, mode, &lost) : op == '-' ? a.sub(b, mode, &lost) : a.mul(b, mode, &lost);
  const cpp_rational exact = op == '+' ? ValueOf(a) + ValueOf(b) : op == '-' ? ValueOf(a) - ValueOf(b) : ValueOf(a) * ValueOf(b);
  bool wantLost = false;
  const FXP want = Fit(exact, ArithmeticMode(mode), 64, &wantLost);
  rep.Expect(got.identical(want) && lost == wantLost, a, " ", op, " ", b, " qMode ", mode, ": got ", got, " lost ", lost,
             ", want ", want, " lost ", wantLost);
}

inline void CheckCompare(Generator& gen, Report& rep) {
  const FXP a = gen.Value();
  const int pick = static_cast<int>(gen.Uniform(0, 3));
  const FXP b = pick == 0 ? gen.Value() : pick == 1 ? gen.Value(gen.FormatNear(a)) : pick == 2 ? a.normalize()
              : FXP(a, gen.WordLength(), a.iwl() + static_cast<int>(gen.Uniform(-2, 2)), gen.Chance(50), FXP::kSaturate, FXP::kConvergent);
  const int order = ValueOf(a).compare(ValueOf(b));
  const int want = (order > 0) - (order < 0);
  const bool operatorsAgree = (a == b) == (want == 0) && (a != b) == (want != 0) && (a < b) == (want < 0) &&
                              (a <= b) == (want <= 0) && (a > b) == (want > 0) && (a >= b) == (want >= 0);
  rep.Expect(FXP::compare(a, b) == want && operatorsAgree, "compare ", a, " , ", b, ": want ", want);
}

// A value to double and a double to a value.
inline void CheckDoubles(Generator& gen, Report& rep) {
  FXP x = gen.Value();
  if (gen.Chance(30)) {  // near the ends of the double range: huge, tiny and subnormal
    const int wl = gen.WordLength();
    const int lsb = gen.Pick({-1074, -1075, -1100, -1022, -1023, 1024, 1023, 970, 971}) - static_cast<int>(gen.Uniform(0, wl));
    x = gen.Value(FXPMeta(wl, lsb + wl, gen.Chance(50)));
  }
  const double d = gen.Double();
  const FXP want = std::isnan(d) || d == 0 ? Smallest(0)
                   : std::isinf(d)         ? (d > 0 ? FXP(~uint64_t{0}, 64, 32767, false) : FXP(uint64_t{1} << 63, 64, 32767, true))
                                           : Smallest(ExactOf(d));
  rep.Expect(x.to_float64() == NearestDouble(ValueOf(x)) && FXP(d).identical(want), "to_float64 ", x, ": got ",
             x.to_float64(), "; FXP(double) ", d, ": got ", FXP(d), ", want ", want);
}

// Negation, abs, normalize, bit, truncate and the two roundings, at a random position.
inline void CheckUnary(Generator& gen, Report& rep) {
  const FXP x = gen.Value();
  const cpp_rational v = ValueOf(x);
  const int pos = x.minBitPos() - 2 + static_cast<int>(gen.Uniform(0, x.wl() + 4));
  const cpp_rational step = Pow2(pos + 1);
  uint64_t lost = 0;
  const FXP t = x.truncate(pos, &lost);
  // lost: the dropped part of a step in 64 bits, its lowest bit sticky.
  bool inexact = false;
  const cpp_int dropped = Round((v - Round(v, pos + 1, FXP::kTruncate) * step) / step, -64, FXP::kTruncate, &inexact);
  // Negating a 64-bit unsigned word past 2^63 needs one more bit, rounded to even.
  const bool wide = !x.isSigned() && x.wl() == 64 && (x.bits() >> 63) != 0;
  const cpp_rational negated = wide ? Round(-v, x.minBitPos() + 1, FXP::kConvergent) * Pow2(x.minBitPos() + 1) : -v;
  const bool ok[] = {ValueOf(-x) == negated, ValueOf(x.abs()) == abs(v), x.normalize().identical(Smallest(v)),
                     x.bit(pos) == ((Round(v, pos, FXP::kTruncate) & 1) != 0 ? 1 : 0),
                     ValueOf(t) == Round(v, pos + 1, FXP::kTruncate) * step, lost == (Word(dropped) | (inexact ? 1 : 0)),
                     ValueOf(x.convergentRound(pos)) == Round(v, pos + 1, FXP::kConvergent) * step,
                     ValueOf(x.roundToNearest(pos)) == Round(v, pos + 1, FXP::kRoundHalfUp) * step};
  rep.Expect(std::find(std::begin(ok), std::end(ok), false) == std::end(ok), x, " at ", pos, ": -x abs normalize bit truncate lost",
             " convergentRound roundToNearest right:", ok[0], ok[1], ok[2], ok[3], ok[4], ok[5], ok[6], ok[7]);
}

// Every text form read back gives the identical value and format, and the decimals are exact.
inline void CheckTextRoundTrip(Generator& gen, Report& rep) {
  const FXP x = gen.Value();
  const std::string plain = x.toDecimalString();
  const std::string tagged = x.toDecimalString(0, FXP::kDecimalTagged, '.');
  const std::string sci = x.toDecimalString(0, FXP::kDecimalScientific, ',');
  static char radix[3][4400];  // the longest: 4160 binary digits, a point and a sign
  x.toBinaryString(4400, radix[0]);
  x.toOctalString(4400, radix[1]);
  x.toHexadecimalString(4400, radix[2]);
  const char* end = nullptr;
  const auto read = [&](const FXP& got, const FXP& want) { return got.identical(want) && *end == 0; };
  const bool ok[] = {read(FXP::fromDecimalString(x, plain.c_str(), &end), x),
                     read(FXP::fromDecimalString(1, tagged.c_str(), &end, FXP::kRoundTowardZero), x),
                     read(FXP::fromDecimalString(x, sci.c_str(), &end, FXP::kRoundTowardPosInf), x),
                     read(FXP::fromDecimalString(64, plain.c_str(), &end, FXP::kConvergent), x.normalize()),
                     read(FXP::fromBinaryString(x, radix[0], &end), x), read(FXP::fromOctalString(x, radix[1], &end), x),
                     read(FXP::fromHexadecimalString(x, radix[2], &end), x), DecimalValue(plain) == ValueOf(x) && DecimalValue(sci) == ValueOf(x)};
  rep.Expect(std::find(std::begin(ok), std::end(ok), false) == std::end(ok), "round trip ", x, " ", tagged, " ", sci, " ",
             radix[2], ": plain tagged scientific untagged binary octal hex exact right:", ok[0], ok[1], ok[2], ok[3], ok[4],
             ok[5], ok[6], ok[7]);
}

// Random decimal texts read into random formats, or into the smallest of at most so many bits.
inline void CheckDecimalParse(Generator& gen, Report& rep) {
  const int64_t n = gen.Uniform(1, gen.Chance(10) ? 200 : 30);
  std::string digits;
  for (int64_t j = 0; j < n; ++j) digits += static_cast<char>('0' + gen.Uniform(0, 9));
  const size_t point = static_cast<size_t>(gen.Uniform(0, n));
  const bool negative = gen.Chance(50);
  std::string text = (negative ? "-" : "") + (point == 0 ? "0" : digits.substr(0, point));
  if (point < digits.size()) text += "." + digits.substr(point);
  if (gen.Chance(50)) text += "e" + std::to_string(gen.Uniform(-400, 400));
  const cpp_rational value = DecimalValue(text);
  const int qMode = static_cast<int>(gen.Uniform(1, 6));
  const char* end = nullptr;
  FXPMeta f = gen.Format();
  if (gen.Chance(70)) {  // a format that holds the value more often than not
    const double approx = static_cast<double>(value);
    const int top = std::isfinite(approx) && approx != 0 ? std::ilogb(approx) + 2 : 0;
    f = FXPMeta(gen.WordLength(), std::clamp(top + static_cast<int>(gen.Uniform(-1, 2)), -2048, 2047), gen.Chance(50) || negative);
  }
  if (gen.Chance(50)) {
    const FXP got = FXP::fromDecimalString(f, text.c_str(), &end, static_cast<FXP::QuantizationMode>(qMode));
    const cpp_int q = Round(value, f.minBitPos(), qMode);
    const bool fits = q >= MinOf(f) && q <= MaxOf(f);  // else rejected
    rep.Expect(fits ? got.sameFormat(f) && got.bits() == Word(q) && *end == 0 : end == text.c_str() && got.isZero(), "parse ",
               text, " into ", f, " qMode ", qMode, ": got ", got, " fits ", fits, " want bits ", Word(q));
  } else {
    const FXP got = FXP::fromDecimalString(f.wl(), text.c_str(), &end, qMode);
    bool lost = false;
    const FXP want = Fit(value, ArithmeticMode(qMode), f.wl(), &lost);
    rep.Expect(got.identical(want) && *end == 0, "parse ", text, " in ", f.wl(), " bits qMode ", qMode, ": got ", got, " want ", want);
  }
}

// Every run under one name, for the tests and the large program alike.
struct NamedRun {
  std::string name;
  std::function<void(Generator&, Report&)> check;
  Report Run(uint64_t seed, uint64_t cases) const {
    Generator gen(seed);
    Report rep;
    while (rep.cases < cases) check(gen, rep);
    return rep;
  }
};

inline std::vector<NamedRun> AllRuns() {
  std::vector<NamedRun> runs;
  for (int q = FXP::kShouldntQuantize; q <= FXP::kRoundTowardPosInf; ++q)
    runs.push_back({"convert.qMode" + std::to_string(q), [q](Generator& g, Report& r) { CheckConversion(g, r, q); }});
  for (const auto& [name, op] : {std::pair{"add", '+'}, std::pair{"sub", '-'}, std::pair{"mul", '*'}})
    runs.push_back({name, [op](Generator& g, Report& r) { CheckArithmetic(g, r, op); }});
  runs.push_back({"compare", CheckCompare});
  runs.push_back({"doubles", CheckDoubles});
  runs.push_back({"unary", CheckUnary});
  runs.push_back({"text.roundTrip", CheckTextRoundTrip});
  runs.push_back({"decimal.parse", CheckDecimalParse});
  return runs;
}

}  // namespace vellum::fxporacle
