// Clusters: layout, lookup by name, default data, reset, disposal, verification, copy (its merged
// runs of plain fields, element by element, into the other Boolean width), conversion,
// compatibility, allocation failures, and a seeded random walk over nested clusters and arrays.
#include "vellum/TDContainerHandles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/AggregateTestHelpers.h"
#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXStrings.h"
#include "vellum/TDFlags.h"
#include "vellum.h"

namespace {

// Tests cluster descriptors and the data they describe. It covers element offsets, size and
// alignment with and without a target platform, lookup by element name, and predicates such as
// numeric and error clusters. It also covers copy, conversion, compatibility bits, verification
// and behaviour under allocation failure, and ends with a seeded random walk over nested types.
// Tests build clusters with aggregate::Cluster and aggregate::Named and hold data in Datum objects
// or word-aligned buffers. Several tests change data alignment, the rave procedure and
// preallocation; TearDown resets all three before the base teardown so each test starts from
// defaults.
class TDClusterTest : public TypeSystemTest {
 protected:
  void TearDown() override {
    SetDSAlign(0);
    SetTDRaveProc(nullptr);
    TDEnablePreAllocation(false);
    TypeSystemTest::TearDown();
  }
};

using aggregate::Cluster;
using aggregate::Named;

TEST_F(TDClusterTest, LayoutPackedAlignedAndForAPlatform) {
  // Code 0x50 stands for the nested cluster {Int8, Int32}; a maximum alignment of 0 for no platform.
  struct Case { const char* name; std::vector<int32_t> codes; int32_t dsAlign, maxAlignment, aggregateMode;
                std::vector<int32_t> offsets; int32_t size, alignment; };
  // Under alignment 8, Int8 then Float64 puts the double at 8, for 16 bytes. A platform capping
  // alignment at 4 moves it to 4, for 12 bytes, while the cluster still reports 8. Packed data
  // reports alignment 0, aggregate mode pads two Int8 to 4 bytes, and an empty cluster is 0 bytes
  // aligned to 1.
  const Case kCases[] = {
      {"Int8,Int32 packed", {0x01, 0x03}, 0, 0, 0, {0, 1}, 5, 0},
      {"Int8,Float64 align 8", {0x01, 0x0A}, 8, 0, 0, {0, 8}, 16, 8},
      {"Boolean,Complex64,Int16 align 8", {0x21, 0x0C, 0x02}, 8, 0, 0, {0, 4, 12}, 16, 4},
      {"Int8,nested align 8", {0x01, 0x50, 0x01}, 8, 0, 0, {0, 4, 12}, 16, 4},
      {"Int8,Float64 platform 4", {0x01, 0x0A}, 8, 4, 0, {0, 4}, 12, 8},
      {"Int16,String platform 4", {0x02, 0x30}, 0, 4, 0, {0, 4}, 8, 4},
      {"Int8,Int8 aggregate 4", {0x01, 0x01}, 0, 4, 1, {0, 1}, 4, 4},
      {"Int8,Float64 platform packed", {0x01, 0x0A}, 8, 1, 0, {0, 1}, 9, 1},
      {"empty align 8", {}, 8, 0, 0, {}, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetDSAlign(c.dsAlign);
    TestPlatform platform(c.maxAlignment, c.aggregateMode, 4);
    ITargetPlatformAlignment* target = c.maxAlignment != 0 ? &platform : nullptr;
    std::vector<TD> elements;
    for (int32_t code : c.codes) elements.push_back(code == 0x50 ? Cluster({GetiB(), GetiL()}) : MakeDefaultTDRForTypeCode(code));
    const TDRCluster cluster = Cluster(elements);
    EXPECT_EQ(cluster.DataSize(target), c.size);
    EXPECT_EQ(cluster.GetAlignment(target), c.alignment);
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(cluster.GetEltOffset(static_cast<int32_t>(i), target), c.offsets[i]) << i;
    // Indices past either end give offset 0 rather than failing.
    EXPECT_EQ(cluster.GetEltOffset(static_cast<int32_t>(c.codes.size()), target), 0);
    EXPECT_EQ(cluster.GetEltOffset(-1, target), 0);
  }
}

TEST_F(TDClusterTest, LookupByNameAndWhatAClusterIs) {
  SetDSAlign(8);
  TDWCluster writable(U("record"));
  writable << Named(GetiB(), "a") << Named(GetiL(), "b") << Named(GetfD(), "a");
  const TDRCluster cluster = writable.CheckIn();
  EXPECT_EQ(cluster.GetEltPos(U("b")), 1);
  EXPECT_EQ(cluster.GetEltOffsetByName(U("a")), 0);  // the first of a duplicated name
  EXPECT_EQ(cluster.GetEltOffsetByName(U("b")), 4);
  EXPECT_EQ(cluster.GetEltOffsetByName(U("zz")), 0);
  EXPECT_EQ(TDRCluster().GetEltOffsetByName(U("a")), 0);
  DebugCapture capture;
  EXPECT_EQ(cluster.GetEltOffsetByNameDebug(U("b"), nullptr, 8), 8);  // reports and answers the expected offset
  TestPlatform platform(8, 0, 8);
  EXPECT_EQ(cluster.GetEltOffsetByNameDebug(U("b"), &platform, 8), 4);
  EXPECT_EQ(cluster.GetEltOffsetByNameDebug(U("b"), nullptr, 4), 4);
  EXPECT_EQ(capture.Texts().size(), 1u);
  uint8_t data[16] = {};
  // Element 2, the Float64, lies at 8 under alignment 8; a null data pointer yields null rather
  // than an offset.
  EXPECT_EQ(cluster.GetEltPtr(2, data), data + 8);
  EXPECT_EQ(cluster.GetEltPtr(2, static_cast<void*>(nullptr)), nullptr);
  // A writable handle lays out its elements the same way before check-in.
  EXPECT_EQ(writable.GetEltOffset(2), 8);

  TDWInt32 generic;
  // A generic Int32 makes any cluster that holds it semi-generic.
  EXPECT_EQ(generic.SetGenericness(1), kStatusNoError);
  const TDRCluster error = vellum::As<TDRCluster>(GetErrorIOCTD());
  const TDRCluster errorShape = Cluster({GetBoolTD(), GetiL(), GetStringTD()});
  // Deep count counts every element at every level: iB, cluster and iL at the top, iB and cluster
  // inside, and iB innermost, 6 in all. The strict error test wants the registered error cluster;
  // the loose one accepts the Boolean, Int32, String shape but not an Int16 code.
  const struct { const char* name; int32_t value, expected; } kPredicates[] = {
      {"deep count", Cluster({GetiB(), Cluster({GetiB(), Cluster({GetiB()})}), GetiL()}).GetNumEltsDeep(), 6},
      {"deep count of none", vellum::As<TDRCluster>(GetClust0TD()).GetNumEltsDeep(), 0},
      {"numeric", Cluster({GetiL(), GetfD()}).IsNumericClust(), 1},
      {"with a Boolean", Cluster({GetiL(), GetBoolTD()}).IsNumericClust(), 0},
      {"empty is not numeric", GetClust0TD().IsNumericClust(), 0},
      {"semi-generic inside", Cluster({GetiL(), Cluster({generic.CheckIn()})}).IsSemiGeneric(), 1},
      {"not generic", Cluster({GetiL()}).IsSemiGeneric(), 0},
      {"the error cluster", error.IsErrorCluster(1), 1},
      {"its source offset", error.GetEltOffsetByName(U("source")), 8},
      {"an error shape", errorShape.IsErrorCluster(0), 1},
      {"an error shape, strictly", errorShape.IsErrorCluster(1), 0},
      {"an Int16 code", Cluster({GetBoolTD(), GetiW(), GetStringTD()}).IsErrorCluster(0), 0}};
  for (const auto& c : kPredicates) EXPECT_EQ(c.value, c.expected) << c.name;
  // The registered empty cluster equals a default cluster handle.
  EXPECT_TRUE(GetClust0TD() == TDRCluster());
}

// Fills every byte of plain data with 1, 2, 3, ... (never 0) and every string and Int32 array with
// values of its own, so that no field of a copy can stay default unnoticed.
void FillDistinct(const TDR& type, uint8_t* data, int32_t& next) {
  if (type.DataShape() == kDataShapePlain) {
    // next % 255 + 1 runs from 1 to 255, so no plain byte stays zero and neighbouring bytes
    // differ.
    for (int32_t i = 0; i < type.DataSize(); ++i) data[i] = static_cast<uint8_t>(next++ % 255 + 1);
  } else if (type.IsClust() != 0) {
    const TDRCluster cluster = vellum::As<TDRCluster>(type);
    // Recurses into each element at its own offset within the cluster's data.
    for (int32_t i = 0; i < cluster.GetNumElts(); ++i) FillDistinct(cluster.GetEltTD(i), data + cluster.GetEltOffset(i), next);
  } else if (type.IsStringOnly() != 0) {
    LStrHandle text = nullptr;
    // memcpy moves the handle because packed layouts can leave it unaligned; the existing handle,
    // possibly null, is passed so ToLStr can fill it.
    std::memcpy(&text, data, sizeof text);
    ASSERT_EQ(StringUtils::ToLStr("text " + std::to_string(next++), &text), kStatusNoError);
    std::memcpy(data, &text, sizeof text);
  } else {
    // Any other shape is taken to be a 1-D Int32 array of three elements; the values go into Int32
    // slots 1 to 3, past slot 0 of the block.
    UHandle h = nullptr;
    ASSERT_EQ(VectorSetSize(GetiL(), &h, 3), kStatusNoError);
    for (int32_t i = 1; i <= 3; ++i) reinterpret_cast<int32_t*>(*h)[i] = next++;
    std::memcpy(data, &h, sizeof h);
  }
}

// The interned cluster copies runs of plain fields, padding between them included, as one move
// each, and handle-holding fields one by one: every run must move exactly its fields' bytes.
TEST_F(TDClusterTest, CopyPlanMovesEveryRunWhole) {
  const TDR s = GetStringTD();
  const TDR a = GetLong1DTD();
  const TDR b = GetiB(), w = GetiW(), l = GetiL(), d = GetfD(), q = GetiQ();
  const struct Shape { const char* name; std::vector<TD> fields; } kShapes[] = {
      {"only plain fields", {b, l, d, w, b}},
      {"run before a string", {b, w, l, s}},
      {"run between string and array", {s, b, d, w, a}},
      {"runs of one field", {l, s, b, a, w}},
      {"runs of mixed sizes with padding", {b, d, s, b, l, q, a, w, b}},
      {"nested plain cluster inside a run", {s, b, Cluster({w, l, b}), d, s}},
      {"nested cluster with a handle", {b, Cluster({l, s, w}), w}},
      {"one field", {w}},
  };
  for (const int32_t dsAlign : {0, 8}) {
    SetDSAlign(dsAlign);
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.name) + ", align " + std::to_string(dsAlign));
      const TDRCluster type = Cluster(shape.fields);
      const auto size = static_cast<size_t>(type.DataSize());
      Datum from(type);
      Datum into(type);
      int32_t next = 0;
      FillDistinct(type, from.Data(), next);
      std::memset(into.Data() + size, 0xCC, 8);  // nothing may land past the datum
      ASSERT_EQ(type.CopyData(from.Data(), into.Data(), nullptr, 0), kStatusNoError);
      for (int32_t i = 0; i < type.GetNumElts(); ++i) {
        const TDR field = type.GetEltTD(i);
        const int32_t offset = type.GetEltOffset(i);
        if (field.DataShape() == kDataShapePlain) {
          // Plain fields must match byte for byte; padding between fields is not compared.
          EXPECT_EQ(HexBytes(into.Data() + offset, static_cast<size_t>(field.DataSize())),
                    HexBytes(from.Data() + offset, static_cast<size_t>(field.DataSize()))) << "field " << i;
        } else {
          if (field.IsClust() == 0) {
            // A handle field must get its own handle, not the source's. A nested cluster has no
            // handle at its offset, so only its contents are compared.
            EXPECT_NE(into.Handle(offset), from.Handle(offset)) << "field " << i;
          }
          EXPECT_EQ(CompareDataTDR(field, from.Data() + offset, into.Data() + offset, 0, 0), 0) << "field " << i;
        }
      }
      EXPECT_EQ(HexBytes(into.Data() + size, 8), "CC CC CC CC CC CC CC CC");
      std::memset(into.Data() + size, 0, 8);
    }
  }
}

TEST_F(TDClusterTest, CopyRefusalsBooleanFormAndConversion) {
  SetDSAlign(8);
  const TDRCluster pair = Cluster({GetiL(), GetStringTD()});
  Datum from(pair);
  // A null source or destination is refused as a bad argument, and a null descriptor as a null
  // handle.
  EXPECT_EQ(pair.CopyData(nullptr, from.Data(), nullptr, 0), kStatusBadArgument);
  EXPECT_EQ(pair.CopyData(from.Data(), nullptr, nullptr, 0), kStatusBadArgument);
  EXPECT_EQ(TDRCluster(TDImpPtr(), 0).CopyData(from.Data(), from.Data(), nullptr, 0), kStatusNullHandle);
  EXPECT_EQ(pair.DeflateData(from.Data(), from.Data() + 8, 1, NormalHandleAllocator()), 0);  // the end stops the walk

  // {Boolean, Int32, {Boolean, Int8}} becomes {BooleanU16, Int32, {BooleanU16, Int8}}, and back.
  const TDRCluster bytes = Cluster({GetBoolTD(), GetiL(), Cluster({GetBoolTD(), GetiB()})});
  // Source layout under alignment 8: Boolean 1 at 0, Int32 7 at 4, then the nested Boolean 0 at 8
  // and Int8 3 at 9. In the wide form each Boolean takes two bytes, so the nested Int8 moves to
  // 10, as the second hex group shows after the Int32.
  const uint8_t src[12] = {1, 0, 0, 0, 7, 0, 0, 0, 0, 3};
  uint8_t wide[16];
  std::memset(wide, 0xEE, sizeof wide);
  ASSERT_EQ(bytes.CopyData(src, wide, nullptr, kCopyFlagBooleanForm), kStatusNoError);
  EXPECT_EQ(HexBytes(wide, 2) + " " + HexBytes(wide + 4, 7), "01 00 07 00 00 00 00 00 03");
  const TDRCluster words = Cluster({TDRBooleanU16(), GetiW()});
  // The words cluster has its two-byte Boolean at 0 and Int16 9 at 2; with the flag, the bytes 00
  // 01 come out as the one-byte 01, and 9 stays at 2.
  const uint8_t oldData[4] = {0, 1, 9, 0};
  uint8_t narrow[4] = {};
  ASSERT_EQ(words.CopyData(oldData, narrow, nullptr, kCopyFlagBooleanForm), kStatusNoError);
  EXPECT_EQ(HexBytes(narrow, 4), "01 00 09 00");

  // Conversion goes element by element, and stops at the first element that cannot convert.
  const TDRCluster numbers = Cluster({GetiL(), GetiW(), GetfD()});
  // Input: Int32 -3 at 0, Int16 300 at 4 and Float64 2.5 at 8. The target {Float64, Int32, Int8}
  // gets -3.0 at 0 (bytes ending 08 C0), 300 as Int32 at 8 and 2 at 12, so 2.5 comes out as 2.
  uint8_t in[16] = {0xFD, 0xFF, 0xFF, 0xFF, 0x2C, 0x01};
  const double half = 2.5;
  std::memcpy(in + 8, &half, 8);
  uint8_t out[24] = {};
  ASSERT_EQ(numbers.CopyDataConvert(Cluster({GetfD(), GetiL(), GetiB()}), in, out, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(out, 13), "00 00 00 00 00 00 08 C0 2C 01 00 00 02");
  // A differing element count or a non-cluster target is refused before any write, so out[0] keeps
  // the 00 of the earlier result.
  EXPECT_EQ(Cluster({GetiL(), GetiL()}).CopyDataConvert(Cluster({GetiL(), GetiL(), GetiL()}), in, out, 0), kStatusBadArgument);
  EXPECT_EQ(Cluster({GetiL(), GetiL()}).CopyDataConvert(GetiL(), in, out, 0), kStatusBadArgument);
  EXPECT_EQ(out[0], 0);
  const uint8_t five[24] = {5};
  uint8_t into[24] = {};
  EXPECT_EQ(Cluster({GetiL(), GetPathTD(), GetiL()}).CopyDataConvert(Cluster({GetiL(), GetStringTD(), GetiL()}), five, into, 0),
            kStatusBadArgument);
  // The Path element cannot become a String, yet the first Int32 has already been written, so
  // into[0] is 5.
  EXPECT_EQ(into[0], 5);
}

TEST_F(TDClusterTest, CompatibilityBits) {
  const TDRCluster pair = Cluster({GetiL(), GetStringTD()});
  struct Case { const char* name; TDR other; int32_t flags; int32_t expected; };
  const Case kCases[] = {
      {"same", Cluster({GetiL(), GetStringTD()}), 0, 0},
      {"element count", Cluster({GetiL()}), 0, kCmpEltCountsDiffer},
      {"not a cluster", GetiL(), 0, kCmpIncompatible},
      {"element incompatible", Cluster({GetiL(), GetiL()}), 0, kCmpIncompatible},
      {"element names", Cluster({Named(GetiL(), "n").CheckIn(), GetStringTD()}), kCmpFlagCompareNames, kCmpNamesDiffer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pair.CmpTD(c.other, c.flags), c.expected);
  }
  EXPECT_EQ(GetClust0TD().CmpTD(Cluster({}), 0), 0);
  // Float64 against Int32 is compatible but sets the conversion bit.
  EXPECT_NE(Cluster({GetiL(), GetfD()}).CmpTD(Cluster({GetiL(), GetiL()}), 0) & kCmpNeedsConversion, 0);
}

TEST_F(TDClusterTest, VerifyReportsTheDamagedElementWithItsOffset) {
  SetDSAlign(8);
  SetTDRaveProc(&aggregate::Rave);
  const TDRCluster cluster = Cluster({GetiL(), GetStringTD()});
  Datum datum(cluster);
  datum.PutString(8, "abcd");
  EXPECT_EQ(cluster.VerifyData(datum.Data(), nullptr), kStatusNoError);
  (*datum.Get<LStrHandle>(8))->cnt = 100;  // longer than the handle holds
  DebugCapture capture;
  // Verification returns 1024, hands the same code to the rave procedure and names offset 8, where
  // the string lies under alignment 8.
  EXPECT_EQ(cluster.VerifyData(datum.Data(), nullptr), 1024);
  EXPECT_EQ(aggregate::gRaveCode, 1024);
  EXPECT_TRUE(capture.Contains(", eltOffset=8"));
  (*datum.Get<LStrHandle>(8))->cnt = 4;
}

TEST_F(TDClusterTest, AllocationFailures) {
  SetDSAlign(8);
  const TDRCluster inner = Cluster({TDRString(nullptr, 3), GetiL(), TDRString(nullptr, vellum::bound::Fixed(2))});
  const TDRCluster bounded = Cluster({TDRString(nullptr, 4), inner, TDRString(nullptr, 1)});
  std::vector<uint8_t> data;
  // After each failure, the whole datum, including the 0xAB fill, must have been zeroed.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    data.assign(static_cast<size_t>(bounded.DataSize()), 0xAB);
    const int32_t status = bounded.InflateDefData(data.data(), 0, 1, 0);
    if (status == kStatusNoError) bounded.DeflateData(data.data(), data.data() + data.size(), 1, NormalHandleAllocator());
    return status;
  }, [&] { EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0)); });

  const TDRCluster strings = Cluster({GetStringTD(), GetiL(), GetStringTD()});
  Datum from(strings);
  from.PutString(0, "first");
  // Under alignment 8, the Int32 sits at 8 and the second string at 16.
  from.PutString(16, "second");
  // Each forced failure during the copy must return kStatusOutOfMemory.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Datum into(strings);
    return strings.CopyData(from.Data(), into.Data(), nullptr, 0);
  });
}

// Copies of random nested data equal their source, by the library's comparison and flattened.
TEST_F(TDClusterTest, RandomNestedClustersCopyWholeAndGiveEveryHandleBack) {
  // The seed is random on each run, can be replayed through VELLUM_TEST_SEED, and is printed and
  // stored as a test property.
  uint32_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VELLUM_TEST_SEED")) seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
  std::printf("TDClusterTest seed %u (set VELLUM_TEST_SEED to replay)\n", seed);
  RecordProperty("seed", static_cast<int>(seed));
  RandomTypes random(seed);
  TDEnablePreAllocation(true);  // bounded arrays are sound only where their room is preallocated
  int32_t withHandles = 0;
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    // Rounds alternate between alignment 8 and packed layout.
    SetDSAlign(round % 2 == 0 ? 8 : 0);
    TDWCluster top;
    for (int32_t i = 0; i < 1 + random.Pick(4); ++i) top << random.Make(3);
    const TDRCluster type = top.CheckIn();
    ASSERT_TRUE(type);
    const int64_t before = DSLiveBlockCount();
    const auto size = static_cast<size_t>(type.DataSize());
    if (type.DataShape() != kDataShapePlain) ++withHandles;
    // uint64_t storage gives 8-byte aligned buffers, with one spare word past the rounded-up size.
    std::vector<uint64_t> a((size + 7) / 8 + 1, 0);
    std::vector<uint64_t> b((size + 7) / 8 + 1, 0);
    auto* first = reinterpret_cast<uint8_t*>(a.data());
    auto* second = reinterpret_cast<uint8_t*>(b.data());
    // Both buffers start as default data; Fill then puts random values into the first.
    ASSERT_EQ(type.InflateDefData(first, 0, 1, 0), kStatusNoError);
    ASSERT_EQ(type.InflateDefData(second, 0, 1, 0), kStatusNoError);
    random.Fill(type, first);
    EXPECT_EQ(type.VerifyData(first, nullptr), kStatusNoError);
    ASSERT_EQ(type.CopyData(first, second, nullptr, 0), kStatusNoError);
    EXPECT_EQ(type.VerifyData(second, nullptr), kStatusNoError);
    // A null path (an array's new element) copies as an empty path, which compares and flattens
    // differently; data holding paths is left out of the comparison.
    bool path = false;
    // The walk sets the flag once any descriptor in the tree is a path.
    type.TraverseTDR([](const TDR& t, void* found) {
      *static_cast<bool*>(found) |= t.IsPath() != 0;
      return kTraverseContinue;
    }, &path, nullptr);
    std::vector<uint8_t> original, copy;
    if (!path) {
      EXPECT_EQ(CompareDataTDR(type, first, second, 0, 0), 0);
      EXPECT_EQ(vellum::FlattenData(type, first, &original), vellum::FlattenData(type, second, &copy));
      EXPECT_EQ(HexBytes(copy), HexBytes(original));
    }
    // Element by element through the conversion dispatch (a separate, equal descriptor).
    ASSERT_EQ(type.CopyDataConvert(type.CheckOut(), second, first, 0), kStatusNoError);
    EXPECT_EQ(type.ResetToDefaultData(first), kStatusNoError);
    EXPECT_GE(type.ShrinkData(first, first + size, 0, NormalHandleAllocator()), 0);
    type.DeflateData(first, first + size, 1, NormalHandleAllocator());
    type.DeflateData(second, second + size, 1, NormalHandleAllocator());
    // After both deflates, no handle made in this round is still alive.
    EXPECT_EQ(DSLiveBlockCount(), before);
  }
  EXPECT_GT(withHandles, 100);  // the walk mostly meets data with handles
}

}  // namespace
