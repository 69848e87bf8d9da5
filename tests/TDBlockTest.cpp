// Blocks: layout with and without a platform, the handles' setters,
// identity and order, the data of repeated blocks (handles inside included), conversion with its
// refusals, and the registered subarray record clusters.
#include "vellum/TDBlockHandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/AggregateTestHelpers.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXStrings.h"
#include "vellum.h"

namespace {

// Tests block descriptors: plain, aligned, type, void and repeated blocks. It checks their size
// and alignment with and without a target platform, their setters on null handles, and their
// equality, sort order and compatibility. It also checks the handle-holding data of repeated
// blocks and which conversions are refused. Make builds any writable block kind, calls only the
// setters that kind has, and checks the result in; the short wrappers each pick a kind. TearDown
// resets the global data alignment and the rave procedure that tests set, so neither leaks into
// later tests.
class TDBlockTest : public TypeSystemTest {
 protected:
  void TearDown() override {
    SetDSAlign(0);
    SetTDRaveProc(nullptr);
    TypeSystemTest::TearDown();
  }
};

// A block kind with its size, alignment or element set; -1 leaves a property unset.
template <class Writable>
TDR Make(int32_t size, int32_t alignment = -1, const TDR& element = TDR(), int32_t count = -1) {
  Writable block;
  int32_t status = kStatusNoError;
  // The requires-expressions keep only the setters the kind declares. A size below -4 skips
  // SetBlockSize, so -4 stays usable for the negative-size case. Statuses are OR-ed, so any
  // failure shows as nonzero.
  if constexpr (requires { block.SetBlockSize(size); }) status |= size >= -4 ? block.SetBlockSize(size) : 0;
  if constexpr (requires { block.SetAlignment(1); }) status |= alignment >= 0 ? block.SetAlignment(static_cast<uint16_t>(alignment)) : 0;
  if constexpr (requires { block.SetEltTD(element); }) status |= block.SetEltTD(element);
  // Only repeated blocks have SetNumBlocks, and Repeated always passes a count, so the -1 default
  // never reaches this cast.
  if constexpr (requires { block.SetNumBlocks(1u); }) status |= block.SetNumBlocks(static_cast<uint32_t>(count));
  EXPECT_EQ(status, kStatusNoError);
  return block.CheckIn();
}
TDR Block(int32_t size) { return Make<TDWBlock>(size); }
TDR AlignedBlock(int32_t size, int32_t alignment) { return Make<TDWAlignedBlock>(size, alignment); }
// -5 leaves the size unset; the layout table expects a type block of Float64 to be 8 bytes aligned
// to 8.
TDR TypeBlock(const TDR& element) { return Make<TDWTypeBlock>(-5, -1, element); }
TDR VoidBlock(int32_t alignment) { return Make<TDWVoidBlock>(-5, alignment); }
TDRRepeatedBlock Repeated(const TDR& element, int32_t count) {
  return vellum::As<TDRRepeatedBlock>(Make<TDWRepeatedBlock>(-5, -1, element, count));
}

TEST_F(TDBlockTest, FactoriesLayoutSettersAndOrder) {
  // aggregate has maximum alignment 4 and aggregate mode 1, which raises the repeated block's
  // alignment from 1 to 4 below.
  TestPlatform aggregate(4, 1, 4), capped(4, 0, 4);
  // Three Int16 elements take 6 bytes either way; packed they align to 1, and on the aggregate
  // platform to 4. Zero repeats give size 0, and so does a block size of -4.
  const struct { const char* name; TDR type; int32_t dsAlign; ITargetPlatformAlignment* platform; int32_t size, alignment; } kLayouts[] = {
      {"block", Block(5), 8, nullptr, 5, 1},
      {"aligned block", AlignedBlock(6, 4), 8, nullptr, 6, 4},
      {"type block", TypeBlock(GetfD()), 8, nullptr, 8, 8},
      {"void block", VoidBlock(8), 8, nullptr, 0, 8},
      {"repeated packed", Repeated(GetiW(), 3), 0, nullptr, 6, 1},
      {"repeated aggregate", Repeated(GetiW(), 3), 8, &aggregate, 6, 4},
      {"repeated empty", Repeated(GetfD(), 0), 8, nullptr, 0, 8},
      {"negative block", Block(-4), 8, nullptr, 0, 1}};
  for (const auto& c : kLayouts) {
    SetDSAlign(c.dsAlign);
    EXPECT_EQ(c.type.DataSize(c.platform), c.size) << c.name;
    EXPECT_EQ(c.type.GetAlignment(c.platform), c.alignment) << c.name;
  }
  SetDSAlign(8);
  // Offset 1 rounds up to 4 for the 4-aligned block and to 8 for the void block: 4 + 8 = 12.
  EXPECT_EQ(AlignedBlock(6, 4).AlignDatum(1) + VoidBlock(8).AlignDatum(1), 12);

  EXPECT_EQ(TDRSizedBlock().GetBlockSize() + TDWSizedBlock().GetBlockSize(), -2);
  for (const int32_t status : {TDWSizedBlock().SetBlockSize(3), TDWAlignedBlock(TDImpPtr(), 0).SetAlignment(2),
                               TDWVoidBlock(TDImpPtr(), 0).SetAlignment(2),
                               TDWRepeatedBlock(TDImpPtr(), 0).SetNumBlocks(2), TDWTypeBlock().SetAlignment(8)}) {
    EXPECT_EQ(status, kStatusNullHandle);
  }
  EXPECT_EQ(TDWTypeBlock().GetAlignment(), 0);
  EXPECT_EQ(TDRVoidBlock().GetAlignment() + TDRRepeatedBlock().GetNumBlocks() + TDRBlock().GetBlockSize(), 1u);
  TDWVoidBlock voidBlock;
  EXPECT_EQ(voidBlock.SetAlignment(8), kStatusNoError);
  EXPECT_EQ(voidBlock.GetAlignment(), 8);
  // The dump names each kind with what sets it apart.
  DebugCapture capture;
  aggregate::Cluster({TypeBlock(GetiL()), VoidBlock(8), Repeated(GetiW(), 3)}).PrintDebugStr();
  EXPECT_TRUE(capture.Contains("type = type block") && capture.Contains("alignment = 8") && capture.Contains("number of blocks = 3"));

  const struct { const char* name; TDR a, b; } kOrder[] = {
      {"block size", Block(2), Block(3)},
      {"aligned size first", AlignedBlock(2, 8), AlignedBlock(3, 1)},
      {"aligned alignment", AlignedBlock(4, 2), AlignedBlock(4, 4)},
      {"repeated element", Repeated(GetiB(), 9), Repeated(GetiW(), 1)},
      {"repeated count", Repeated(GetiB(), 2), Repeated(GetiB(), 3)},
      {"type block element", TypeBlock(GetiB()), TypeBlock(GetiL())},
      {"void block alignment", VoidBlock(2), VoidBlock(4)}};
  for (const auto& c : kOrder) {
    EXPECT_FALSE(c.a == c.b) << c.name;
    // In every pair, a sorts before b. An aligned block compares size before alignment, so size 2
    // at alignment 8 comes before size 3 at alignment 1.
    EXPECT_LT(c.a.CompareForSorting(c.b), 0) << c.name;
  }
  EXPECT_TRUE(Repeated(GetiB(), 2) == Repeated(GetiB(), 2) && AlignedBlock(4, 2) == AlignedBlock(4, 2));
  EXPECT_FALSE(Block(4) == AlignedBlock(4, 1));
  // Blocks are compatible only when identical; any difference in size, alignment or count is
  // kCmpIncompatible, not a conversion.
  EXPECT_EQ(std::vector<int32_t>({Block(4).CmpTD(Block(4), 0), Block(4).CmpTD(Block(5), 0), AlignedBlock(4, 2).CmpTD(AlignedBlock(4, 4), 0),
                                  Repeated(GetiB(), 2).CmpTD(Repeated(GetiB(), 3), 0)}),
            std::vector<int32_t>({0, kCmpIncompatible, kCmpIncompatible, kCmpIncompatible}));
}

TEST_F(TDBlockTest, RepeatedBlockDataLivesAndDiesLikeACluster) {
  SetDSAlign(8);
  // The rave procedure receives the damage code that verification reports.
  SetTDRaveProc(&aggregate::Rave);
  const TDRRepeatedBlock repeated = Repeated(TDRString(nullptr, 3), 2);
  // Two string handles of 8 bytes each under alignment 8.
  ASSERT_EQ(repeated.DataSize(), 16);
  const int64_t before = DSLiveBlockCount();
  LStrHandle data[2] = {}, copy[2] = {};
  ASSERT_EQ(repeated.InflateDefData(data, 0, 1, 0), kStatusNoError);
  // The default string holds a 4-byte count plus room for its 3-character bound: 7 bytes.
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(data[1])), 7u);
  (*data[1])->cnt = 2;
  std::memcpy((*data[1])->str, "hi", 2);
  ASSERT_EQ(repeated.InflateDefData(copy, 0, 1, 0), kStatusNoError);
  ASSERT_EQ(repeated.CopyData(data, copy, nullptr, 0), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(copy[1]), "hi");
  EXPECT_EQ(repeated.VerifyData(copy, nullptr), kStatusNoError);
  (*copy[1])->cnt = -1;
  DebugCapture capture;
  // A count of -1 is damage: verification returns 1024 and names offset 8, where the second
  // element sits.
  EXPECT_EQ(repeated.VerifyData(copy, nullptr), 1024);
  EXPECT_TRUE(capture.Contains(", eltOffset=8"));
  EXPECT_EQ(repeated.ResetToDefaultData(copy), kStatusNoError);
  EXPECT_EQ(LHStrLen(copy[1]), 0);
  // The end pointer data + 1 reaches only the first element, so only data[0] is released and
  // nulled; 7 matches that handle's size.
  EXPECT_EQ(repeated.DeflateData(data, data + 1, 1, NormalHandleAllocator()), 7);
  EXPECT_TRUE(data[0] == nullptr && data[1] != nullptr);
  repeated.DeflateData(data, data + 2, 1, NormalHandleAllocator());
  repeated.DeflateData(copy, copy + 2, 1, NormalHandleAllocator());
  EXPECT_EQ(DSLiveBlockCount(), before);
  LStrHandle fresh[2];
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    // Filling with 0x7F makes stale bytes visible; after each failure, both slots must have been
    // set to null.
    std::memset(fresh, 0x7F, sizeof fresh);
    const int32_t status = repeated.InflateDefData(fresh, 0, 1, 0);
    if (status == kStatusNoError) repeated.DeflateData(fresh, fresh + 2, 1, NormalHandleAllocator());
    return status;
  }, [&] { EXPECT_TRUE(fresh[0] == nullptr && fresh[1] == nullptr); });

  // Without handles a repeated block is its bytes.
  const TDRRepeatedBlock plain = Repeated(GetiW(), 3);
  const int16_t src[3] = {1, -2, 3};
  int16_t dst[3] = {};
  EXPECT_EQ(plain.CopyData(src, dst, nullptr, 0), kStatusNoError);
  EXPECT_EQ(dst[1], -2);
  EXPECT_EQ(plain.ResetToDefaultData(dst), kStatusNoError);
  EXPECT_EQ(dst[2], 0);
}

TEST_F(TDBlockTest, ConversionOfBlocks) {
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  // Blocks of equal size and kind convert as a byte copy.
  EXPECT_EQ(Block(4).CopyDataConvert(Block(4), src, dst, 0), kStatusNoError);
  EXPECT_EQ(dst[3], 4);
  EXPECT_EQ(TypeBlock(GetiL()).CopyDataConvert(TypeBlock(GetiL()).CheckOut(), src, dst, 0), kStatusNoError);
  EXPECT_EQ(TypeBlock(GetiL()).CopyData(src, dst, nullptr, 0), kStatusNoError);
  const struct { const char* name; TDR from, to; } kRefusals[] = {
      {"size", Block(4), Block(8)},
      {"code", Block(4), AlignedBlock(4, 1)},
      {"type block grows", TypeBlock(GetiL()), TypeBlock(GetfD())},
      {"type block into void block", TypeBlock(GetiL()), VoidBlock(1)},
      {"repeated into scalar", Repeated(GetiW(), 3), GetiL()},
      {"repeated count", Repeated(GetiW(), 3), Repeated(GetiL(), 2)}};
  for (const auto& r : kRefusals) {
    std::memset(dst, 0xEE, sizeof dst);
    // Each refused pair returns kStatusBadArgument before writing, so the 0xEE fill must survive.
    EXPECT_EQ(r.from.CopyDataConvert(r.to, src, dst, 0), kStatusBadArgument) << r.name;
    EXPECT_EQ(dst[0], 0xEE) << r.name;
  }
  const int16_t shorts[3] = {-1, 2, 300};  // a repeated block converts element by element
  int32_t longs[3] = {};
  // Counts must match, but Int16 elements may widen to Int32 and keep their signs.
  EXPECT_EQ(Repeated(GetiW(), 3).CopyDataConvert(Repeated(GetiL(), 3), shorts, longs, 0), kStatusNoError);
  EXPECT_EQ(std::vector<int32_t>(longs, longs + 3), std::vector<int32_t>({-1, 2, 300}));
}

}  // namespace
