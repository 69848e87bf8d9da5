// The vellum tool's JSON view of values: every kind read from JSON, flattened, read back and shown
// again; the refusals of JSON that does not fit its type; and seeded random types and values.
#include "JsonView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
std::string Encode(const TDR& type, const JsonValue& json, uint32_t version = 0) {
  vellum::Value datum(type);
  EXPECT_EQ(datum.Status(), kStatusNoError);
  try {
    JsonToData(type, json, datum.Data());
  } catch (const JsonViewError& e) {
    return std::string("error: ") + e.what();
  }
  OutputBuf out;
  KoDataWriter writer(&out, version != 0 ? version : PXApp::Instance().GetVersion(), nullptr, 0);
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

struct KindCase {
  TDR type;
  const char* json;  // the value given
  const char* flat;  // its flattened data in hex
  const char* shown = nullptr;  // the value shown after reading the data back (null: `json` itself)
  bool named = false;
};

// Each row is named by its type's notation and its JSON.
TEST_F(JsonViewTest, EveryKindRoundTrips) {
  const TDR S = GetStringTD(), P = GetPathTD(), fS = GetfS(), fD = GetfD(), fX = GetfX();
  const TDR strings = ArrayOf(TDRString(nullptr, 2), {Fix(2)});
  const KindCase kCases[] = {
      {GetVoidTD(), "null", ""}, {GetBoolTD(), "true", "01"}, {GetiB(), "-128", "80"}, {GetiW(), "-2", "fffe"},
      {GetiL(), "1", "00000001"}, {GetiQ(), "-9223372036854775808", "8000000000000000"}, {GetuB(), "255", "ff"},
      {GetiQ(), "9007199254740993", "0020000000000001"}, {GetuW(), "65535", "ffff"}, {GetuL(), "4294967295", "ffffffff"},
      {GetuQ(), "18446744073709551615", "ffffffffffffffff"}, {Notation("<<eB\"e\",\"a\",\"b\">>"), "2", "02"},
      {Notation("eW"), "1", "0001"}, {Notation("eL"), "7", "00000007"},
      // Float32 in its shortest digits, which a double need not read back as the same float.
      {fS, "0.1", "3dcccccd"}, {fS, "0.33333334", "3eaaaaab"}, {fS, "16777216.0", "4b800000"}, {fS, "1e-45", "00000001"},
      {fS, "3.4028234663852886e+38", "7f7fffff", "3.4028235e+38"}, {WithUnits(fS), "-0.0", "80000000"},
      {fD, "1.0", "3ff0000000000000"}, {fD, "5e-324", "0000000000000001"}, {fD, "\"NaN\"", "7ff8000000000000"},
      {fD, "\"-Infinity\"", "fff0000000000000"}, {WithUnits(fD), "2", "4000000000000000", "2.0"},
      // Extended values as decimal text; numbers are read too.
      {fX, "\"-0.1\"", "bffb999999999999999a000000000000"}, {fX, "1", "3fff0000000000000000000000000000", "\"1\""},
      {fX, "-2", "c0000000000000000000000000000000", "\"-2\""}, {fX, "0.5", "3ffe0000000000000000000000000000", "\"0.5\""},
      {fX, "\"3.14159265358979323846264\"", "4000921fb54442d1846a000000000000", "\"3.1415926535897932385\""},
      {WithUnits(fX), "\"Infinity\"", "7fff0000000000000000000000000000"}, {GetcS(), "[1.0,-2.0]", "3f800000c0000000"},
      {GetcD(), "[0.5,\"NaN\"]", "3fe00000000000007ff8000000000000"},
      {GetcX(), "[\"1\",\"-1\"]", "3fff0000000000000000000000000000bfff0000000000000000000000000000"},
      {WithUnits(GetcD()), "[0.0,1.0]", "00000000000000003ff0000000000000"},
      // Strings as text when their bytes are UTF-8, otherwise as hex; either is read.
      {S, "\"abc\"", "00000003616263"}, {S, "\"\"", "00000000"}, {S, "{\"bytes\":\"6869\"}", "000000026869", "\"hi\""},
      {S, "\"h\\u00e9\\u0000\"", "0000000468c3a900", "\"h\xC3\xA9\\u0000\""},
      {S, "{\"bytes\":\"FF 00\"}", "00000002ff00", "{\"bytes\":\"ff00\"}"}, {TDRString(nullptr, 4), "\"abcd\"", "0000000461626364"},
      {TDRString(nullptr, Fix(5)), "\"abc\"", "000000056162630000", "\"abc\\u0000\\u0000\""},
      {GetPictTD(), "{\"bytes\":\"0001ff\"}", "000000030001ff"}, {Notation("T1"), "\"tag\"", "00000003746167"},
      {Notation("T5\"cls\""), "\"x\"", "0000000178"},
      {P, "{\"path\":[\"usr\",\"lib\"]}", "505448300000000c0000000203757372036c6962", "{\"path\":[\"usr\",\"lib\"],\"type\":\"absolute\"}"},
      {P, "{\"path\":[\"a\"],\"type\":\"relative\"}", "5054483000000006000100010161"},
      {P, "{\"type\":\"unc\",\"path\":[\"srv\"]}", "50544830000000080003000103737276", "{\"path\":[\"srv\"],\"type\":\"unc\"}"},
      {P, "{\"path\":[],\"type\":\"not a path\"}", "505448300000000400020000"},
      {P, "{\"path\":[],\"type\":\"absolute\"}", "505448300000000400000000"},
      // Arrays of one dimension as lists, others by shape.
      {Notation("[1,iW]"), "[1,2]", "0000000200010002"}, {Notation("[1,iW]"), "{\"dims\":[1],\"elements\":[7]}", "000000010007", "[7]"},
      {Notation("[1,S]"), "[\"a\",\"\"]", "00000002000000016100000000"},
      {Notation("[1,P]"), "[{\"path\":[],\"type\":\"relative\"}]", "00000001505448300000000400010000"},
      {Notation("[2,iB]"), "{\"dims\":[2,3],\"elements\":[1,2,3,4,5,6]}", "0000000200000003010203040506"},
      {Notation("[2,S]"), "{\"dims\":[0,3],\"elements\":[]}", "0000000000000003"},
      {Notation("[0,iL]"), "{\"dims\":[],\"elements\":[5]}", "00000005"}, {ArrayOf(GetiW(), {3}), "[1,2,3]", "00000003000100020003"},
      {Notation("[1#,3,iW]"), "[1,2,3]", "00000003000100020003"}, {strings, "[\"ab\",\"\"]", "0000000200000002616200000000"},
      {ArrayOf(GetuB(), {Fix(2), 3}), "{\"dims\":[2,1],\"elements\":[9,8]}", "00000002000000010908"},
      // Clusters as lists, or by name when every element has a distinct one.
      {Notation("{iB,iL}"), "[-2,16909060]", "fe01020304"}, {Notation("{}"), "[]", ""},
      {Notation("{\"count\":iL,\"label\":S}"), "{\"label\":\"x\",\"count\":1}", "0000000100000001" "78", "{\"count\":1,\"label\":\"x\"}", true},
      {Notation("{\"a\":iB,\"a\":iB}"), "[1,2]", "0102", nullptr, true}, {Notation("{\"a\":iB,iB}"), "[1,2]", "0102", nullptr, true},
      {Notation("{\"point\":{\"x\":fD}}"), "{\"point\":{\"x\":0.5}}", "3fe0000000000000", nullptr, true},
      {Block(3), "{\"bytes\":\"010203\"}", "010203"}, {AlignedBlock(2, 4), "{\"bytes\":\"abcd\"}", "abcd"},
      {TypeBlock(GetiL()), "{\"bytes\":\"00000009\"}", "00000009"}, {VoidBlock(), "{\"bytes\":\"\"}", ""},
      {Repeated(GetiW(), 3), "[1,2,3]", "000100020003"}, {Repeated(S, 2), "[\"a\",\"b\"]", "00000001610000000162"},
      // What does not travel shows as null.
      {(TDWCluster() << GetiB() << Marker(fD)).CheckIn(), "[1,null]", "01"}, {TDRPtr(), "null", ""},
      {Notation("&iL"), "null", ""}, {TDRCStr(), "null", ""}, {TDRPStr(), "null", ""}, {Notation("@[1,iL]"), "null", ""},
  };
  for (const KindCase& c : kCases) {
    SCOPED_TRACE(TypeToInterpretedString(c.type) + " " + c.json);
    ASSERT_TRUE(c.type);
    EXPECT_EQ(JsonViewRefusal(c.type), "");
    const std::string flat = Encode(c.type, JsonValue::parse(c.json));
    EXPECT_EQ(flat, c.flat);
    EXPECT_EQ(Decode(c.type, flat, c.named), c.shown != nullptr ? c.shown : c.json);
  }
  // Older flattened forms.
  EXPECT_EQ(Encode(TDRPtr(), nullptr, 0x08602025), "00000000");
  EXPECT_EQ(Encode(Notation("[1,B]"), JsonValue::parse("[true,false,true]"), 0x04502003), "00000003a000");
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
      {GetPathTD(), "{\"path\":[\"ok\",\"a/b\"]}", "/path/1"}, {GetPathTD(), "{\"path\":[\"\"]}", "/path/0"},
      {GetPathTD(), "{\"path\":[\"a\\\\b\"]}", "/path/0"}, {GetPathTD(), "{\"path\":[\"a\\u0000\"]}", "/path/0"},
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
