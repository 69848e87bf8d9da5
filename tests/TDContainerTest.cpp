// Containers: identity and interning of nested descriptors, check-out, editing of element lists
// and single elements, the `<<` chain and its breaking, traversal with replacement (also inside
// interned containers), ephemeral marking and the Boolean mutation passed to elements, order,
// lossless conversion, allocation failures and concurrent check-in.
#include "vellum/TDContainerHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/AggregateTestHelpers.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDContainerTest = TypeSystemTest;
using aggregate::Cluster;
using aggregate::Named;

// A nested descriptor built from scratch, with writable elements only; null when a step fails.
TDRCluster BuildNested() {
  // The chain's truth value tells whether every append succeeded; on a failed step the function
  // returns a null read-only cluster, which the allocation-failure sweep accepts as the only other
  // outcome besides an equal result.
  TDWCluster inner(U("inner"));
  if (!(inner << TDWInt32(U("count")) << TDWBoolean(U("flag")))) return TDRCluster(TDImpPtr(), 0);
  TDWCluster outer(U("outer"));
  // Each call builds a separate writable tree, yet two calls are expected to check in to handles
  // that compare equal, because equal descriptors are interned to one object.
  return (outer << TDWString(U("text")) << inner << TDWFloat64()).CheckIn();
}

TEST_F(TDContainerTest, IdentityInterningAndCheckOut) {
  const TDRCluster first = BuildNested();
  ASSERT_TRUE(first);
  // Element 1 of the outer cluster is the inner cluster, and it compares equal to a cluster
  // assembled separately from the same named elements.
  EXPECT_TRUE(first.GetEltTD(1) == Cluster({Named(GetiL(), "count"), Named(GetBoolTD(), "flag")}, "inner"));
  TDWCluster copy = first.CheckOut();
  // A freshly checked-out copy still counts as the same descriptor, with IsSameAs answering 1.
  EXPECT_EQ(copy.IsSameAs(first), 1);
  // The copy is an independent writable tree; the read-only handle offers no writable element.
  EXPECT_EQ(vellum::As<TDWCluster>(copy.GetEltTD(1)).AppendEltTD(TDWInt8()), kStatusNoError);
  // Element 0 is written through the copy; `first` keeps its two inner elements afterwards, as the
  // next line checks.
  EXPECT_EQ(copy.GetEltTD(0).SetName(std::string("renamed")), kStatusNoError);
  EXPECT_EQ(vellum::As<TDRCluster>(first.GetEltTD(1)).GetNumElts(), 2);
  // A second independent build checks in to the same object as the first.
  EXPECT_TRUE(first == BuildNested());
  // After the append and the rename, the copy checks in to a different object than `first`.
  EXPECT_FALSE(copy.CheckIn() == first);
  // An absent element equals only an absent element.
  TDWPtrTo a;
  ASSERT_EQ(a.SetEltTD(GetiL()), kStatusNoError);
  TDWPtrTo b = a.Clone();
  ASSERT_EQ(a.RemoveEltTD(), kStatusNoError);
  // With a's element removed and b's still present, neither direction counts as the same, so the
  // sum is 0.
  EXPECT_EQ(a.IsSameAs(b) + b.IsSameAs(a), 0);
  ASSERT_EQ(b.RemoveEltTD(), kStatusNoError);
  EXPECT_EQ(a.IsSameAs(b), 1);
  EXPECT_TRUE(a.CheckIn() == b.CheckIn());
}

TEST_F(TDContainerTest, EditingElements) {
  // Starting empty, the list below traces as: append Int32 gives [Int32]; insert Int8 at 0 gives
  // [Int8, Int32]; insert Float64 at 2 (the end) gives [Int8, Int32, Float64]; index 4 and -1 are
  // out of range; replacing index 1 gives [Int8, Int16, Float64]; index 3 is out of range; a null
  // TDR is refused as a null handle; a negative reserve count is refused.
  TDWCluster cluster;
  // A braced list runs its calls in order.
  EXPECT_EQ(std::vector<int32_t>({cluster.AppendEltTD(GetiL()), cluster.InsertEltTDAt(GetiB(), 0),
                                  cluster.InsertEltTDAt(GetfD(), 2), cluster.InsertEltTDAt(GetfD(), 4),
                                  cluster.InsertEltTDAt(GetfD(), -1), cluster.ReplaceEltTDAt(GetiW(), 1),
                                  cluster.ReplaceEltTDAt(GetiW(), 3), cluster.AppendEltTD(TDR()),
                                  cluster.ReserveElementCount(-1)}),
            std::vector<int32_t>({kStatusNoError, kStatusNoError, kStatusNoError, kStatusBadArgument,
                                  kStatusBadArgument, kStatusNoError, kStatusBadArgument, kStatusNullHandle,
                                  kStatusBadArgument}));
  EXPECT_TRUE(cluster.CheckIn() == Cluster({GetiB(), GetiW(), GetfD()}));
  EXPECT_EQ(cluster.RemoveAllEltTDs(), kStatusNoError);
  EXPECT_TRUE(cluster.CheckIn() == GetClust0TD());
  // A cluster built on a null implementation pointer rejects every edit with kStatusNullHandle.
  TDWCluster null(TDImpPtr(), 0);
  for (const int32_t status : {null.AppendEltTD(GetiL()), null.InsertEltTDAt(GetiL(), 0), null.ReplaceEltTDAt(GetiL(), 0),
                               null.RemoveAllEltTDs(), null.ReserveElementCount(1)}) {
    EXPECT_EQ(status, kStatusNullHandle);
  }
  EXPECT_EQ(null.GetNumElts(), 0);
  EXPECT_EQ(null.GetEltPos(U("a")), -1);
  // For a one-element cluster, indices 1 and -1 both fall outside and give a null handle rather
  // than an error.
  EXPECT_FALSE(null.GetEltTD(0) || Cluster({GetiL()}).GetEltTD(1) || Cluster({GetiL()}).GetEltTD(-1));

  // Names are compared as Pascal strings: an unnamed element answers to the empty name, and only
  // the first 255 bytes of a name count.
  const std::string longName(300, 'n');
  TDWCluster named;
  // Elements sit at 0 "a", 1 unnamed, 2 "b", 3 a second "a", 4 the 300-byte name; GetEltPos
  // returns 0 for "a" even though element 3 shares the name, and the 400-byte query finds element
  // 4 because both names are cut to 255 bytes.
  named << Named(GetiL(), "a") << GetiW() << Named(GetfD(), "b") << Named(GetiB(), "a") << Named(GetiL(), longName.c_str());
  EXPECT_EQ(std::vector<int32_t>({named.GetEltPos(U("a")), named.GetEltPos(U("c")), named.GetEltPos(U("")),
                                  named.GetEltPos(U(std::string(400, 'n').c_str()))}),
            std::vector<int32_t>({0, -1, 1, 4}));

  // The chain breaks on the first failure; a container may not take itself or an ancestor.
  TDWCluster chained;
  // GetiL is appended, the self-append fails and turns the chain false, so GetiW and GetfD are
  // never appended and the count stays 1.
  EXPECT_FALSE(chained << GetiL() << chained << GetiW() << GetfD());
  EXPECT_EQ(chained.GetNumElts(), 1);
  TDWCluster inner;
  TDWCluster outer;
  outer << inner;
  // Outer now holds inner, so handing outer to inner is refused with kStatusBadArgument.
  EXPECT_EQ(inner.AppendEltTD(outer), kStatusBadArgument);
  EXPECT_EQ(inner.ReplaceEltTDAt(outer, 0), kStatusBadArgument);
  // A cluster seen through the multi-container handle still accepts `<<` chains.
  TDWMultiContainer multi = vellum::As<TDWMultiContainer>(TDWCluster());
  EXPECT_TRUE(multi << GetiL() << GetiB());

  TDWRepeatedBlock repeated;
  EXPECT_EQ(repeated.SetEltTD(GetiW()), kStatusNoError);
  EXPECT_FALSE(repeated.GetEltTD());  // an interned element is not offered writable
  EXPECT_TRUE(repeated.CheckIn().GetEltTD() == GetiW());
  TDWInt16 own;
  // A writable element of its own, unlike the interned GetiW, is handed back by GetEltTD.
  EXPECT_EQ(repeated.SetEltTD(own), kStatusNoError);
  EXPECT_TRUE(repeated.GetEltTD() == own);
  // A single-element container may not take itself as its element.
  EXPECT_EQ(repeated.SetEltTD(repeated), kStatusBadArgument);
  EXPECT_EQ(repeated.RemoveEltTD(), kStatusNoError);
  EXPECT_FALSE(repeated.GetEltTD() || TDRSingleContainer().GetEltTD());
  TDWRepeatedBlock nullSingle(TDImpPtr(), 0);
  // A null single-element container reports kStatusNullHandle for both setting and removing.
  EXPECT_EQ(nullSingle.SetEltTD(GetiW()), kStatusNullHandle);
  EXPECT_EQ(nullSingle.RemoveEltTD(), kStatusNullHandle);
}

// --- traversal -------------------------------------------------------------------------------------

struct Walk {
  // Type codes in visiting order, appended by Record.
  std::vector<int16_t> codes;
  // Record ends the walk when it reaches this code; -1 matches no code.
  int16_t stopAt = -1;
  // Record asks the walk to skip the elements of a container with this code.
  int16_t skipAt = -1;
};

TDTraverseValue Record(const TDR& type, void* context) {
  auto* walk = static_cast<Walk*>(context);
  walk->codes.push_back(type.GetTypeCode());
  // The stop case expects TraverseTDR to hand this 7 back and to record nothing after the stopping
  // type.
  if (type.GetTypeCode() == walk->stopAt) return 7;
  return type.GetTypeCode() == walk->skipAt ? kTraverseSkipElements : kTraverseContinue;
}

TEST_F(TDContainerTest, TraversalVisitsInOrderAndStops) {
  // Visits are pre-order, each container before its elements: in the expected lists 0x50 appears
  // for both clusters, followed by Int8 0x01, Int16 0x02, Int32 0x03 and Float64 0x0A.
  const TDRCluster type = Cluster({GetiB(), Cluster({GetiW(), GetiL()}, "inner"), GetfD()});
  // With unnamedOnly, the elements of a named container are not entered.
  const struct { const char* name; int16_t stopAt, skipAt; TDTraverseValue result; std::vector<int16_t> codes;
                 // In "skip nested elements" the skip code matches the outer cluster itself, so
                 // even Float64 is not reached; in "not entered" the named inner cluster is
                 // visited but its two elements are not.
                 bool unnamedOnly; } kCases[] = {
      {"whole", -1, -1, 0, {0x50, 0x01, 0x50, 0x02, 0x03, 0x0A}, false},
      {"stop in nested", 0x02, -1, 7, {0x50, 0x01, 0x50, 0x02}, false},
      {"skip nested elements", -1, 0x50, 0, {0x50}, false},
      {"not entered", -1, -1, 0, {0x50, 0x01, 0x50, 0x0A}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Walk walk{{}, c.stopAt, c.skipAt};
    const auto unnamed = [](const TDR& t) { return t.HasName() == 0; };
    // The filter is passed only when unnamedOnly is set; otherwise nullptr puts no restriction on
    // the walk.
    EXPECT_EQ(c.unnamedOnly ? type.TraverseTDR(&Record, &walk, unnamed) : type.TraverseTDR(&Record, &walk, nullptr), c.result);
    EXPECT_EQ(walk.codes, c.codes);
  }
}

// Writable Int16 elements become Float64 through the handle walk.
TDTraverseValue WidenInt16(TDW& type, void*, bool* replaced) {
  // The new handle is assigned through the reference and *replaced is set, and the walk is
  // expected to put the replacement in place of the visited element.
  if (type.GetTypeCode() == 0x02) {
    type = TDWFloat64();
    *replaced = true;
  }
  return kTraverseContinue;
}

// Interned objects reach the visitor as null handles, so it picks its victim by visiting order.
TDTraverseValue WidenNthVisit(TDW& type, void* context, bool* replaced) {
  auto* visits = static_cast<int32_t*>(context);
  // The post-increment compares the old count, so the fourth visit is replaced: holder, Int32,
  // shared, then shared's Int16.
  if ((*visits)++ == 3) {
    type = TDWFloat64();
    *replaced = true;
  }
  return kTraverseContinue;
}

TEST_F(TDContainerTest, HandleWalkReplacesElements) {
  TDWCluster inner;
  inner << TDWInt16() << TDWInt8();
  TDWCluster outer;
  outer << TDWInt16() << inner;
  // Both Int16 elements are widened, the top-level one and the one inside the nested cluster.
  EXPECT_EQ(outer.TraverseTDW(&WidenInt16, nullptr, nullptr), 0);
  EXPECT_TRUE(outer.CheckIn() == Cluster({GetfD(), Cluster({GetfD(), GetiB()})}));

  // Inside an interned container the replacement goes into a writable copy.
  const TDRCluster shared = Cluster({GetiW(), GetiB()});
  TDWCluster holder;
  holder << GetiL() << shared;
  const TDImpPtr top = holder.GetImpPtr();
  int32_t visits = 0;  // holder, Int32, shared, then shared's Int16
  EXPECT_EQ(holder.TraverseTDW(&WidenNthVisit, &visits, nullptr), 0);
  // Five visits: the four listed above plus shared's Int8.
  EXPECT_EQ(visits, 5);
  EXPECT_TRUE(holder.GetImpPtr() == top) << "the writable top takes its new element itself";
  // The interned original keeps its Int16; only the copy held by holder is widened.
  EXPECT_TRUE(shared.GetEltTD(0) == GetiW());
  EXPECT_TRUE(holder.GetEltTD(1)) << "the interned element handed up a writable copy";
  EXPECT_TRUE(holder.CheckIn() == Cluster({GetiL(), Cluster({GetfD(), GetiB()})}));
}

// --- marking, mutation, order, lossless conversion ------------------------------------------------------

TEST_F(TDContainerTest, EphemeralMarkAndBooleanMutationReachEveryElement) {
  const TDRCluster shared = Cluster({GetiW()});
  TDWCluster cluster;
  TDWInt32 own;
  cluster << own << shared;
  // Marking reaches every element; the interned cluster is swapped for a marked writable copy
  // instead of being marked in place.
  EXPECT_EQ(cluster.EphemeralizeTD(), 0);
  EXPECT_EQ(own.IsEphemeralTD(), 4);
  const TDW nested = cluster.GetEltTD(1);
  ASSERT_TRUE(nested);  // an interned element was replaced by a marked writable copy
  EXPECT_EQ(vellum::As<TDWCluster>(nested).GetEltTD(0).IsEphemeralTD(), 4);
  // The interned cluster's own element stays unmarked.
  EXPECT_EQ(shared.GetEltTD(0).IsEphemeralTD(), 0);
  EXPECT_EQ(cluster.UnephemeralizeTD(), 4);
  EXPECT_EQ(cluster.IsEphemeralTD() + own.IsEphemeralTD(), 0);
  // Once unmarked, the checked-in result is again built on the original shared cluster.
  EXPECT_TRUE(cluster.CheckIn() == Cluster({GetiL(), shared}));

  const TDRCluster flags = Cluster({Named(GetBoolTD(), "inner"), GetiL()});
  TDWCluster mutated;
  mutated << Named(GetBoolTD(), "flag") << flags << GetiW();
  // Value 1 turns every Boolean into TDRBooleanU16 at any depth, copying the interned `flags`, and
  // the call returns 1 because something changed.
  EXPECT_EQ(MutateBooleanTD(&mutated, 1), 1);
  EXPECT_TRUE(mutated.CheckIn() == Cluster({Named(TDRBooleanU16(), "flag"), Cluster({Named(TDRBooleanU16(), "inner"), GetiL()}), GetiW()}));
  EXPECT_EQ(flags.GetEltTD(0).IsBool(), 1);  // the interned original stays as it was
  // A second call with 1 returns 0 because no Boolean is left; 0 converts back and returns 1.
  EXPECT_EQ(MutateBooleanTD(&mutated, 1), 0);
  EXPECT_EQ(MutateBooleanTD(&mutated, 0), 1);
  // Converting back checks in to a cluster built on the original `flags` object again.
  EXPECT_TRUE(mutated.CheckIn() == Cluster({Named(GetBoolTD(), "flag"), flags, GetiW()}));
  TDImpPtr interned = flags.GetImpPtr();
  // Called on an interned implementation pointer, the mutation returns 0.
  EXPECT_EQ(MutateBooleanTD(&interned, 1), 0);
}

TEST_F(TDContainerTest, SortingOrderAndLosslessConversion) {
  // Clusters order first by element count, then by element codes; names do not count, so "equal
  // kinds" expects 0.
  const struct { const char* name; TDR a, b; int32_t sign; } kOrder[] = {
      {"fewer elements first", Cluster({GetiL()}), Cluster({GetiB(), GetiB()}), -1},
      {"by element code", Cluster({GetiB(), GetiB()}), Cluster({GetiB(), GetiW()}), -1},
      {"equal kinds", Cluster({GetiL()}), Cluster({Named(GetiL(), "x")}), 0},
  };
  for (const auto& c : kOrder) {
    SCOPED_TRACE(c.name);
    const int32_t ab = c.a.CompareForSorting(c.b);
    const int32_t ba = c.b.CompareForSorting(c.a);
    // Both directions are checked, so each case also checks that swapping the arguments flips the
    // sign.
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign);
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
  }
  TDWRepeatedBlock small;
  EXPECT_EQ(small.SetEltTD(GetiB()), kStatusNoError);
  TDWRepeatedBlock wide;
  EXPECT_EQ(wide.SetEltTD(GetiL()), kStatusNoError);
  const struct { const char* name; TDR from, to; bool lossless; } kLossless[] = {
      {"count differs", Cluster({GetiL()}), Cluster({GetiL(), GetiL()}), false},
      {"widening", Cluster({GetiB(), GetfS()}), Cluster({GetiL(), GetfD()}), true},
      {"narrowing", Cluster({GetiL()}), Cluster({GetiB()}), false},
      {"cluster into scalar", Cluster({GetiL()}), GetiL(), false},
      {"repeated widening", small.CheckIn(), wide.CheckIn(), true},
      {"repeated narrowing", wide.CheckIn(), small.CheckIn(), false},
  };
  // Lossless only when the counts match and each element widens; a cluster into a scalar is
  // refused.
  for (const auto& c : kLossless) EXPECT_EQ(c.from.ConversionIsLossless(c.to), c.lossless) << c.name;
}

// --- failures and threads ------------------------------------------------------------------------------

TEST_F(TDContainerTest, AllocationFailuresWhileBuildingAndCheckingOut) {
  const TDRCluster expected = BuildNested();
  // Every run must either return a null handle or equal the build made without failures, and the
  // returned status reports which of the two happened.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    const TDRCluster built = BuildNested();
    EXPECT_TRUE(!built || built == expected);
    return built ? kStatusNoError : kStatusOutOfMemory;
  });
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    // A checked-out copy is either null or still the same descriptor as `expected`.
    const TDWCluster copy = expected.CheckOut();
    EXPECT_TRUE(!copy || copy.IsSameAs(expected) == 1);
    return copy ? kStatusNoError : kStatusOutOfMemory;
  });
}

TEST_F(TDContainerTest, ConcurrentCheckInsMakeOneObject) {
  // The slots are sized before the threads start, so each thread writes only its own index; all
  // threads are joined before any result is read.
  std::vector<TDR> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) threads.emplace_back([&results, i] { results[i] = BuildNested(); });
  for (std::thread& thread : threads) thread.join();
  // Every thread must end up with the same interned object despite checking in at the same time.
  for (const TDR& result : results) EXPECT_TRUE(result == results[0]);
}

}  // namespace
