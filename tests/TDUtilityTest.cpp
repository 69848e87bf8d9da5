// Type utilities: the scalar test, view removal, the context walk and the value text.
#include "vellum/TDUtility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDUtilityTest = TypeSystemTest;

TEST_F(TDUtilityTest, ScalarsViewsAndContext) {
  TDWRepeatedBlock repeated;
  EXPECT_EQ(repeated.SetEltTD(GetiL()), kStatusNoError);
  // Only the plain Int32 is scalar. A cluster and a repeated block of Int32 both report 0, so a
  // container never counts as scalar.
  EXPECT_EQ(std::vector<int32_t>({IsScalarType(GetiL()), IsScalarType(GetClust0TD()), IsScalarType(repeated.CheckIn())}),
            std::vector<int32_t>({1, 0, 0}));
  // Removing the view turns a substring named "s" with bound 5 into a string with the same name
  // and bound. A type that is no view comes back unchanged.
  EXPECT_TRUE(TDRFromSubType(TDRSubString(U("s"), 5)) == TDRString(U("s"), 5));
  EXPECT_TRUE(TDRFromSubType(GetiL()) == GetiL());

  int marker = 0;
  const auto* context = reinterpret_cast<const KoContext*>(&marker);
  TDWTag tag;
  tag.SetContextRecursive(context);
  TDWCluster holder;
  holder << GetiL() << tag;
  // The context set on the tag is found through the cluster that holds it. A context-free type and
  // a null descriptor both give nullptr.
  EXPECT_EQ(TDRGetContextIfAvailable(holder.CheckIn()), context);
  EXPECT_EQ(TDRGetContextIfAvailable(GetiL()), nullptr);
  EXPECT_EQ(TDRGetContextIfAvailable(TDR()), nullptr);
}

TEST_F(TDUtilityTest, ValueText) {
  const struct { const char* name; TDR type; uint64_t bits; const char* text; } kCases[] = {
      {"Int8", GetiB(), 0xFB, "-5"},          {"UInt8", GetuB(), 200, "200"},
      {"Int16", GetiW(), 0x8000, "-32768"},   {"UInt32", GetuL(), 0xFFFFFFFF, "4294967295"},
      {"Int64", GetiQ(), ~uint64_t{0}, "-1"}, {"UInt64", GetuQ(), ~uint64_t{0}, "18446744073709551615"},
      {"Float64", GetfD(), 0x3FB999999999999A, "0.1"}, {"Float32", GetfS(), 0x3EAAAAAB, "0.333333"},
      {"Boolean", GetBoolTD(), 1, "1"},       {"Boolean false", GetBoolTD(), 0, "0"},
      {"String", GetStringTD(), 0, "?"},      {"cluster", GetClust0TD(), 0, "?"},
  };
  // Each case reads the bits in the type's width. For Int8 the low byte 0xFB read as signed gives
  // -5. Strings and clusters have no value text and print a question mark.
  for (const auto& c : kCases) EXPECT_EQ(ValueToString(c.type, &c.bits), c.text) << c.name;
  const uint64_t zero = 0;
  // A null descriptor and a null data pointer both print NULL.
  EXPECT_EQ(ValueToString(TDR(), &zero), "NULL");
  EXPECT_EQ(ValueToString(GetiL(), nullptr), "NULL");
}

}  // namespace
