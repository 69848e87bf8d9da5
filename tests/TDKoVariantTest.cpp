// Data of the variant type: flattened inside other data (golden bytes, old streams), the
// compatibility of variants with other kinds, and conversion into and out of variants.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "support/TestDatum.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class TDKoVariantTest : public TypeSystemTest {
 protected:
  // A slot of the variant type, released with the test.
  struct Slot {
    KoVariant* v = nullptr;
    ~Slot() { (void)GetKoVariantTD().ResetToDefaultData(&v); }
  };

  static std::vector<uint8_t> Write(const TDR& type, const void* data, uint32_t version) {
    OutputBuf out;
    KoDataWriter writer(&out, version, nullptr, 0);
    EXPECT_EQ(writer.WriteData(type, data, 1), kStatusNoError);
    EXPECT_EQ(type.FlatDataSize(&writer, data), out.GetBytesWritten());
    return out.Bytes();
  }
};

// A cluster {Int32, variant}: the variant is flattened in place; streams older than 0x06002055
// hold four zero words instead, which only the host's reader can read.
TEST_F(TDKoVariantTest, VariantsInsideData) {
  TDWCluster cluster;
  ASSERT_EQ(cluster.AppendEltTD(GetiL()) + cluster.AppendEltTD(GetKoVariantTD()), kStatusNoError);
  const TDR type = cluster.CheckIn();
  // Packed: no alignment is set for data.
  uint8_t datum[12] = {};
  ASSERT_EQ(type.DataSize(), static_cast<int32_t>(sizeof datum));
  Store<int32_t>(datum, 7);
  int32_t five = 5;
  KoVariant* held = KoVariant::Create();
  ASSERT_EQ(held->SetContents(&five, GetiL(), 0, 0, 0, 0, 0, nullptr) + held->SetAttribute("u", &five, GetiL(), nullptr, 0),
            kStatusNoError);
  const struct {
    const char* name;
    bool empty;
    uint32_t version;
    const char* hex;
  } rows[] = {
      {"Int32 5 with an attribute", false, kPXAppVersion,
       "00 00 00 07 22 30 80 00 00 00 00 01 00 05 00 03 00 00 01 00 00 00 00 00 05 00 00 00 01 00 00 00 01 75 "
       "22 30 80 00 00 00 00 01 00 05 00 03 00 00 01 00 00 00 00 00 05 00 00 00 00"},
      {"the empty variant", true, kPXAppVersion, "00 00 00 07 22 30 80 00 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00"},
      {"before variants had content", false, 0x06002054,
       "00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Store<KoVariant*>(datum + 4, row.empty ? nullptr : held);
    EXPECT_EQ(HexBytes(Write(type, datum, row.version)), row.hex);
    if (row.version < 0x06002055) continue;
    std::vector<uint8_t> back(sizeof datum);
    ASSERT_EQ(type.InflateDefData(back.data(), 0, 1, 0), kStatusNoError);
    const std::vector<uint8_t> bytes = BytesFromHex(row.hex);
    InputBuf in(bytes.data(), bytes.size());
    KoDataReader reader(&in, row.version, nullptr, nullptr, 0);
    ASSERT_EQ(reader.ReadData(type, back.data(), 1), kStatusNoError);
    EXPECT_EQ(CompareDataTDR(type, datum, back.data(), 0, 1), 0);
    EXPECT_EQ(Load<KoVariant*>(back.data() + 4) == nullptr, row.empty);
    type.DeflateData(back.data(), back.data() + back.size(), 1, NormalHandleAllocator());
  }
  held->Release();

  const std::vector<uint8_t> old(16, 0);
  const auto readOld = [&old] {
    Slot slot;
    slot.v = KoVariant::Create();
    InputBuf in(old.data(), old.size());
    KoDataReader reader(&in, 0x06002054, nullptr, nullptr, 0);
    const int32_t status = reader.ReadData(GetKoVariantTD(), &slot.v, 1);
    return std::make_pair(status, slot.v == nullptr);
  };
  EXPECT_EQ(readOld(), std::make_pair(kStatusNullHandle, false));
  SetOleVariantUnFlattenDataProc([](KoDataReader* r, void*) { return r->Skip(16); });
  EXPECT_EQ(readOld(), std::make_pair(kStatusNoError, true));
  SetOleVariantUnFlattenDataProc(nullptr);
}

// The variant is the destination that takes any kind (a conversion on request); reading a
// variant as another kind is a difference only when asked for.
TEST_F(TDKoVariantTest, CompatibilityWithOtherKinds) {
  const TDR& variant = GetKoVariantTD();
  const struct {
    const char* name;
    const TDR& destination;
    const TDR& source;
    int32_t flags;
    bool coerce;
    int32_t bits;
  } rows[] = {
      {"variant from variant", variant, variant, 0x6000, false, 0},
      {"variant from Int32", variant, GetiL(), 0, false, kCmpIncompatible},
      {"variant from Int32, reporting loss", variant, GetiL(), kCmpFlagReportLoss, false, kCmpNeedsConversion},
      {"Int32 from variant", GetiL(), variant, kCmpFlagReportLoss, false, kCmpIncompatible},
      {"Int32 from variant, on request", GetiL(), variant, 0x6000, false, kCmpMayLoseInformation | kCmpNeedsConversion},
      {"Int32 from variant, coerced", GetiL(), variant, 0, true, kCmpIncompatible},
      {"Int32 from variant, coerced, reporting loss", GetiL(), variant, kCmpFlagReportLoss, true,
       kCmpMayLoseInformation | kCmpNeedsConversion},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TDCoerceFromKoVariant(row.coerce);
    EXPECT_EQ(row.destination.CmpTD(row.source, row.flags), row.bits);
  }
  TDCoerceFromKoVariant(false);
}

// Into a variant and back out: numbers convert on the way out, other kinds are refused with 91
// and the caller's data reset; a variant into a variant is a copy.
TEST_F(TDKoVariantTest, ConversionIntoAndOutOfVariants) {
  const TDR& variant = GetKoVariantTD();
  Slot slot, copy;
  int32_t seven = 7;
  ASSERT_EQ(GetiL().CopyDataConvert(variant, &seven, &slot.v, 0), kStatusNoError);
  ASSERT_NE(slot.v, nullptr);
  EXPECT_EQ(slot.v->GetType(), GetiL());
  double real = 0;
  EXPECT_EQ(variant.CopyDataConvert(GetfD(), &slot.v, &real, 0), kStatusNoError);
  EXPECT_EQ(real, 7.0);
  Path path = nullptr;
  EXPECT_EQ(variant.CopyDataConvert(GetPathTD(), &slot.v, &path, 0), kStatusIncompatibleType);
  GetPathTD().DeflateData(&path, &path + 1, 1, NormalHandleAllocator());
  EXPECT_EQ(variant.CopyDataConvert(variant, &slot.v, &copy.v, 0), kStatusNoError);
  ASSERT_NE(copy.v, slot.v);
  EXPECT_EQ(KoVariant::Compare(*copy.v, *slot.v, false, 0, 1), 0);
  // The empty variant converted into a variant leaves the slot empty.
  KoVariant* none = nullptr;
  EXPECT_EQ(variant.CopyData(&none, &copy.v, nullptr, 0), kStatusNoError);
  EXPECT_EQ(copy.v, nullptr);
}

}  // namespace
