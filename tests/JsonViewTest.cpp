// The vellum tool's JSON view of values: every kind read from JSON, flattened, read back and shown
// again; the refusals of JSON that does not fit its type; and seeded random types and values.
#include "JsonView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/GoldenRows.h"
#include "support/RandomTypes.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXApp.h"
#include "runtime/PXNumbers.h"
#include "vellum/DataStreams.h"
#include "HexText.h"
#include "vellum.h"

namespace {

class JsonViewTest : public TypeSystemTest {};

constexpr int32_t Fix(int32_t n) { return vellum::bound::Fixed(n); }

// The flattened data of the value `json` gives, in hex; "error: " and the reason when it is refused.
std::string Encode(const TDR& type, const JsonValue& json) {
  vellum::Value datum(type);
  EXPECT_EQ(datum.Status(), kStatusNoError);
  try {
    JsonToData(type, json, datum.Data());
  } catch (const JsonViewError& e) {
    return std::string("error: ") + e.what();
  }
  OutputBuf out;
  KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
  const int32_t status = writer.WriteData(type, datum.Data(), 1);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  return LowerHex(out.Data(), out.GetBytesWritten());
}

// The value the flattened data `hex` holds, as JSON text; "status N" when it does not read whole.
std::string Decode(const TDR& type, const std::string& hex, bool named = false) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ParseHex(hex, &bytes), "");
  vellum::Value datum(type);
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
  const int32_t status = reader.ReadData(type, datum.Data(), 1);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  EXPECT_EQ(reader.BytesLeft(), 0u) << hex;
  return DataToJson(type, datum.Data(), named).dump();
}

TDR Notation(const char* text) { return InterpretedStringToType(text); }

TDR ArrayOf(const TDR& element, const std::vector<int32_t>& words) {
  TDWArray array(0, element);
  for (const int32_t word : words) EXPECT_EQ(array.AddDim(word), 0);
  return array.CheckIn();
}

TDR WithUnits(const TDR& type) {
  TDWUnits units;
  EXPECT_EQ(units.SetUnit(kUnitSeconds, -1), 0);
  TDWNumeric numeric = vellum::As<TDWNumeric>(type.CheckOut());
  EXPECT_EQ(numeric.SetUnits(units), 0);
  return numeric.CheckIn();
}

TDR Block(int32_t size) { TDWBlock b; EXPECT_EQ(b.SetBlockSize(size), 0); return b.CheckIn(); }
TDR TypeBlock(const TDR& element) { TDWTypeBlock b; EXPECT_EQ(b.SetEltTD(element), 0); return b.CheckIn(); }
TDR VoidBlock() { TDWVoidBlock b; EXPECT_EQ(b.SetAlignment(4), 0); return b.CheckIn(); }
TDR Marker(const TDR& source) { TDWAlignmentMarker m; EXPECT_EQ(m.SetAlignmentSource(source), 0); return m.CheckIn(); }
TDR AlignedBlock(int32_t size, uint16_t align) { TDWAlignedBlock b; EXPECT_EQ(b.SetBlockSize(size) | b.SetAlignment(align), 0); return b.CheckIn(); }
TDR Repeated(const TDR& element, uint32_t n) { TDWRepeatedBlock b; EXPECT_EQ(b.SetEltTD(element) | b.SetNumBlocks(n), 0); return b.CheckIn(); }

// Each row is named by its type's notation and its JSON.
TEST_F(JsonViewTest, EveryKindRoundTrips) {
  const std::map<std::string, TDR> kBuilt = {
      {"units fS", WithUnits(GetfS())}, {"units fD", WithUnits(GetfD())}, {"units fX", WithUnits(GetfX())},
      {"units cD", WithUnits(GetcD())}, {"bounded string 4", TDRString(nullptr, 4)},
      {"fixed string 5", TDRString(nullptr, Fix(5))}, {"Pict", GetPictTD()},
      {"uB fixed 2 by bounded 3", ArrayOf(GetuB(), {Fix(2), 3})}, {"aligned block of 2", AlignedBlock(2, 4)},
      {"type block of iL", TypeBlock(GetiL())}, {"void block", VoidBlock()},
      {"iB and a marker", (TDWCluster() << GetiB() << Marker(GetfD())).CheckIn()}};
  for (const GoldenRow& row : ReadGoldenRows("json-kinds.txt", 5)) {
    const auto built = kBuilt.find(row.fields[0]);
    const TDR type = built != kBuilt.end() ? built->second : Notation(row.fields[0].c_str());
    SCOPED_TRACE(row.where + " " + TypeToInterpretedString(type) + " " + row.fields[1]);
    ASSERT_TRUE(type);
    EXPECT_EQ(JsonViewRefusal(type), "");
    const std::string flat = Encode(type, JsonValue::parse(row.fields[1]));
    EXPECT_EQ(flat, row.fields[2]);
    EXPECT_EQ(Decode(type, flat, row.fields[4] == "1"), row.fields[3] == "=" ? row.fields[1] : row.fields[3]);
  }
  // A fixed string pads; a bounded one keeps its length, and elements of a bounded array's block
  // beyond the given ones stay as they were made.
  EXPECT_EQ(Encode(TDRString(nullptr, Fix(3)), ""), "00000003000000");
  EXPECT_EQ(Encode(ArrayOf(TDRString(nullptr, Fix(1)), {3}), JsonValue::parse("[\"a\"]")), "000000010000000161");
  for (const TDR& empty : {TDRString(nullptr, 2), TDRString(nullptr, 0), TDRString(nullptr, Fix(0))}) EXPECT_EQ(Encode(empty, ""), "00000000");
  // Integers built in code, not parsed, are signed whatever their sign.
  EXPECT_EQ(Encode(GetuB(), JsonValue(255)), "ff");
  EXPECT_EQ(Encode(GetuB(), JsonValue(256)), "error: 256 does not fit UInt8");
}

// Strings show as text only when their bytes are well-formed UTF-8.
TEST_F(JsonViewTest, OnlyWellFormedUtf8ShowsAsText) {
  const std::pair<const char*, bool> kCases[] = {
      {"7f", true}, {"80", false}, {"bf", false}, {"fe", false}, {"ff", false},                          // one byte
      {"c080", false}, {"c1bf", false}, {"c280", true}, {"dfbf", true}, {"c2", false}, {"c241", false},  // two
      {"e09fbf", false}, {"e0a080", true}, {"ed9fbf", true}, {"eda080", false}, {"edbfbf", false},      // three
      {"ee8080", true}, {"efbfbf", true}, {"e0a0", false}, {"e0a0c0", false}, {"e2827f", false},
      {"f08fbfbf", false}, {"f0908080", true}, {"f48fbfbf", true}, {"f4908080", false}, {"f5808080", false},  // four
      {"f09080", false}, {"f09080c0", false}, {"f0908041", false},
  };
  for (const auto& [hex, text] : kCases) {
    const std::string shown = Decode(GetStringTD(), "0000000" + std::to_string(std::strlen(hex) / 2) + hex);
    EXPECT_EQ(shown.front() == '"', text) << hex << " shown as " << shown;
  }
  // A sequence cut short by the string's end, though the bytes after the end would complete it.
  vellum::Value datum(GetStringTD());
  JsonToData(GetStringTD(), JsonValue::parse("{\"bytes\":\"41c280\"}"), datum.Data());
  (**static_cast<LStrHandle*>(datum.Data()))->cnt = 2;
  EXPECT_EQ(DataToJson(GetStringTD(), datum.Data(), false).dump(), "{\"bytes\":\"41c2\"}");
}

struct Refusal {
  TDR type;
  const char* json;
  const char* where = "";  // the JSON pointer to the part refused, "" for the whole value
};

// JSON that does not fit its type is refused, naming the part that does not fit. Each row is named
// by its type's notation and its JSON.
TEST_F(JsonViewTest, JsonThatDoesNotFitIsRefused) {
  const TDR record = Notation("{\"count\":iL,\"samples\":[1,fD]}");
  const TDR pair = Notation("{iL,S}");
  const TDR bounded = ArrayOf(GetiB(), {2});
  const TDR fixed = ArrayOf(GetiB(), {Fix(2)});
  const std::string longName = "{\"path\":[\"" + std::string(256, 'n') + "\"]}";
  const Refusal kCases[] = {
      {GetiL(), "\"1\""}, {GetiL(), "1.5"}, {GetiB(), "-129"}, {GetiB(), "128"}, {GetuL(), "-1"}, {GetuL(), "4294967296"},
      {GetuQ(), "18446744073709551616"}, {Notation("<<eB\"e\",\"a\">>"), "256"}, {GetfD(), "true"}, {GetfD(), "\"nan\""},
      {GetfS(), "1e39"}, {GetfX(), "\"1.5x\""}, {GetfX(), "\"\""}, {GetfX(), "\" 1\""}, {GetfX(), "\"1e5000\""},
      {GetfX(), "false"}, {GetcD(), "[1]"}, {GetcS(), "[1,\"x\"]", "/1"}, {GetcX(), "[\"1\",\"x\"]", "/1"}, {GetBoolTD(), "1"},
      {GetStringTD(), "5"}, {GetStringTD(), "{\"bytes\":\"abc\"}"}, {GetStringTD(), "{\"bytes\":\"zz\"}"},
      {GetStringTD(), "{\"bytes\":7}"}, {GetStringTD(), "{\"bytes\":\"00\",\"more\":1}"},
      {TDRString(nullptr, Fix(3)), "\"abcd\""}, {TDRString(nullptr, 2), "\"abc\""}, {GetPathTD(), "\"/usr\""},
      {GetPathTD(), "{\"path\":[\"ok\",\"a/b\"]}", "/path/1"}, {GetPathTD(), "{\"path\":[\"a\\u0000\"]}", "/path/0"},
      {GetPathTD(), longName.c_str(), "/path/0"}, {GetPathTD(), "{\"path\":[],\"type\":\"home\"}"},
      {GetPathTD(), "{\"path\":[],\"type\":1}"}, {GetPathTD(), "{\"path\":\"a\"}"}, {GetPathTD(), "{\"path\":[],\"volume\":\"c\"}"},
      {GetPathTD(), "{\"path\":[\"a\"],\"type\":\"not a path\"}"}, {Notation("[1,iL]"), "{\"a\":1}"},
      {Notation("[2,iL]"), "[1,2]"}, {Notation("[2,iL]"), "{\"dims\":[1],\"elements\":[1]}"},
      {Notation("[1,iL]"), "{\"dims\":[-1],\"elements\":[]}"}, {Notation("[1,iL]"), "{\"dims\":[2147483648],\"elements\":[]}"},
      {Notation("[2,iL]"), "{\"dims\":[2147483647,2147483647],\"elements\":[]}"}, {Notation("[1,iL]"), "{\"dims\":[1],\"elements\":1}"},
      {Notation("[2,iL]"), "{\"dims\":[2,2],\"elements\":[1,2,3]}"}, {Notation("[1,iL]"), "[1,2,\"3\"]", "/2"},
      {Notation("[2,iB]"), "{\"dims\":[1,1],\"elements\":[300]}", "/elements/0"}, {bounded, "[1,2,3]"}, {fixed, "[]"},
      {fixed, "[1,2,3]"}, {ArrayOf(GetiB(), {Fix(2), 2}), "{\"dims\":[2,3],\"elements\":[1,2,3,4,5,6]}"},
      {pair, "[1]"}, {pair, "\"x\""}, {pair, "{}"}, {record, "{\"count\":1,\"sample\":[]}"}, {record, "{\"count\":1}"},
      {record, "{\"count\":1,\"samples\":[1,null]}", "/samples/1"}, {Notation("{\"a/b~c\":*}"), "{\"a/b~c\":0}", "/a~1b~0c"},
      {Block(2), "{\"bytes\":\"00\"}"}, {Block(2), "\"00\""}, {Repeated(GetiB(), 2), "[1]"}, {Repeated(GetiB(), 2), "{}"},
      {Repeated(GetiB(), 2), "[1,\"2\"]", "/1"}, {GetVoidTD(), "0"},
      // Refused half way, after strings and paths were made: the fixture's count finds any left behind.
      {Notation("{[1,S],[1,P],iB}"), "[[\"a\",\"b\"],[{\"path\":[\"x\"]},{\"path\":[\"y\"]}],1000]", "/2"},
  };
  for (const Refusal& c : kCases) {
    ASSERT_TRUE(c.type) << c.json;
    const std::string refused = Encode(c.type, JsonValue::parse(c.json));
    const std::string prefix = std::string("error: ") + (*c.where != '\0' ? std::string("at ") + c.where + ": " : "");
    EXPECT_EQ(refused.rfind(prefix, 0), 0u) << TypeToInterpretedString(c.type) << " " << c.json << ": " << refused;
    EXPECT_EQ(*c.where == '\0', refused.rfind("error: at", 0) != 0) << refused;
  }
  // The reason, as the tool shows it.
  EXPECT_EQ(Encode(record, JsonValue::parse("{\"count\":1,\"samples\":[1,null]}")),
            "error: at /samples/1: expected a number, \"NaN\", \"Infinity\" or \"-Infinity\" for Float64, got null");
}

TEST_F(JsonViewTest, KindsWithoutAViewAreNamed) {
  EXPECT_EQ(JsonViewRefusal(TDR()), "the null type has no values");
  EXPECT_EQ(JsonViewRefusal(Notation("{iL,[1,{S,<1,iL>}]}")), "SubArray values have no JSON view");
  EXPECT_EQ(JsonViewRefusal(Repeated(TDRBooleanU16(), 2)), "BooleanU16 values have no JSON view");
  vellum::Value datum{TDRBooleanU16()};
  EXPECT_THROW(JsonToData(TDRBooleanU16(), JsonValue(true), datum.Data()), JsonViewError);
  EXPECT_THROW(DataToJson(TDRBooleanU16(), datum.Data(), false), JsonViewError);
}

TEST_F(JsonViewTest, DefaultDataIsMeasuredBeforeItIsMade) {
  EXPECT_EQ(GetiL().DefaultDataBytes(), 4u);
  EXPECT_EQ(GetStringTD().DefaultDataBytes(), 8u);
  // Preallocated blocks count, with the blocks inside them.
  const TDR strings = ArrayOf(TDRString(nullptr, 100), {Fix(1000)});
  EXPECT_GE(strings.DefaultDataBytes(), 1000u * (8 + 104));
  EXPECT_LT(strings.DefaultDataBytes(), 1000u * (8 + 200));
  EXPECT_GE(Repeated(strings, 1000).DefaultDataBytes(), uint64_t{1000} * 1000 * 104);
  EXPECT_GE(ArrayOf(GetiQ(), {Fix(0x7FFFFFFE)}).DefaultDataBytes(), uint64_t{8} * 0x7FFFFFFE);
}

uint64_t Wide(RandomTypes& random) {
  uint64_t wide = 0;
  for (int i = 0; i < 4; ++i) wide = wide << 16 | static_cast<uint64_t>(random.Pick(0x10000));
  return wide;
}

// A random number of `bytes` bytes: any bit pattern, NaNs and infinities by name; an extended one
// as the decimal text of any normal or denormal value.
JsonValue RandomFloat(RandomTypes& random, uint8_t bytes) {
  const uint64_t bits = Wide(random);
  if (bytes == 10) {
    char text[64];
    const long double value = std::ldexp(static_cast<long double>(bits), random.Pick(16320 + 16509) - 16509);
    std::snprintf(text, sizeof text, "%.21Lg", random.Pick(2) == 0 ? value : -value);
    return JsonValue(text);
  }
  double value = 0;
  float narrow = 0;
  std::memcpy(&value, &bits, sizeof value);
  std::memcpy(&narrow, &bits, sizeof narrow);
  if (bytes == 4) value = narrow;
  if (std::isnan(value)) return JsonValue("NaN");
  if (std::isinf(value)) return JsonValue(value > 0 ? "Infinity" : "-Infinity");
  return JsonValue(value);
}

// Text of `n` bytes: UTF-8 letters, or any bytes written as hex.
JsonValue RandomText(RandomTypes& random, size_t n) {
  std::string bytes;
  const bool raw = random.Pick(3) == 0;
  while (bytes.size() < n) {
    const bool twoBytes = !raw && n - bytes.size() >= 2 && random.Pick(4) == 0;
    bytes += twoBytes ? std::string("\xC3\xA9") : std::string(1, static_cast<char>(raw ? random.Pick(256) : 'a' + random.Pick(26)));
  }
  if (!raw) return JsonValue(bytes);
  return JsonValue{{"bytes", LowerHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())}};
}

// A random JSON value that fits `type`.
JsonValue RandomValue(RandomTypes& random, const TDR& type) {
  const TypeCodeInfo* kind = FindTypeCode(StripTypeCodeModifier(type.GetTypeCode()));
  const uint8_t bytes = kind->partBytes;
  switch (kind->form) {
    case ValueForm::SignedInteger: return JsonValue(static_cast<int64_t>(Wide(random)) >> (64 - 8 * bytes));
    case ValueForm::UnsignedInteger: return JsonValue(Wide(random) >> (64 - 8 * bytes));
    case ValueForm::Float: return RandomFloat(random, bytes);
    case ValueForm::Complex: return JsonValue::array({RandomFloat(random, bytes), RandomFloat(random, bytes)});
    case ValueForm::Boolean: return JsonValue(random.Pick(2) == 0);
    case ValueForm::StringHandle: {
      const int32_t bound = vellum::As<TDRStringBase>(type).GetBound();
      return RandomText(random, static_cast<size_t>(random.Pick(vellum::bound::IsVariable(bound) ? 6 : vellum::bound::Length(bound) + 1)));
    }
    case ValueForm::Path: {
      static const char* const kPathTypes[] = {"absolute", "relative", "unc", "not a path"};
      const int pathType = random.Pick(4);
      JsonValue names = JsonValue::array();
      for (int i = pathType == 3 ? 3 : random.Pick(3); i < 3; ++i) names.push_back(random.Pick(2) == 0 ? "Data" : "\xC3\xA9t\xC3\xA9");
      return JsonValue{{"path", names}, {"type", kPathTypes[pathType]}};
    }
    case ValueForm::ByteBlock: {
      std::vector<uint8_t> block(static_cast<size_t>(type.DataSize()));
      for (uint8_t& b : block) b = static_cast<uint8_t>(random.Pick(256));
      return JsonValue{{"bytes", LowerHex(block.data(), block.size())}};
    }
    case ValueForm::Array: {
      const TDRArray array = vellum::As<TDRArray>(type);
      std::vector<int32_t> dims;
      int32_t count = 1;
      for (int32_t d = 0; d < array.GetNumDims(); ++d) {
        const int32_t word = array.GetDimSize(d);
        dims.push_back(vellum::bound::IsFixed(word) ? vellum::bound::Length(word)
                       : vellum::bound::IsVariable(word) ? random.Pick(3) : random.Pick(word + 1));
        count *= dims.back();
      }
      JsonValue elements = JsonValue::array();
      for (int32_t i = 0; i < count; ++i) elements.push_back(RandomValue(random, array.GetEltTD()));
      if (dims.size() == 1 && random.Pick(2) == 0) return elements;
      return JsonValue{{"dims", dims}, {"elements", elements}};
    }
    case ValueForm::RepeatedBlock:
    case ValueForm::Cluster: {
      const TDRRepeatedBlock repeated = vellum::As<TDRRepeatedBlock>(type);
      const TDRCluster cluster = vellum::As<TDRCluster>(type);
      JsonValue elements = JsonValue::array();
      for (int64_t i = 0; i < (repeated ? int64_t{repeated.GetNumBlocks()} : cluster.GetNumElts()); ++i)
        elements.push_back(RandomValue(random, repeated ? repeated.GetEltTD() : cluster.GetEltTD(static_cast<int32_t>(i))));
      return elements;
    }
    default: return JsonValue(nullptr);
  }
}

// The value read from JSON flattens; the data read back shows as JSON that flattens to the same
// bytes, so that every number is shown with digits enough to tell it from its neighbours.
TEST_F(JsonViewTest, RandomTypesAndValuesRoundTrip) {
  const char* given = std::getenv("VELLUM_JSON_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("JsonViewTest seed %u (set VELLUM_JSON_SEED to replay)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomTypes random(seed);
  for (int round = 0; round < 2000; ++round) {
    const TDR type = random.Make(3);
    ASSERT_EQ(JsonViewRefusal(type), "");
    const JsonValue value = RandomValue(random, type);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + TypeToInterpretedString(type) + " " + value.dump());
    const std::string flat = Encode(type, value);
    ASSERT_EQ(flat.find_first_not_of("0123456789abcdef"), std::string::npos) << flat;
    const std::string shown = Decode(type, flat);
    ASSERT_EQ(Encode(type, JsonValue::parse(shown)), flat) << shown;
  }
}

}  // namespace
