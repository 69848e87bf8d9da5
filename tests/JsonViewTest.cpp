// The vellum tool's JSON view of values: every kind read from JSON, flattened, read back and shown
// again; the refusals of JSON that does not fit its type; and seeded random types and values.
#include "JsonView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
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

// The flattened data of `data`, in hex.
std::string Flat(const TDR& type, const void* data) {
  OutputBuf out;
  KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
  const int32_t status = writer.WriteData(type, data, 1);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  return LowerHex(out.Data(), out.GetBytesWritten());
}

// The flattened data of the value `json` gives; "error: " and the reason when it is refused.
std::string Encode(const TDR& type, const JsonValue& json) {
  vellum::Value datum(type);
  EXPECT_EQ(datum.Status(), kStatusNoError);
  try {
    JsonToData(type, json, datum.Data());
  } catch (const JsonViewError& e) {
    return std::string("error: ") + e.what();
  }
  return Flat(type, datum.Data());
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

// A descriptor by its notation, or one the notation cannot write by the name the golden rows give it.
TDR TypeNamed(const std::string& name) {
  const std::map<std::string, TDR> kBuilt = {
      {"units fS", WithUnits(GetfS())}, {"units fD", WithUnits(GetfD())}, {"units fX", WithUnits(GetfX())},
      {"units cD", WithUnits(GetcD())}, {"bounded string 4", TDRString(nullptr, 4)},
      {"bounded string 2", TDRString(nullptr, 2)}, {"fixed string 5", TDRString(nullptr, Fix(5))},
      {"fixed string 3", TDRString(nullptr, Fix(3))}, {"Pict", GetPictTD()}, {"iB bounded 2", ArrayOf(GetiB(), {2})},
      {"uB fixed 2 by bounded 3", ArrayOf(GetuB(), {Fix(2), 3})}, {"iB fixed 2 by bounded 2", ArrayOf(GetiB(), {Fix(2), 2})},
      {"aligned block of 2", AlignedBlock(2, 4)}, {"block of 2", Block(2)}, {"iB repeated 2", Repeated(GetiB(), 2)},
      {"type block of iL", TypeBlock(GetiL())}, {"void block", VoidBlock()},
      {"iB and a marker", (TDWCluster() << GetiB() << Marker(GetfD())).CheckIn()},
      {"queue of iL", Notation("#18:iL")}, {"visa", TDRRefnum(MakeOMId(RefnumKind::Visa))}, {"user defined", TDRRefnum(MakeOMId(RefnumKind::UserDefined))},
      {"user defined tag", TDRRefnum(MakeOMId(RefnumKind::UserDefinedTag))}};
  const auto built = kBuilt.find(name);
  return built != kBuilt.end() ? built->second : Notation(name.c_str());
}

// Each row is named by its type's notation and its JSON.
TEST_F(JsonViewTest, EveryKindRoundTrips) {
  for (const GoldenRow& row : ReadGoldenRows("json-kinds.txt", 5)) {
    const TDR type = TypeNamed(row.fields[0]);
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

// JSON that does not fit its type is refused, naming the part that does not fit.
TEST_F(JsonViewTest, JsonThatDoesNotFitIsRefused) {
  for (const GoldenRow& row : ReadGoldenRows("json-refusals.txt", 3)) {
    const TDR type = TypeNamed(row.fields[0]);
    ASSERT_TRUE(type) << row.where;
    const std::string refused = Encode(type, JsonValue::parse(row.fields[1]));
    const bool whole = row.fields[2] == "-";
    EXPECT_EQ(refused.rfind("error: " + (whole ? std::string() : "at " + row.fields[2] + ": "), 0), 0u) << row.where << ": " << refused;
    EXPECT_EQ(whole, refused.rfind("error: at", 0) != 0) << row.where << ": " << refused;
  }
  // The reason, as the tool shows it.
  EXPECT_EQ(Encode(Notation("{\"count\":iL,\"samples\":[1,fD]}"), JsonValue::parse("{\"count\":1,\"samples\":[1,null]}")),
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

// Random values shown as JSON read back to the same flattened data: every number is shown with
// digits enough to tell it from its neighbours.
TEST_F(JsonViewTest, RandomTypesAndValuesRoundTrip) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  RandomTypes random(seed);
  TDEnablePreAllocation(true);  // bounded arrays get their elements only where their room is preallocated
  for (int round = 0; round < 2000; ++round) {
    const TDR type = random.Make(3);
    ASSERT_EQ(JsonViewRefusal(type), "");
    vellum::Value value(type);
    random.Fill(type, static_cast<uint8_t*>(value.Data()));
    const std::string shown = DataToJson(type, value.Data(), random.Pick(2) == 0).dump();
    if (shown.find("NaN") != std::string::npos) continue;  // shown by name: the payload does not travel
    SCOPED_TRACE("round " + std::to_string(round) + ": " + TypeToInterpretedString(type) + " " + shown);
    ASSERT_EQ(Encode(type, JsonValue::parse(shown)), Flat(type, value.Data()));
  }
  TDEnablePreAllocation(false);
}

}  // namespace
