// Names and typedef links: the string hash, interning through their handles, check-out and
// clone, the 255-byte limit, setters and their dump lines.
#include "vellum/TDAttributeHandles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/GoldenRows.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXPath.h"
#include "runtime/PXStrings.h"
#include "vellum.h"

namespace {

using TDAttributesTest = TypeSystemTest;

// Checks the attribute handles that carry a name or a typedef link. The string hash is checked in
// three input forms against golden rows. Names and links are interned, so equal contents give
// equal read-only handles, while check-out and clone give separate writable copies that check back
// in to the interned one. Setters, the 255-byte limit, null handles and dump lines are checked
// too. Text turns a length-prefixed string (a count byte, then the bytes) into a std::string.
std::string Text(const uint8_t* pString) { return std::string(reinterpret_cast<const char*>(pString + 1), pString[0]); }

// Parses a delimited name such as "a:b", which the typedef hashes below count as two elements; a
// parse failure fails the test.
QualifiedName Name(const std::string& delimited) {
  QualifiedName name;
  EXPECT_EQ(name.FromDelimitedName(delimited), kStatusNoError);
  return name;
}

TEST(TDAttributesHashTest, StringHashOfEveryForm) {
  // Fields 1 to 3 of each row hold the hex of a length-prefixed string, the hex of its text alone
  // and the expected hash; all three hash forms must match that hash.
  for (const GoldenRow& row : ReadGoldenRows("string-hashes.txt", 4)) {
    const std::vector<uint8_t> pString = BytesFromHex(row.fields[1]);
    const std::vector<uint8_t> bytes = BytesFromHex(row.fields[2]);
    const std::string cString(bytes.begin(), bytes.end());
    // Parsing as unsigned and then casting lets hashes at or above 0x80000000 match the negative
    // int32_t values the functions return.
    const auto expected = static_cast<int32_t>(std::stoul(row.fields[3], nullptr, 16));
    EXPECT_EQ(GetPStrHashValue(pString.data()), expected) << row.where;
    EXPECT_EQ(GetCStrHashValue(U(cString.c_str())), expected) << row.where;
    EXPECT_EQ(GetNarrowStrHashValue(cString), expected) << row.where;
  }
  EXPECT_EQ(GetPStrHashValue(nullptr) + GetCStrHashValue(nullptr), 0);
}

TEST_F(TDAttributesTest, NamesInternCopyAndKeep255Bytes) {
  const TDRName interned(U("label"));
  EXPECT_TRUE(TDRName(U("label")) == interned);
  EXPECT_EQ(Text(interned.GetNamePStr()), "label");
  // An empty text gives a null handle, yet a default handle still reads as an empty string.
  EXPECT_FALSE(TDRName(U("")));
  EXPECT_EQ(TDRName().GetNamePStr()[0], 0);
  const TDWName out = interned.CheckOut();
  // A checked-out copy is a separate writable handle; checking it in, or checking in its clone,
  // finds the interned one again.
  EXPECT_FALSE(out == interned);
  EXPECT_TRUE(out.CheckIn() == interned);
  EXPECT_TRUE(out.Clone().CheckIn() == interned);
  EXPECT_FALSE(TDWName(U("Label")).CheckIn() == interned);
  EXPECT_FALSE(TDRName().CheckOut() || TDWName().CheckIn() || TDWName().Clone());
  // Texts of one hash stay distinct, as names and in descriptors.
  EXPECT_FALSE(TDRName(U("ab")) == TDRName(U("b`")));
  EXPECT_FALSE(TDRBoolean(U("ab")) == TDRBoolean(U("b`")));

  const std::string longText(300, 'x');
  // 300 bytes are cut to 255, the most one count byte can hold, so the long text interns as its
  // 255-byte prefix.
  EXPECT_EQ(Text(TDWName(U(longText.c_str())).GetNamePStr()), std::string(255, 'x'));
  EXPECT_TRUE(TDRName(U(longText.c_str())) == TDRName(U(std::string(255, 'x').c_str())));
  TDWName name(U("short"));
  EXPECT_EQ(name.SetName(std::string(256, 'y')), kStatusNoError);
  EXPECT_EQ(Text(name.GetNamePStr()), std::string(255, 'y'));
  EXPECT_EQ(name.SetName(U("cd")), kStatusNoError);
  EXPECT_EQ(name.SetNamePStr(U("\x02" "ef")), kStatusNoError);
  EXPECT_EQ(Text(name.GetNamePStr()), "ef");
  // The stored hash stays equal to the C-string hash of the new text.
  EXPECT_EQ(name.GetHashValue(), GetCStrHashValue(U("ef")));
  EXPECT_EQ(name.SetNamePStr(nullptr), kStatusNoError);
  EXPECT_EQ(name.GetHashValue() + name.GetNamePStr()[0], 0);
  TDWName swept(U("before"));
  // Each forced allocation failure must return kStatusOutOfMemory and leave the old text in place;
  // once the sweep ends, the change goes through.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] { return swept.SetName(std::string("after")); },
                          [&] { EXPECT_EQ(Text(swept.GetNamePStr()), "before") << "a failed change keeps the old text"; });
  EXPECT_EQ(Text(swept.GetNamePStr()), "after");
}

TEST_F(TDAttributesTest, KindsAndNullHandles) {
  const struct {
    const char* name;
    TDAttribute attribute;
    int32_t isName;
    int32_t isTypedef;
  } kCases[] = {{"ReadOnlyName", TDRName(U("n")), 1, 0}, {"WritableName", TDWName(U("n")), 1, 0},
                {"ReadOnlyTypedef", TDWTypedef(Name("a:b"), 0, nullptr).CheckIn(), 0, 1},
                {"WritableTypedef", TDWTypedef(Name("a:b"), 0, nullptr), 0, 1}, {"Null", TDAttribute(), 0, 0}};
  for (const auto& c : kCases) {
    // Name counts 2 and typedef counts 1, so one comparison catches a wrong answer from either
    // predicate.
    EXPECT_EQ(c.attribute.IsNameAttribute() * 2 + c.attribute.IsTypedefAttribute(), c.isName * 2 + c.isTypedef) << c.name;
    EXPECT_EQ(c.attribute.IsEnumAttribute() + c.attribute.IsUnitsAttribute(), 0) << c.name;
    EXPECT_EQ(c.attribute.ValidateImpClass(), c.isName + c.isTypedef) << c.name;
  }
  Path path = nullptr;
  const std::function<int32_t()> kSetters[] = {
      [] { return TDWName().SetName(std::string("x")); }, [] { return TDWName().SetName(U("x")); },
      [] { return TDWName().SetNamePStr(U("\x01x")); },   [] { return TDWTypedef().SetVIName(Name("a:b")); },
      [&] { return TDWTypedef().SetVIPath(path); },       [] { return TDWTypedef().SetTimeStamp(1); }};
  // Every setter refuses a null handle without writing anything.
  for (const auto& set : kSetters) EXPECT_EQ(set(), kStatusNullHandle);
  const TDRTypedef none;
  EXPECT_EQ(none.GetVIName().NumElts() + none.IsPathized(), 0);
  EXPECT_EQ(none.GetTimeStamp(), 0u);
  EXPECT_EQ(none.GetVIPath(), nullptr);
  EXPECT_FALSE(none.CheckOut() || TDWTypedef().CheckIn() || TDWTypedef().Clone());
}

// Element count + each element's string hash + time stamp, +1 with a path: the path alone tells
// two links apart.
TEST_F(TDAttributesTest, TypedefLinks) {
  // "a:b" gives 2 for its element count, plus the string hashes of its two elements (the middle
  // constants), plus time stamp 5.
  EXPECT_EQ(TDWTypedef(Name("a:b"), 5, nullptr).GetHashValue(), 2 + 0xC2 + 0xC4 + 5);
  EXPECT_EQ(TDWTypedef(Name("lib"), 0xFFFFFFFF, nullptr).GetHashValue(), 1 + 0x2B30 - 1) << "32-bit wrap";
  const TDWTypedef plainLink = Link("lib:t.ctl", 5);
  const TDWTypedef pathized = Link("lib:t.ctl", 5, true);
  EXPECT_EQ(pathized.GetHashValue(), plainLink.GetHashValue() + 1);
  EXPECT_FALSE(plainLink.CheckIn() == pathized.CheckIn());

  const TDRTypedef interned = pathized.CheckIn();
  EXPECT_EQ(interned.IsPathized(), 1);
  // Interning copies the path, so the two handles hold different path pointers with equal
  // contents.
  EXPECT_NE(interned.GetVIPath(), pathized.GetVIPath()) << "each link keeps its own copy";
  EXPECT_EQ(FPathCmp(interned.GetVIPath(), pathized.GetVIPath()), 0);
  EXPECT_TRUE(Link("lib:t.ctl", 5, true).CheckIn() == interned);
  EXPECT_FALSE(Link("lib:t.ctl", 6, true).CheckIn() == interned);
  EXPECT_FALSE(Link("lib:u.ctl", 5, true).CheckIn() == interned);
  TDWTypedef out = interned.CheckOut();
  EXPECT_FALSE(out == interned);
  EXPECT_TRUE(out.GetVIName().Equal(Name("lib:t.ctl")));
  EXPECT_EQ(out.GetTimeStamp(), 5u);
  EXPECT_NE(out.GetVIPath(), interned.GetVIPath());
  EXPECT_TRUE(out.CheckIn() == interned);
  TDWTypedef copy = out.Clone();
  EXPECT_FALSE(copy == out);
  // Changes to a clone reach neither its source nor the interned link, and clearing the path
  // clears IsPathized.
  EXPECT_EQ(copy.SetTimeStamp(9) + copy.SetVIName(Name("lib:v.ctl")) + copy.SetVIPath(nullptr), kStatusNoError);
  EXPECT_EQ(out.GetTimeStamp(), 5u);
  EXPECT_TRUE(interned.GetVIName().Equal(Name("lib:t.ctl")));
  EXPECT_EQ(copy.IsPathized(), 0);
  EXPECT_TRUE(copy.CheckIn() == TDWTypedef(Name("lib:v.ctl"), 9, nullptr).CheckIn());

  // The dictionary gets its table on first use and keeps it; a failed check-in leaves nothing.
  const TDWTypedef link = Link("lib:swept.ctl", 3, true);
  ASSERT_TRUE(link.CheckIn());
  GarbageCollectDictionaries();
  SweepAllocationFailures({2}, [&] {
    TDRTypedef result = link.CheckIn();
    // The sweep expects status 2 after an allocation failure, which the lambda returns for a null
    // result; 3 marks wrong contents after a success.
    const int32_t status = !result ? 2 : result.GetTimeStamp() == 3 && result.IsPathized() == 1 ? 0 : 3;
    // The handle is released before collecting, so the link is no longer held when the
    // dictionaries are collected.
    result = TDRTypedef();
    GarbageCollectDictionaries();
    return status;
  }, [] {});
}

TEST_F(TDAttributesTest, DumpLines) {
  const struct { const char* name; TDAttribute attribute; std::vector<std::string> lines; } kCases[] = {
      {"Name", TDRName(U("n m")), {"name = 'n m'"}},
      {"NameWithoutText", TDWName(static_cast<const uint8_t*>(nullptr)), {}},
      {"Typedef", TDWTypedef(Name("a:b"), 42, nullptr), {"control name = 'a:b'", "time stamp = 0x0000002a"}},
      {"TypedefWithoutTimeStamp", TDWTypedef(Name("lib:t.ctl"), 0, nullptr), {"control name = 'lib:t.ctl'"}},
      {"Null", TDAttribute(), {}},
  };
  for (const auto& c : kCases) {
    DebugCapture capture;
    // Names without text, zero time stamps and null handles print nothing; a time stamp prints as
    // eight hex digits.
    EXPECT_EQ(c.attribute.PrintDebugStr(), 0);
    EXPECT_EQ(capture.Texts(), c.lines) << c.name;
  }
}

}  // namespace
