// Slices: the record that describes a handle, copies into strided places (a transposed target),
// refused shapes, and the walk over a slice.
#include "vellum/Slices.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/MoveBytes.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class SliceSupportTest : public TypeSystemTest {
 protected:
  // A 2 x 3 Int32 array holding 1 to 6, row by row.
  void SetUp() override {
    // The base fixture is set up before the array is built; TearDown undoes this in reverse order:
    // array, then type, then base.
    TypeSystemTest::SetUp();
    type_ = TDRArray(2, GetiL());
    array_ = std::make_unique<ArrayDataValue>(type_);
    ASSERT_EQ(array_->resize(2, 3), 0);
    // at(i) walks row-major, so element (r, c) holds 3r + c + 1.
    for (int32_t i = 0; i < 6; ++i) ASSERT_EQ((*array_->at(i)).SetInt32(i + 1), 0);
  }
  void TearDown() override {
    array_.reset();
    type_ = TDR();
    TypeSystemTest::TearDown();
  }
  TDR type_;
  std::unique_ptr<ArrayDataValue> array_;
};

class Collect final : public SliceIterationFunctor {
 public:
  // Records each element in visiting order, which the tests compare with the row-major contents.
  void operator()(void* element) override { seen.push_back(Load<int32_t>(element)); }
  std::vector<int32_t> seen;
};

TEST_F(SliceSupportTest, FillInDescribesTheHandleRowMajor) {
  NDimensionalSubArray<2> slice{};
  ASSERT_EQ(FillInSliceByTDR(type_, AsSlice(&slice), array_->array_handle()), 0);
  // The element data starts 8 bytes into the handle's block, not at its start.
  EXPECT_EQ(slice.data, *array_->array_handle() + 8);
  // The row stride is 12 because a row has 3 Int32 of 4 bytes; the column stride is one Int32.
  EXPECT_EQ((std::vector<int64_t>{slice.dims[0].dimensionSize, slice.dims[0].stride, slice.dims[1].dimensionSize,
                                  slice.dims[1].stride}),
            (std::vector<int64_t>{2, 12, 3, 4}));
  Collect walk;
  EXPECT_EQ(IterateOverSlice(GetSliceType(type_), *AsSlice(&slice), walk), 0);
  EXPECT_EQ(walk.seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  // Filling in from a null handle still succeeds, leaving null data and zero strides.
  ASSERT_EQ(FillInSliceByTDR(type_, AsSlice(&slice), nullptr), 0);
  EXPECT_EQ(slice.data, nullptr);
  EXPECT_EQ(slice.dims[1].stride, 0);
}

TEST_F(SliceSupportTest, CopyIntoATransposedPlace) {
  int32_t target[6] = {};
  // Element (r, c) of the source goes to target[c * 2 + r].
  NDimensionalSubArray<2> slice{target, {{2, 4}, {3, 8}}};
  ASSERT_EQ(CopyHandleIntoSliceByTDR(GetSliceType(type_), AsSlice(&slice), array_->array_handle()), 0);
  // Source (0, 1), which holds 2, lands at byte 0*4 + 1*8, which is target[2].
  EXPECT_EQ(std::vector<int32_t>(target, target + 6), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
}

TEST_F(SliceSupportTest, RefusedShapesAndTypes) {
  int32_t target[6] = {};
  DebugCapture capture;
  // The target's sizes are 3 x 2 against the source's 2 x 3, so the copy is refused with status 1.
  NDimensionalSubArray<2> swapped{target, {{3, 8}, {2, 4}}};
  EXPECT_EQ(CopyHandleIntoSliceByTDR(type_, AsSlice(&swapped), array_->array_handle()), 1);
  EXPECT_TRUE(capture.Contains("Copying from an Array with dimension 0 of size 2 to a slice of size 3"));
  NDimensionalSubArray<2> none{};
  EXPECT_EQ(CopyHandleIntoSliceByTDR(type_, AsSlice(&none), nullptr), 0) << "an empty handle into an empty slice";
  // Int32 is not sliceable: FillIn returns 1, GetSliceType gives a null type, and the message is
  // logged.
  EXPECT_EQ(FillInSliceByTDR(GetiL(), AsSlice(&none), nullptr), 1);
  EXPECT_TRUE(GetSliceType(GetiL()).IsNull());
  EXPECT_TRUE(capture.Contains("The type should be sliceable! type code"));
  // GetNonSliceType undoes GetSliceType, for an array and for a string.
  EXPECT_EQ(GetNonSliceType(GetSliceType(type_)), type_);
  EXPECT_EQ(GetNonSliceType(GetSliceType(GetStringTD())), GetStringTD());
}

}  // namespace
