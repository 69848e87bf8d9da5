// Tags: kinds, identity by kind, context, user data and class, the guard on the user-defined
// kind, the comparison hook, compatibility with strings and the order of tag descriptors.
#include "vellum/TDTagHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXStrings.h"
#include "vellum.h"

namespace {

class TDTagBaseTest : public TypeSystemTest {
 protected:
  // Removes any comparison hook a test installed, so it does not carry into later tests.
  void TearDown() override {
    TDRTagBase::SetComparisonFunc(nullptr);
    TypeSystemTest::TearDown();
  }
};

TEST_F(TDTagBaseTest, KindClassAndContextAreIdentity) {
  const TDRTag plain;
  EXPECT_TRUE(MakeDefaultTDRForTypeCode(0x37) == plain);
  EXPECT_EQ(plain.GetTagType(), kTagTypeDefault);
  // The three queries sum to 1 for a plain tag.
  EXPECT_EQ(plain.IsStringBase() + plain.IsString() + plain.IsUserDefinedTag(), 1);
  EXPECT_TRUE(plain.HoldsContext());
  // Narrowing a plain tag to the user-defined kind yields a null handle.
  EXPECT_TRUE(vellum::As<TDRUserDefinedTag>(plain).IsNull());
  EXPECT_TRUE(TDRTagBase().IsNull()) << "an abstract kind has no default";
  const TDRTag sized(7, 3, U("t"));
  EXPECT_EQ(sized.GetBound(), 7);
  // A writable tag built from the same arguments checks in to this object; changing the second
  // argument to 4 gives another type.
  EXPECT_TRUE(sized == TDWTag(7, 3, U("t")).CheckIn());
  EXPECT_FALSE(sized == TDRTag(7, 4, U("t")));

  // An empty class is no class; check-out keeps the class.
  const TDRUserDefinedTag none;
  // A class string of length 0 equals having no class.
  EXPECT_TRUE(none == TDRUserDefinedTag(U("\0")));
  const TDRUserDefinedTag widget(U("\x06Widget"));
  EXPECT_FALSE(widget == none);
  EXPECT_EQ(none.HasTagClass() + widget.HasTagClass(), 1);
  // The class is length-prefixed, so its text is read from one byte in.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(widget.GetTagClass() + 1), 6), "Widget");
  TDWUserDefinedTag edit = vellum::As<TDWUserDefinedTag>(widget.CheckOut());
  EXPECT_TRUE(edit.CheckIn() == widget);
  SweepAllocationFailures({1}, [&] {
    const TDW copy = widget.CheckOut();
    // Returns 1 when check-out fails, 0 when the copy kept its class and 2 otherwise; {1} is the
    // list passed to the sweep.
    return !copy ? 1 : vellum::As<TDWUserDefinedTag>(copy).HasTagClass() == 1 ? 0 : 2;
  }, [] {});
  // An empty C string removes the class, so the edit checks in as the classless tag.
  EXPECT_EQ(edit.SetTagClassCStr(U("")), kStatusNoError);
  EXPECT_TRUE(edit.CheckIn() == none);
  EXPECT_EQ(edit.SetTagClassCStr(U("Widget")), kStatusNoError);
  EXPECT_TRUE(edit.CheckIn() == widget);
  // The plain tag narrowed to the user-defined kind is null, so its setter reports a null handle.
  EXPECT_EQ(vellum::As<TDWUserDefinedTag>(GetTagTD()).SetTagClass(U("\x01x")), kStatusNullHandle);
  // Order: by tag kind first, then no class before a class, then the classes.
  const TDRUserDefinedTag gadget(U("\x06Gadget"));
  EXPECT_LT(GetTagTD().CompareForSorting(none), 0);
  EXPECT_LT(none.CompareForSorting(gadget), 0);
  EXPECT_LT(gadget.CompareForSorting(widget), 0);
  EXPECT_GT(widget.CompareForSorting(gadget), 0);
  EXPECT_EQ(widget.CompareForSorting(widget.CheckOut()), 0);

  int first = 0;
  int second = 0;
  TDWTag tag;
  const int32_t before = tag.GetHashValue();
  // The two local ints serve only as two distinct addresses for the context.
  tag.SetContextRecursive(reinterpret_cast<const KoContext*>(&first));
  // The context takes part in the hash, as it does in equality and order below.
  EXPECT_NE(tag.GetHashValue(), before);
  const TDR inA = tag.CheckIn();
  EXPECT_EQ(inA.GetContext(), reinterpret_cast<const KoContext*>(&first));
  EXPECT_TRUE(inA.CheckOut().CheckIn() == inA);
  tag.SetContextRecursive(reinterpret_cast<const KoContext*>(&second));
  const TDR inB = tag.CheckIn();
  EXPECT_FALSE(inA == inB);
  EXPECT_NE(inA.CompareForSorting(inB), 0);
  // Ordering two tags that differ only in context is antisymmetric.
  EXPECT_EQ(inA.CompareForSorting(inB), -inB.CompareForSorting(inA));
}

// A hook that returns 0 and leaves the result bits unwritten.
int32_t CompareNothing(const TDR&, const KoVariant*, const KoVariant*, const KoContext*, const KoContext*, int32_t*) {
  return 0;
}

TEST_F(TDTagBaseTest, SettersGuardTheUserDefinedKind) {
  TDWTag plain;
  // A plain tag cannot be switched to the user-defined kind, but may take another kind such as 2.
  EXPECT_EQ(plain.SetTagType(kTagTypeUserDefined), kStatusBadArgument);
  EXPECT_EQ(plain.IsUserDefinedTag(), 0);
  EXPECT_EQ(plain.SetTagType(2), kStatusNoError);
  EXPECT_EQ(plain.GetTagType(), 2);
  TDWUserDefinedTag user;
  // A user-defined tag accepts only the user-defined kind.
  EXPECT_EQ(user.SetTagType(3), kStatusBadArgument);
  EXPECT_EQ(user.SetTagType(kTagTypeUserDefined), kStatusNoError);
  EXPECT_EQ(TDWTagBase().SetTagType(2), kStatusNullHandle);
  // Replacing an installed comparison is reported.
  DebugCapture capture;
  // Installing into an empty slot reports nothing; installing again, even the same function,
  // writes one line.
  TDRTagBase::SetComparisonFunc(&CompareNothing);
  EXPECT_EQ(TDRTagBase::GetComparisonFunc(), &CompareNothing);
  EXPECT_TRUE(capture.Texts().empty());
  TDRTagBase::SetComparisonFunc(&CompareNothing);
  EXPECT_EQ(capture.Texts().size(), 1u);
}

TEST_F(TDTagBaseTest, CmpTD) {
  // Each row is destination, source, flags and the expected bits of dst.CmpTD(src, flags).
  const struct { const char* name; TDR dst; TDR src; int32_t flags; int32_t result; } kCases[] = {
      {"SameTag", GetTagTD(), TDRTag(1, nullptr), 0, 0},
      {"Kinds1And2", TDRTag(2, nullptr), TDRTag(1, nullptr), 0, 0x10},
      {"OtherKinds", TDRTag(3, nullptr), TDRTag(1, nullptr), 0, 0x100},
      {"FromString", GetTagTD(), GetStringTD(), 0, 0x2}, {"FromSubString", GetTagTD(), GetSubStringTD(), 0, 0xA},
      {"FromPath", GetTagTD(), GetPathTD(), 0, 0x100},
      {"BoundsDiffer", GetTagTD(), TDRTag(4, 1, nullptr), 0, 0x8},
      {"StringFromBoundedTag", TDRString(nullptr, vellum::bound::Fixed(2)), TDRTag(4, 1, nullptr), 0x2000, 0x8000A},
      {"ClassesDiffer", TDRUserDefinedTag(U("\x01" "a")), TDRUserDefinedTag(U("\x01" "b")), 0, 0x100},
      {"ClassesAgree", TDRUserDefinedTag(U("\x01" "a")), TDRUserDefinedTag(U("\x01" "a")), 0, 0},
      {"UserDefinedFromPlain", TDRUserDefinedTag(), GetTagTD(), 0, 0x100},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.dst.CmpTD(c.src, c.flags), c.result) << c.name;
}

// Tags that differ only in their user data are different types; CmpTD leaves it to the host to
// judge them, but where something else already stands in the way.
TEST_F(TDTagBaseTest, UserDataIsPartOfTheType) {
  const TDR five = WithUserData(GetTagTD());
  EXPECT_TRUE(five.CheckOut().CheckIn() == five);
  EXPECT_FALSE(five == GetTagTD() || five == WithUserData(GetTagTD(), 8));
  EXPECT_TRUE(GetTagTD().CompareForSorting(five) < 0 && five.CompareForSorting(WithUserData(GetTagTD(), 8)) < 0);
  // Each row installs its hook, possibly none, before the call; TearDown removes the last one.
  const struct { const char* name; TDR src; int32_t flags; TagComparisonFunc hook; int32_t result; } kCases[] = {
      {"NoHook", GetTagTD(), 0, nullptr, 0x10},
      {"Exactly", WithUserData(GetTagTD(), 8), 1, &CompareNothing, 0x10},
      {"HookAdds", GetTagTD(), 0, [](const TDR&, const KoVariant* a, const KoVariant* b, const KoContext*, const KoContext*, int32_t* bits) {
         // The hook writes 0x1 only when a is non-null and b is null; HookAdds expects 0x1, so the
         // tag with user data arrived as a and the plain tag as b.
         return *bits = a != nullptr && b == nullptr ? 0x1 : 0x100, 0; }, 0x1},
      {"BoundsFirst", TDRTag(4, 1, nullptr), 0, &CompareNothing, 0x8},
  };
  for (const auto& c : kCases) {
    TDRTagBase::SetComparisonFunc(c.hook);
    EXPECT_EQ(five.CmpTD(c.src, c.flags), c.result) << c.name;
  }
}

TEST_F(TDTagBaseTest, DataIsAString) {
  LStrHandle tag = nullptr;
  const TDR bounded = TDRTag(3, 1, nullptr);
  ASSERT_EQ(bounded.InflateDefData(&tag, 0, 0, 0), kStatusNoError);
  // Bound 3 gives 4 + 3 = 7 bytes.
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(tag)), 7u);
  LStrHandle text = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("abcdef", &text), kStatusNoError);
  // Converting into the bounded tag cuts "abcdef" to "abc" in the preallocated handle.
  ASSERT_EQ(GetStringTD().CopyDataConvert(bounded, &text, &tag, 0), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(tag), "abc");
  // The plain tag copies all six bytes into the same 7-byte handle, so the destination is resized.
  ASSERT_EQ(GetTagTD().CopyData(&text, &tag, nullptr, 0), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(tag), "abcdef");
  DSDisposeHandle(reinterpret_cast<UHandle>(tag));
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  DebugCapture capture;
  TDRUserDefinedTag(U("\x03" "Cls")).PrintDebugStr();
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[1] + texts[3] + texts[4] + texts[5] + texts[6],
            "\ttype = user-defined tag\tbound = -1\ttagType = 5\tcontext = 0x0\ttagClass = Cls");
}

// A stored kind may come with its bytes swapped; those are mended, others only reported.
TEST_F(TDTagBaseTest, StoredKindsOutsideTheValidOnesAreReported) {
  // saved is the kind flattened, loaded the kind read back, and messages the count of debug lines
  // during the read. For example, 0x0100 is 1 with its two bytes swapped and reads back as 1 with
  // two lines.
  const struct {
    const char* name;
    TagType saved;
    TagType loaded;
    size_t messages;
  } kCases[] = {{"Valid", 23, 23, 0}, {"SwappedOne", 0x0100, 1, 2}, {"SwappedLast", 0x1700, 23, 2},
                {"BeyondTheKinds", 24, 24, 1}, {"Zero", 0, 0, 1}};
  for (const auto& c : kCases) {
    UHandle h = nullptr;
    ASSERT_EQ(FlattenOneType(nullptr, TDRTag(c.saved, nullptr), &h, nullptr), kStatusNoError);
    // The capture starts after flattening, so only messages from reading are counted.
    DebugCapture capture;
    TDR loaded;
    EXPECT_EQ(UnFlattenOneType(nullptr, h, &loaded, nullptr), kStatusNoError);
    DSDisposeHandle(h);
    EXPECT_EQ(vellum::As<TDRTag>(loaded).GetTagType(), c.loaded) << c.name;
    EXPECT_EQ(capture.Texts().size(), c.messages) << c.name;
  }
}

}  // namespace
