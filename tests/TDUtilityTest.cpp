// Type utilities: the scalar test, view removal, the context walk and the value text.
#include "vellum/TDUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDUtilityTest = TypeSystemTest;

TEST_F(TDUtilityTest, ScalarsViewsAndContext) {
  TDWCluster cluster;
  cluster << GetiL();
  TDWRepeatedBlock repeated;
  EXPECT_EQ(repeated.SetEltTD(GetiL()), kStatusNoError);
  const struct {
    const char* name;
    TDR type;
    int32_t scalar;
  } kCases[] = {{"Int32", GetiL(), 1}, {"String", GetStringTD(), 1}, {"block", TDRBlock(), 1}, {"Boolean", GetBoolTD(), 1},
                {"cluster", cluster.CheckIn(), 0}, {"empty cluster", GetClust0TD(), 0},
                {"repeated block", repeated.CheckIn(), 0}};
  for (const auto& c : kCases) EXPECT_EQ(IsScalarType(c.type), c.scalar) << c.name;

  const TDRSubString bounded(U("s"), 5);
  EXPECT_TRUE(TDRFromSubType(bounded) == TDRString(U("s"), 5));
  EXPECT_TRUE(TDRFromSubType(GetSubStringTD()) == GetStringTD());
  EXPECT_TRUE(TDRFromSubType(GetiL()) == GetiL());
  EXPECT_FALSE(TDRFromSubType(TDR()));
  EXPECT_TRUE(IgnoreMDTWrapper(GetiL()) == GetiL());

  int marker = 0;
  const auto* context = reinterpret_cast<const KoContext*>(&marker);
  TDWTag tag;
  tag.SetContextRecursive(context);
  TDWCluster holder;
  holder << GetiL() << tag;
  EXPECT_EQ(TDRGetContextIfAvailable(holder.CheckIn()), context);
  EXPECT_EQ(TDRGetContextIfAvailable(GetiL()), nullptr);
  EXPECT_EQ(TDRGetContextIfAvailable(TDR()), nullptr);
}

TEST_F(TDUtilityTest, ValueText) {
  double tenth = 0.1;
  uint64_t tenthBits = 0;
  std::memcpy(&tenthBits, &tenth, 8);
  float third = 1.0f / 3.0f;
  uint32_t thirdBits = 0;
  std::memcpy(&thirdBits, &third, 4);
  const struct { const char* name; TDR type; uint64_t bits; const char* text; } kCases[] = {
      {"Int8", GetiB(), 0xFB, "-5"},          {"UInt8", GetuB(), 200, "200"},
      {"Int16", GetiW(), 0x8000, "-32768"},   {"UInt32", GetuL(), 0xFFFFFFFF, "4294967295"},
      {"Int64", GetiQ(), ~uint64_t{0}, "-1"}, {"UInt64", GetuQ(), ~uint64_t{0}, "18446744073709551615"},
      {"Float64", GetfD(), tenthBits, "0.1"}, {"Float32", GetfS(), thirdBits, "0.333333"},
      {"Boolean", GetBoolTD(), 1, "1"},       {"Boolean false", GetBoolTD(), 0, "0"},
      {"String", GetStringTD(), 0, "?"},      {"cluster", GetClust0TD(), 0, "?"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ValueToString(c.type, &c.bits), c.text) << c.name;
  const uint64_t zero = 0;
  EXPECT_EQ(ValueToString(TDR(), &zero), "NULL");
  EXPECT_EQ(ValueToString(GetiL(), nullptr), "NULL");
}

}  // namespace
