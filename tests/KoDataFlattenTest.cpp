// Flattened data: the stored bytes of values of every kind, reading them back, and the refusals
// that keep short or hostile input from costing memory it does not pay for.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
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
// without a leak. Random values (below) walk every bit pattern of the numbers.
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

TEST_F(KoDataFlattenTest, LengthsTheInputCannotHoldAreRefused) {
  for (const GoldenRow& row : ReadGoldenRows("data-lengths.txt", 4)) {
    SCOPED_TRACE(row.where);
    const TDR type = InterpretedStringToType(row.fields[1]);
    LiveBlockCheck blocks;
    vellum::Value value(type);
    EXPECT_EQ(Unflatten(type, row.fields[2], value.Data()), std::stoi(row.fields[3]));
    if (row.fields[3] != "0") {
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
  const uint32_t seed = PropertySeed();
  RandomTypes random(seed);
  // Bounded arrays are sound only where their room is preallocated.
  TDEnablePreAllocation(true);
  size_t bytesWritten = 0;
  for (int32_t round = 0; round < 2000; ++round) {
    SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed) + " round " + std::to_string(round));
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
