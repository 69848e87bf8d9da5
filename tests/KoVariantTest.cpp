// Variants: emptiness with attributes, attribute order, the hash, golden flattened bytes, a
// property round trip, refused input and running out of memory.
#include "vellum/KoVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class KoVariantTest : public TypeSystemTest {
 protected:
  // Flattens into a memory buffer. The returned byte count must equal what the buffer received,
  // and the writer must end without error.
  static std::vector<uint8_t> Flat(const KoVariant& v, uint32_t version = kPXAppVersion) {
    OutputBuf out;
    KoDataWriter writer(&out, version, nullptr, 0);
    const int32_t written = v.Flatten(&writer, 0);
    EXPECT_EQ(written, static_cast<int32_t>(out.GetBytesWritten()));
    EXPECT_EQ(writer.GetError(), kStatusNoError);
    return out.Bytes();
  }
  // Unflattens with no byte-order helper. On success all input must be consumed. On failure the
  // reader's error must equal the status returned.
  static int32_t Read(const std::vector<uint8_t>& bytes, KoVariant* v, uint32_t version = kPXAppVersion) {
    InputBuf in(bytes.data(), bytes.size());
    KoDataReader reader(&in, version, nullptr, nullptr, 0);
    const int32_t status = v->UnFlatten(&reader, 0);
    EXPECT_EQ(reader.GetError(), status);
    EXPECT_EQ(status == kStatusNoError ? reader.BytesLeft() : 0u, 0u);
    return status;
  }
  // Stores text as the contents, or as the named attribute. The handle is disposed right after, so
  // later reads rely on the variant holding its own string.
  static int32_t SetString(KoVariant* v, const std::string& text, const char* attribute = nullptr) {
    LStrHandle h = nullptr;
    EXPECT_EQ(StringUtils::ToLStr(text, &h), kStatusNoError);
    const int32_t status = attribute != nullptr ? v->SetAttribute(attribute, &h, GetStringTD(), nullptr, 0)
                                                : v->SetContents(&h, GetStringTD(), 1, 0, 0, 0, 0, nullptr);
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
    return status;
  }
};

TEST_F(KoVariantTest, AttributesMakeAVoidVariantNonEmptyAndSurviveSetToEmpty) {
  KoVariant v;
  EXPECT_TRUE(v.IsEmpty());
  int32_t five = 5, back = 0;
  ASSERT_EQ(v.SetAttribute("n", &five, GetiL(), nullptr, 0), kStatusNoError);
  EXPECT_FALSE(v.IsEmpty());
  ASSERT_EQ(SetString(&v, "text"), kStatusNoError);
  // SetToEmpty clears only the contents: the type becomes void and the attribute "n" is kept.
  ASSERT_EQ(v.SetToEmpty(), kStatusNoError);
  EXPECT_EQ(v.GetType(), GetVoidTD());
  EXPECT_EQ(v.GetAttributeCount(), 1);
  EXPECT_EQ(v.GetAttribute("n", &back, GetiL(), 0), kStatusNoError);
  EXPECT_EQ(back, 5);
  EXPECT_EQ(v.GetAttribute("m", &back, GetiL(), 0), kStatusAttributeNotFound);
  // Asking for the Int32 attribute as a String is refused as incompatible.
  EXPECT_EQ(v.GetAttribute("n", nullptr, GetStringTD(), 0), kStatusIncompatibleType);
  // Copying from the attribute's variant takes its Int32 5 and drops v's own attributes. 0 + 5 + 0
  // adds up to 5 only if the status is 0, the value is 5 and no attribute is left.
  ASSERT_EQ(v.SetContents(*v.FindAttribute("n")->second, 0, nullptr, 0), kStatusNoError);
  EXPECT_EQ(v.GetContents(&back, GetiL(), 0, 0, 0) + back + v.GetAttributeCount(), 5);
}

TEST_F(KoVariantTest, AttributesOrderUpperCaseFirstAndANameBeforeItsExtensions) {
  KoVariant v;
  int32_t replaced = -1, zero = 0;
  // Each attribute holds its own name as a string. The repeated "a" replaces the earlier one,
  // leaving five names.
  for (const char* name : {"b", "ab", "B", "a", "A", "a"}) ASSERT_EQ(SetString(&v, name, name), kStatusNoError);
  ASSERT_EQ(v.SetAttribute("a", &zero, GetiL(), &replaced, 0), kStatusNoError);
  // The last argument reports that an existing attribute was replaced.
  EXPECT_EQ(replaced, 1);
  std::string order;
  for (int32_t i = 1; i <= v.GetAttributeCount(); ++i) order += std::string(v.GetIndAttribute(i)->first) + " ";
  EXPECT_EQ(order, "A B a ab b ");
  EXPECT_EQ(v.SetAttribute("", &zero, GetiL(), nullptr, 0), kStatusBadArgument);
}

TEST_F(KoVariantTest, HashOfAStringAndOrderByAttributeName) {
  KoVariant ab;
  ASSERT_EQ(SetString(&ab, "ab"), kStatusNoError);
  EXPECT_EQ(ab.ComputeHashValue(), 0xA0u);
  KoVariant x(ab), y(ab);
  int32_t one = 1;
  ASSERT_EQ(x.SetAttribute("x", &one, GetiL(), nullptr, 0), kStatusNoError);
  ASSERT_EQ(y.SetAttribute("y", &one, GetiL(), nullptr, 0), kStatusNoError);
  // x and y hold the same string and differ only by attribute name, so "x" before "y" makes x
  // compare lower. ab, with no attributes, is below x.
  EXPECT_LT(KoVariant::Compare(x, y, false, 0, 1), 0);
  EXPECT_LT(KoVariant::Compare(ab, x, false, 0, 1), 0);
  // x differs from ab only by one attribute, and its hash is 0xA0 shifted left by one and xored
  // with 1, giving 0x141.
  EXPECT_EQ(x.ComputeHashValue(), (0xA0u << 1) ^ 1u);
}

// A substring points into someone else's data: the variant keeps a String of its own, named
// like the substring's type. Storing the same type again reuses the block; null data resets it.
TEST_F(KoVariantTest, SubstringsAreStoredAsStringsAndBlocksAreReused) {
  const uint8_t text[] = "hello";
  SubStringRec sub{text, 4, 1};
  KoVariant v;
  // The substring is taken into a String of the variant's own, whose type carries the substring
  // type's name "label".
  ASSERT_EQ(v.SetContents(&sub, TDRSubString("label", vellum::bound::kVariable), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
  std::string name;
  EXPECT_EQ(v.GetType().GetTypeCode(), static_cast<int16_t>(TypeCode::String));
  EXPECT_EQ(v.GetType().GetName(&name), kStatusNoError);
  EXPECT_EQ(name, "label");
  EXPECT_EQ(v.ComputeHashValue(), 0x260u);  // "hell": the substring's four bytes
  int32_t n = 7;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
  const void* block = v.GetData();
  n = 8;
  ASSERT_EQ(v.SetContents(&n, GetiL(), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
  // Storing another Int32 reuses the same block rather than allocating a new one.
  EXPECT_EQ(v.GetData(), block);
  ASSERT_EQ(v.SetContents(nullptr, GetiL(), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
  EXPECT_EQ(v.GetData(), block);
  // Null data keeps the block and resets the value in it to 0.
  EXPECT_EQ(Load<int32_t>(block), 0);
}

// Before 0x08002184 the header is the variant's length; descriptors then belong to the host.
TEST_F(KoVariantTest, GoldenBytes) {
  // For older versions, the descriptor is written and read as a single type-code byte. Both hooks
  // are cleared at the end so that later tests see none.
  SetWriteOldTDProc([](KoDataWriter* w, const TDR& type) { return static_cast<uint32_t>(w->WriteU8(static_cast<uint8_t>(type.GetTypeCode()))); });
  SetReadOldTDProc([](KoDataReader* r) { uint8_t code = 0; r->ReadU8(&code); return MakeDefaultTDRForTypeCode(code); });
  KoVariant empty, five;
  int32_t value = 5;
  ASSERT_EQ(five.SetContents(&value, GetiL(), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
  ASSERT_EQ(five.SetAttribute("u", &value, GetiL(), nullptr, 0), kStatusNoError);
  const struct {
    const char* name;
    const KoVariant& v;
    uint32_t version;
    const char* hex;
  } rows[] = {
      {"empty, current", empty, kPXAppVersion, "22 30 80 00 00 00 00 01 00 04 00 00 00 01 00 00 00 00 00 00"},
      {"empty, length header", empty, 0x08002183, "00 00 00 09 00 00 00 00 00"},
      {"Int32 5 with one attribute", five, kPXAppVersion,
       "22 30 80 00 00 00 00 01 00 05 00 03 00 00 01 00 00 00 00 00 05 00 00 00 01 00 00 00 01 75 "
       "22 30 80 00 00 00 00 01 00 05 00 03 00 00 01 00 00 00 00 00 05 00 00 00 00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HexBytes(Flat(row.v, row.version)), row.hex);
    KoVariant back;
    ASSERT_EQ(Read(BytesFromHex(row.hex), &back, row.version), kStatusNoError);
    // Reading back the golden bytes must give a variant equal to the one flattened.
    EXPECT_EQ(KoVariant::Compare(back, row.v, false, 0, 1), 0);
  }
  SetWriteOldTDProc(nullptr);
  SetReadOldTDProc(nullptr);
}

// Random types of every common shape (variants among them), with random attributes that hold
// attributes of their own.
TEST_F(KoVariantTest, RandomVariantsRoundTrip) {
  // The seed goes into the trace, so a failing run can be repeated by setting VELLUM_TEST_SEED.
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  RandomTypes random(seed);
  for (int32_t i = 0; i < 2000; ++i) {
    (void)random.Make(2);  // more types for the variants to hold
    uint8_t slot[sizeof(KoVariant*)] = {};
    // FillVariant writes a KoVariant pointer into the raw slot. KoVariantPtr then owns it and
    // frees it after each round.
    random.FillVariant(slot);
    const KoVariantPtr v(Load<KoVariant*>(slot));
    KoVariant back;
    const std::vector<uint8_t> bytes = Flat(*v);
    ASSERT_EQ(Read(bytes, &back), kStatusNoError);
    ASSERT_EQ(KoVariantIsSameAs(v.get(), &back), 1) << HexBytes(bytes);
    // Flattening the read-back copy must give identical bytes, not just an equal variant.
    ASSERT_EQ(Flat(back), bytes);
  }
}

// Input that nests too deep or promises more than it holds is refused; the variant keeps its
// attributes and is left void.
TEST_F(KoVariantTest, RefusedInput) {
  const std::string empty = HexBytes(Flat(KoVariant()));
  // Each byte takes three characters in this hex text, so cutting 12 drops the last four bytes
  // (the attribute count) and the space before them.
  const std::string header = empty.substr(0, empty.size() - 12);  // without the attribute count
  std::string deep;
  // Each of the 300 rounds nests one more variant as a single attribute, which is deeper than the
  // 256 levels allowed.
  for (int32_t i = 0; i < 300; ++i) deep += header + " 00 00 00 01 00 00 00 01 61 ";
  const struct {
    const char* name;
    std::string hex;
    int32_t status;
  } rows[] = {
      {"nested deeper than 256 variants", deep + empty, kStatusCorruptData},
      {"a count beyond the input", header + " 7F FF FF FF", kStatusCorruptData},
      {"a negative count", header + " FF FF FF FF", kStatusImplausibleData},
      {"a name beyond the input", header + " 00 00 00 01 7F FF FF F0 " + empty, kStatusCorruptData},
      {"two unnamed attributes", header + " 00 00 00 02 00 00 00 00 " + empty + " 00 00 00 00 " + empty, kStatusImplausibleData},
      {"a newer version", "FF 00 00 00" + empty.substr(11), kStatusTooNew},
      {"a length below 4", "00 00 00 03" + empty.substr(11), kStatusCorruptData},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KoVariant v;
    // Each row starts with the attribute "kept" and a String as contents.
    ASSERT_EQ(SetString(&v, "kept", "kept") + SetString(&v, "datum"), kStatusNoError);
    EXPECT_EQ(Read(BytesFromHex(row.hex), &v), row.status);
    EXPECT_TRUE(v.HasAttribute("kept"));
    EXPECT_EQ(v.GetType(), GetVoidTD());
  }
}

TEST_F(KoVariantTest, RunningOutOfMemory) {
  KoVariant source;
  ASSERT_EQ(SetString(&source, "datum"), kStatusNoError);
  ASSERT_EQ(SetString(&source, "one", "a"), kStatusNoError);
  // Attribute "b" holds a copy of source, which at this point has the attribute "a", so copying
  // source copies nested attributes too.
  ASSERT_EQ(source.SetAttribute("b", source, nullptr, 0), kStatusNoError);
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    KoVariant copy;
    return copy.SetContents(source, 0, nullptr, 0);
  });
  const std::vector<uint8_t> bytes = Flat(source);
  // Reading a string reports its failed allocation as 1156.
  SweepAllocationFailures({kStatusOutOfMemory, kStatusReadAllocationFailed}, [&] {
    KoVariant back;
    return Read(bytes, &back);
  }, [] {});
}

}  // namespace
