// Type strings as properties: random descriptor trees of every kind saved and loaded back give the
// same interned descriptor, lists keep their entries, and saving is repeatable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXApp.h"
#include "vellum.h"
#include "vellum/TypeStrings.h"

namespace {

class TypeStringRoundTripTest : public TypeSystemTest {};

std::vector<uint8_t> Bytes(UHandle h) { return h == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(*h, *h + DSGetHandleSize(h)); }

// The type string of one descriptor; empty when saving fails (the status is then reported).
std::vector<uint8_t> FlatOne(const PersistTDData* persist, const TDR& type) {
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(persist, type, &h, nullptr), kStatusNoError);
  std::vector<uint8_t> bytes = Bytes(h);
  DSDisposeHandle(h);
  return bytes;
}

TDR LoadOne(const PersistTDData* persist, const std::vector<uint8_t>& bytes, int32_t* status) {
  TDR out;
  *status = UnFlattenOneType(persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &out, nullptr);
  return out;
}

uint32_t SeedFromEnvironment(const char* what) {
  const char* given = std::getenv("VELLUM_TYPESTRING_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("%s seed %u (VELLUM_TYPESTRING_SEED)\n", what, seed);
  return seed;
}

// Random descriptors of every kind a type string can hold, each node possibly named, linked to a
// typedef and flagged. What a record does not hold is left at its default: typedef links have no
// path, void blocks keep their alignment, tags have valid kinds.
class TreeGrower {
 public:
  explicit TreeGrower(uint32_t seed) : random_(seed) {}

  // A tree at most `depth` containers deep.
  TDR Make(int32_t depth) {
    TDW body = Body(depth);
    Decorate(body);
    return body.CheckIn();
  }

  int32_t Pick(int32_t n) { return static_cast<int32_t>(random_() % static_cast<uint32_t>(n)); }

 private:
  TDW Body(int32_t depth) {
    const int32_t kLeaves = 11;
    switch (depth > 0 && Pick(2) == 0 ? kLeaves + Pick(7) : Pick(kLeaves)) {
      case 0: return TDWVoid();
      case 1: {
        TDWBoolean boolean;
        if (Pick(3) == 0) {
          EXPECT_EQ(boolean.SetEventDiscardMask(1), kStatusNoError);
        }
        return boolean;
      }
      case 2: return TDWBooleanU16();
      case 3: {
        TDWBasicNumeric number = vellum::As<TDWBasicNumeric>(MakeDefaultTDWForTypeCode(1 + Pick(14)));
        if (Pick(3) == 0) {
          EXPECT_EQ(number.SetNumFlags(static_cast<uint8_t>(1 + Pick(255))), kStatusNoError);
        }
        return number;
      }
      case 4: {
        TDWEnum items;
        for (int32_t i = Pick(5); i > 0; --i) {
          const std::string item = RandomText(Pick(6));
          EXPECT_EQ(items.AppendString(item.data(), item.size()), kStatusNoError);
        }
        const int32_t size = Pick(3);
        return size == 0 ? TDW(TDWUInt8(items, nullptr)) : size == 1 ? TDW(TDWUInt16(items, nullptr)) : TDW(TDWUInt32(items, nullptr));
      }
      case 5: {
        TDWUnits units;
        for (int32_t i = Pick(4); i > 0; --i) {
          const TDBaseUnits key = Pick(2) == 0 ? Pick(kUnitLargestKey + 1) : PolymorphicUnit(1 + Pick(9));
          auto exponent = static_cast<int16_t>(Pick(4) == 0 ? random_() : Pick(2) == 0 ? 1 + Pick(4) : -1 - Pick(4));
          EXPECT_EQ(units.SetUnit(key, exponent == 0 ? int16_t{1} : exponent), kStatusNoError);
        }
        const TDW kinds[] = {TDWFloat32(units, nullptr),    TDWFloat64(units, nullptr),    TDWFloatExt(units, nullptr),
                             TDWComplex64(units, nullptr), TDWComplex128(units, nullptr), TDWComplexExt(units, nullptr)};
        return kinds[Pick(6)];
      }
      case 6: {
        const int32_t bound = RandomBound();
        const TDW kinds[] = {TDWString(nullptr, bound), TDWPath(nullptr, bound), TDWPict(nullptr, bound), TDWSubString(nullptr, bound)};
        return kinds[Pick(4)];
      }
      case 7: {
        const int32_t bound = RandomBound();
        if (Pick(3) != 0) return TDWTag(bound, 1 + Pick(23), nullptr);
        TDWUserDefinedTag tag;
        EXPECT_EQ(tag.SetTagClassCStr(U(RandomText(Pick(7)).c_str())), kStatusNoError);
        EXPECT_EQ(tag.SetBound(bound), kStatusNoError);
        return tag;
      }
      case 8: {
        const TDW kinds[] = {TDWCStr(), TDWPStr(), TDWPtr()};
        return kinds[Pick(3)];
      }
      case 9: {
        TDWBlock block;
        EXPECT_EQ(block.SetBlockSize(Pick(4) == 0 ? Pick(0x10000) - 10 : Pick(9)), kStatusNoError);
        return block;
      }
      case 10: {
        TDWAlignedBlock block;
        EXPECT_EQ(block.SetBlockSize(Pick(9)), kStatusNoError);
        EXPECT_EQ(block.SetAlignment(static_cast<uint16_t>(Pick(4) == 0 ? random_() : 1u << Pick(5))), kStatusNoError);
        return block;
      }
      case 11: {
        TDWPtrTo pointer;
        EXPECT_EQ(pointer.SetEltTD(Make(depth - 1)), kStatusNoError);
        return pointer;
      }
      case 12: return Array(depth);
      case 13: {
        TDWCluster cluster;
        std::vector<TDR> elements;
        for (int32_t i = Pick(6); i > 0; --i) {
          // Now and then an element met before, so that records are shared.
          const bool again = !elements.empty() && Pick(3) == 0;
          elements.push_back(again ? elements[static_cast<size_t>(Pick(static_cast<int32_t>(elements.size())))] : Make(depth - 1));
          EXPECT_EQ(cluster.AppendEltTD(elements.back()), kStatusNoError);
        }
        return cluster;
      }
      case 14: {
        TDWTypeBlock block;
        EXPECT_EQ(block.SetEltTD(Make(depth - 1)), kStatusNoError);
        return block;
      }
      case 15: {
        TDWVoidBlock block;
        EXPECT_EQ(block.SetEltTD(Make(depth - 1)), kStatusNoError);
        return block;
      }
      case 16: {
        TDWRepeatedBlock block;
        const auto count = static_cast<uint32_t>(Pick(4));
        EXPECT_EQ(block.SetEltTD(Make(depth - 1)), kStatusNoError);
        EXPECT_EQ(block.SetNumBlocks(count), kStatusNoError);
        return block;
      }
      default: {
        TDWAlignmentMarker marker;
        EXPECT_EQ(marker.SetAlignmentSource(Make(depth - 1)), kStatusNoError);
        return marker;
      }
    }
  }

  // Array, SubArray or ArrayDataPtr of up to three dimensions, each variable, bounded or fixed;
  // the element is never itself an array.
  TDW Array(int32_t depth) {
    const int32_t kind = Pick(3);
    std::vector<int32_t> words;
    for (int32_t d = Pick(4); d > 0; --d) words.push_back(RandomBound());
    TDR element = Make(depth - 1);
    while (element.IsArrayBase() != 0) element = Make(depth - 1);
    TDWArrayBase array = kind == 0   ? vellum::As<TDWArrayBase>(TDWArray(0, element))
                         : kind == 1 ? vellum::As<TDWArrayBase>(TDWSubArray(0, element))
                                     : vellum::As<TDWArrayBase>(TDWArrayDataPtr(0, element));
    for (const int32_t word : words) EXPECT_EQ(array.AddDim(word), kStatusNoError);
    if (Pick(5) == 0) array.SetIsColumnVector(true);
    return array;
  }

  void Decorate(TDW& type) {
    // Mostly short names; now and then one that fills the length byte.
    if (Pick(4) == 0) {
      EXPECT_EQ(type.SetName(RandomText(Pick(8) == 0 ? 255 : 1 + Pick(9))), kStatusNoError);
    }
    if (Pick(8) == 0) {
      // One to three parts; a few long ones fill their length bytes.
      std::string definition = "lib" + std::to_string(Pick(3));
      for (int32_t parts = Pick(3); parts > 0; --parts) {
        definition += ":" + (Pick(6) == 0 ? std::string(static_cast<size_t>(200 + Pick(56)), 'q') : RandomText(1 + Pick(5), false));
      }
      EXPECT_EQ(type.SetTypedef(Link(definition, static_cast<uint32_t>(random_()))), kStatusNoError);
    }
    if (Pick(8) == 0) {
      EXPECT_EQ(type.SetNoSelectMask(1), kStatusNoError);
    }
    if (Pick(8) == 0) {
      EXPECT_EQ(type.SetGenericness(1), kStatusNoError);
    }
    if (Pick(8) == 0) type.EphemeralizeTD();
  }

  int32_t RandomBound() {
    const int32_t kind = Pick(3);
    if (kind == 0) return vellum::bound::kVariable;
    const int32_t size = Pick(4) == 0 ? static_cast<int32_t>(random_() >> 1) : Pick(7);
    return kind == 1 ? size : vellum::bound::Fixed(size);
  }

  // Letters, punctuation, spaces and bytes above 127; never a zero byte. A part of a qualified
  // name has no delimiter.
  std::string RandomText(int32_t length, bool withDelimiter = true) {
    static const char kChars[] = "abcXYZ09 _\"\\\t\xE9\xFF:";
    const auto choices = static_cast<int32_t>(sizeof kChars - (withDelimiter ? 1 : 2));
    std::string out;
    for (int32_t i = 0; i < length; ++i) out += kChars[Pick(choices)];
    return out;
  }

  std::mt19937 random_;
};

// The descriptor whose record a type string writes first: elements go before their containers,
// in element order.
TDR FirstRecordOf(const TDR& type) {
  if (const TDRSingleContainer single = vellum::As<TDRSingleContainer>(type); single && single.GetEltTD()) {
    return FirstRecordOf(single.GetEltTD());
  }
  if (const TDRMultiContainer multi = vellum::As<TDRMultiContainer>(type); multi) {
    for (int32_t i = 0; i < multi.GetNumElts(); ++i) {
      if (const TDR element = multi.GetEltTD(i)) return FirstRecordOf(element);
    }
  }
  return type;
}

TEST_F(TypeStringRoundTripTest, RandomTreesComeBackAsTheSameDescriptor) {
  const uint32_t seed = SeedFromEnvironment("type string round trip");
  RecordProperty("seed", std::to_string(seed));
  TreeGrower grower(seed);
  const PersistTDData current(PXApp::Instance().GetVersion());
  // Saving checks each record's size against what it wrote and says so when they differ.
  DebugCapture capture;
  size_t bytesSeen = 0;
  for (int32_t round = 0; round < 3000; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const TDR type = grower.Make(4);
    ASSERT_TRUE(type);
    // The default context and an explicit one of the running version write the same.
    const PersistTDData* persist = round % 2 == 0 ? nullptr : &current;
    const std::vector<uint8_t> bytes = FlatOne(persist, type);
    ASSERT_FALSE(bytes.empty());
    bytesSeen += bytes.size();
    int32_t status = 0;
    const TDR back = LoadOne(persist, bytes, &status);
    ASSERT_EQ(status, kStatusNoError) << HexBytes(bytes);
    ASSERT_EQ(back.GetImpPtr(), type.GetImpPtr()) << HexBytes(bytes);
    ASSERT_EQ(FlatOne(persist == nullptr ? &current : nullptr, type), bytes) << "saving again wrote other bytes";
    ASSERT_EQ(capture.Texts(), std::vector<std::string>()) << HexBytes(bytes);
  }
  EXPECT_GT(bytesSeen, 100000u) << "the trees are too small to test much";
}

TEST_F(TypeStringRoundTripTest, RandomListsKeepTheirEntries) {
  const uint32_t seed = SeedFromEnvironment("type list round trip");
  RecordProperty("seed", std::to_string(seed));
  TreeGrower grower(seed);
  for (int32_t round = 0; round < 500; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    TMTypeList list;
    std::vector<TDR> entries;  // empty ones among them, and repeats
    std::vector<uint32_t> extra;
    for (int32_t i = grower.Pick(7); i > 0; --i) {
      const int32_t what = grower.Pick(6);
      entries.push_back(what == 0                        ? TDR()
                        : what == 1 && !entries.empty() ? entries[static_cast<size_t>(grower.Pick(static_cast<int32_t>(entries.size())))]
                                                         : grower.Make(3));
      extra.push_back(grower.Pick(3) == 0 ? 0x7FFFFFFFu - static_cast<uint32_t>(grower.Pick(1000)) : static_cast<uint32_t>(grower.Pick(70000)));
      ASSERT_EQ(list.AppendType(entries.back(), nullptr), kStatusNoError);
    }
    const uint32_t* given = grower.Pick(2) == 0 ? extra.data() : nullptr;
    UHandle h = nullptr, again = nullptr;
    ASSERT_EQ(FlattenListOfTypes(nullptr, &list, given, &h, 0, nullptr, 1), kStatusNoError);
    ASSERT_EQ(FlattenListOfTypes(nullptr, &list, given, &again, 0, nullptr, 1), kStatusNoError);
    const std::vector<uint8_t> bytes = Bytes(h);
    EXPECT_EQ(Bytes(again), bytes) << "saving again wrote other bytes";
    DSDisposeHandle(again);
    TMTypeList back;
    uint32_t* values = nullptr;
    ASSERT_EQ(UnFlattenListOfTypes(nullptr, h, &back, given != nullptr ? &values : nullptr, 0, nullptr), kStatusNoError) << HexBytes(bytes);
    DSDisposeHandle(h);
    ASSERT_EQ(back.GetNumTypes(), static_cast<int32_t>(entries.size())) << HexBytes(bytes);
    // A skipped entry repeats the index of the one before it; a first one refers to record 0.
    TDR expected;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k == 0 && !entries[0]) {
        for (const TDR& entry : entries) {
          if (entry) {
            expected = FirstRecordOf(entry);
            break;
          }
        }
      }
      expected = entries[k] ? entries[k] : expected;
      EXPECT_EQ(back.GetType(static_cast<uint32_t>(k)).GetImpPtr(), expected.GetImpPtr()) << "entry " << k << " " << HexBytes(bytes);
      if (values != nullptr) {
        EXPECT_EQ(values[k], extra[k]) << "entry " << k;
      }
    }
    DSDisposePtr(reinterpret_cast<UPtr>(values));
  }
}

}  // namespace
