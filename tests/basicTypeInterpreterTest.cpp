// The textual type notation: the writer's vocabulary, what the parser reads beyond it, its refusals
// (of truncated text too) and nesting limits, and random trees written and parsed back.
#include "vellum/TypeNotation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class BasicTypeInterpreterTest : public TypeSystemTest {};

// The parser's refusals: the tool shows them to its user word for word.
constexpr const char* kEnd = "expected valid char, got end of string";
constexpr const char* kUnexpected = "expected specific char, got something else";
constexpr const char* kNoStop = "Could not find stop character in string";
constexpr const char* kNeedsLinker = "type requires non-null linker";
constexpr const char* kBadToken = "invalid cluster token";
constexpr const char* kInvalid = "invalid type";
constexpr const char* kNotAllRead = "entire string not read";

// The message the parse raises, or "" when it succeeds.
std::string Failure(const std::string& text, IVILinkMediator* linker = nullptr) {
  try {
    ParseInterpretedString(text, linker);
  } catch (const ParseException& e) {
    return e.what();
  }
  return "";
}

TDR Named(const TDR& type, const std::string& name) { TDW w = type.CheckOut(); EXPECT_EQ(w.SetName(name), 0); return w.CheckIn(); }
TDR PointerTo(const TDR& element) { TDWPtrTo w; EXPECT_EQ(w.SetEltTD(element), 0); return w.CheckIn(); }
TDR Cluster(const std::vector<TDR>& elements) {
  TDWCluster cluster;
  for (const TDR& e : elements) EXPECT_EQ(cluster.AppendEltTD(e), 0);
  return cluster.CheckIn();
}

constexpr int32_t Fix(int32_t n) { return vellum::bound::Fixed(n); }

TDR Units(const TDR& type) {
  TDWUnits units;
  EXPECT_EQ(units.SetUnit(kUnitSeconds, -1), 0);
  TDWNumeric numeric = vellum::As<TDWNumeric>(type.CheckOut());
  EXPECT_EQ(numeric.SetUnits(units), 0);
  return numeric.CheckIn();
}

// The tokens the random trees below never draw; names, enum items and units are not written.
TEST_F(BasicTypeInterpreterTest, WriterVocabulary) {
  const TDR all = Cluster({Units(GetfS()), Units(GetfD()), Units(GetfX()), Units(GetcS()), Units(GetcD()),
                           Units(GetcX()), TDWUInt8(TDWEnum() << "a", nullptr).CheckIn(), Named(GetiL(), "n"),
                           TDRCStr(), TDRPStr(), GetPictTD(), GetTagTD(), TDRArrayDataPtr(1, GetiL()), Cluster({})});
  EXPECT_EQ(TypeToInterpretedString(all), "{pfS,pfD,pfX,pcS,pcD,pcX,eB,iL,?,?,?,?,?,{}}");
  EXPECT_EQ(TypeToInterpretedString(TDR()), "N");
}

// What the parser reads beyond the writer's vocabulary: names, blanks, enum items, fixed
// dimensions, typedef links, pointer-sized integers, C and Pascal strings, tags, array data pointers.
TEST_F(BasicTypeInterpreterTest, ParsedDescriptors) {
  const TDR userEvent = Named(TDRContainerRefnum(RefnumKind::UserEvent, GetStringTD()), "User Event");
  TDWArray fixed(2, GetfD());
  ASSERT_EQ(fixed.SetDimSize(0, Fix(2)), 0);
  ASSERT_EQ(fixed.SetDimSize(1, Fix(0)), 0);
  TDWInt64 pointerSized;
  TDWUInt64 unsignedPointerSized;
  pointerSized.SetIntPtrT();
  unsignedPointerSized.SetIntPtrT();
  TDWFixedPoint withStatus(1, 16, 8, 0);
  ASSERT_EQ(withStatus.SetAllocateOverflowStatus(true), 0);
  TDW linked = Cluster({GetfD(), GetfD()}).CheckOut();
  ASSERT_EQ(linked.SetTypedef(Link("shapes.lib:point.ctl", 0)), 0);
  const std::pair<const char*, TDR> kCases[] = {
      {"N", TDR()}, {"\"top\":[1,B]", Named(TDRArray(1, GetBoolTD()), "top")},
      {" { iL ,\n\"x\" :\tS }", Cluster({GetiL(), Named(GetStringTD(), "x")})},
      {"\"q\\\"u\\\\o\\te\":v", Named(GetVoidTD(), "q\"u\\o\\te")},
      {"[2 # , 2 , 0 , fD ]", fixed.CheckIn()},
      {"<<eB\"pick\",\"a\",\"b\\\"c\">>", Named(TDWUInt8(TDWEnum() << "a" << "b\"c", nullptr).CheckIn(), "pick")},
      {"<<eW\"w\">>", Named(TDWUInt16(TDWEnum(), nullptr).CheckIn(), "w")},
      {"<<eL \"l\" , \"x\" > >", Named(TDWUInt32(TDWEnum() << "x", nullptr).CheckIn(), "l")},
      {"( \"shapes.lib:point.ctl\" : {fD,fD} )", linked.CheckIn()},
      {"iP", pointerSized.CheckIn()}, {"uP", unsignedPointerSized.CheckIn()}, {"Sc", TDRCStr()}, {"Sp", TDRPStr()},
      {"@[2,iL]", TDWArrayDataPtr(2, GetiL()).CheckIn()}, {"@iL", TDRArrayDataPtr(1, GetVoidTD())},
      {"#17:iL", TDRContainerRefnum(RefnumKind::Notifier, GetiL())}, {"#25", userEvent}, {"#25 : S", userEvent},
      {"fxo-16;8", withStatus.CheckIn()}, {"cfx +8 ; -3", TDRComplexFixedPoint(0, 8, -3, 0)},
      {"T1", TDRTag(1, nullptr)}, {"T23", TDRTag(23, nullptr)}, {"T5 \"cls\"", TDWUserDefinedTag(U("\x03" "cls")).CheckIn()},
  };
  for (const auto& [text, type] : kCases) {
    EXPECT_EQ(Failure(text), "") << text;
    EXPECT_EQ(InterpretedStringToType(text), type) << text;
    // In braces no proper prefix is a complete type: each must fail, wherever it stops.
    const std::string wrapped = "{" + std::string(text) + "}";
    for (size_t n = 0; n < wrapped.size(); ++n) EXPECT_TRUE(InterpretedStringToType(wrapped.substr(0, n)).IsNull()) << n << text;
  }
}

TEST_F(BasicTypeInterpreterTest, Refusals) {
  const std::pair<const char*, std::vector<const char*>> kCases[] = {
      {kEnd, {"", "[1,iL", "{iL,", "i", "M", "W", "<<eB\"n\",", "T5", "T", "#", "#18", "#32:1", "fxp", "cfx"}},
      {kUnexpected, {"[1iL]", "[x,iL]", "(\"a\"iL)", "\"a\"iL", "<<eB\"n\",\"a\";\"b\">>", "[1#,x,iL]", "Tx",
                     "# 0", "#18;iL", "#32:x:fD", "#7:\"l\":1:\"a\":\"b\""}},
      {kNoStop, {"\"name:iL", "{\"a:iL}", "T5\"c"}},
      {kNeedsLinker, {"C\"cls\"", "x:a", "#15:\"a\"x\"b\"", "#20", "#21:x", "#24:\"a\":\"b\""}},
      {kBadToken, {"{iL;S}", "{iL S}"}},
      {kNotAllRead, {"iL ", "iLiL", "[1,iL]]", "N "}},
      {kInvalid, {"?", "MX", "WS", "#9", "pfD", "iX", "fx -0;1", "fx -65;1", "fx -8;2048", "fx -8;-2049", "cfy", "eX", "{N}", "[1,N]", "&N", "<1,N>", "(\"a\":N)",
                  "[32768,iL]", "<32768,iL>", "[99999999999999999999,iL]", "[1#,2147483648,iL]", "T0", "T24",
                  "T99999999999", "<<eX\"n\">>", "<<iL\"n\">>", "#1", "#14", "#39", "#99999999999", "#17:N",
                  "#8:[{}]", "#7:\"l\":-1.2:\"a\":\"b\"", "#23:{1,N}", "#32:2147483648:fD"}},
  };
  for (const auto& [message, texts] : kCases) {
    for (const char* text : texts) {
      EXPECT_EQ(Failure(text), message) << text;
      EXPECT_TRUE(InterpretedStringToType(text).IsNull()) << text;
    }
  }
}

// Knows the class "known", the character code 'a' and refnums named "known"; records what it is asked.
struct RecordingLinker final : IVILinkMediator {
  TDR LinkRefnum(int32_t kind, const std::string& first, char selector, const std::string& second) override {
    asked += "#" + std::to_string(kind) + first + selector + second;
    return first == "known" ? TDRRefnum(MakeOMId(RefnumKind::UserDefined)) : TDR();
  }
  TDR LinkClass(const std::string& name) override { asked += "C" + name; return name == "known" ? GetfD() : TDR(); }
  TDR LinkCharacter(char code) override { asked += code; return code == 'a' ? GetStringTD() : TDR(); }
  std::string asked;
};

TEST_F(BasicTypeInterpreterTest, LinkerBuildsClassesAndCharacterTypes) {
  RecordingLinker linker;
  EXPECT_EQ(InterpretedStringToType("{C\"known\",x:a}", &linker), Cluster({GetfD(), GetStringTD()}));
  EXPECT_EQ(linker.asked, "Cknowna");
  // The first clause type that is not null lives on as the refnum's user data: the attribute
  // "QX_VAR_DATATYPE" of a variant holds that type's default datum.
  const TDR linked = TDRRefnum(MakeOMId(RefnumKind::UserDefined));
  EXPECT_EQ(InterpretedStringToType("{#20:\"known\"t\"T\",#24 : \"known\" : \"s\"}", &linker), Cluster({linked, linked}));
  EXPECT_EQ(linker.asked, "Cknowna#20knowntT#24known:s");
  const TDRRCRefnum typed(InterpretedStringToType("#20:\"known\"t\"T\":N:{iL}:fD", &linker).GetImpPtr(), 1);
  ASSERT_NE(typed.GetUserData(), nullptr);
  EXPECT_EQ(typed.GetUserData()->GetAttrTDR("QX_VAR_DATATYPE"), Cluster({GetiL()}));
  EXPECT_EQ(Failure("#15:\"other\"x\"T\"", &linker), kInvalid);
  EXPECT_EQ(Failure("C\"unknown\"", &linker), kInvalid);
  EXPECT_EQ(Failure("x:b", &linker), kInvalid);
  EXPECT_EQ(Failure("x:", &linker), kEnd);
  EXPECT_EQ(Failure("x", &linker), kEnd);
}

TEST_F(BasicTypeInterpreterTest, NestingIsLimited) {
  // 255 containers around a void make 256 levels, the most a text may nest.
  const std::string tooDeep = Failure(std::string(256, '&') + "v");
  EXPECT_NE(tooDeep.find("256"), std::string::npos) << tooDeep;
  const std::pair<std::string, std::string> kContainers[] = {{"[1,", "]"}, {"{", "}"}, {"&", ""}, {"<1,", ">"},
                                                             {"@", ""}, {"(\"a\":", ")"}};
  for (const auto& [open, close] : kContainers) {
    std::string text = "v";
    for (int i = 0; i < 255; ++i) text = open + text + close;
    EXPECT_EQ(Failure(text), "") << open;
    EXPECT_EQ(Failure(open + text + close), tooDeep) << open;
  }
  // Dimensions cost memory but little text, so one text may not ask for too many.
  EXPECT_EQ(Failure("{[32767,v],[32767,v],[2,v]}"), "");
  EXPECT_EQ(Failure("{[32767,v],<32767,v>,[3,v]}"), kInvalid);
  // Far deeper text fails just the same, without exhausting the stack.
  EXPECT_EQ(Failure(std::string(1000000, '{')), tooDeep);
}

// Every refnum built without a linker writes text that parses back to it; the writer fills in the
// user event's default element and turns any nonzero data-value number into 1.
TEST_F(BasicTypeInterpreterTest, RefnumsParseBackIdentical) {
  const std::pair<const char*, const char*> kCases[] = {
      {"#0", "#0"}, {"#2", "#2"}, {"#4", "#4"}, {"#5", "#5"}, {"#8", "#8"}, {"#16", "#16"}, {"#27", "#27"},
      {"#34", "#34"}, {"#35", "#35"}, {"#17:iL", "#17:iL"}, {"#18 : { iL , #18:S }", "#18:{iL,#18:S}"},
      {"#25", "#25:S"}, {"#25:[1,B]", "#25:[1,B]"}, {"#32:0:fD", "#32:0:fD"}, {"#32 : -7 : fD", "#32:1:fD"},
      {"#33:uW", "#33:uW"}, {"\"n\":#32:1:{fD}", "#32:1:{fD}"}};
  for (const auto& [text, written] : kCases) {
    const TDR type = InterpretedStringToType(text);
    ASSERT_TRUE(type) << text << ": " << Failure(text);
    EXPECT_EQ(TypeToInterpretedString(type), written);
    EXPECT_EQ(TDRRefnum(type.GetImpPtr(), 1).GetRefnumKind(), std::stoi(written + 1)) << text;
    EXPECT_EQ(InterpretedStringToType(written) == type, text[0] != '"') << text;  // names are not written
  }
  // Kinds without a form of their own write the kind alone.
  EXPECT_EQ(TypeToInterpretedString(TDRRefnum(MakeOMId(RefnumKind::Visa))), "#14");
  // An event registration refnum is named; its entries are written back in order.
  EXPECT_EQ(InterpretedStringToType("#23"), Named(TDRRefnum(TDWOMId(RefnumKind::EventReg).CheckIn()), "Event Registration Refnum"));
  EXPECT_EQ(TypeToInterpretedString(InterpretedStringToType("#23:{1,iL;-2,{S}}")), "#23:{1,iL;-2,{S}}");
}

TDROMId FindAutomationClass(const std::string& library, int32_t major, int32_t minor, const std::string& first,
                            const std::string& second) {
  return library == "lib" && major == -1 && minor == 2 && first == "a" && second == "b\"" ? MakeOMId(RefnumKind::Generic) : TDROMId();
}

TEST_F(BasicTypeInterpreterTest, AutomationRefnumsComeFromTheInstalledProcedure) {
  const char* text = "#7 : \"lib\" : -1 . 2 : \"a\" : \"b\\\"\"";
  EXPECT_EQ(Failure(text), kInvalid);
  SetGetTDROMIdFromLibraryAndTypeClsidProc(FindAutomationClass);
  EXPECT_EQ(InterpretedStringToType(text), TDRRefnum(MakeOMId(RefnumKind::Generic)));
  EXPECT_EQ(Failure("#7:\"lib\":1.2:\"a\":\"b\""), kInvalid);
  SetGetTDROMIdFromLibraryAndTypeClsidProc(nullptr);
}

// Random trees of every kind the writer writes, and the text it writes for each.
class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : random_(seed) {
    TDWEnum none;
    leaves_ = {{"iB", GetiB()}, {"iW", GetiW()}, {"iL", GetiL()}, {"iQ", GetiQ()}, {"uB", GetuB()},
               {"uW", GetuW()}, {"uL", GetuL()}, {"uQ", GetuQ()}, {"fS", GetfS()}, {"fD", GetfD()},
               {"fX", GetfX()}, {"cS", GetcS()}, {"cD", GetcD()}, {"cX", GetcX()}, {"B", GetBoolTD()},
               {"b", TDRBooleanU16()}, {"S", GetStringTD()}, {"s", GetSubStringTD()}, {"P", GetPathTD()},
               {"v", GetVoidTD()}, {"V", GetKoVariantTD()}, {"*", TDRPtr()}, {"eB", TDWUInt8(none, nullptr).CheckIn()},
               {"eW", TDWUInt16(none, nullptr).CheckIn()}, {"eL", TDWUInt32(none, nullptr).CheckIn()}};
  }

  TDR Make(int32_t depth, std::string& text) {
    // Containers half of the time near the top, never below five levels.
    const int32_t dims = Pick(4);
    const int32_t choice = depth >= 5 || Pick(2) == 0 ? 0 : 1 + Pick(4);
    switch (choice) {
      case 0: {
        const auto& [token, type] = leaves_[static_cast<size_t>(Pick(static_cast<int32_t>(leaves_.size())))];
        text += token;
        return type;
      }
      case 1: text += "&"; return PointerTo(Make(depth + 1, text));
      case 2:
      case 3: {
        const bool sub = choice == 3;
        text += (sub ? "<" : "[") + std::to_string(dims) + ",";
        const TDR element = Make(depth + 1, text);
        text += sub ? ">" : "]";
        return sub ? TDR(TDRSubArray(dims, element)) : TDR(TDRArray(dims, element));
      }
      default: {
        std::vector<TDR> elements;
        text += "{";
        for (int32_t i = 0, n = Pick(5); i < n; ++i) {
          if (i != 0) text += ",";
          elements.push_back(Make(depth + 1, text));
        }
        text += "}";
        return Cluster(elements);
      }
    }
  }

 private:
  int32_t Pick(int32_t n) { return static_cast<int32_t>(random_() % static_cast<uint32_t>(n)); }

  std::mt19937 random_;
  std::vector<std::pair<std::string, TDR>> leaves_;
};

TEST_F(BasicTypeInterpreterTest, RandomTreesParseBackIdentical) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  TreeMaker maker(seed);
  size_t characters = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const TDR type = maker.Make(0, text);
    ASSERT_TRUE(type) << text;
    ASSERT_EQ(TypeToInterpretedString(type), text);
    ASSERT_EQ(InterpretedStringToType(text), type) << text << ": " << Failure(text);
    characters += text.size();
  }
  EXPECT_GT(characters, 10000u) << "the trees are too small to test much";
}

}  // namespace
