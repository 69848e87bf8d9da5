// The plain pointer kinds: CStr, PStr, Ptr and PtrTo: kinds, layout, the copies refused for
// caller-owned strings, pointer copies, their factories and the absence of shared defaults.
#include "vellum/TDOtherHandles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum/TypeManagerHooks.h"
#include "vellum.h"

namespace {

using TDOtherTest = TypeSystemTest;

TEST_F(TDOtherTest, Kinds) {
  const struct { const char* name; TDR type; int16_t code; int32_t (TD::*predicate)() const; DataShapes shape; } kCases[] = {
      {"CStr", TDRCStr(), 0x34, &TD::IsCStr, kDataShapeStringLike}, {"PStr", TDRPStr(), 0x35, &TD::IsPStr, kDataShapeStringLike},
      {"Ptr", TDRPtr(), 0x80, &TD::IsPtr, kDataShapePlain},          {"PtrTo", TDRPtrTo(), 0x83, &TD::IsPtrTo, kDataShapePlain}};
  TestPlatform platform(4, 0, 4);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::vector<int32_t>({c.type.GetTypeCode(), (c.type.*c.predicate)(), c.type.IsStringBase(), c.type.DataSize(),
                                    c.type.GetAlignment(), c.type.DataSize(&platform), c.type.DataShape()}),
              std::vector<int32_t>({c.code, 1, 0, 8, 8, 4, c.shape}));
    EXPECT_EQ(ToString(c.type), "?");
    int32_t status = -1;  // read back from type strings through their factories; no shared default
    EXPECT_EQ(TD(GetTypeFactory(c.code)->CreateTD(nullptr, static_cast<uint16_t>(c.code), &status), 1).GetTypeCode() + status, c.code);
    EXPECT_FALSE(MakeDefaultTDRForTypeCode(c.code));
  }
  EXPECT_TRUE(TDRCStr(U("c")) == TDWCStr(U("c")).CheckIn());
  EXPECT_TRUE(vellum::As<TDRPtr>(TDRCStr()).IsNull());
}

TEST_F(TDOtherTest, CallerOwnedStringsAreNeverCopiedPointersAre) {
  const char* text = "abc";
  const char* copy = nullptr;
  EXPECT_EQ(std::vector<int32_t>({TDRCStr().CopyData(&text, &copy, nullptr, 0), TDRPStr().CopyData(&text, &copy, nullptr, 0),
                                  TDRCStr().CopyDataConvert(TDRPStr(), &text, &copy, 0), TDRCStr().CmpTD(TDRCStr(U("named")), 0),
                                  TDRCStr().CmpTD(TDRPStr(), 0)}),
            std::vector<int32_t>({kStatusBadArgument, kStatusBadArgument, kStatusBadArgument, 0, 0x100}));
  EXPECT_EQ(copy, nullptr);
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
