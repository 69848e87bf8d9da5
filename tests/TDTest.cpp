// The descriptor object: interning identity (hash and equality), flags, type compatibility, the
// debug dump, the short type text and the shared defaults by code.
#include "vellum/TDHandles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/PXPath.h"
#include "support/GoldenRows.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

// The shared type-system fixture, unchanged.
class TDTest : public TypeSystemTest {};

// One bit per trait, combined into Make's traits mask.
enum Trait { kNoSelect = 1, kGeneric = 2, kEphemeral = 4, kEventDiscard = 8, kNullName = 16, kU16 = 32, kVoid = 64 };

// A writable Boolean (or the kind a trait names) with a name, a typedef link and traits, from the
// words of a golden row: "name=a link=a:b stamp=2 pathized noselect generic ...", "-" for none.
TDW Make(const std::string& words) {
  std::string name;
  std::string link;
  uint32_t stamp = 1;
  bool pathized = false;
  int traits = 0;
  std::istringstream in(words);
  for (std::string word; in >> word;) {
    // For a word without '=', find gives npos, and npos + 1 wraps to 0, so value is the whole
    // word.
    const std::string value = word.substr(word.find('=') + 1);
    const std::pair<const char*, int> kTraits[] = {{"noselect", kNoSelect}, {"generic", kGeneric}, {"ephemeral", kEphemeral},
                                                   {"eventdiscard", kEventDiscard}, {"nullname", kNullName}, {"u16", kU16}, {"void", kVoid}};
    // Each word is tested against every trait name, and words such as "-" set nothing.
    for (const auto& [trait, bit] : kTraits) traits |= word == trait ? bit : 0;
    name = word.starts_with("name=") ? value : name;
    link = word.starts_with("link=") ? value : link;
    // The stamp defaults to 1 and is used only when a link is given.
    stamp = word.starts_with("stamp=") ? static_cast<uint32_t>(std::stoul(value)) : stamp;
    pathized = pathized || word == "pathized";
  }
  // u16 and void return their own kind at once, ignoring every other word.
  if (traits & kU16) return TDWBooleanU16();
  if (traits & kVoid) return TDWVoid();
  TDW type = TDWBoolean(U(name.c_str()));
  // Statuses are OR-ed, so any setter failure fails the one check below.
  int32_t status = link.empty() ? 0 : type.SetTypedef(Link(link, stamp, pathized));
  if (traits & kNullName) status |= type.SetName(TDWName(static_cast<const uint8_t*>(nullptr)));
  if (traits & kNoSelect) status |= type.SetNoSelectMask(1);
  if (traits & kGeneric) status |= type.SetGenericness(1);
  if (traits & kEventDiscard) status |= vellum::As<TDWBoolean>(type).SetEventDiscardMask(1);
  if (traits & kEphemeral) status |= type.EphemeralizeTD();
  EXPECT_EQ(status, 0) << words;
  return type;
}

TEST_F(TDTest, EveryIdentityTraitMakesItsOwnInternedType) {
  const std::vector<GoldenRow> rows = ReadGoldenRows("descriptor-identities.txt", 2);
  std::vector<TDR> interned;
  for (const GoldenRow& row : rows) {
    SCOPED_TRACE(row.where);
    const TDW first = Make(row.fields[1]);
    const TDW second = Make(row.fields[1]);
    // Two Make calls with the same words give two distinct writable objects.
    ASSERT_FALSE(first.GetImpPtr() == second.GetImpPtr());
    const TDR a = first.CheckIn();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a == second.CheckIn()) << "equal descriptors built separately share one interned object";
    // Packs two checks: the checked-in a is read-only (2) and the writable first is not (0).
    EXPECT_EQ(a.IsReadOnlyTD() * 2 + first.IsReadOnlyTD(), 2);
    EXPECT_EQ(first.IsSameAs(a) + a.IsSameAs(first), 2);
    EXPECT_EQ(first.GetHashValue(), a.GetHashValue()) << "the read-only bit takes no part in the hash";
    EXPECT_TRUE(first.CheckIn() == a) << "checking in leaves the writable descriptor usable";
    interned.push_back(a);
  }
  // Every pair of rows must intern to different objects.
  for (size_t i = 0; i < interned.size(); ++i) {
    for (size_t j = i + 1; j < interned.size(); ++j) {
      SCOPED_TRACE(rows[i].where + " vs " + rows[j].where);
      EXPECT_FALSE(interned[i] == interned[j]);
      EXPECT_EQ(interned[i].IsSameAs(interned[j]), 0);
    }
  }
}

// Each setter forgets the hash a check-in computed, or the next check-in would find the old type.
TEST_F(TDTest, FlagSettersAfterACheckIn) {
  TDW type = TDWBoolean(nullptr);
  // EphemeralizeTD returns the bit's previous value: 0 the first time, then 4.
  EXPECT_EQ(type.EphemeralizeTD(), 0) << "the old value";
  EXPECT_EQ(type.EphemeralizeTD(), 4);
  EXPECT_EQ(type.SetNoSelectMask(5), kStatusNoError);
  EXPECT_EQ(type.SetGenericness(7), kStatusNoError);
  const TDR interned = type.CheckIn();
  // The getters return 4, 8 and 1 for the bits set here, 13 in all.
  EXPECT_EQ(interned.IsEphemeralTD() + interned.IsNoSelectTD() + interned.IsGeneric(), 4 + 8 + 1);
  // UnephemeralizeTD also returns the previous value: 4, then 0.
  EXPECT_EQ(type.UnephemeralizeTD(), 4);
  EXPECT_EQ(type.UnephemeralizeTD(), 0);
  EXPECT_EQ(type.SetNoSelectMask(0), kStatusNoError);
  EXPECT_EQ(type.SetGenericness(0), kStatusNoError);
  EXPECT_EQ(interned.IsEphemeralTD(), 4) << "the interned copy is not touched";
  // With every flag cleared, the writable checks in as the shared Boolean.
  EXPECT_TRUE(type.CheckIn() == GetBoolTD());
  EXPECT_EQ(TDR().IsEphemeralTD(), 0);
}

TEST_F(TDTest, CmpTDResultBits) {
  const TDR b = GetBoolTD();
  EXPECT_EQ(b.CmpTD(b, kCmpFlagCompareNames | kCmpFlagTypedefIncompatible | kCmpFlagCompareFlagWords), 0);
  EXPECT_EQ(TDR().CmpTD(TDW(), 0), 0);
  // Only the sum of the two directions is fixed, 0x200.
  EXPECT_EQ(TDR().CmpTD(b, 0) + b.CmpTD(TDR(), 0), 0x200);
  EXPECT_EQ(b.CmpTD(TDWBoolean(nullptr), 0x40), 0) << "checked in against writable";

  for (const GoldenRow& row : ReadGoldenRows("descriptor-comparisons.txt", 5)) {
    // The flags and result columns are hexadecimal text.
    const auto flags = static_cast<int32_t>(std::stoul(row.fields[3], nullptr, 16));
    EXPECT_EQ(Make(row.fields[1]).CmpTD(Make(row.fields[2]), flags), std::stoi(row.fields[4], nullptr, 16)) << row.where;
  }
}

TEST_F(TDTest, DumpAndDebugStreamText) {
  const struct {
    const char* name;
    TD type;
    const char* prefix;
    std::vector<std::string> lines;
  } kCases[] = {
      {"Null", TD(), nullptr, {"TypeDescriptor {", "\tNULL", "\t}"}},
      {"Prefixed", TDRBoolean(U("x")), ">", {">TypeDescriptor {", ">\tname = 'x'", ">\tattributes = 0x00000001", ">\t}"}},
      {"LinkedWithTimeStamp", Make("link=a:b stamp=42 noselect"), nullptr,
       {"TypeDescriptor {", "\tcontrol name = 'a:b'", "\ttime stamp = 0x0000002a", "\tattributes = 0x00000008", "\t}"}},
      {"NameWithoutText", Make("generic nullname"), nullptr,
       {"TypeDescriptor {", "\tattributes = 0x00002000", "\t}"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DebugCapture capture;
    // With or without a prefix, PrintDebugStr returns 0.
    EXPECT_EQ(c.prefix != nullptr ? c.type.PrintDebugStr(U(c.prefix)) : c.type.PrintDebugStr(), 0);
    EXPECT_EQ(capture.Texts(), c.lines);
    for (const DebugMessage& m : capture.Messages()) EXPECT_EQ(m.level, 0);
  }
  for (const TD& type : {TD(TDRBoolean(U("w y"))), TD()}) {
    DebugStream stream(__FILE__, __LINE__, 0);
    stream << type;
    // A null descriptor prints with empty quotes.
    EXPECT_EQ(stream.Text(), type ? "[TD \"w y\"]" : "[TD \"\"]");
  }
}

TEST_F(TDTest, ShortTypeText) {
  EXPECT_EQ(ToString(TDR()) + ToString(GetVoidTD()) + ToString(TDRBoolean(U("named"))) + ToString(TDRBooleanU16()),
            "nullvoidbool?");
  EXPECT_EQ(FindTypeCode(0x0B)->text, "f80");
  EXPECT_EQ(FindTypeCode(0x1C)->text, "complex32Units");
  EXPECT_EQ(FindTypeCode(0x54)->text, "WFMDT");
  // Codes with no entry give a null pointer.
  for (int32_t code : {0x31, -1, 0x121}) EXPECT_EQ(FindTypeCode(code), nullptr) << code;
}

TEST_F(TDTest, DefaultDescriptorForACode) {
  EXPECT_TRUE(MakeDefaultTDRForTypeCode(0x00) == GetVoidTD());
  EXPECT_TRUE(MakeTDRFromTDImp(GetBoolTD().GetImp()) == GetBoolTD());
  EXPECT_TRUE(MakeTDRFromTDImp(nullptr).IsNull());
  for (int32_t code : {0x50, 0x20, 0x31, 0x121, -1}) {
    SCOPED_TRACE(code);
    DebugCapture capture;
    // Each unknown code gives the null descriptor, and the two calls together write two messages.
    EXPECT_TRUE(MakeDefaultTDRForTypeCode(code) == GNullTD());
    EXPECT_TRUE(MakeDefaultTDWForTypeCode(code).IsNull());
    EXPECT_EQ(capture.Messages().size(), 2u);
  }
  // The writable default for 0x21 is a Boolean copy, neither read-only nor the shared object.
  TDW type = MakeDefaultTDWForTypeCode(0x21);
  EXPECT_EQ(type.IsBool() * 2 + type.IsReadOnlyTD(), 2);
  EXPECT_FALSE(type.GetImpPtr() == GetBoolTD().GetImpPtr());
  EXPECT_TRUE(type.CheckIn() == GetBoolTD());
  // Renaming the copy leaves the shared Boolean unnamed.
  EXPECT_EQ(type.SetName(std::string("changed")), kStatusNoError);
  EXPECT_EQ(GetBoolTD().HasName(), 0) << "the shared default is not changed through the copy";
}

}  // namespace
