// What one read of flattened data may cost: the budget at the edges of each kind of cost, the
// writer refusing what a reader would refuse, and the JSON view giving every 80-bit value back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "JsonView.h"
#include "runtime/MoveBytes.h"
#include "support/RandomTypes.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class ReadBudgetTest : public TypeSystemTest {};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (const uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  return bytes;
}

// A variable array of one bounded array of `capacity` Int32: its element's block is preallocated
// whatever the stream holds, so four bytes of input ask for 4 x capacity bytes of memory.
TDR ArrayOfBounded(int32_t capacity) {
  TDWArray inner(0, GetiL());
  EXPECT_EQ(inner.AddDim(capacity), kStatusNoError);
  TDWArray outer(0, inner.CheckIn());
  EXPECT_EQ(outer.AddDim(vellum::bound::kVariable), kStatusNoError);
  return outer.CheckIn();
}

TEST_F(ReadBudgetTest, EachCostStopsAtItsEdge) {
  // 8 bytes of input: 8 x 8 + 2^20 elements; 4 bytes: 64 x 4 + 2^20 bytes of memory.
  const uint32_t elements = 8 * 8 + (1u << 20);
  const TDR pointers = InterpretedStringToType("[1,*]");
  const auto pointerHeader = static_cast<uint32_t>(InterpretedStringToType("*").AlignDatum(4));
  const uint32_t pointersThatFit = (64 * 4 + (1u << 20) - pointerHeader) / 8;
  const TDR bounded = ArrayOfBounded(1 << 28);
  struct Row {
    const char* name;
    TDR type;
    std::vector<uint8_t> bytes;
    int32_t status;
  } rows[] = {
      {"elements that take no input: the last accepted", InterpretedStringToType("[1,[1,v]]"), Words({1, elements - 1}), 0},
      {"elements that take no input: the first refused", InterpretedStringToType("[1,[1,v]]"), Words({1, elements}), 116},
      {"empty clusters count alike", InterpretedStringToType("[1,[1,{}]]"), Words({1, elements}), 116},
      {"memory of elements without input: the last accepted", pointers, Words({pointersThatFit}), 0},
      {"memory of elements without input: the first refused", pointers, Words({pointersThatFit + 1}), 116},
      {"preallocated elements cost their blocks", bounded, Words({1, 0}), 116},
      {"a million and one voids read back", InterpretedStringToType("[1#,1048577,v]"), Words({1048577}), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vellum::Value value(row.type);
    ASSERT_EQ(value.Status(), 0);
    EXPECT_EQ(vellum::UnflattenData(row.bytes, &value), row.status);
    if (row.status != 0) {
      EXPECT_NE(vellum::LastRefusal().find("budget of"), std::string::npos) << vellum::LastRefusal();
    }
  }
  // What no reader within its budget could read back is refused when written.
  std::vector<uint8_t> flat;
  EXPECT_EQ(vellum::FlattenData(vellum::Value(InterpretedStringToType("[1#,2000000,v]")), &flat), 116);
  EXPECT_TRUE(flat.empty());
}

TEST_F(ReadBudgetTest, TrustedReadersMayLiftTheBudget) {
  const TDR type = InterpretedStringToType("[1,[1,v]]");
  const std::vector<uint8_t> bytes = Words({1, 4u << 20});
  vellum::Value value(type);
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, vellum::CurrentVersion(), nullptr, nullptr, 0);
  reader.SetBudget(ReadBudget::Unlimited());
  EXPECT_EQ(reader.ReadData(type, value.Data(), 1), kStatusNoError);
}

// Values of random types beside arrays of elements that take no input, sized up to twice the
// budget: whatever the writer accepts reads back to the same bytes, and what it refuses is 116.
TEST_F(ReadBudgetTest, EverythingWrittenReadsBack) {
  const uint32_t seed = PropertySeed();
  RandomTypes random(seed);
  // Bounded arrays are sound only where their room is preallocated.
  TDEnablePreAllocation(true);
  const TDR voids = InterpretedStringToType("[1,v]");
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed) + " round " + std::to_string(round));
    TDWCluster top;
    top << random.Make(2) << voids << InterpretedStringToType("[1,*]");
    const TDRCluster type = top.CheckIn();
    vellum::Value value(type);
    random.Fill(type.GetEltTD(0), static_cast<uint8_t*>(type.GetEltPtr(0, value.Data())));
    for (int32_t e = 1; e <= 2; ++e) {
      // A packed cluster holds its handles unaligned: moved in and out by bytes.
      void* slot = type.GetEltPtr(e, value.Data());
      auto h = Load<UHandle>(slot);
      ASSERT_EQ(vellum::As<TDRArray>(type.GetEltTD(e)).SetArraySize(&h, random.Pick(1 << 21)), 0);
      Store(slot, h);
    }
    std::vector<uint8_t> flat;
    const int32_t written = vellum::FlattenData(value, &flat);
    ASSERT_TRUE(written == 0 || written == 116) << written;
    if (written != 0) continue;
    vellum::Value back(type);
    ASSERT_EQ(vellum::UnflattenData(flat, &back), 0) << vellum::LastRefusal();
    std::vector<uint8_t> again;
    ASSERT_EQ(vellum::FlattenData(back, &again), 0);
    EXPECT_EQ(again, flat);
  }
  TDEnablePreAllocation(false);
}

// Every class of 80-bit pattern, canonical or not (unnormals, pseudo-denormals, NaNs with a sign
// or a payload), comes back from its JSON with all its bits.
TEST_F(ReadBudgetTest, EveryExtendedPatternComesBackFromJson) {
  std::mt19937_64 random(5);
  const uint16_t exponents[] = {0, 1, 0x3FFF, 0x7FFE, 0x7FFF};
  for (const uint16_t exponent : exponents) {
    for (const uint64_t top : {uint64_t{0}, uint64_t{1} << 63, uint64_t{3} << 62}) {
      for (int i = 0; i < 200; ++i) {
        uint8_t ten[16] = {};
        const uint64_t significand = (random() >> 2) | top;
        const auto word = static_cast<uint16_t>(((random() & 1) << 15) | exponent);
        std::memcpy(ten, &significand, 8);
        std::memcpy(ten + 8, &word, 2);
        uint8_t back[16] = {};
        const JsonValue shown = DataToJson(GetfX(), ten, false);
        JsonToData(GetfX(), JsonValue::parse(shown.dump()), back);
        ASSERT_EQ(std::memcmp(ten, back, 10), 0) << shown.dump();
      }
    }
  }
}

}  // namespace
