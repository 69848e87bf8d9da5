// Measurement data: which flavors exist and are analog, the waveform's element, its type string
// (golden, and the old form with an element index), the 128-bit timestamp's flattened form, the
// compatibility rules, and the notation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/ATime128.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

// An empty subclass of TypeSystemTest, so each test shares its setup and teardown.
class TDMeasureDataTest : public TypeSystemTest {};

// Flattens one descriptor at the given version and copies the bytes of the handle before disposing
// of it.
std::vector<uint8_t> TypeString(const TDR& type, uint32_t version) {
  PersistTDData persist(version);
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(&persist, type, &h, nullptr), kStatusNoError);
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(*h), static_cast<const uint8_t*>(*h) + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

// Returns the load status so refused records can be expected.
int32_t Load(const std::vector<uint8_t>& bytes, uint32_t version, TDR* out) {
  PersistTDData persist(version);
  return UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), out, nullptr);
}

// Every flavor 0 to 22: a descriptor exists exactly for the named ones, and it is analog exactly
// when the flavor says so.
TEST_F(TDMeasureDataTest, FlavorsAndTheirKinds) {
  // IsMDTAnalogWaveformFlavor takes any uint16_t; 21 and 0xFFFF answer not analog.
  const struct {
    const char* name;
    uint16_t flavor;
    int32_t analog;
  } rows[] = {{"none", 0, 0}, {"old double", 1, 1}, {"int16", 2, 1}, {"double", 3, 1}, {"unused 4", 4, 0},
              {"single", 5, 1}, {"timestamp", 6, 0}, {"dynamic", 9, 0}, {"extended", 10, 1}, {"uInt64", 20, 1},
              {"beyond", 21, 0}, {"all bits", 0xFFFF, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsMDTAnalogWaveformFlavor(row.flavor), row.analog);
  }
  // Flavors 0, 4, 21 and 22 yield an empty descriptor and skip the remaining checks.
  for (int16_t flavor = 0; flavor <= 22; ++flavor) {
    SCOPED_TRACE(flavor);
    const TDRMeasureData type(flavor);
    const bool exists = flavor != 0 && flavor != 4 && flavor <= 20;
    ASSERT_EQ(static_cast<bool>(type), exists);
    if (!exists) continue;
    EXPECT_EQ(type.GetFlavor(), flavor);
    EXPECT_EQ(type.IsAnalogWaveform(), IsMDTAnalogWaveformFlavor(static_cast<uint16_t>(flavor)));
    // IsAnyWaveform must equal the OR of the three kinds.
    EXPECT_EQ(type.IsAnyWaveform(), type.IsAnalogWaveform() | type.IsDigitalTable() | type.IsDigitalWaveform());
    EXPECT_EQ(IsScalarType(type), 0);
  }
  // The old Float64 flavor also answers as a Float64 waveform, but the new flavor does not answer
  // as the old one.
  EXPECT_EQ(TDRMeasureData(kMDTFlavorOldFloat64Waveform).IsFloat64Waveform(), 1);
  EXPECT_EQ(TDRMeasureData(kMDTFlavorFloat64Waveform).IsOldFloat64Waveform(), 0);
}

TEST_F(TDMeasureDataTest, Float64WaveformElement) {
  const TDRMeasureData waveform(kMDTFlavorFloat64Waveform);
  // The waveform's element is wrapped as a cluster so its five elements can be read by index.
  const TDRCluster element(waveform.GetEltTD().GetImpPtr(), 1);
  ASSERT_TRUE(element);
  ASSERT_EQ(element.GetNumElts(), 5);
  const char* const names[] = {"t0", "dt", "Y", "error", "attributes"};
  for (int32_t i = 0; i < 5; ++i) {
    std::string name;
    EXPECT_EQ(element.GetEltTD(i).GetName(&name), kStatusNoError);
    EXPECT_EQ(name, names[i]);
  }
  EXPECT_EQ(element.GetEltTD(0).IsTimestamp(), 1);
  // Y is a one-dimensional array of Float64.
  EXPECT_EQ(TypeToInterpretedString(element.GetEltTD(2)), "[1,fD]");
  EXPECT_EQ(element.GetEltTD(3).IsErrorCluster(1), 1);
  EXPECT_EQ(element.GetEltTD(4).IsKoVariant(), 1);
  EXPECT_EQ(waveform.GetWaveformWave(), element.GetEltTD(2));
  // IgnoreMDTWrapper strips the waveform down to its element cluster.
  EXPECT_EQ(IgnoreMDTWrapper(waveform), TDR(element));
  // Packed, the datum is the element's: 16 + 8 + 8 + (1 + 4 + 8) + 8.
  EXPECT_EQ(waveform.DataSize(), 53);
}

// The record is the code and the flavor; before 0x08006128 the element cluster's index follows,
// and its records come first.
TEST_F(TDMeasureDataTest, TypeStrings) {
  const TDRMeasureData waveform(kMDTFlavorFloat64Waveform);
  const std::vector<uint8_t> bytes = TypeString(waveform, kPXAppVersion);
  EXPECT_EQ(HexBytes(bytes), "00 00 00 01 00 06 00 54 00 03 00 01 00 00");
  // 0x08006127 is one below the version at which the element index was dropped, so both layouts
  // are read back.
  for (const uint32_t version : {kPXAppVersion, uint32_t{0x08006127}}) {
    SCOPED_TRACE(version);
    TDR back;
    ASSERT_EQ(Load(TypeString(waveform, version), version, &back), kStatusNoError);
    EXPECT_EQ(back, TDR(waveform));
  }
  // Flavors 4 and 21 have no descriptor, as FlavorsAndTheirKinds shows. The old-form row names an
  // element index with no element records before it.
  const struct {
    const char* name;
    const char* hex;
    uint32_t version;
  } refused[] = {{"flavor 4", "00 00 00 01 00 06 00 54 00 04 00 01 00 00", kPXAppVersion},
                 {"flavor 21", "00 00 00 01 00 06 00 54 00 15 00 01 00 00", kPXAppVersion},
                 {"old, no element", "00 00 00 01 00 08 00 54 00 03 00 05 00 01 00 00", 0x08006127}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    TDR back;
    EXPECT_NE(Load(BytesFromHex(row.hex), row.version, &back), kStatusNoError);
    // A refused load leaves the output descriptor empty.
    EXPECT_FALSE(back);
  }
}

// Seconds then fraction, 64 bits each and big-endian; all 128 bits come back.
TEST_F(TDMeasureDataTest, TimestampData) {
  // ATime128 is initialised as {fraction, seconds}. {0x8000000000000000, 1} is 1.5 seconds and
  // flattens as seconds 1 then fraction 0x80….
  const struct {
    const char* name;
    ATime128 time;
    const char* hex;
  } rows[] = {
      {"epoch", {0, 0}, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"half past one second", {0x8000000000000000u, 1}, "00 00 00 00 00 00 00 01 80 00 00 00 00 00 00 00"},
      {"smallest step before", {~uint64_t{0}, -1}, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {"odd bits", {0x0123456789ABCDEFu, 0x7FEDCBA987654321}, "7F ED CB A9 87 65 43 21 01 23 45 67 89 AB CD EF"},
  };
  const TDR& type = GetAbsTimeTD();
  ASSERT_EQ(type.DataSize(), 16);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutputBuf out;
    KoDataWriter writer(&out, kPXAppVersion, nullptr, 0);
    ASSERT_EQ(writer.WriteData(type, &row.time, 1), kStatusNoError);
    EXPECT_EQ(HexBytes(out.Bytes()), row.hex);
    // The target starts as {1, 1}, so a read that wrote nothing would fail even the epoch row.
    ATime128 back{1, 1};
    InputBuf in(out.Data(), out.GetBytesWritten());
    KoDataReader reader(&in, kPXAppVersion, nullptr, nullptr, 0);
    ASSERT_EQ(reader.ReadData(type, &back, 1), kStatusNoError);
    EXPECT_EQ(back, row.time);
  }
  // A number is its seconds since the epoch, both ways.
  const double seconds = 1.5;
  ATime128 converted;
  ASSERT_EQ(GetfD().CopyDataConvert(type, &seconds, &converted, 0), kStatusNoError);
  // 1.5 converts to seconds 1 and a half fraction of 0x8000000000000000.
  EXPECT_EQ(converted, (ATime128{0x8000000000000000u, 1}));
  double back = 0;
  ASSERT_EQ(type.CopyDataConvert(GetfD(), &converted, &back, 0), kStatusNoError);
  EXPECT_EQ(back, seconds);
  // Neither conversion is lossless: timestamp to Float64, or old Float64 waveform into the new
  // one.
  EXPECT_FALSE(type.ConversionIsLossless(GetfD()) || TDR(TDRMeasureData(kMDTFlavorFloat64Waveform)).ConversionIsLossless(TDRMeasureData(kMDTFlavorOldFloat64Waveform)));
  // Ordered as times: the fraction is unsigned and below the seconds.
  const ATime128 earlier{~uint64_t{0}, -1};
  const ATime128 later{1, 0};
  EXPECT_LT(CompareDataTDR(type, &earlier, &later, 0, 0), 0);
  EXPECT_GT(CompareDataTDR(type, &later, &earlier, 0, 0), 0);
}

// Destination first, then source.
TEST_F(TDMeasureDataTest, Compatibility) {
  const TDR f64 = TDRMeasureData(kMDTFlavorFloat64Waveform);
  const TDR i32 = TDRMeasureData(kMDTFlavorInt32Waveform);
  const TDR time = GetAbsTimeTD();
  const TDR table = TDRMeasureData(kMDTFlavorDigitalTable);
  const TDR digital = TDRMeasureData(kMDTFlavorDigitalWaveform);
  const TDR dynamic = TDRMeasureData(kMDTFlavorBriskDynamic);
  const struct {
    const char* name;
    TDR dst;
    TDR src;
    int32_t flags;
    int32_t expected;
  } rows[] = {
      {"same flavor", f64, TDRMeasureData(kMDTFlavorFloat64Waveform), 0x2000, 0},
      {"two analog waveforms", f64, i32, 0, 0x10},
      {"two analog waveforms, their samples decide", f64, i32, 0x2000, GetDbl1DTD().CmpTD(GetLong1DTD(), 0x2000)},
      {"time into a number", GetfD(), time, 0, 0x100},
      {"number into a time", time, GetfD(), 0, 0x100},
      {"table into digital waveform", digital, table, 0, 0x10},
      {"table into digital waveform, refused", digital, table, 0x10000, 0x100},
      {"digital waveform into table", table, digital, 0x2000, 0x80010},
      {"waveform into a variant", GetKoVariantTD(), f64, 0x2000, 0x10},
      {"waveform into a variant, plainly", GetKoVariantTD(), f64, 0x40, 0x100},
      {"number into dynamic data", dynamic, GetfD(), 0, 0x10},
      {"dynamic data into a Boolean", GetBoolTD(), dynamic, 0x2000, 0x80010},
      {"dynamic data without scalars", dynamic, GetfD(), 0x200000, 0x100},
      {"time into its own element", TDRMeasureData(time.GetImpPtr(), 1).GetEltTD(), time, 0x20000, 0},
      {"waveform into a string", GetStringTD(), f64, 0, 0x100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // CmpTD is called on the destination with the source as its argument.
    EXPECT_EQ(row.dst.CmpTD(row.src, row.flags), row.expected);
  }
}

TEST_F(TDMeasureDataTest, Notation) {
  const struct {
    const char* text;
    const char* written;
    int16_t flavor;
  } rows[] = {{"MT", "MT", kMDTFlavorTimestamp}, {"MD", "MD", kMDTFlavorDigitalTable},
              {"WD", "WD", kMDTFlavorDigitalWaveform}, {"WfD", "WfD", kMDTFlavorFloat64Waveform},
              {"WuQ", "WuQ", kMDTFlavorUInt64Waveform}, {"W[1,cX]", "WcX", kMDTFlavorComplexExtWaveform}};
  // Each text parses to the flavor given. W[1,cX] is written back in the short form WcX.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const TDRMeasureData type(InterpretedStringToType(row.text).GetImpPtr(), 1);
    ASSERT_TRUE(type);
    EXPECT_EQ(type.GetFlavor(), row.flavor);
    EXPECT_EQ(TypeToInterpretedString(type), row.written);
  }
  // Each malformed text parses to an empty descriptor.
  for (const char* bad : {"M", "MX", "W", "W[2,fD]", "Wfxp", "WS"}) EXPECT_FALSE(InterpretedStringToType(bad)) << bad;
}

// Without a manager ToMDT says so and answers null; with one, the manager's object.
TEST_F(TDMeasureDataTest, MeasurementManager) {
  // The manager returns its own object for timestamp descriptors and null for any other.
  struct Manager final : IMDTManagerForVellum {
    IMDTBase object;
    IMDTBase* ToMDT(const TDR& type) override { return type.IsTimestamp() != 0 ? &object : nullptr; }
  } manager;
  {
    // Without a manager, ToMDT answers null and logs exactly one message.
    DebugCapture capture;
    EXPECT_EQ(TDRMeasureData(GetAbsTimeTD().GetImpPtr(), 1).ToMDT(), nullptr);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"MDTManager not initialized"});
  }
  SetMDTManagerInterface(&manager);
  EXPECT_EQ(TDRMeasureData(GetAbsTimeTD().GetImpPtr(), 1).ToMDT(), &manager.object);
  // Unregistered so later tests run without a manager.
  SetMDTManagerInterface(nullptr);
}

// Building a waveform and writing one for a version before timestamps: a failure leaves nothing.
TEST_F(TDMeasureDataTest, FailuresLeaveNothing) {
  (void)TDRMeasureData(kMDTFlavorComplexExtWaveform);  // the shared members, made once
  // A construction that yields an empty descriptor is reported as out of memory to the sweep.
  SweepAllocationFailures(kStatusOutOfMemory, [] {
    return TDRMeasureData(kMDTFlavorComplexExtWaveform) ? kStatusNoError : kStatusOutOfMemory;
  });
  const TDRMeasureData waveform(kMDTFlavorInt8Waveform);
  // A datum of the waveform type, for the writer to refuse.
  vellum::Value datum(waveform);
  OutputBuf out;
  KoDataWriter writer(&out, 0x07004034, nullptr, 0);
  DebugCapture capture;
  // Writing at version 0x07004034 is refused with kStatusNullHandle, and exactly the one message
  // shown is logged.
  EXPECT_EQ(writer.WriteData(waveform, datum.Data(), 1), kStatusNullHandle);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"TDMeasureDataImp::WriteDataForWaveformsBeforeTimestamps unimplemented"});
}

}  // namespace
