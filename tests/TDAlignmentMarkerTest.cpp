// Alignment markers: their alignment with and without a platform, their place in a cluster's
// layout, the inheritance of a parent cluster's alignment, the handles and conversion.
#include "vellum/TDBlockHandles.h"

#include <gtest/gtest.h>

#include "support/AggregateTestHelpers.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXNumbers.h"
#include "vellum.h"

namespace {

using aggregate::Named;

// Each test may change the data-space alignment. TearDown sets it back to 0 so that later tests
// start from the packed layout.
class TDAlignmentMarkerTest : public TypeSystemTest {
 protected:
  void TearDown() override {
    SetDSAlign(0);
    TypeSystemTest::TearDown();
  }
};

// The platform the alignment sources were measured on; every other platform packs markers.
class SourcePlatform final : public ITargetPlatformAlignment {
 public:
  // The 8-byte maximum alignment matches the alignment the marker below reports on its own. This
  // lets the test compare the platform-dependent result with the default one.
  int32_t MaxAlignment() const override { return 8; }
  int32_t AggregateAlignmentMode() const override { return 0; }
  int32_t PointerSize() const override { return 8; }
  int32_t IsBigEndian() const override { return 0; }
  int32_t NumericSize(int32_t typeCode) const override { return NumSize(typeCode); }
  uint32_t PlatformIdentifier() const override { return kAlignmentSourcePlatformId; }
};

// Returns a read-only marker whose alignment follows `source`. The EXPECT_EQ inside records a
// failure at the caller's test without stopping it.
TDRAlignmentMarker Marker(const TD& source) {
  TDWAlignmentMarker marker;
  EXPECT_EQ(marker.SetAlignmentSource(source), kStatusNoError);
  return marker.CheckIn();
}

TEST_F(TDAlignmentMarkerTest, AlignsAndPadsAsItsSourceAndConverts) {
  const TDRAlignmentMarker marker = Marker(GetfD());
  TestPlatform other(8, 0, 8);
  SourcePlatform matching;
  // Expected values, in order: a marker holds no bytes; it aligns as its source, here 8. It packs
  // to 1 on a platform with another identifier, keeps 8 on the matching one, and a marker with no
  // source aligns to 1.
  EXPECT_EQ(std::vector<int32_t>({marker.DataSize(), marker.GetAlignment(), marker.GetAlignment(&other), marker.GetAlignment(&matching),
                                  TDRAlignmentMarker().GetAlignment()}), std::vector<int32_t>({0, 8, 1, 8, 1}));
  EXPECT_FALSE(TDRAlignmentMarker().GetAlignmentSource());
  SetDSAlign(8);
  // With alignment 8 switched on, the marker after the first element pushes the end of the cluster
  // to offset 8. The cluster's size and alignment both become 8, though the marker holds nothing.
  const TDRCluster cluster = aggregate::Cluster({GetiB(), marker});
  EXPECT_EQ(std::vector<int32_t>({cluster.GetEltOffset(1), cluster.DataSize(), cluster.GetAlignment()}), std::vector<int32_t>({8, 8, 8}));
  uint8_t src[8] = {5}, dst[8] = {};
  EXPECT_EQ(cluster.CopyData(src, dst, nullptr, 0), kStatusNoError);
  EXPECT_EQ(dst[0], 5);
  EXPECT_EQ(cluster.CopyDataConvert(cluster.CheckOut(), src, dst, 0), kStatusNoError);
  // Copying a marker on its own has no bytes to move and still succeeds.
  EXPECT_EQ(marker.CopyData(src, dst, nullptr, 0), kStatusNoError);
  DebugCapture capture;
  cluster.PrintDebugStr();
  EXPECT_TRUE(capture.Contains("type = alignment marker"));

  // A derived cluster keeps its parent's alignment.
  const TDRCluster parent = aggregate::Cluster({Named(GetfD(), "x"), Named(GetiB(), "y")});
  // The derived cluster gets the parent's two elements, then a third element: a marker whose
  // source is the parent itself.
  TDWCluster derived = InheritTDWFromParentTDR(parent);
  ASSERT_EQ(derived.GetNumElts(), 3);
  EXPECT_EQ(vellum::As<TDWAlignmentMarker>(derived.GetEltTD(2)).GetAlignmentSource().IsSameAs(parent), 1);
  EXPECT_EQ(derived.AppendEltTD(Named(GetiB(), "z")), kStatusNoError);
  // The derived element starts where a whole parent would end, not right after "y".
  EXPECT_EQ(derived.GetEltOffsetByName(U("z")), 16);
  EXPECT_EQ(derived.DataSize(), 24);
  EXPECT_FALSE(InheritTDWFromParentTDR(TDRCluster(TDImpPtr(), 0)));

  TDWAlignmentMarker writable, null(TDImpPtr(), 0);
  EXPECT_EQ(writable.SetAlignmentSource(TDWInt32()), kStatusNoError);
  EXPECT_EQ(writable.RemoveAlignmentSource(), kStatusNoError);
  EXPECT_FALSE(writable.GetAlignmentSource());
  // Both calls on a null marker fail alike, so their sum is twice kStatusNullHandle.
  EXPECT_EQ(null.SetAlignmentSource(GetiL()) + null.RemoveAlignmentSource(), 2 * kStatusNullHandle);
  uint8_t byte = 0;
  // Conversion succeeds between two markers with different sources. It is refused between a marker
  // and a non-marker, and the two markers still compare unequal.
  EXPECT_EQ(Marker(GetiL()).CopyDataConvert(Marker(GetfD()), &byte, &byte, 0), kStatusNoError);
  EXPECT_EQ(Marker(GetiL()).CopyDataConvert(GetiL(), &byte, &byte, 0), kStatusBadArgument);
  EXPECT_FALSE(Marker(GetiL()) == Marker(GetfD()));
}

}  // namespace
