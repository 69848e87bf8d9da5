// Handles: admission, check-in, check-out and clone, the common setters, allocation failure on
// the way in, traversal and the walks built on it.
#include "vellum/TDHandles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/DSMemory.h"
#include "runtime/PXPath.h"
#include "vellum/Dictionaries.h"
#include "vellum.h"

namespace {

using TDDataTypeTest = TypeSystemTest;

// Sets the typedef on a writable type, records a failed status as a non-fatal expectation and
// returns the handle by value, so a linked type can be built and checked in within one expression.
TDW Linked(TDW type, const TDWTypedef& link) {
  EXPECT_EQ(type.SetTypedef(link), kStatusNoError);
  return type;
}

std::string NameOf(const TD& type) {
  std::string name = "<none>";
  EXPECT_EQ(type.GetName(&name), kStatusNoError);
  return name;
}

// A handle made from a pointer holds it only when asked to take it and when the object is of
// the handle's kind (and writable, for a writable handle).
TEST_F(TDDataTypeTest, ConstructionFromAPointer) {
  // The read-only pointer comes from the interned Boolean and the writable ones from fresh
  // writable handles, so each case can test both the kind filter and the writability filter.
  const TDImpPtr readOnly = GetBoolTD().GetImpPtr();
  const TDImpPtr writable = TDWBoolean().GetImpPtr();
  const TDImpPtr writableVoid = TDWVoid().GetImpPtr();
  const TDImpPtr writableU16 = TDWBooleanU16().GetImpPtr();
  // A default pointer, for the cases where a null pointer is offered to take.
  const TDImpPtr none;
  const struct {
    const char* name;
    TD handle;
    // The pointer the handle must hold afterwards; comparing it, rather than only checking for
    // non-null, also fails a handle that adopted some other object.
    const TDImpPtr* holds;  // null: the handle is null
  } kCases[] = {
      {"TDTakes", TD(readOnly, 1), &readOnly},           {"TDWithoutTake", TD(readOnly, 0), nullptr},
      {"TDRWritableIsHeld", TDR(writable, 1), &writable}, {"TDRNullPointer", TDR(none, 1), nullptr},
      {"TDRWithoutTake", TDR(readOnly, 0), nullptr},
      {"TDWWritable", TDW(writable, 1), &writable},      {"TDWRefusesReadOnly", TDW(readOnly, 1), nullptr},
      {"TDWWithoutTake", TDW(writable, 0), nullptr},     {"TypedAdmits", TDRBoolean(readOnly, 1), &readOnly},
      {"TypedRefusesOtherKind", TDRBoolean(writableVoid, 1), nullptr}, {"TypedCheckZero", TDRBoolean(readOnly, 0), nullptr},
      {"TypedU16RefusesBoolean", TDRBooleanU16(writable, 1), nullptr},
      {"TypedU16Admits", TDWBooleanU16(writableU16, 1), &writableU16},
      {"TypedWritableRefusesReadOnly", TDWBoolean(readOnly, 1), nullptr}, {"TypedNullPointer", TDWVoid(none, 1), nullptr},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(c.holds == nullptr ? c.handle.IsNull() : c.handle.GetImpPtr() == *c.holds) << c.name;
  }
  // Null handles check out and clone to null, and checking in a null writable gives the shared
  // null type rather than a fresh object.
  EXPECT_TRUE(TDR().CheckOut().IsNull() && TDW().Clone().IsNull());
  EXPECT_TRUE(TDW().CheckIn() == GNullTD());
  // Converting to a handle of another kind yields a null handle, so the chained check-out and
  // check-in also give null.
  EXPECT_TRUE(vellum::As<TDRBoolean>(TDWVoid()).CheckOut().IsNull());
  EXPECT_TRUE(vellum::As<TDWBoolean>(GetVoidTD()).CheckIn().IsNull());
}

TEST_F(TDDataTypeTest, CheckOutAndCloneNeverChangeTheSource) {
  // Checking in interns the type, so building a read-only Boolean with the same name finds that
  // same object and the two compare equal.
  const TDRBoolean interned = TDWBoolean(U("t")).CheckIn();
  EXPECT_TRUE(interned == TDRBoolean(U("t")));
  const TDWBoolean out = interned.CheckOut();
  EXPECT_EQ(out.IsReadOnlyTD(), 0);
  EXPECT_EQ(NameOf(out), "t");
  // A clone is a separate object, yet it interns back to the same entry as the type it came from.
  const TDWBoolean copy = out.Clone();
  EXPECT_FALSE(copy.GetImpPtr() == out.GetImpPtr());
  EXPECT_TRUE(copy.CheckIn() == interned);
  EXPECT_TRUE(TDRBoolean(U("")) == GetBoolTD()) << "an empty name gives no name";

  // The source is interned with name "keep" and a typedef whose timestamp is 1; each edit below is
  // made on the checked-out copy and then looked for on the source.
  const TDR source = Linked(TDWBoolean(U("keep")), Link("a:b", 1)).CheckIn();
  // Taken before the edits, so any change to the source's contents that moves its hash would show
  // up at the end.
  const int32_t hash = source.GetHashValue();
  TDW changed = source.CheckOut();
  EXPECT_TRUE(changed.GetName().GetAttributeImpPtr() != source.GetName().GetAttributeImpPtr())
      << "the copy owns its own name object";
  EXPECT_EQ(changed.GetName().SetName(std::string("again")), kStatusNoError);
  EXPECT_EQ(changed.GetTypedef().SetTimeStamp(99), kStatusNoError);
  // The three statuses are summed, which treats success as zero, as the sweep below does too; the
  // sum also equals success if one status is positive and another negative by the same amount.
  EXPECT_EQ(changed.SetNoSelectMask(1) + changed.EphemeralizeTD() + changed.SetGenericness(1), kStatusNoError);
  EXPECT_EQ(NameOf(source), "keep");
  EXPECT_EQ(source.GetTypedef().GetTimeStamp(), 1u);
  // Each flag is read as 0 when clear, so a zero sum means the edits on the copy set none of them
  // on the source.
  EXPECT_EQ(source.IsNoSelectTD() + source.IsEphemeralTD() + source.IsGeneric(), 0);
  EXPECT_EQ(source.GetHashValue(), hash);
  EXPECT_EQ(NameOf(changed), "again");
  // After the rename the copy interns as a different type from the source.
  EXPECT_FALSE(changed.CheckIn() == source);
  TDW clone = changed.Clone();
  // Removing the name and typedef from a clone must leave the copy it came from with both still in
  // place.
  EXPECT_EQ(clone.RemoveName() + clone.RemoveTypedef(), kStatusNoError);
  EXPECT_EQ(NameOf(changed), "again");
  EXPECT_EQ(changed.HasTypedef(), 1);
}

TEST_F(TDDataTypeTest, NameSetters) {
  const struct {
    const char* name;
    std::function<int32_t(TDW&)> set;
    const char* expected;  // null: no name afterwards
  } kCases[] = {
      {"String", [](TDW& t) { return t.SetName(std::string("abc")); }, "abc"},
      {"CString", [](TDW& t) { return t.SetName(U("abc")); }, "abc"},
      {"PStr", [](TDW& t) { return t.SetNamePStr(U("\x03" "abc")); }, "abc"},
      {"PStrStopsAtZero", [](TDW& t) { return t.SetNamePStr(U("\x03" "a\0c")); }, "a"},
      {"Handle", [](TDW& t) { return t.SetName(TDWName(U("given"))); }, "given"},
      {"EmptyString", [](TDW& t) { return t.SetName(std::string()); }, nullptr},
      {"NullCString", [](TDW& t) { return t.SetName(static_cast<const uint8_t*>(nullptr)); }, nullptr},
      {"EmptyPStr", [](TDW& t) { return t.SetNamePStr(U("\x00")); }, nullptr},
      {"NullPStr", [](TDW& t) { return t.SetNamePStr(nullptr); }, nullptr},
      {"NullHandle", [](TDW& t) { return t.SetName(TDWName()); }, nullptr},
      {"Remove", [](TDW& t) { return t.RemoveName(); }, nullptr},
  };
  for (const auto& c : kCases) {
    // Each case starts from a type named "old", so every setter has to replace or remove an
    // existing name.
    TDW type = TDWBoolean(U("old"));
    EXPECT_EQ(c.set(type), kStatusNoError) << c.name;
    EXPECT_EQ(type.HasName(), c.expected != nullptr) << c.name;
    // The type must intern as the nameless Boolean or as the Boolean with the expected name; for
    // example "PStrStopsAtZero" gives length 3 with the bytes a, zero, c, and still has to equal
    // the type named "a".
    EXPECT_TRUE(type.CheckIn() == (c.expected == nullptr ? GetBoolTD() : TDRBoolean(U(c.expected)))) << c.name;
    // Each setter of a null handle gives 42 and leaves it null.
    TDW none;
    EXPECT_EQ(c.set(none), kStatusNullHandle) << c.name;
  }
  std::string untouched = "untouched";
  // A live type without a name returns success and leaves the string untouched.
  EXPECT_EQ(TDWBoolean().GetName(&untouched), kStatusNoError);
  EXPECT_EQ(TD().GetName(&untouched), kStatusNullHandle);
  EXPECT_EQ(untouched, "untouched") << "no name leaves the string alone";
  // A null handle gives zero from all three, including the length byte of its Pascal-string name,
  // so the zero sum checks them at once.
  EXPECT_EQ(TD().GetNamePStr()[0] + TD().HasName() + TD().GetTypeCode(), 0);
  TDW longName = TDWBoolean();
  // A 300-character name is accepted and cut to its first 255 characters rather than refused.
  EXPECT_EQ(longName.SetName(std::string(300, 'n')), kStatusNoError);
  EXPECT_EQ(NameOf(longName), std::string(255, 'n'));
  TDW none;
  const std::function<int32_t()> kOtherSetters[] = {
      [&] { return none.SetTypedef(Link("a:b", 1)); }, [&] { return none.RemoveTypedef(); },
      [&] { return none.SetNoSelectMask(1); },         [&] { return none.SetGenericness(1); },
      [&] { return none.EphemeralizeTD(); },           [&] { return none.UnephemeralizeTD(); }};
  for (const auto& set : kOtherSetters) EXPECT_EQ(set(), kStatusNullHandle);
  // The name and typedef getters of a null handle return attribute handles holding a null
  // attribute pointer.
  EXPECT_TRUE(TDR().GetName().GetAttributeImpPtr() == TDAttributeImpPtr());
  EXPECT_TRUE(TDW().GetTypedef().GetAttributeImpPtr() == TDAttributeImpPtr());
}

TEST_F(TDDataTypeTest, AllocationFailuresLeaveNoNameAndIntern) {
  // A failed name change leaves no name (status 99 otherwise).
  TDW named = TDWBoolean();
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    const int32_t status = named.SetName(std::string("swept"));
    // A failed status is passed on only when no name was left behind.
    if (status != 0) return named.HasName() == 0 ? status : 99;
    const bool whole = NameOf(named) == "swept";
    // On success the name is removed so the next run starts without one; a wrong name adds 3 so
    // the run no longer gives success.
    return named.RemoveName() + (whole ? 0 : 3);
  }, [] {});

  // The type carries a name, a pathized typedef with timestamp 7 and a no-select mask, so a
  // partial check-in would drop one of them and be caught by the check below.
  TDW type = Linked(TDWBoolean(U("swept")), Link("lib:swept.ctl", 7, true));
  ASSERT_EQ(type.SetNoSelectMask(1), kStatusNoError);
  ASSERT_TRUE(type.CheckIn()) << "the dictionaries get their tables on first use and keep them";
  // Collecting first and then counting gives the baseline that no failed check-in may raise.
  GarbageCollectDictionaries();
  const uint32_t interned = DictionarySize("TD");
  TDR result;
  // The result handle is dropped before collecting, so the entry made by a successful run can be
  // freed and the count can fall back to the baseline.
  const auto settle = [&] {
    result = TDR();
    GarbageCollectDictionaries();
  };
  // The only status listed is the 2 that the lambda returns itself when CheckIn gives a null
  // handle.
  SweepAllocationFailures({2}, [&] {
    result = type.CheckIn();
    if (!result) return 2;
    // Checks the interned result for the same contents, the name, the pathized typedef and the
    // no-select value that the check-in must keep.
    const bool whole = result.IsSameAs(type) == 1 && NameOf(result) == "swept" &&
                       result.GetTypedef().IsPathized() == 1 && result.IsNoSelectTD() == 8;
    settle();
    return whole ? 0 : 3;
  }, [&] {
    settle();
    EXPECT_EQ(DictionarySize("TD"), interned) << "nothing half-built is interned";
  });
}

TEST_F(TDDataTypeTest, TraversalVisitsTheTopAndPassesStopsUp) {
  // Records how many times the visitor ran, the answer it gives and the last type it was handed.
  struct Visit { int32_t calls = 0; TDTraverseValue answer = 0; TDR seen; };
  auto visit = [](const TDR& type, void* context) {
    auto* v = static_cast<Visit*>(context);
    ++v->calls;
    v->seen = type;
    return v->answer;
  };
  const TDR top = TDRBoolean(U("top"));
  // Answers 0 and -1 both make the walk return 0, while a stop value such as 7 is passed back up
  // unchanged.
  for (const auto& [answer, result] : {std::pair{0, 0}, {-1, 0}, {7, 7}}) {
    Visit v;
    v.answer = answer;
    EXPECT_EQ(top.TraverseTDR(visit, &v, nullptr), result) << answer;
    // The third argument always answers false, yet the top is still visited, so the two walks
    // together leave calls at 2.
    EXPECT_EQ(top.TraverseTDR(visit, &v, [](const TDR&) { return false; }), result) << answer;
    EXPECT_EQ(v.calls, 2);
    EXPECT_TRUE(v.seen == top);
  }
  Visit none;
  // Walking a null type returns 0 without calling the visitor.
  EXPECT_EQ(TDR().TraverseTDR(visit, &none, nullptr) + none.calls, 0);

  // A writable walk replaces the top when the visitor says it did, and only with something.
  const struct { const char* name; TDW::VisitTDW visit; TDTraverseValue result; bool replaced; } kCases[] = {
      {"Replace", [](TDW& t, void*, bool* replaced) { t = TDWVoid(U("new")); *replaced = true; return TDTraverseValue{0}; },
       0, true},
      {"ChangedButNotReplaced", [](TDW& t, void*, bool*) { t = TDWVoid(U("new")); return TDTraverseValue{0}; }, 0, false},
      {"ReplacedByNothing", [](TDW& t, void*, bool* replaced) { t = TDW(); *replaced = true; return TDTraverseValue{0}; },
       0, false},
      {"Stop", [](TDW&, void*, bool*) { return TDTraverseValue{5}; }, 5, false},
  };
  for (const auto& c : kCases) {
    TDW start = TDWBoolean(U("top"));
    const TDImpPtr original = start.GetImpPtr();
    EXPECT_EQ(start.TraverseTDW(c.visit, nullptr, nullptr), c.result) << c.name;
    // Only the replaced cases end as a void named "new"; the others must still hold the original
    // object, even when the visitor assigned a new type without setting the flag or set the flag
    // with a null handle.
    EXPECT_TRUE(c.replaced ? start.IsVoid() == 1 && NameOf(start) == "new" : start.GetImpPtr() == original) << c.name;
  }
  TDW empty;
  // A null handle walked with the replacing visitor returns 0 and stays null.
  EXPECT_EQ(empty.TraverseTDW(kCases[0].visit, nullptr, nullptr), 0);
  EXPECT_TRUE(empty.IsNull());
}

TEST_F(TDDataTypeTest, WalksOverWhatExists) {
  const struct {
    const char* name;
    TD type;
    int32_t containsBoolean;
    int32_t containsTypedef;
    int32_t typedefsPathized;
  } kCases[] = {
      {"Null", TD(), 0, 0, 0}, {"Boolean", GetBoolTD(), 1, 0, 1},
      {"BooleanU16", TDRBooleanU16(), 0, 0, 1},
      {"LinkedWithoutPath", Linked(TDWBoolean(), Link("a:b", 1)).CheckIn(), 1, 1, 0},
      {"LinkedWithPath", Linked(TDWVoid(), Link("a:b", 1, true)).CheckIn(), 0, 1, 1},
  };
  for (const auto& c : kCases) {
    // For example BooleanU16 does not count as containing a Boolean, a type without any typedef
    // reads as pathized, and only a link without a path gives 0 there.
    EXPECT_EQ(c.type.ContainsBooleanTD(), c.containsBoolean) << c.name;
    EXPECT_EQ(c.type.ContainsTypedef(), c.containsTypedef) << c.name;
    EXPECT_EQ(c.type.TypedefsPathized(), c.typedefsPathized) << c.name;
    EXPECT_EQ(c.type.ContainsVariantAsData(), 0) << c.name;
    // None of these kinds holds context, so the recursive getter gives null for each.
    EXPECT_EQ(vellum::As<TDR>(c.type).GetContextRecursive(), nullptr) << c.name;
    EXPECT_FALSE(vellum::As<TDR>(c.type).HoldsContextRecursive()) << c.name;
  }
  TDW writable = TDWBoolean();
  // Setting a null context on a Boolean changes nothing, so the checked-in type is still the plain
  // interned Boolean.
  writable.SetContextRecursive(nullptr);
  EXPECT_TRUE(writable.CheckIn() == GetBoolTD()) << "a kind without context ignores it";
}

}  // namespace
