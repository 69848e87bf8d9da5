// The flat variant functions: slots released when a store leaves them empty, null variants,
// which stores keep attributes, attribute order and arrays, and running out of memory.
#include "vellum/KoVariantExports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class KoVariantExportsTest : public TypeSystemTest {
 protected:
  // Converts text to a new LStrHandle. The caller disposes it, except where ownership is passed
  // on.
  static LStrHandle Text(const std::string& text) {
    LStrHandle h = nullptr;
    EXPECT_EQ(StringUtils::ToLStr(text, &h), kStatusNoError);
    return h;
  }
};

// Every store that fails, or leaves nothing, on an empty slot leaves it null.
TEST_F(KoVariantExportsTest, FailedStoresOnAnEmptySlotLeaveItNull) {
  const TDR none;
  int32_t i32 = 7;
  // A zero-length name, which every named setter refuses as a bad argument.
  LStrHandle name = Text("");
  const struct {
    const char* name;
    std::function<int32_t(KoVariant**)> store;
    int32_t status;
  } rows[] = {
      {"CStr Int32, empty name", [](KoVariant** s) { return KoVariantCStrSetI32Attr(s, "", 1); }, kStatusBadArgument},
      {"CStr String, null name", [](KoVariant** s) { return KoVariantCStrSetStringAttr(s, nullptr, nullptr); }, kStatusBadArgument},
      {"PStr UInt32", [](KoVariant** s) { return KoVariantPStrSetUI32Attr(s, EmptyPStr(), 1); }, kStatusBadArgument},
      {"narrow string", [](KoVariant** s) { return KoVariantNarrowStringSetStringAttr(s, "", nullptr); }, kStatusBadArgument},
      {"LStr Float64", [&](KoVariant** s) { return KoVariantSetDBLAttr(s, name, 1.5); }, kStatusBadArgument},
      {"any type, null type", [&](KoVariant** s) { return KoVariantSetAttributeTD(s, "a", &i32, none, nullptr); }, kStatusBadArgument},
      {"contents, null type", [&](KoVariant** s) { return KoVariantSetContents(s, &i32, &none); }, kStatusBadArgument},
      {"contents, void", [](KoVariant** s) { return KoVariantSetContents(s, nullptr, &GetVoidTD()); }, kStatusNoError},
      {"swap, null type", [&](KoVariant** s) { return KoVariantSwapContents(s, &i32, &none); }, kStatusBadArgument},
      {"copy of an empty variant", [](KoVariant** s) { const KoVariant empty; return KoVariantCopy(&empty, s); }, kStatusNoError},
      {"convert, null type", [&](KoVariant** s) { return ConvertGDataToKoVariantEx(&i32, none, s, 0, 0, nullptr); }, kStatusBadArgument},
  };
  // Each store starts from a null slot. Whether it fails or succeeds while storing nothing (void
  // contents, a copy of an empty variant), no variant may be left in the slot.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KoVariant* slot = nullptr;
    EXPECT_EQ(row.store(&slot), row.status);
    EXPECT_EQ(slot, nullptr);
  }
  // The shared empty name is only read by the row lambdas, so it is disposed once, after all rows.
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
}

TEST_F(KoVariantExportsTest, NullVariantGivesVoidOrStatus42AndDefaultData) {
  int32_t i32 = 5;
  LStrHandle text = Text("gone");
  // Reading a null variant as void is a success, because there is nothing to copy.
  EXPECT_EQ(KoVariantGetContents(nullptr, nullptr, &GetVoidTD()), kStatusNoError);
  // Any non-void read from a null variant returns kStatusAttributeIndexOutOfRange. The destination
  // is still reset to its default value.
  EXPECT_EQ(KoVariantGetContents(nullptr, &i32, &GetiL()), kStatusAttributeIndexOutOfRange);
  EXPECT_EQ(KoVariantGetContents(nullptr, &text, &GetStringTD()), kStatusAttributeIndexOutOfRange);
  // Adding the two values checks both resets at once: the Int32 becomes 0 and the string becomes
  // empty.
  EXPECT_EQ(i32 + LHStrLen(text), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

TEST_F(KoVariantExportsTest, TypedSettersKeepAttributesAndSetContentsDropsThem) {
  KoVariant* slot = nullptr;
  int32_t back = 0;
  ASSERT_EQ(KoVariantCStrSetI32Attr(&slot, "a", 1), kStatusNoError);
  // The typed setter replaces only the contents, so the attribute "a" stays.
  ASSERT_EQ(KoVariantSetI32(slot, 9), kStatusNoError);
  EXPECT_EQ(KoVariantGetAttributeCount(slot), 1);
  // A string replacing an Int32 hands back a default string, not the integer.
  ASSERT_EQ(KoVariantSetLStr(slot, Text("taken")), kStatusNoError);
  LStrHandle out = nullptr;
  // A null type asks for the contents in whatever type they already have, here the string.
  ASSERT_EQ(KoVariantGetContents(slot, &out, nullptr), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(out), "taken");
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
  // SetContents, unlike the typed setters, drops all attributes along with the old contents.
  ASSERT_EQ(KoVariantSetContents(&slot, &back, &GetiL()), kStatusNoError);
  EXPECT_EQ(KoVariantGetAttributeCount(slot), 0);
  bool ok = false;
  // Destroying attributes by an empty name leaves the Int32 contents in place, so the variant is
  // not empty and the slot keeps it.
  EXPECT_EQ(KoVariantNarrowStringAttributeDestroy(&slot, "", &ok), kStatusNoError);
  EXPECT_NE(slot, nullptr);  // still holds its Int32
  KoVariantDestroy(slot);
}

TEST_F(KoVariantExportsTest, AttributesEnumerateAndCopyOutInNameOrder) {
  KoVariant* slot = nullptr;
  // The order of insertion is unsorted on purpose. Enumeration must come back sorted, with
  // uppercase first and "a" before "ab".
  for (const char* name : {"b", "ab", "B", "a"}) ASSERT_EQ(KoVariantCStrSetUI32Attr(&slot, name, 1), kStatusNoError);
  KoVariantAttrEnumerator* cursor = nullptr;
  ASSERT_EQ(KoVariantEnumAttributeBegin(slot, &cursor), kStatusNoError);
  std::string order;
  for (const char* name = nullptr; KoVariantEnumAttributeNext(cursor, &name, nullptr) == kStatusNoError;) order += std::string(name) + " ";
  KoVariantEnumAttributeEnd(cursor);
  EXPECT_EQ(order, "B a ab b ");
  // With four attributes, index 4 is already out of range.
  EXPECT_EQ(KoVariantPeekIndAttribute(slot, 4, nullptr, nullptr), kStatusAttributeIndexOutOfRange);

  // Handles larger than the attribute count shrink: what is cut off is freed (the fixture counts).
  KoVariantAttrNameArrRec** names = nullptr;
  KoVariantAttrValueArrRec** values = nullptr;
  // A null name destroys all attributes. With no contents left, the variant is empty and the slot
  // becomes null.
  ASSERT_EQ(KoVariantAttributeDestroy(&slot, nullptr, nullptr), kStatusNoError);
  ASSERT_EQ(slot, nullptr);
  // The values handle is pre-sized to 3 entries, each holding a variant with an attribute "x". The
  // call below must overwrite or free them all.
  ASSERT_EQ(ReallocKoVariantArrayHandle(reinterpret_cast<KoVariantArray***>(&values), 3), kStatusNoError);
  for (int32_t i = 0; i < 3; ++i) {
    KoVariant* entry = nullptr;
    ASSERT_EQ(KoVariantCStrSetI8Attr(&entry, "x", 1), kStatusNoError);
    SetKoVariantArrayEntry(values, i, entry);
  }
  ASSERT_EQ(KoVariantCStrSetI8Attr(&slot, "p", 1) + KoVariantCStrSetI8Attr(&slot, "q", 2), kStatusNoError);
  // The variant has two attributes, so both arrays come back with 2 entries each, 4 in total, and
  // the third old entry is freed. Entry 1 of the names is "q", because names are sorted.
  ASSERT_EQ(KoVariantGetAllAttributes(slot, &names, &values), kStatusNoError);
  ASSERT_EQ((*names)->dimSize + (*values)->dimSize, 4);
  EXPECT_EQ(StringUtils::FromLStr(KoVariantArrayEntry(names, 1)), "q");
  // Entry 0 was replaced by the value of "p", so the old attribute "x" is gone.
  EXPECT_FALSE(KoVariantHasAttribute(KoVariantArrayEntry(values, 0), "x"));
  int8_t q = 0;
  // The sum is 2 only if the status is 0 and the value of "q" is 2.
  EXPECT_EQ(KoVariantGetContents(KoVariantArrayEntry(values, 1), &q, &GetiB()) + q, 2);
  // The names are an array of strings in the library's own layout.
  const TDRArray strings(1, GetStringTD());
  // The names handle is freed as an array of strings, which releases each string and then the
  // handle itself.
  strings.DeflateData(&names, reinterpret_cast<uint8_t*>(&names) + sizeof names, 1, NormalHandleAllocator());
  names = nullptr;
  KoVariantDestroy(slot);
  // A null variant has no attributes. The values array still held from the earlier call is
  // released, leaving null.
  ASSERT_EQ(KoVariantGetAllAttributes(nullptr, &names, &values), kStatusNoError);
  EXPECT_EQ(values, nullptr);
}

// Variants nest by value: as a datum (read through transparently) and as attributes.
TEST_F(KoVariantExportsTest, VariantsInVariants) {
  KoVariant* inner = nullptr;
  KoVariant* outer = nullptr;
  ASSERT_EQ(KoVariantCStrSetI32Attr(&inner, "a", 1) + KoVariantSetI32(inner, 5), kStatusNoError);
  // The outer variant stores a copy of the inner one, attributes included: the pointers differ but
  // they compare equal.
  ASSERT_EQ(KoVariantSetVariant(&outer, inner), kStatusNoError);
  KoVariant* held = nullptr;
  ASSERT_EQ(KoVariantGetDataPtrAsKoVariant(outer, &held), kStatusNoError);
  EXPECT_NE(held, inner);
  EXPECT_EQ(KoVariantCompare(held, inner), 0);
  int32_t five = 0;
  // Reading outer as Int32 goes through the nested variant to its 5.
  EXPECT_EQ(KoVariantGetContents(outer, &five, &GetiL()) + five, 5);

  KoVariant* out = nullptr;
  // The names are Pascal strings with a leading length byte. "\x01" "e" is split because "\x01e"
  // would be read as one hex escape. Storing a null variant stores an empty one.
  ASSERT_EQ(KoVariantPStrSetKoVariantAttr(&outer, U("\x01v"), inner) + KoVariantPStrSetKoVariantAttr(&outer, U("\x01" "e"), nullptr), kStatusNoError);
  ASSERT_EQ(KoVariantPStrGetKoVariantAttr(&outer, U("\x01v"), &out), kStatusNoError);
  EXPECT_EQ(KoVariantIsSameAs(out, inner), 1);
  KoVariant* none = nullptr;
  // Reading an empty attribute leaves a null slot null, but turns the existing variant in `out`
  // into an empty one.
  ASSERT_EQ(KoVariantPStrGetKoVariantAttr(&outer, U("\x01" "e"), &none) + KoVariantPStrGetKoVariantAttr(&outer, U("\x01" "e"), &out), kStatusNoError);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(KoVariantIsEmpty(out));
  // The outer variant is replaced by a fresh variant nested in it, so the attributes set earlier
  // are no longer visible.
  ASSERT_EQ(KoVariantCreateKoVariantInVariant(&outer), kStatusNoError);
  EXPECT_EQ(KoVariantGetAttributeCount(outer), 0);
  KoVariantDestroy(inner);
  KoVariantDestroy(outer);
  KoVariantDestroy(out);
}

TEST_F(KoVariantExportsTest, VisitingStopsWhenAskedAndSizesCountEveryAttribute) {
  KoVariant* slot = nullptr;
  // Contents 0, and the attributes "a" = 1 and "bb" = 2. The sum of the three statuses is 0 only
  // if all three succeed.
  ASSERT_EQ(KoVariantCStrSetI32Attr(&slot, "a", 1) + KoVariantCStrSetI32Attr(&slot, "bb", 2) + KoVariantSetI32(slot, 0), 0);
  struct StopAtOne : IKoVariantVisitor {
    int32_t seen = 0;
    KoVSelector VisitData(const TDR&, void* data) override {
      ++seen;
      // Returning Stop at the first value equal to 1 ends the walk, and VisitItems passes that
      // Stop back.
      return *static_cast<int32_t*>(data) == 1 ? KoVSelector::Stop : KoVSelector::Continue;
    }
  } visitor;
  EXPECT_EQ(KoVariantVisitItems(slot, &visitor), KoVSelector::Stop);
  // Two visits show the contents 0 are visited before the attribute "a" = 1.
  EXPECT_EQ(visitor.seen, 2);
  uint64_t count = 0, bytes = 0;
  ASSERT_EQ(KoVariantGetCompleteDataSize(slot, &count, &bytes), kStatusNoError);
  // Three items are counted: the contents and one for each of the two attributes.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bytes, 3u * 48 + 2u * 32 + 3);
  KoVariantDestroy(slot);
}

// A failed store leaves no variant behind in a slot that had none, and drops an existing
// variant's attributes as told, leaving it empty and so the slot null.
TEST_F(KoVariantExportsTest, RunningOutOfMemory) {
  LStrHandle text = Text("some text");
  ASSERT_FALSE(GetVoidTD().IsNull() || GetStringTD().IsNull() || GetiL().IsNull());  // made before memory runs out
  // Each store runs once for every allocation that the sweep makes fail. A null slot must go with
  // a failure and a non-null slot with success.
  const auto sweep = [](const std::function<int32_t(KoVariant**)>& store) {
    SweepAllocationFailures(kStatusOutOfMemory, [&] {
      KoVariant* slot = nullptr;
      const int32_t status = store(&slot);
      EXPECT_EQ(slot == nullptr, status != kStatusNoError);
      EXPECT_FALSE(KoVariantHasAttribute(slot, "kept"));
      KoVariantDestroy(slot);
      return status;
    });
  };
  sweep([&](KoVariant** slot) { return KoVariantCStrSetStringAttr(slot, "s", text); });
  // If SetContents fails, the variant is left empty and the slot null. If it succeeds, it drops
  // its attributes. Either way "kept" cannot remain, which the sweep checks above.
  sweep([&](KoVariant** slot) {
    const int32_t status = KoVariantCStrSetI32Attr(slot, "kept", 1);
    return status != kStatusNoError ? status : KoVariantSetContents(slot, &text, &GetStringTD());
  });
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

}  // namespace
