// Flattened data: the stored bytes of values of every kind, reading them back, and the refusals
// that keep short or hostile input from costing memory it does not pay for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/GoldenRows.h"
#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "runtime/PXNumbers.h"
#include "vellum/DataStreams.h"
#include "vellum.h"

namespace {

class KoDataFlattenTest : public TypeSystemTest {};

constexpr uint32_t kNow = 0x22308000;  // the running version

std::string Flatten(const TDR& type, const void* data, uint32_t version = kNow) {
  OutputBuf out;
  KoDataWriter writer(&out, version, nullptr, 0);
  const int32_t status = writer.WriteData(type, data, 1);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  EXPECT_EQ(type.FlatDataSize(&writer, data), out.GetBytesWritten());
  return HexBytes(out.Data(), out.GetBytesWritten());
}

int32_t Unflatten(const TDR& type, const std::string& hex, void* data, uint32_t version = kNow) {
  return vellum::UnflattenData(type, BytesFromHex(hex), data, version);
}

// Each value is read from its bytes and written again; every shorter prefix of the bytes fails
// without a leak.
TEST_F(KoDataFlattenTest, ValuesAtEveryVersionSwitch) {
  TDWArray boundedShorts(0, GetiW());
  ASSERT_EQ(boundedShorts.AddDim(2, 0), 0);
  const std::map<std::string, TDR> kBuilt = {{"bounded string 2", TDRString(nullptr, 2)},
                                             {"fixed string 5", TDRString(nullptr, vellum::bound::Fixed(5))},
                                             {"iW bounded 2", boundedShorts.CheckIn()}};
  for (const GoldenRow& row : ReadGoldenRows("data-values.txt", 5)) {
    SCOPED_TRACE(row.where);
    const auto built = kBuilt.find(row.fields[1]);
    const TDR type = built != kBuilt.end() ? built->second : InterpretedStringToType(row.fields[1]);
    const auto version = static_cast<uint32_t>(std::stoul(row.fields[2], nullptr, 16));
    const std::string& hex = row.fields[3];
    LiveBlockCheck blocks;
    vellum::Value value(type);
    ASSERT_EQ(Unflatten(type, hex, value.Data(), version), kStatusNoError);
    EXPECT_EQ(Flatten(type, value.Data(), version), row.fields[4] == "=" ? hex : row.fields[4]);
    const std::vector<uint8_t> bytes = BytesFromHex(hex);
    for (size_t n = 0; n < bytes.size(); ++n) {
      vellum::Value partial(type);
      InputBuf in(bytes.data(), n);
      KoDataReader reader(&in, version, nullptr, nullptr, 0);
      // Input that ends early (74), or a length the input left cannot hold (116).
      const int32_t status = reader.ReadData(type, partial.Data(), 1);
      EXPECT_TRUE(status == kStatusCorruptData || status == kStatusImplausibleData) << n << ": " << status;
    }
  }
}

TEST_F(KoDataFlattenTest, ExtendedValuesKeepEveryBit) {
  std::mt19937_64 random(0x9E3779B97F4A7C15ull);
  for (int i = 0; i < 2000; ++i) {
    uint8_t value[10];
    for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
    uint8_t read[10] = {};
    ASSERT_EQ(Unflatten(GetfX(), Flatten(GetfX(), value), read), kStatusNoError);
    ASSERT_EQ(std::memcmp(read, value, 10), 0) << i;
  }
}

TEST_F(KoDataFlattenTest, LengthsTheInputCannotHoldAreRefused) {
  const struct {
    const char* name;
    TDR type;
    const char* hex;
    int32_t status;
  } kRows[] = {
      {"String longer than the input", GetStringTD(), "00 30 00 00 61 62", kStatusImplausibleData},
      {"Negative string length", GetStringTD(), "FF FF FF FF", kStatusImplausibleData},
      {"Array longer than the input", TDRArray(1, GetfD()), "00 01 FF FF 00 00", kStatusImplausibleData},
      // Elements that flatten to nothing are bounded by what a read may allocate.
      {"Too many empty elements", TDRArray(1, TDRPtr()), "01 00 00 00", kStatusImplausibleData},
      {"Many empty elements", TDRArray(1, TDRPtr()), "00 00 10 00", kStatusNoError},
      {"Element count overflowing 64 bits", TDRArray(2, GetiB()), "7F FF FF FF 7F FF FF FF", kStatusImplausibleData},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    LiveBlockCheck blocks;
    vellum::Value value(row.type);
    EXPECT_EQ(Unflatten(row.type, row.hex, value.Data()), row.status);
    if (row.status != kStatusNoError) {
      EXPECT_EQ(Load<UHandle>(value.Data()), nullptr);
    }
  }
  // Valid long values are never refused: a 3 MiB string, above the read's fixed allowance, and a
  // million Int8 elements.
  std::vector<uint8_t> text(4 + (size_t{3} << 20), 'x');
  std::memcpy(text.data(), "\x00\x30\x00\x00", 4);
  vellum::Value string(GetStringTD());
  EXPECT_EQ(vellum::UnflattenData(GetStringTD(), text, string.Data(), kNow), kStatusNoError);
  EXPECT_EQ((*Load<LStrHandle>(string.Data()))->cnt, 3 << 20);
  std::vector<uint8_t> array(4 + 1000000, 7);
  std::memcpy(array.data(), "\x00\x0F\x42\x40", 4);
  vellum::Value million(TDRArray(1, GetiB()));
  EXPECT_EQ(vellum::UnflattenData(TDRArray(1, GetiB()), array, million.Data(), kNow), kStatusNoError);
}

TEST_F(KoDataFlattenTest, RandomValuesReadBackEqualAndWriteTheSameBytes) {
  uint32_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VELLUM_DATA_SEED")) seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
  std::printf("KoDataFlattenTest seed %u (set VELLUM_DATA_SEED to replay)\n", seed);
  RecordProperty("seed", static_cast<int>(seed));
  RandomTypes random(seed);
  // Bounded arrays are sound only where their room is preallocated.
  TDEnablePreAllocation(true);
  size_t bytesWritten = 0;
  for (int32_t round = 0; round < 2000; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    SetDSAlign(round % 2 == 0 ? 8 : 0);
    TDWCluster top;
    for (int32_t i = 0; i < 1 + random.Pick(4); ++i) top << random.Make(3);
    const TDR type = top.CheckIn();
    LiveBlockCheck blocks;
    vellum::Value value(type);
    random.Fill(type, static_cast<uint8_t*>(value.Data()));
    const std::string flat = Flatten(type, value.Data());
    vellum::Value back(type);
    ASSERT_EQ(Unflatten(type, flat, back.Data()), kStatusNoError) << flat;
    EXPECT_EQ(CompareDataTDR(type, value.Data(), back.Data(), 0, 0), 0) << flat;
    EXPECT_EQ(Flatten(type, back.Data()), flat);
    bytesWritten += flat.size() / 3;
  }
  SetDSAlign(0);
  TDEnablePreAllocation(false);
  EXPECT_GT(bytesWritten, 20000u) << "the values are too small to test much";
}

TEST_F(KoDataFlattenTest, AllocationFailuresDuringAReadLeaveNoLeak) {
  TDWCluster record;
  record << GetiL() << GetStringTD() << TDRArray(1, GetStringTD()) << TDRArray(2, GetfD());
  const TDR type = record.CheckIn();
  SweepAllocationFailures({kStatusReadAllocationFailed, kStatusCorruptData, kStatusOutOfMemory}, [&] {
    vellum::Value value(type);
    return Unflatten(type, "00 00 00 07 00 00 00 02 68 69 00 00 00 02 00 00 00 01 61 00 00 00 00 00 00 00 01 00 00 00 01 3F F0 00 00 00 00 00 00", value.Data());
  }, [] {});
}

}  // namespace
