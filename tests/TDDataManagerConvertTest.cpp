// The copy and conversion entry points: the answers for null arguments, the dispatch to the
// source's converter, lossless conversion, the class-data comparison and the probe context slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDDataManagerConvertTest = TypeSystemTest;

TEST_F(TDDataManagerConvertTest, NullArgumentsAndTheSourceFamilyDecides) {
  int32_t a = 1, b = 2;
  // Null data pointers give kStatusBadArgument before a null type is looked at: a null destination
  // type with null source data is reported as a bad argument, while with real data it is a null
  // handle; b stays 2 through all refusals, then CopyData sets it to 1 and returns 0.
  EXPECT_EQ(std::vector<int32_t>({GetiL().CopyData(nullptr, &b, nullptr, 0), GetiL().CopyData(&a, nullptr, nullptr, 0),
                                  TDR().CopyData(&a, &b, nullptr, 0),
                                  GetiL().CopyDataConvert(GetiL(), nullptr, &b, 0), GetiL().CopyDataConvert(GetiL(), &a, nullptr, 0),
                                  GetiL().CopyDataConvert(TDR(), &a, &b, 0), TDR().CopyDataConvert(GetiL(), &a, &b, 0),
                                  GetiL().CopyDataConvert(TDR(), nullptr, &b, 0),
                                  TDWInt32().CopyDataConvert(TDR(), &a, &b, 0), b, GetiL().CopyData(&a, &b, nullptr, 0), b}),
            std::vector<int32_t>({kStatusBadArgument, kStatusBadArgument, kStatusNullHandle, kStatusBadArgument, kStatusBadArgument,
                                  kStatusNullHandle, kStatusNullHandle, kStatusBadArgument, kStatusNullHandle, 2, 0, 1}));
  // No kind of this library takes charge as a destination, so the source's family decides, and
  // each direction of a refused pair is refused in the source's own words.
  const struct { const char* name; TDR from, to; std::string message; } kCases[] = {
      {"Path into String", GetPathTD(), GetStringTD(), "CopyDataConvert:  destination is not a path!"},
      {"String into Path", GetStringTD(), GetPathTD(), "CopyDataConvert tcDst=0x00000032, tcSrc=0x00000030"},
      {"Void into Float64", GetVoidTD(), GetfD(), "CopyDataConvert tcDst=0x0000000a, tcSrc=0x00000000"},
      {"Cluster into Float64", GetClust0TD(), GetfD(), "CopyDataConvert:  destination is not a cluster!"}};
  // Each refusal returns kStatusBadArgument, leaves dst at 0 and writes exactly one debug message,
  // the source family's own text.
  for (const auto& c : kCases) {
    DebugCapture capture;
    uint64_t src = 0, dst = 0;
    EXPECT_EQ(c.from.CopyDataConvert(c.to, &src, &dst, 0), kStatusBadArgument) << c.name;
    EXPECT_EQ(dst, 0u) << c.name;
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{c.message}) << c.name;
  }
}

TEST_F(TDDataManagerConvertTest, LosslessClassDataAndProbeContext) {
  const struct { const char* name; TDR from, to; bool lossless; } kCases[] = {
      {"Int32 into Int32", GetiL(), GetiL(), true},       {"Boolean into Boolean", GetBoolTD(), GetBoolTD(), true},
      {"Boolean into Int8", GetBoolTD(), GetiB(), false}, {"String into String", GetStringTD(), GetStringTD(), true},
      {"Void into Void", GetVoidTD(), GetVoidTD(), true}, {"Path into String", GetPathTD(), GetStringTD(), false},
      {"null", GetiL(), TDR(), false},                    {"from null", TDR(), GetiL(), false}};
  // A null type on either side is never lossless, and Boolean into Int8 is refused even though
  // both hold one byte.
  for (const auto& c : kCases) EXPECT_EQ(c.from.ConversionIsLossless(c.to), c.lossless) << c.name;

  const int32_t value = 3;
  TDR found = GetiB();
  // For Int32 the call succeeds and leaves `found` as it was, still Int8.
  EXPECT_EQ(GetiL().CompareClassData(0, &value, GetiL(), &found), kStatusNoError);
  EXPECT_TRUE(found == GetiB());
  EXPECT_EQ(TDR().CompareClassData(0, &value, GetiL(), &found), kStatusNullHandle);
  int marker = 0;
  // The marker's address serves only as a pointer to compare; it is never read as a context.
  const auto* context = reinterpret_cast<const KoContext*>(&marker);
  SetCopyDataConvertSourceContextForProbe(context);
  EXPECT_EQ(GetCopyDataConvertSourceContextForProbe(), context);
  // The slot is reset to null, so later tests see no leftover context.
  SetCopyDataConvertSourceContextForProbe(nullptr);
  EXPECT_EQ(GetCopyDataConvertSourceContextForProbe(), nullptr);
}

}  // namespace
