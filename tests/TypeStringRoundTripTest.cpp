// Type strings as a property: random descriptor trees of every kind saved and loaded back give the
// same interned descriptor, and saving is repeatable.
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

// `w` after `set` (which returns a status) changed it.
template <typename W, typename F>
TDW Set(W w, F set) {
  EXPECT_EQ(set(w), kStatusNoError);
  return w;
}

// The type string of one descriptor; empty when saving fails (the status is then reported).
std::vector<uint8_t> FlatOne(const PersistTDData* persist, const TDR& type) {
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(persist, type, &h, nullptr), kStatusNoError);
  if (h == nullptr) return {};
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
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
      case 1: return Set(TDWBoolean(), [&](auto& w) { return Pick(3) == 0 ? w.SetEventDiscardMask(1) : kStatusNoError; });
      case 2: return TDWBooleanU16();
      case 3: {
        const auto flags = static_cast<uint8_t>(Pick(3) == 0 ? 1 + Pick(255) : 0);
        return Set(vellum::As<TDWBasicNumeric>(MakeDefaultTDWForTypeCode(1 + Pick(14))), [&](auto& w) { return w.SetNumFlags(flags); });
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
        const std::string tagClass = RandomText(Pick(7));
        return Set(TDWUserDefinedTag(), [&](auto& w) { return w.SetTagClassCStr(U(tagClass.c_str())) | w.SetBound(bound); });
      }
      case 8: {
        const TDW kinds[] = {TDWCStr(), TDWPStr(), TDWPtr()};
        return kinds[Pick(3)];
      }
      case 9: return Set(TDWBlock(), [&](auto& w) { return w.SetBlockSize(Pick(4) == 0 ? Pick(0x10000) - 10 : Pick(9)); });
      case 10: {
        const int32_t size = Pick(9);
        const auto alignment = static_cast<uint16_t>(Pick(4) == 0 ? random_() : 1u << Pick(5));
        return Set(TDWAlignedBlock(), [&](auto& w) { return w.SetBlockSize(size) | w.SetAlignment(alignment); });
      }
      case 11: return Set(TDWPtrTo(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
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
      case 14: return Set(TDWTypeBlock(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
      case 15: return Set(TDWVoidBlock(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
      case 16: {
        const auto count = static_cast<uint32_t>(Pick(4));
        const TDR element = Make(depth - 1);
        return Set(TDWRepeatedBlock(), [&](auto& w) { return w.SetEltTD(element) | w.SetNumBlocks(count); });
      }
      default: return Set(TDWAlignmentMarker(), [&](auto& w) { return w.SetAlignmentSource(Make(depth - 1)); });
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
    EXPECT_EQ(Pick(8) == 0 ? type.SetNoSelectMask(1) : kStatusNoError, kStatusNoError);
    EXPECT_EQ(Pick(8) == 0 ? type.SetGenericness(1) : kStatusNoError, kStatusNoError);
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

TEST_F(TypeStringRoundTripTest, RandomTreesComeBackAsTheSameDescriptor) {
  const char* given = std::getenv("VELLUM_TYPESTRING_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("type string round trip seed %u (set VELLUM_TYPESTRING_SEED to replay)\n", seed);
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
    TDR back;
    ASSERT_EQ(UnFlattenOneType(persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &back, nullptr), kStatusNoError)
        << HexBytes(bytes);
    ASSERT_EQ(back.GetImpPtr(), type.GetImpPtr()) << HexBytes(bytes);
    ASSERT_EQ(FlatOne(persist == nullptr ? &current : nullptr, type), bytes) << "saving again wrote other bytes";
    ASSERT_EQ(capture.Texts(), std::vector<std::string>()) << HexBytes(bytes);
  }
  EXPECT_GT(bytesSeen, 100000u) << "the trees are too small to test much";
}

}  // namespace
