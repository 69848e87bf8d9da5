// The plain pointer kinds: CStr, PStr, Ptr and PtrTo: the copies refused for caller-owned strings
// and pointer copies.
#include "vellum/TDOtherHandles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDOtherTest = TypeSystemTest;

TEST_F(TDOtherTest, CallerOwnedStringsAreNeverCopiedPointersAre) {
  const char* text = "abc";
  const char* copy = nullptr;
  EXPECT_EQ(std::vector<int32_t>({TDRCStr().CopyData(&text, &copy, nullptr, 0), TDRPStr().CopyData(&text, &copy, nullptr, 0),
                                  TDRCStr().CopyDataConvert(TDRPStr(), &text, &copy, 0), TDRCStr().CmpTD(TDRCStr(U("named")), 0),
                                  TDRCStr().CmpTD(TDRPStr(), 0)}),
            std::vector<int32_t>({kStatusBadArgument, kStatusBadArgument, kStatusBadArgument, 0, 0x100}));
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(TDRCStr(U("c")) == TDWCStr(U("c")).CheckIn());
  copy = text;  // default data is the null pointer
  EXPECT_EQ(TDRCStr().InflateDefData(&copy, 0, 1, 0), kStatusNoError);
  EXPECT_EQ(copy, nullptr);

  int target = 0;
  void* src = &target;
  void* dst[3];
  std::memset(dst, 0xFF, sizeof dst);  // every byte of a copied pointer must arrive
  TDWPtrTo pointer;
  ASSERT_EQ(pointer.SetEltTD(TDWFloat64()), kStatusNoError);
  const TDR toDouble = pointer.CheckIn();
  EXPECT_EQ(std::vector<int32_t>({TDRPtr().CopyData(&src, &dst[0], nullptr, 0),
                                  TDRPtr().CopyDataConvert(TDRPtr(U("other")), &src, &dst[1], 0),
                                  toDouble.CopyData(&src, &dst[2], nullptr, 0), TDRPtr().CopyDataConvert(GetiQ(), &src, &copy, 0)}),
            std::vector<int32_t>({0, 0, 0, kStatusBadArgument}));
  EXPECT_TRUE(dst[0] == &target && dst[1] == &target && dst[2] == &target);
}

}  // namespace
