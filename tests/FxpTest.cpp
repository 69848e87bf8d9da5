// Tests of the fixed-point library: seeded property runs against the exact oracle, and what those
// never draw: the assertion reports, golden texts, malformed input, range specifications and the
// formats results take at the edges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FixedPoint/fxp.h"
#include "support/GoldenRows.h"
#include "support/oracle/FxpOracle.h"

namespace vellum {
namespace {

using fxporacle::Text;

// Each helper below renders one call's whole outcome as a string, so that a row states it all.
std::string Lengths(bool isSigned, int wl, int iwl) { return Text(isSigned ? "s" : "u", wl, ",", iwl); }
std::string Shape(const FXP& x) { return Text(Lengths(x.isSigned(), x.wl(), x.iwl()), " ", std::hex, x.bits()); }

// Binary, octal and hexadecimal, each checked against the length the writer says it needs.
std::string Radix(const FXP& x) {
  char buf[3][64];
  const int lengths[] = {x.toBinaryString(64, buf[0]), x.toOctalString(64, buf[1]), x.toHexadecimalString(64, buf[2])};
  std::string s;
  for (int k = 0; k < 3; ++k) s += Text(k == 0 ? "" : " ", buf[k], lengths[k] == static_cast<int>(std::strlen(buf[k])) + 1 ? "" : "!");
  return s;
}

// The decimal text, with the buffer form checked to agree with it, cut short to seven characters.
std::string Decimal(const FXP& x, int digits, FXP::DecimalFormat format, char point) {
  const std::string text = x.toDecimalString(digits, format, point);
  char buf[8];
  const int n = x.toDecimalString(sizeof buf, buf, digits, format, point);
  return n == static_cast<int>(text.size()) + 1 && text.substr(0, 7) == buf ? text : text + " (buffer " + buf + ")";
}

// How many characters a reader took, and what it gave.
std::string Read(const std::optional<FXPMeta>& format, const char* text) {
  const char* end = nullptr;
  const FXP r = format ? FXP::fromDecimalString(*format, text, &end)
                       : FXP::fromDecimalString(64, text, &end, FXP::kConvergent);
  return Text(end - text, " ", Shape(r));
}

// The notation of tests/golden/fxp-rows.txt: a format "s8,4", a value "s8,4:2c" (bits in hex, a
// leading '-' negating them; signed values through the signed constructor), "i12" an integer or a
// decimal number.
FXPMeta FormatOf(const std::string& text) {
  int wl = 0, iwl = 0;
  EXPECT_EQ(std::sscanf(text.c_str() + 1, "%d,%d", &wl, &iwl), 2) << text;
  return FXPMeta(wl, iwl, text[0] == 's');
}
FXP ValueOf(const std::string& text) {
  const size_t colon = text.find(':');
  if (text[0] == 'i') return FXP(int64_t{std::stoll(text.substr(1))});
  if (colon == std::string::npos) return FXP(std::stod(text));
  int wl = 0, iwl = 0;
  EXPECT_EQ(std::sscanf(text.c_str() + 1, "%d,%d", &wl, &iwl), 2) << text;
  const bool negative = text[colon + 1] == '-';
  const uint64_t bits = std::stoull(text.substr(colon + (negative ? 2 : 1)), nullptr, 16);
  const uint64_t word = negative ? 0 - bits : bits;
  return text[0] == 's' ? FXP(static_cast<int64_t>(word), wl, iwl) : FXP(word, wl, iwl, false);
}

using Operation = std::function<std::string(const std::string& value, const char* arg)>;

const std::map<std::string, Operation>& Operations() {
  const auto shape = [](FXP (FXP::*f)() const) {
    return [f](const std::string& v, const char*) { return Shape((ValueOf(v).*f)()); };
  };
  const auto at = [](FXP (FXP::*f)(int) const) {
    return [f](const std::string& v, const char* arg) { return Shape((ValueOf(v).*f)(std::atoi(arg))); };
  };
  const auto mul = [](FXP::QuantizationMode mode) {
    return [mode](const std::string& v, const char* arg) { return Shape(ValueOf(v).mul(ValueOf(arg), mode)); };
  };
  const auto limit = [](double (FXPMeta::*f)(int) const) {
    return [f](const std::string& v, const char* arg) { return Text((FormatOf(v).*f)(std::atoi(arg))); };
  };
  const auto derived = [](const auto& derive) {
    bool isSigned = false;
    int wl = 0, iwl = 0;
    const bool ok = derive(&isSigned, &wl, &iwl);
    return Text(ok ? "" : "invalid ", Lengths(isSigned, wl, iwl));
  };
  const auto reader = [](FXP (*read)(const FXPMeta&, const char*, const char**)) {
    return [read](const std::string& v, const char* arg) {
      const char* end = nullptr;
      const FXP r = read(FormatOf(v), arg, &end);
      return Text(end - arg, " ", Shape(r));
    };
  };
  static const std::map<std::string, Operation> kOperations = {
      {"addDelta", shape(&FXP::addDelta)}, {"deltaValue", shape(&FXP::deltaValue)},
      {"scaleValue", shape(&FXP::scaleValue)}, {"maxValue", shape(&FXP::maxValue)},
      {"minValue", shape(&FXP::minValue)}, {"fracValue", shape(&FXP::fracValue)},
      {"truncate", [](const std::string& v, const char* arg) { return Shape(ValueOf(v).truncate(std::atoi(arg))); }},
      {"convergentRound", at(&FXP::convergentRound)}, {"roundToNearest", at(&FXP::roundToNearest)},
      {"negate", [](const std::string& v, const char*) { return Shape(-ValueOf(v)); }},
      {"mulConvergent", mul(FXP::kConvergent)}, {"mulCeiling", mul(FXP::kRoundTowardPosInf)},
      {"unsigned", [](const std::string&, const char* arg) { return Shape(FXP(static_cast<unsigned>(std::atoi(arg)))); }},
      {"one", [](const std::string&, const char*) { return Shape(FXPOne_()); }},
      {"zero", [](const std::string&, const char*) { return Shape(FXPZero_()); }},
      {"dump", [](const std::string& v, const char*) { return ValueOf(v).debugDump(); }},
      {"digits", [](const std::string& v, const char*) { return Text(ValueOf(v).maxSignificantDecimalDigits()); }},
      {"rangeMax", limit(&FXPMeta::rangeMaxF64)}, {"rangeMin", limit(&FXPMeta::rangeMinF64)},
      {"delta", [](const std::string& v, const char*) { return Text(FormatOf(v).deltaF64()); }},
      {"scale", [](const std::string& v, const char*) { return Text(FormatOf(v).scaleF64()); }},
      {"radix", [](const std::string& v, const char*) { return Radix(ValueOf(v)); }},
      {"hex", reader(&FXP::fromHexadecimalString)}, {"octal", reader(&FXP::fromOctalString)},
      {"decimal", [](const std::string& v, const char* arg) {
         const FXP x = ValueOf(v);
         const int digits = arg[0] == 'm' ? x.maxSignificantDecimalDigits() : std::atoi(arg);
         const char* layout = arg + std::strspn(arg, "m0123456789");
         const FXP::DecimalFormat format = layout[0] == 's'   ? FXP::kDecimalScientific
                                           : layout[0] == 't' ? FXP::kDecimalTagged
                                                              : FXP::kDecimalPlain;
         return Decimal(x, digits, format, layout[1]);
       }},
      {"read", [](const std::string& v, const char* arg) {
         return Read(v == "-" ? std::nullopt : std::optional<FXPMeta>(FormatOf(v)), arg);
       }},
      {"spec", [derived](const std::string&, const char* arg) {
         return derived([&](bool* s, int* wl, int* iwl) { return FXP::signAndLengthsForRangeSpec(arg, s, wl, iwl); });
       }},
      {"range", [derived](const std::string&, const char* arg) {
         double lo = 0, hi = 0, step = 0;
         EXPECT_EQ(std::sscanf(arg, "%lf %lf %lf", &lo, &hi, &step), 3);
         return derived([&](bool* s, int* wl, int* iwl) {
           return FXPMeta::signAndLengthsForRangeAndDeltaF64(lo, hi, step, s, wl, iwl);
         });
       }},
      {"rangeFormat", [](const std::string&, const char* arg) {
         double lo = 0, hi = 0, step = 0;
         EXPECT_EQ(std::sscanf(arg, "%lf %lf %lf", &lo, &hi, &step), 3);
         const FXPMeta f(lo, hi, step);
         return Lengths(f.isSigned(), f.wl(), f.iwl());
       }},
  };
  return kOperations;
}

TEST(FxpGolden, Rows) {
  for (const GoldenRow& row : ReadGoldenRows("fxp-rows.txt", 5)) {
    SCOPED_TRACE(row.where);
    const std::string& arg = row.fields[3];
    const auto operation = Operations().find(row.fields[1]);
    ASSERT_NE(operation, Operations().end());
    EXPECT_EQ(operation->second(row.fields[2], arg == "<null>" ? nullptr : arg == "<empty>" ? "" : arg.c_str()),
              row.fields[4]);
  }
  // What a row of text cannot hold: blanks, a long tail of zeros, the end of a specification.
  EXPECT_EQ(Read({}, " \t+0.75"), "7 u2,0 3");
  const std::string longTie = "0.5" + std::string(60000, '0');  // a long tail counts only through being zero
  EXPECT_EQ(Read(FXPMeta(4, 4, false), longTie.c_str()), Text(longTie.size(), " u4,4 0"));
  EXPECT_EQ(Read(FXPMeta(4, 4, false), (longTie + "1").c_str()), Text(longTie.size() + 1, " u4,4 1"));
  EXPECT_EQ(Text(FXP::smin(64), " ", FXP::smax(64), " ", FXP::smin(65), " ", FXP::smax(65)),
            "-9223372036854775808 9223372036854775807 0 0");
  EXPECT_EQ(Text(FXP::umax(0), " ", FXP::umax(64), " ", FXP::asr(int64_t{-8}, 200), " ", FXP::asr(uint64_t{8}, 64)),
            "0 18446744073709551615 -1 0");
  EXPECT_EQ(Text(nlz(0), " ", ntz(0)), "64 64");
  const FXP m(int64_t{-0x2C}, 8, 4);
  const FXP huge(~uint64_t{0}, 64, FXPMaxStoredIWL(), false);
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
  EXPECT_TRUE(FXP::fxpMetaFor(FXP(int64_t{-128}), FXP(int64_t{127}), FXP(int64_t{1})).sameFormat(FXPMeta(8, 8, true)));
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

// The constructions of tests/golden/fxp-reports.txt; a range is three values "lo hi step".
FXP Construct(const std::string& how, const std::string& value, const std::string& arg) {
  std::istringstream in(arg);
  std::string lo, hi, step;
  in >> lo >> hi >> step;
  if (how == "bits") return ValueOf(value);
  if (how == "convert") {
    return FXP(ValueOf(value), 8, 8, false, static_cast<FXP::OverflowMode>(std::stoi(lo)),
               static_cast<FXP::QuantizationMode>(std::stoi(hi)));
  }
  if (how == "addInMode9") return ValueOf(value).add(ValueOf(arg), static_cast<FXP::QuantizationMode>(9));
  if (how == "spec") return FXP(ValueOf(value), arg.c_str(), FXP::kSaturate, FXP::kConvergent);
  if (how == "range") return FXP(ValueOf(value), ValueOf(lo), ValueOf(hi), ValueOf(step), FXP::kSaturate, FXP::kConvergent);
  if (how == "rangeBits") {
    return FXP(std::stoull(value, nullptr, 16), ValueOf(lo), ValueOf(hi), ValueOf(step), FXP::kSaturate,
               FXP::kConvergent, nullptr);
  }
  const FXPMeta f(std::stod(lo), std::stod(hi), std::stod(step));
  return FXP(uint64_t{0}, f.wl(), f.iwl(), f.isSigned());
}

// Every report goes to the host's hook, and the value is repaired whether a hook is there or not.
TEST(FxpHook, ReportsAndRepairs) {
  for (const GoldenRow& row : ReadGoldenRows("fxp-reports.txt", 6)) {
    SCOPED_TRACE(row.where);
    const auto make = [&] { return Construct(row.fields[1], row.fields[2], row.fields[3]); };
    gAssertions.clear();
    FXP::registerAssertFunction(RecordAssertion);
    const FXP x = make();
    FXP::registerAssertFunction(nullptr);
    EXPECT_EQ(Shape(x), row.fields[4]);
    EXPECT_TRUE(x.check_invariant());
    EXPECT_EQ(Shape(make()), row.fields[4]);
    ASSERT_EQ(gAssertions.size(), row.fields[5] == "-" ? 0u : 1u);
    if (row.fields[5] == "-") continue;
    EXPECT_EQ(gAssertions[0].file, "dep_mirror\\deps\\FixedPoint\\includes\\fxp");
    EXPECT_EQ(gAssertions[0].message, row.fields[5]);
  }
  bool overflowed = false;
  FXP(uint64_t{0x10}, FXP(int64_t{-2}), FXP(int64_t{5}), FXP(0.5), FXP::kSaturate, FXP::kConvergent, &overflowed);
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
