// Typed data views: sizes by shape, array insertion and removal (positions at the edges, values
// taken from the array itself), conversions, and owning storage in and out of line as memory
// runs out.
#include "vellum/KoDataPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

constexpr auto kInt32 = static_cast<int16_t>(TypeCode::Int32);

class KoDataPtrTest : public TypeSystemTest {
 protected:
  // What later calls create lazily and keep until the service stops.
  void SetUp() override {
    TypeSystemTest::SetUp();
    // Each getter named in the comment above is called here, so those types exist before any test
    // body runs and before any allocation sweep. A null one stops the test at once.
    for (const TDR* t : {&GetVoidTD(), &GetiL(), &GetfD(), &GetStringTD(), &GetSubStringTD()}) ASSERT_FALSE(t->IsNull());
  }
  // Reads an Int32 array back as plain values. At most eight elements are copied, which is more
  // than any array in these tests holds. copy_to reports in n how many elements it wrote, and the
  // vector is cut to that count, so an empty array gives an empty vector.
  static std::vector<int32_t> Values(const ArrayDataPtr& a) {
    std::vector<int32_t> out(8);
    int32_t n = 0;
    EXPECT_EQ(a.copy_to(kInt32, out.data(), 8, &n), 0);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // A String and fifteen arrays: 128 bytes.
  static TDR BigCluster() {
    TDWCluster c;
    c << GetStringTD();
    for (int32_t i = 0; i < 15; ++i) c << GetDbl1DTD();
    return c.CheckIn();
  }
};

TEST_F(KoDataPtrTest, SizeFollowsTheShape) {
  int32_t number = 4;
  UHandle none = nullptr;
  // A cluster's size is its number of fields, here three, not its byte size.
  DataValue cluster((TDWCluster() << GetiL() << GetfD() << GetStringTD()).CheckIn());
  // The array is filled through assign, so its size is the element count passed, 2.
  ArrayDataValue two(kInt32);
  const int32_t values[] = {1, 2};
  ASSERT_EQ(two.assign(kInt32, values, 2), 0);
  const struct {
    const char* name;
    KoDataPtr datum;
    int32_t size;
  } rows[] = {
      {"Int32", KoDataPtr(GetiL(), &number), 1},
      {"EmptyArray", KoDataPtr(GetDbl1DTD(), &none), 0},
      {"ArrayOfTwo", two, 2},
      {"ClusterOfThree", cluster, 3},
  };
  // SCOPED_TRACE tags any failure with the row's name, so a failing row can be told apart inside
  // the loop.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.datum.size(), row.size);
  }
}

TEST_F(KoDataPtrTest, InsertAndRemoveAcceptOnlyPositionsInside) {
  int32_t seven = 7;
  double real = 7;
  const struct {
    const char* name;
    bool insert;
    int32_t position;
    int32_t status;
    std::vector<int32_t> after;
  } rows[] = {
      {"InsertAtMinusOneAppends", true, -1, 0, {10, 20, 7}},
      {"InsertAtSizeAppends", true, 2, 0, {10, 20, 7}},
      {"InsertAtFront", true, 0, 0, {7, 10, 20}},
      {"InsertBeyondSize", true, 3, 1, {10, 20}},
      {"InsertAtMinusTwo", true, -2, 1, {10, 20}},
      {"RemoveFirst", false, 0, 0, {20}},
      {"RemoveLast", false, 1, 0, {10}},
      {"RemoveAtSize", false, 2, 1, {10, 20}},
      {"RemoveAtMinusOne", false, -1, 1, {10, 20}},
  };
  // Each row starts from a fresh array {10, 20} of size 2. For Insert the accepted positions are
  // -1 (append) and 0 through 2, where 2 also appends. For Remove they are 0 and 1. Any refused
  // position returns 1 and leaves the array as {10, 20}.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ArrayDataValue a(kInt32);
    const int32_t start[] = {10, 20};
    ASSERT_EQ(a.assign(kInt32, start, 2), 0);
    // The inserted datum wraps a local Int32 7, so a successful insert stores a copy of that value
    // in the array.
    EXPECT_EQ(row.insert ? a.Insert(KoDataPtr(GetiL(), &seven), row.position) : a.Remove(row.position), row.status);
    EXPECT_EQ(Values(a), row.after);
  }
  ArrayDataValue a(kInt32);
  // Position 0 is valid even for this empty array, so the refusal here comes only from the datum
  // being a double in an Int32 array.
  EXPECT_EQ(a.Insert(KoDataPtr(GetfD(), &real), 0), 1) << "data of another type";
}

// An element of the array itself is inserted: the block moves while it is read.
TEST_F(KoDataPtrTest, InsertTakesAValueFromTheArrayItself) {
  // Both this array and the string values are DataValue-owned, so the blocks are released when
  // they go out of scope.
  ArrayDataValue strings(TDRArray(1, GetStringTD()));
  for (const char* text : {"a", "b"}) {
    DataValue s(GetStringTD());
    ASSERT_EQ(s.SetString(std::string(text)), 0);
    ASSERT_EQ(strings.Insert(s, -1), 0);
  }
  // The source is element 0 itself, which lives in the block that Insert must grow and shift.
  // Starting from "a","b", each round puts another copy of "a" at the front: after four rounds the
  // array holds five "a" and one "b".
  for (int32_t round = 0; round < 4; ++round) ASSERT_EQ(strings.Insert(*strings.beginArray(), 0), 0);
  std::string text;
  for (ArrayDataIter it = strings.begin(); !(it == strings.end()); ++it) {
    std::string one;
    ASSERT_EQ((*it).GetString(&one), 0);
    text += one;
  }
  EXPECT_EQ(text, "aaaaab");
  EXPECT_EQ(strings.Remove(0), 0);
  // After the Remove, five elements are left. Shrinking to zero must release the array's handle
  // completely, not keep an empty block; the next line checks this.
  EXPECT_EQ(strings.resize(0), 0);
  EXPECT_EQ(strings.array_handle(), nullptr);
}

// New elements of fixed-size strings come with their own blocks, which insertion must not drop.
TEST_F(KoDataPtrTest, InsertIntoFixedSizeStringsLosesNoBlock) {
  // A string with a fixed bound of 4. The stored value "abcd" fills it exactly.
  const TDR fixed = TDRString(std::string_view(), vellum::bound::Fixed(4));
  ArrayDataValue strings(TDRArray(1, fixed));
  DataValue s(fixed);
  ASSERT_EQ(s.SetString(std::string("abcd")), 0);
  // The positions 0, 0 and 1 exercise insertion at the front twice and then in the middle, which
  // leaves three elements. The Remove then takes out a middle one, leaving two.
  for (int32_t position : {0, 0, 1}) ASSERT_EQ(strings.Insert(s, position), 0);
  EXPECT_EQ(strings.Remove(1), 0);
  EXPECT_EQ(strings.size(), 2);
}

TEST_F(KoDataPtrTest, ConversionsAndShapeMisuse) {
  double real = 1.5;
  KoDataPtr d(GetfD(), &real);
  DebugCapture capture;
  std::string text;
  // Asking a double for a string returns status 1 and writes a debug message, which DebugCapture
  // collects.
  EXPECT_EQ(d.GetString(&text), 1);
  EXPECT_TRUE(capture.Contains("KoDataPtr::GetString called on non-string datatype"));
  // A null destination is refused with 1 before any conversion is tried.
  EXPECT_EQ(d.GetTimeStamp(nullptr), 1);
  ATime128 t;
  EXPECT_EQ(d.GetTimeStamp(&t), 0);
  // 1.5 splits into a whole part of 1 and a half. The half shows as 1 << 63, which is half of
  // 2^64.
  EXPECT_EQ(t, (ATime128{uint64_t{1} << 63, 1}));
  // Setting a timestamp of 3 whole units through a double view stores 3.0, which reads back as
  // Int32 3.
  EXPECT_EQ(d.SetTimeStamp(ATime128{0, 3}), 0);
  EXPECT_EQ(d.GetInt32(), 3);
  EXPECT_EQ(d.SetInt32(-4), 0);
  // The datum views the caller's variable rather than a copy of it, so SetInt32 changes `real`
  // itself.
  EXPECT_EQ(real, -4.0);
}

TEST_F(KoDataPtrTest, VariantsAreFollowedToWhatTheyHold) {
  KoVariantPtr held(KoVariant::Create());
  int32_t number = 12;
  ASSERT_EQ(held->SetContents(&number, GetiL(), 0, 0, 0, 0, 0, nullptr), 0);
  // A variant-typed datum is a slot holding a KoVariant pointer, so each KoDataPtr below points at
  // one of these two slots.
  KoVariant* slots[] = {held.get(), nullptr};
  EXPECT_EQ(KoDataPtr(GetKoVariantTD(), &slots[0]).GetVariantDataPtr().GetInt32(), 12);
  const KoDataPtr none = KoDataPtr(GetKoVariantTD(), &slots[1]).GetVariantDataPtr();
  // A null variant pointer is followed to a void type with no data instead of failing.
  EXPECT_TRUE(none.type() == GetVoidTD() && none.data() == nullptr);
}

TEST_F(KoDataPtrTest, RunningOutOfMemoryLeavesNothingBehind) {
  const TDR type = BigCluster();
  // Below 128 bytes the datum lives inside the object, from 128 on in a block.
  for (const TDR& t : {TDR((TDWCluster() << GetStringTD() << GetfD()).CheckIn()), type}) {
    SCOPED_TRACE(t.DataSize());
    EXPECT_EQ(DataValue(t).IsInline(), t.DataSize() < 128);
    // The lambda returns its status so that the sweep can compare it with kStatusOutOfMemory. The
    // constructor's status is checked first, and only a fully built value gets its string set.
    SweepAllocationFailures(kStatusOutOfMemory, [&] {
      int32_t status = 0;
      DataValue value(t, &status);
      // The first field is the String in both clusters. Setting its text needs one more
      // allocation, which the sweep can also make fail.
      return status != 0 ? status : (*value.begin()).SetString(std::string("text"));
    });
  }
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    int32_t status = 0;
    // DeleteStandalone runs even when NewStandalone reported a failure, so that pairing must hold
    // on every path of the sweep.
    KoDataPtr p = KoDataPtr::NewStandalone(type, &status);
    p.DeleteStandalone();
    return status;
  });
  ArrayDataValue strings(TDRArray(1, GetStringTD()));
  DataValue s(GetStringTD());
  ASSERT_EQ(s.SetString(std::string("x")), 0);
  ASSERT_EQ(strings.Insert(s, 0), 0);
  // A failed insert is reported as 2, whatever its own status. A successful one is undone by
  // Remove(0). Either way the array should still hold exactly one element, and the last lambda
  // checks that after each run.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] { return strings.Insert(s, 0) != 0 ? 2 : strings.Remove(0); },
                          [&] { EXPECT_EQ(strings.size(), 1); });
}

}  // namespace
