// Data of the kinds that exist so far (numbers, Booleans, Void): sizes, alignment with and without
// SetDSAlign (other platforms lay out clusters and blocks in their own tests), default data,
// clearing, copying, the copy-with-conversion dispatch, verification with the rave procedure, and
// the answers of a null handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXNumbers.h"
#include "runtime/PXStrings.h"
#include "vellum/TDFlags.h"
#include "vellum.h"

namespace {

class TDDataManagerTest : public TypeSystemTest {
 protected:
  // SetDSAlign is process-wide: every test leaves it as the host found it.
  void TearDown() override {
    // Resets the process-wide SetDSAlign, which this fixture's tests change to 8, 2 and 1.
    SetDSAlign(0);
    TypeSystemTest::TearDown();
  }
};

// A platform whose extended values take 16 bytes.
class WideExtended final : public ITargetPlatformAlignment {
 public:
  int32_t MaxAlignment() const override { return 8; }
  int32_t AggregateAlignmentMode() const override { return 0; }
  int32_t PointerSize() const override { return 8; }
  int32_t IsBigEndian() const override { return 0; }
  // FloatExt (0x0B) takes 16 bytes and ComplexExt (0x0E) 32; every other code keeps its usual
  // NumSize.
  int32_t NumericSize(int32_t code) const override {
    return NumBaseCode(code) == 0x0B ? 16 : NumBaseCode(code) == 0x0E ? 32 : NumSize(code);
  }
};

struct LayoutCase {
  const char* name;
  // Type code passed to MakeDefaultTDRForTypeCode.
  int32_t code;
  int32_t size;
  // Natural alignment; Void's 0 is treated as 1 by RoundUp.
  int32_t alignment;
};

// Sizes and natural alignments; a complex value aligns like its component, FloatExt's ten bytes
// like two.
const LayoutCase kLayouts[] = {
    {"Void", 0x00, 0, 0},         {"Int8", 0x01, 1, 1},         {"Int16", 0x02, 2, 2},
    {"Int32", 0x03, 4, 4},        {"Int64", 0x04, 8, 8},        {"UInt8", 0x05, 1, 1},
    {"UInt16", 0x06, 2, 2},       {"UInt32", 0x07, 4, 4},       {"UInt64", 0x08, 8, 8},
    {"Float32", 0x09, 4, 4},      {"Float64", 0x0A, 8, 8},      {"FloatExt", 0x0B, 10, 2},
    {"Complex64", 0x0C, 8, 4},    {"Complex128", 0x0D, 16, 8},  {"ComplexExt", 0x0E, 20, 2},
    {"Boolean", 0x21, 1, 1},
};

TDR TypeOf(int32_t code) { return MakeDefaultTDRForTypeCode(code); }

int64_t RoundUp(int64_t offset, int64_t alignment) {
  // Alignments below 1 count as 1, so Void's 0 leaves every offset as it is.
  if (alignment < 1) alignment = 1;
  // Example: offset 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8; offset 8 stays 8.
  return (offset + alignment - 1) / alignment * alignment;
}

TEST_F(TDDataManagerTest, SizesAndAlignmentArePackedUntilSetDSAlign) {
  for (const int32_t dsAlign : {0, 8}) {
    SetDSAlign(dsAlign);
    for (const LayoutCase& c : kLayouts) {
      SCOPED_TRACE(std::string(c.name) + " with SetDSAlign " + std::to_string(dsAlign));
      const TDR type = TypeOf(c.code);
      EXPECT_EQ(type.DataSize(), c.size);
      EXPECT_EQ(type.GetAlignment(), c.alignment);
      for (int64_t offset = 0; offset < 20; ++offset) {
        // With SetDSAlign 0 data is packed and AlignDatum returns the offset unchanged; with 8
        // every offset rounds up to the type's natural alignment.
        EXPECT_EQ(type.AlignDatum(offset), dsAlign == 0 ? offset : RoundUp(offset, c.alignment)) << offset;
      }
    }
  }
  // A Boolean stored in two bytes aligns on 2, unlike the one-byte Boolean in the table.
  EXPECT_EQ(TDRBooleanU16().GetAlignment(), 2);
  // An absolute address is rounded the same way; a smaller setting caps the alignment.
  EXPECT_EQ(GetfD().AlignDatum(0x1001), 0x1008);
  TestPlatform four(4, 0, 4);
  EXPECT_EQ(GetfD().AlignDatum(0x1001, &four), 0x1004) << "a platform's largest alignment replaces the process's";
  // Sizes and alignments from the platform, capped by it.
  WideExtended wide;
  // Size and alignment are checked together through their sum under the wide platform.
  EXPECT_EQ(GetfX().DataSize(&wide) + GetfX().GetAlignment(&wide), 32);
  EXPECT_EQ(GetcX().DataSize(&wide), 32);
  // Offset 3 rounds to 8 for FloatExt under a platform whose largest alignment is 8.
  EXPECT_EQ(GetfX().AlignDatum(3, &wide), 8);
  SetDSAlign(2);
  // SetDSAlign 2 caps Float64's alignment at 2, so 5 rounds to 6; Int8 needs only 1, so 7 stays.
  EXPECT_EQ(GetfD().AlignDatum(5), 6);
  EXPECT_EQ(GetiB().AlignDatum(7), 7);
  SetDSAlign(1);
  EXPECT_EQ(GetfD().AlignDatum(5), 5);
}

// Default data, clearing and copying touch exactly one datum's bytes.
TEST_F(TDDataManagerTest, DefaultDataClearingAndCopyingTouchOneDatum) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const TDR type = TypeOf(c.code);
    uint8_t data[24];
    // True when the first n bytes are zero and the rest still hold the 0xA5 fill, so a write past
    // one datum fails the check.
    auto zeroed = [&](int32_t n) {
      for (int32_t i = 0; i < 24; ++i) {
        if (data[i] != (i < n ? 0 : 0xA5)) return false;
      }
      return true;
    };
    std::memset(data, 0xA5, sizeof data);
    // These argument combinations, and clearing with 0 below, are expected to leave the buffer
    // untouched.
    EXPECT_EQ(type.InflateDefData(data, 0, 0, 0), 0);
    EXPECT_EQ(type.InflateDefData(data, 1, 1, 0), 0);
    TDImpClearMemory(data, type, 0);
    EXPECT_TRUE(zeroed(0));
    // These arguments write default data, which is c.size zero bytes.
    EXPECT_EQ(type.InflateDefData(data, 0, 1, 0), 0);
    EXPECT_TRUE(zeroed(c.size));
    std::memset(data, 0xA5, sizeof data);
    EXPECT_EQ(type.ResetToDefaultData(data), 0);
    EXPECT_TRUE(zeroed(c.size));
    std::memset(data, 0xA5, sizeof data);
    TDImpClearMemory(data, type, 1);
    EXPECT_TRUE(zeroed(c.size));
    std::memset(data, 0xA5, sizeof data);
    // For plain numeric data, deflating, shrinking and verifying all return 0 without writing a
    // byte.
    EXPECT_EQ(type.DeflateData(data, data + sizeof data, 1, NormalHandleAllocator()), 0);
    EXPECT_EQ(type.ShrinkData(data, data + sizeof data, 0, NormalHandleAllocator()), 0);
    EXPECT_EQ(type.VerifyData(data, nullptr), 0);
    EXPECT_EQ(type.FlatDataShape(), kDataShapePlain);
    EXPECT_TRUE(zeroed(0));
    for (const int32_t flags : {0, 7, -1}) {
      uint8_t src[24];
      for (int i = 0; i < 24; ++i) src[i] = static_cast<uint8_t>(i + 1);
      std::memset(data, 0xA5, sizeof data);
      // For each flags value, including -1, exactly c.size bytes are copied and the rest keep
      // 0xA5.
      EXPECT_EQ(type.CopyData(src, data, nullptr, flags), 0);
      for (int i = 0; i < 24; ++i) EXPECT_EQ(data[i], i < c.size ? src[i] : 0xA5) << i << " flags " << flags;
    }
  }
}

TEST_F(TDDataManagerTest, BooleansConvertOnlyToThemselves) {
  DebugCapture capture;
  const uint8_t yes = 1;
  uint8_t out[2] = {0x55, 0x55};
  EXPECT_EQ(GetBoolTD().CopyDataConvert(GetBoolTD(), &yes, out, 0), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_TRUE(capture.Texts().empty());
  out[0] = 0x55;
  // BooleanU16, Int32 and the reverse Int32 into Boolean are each refused with 1, and out stays
  // untouched.
  EXPECT_EQ(GetBoolTD().CopyDataConvert(TDRBooleanU16(), &yes, out, 0), 1);
  EXPECT_EQ(GetBoolTD().CopyDataConvert(GetiL(), &yes, out, 0), 1);
  EXPECT_EQ(GetiL().CopyDataConvert(GetBoolTD(), out, out, 0), 1);
  EXPECT_EQ(capture.Texts().size(), 3u) << "each refusal is reported";
  EXPECT_EQ(out[0], 0x55);
}

TEST_F(TDDataManagerTest, NullHandleAnswers) {
  const TDR none;
  uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // A null handle answers 0 for size and alignment, returns the offset 5 unchanged, reports plain
  // shapes and gives fixed codes for the data calls.
  EXPECT_EQ(std::vector<int64_t>({none.DataSize(), none.GetAlignment(), none.AlignDatum(5), none.DataShape(),
                                  none.FlatDataShape(), none.InflateDefData(data, 0, 1, 0), none.ResetToDefaultData(data),
                                  none.VerifyData(data, nullptr), none.DeflateData(data, data + 8, 1, NormalHandleAllocator()),
                                  none.ShrinkData(data, data + 8, 0, NormalHandleAllocator())}),
            std::vector<int64_t>({0, 0, 5, kDataShapePlain, kDataShapePlain, 1, 42, 0x100000, 0, 0}));
  EXPECT_FALSE(none.ConversionIsLossless(GetiL()));
  // Clearing through a null handle leaves all eight bytes at 9.
  TDImpClearMemory(data, none, 1);
  for (uint8_t byte : data) EXPECT_EQ(byte, 9);
  // Null data is refused before anything is touched.
  EXPECT_EQ(GetiL().InflateDefData(nullptr, 0, 1, 0), 1);
  EXPECT_EQ(GetiL().ResetToDefaultData(nullptr), 1);
  // Null data with a real type is tolerated and touches no memory.
  TDImpClearMemory(nullptr, GetiL(), 1);
}

int32_t gRaveStatus = 0;
// Copies gRaveStatus into the verifier's status, so the test chooses which answer verification
// gets.
void RecordingRave(void*, void*, int32_t& status, int32_t) { status = gRaveStatus; }

TEST_F(TDDataManagerTest, DamageIsReportedUnlessTheRaveProcedureAcceptsIt) {
  LStrHandle text = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("abc", &text), kStatusNoError);
  (*text)->cnt = 4;  // one byte more than the handle holds
  DebugCapture capture;
  // Without a rave procedure the damaged string is reported once and VerifyData returns 1.
  SetTDRaveProc(nullptr);
  EXPECT_EQ(GetStringTD().VerifyData(&text, nullptr), 1);
  EXPECT_EQ(capture.Texts().size(), 1u);
  capture.Clear();
  gRaveStatus = 0;
  SetTDRaveProc(&RecordingRave);
  // A rave procedure that answers 0 makes VerifyData return 0 and silences the report.
  EXPECT_EQ(GetStringTD().VerifyData(&text, nullptr), 0);
  EXPECT_TRUE(capture.Texts().empty());
  SetTDRaveProc(nullptr);
  (*text)->cnt = 3;
  // The count is put back to the three bytes the handle holds before it is disposed.
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

}  // namespace
