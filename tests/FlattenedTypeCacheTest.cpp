// The flattened-type cache: repeated records come from it with the same descriptors and input
// positions as when read normally; other versions and byte orders never reach it; keys do not
// depend on load-table indices or typedef inner sizes; collection prunes unreferenced entries.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/TestDatum.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXApp.h"
#include "vellum/DataStreams.h"
#include "vellum/Dictionaries.h"
#include "vellum/TypeStrings.h"

namespace {

class FlattenedTypeCacheTest : public TypeSystemTest {
 protected:
  void SetUp() override {
    TypeSystemTest::SetUp();
    TDEnableFlatTypeCache(true);
  }
  void TearDown() override {
    TDEnableFlatTypeCache(false);
    TypeSystemTest::TearDown();
  }
};

// The descriptor read and the input position after it; braces read the type first.
using Loaded = std::pair<TDR, size_t>;

Loaded LoadRecords(const std::vector<uint8_t>& bytes, uint32_t version, const Endianizer& endianizer) {
  const PersistTDData persist(version);
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&persist, &in, &endianizer, 0);
  return Loaded{reader.ReadTD(), in.Position()};
}

std::vector<uint8_t> Flat(const TDR& type, uint32_t version = PXApp::Instance().GetVersion()) {
  const PersistTDData persist(version);
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(&persist, type, &h, nullptr), kStatusNoError);
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

const BigEndianizer kBig;
const uint32_t kNow = PXApp::Instance().GetVersion();

TEST_F(FlattenedTypeCacheTest, ASecondLoadComesFromTheCacheAndReadsTheSame) {
  TDWInt32 linked;
  ASSERT_EQ(linked.SetTypedef(Link("lib:abcde", 7)), kStatusNoError);
  const TDR type = (TDWCluster() << GetiL() << TDWArray(0, GetStringTD()).CheckIn() << linked.CheckIn()
                                 << (TDWCluster() << GetfD() << GetiL()).CheckIn())
                       .CheckIn();
  const std::vector<uint8_t> bytes = Flat(type);
  TDEnableFlatTypeCache(false);
  const Loaded plain = LoadRecords(bytes, kNow, kBig);
  TDEnableFlatTypeCache(true);
  const Loaded first = LoadRecords(bytes, kNow, kBig);
  const int32_t entries = FlatTypeCacheEntryCount();
  const uint64_t hits = FlatTypeCacheHitCount();
  const Loaded second = LoadRecords(bytes, kNow, kBig);
  EXPECT_EQ(entries, 7);  // every record: Int32, String, its array, the link, Float64, two clusters
  EXPECT_EQ(FlatTypeCacheHitCount() - hits, 7u);
  EXPECT_EQ(first, plain);
  EXPECT_EQ(second, plain);
  EXPECT_EQ(plain, Loaded(type, bytes.size()));
}

TEST_F(FlattenedTypeCacheTest, OtherVersionsAndByteOrdersNeverReachIt) {
  const TDR type = (TDWCluster() << GetiL() << GetfD()).CheckIn();
  const NativeEndianizer native;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(LoadRecords(Flat(type, 0x22300000), 0x22300000, kBig).first, type);
    LoadRecords(Flat(type), kNow, native);
  }
  EXPECT_EQ(FlatTypeCacheEntryCount(), 0);
}

TEST_F(FlattenedTypeCacheTest, IndicesAndTypedefInnerSizesDoNotSplitEntries) {
  const TDR cluster = (TDWCluster() << GetiL()).CheckIn();
  TMTypeList both;  // the Float64 comes first: the Int32 has index 1 here, 0 alone
  ASSERT_EQ(both.AppendType(GetfD(), nullptr), kStatusNoError);
  ASSERT_EQ(both.AppendType(cluster, nullptr), kStatusNoError);
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(nullptr, &both, nullptr, &h, 0, nullptr, 0), kStatusNoError);
  TMTypeList back;
  ASSERT_EQ(UnFlattenListOfTypes(nullptr, h, &back, nullptr, 0, nullptr), kStatusNoError);
  DSDisposeHandle(h);
  const uint64_t hits = FlatTypeCacheHitCount();
  EXPECT_EQ(LoadRecords(Flat(cluster), kNow, kBig).first, cluster);
  EXPECT_EQ(FlatTypeCacheEntryCount(), 3);
  EXPECT_EQ(FlatTypeCacheHitCount() - hits, 2u);

  // One typedef'd Int32 whose inner size field (bytes 22 and 23) says 9, then 8.
  std::vector<uint8_t> linked = BytesFromHex(
      "00 00 00 01 00 17 00 F1 01 02 03 04 00 00 00 01 05 61 62 63 64 65 00 09 00 03 00 00 01 00 00");
  const TDR first = LoadRecords(linked, kNow, kBig).first;
  linked[23] = 8;
  EXPECT_EQ(LoadRecords(linked, kNow, kBig).first, first);
  EXPECT_EQ(FlatTypeCacheEntryCount(), 4);
  EXPECT_EQ(FlatTypeCacheHitCount() - hits, 3u);
}

TEST_F(FlattenedTypeCacheTest, CollectionRemovesAnEntryNothingElseHolds) {
  const TDR kept = (TDWCluster() << GetiL()).CheckIn();
  LoadRecords(Flat(kept), kNow, kBig);
  {
    TDWInt32 named;
    ASSERT_EQ(named.SetName("only in the cache"), kStatusNoError);
    LoadRecords(Flat(named.CheckIn()), kNow, kBig);
  }
  ASSERT_EQ(FlatTypeCacheEntryCount(), 3);
  uint32_t removed = 0;
  uint32_t visited = 0;
  GarbageCollectFlatTypeCache(&removed, &visited);
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(visited, 3u);
  EXPECT_EQ(FlatTypeCacheEntryCount(), 2);
}

}  // namespace
