// Flex data packets: golden bytes, random round trips through a variant, the reader's refusals,
// the variant's flex-data interface and running out of memory.
#include "vellum/FlexData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/MoveBytes.h"
#include "runtime/PXStrings.h"
#include "support/RandomTypes.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class FlexDataTest : public TypeSystemTest {};

// Hex text of exactly the blob's GetSize bytes.
std::string PacketHex(IQXBlob& blob) { return HexBytes(blob.GetPtr(), static_cast<size_t>(blob.GetSize())); }

// Flattens the type, the data, or both, according to the two flags; data is passed by the address
// of its pointer, and a failing status is flagged while the hex is still returned.
std::string Packet(const TDR& type, void* data, bool withType = true, bool withData = true) {
  CQXLBlob blob;
  EXPECT_EQ(FlattenToVIFlexData(&blob, &type, &data, withType, withData, false), 0);
  return PacketHex(blob);
}

// The packet the variant itself writes through GetFlexDataStr.
std::string VariantPacket(KoVariant& v) {
  CQXLBlob blob;
  EXPECT_EQ(v.GetFlexDataStr(&blob), 0);
  return PacketHex(blob);
}

// Packets are in the machine's order: these goldens are for a little-endian one.
TEST_F(FlexDataTest, GoldenPackets) {
  // Rows are collected and compared in one loop at the end, so each mismatch is reported with its
  // name.
  struct Row {
    const char* name;
    std::string expected;
    std::string actual;
  };
  std::vector<Row> rows;
  {
    int32_t five = 5;
    rows.push_back({"Int32", "0a 00 00 00 00 03 05 00 00 00", Packet(GetiL(), &five)});
  }
  {
    vellum::Value text(GetStringTD());
    LStrHandle h = nullptr;
    ASSERT_EQ(StringUtils::ToLStr("abc", &h), 0);
    Store(text.Data(), h);
    rows.push_back({"string, padded to even", "0e 00 00 00 00 09 03 00 00 00 61 62 63 00", Packet(GetStringTD(), text.Data())});
    // withData false: only the type description is written.
    rows.push_back({"string description only", "06 00 00 00 00 09", Packet(GetStringTD(), text.Data(), true, false)});
  }
  {
    TDWCluster builder;
    builder << GetiW() << GetStringTD();
    const TDRCluster cluster = builder.CheckIn();
    vellum::Value value(cluster);
    Store<int16_t>(value.Data(), 7);
    LStrHandle h = nullptr;
    ASSERT_EQ(StringUtils::ToLStr("hi", &h), 0);
    // The string sits at the offset the cluster reports for element 1, not at a hand-computed one.
    Store(static_cast<uint8_t*>(value.Data()) + cluster.GetEltOffset(1), h);
    rows.push_back({"cluster {Int16, String}",
                    "1c 00 00 00 01 08 02 00 06 00 00 00 00 02 06 00 00 00 00 09 07 00 02 00 00 00 68 69",
                    Packet(cluster, value.Data())});
    // withType false: only the cluster's data is written.
    rows.push_back({"cluster data only", "0c 00 00 00 07 00 02 00 00 00 68 69", Packet(cluster, value.Data(), false, true)});
  }
  {
    KoVariantPtr v(KoVariant::Create());
    int32_t one = 1;
    ASSERT_EQ(v->SetAttribute("a", &one, GetiL(), nullptr, 0), 0);
    rows.push_back({"empty variant with one attribute",
                    "2a 00 00 00 02 09 24 00 00 00 05 03 00 00 00 00 02 40 18 00 00 00 03 40 0c 00 00 00 00 09 01 00 00 00 61 00 "
                    "00 03 01 00 00 00",
                    VariantPacket(*v)});
  }
  {
    // The waveform's mark: a constant 52-byte attribute record ahead of the waveform's cluster.
    const TDRMeasureData waveform(kMDTFlavorFloat64Waveform);
    // Only the description is flattened; no data pointer is needed.
    const std::string packet = Packet(waveform, nullptr, true, false);
    // In the hex text each byte takes 3 characters, so substr(12, 52 * 3 − 1) is bytes 4 to 55
    // without the trailing space.
    rows.push_back({"waveform mark",
                    "02 40 32 00 00 00 03 40 12 00 00 00 00 09 07 00 00 00 5f 51 58 5f 4d 44 54 00 01 08 02 00 06 00 00 00 00 09 "
                    "06 00 00 00 00 02 03 00 00 00 4d 44 54 00 03 00",
                    packet.substr(12, 52 * 3 - 1)});
  }
  {
    uint8_t bits[16] = {};
    // With 3 integer bits out of 8, 5 bits are fraction: 1.5 × 2^5 = 48 = 0x30.
    Store<uint64_t>(bits, 0x30);  // 1.5 in 3.5 fixed point, no status
    const TDRFixedPoint fxp(0, 8, 3, 5);
    rows.push_back({"fixed point, default range", "10 00 00 00 02 08 00 00 08 00 03 00 00 00 30 00",
                    Packet(fxp, bits)});
  }
  {
    // A slice travels as the array it shows: here every other element of {1, 2, 3, 4}.
    const int32_t numbers[] = {1, 2, 3, 4};
    // The slice holds only elements 1 and 3 of the array it points into.
    NDimensionalSubArray<1> slice{const_cast<int32_t*>(numbers), {{2, 8}}};
    rows.push_back({"subarray", "1a 00 00 00 00 08 01 00 06 00 00 00 00 03 02 00 00 00 01 00 00 00 03 00 00 00",
                    Packet(TDRArray(1, GetiL()).ConvertToSubArray(), &slice)});
  }
  // Both sides go through HexBytes, so the spacing and letter case of the golden text do not
  // matter.
  for (const Row& row : rows) EXPECT_EQ(row.actual, HexBytes(BytesFromHex(row.expected))) << row.name;
}

// A fixed-point type of random sign and lengths, sometimes with a narrower range or a status.
TDR RandomFixedPoint(std::mt19937& pick) {
  // The word length is 1 to 64, and the integer word length is −20 to 59, so it can be negative or
  // larger than the word length; the last argument is their difference, for example 8 − 3 = 5.
  const auto wl = static_cast<uint16_t>(1 + pick() % 64);
  const auto iwl = static_cast<int16_t>(static_cast<int32_t>(pick() % 80) - 20);
  const int32_t isSigned = static_cast<int32_t>(pick() % 2);
  TDWFixedPoint fxp(isSigned, wl, iwl, static_cast<int16_t>(wl - iwl));
  // About one type in three gets a range whose maximum is the default maximum's bits shifted right
  // by one, with the default minimum and delta kept.
  if (pick() % 3 == 0) {
    const vellum::FXP max = TDRFixedPoint(isSigned, wl, iwl, static_cast<int16_t>(wl - iwl)).ActualRangeMax();
    const vellum::FXP half(max.bits() >> 1, static_cast<int>(wl), iwl, isSigned != 0);
    EXPECT_EQ(fxp.SetRangeAndDelta(TDRFixedPoint(isSigned, wl, iwl, static_cast<int16_t>(wl - iwl)).ActualRangeMin(), half,
                                   TDRFixedPoint(isSigned, wl, iwl, static_cast<int16_t>(wl - iwl)).ActualDelta(), nullptr),
              0);
  }
  // An overflow status is allocated about half the time.
  EXPECT_EQ(fxp.SetAllocateOverflowStatus(pick() % 2 == 0), 0);
  return fxp.CheckIn();
}

// Random types and values through a variant's flex string: reading gives an equal variant, whose
// packet is the same bytes again.
TEST_F(FlexDataTest, RandomValuesRoundTripThroughAVariant) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  RandomTypes random(seed);
  // Turned off again at the end, so the setting does not carry over into later tests.
  TDEnablePreAllocation(true);  // bounded arrays get their elements only where their room is preallocated
  int32_t compared = 0;
  std::mt19937 pick(seed);
  for (int round = 0; round < 1500; ++round) {
    // Every fifth round a fixed-point number: the random types make none.
    const bool fixed = round % 5 == 0;
    const TDR type = fixed ? RandomFixedPoint(pick) : random.Make(3);
    vellum::Value value(type);
    if (fixed) {
      const TDRFixedPoint fxp(type.GetImpPtr(), 1);
      // Two 32-bit draws make one 64-bit pattern: one shifted into the high word, the other ORed
      // into the low word.
      fxp.SetValue(value.Data(), vellum::FXP(static_cast<uint64_t>(pick()) << 32 | pick(), static_cast<int>(fxp.WordLength()),
                                             fxp.IntegerWordLength(), fxp.IsSigned() != 0));
      if (fxp.OverflowStatusAllocated()) fxp.SetOverflowStatus(value.Data(), pick() % 2 == 0);
    } else {
      random.Fill(type, static_cast<uint8_t*>(value.Data()));
    }
    KoVariantPtr v(KoVariant::Create());
    ASSERT_EQ(v->SetContents(value.Data(), type, 0, 0, 0, 0, 0, nullptr), 0);
    CQXLBlob blob;
    // Any non-zero status means the type has no packet item, so the round ends after the status is
    // checked.
    const int32_t written = v->GetFlexDataStr(&blob);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + TypeToInterpretedString(type));
    if (written != 0) {
      // Blocks and repeated blocks have no item of their own.
      EXPECT_EQ(written, 42);
      continue;
    }
    KoVariantPtr back(KoVariant::Create());
    ASSERT_EQ(back->SetFlexDataStr(&blob), 0);
    // Writing the value that was read back must give exactly the packet it was read from.
    EXPECT_EQ(VariantPacket(*back), PacketHex(blob));
    if (fixed) {
      EXPECT_EQ(back->GetType().IsSameAs(type), 1) << "fixed point comes back as itself";
    }
    // Kinds the packet names exactly come back as themselves, with the same value (a variant
    // inside may hold an enumeration, which comes back as its number).
    if (back->GetType().IsSameAs(type) != 0 && type.ContainsVariantAsData() == 0) {
      ++compared;
      EXPECT_EQ(KoVariant::Compare(*v, *back, true, 0, 1), 0);
    }
  }
  TDEnablePreAllocation(false);
  // More than 100 of the 1500 rounds must reach the value comparison, so the type filter cannot
  // quietly skip them all.
  EXPECT_GT(compared, 100);
}

// Each row: a packet that must be refused with 42 (or 1 for the length word), and the message.
TEST_F(FlexDataTest, ReaderRefusesDamagedPackets) {
  struct Row {
    const char* name;
    std::string hex;
    int32_t status;
    const char* message;
  };
  const Row rows[] = {
      {"length beyond the bytes", "40 00 00 00 00 03 05 00 00 00", 1, "does not fit"},
      {"length below its own word", "02 00 00 00", 1, "does not fit"},
      {"Int32 cut short", "08 00 00 00 00 03 05 00", 42, "ends inside an item"},
      {"string longer than the packet", "0e 00 00 00 00 09 ff 00 00 00 61 62 63 00", 42, "ends inside an item"},
      {"rank too large", "10 00 00 00 00 08 20 00 06 00 00 00 00 03 00 00", 42, "KoVariantUnFlattenHelper: nDims too large."},
      {"array sizes beyond the packet", "16 00 00 00 00 08 01 00 06 00 00 00 00 03 ff ff ff 7f 00 00 00 00", 42, "larger than its packet"},
      {"unknown tag", "06 00 00 00 07 09", 42, "Can't handle other special types."},
      {"fixed point iwl beyond 16 bits", "10 00 00 00 02 08 00 00 08 00 00 00 01 00 00 00", 42,
       "integer word length which doesn't fit in 16 bits.  Value: 65536"},
      {"fixed point word length 0", "10 00 00 00 02 08 00 00 00 00 03 00 00 00 00 00", 42,
       "invalid word length (0) or integer word length (3)."},
      {"variant form longer than it says", "10 00 00 00 02 09 0c 00 00 00 05 03 00 00 00 00", 42, "ends inside an item"},
      {"variant form with bytes left over", "12 00 00 00 02 09 0c 00 00 00 05 03 00 00 00 00 00 00", 42,
       "screwed up on a variant!!!"},
      {"element description length wrong", "12 00 00 00 00 08 01 00 08 00 00 00 00 03 00 00 00 00", 42, "length does not match"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = BytesFromHex(row.hex);
    // A fresh capture for each row, so one row's message cannot satisfy another.
    DebugCapture capture;
    TDR type;
    void* data = nullptr;
    EXPECT_EQ(UnflattenFromVIFlexData(bytes.data(), static_cast<int32_t>(bytes.size()), &type, &data, true, true, false), row.status);
    // A refused packet leaves no data allocated.
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(capture.Contains(row.message));
  }
}

TEST_F(FlexDataTest, PacketsReadIntoTypesAndData) {
  struct Row {
    const char* name;
    std::string hex;
    const char* type;
    // Set only when rewriting the data gives different bytes, such as a Float64 written under its
    // own tag.
    const char* again = nullptr;  // what the value is written as, when not the same bytes
  };
  const Row rows[] = {
      {"Int32 reads as Int32", "0a 00 00 00 00 03 05 00 00 00", "iL"},
      {"an unnamed numeric tag reads as Float64", "0e 00 00 00 04 03 00 00 00 00 00 00 f0 3f", "fD",
       "0e 00 00 00 02 04 00 00 00 00 00 00 f0 3f"},
      {"extended values widen to 16 bytes", "16 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff 3f", "fX"},
      {"a variant with an attribute", "2a 00 00 00 02 09 24 00 00 00 05 03 00 00 00 00 02 40 18 00 00 00 03 40 0c 00 00 00 00 09 01 00 00 00 61 00 00 03 01 00 00 00", "V"},
      {"an array of strings", "1c 00 00 00 00 08 01 00 06 00 00 00 00 09 02 00 00 00 01 00 00 00 61 00 00 00 00 00", "[1,S]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = BytesFromHex(row.hex);
    TDR type;
    void* data = nullptr;
    ASSERT_EQ(UnflattenFromVIFlexData(bytes.data(), static_cast<int32_t>(bytes.size()), &type, &data, true, true, false), 0);
    EXPECT_EQ(TypeToInterpretedString(type), row.type);
    // Flattening the result again gives the input bytes, or row.again when that is set.
    EXPECT_EQ(Packet(type, data), row.again != nullptr ? HexBytes(BytesFromHex(row.again)) : HexBytes(bytes));
    // Releases what the data holds, then frees the block that UnflattenFromVIFlexData allocated.
    type.DeflateData(data, static_cast<uint8_t*>(data) + type.DataSize(), 1, NormalHandleAllocator());
    DSDisposePtr(static_cast<UPtr>(data));
  }
}

TEST_F(FlexDataTest, VariantInterfaceConvertsAndRefuses) {
  KoVariantPtr v(KoVariant::Create());
  int32_t i32 = 0;
  // A variant with no contents has no type to convert into, so SetI32 reports the wrong type.
  EXPECT_EQ(v->SetI32(3), kFlexStatusWrongType);
  double f64 = 2.5;
  ASSERT_EQ(v->SetContents(&f64, GetfD(), 0, 0, 0, 0, 0, nullptr), 0);
  // Holding a Float64, the variant converts 7 into it, and reading it back as an Int32 gives 7
  // again.
  EXPECT_EQ(v->SetI32(7), 0);
  EXPECT_EQ(v->GetI32(&i32), 0);
  EXPECT_EQ(i32, 7);
  // The top type stays Float, because the conversion does not change the held type.
  EXPECT_EQ(v->GetTopType(), static_cast<int32_t>(FlexTopType::Float));
  CQXLStr text;
  EXPECT_EQ(v->GetQXStr(&text), kFlexStatusWrongType);
  EXPECT_EQ(v->GetQXBlob(nullptr), kFlexStatusWrongType);
  EXPECT_EQ(v->GetAttributeItr(nullptr), kFlexStatusFail);
  EXPECT_EQ(v->QueryInterface(nullptr, nullptr), kFlexStatusFail);
  EXPECT_EQ(v->ReservedSlot10(), kFlexStatusNotImplemented);
  // A value that is not an array answers −1 for any dimension.
  EXPECT_EQ(v->GetDimSize(0), -1);

  // A variant that holds a variant sets and reads the inner one.
  KoVariantPtr outer(KoVariant::Create());
  KoVariant* none = nullptr;
  // The outer variant holds a null inner-variant pointer; the following setters and getters act on
  // the inner value.
  ASSERT_EQ(outer->SetContents(&none, GetKoVariantTD(), 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(outer->SetUI64(9), 0);
  uint64_t u64 = 0;
  EXPECT_EQ(outer->GetUI64(&u64), 0);
  EXPECT_EQ(u64, 9u);
  EXPECT_EQ(outer->SetBool(true), 0);
  bool flag = false;
  EXPECT_EQ(outer->GetBool(&flag), 0);
  EXPECT_TRUE(flag);

  // Strings in and out; an empty one leaves no handle.
  ASSERT_EQ(v->SetContents(nullptr, GetStringTD(), 0, 0, 0, 0, 0, nullptr), 0);
  CQXLStr hello(U("hello"));
  EXPECT_EQ(v->SetQXStr(&hello), 0);
  EXPECT_EQ(v->GetQXStr(&text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.GetReadPtr()), static_cast<size_t>(text.GetSize())), "hello");
  CQXLStr empty;
  // Setting an empty string leaves the stored string handle null.
  EXPECT_EQ(v->SetQXStr(&empty), 0);
  EXPECT_EQ(Load<LStrHandle>(v->GetData()), nullptr);

  // Arrays answer their shape.
  const TDRArray matrix(2, GetiL());
  vellum::Value cells(matrix);
  auto h = Load<UHandle>(cells.Data());
  // Sizes the handle for 6 Int32 elements across 2 dimensions; the dimension sizes 2 and 3 are
  // then stored at its start, and 2 × 3 = 6.
  ASSERT_EQ(SetArraySizeFromTDR(GetiL(), 2, &h, 6, 1), 0);
  Store(cells.Data(), h);
  Store<int32_t>(*h, 2);
  Store<int32_t>(*h + 4, 3);
  ASSERT_EQ(v->SetContents(cells.Data(), matrix, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(v->GetNumDims(), 2);
  EXPECT_EQ(v->GetTotalEltCount(), 6);
  // Dimensions are numbered from 0, so index 1 is the second size, 3, and index 2 is out of range.
  EXPECT_EQ(v->GetDimSize(1), 3);
  EXPECT_EQ(v->GetDimSize(2), -1);
}

TEST_F(FlexDataTest, HostBuffersAndTheDllEntry) {
  KoVariantPtr v(KoVariant::Create());
  int16_t value = -2;
  ASSERT_EQ(v->SetContents(&value, GetiW(), 0, 0, 0, 0, 0, nullptr), 0);
  void* bytes = nullptr;
  int32_t length = 0;
  // Fills a pointer block and its length with the packet; the block is freed later with
  // DSDisposePtr.
  ASSERT_EQ(KoVarToHarrowFlex(v.get(), &bytes, &length), 0);
  // 8 bytes in all, with −2 as an Int16 in little-endian order, FE FF, at the end.
  EXPECT_EQ(HexBytes(static_cast<uint8_t*>(bytes), static_cast<size_t>(length)), "08 00 00 00 00 02 FE FF");
  KoVariant* slot = nullptr;
  ASSERT_EQ(HarrowFlexToKoVar(bytes, length, &slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(KoVariant::Compare(*v, *slot, false, 0, 1), 0);
  slot->Release();
  DSDisposePtr(static_cast<UPtr>(bytes));
  // A null buffer or a null variant is refused with status 1.
  EXPECT_EQ(HarrowFlexToKoVar(nullptr, 4, &slot), 1);
  EXPECT_EQ(KoVarToHarrowFlex(nullptr, &bytes, &length), 1);

  IFlexData* source = v.get();
  LStrHandle out = nullptr;
  ASSERT_EQ(FlattenToVIFlexDataDLL(&source, &out), 0);
  ASSERT_NE(out, nullptr);
  // The DLL entry writes the same 8-byte packet into a string handle.
  EXPECT_EQ((*out)->cnt, 8);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));

  // Growing past the caller's bytes copies them; the caller's memory is never freed.
  uint8_t mine[4] = {1, 2, 3, 4};
  // Wraps the caller's 4 bytes; growing to 6 copies them into a new block, reports a diagnostic,
  // and leaves the original array untouched.
  CQXLBlobNoDispose blob(mine, 4);
  DebugCapture capture;
  ASSERT_EQ(blob.SetSize(6), 0);
  EXPECT_TRUE(capture.Contains("CQXLBlobNoDispose::SetSize(): Trying to free a pointer we didn't allocate"));
  EXPECT_EQ(HexBytes(blob.GetPtr(), 6), "01 02 03 04 00 00");
  // Release hands over the new block, which must then be freed with DSDisposePtr.
  DSDisposePtr(blob.Release());
}

// The host's refnums travel as the bytes its handler makes of them.
class DataValueRefnums final : public IFlexRefnumHandler {
 public:
  // Only the data-value refnum type is handled by this handler.
  bool Accepts(const TD& type) const override { return type.IsSameAs(GetDataValRefTD()) != 0; }
  TDR RefnumType() const override { return GetDataValRefTD(); }
  int32_t Flatten(const TD& type, const void* data, std::string* bytes) const override {
    // The refnum's raw DataSize bytes are its flattened form.
    bytes->assign(static_cast<const char*>(data), static_cast<size_t>(type.DataSize()));
    return 0;
  }
  int32_t Unflatten(const TD& type, const uint8_t* bytes, int32_t length, void* data) const override {
    // Any length other than the type's data size is refused with status 1.
    if (length != type.DataSize()) return 1;
    std::memcpy(data, bytes, static_cast<size_t>(length));
    return 0;
  }
};

TEST_F(FlexDataTest, RefnumsNeedTheHostsHandler) {
  const TDR refnum = GetDataValRefTD();
  vellum::Value value(refnum);
  std::memset(value.Data(), 0x5A, static_cast<size_t>(refnum.DataSize()));
  CQXLBlob blob;
  void* data = value.Data();
  // With no handler installed, a refnum cannot be flattened and the call gives 42.
  EXPECT_EQ(FlattenToVIFlexData(&blob, &refnum, &data, true, true, false), 42);
  const DataValueRefnums handler;
  SetFlexRefnumHandler(&handler);
  ASSERT_EQ(FlattenToVIFlexData(&blob, &refnum, &data, true, true, false), 0);
  EXPECT_EQ(Load<uint16_t>(blob.GetPtr() + 4), 0x0906);
  TDR type;
  void* back = nullptr;
  ASSERT_EQ(UnflattenFromVIFlexData(blob.GetPtr(), blob.GetSize(), &type, &back, true, true, false), 0);
  EXPECT_EQ(type.IsSameAs(refnum), 1);
  EXPECT_EQ(std::memcmp(back, value.Data(), static_cast<size_t>(refnum.DataSize())), 0);
  type.DeflateData(back, static_cast<uint8_t*>(back) + type.DataSize(), 1, NormalHandleAllocator());
  DSDisposePtr(static_cast<UPtr>(back));
  // Uninstalls the handler so that later tests again run without one.
  SetFlexRefnumHandler(nullptr);
}

TEST_F(FlexDataTest, RunningOutOfMemory) {
  KoVariantPtr v(KoVariant::Create());
  const TDRArray strings(1, GetStringTD());
  vellum::Value value(strings);
  auto h = Load<UHandle>(value.Data());
  // A 1-D array of two strings, both handles null; the count 2 is then stored at the start of the
  // handle.
  ASSERT_EQ(SetArraySizeFromTDR(GetStringTD(), 1, &h, 2, 1), 0);
  Store(value.Data(), h);
  Store<int32_t>(*h, 2);
  ASSERT_EQ(v->SetContents(value.Data(), strings, 0, 0, 0, 0, 0, nullptr), 0);
  int32_t one = 1;
  ASSERT_EQ(v->SetAttribute("x", &one, GetiL(), nullptr, 0), 0);
  CQXLBlob packet;
  // A packet is written once with no failures, giving the input for the reading sweep.
  ASSERT_EQ(v->GetFlexDataStr(&packet), 0);
  // Every failed allocation while writing must come back as kStatusOutOfMemory.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    CQXLBlob blob;
    return v->GetFlexDataStr(&blob);
  }, [] {});
  KoVariantPtr once(KoVariant::Create());
  ASSERT_EQ(once->SetFlexDataStr(&packet), 0);  // what lives as long as the process is made now
  SCOPED_TRACE("reading");
  SweepAllocationFailures({kFlexStatusOutOfMemory}, [&] {
    KoVariantPtr back(KoVariant::Create());
    // A failed Create counts as running out of memory as well, so the sweep can fail that
    // allocation too.
    return back ? back->SetFlexDataStr(&packet) : kFlexStatusOutOfMemory;
  }, [] {});
}

}  // namespace
