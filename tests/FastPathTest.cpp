// The shortcuts taken for speed must give what the general path gives: the byte-reversing copy
// of numeric runs, and the recorded order of clusters of numbers and strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/ByteSwap.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

// Every kernel this CPU runs gives a plain reversal of each value, whatever the count (whole
// blocks, tails of every length), the alignment, and in place.
TEST(FastPathTest, EveryKernelReversesEachValue) {
  // 16 × 80 + 1 = 1281 bytes covers the widest run, 80 values of 16 bytes, read from offset 1.
  std::vector<uint8_t> source(16 * 80 + 1);
  // The byte i * 37 + 11, taken mod 256, differs between neighbours, so a misplaced byte changes
  // the result.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const SwapKernel kernel : {SwapKernel::kPortable, SwapKernel::kSsse3, SwapKernel::kAvx2}) {
    // Kernels this CPU cannot run are skipped, not failed.
    if (!SwapKernelRuns(kernel)) continue;
    // Size 3 gets no reversal in expected: a run of 3-byte values must come back unchanged.
    for (const size_t size : {2, 4, 8, 16, 3}) {
      for (size_t count = 0; count <= 80; ++count) {
        SCOPED_TRACE(testing::Message() << SwapKernelName(kernel) << " size " << size << " count " << count);
        const uint8_t* from = source.data() + 1;  // never aligned
        std::vector<uint8_t> expected(from, from + size * count);
        if (size != 3) {
          // Byte b of value v comes from byte size − 1 − b of the same value; for size 4, bytes 0
          // 1 2 3 become 3 2 1 0.
          for (size_t v = 0; v < count; ++v)
            for (size_t b = 0; b < size; ++b) expected[v * size + b] = from[v * size + size - 1 - b];
        }
        // One extra byte set to 0xEE after the run shows any write beyond size × count.
        std::vector<uint8_t> into(size * count + 1, 0xEE);
        SwapValuesWith(kernel, into.data(), from, size, count);
        EXPECT_EQ(std::vector<uint8_t>(into.begin(), into.end() - 1), expected);
        EXPECT_EQ(into.back(), 0xEE) << "wrote past the run";
        std::vector<uint8_t> inPlace(from, from + size * count);
        // Source and destination are the same buffer here, so the kernel must also work in place.
        SwapValuesWith(kernel, inPlace.data(), inPlace.data(), size, count);
        EXPECT_EQ(inPlace, expected);
      }
    }
  }
}

// A cluster of numbers and strings orders as its first element that differs, each element ordered
// on its own; values are drawn from a few so that most pairs tie in some elements.
TEST_F(TypeSystemTest, FastPathClusterOrderIsTheOrderOfItsFirstDifferingElement) {
  // The seed is traced so that a failing round can be replayed by setting VELLUM_TEST_SEED.
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE(testing::Message() << "VELLUM_TEST_SEED=" << seed);
  std::mt19937 random(seed);
  const char* const kinds[] = {"iB", "iW", "iL", "iQ", "uB", "uW", "uL", "uQ", "fS", "fD", "cD", "eW", "S"};
  const double kDoubles[] = {-1.5, 0.0, -0.0, 2.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
  const char* const kTexts[] = {nullptr, "", "a", "ab", "b"};
  for (int round = 0; round < 200; ++round) {
    std::string notation = "{";
    // Each cluster has 1 to 5 elements, written as notation such as "{iB,S}".
    const size_t count = 1 + random() % 5;
    for (size_t i = 0; i < count; ++i) notation += std::string(i ? "," : "") + kinds[random() % std::size(kinds)];
    const TDR type = InterpretedStringToType(notation + "}");
    ASSERT_TRUE(type) << notation;
    const TDRCluster cluster = vellum::As<TDRCluster>(type);
    const auto size = static_cast<size_t>(type.DataSize());
    // Six values per round, each rounded up to whole 8-byte words, so a 13-byte cluster uses 2
    // words and stays 8-byte aligned.
    std::vector<std::vector<uint64_t>> values(6, std::vector<uint64_t>((size + 7) / 8));
    for (std::vector<uint64_t>& value : values) {
      auto* at = reinterpret_cast<uint8_t*>(value.data());
      for (int32_t e = 0; e < cluster.GetNumElts(); ++e) {
        const TDR element = cluster.GetEltTD(e);
        uint8_t* slot = at + cluster.GetEltOffset(e);
        if (element.GetTypeCode() == static_cast<int16_t>(TypeCode::String)) {
          LStrHandle text = nullptr;
          const char* pick = kTexts[random() % std::size(kTexts)];
          // Picking nullptr leaves the string slot as a null handle; any other pick stores a new
          // handle.
          if (pick != nullptr) {
            ASSERT_EQ(StringUtils::ToLStr(pick, &text), 0);
          }
          std::memcpy(slot, &text, sizeof text);
        } else if (element.GetTypeCode() == static_cast<int16_t>(TypeCode::Float32)) {
          const auto v = static_cast<float>(kDoubles[random() % std::size(kDoubles)]);
          std::memcpy(slot, &v, sizeof v);
        } else if (element.GetTypeCode() == static_cast<int16_t>(TypeCode::Float64) ||
                   element.GetTypeCode() == static_cast<int16_t>(TypeCode::Complex128)) {
          // DataSize / 8 gives one part for Float64 and two for Complex128, each drawn from the
          // list, which includes NaN, −0.0 and infinity.
          for (int32_t part = 0; part < element.DataSize() / 8; ++part)
            std::memcpy(slot + 8 * part, &kDoubles[random() % std::size(kDoubles)], 8);
        } else {
          // Other bytes are 0x80 about a third of the time and otherwise 0 or 1, so ties are
          // common and high bits vary.
          for (int32_t b = 0; b < element.DataSize(); ++b) slot[b] = (random() % 3 == 0) ? 0x80 : random() % 2;
        }
      }
    }
    for (const std::vector<uint64_t>& a : values) {
      for (const std::vector<uint64_t>& b : values) {
        int32_t expected = 0;
        // The expected order is the first non-zero comparison of single elements at their offsets;
        // all 36 ordered pairs are checked, each value against itself as well.
        for (int32_t e = 0; e < cluster.GetNumElts() && expected == 0; ++e) {
          const auto offset = static_cast<size_t>(cluster.GetEltOffset(e));
          expected = CompareDataTDR(cluster.GetEltTD(e), reinterpret_cast<const uint8_t*>(a.data()) + offset,
                                    reinterpret_cast<const uint8_t*>(b.data()) + offset, 0, 0);
        }
        EXPECT_EQ(CompareDataTDR(type, a.data(), b.data(), 0, 0), expected) << notation;
      }
    }
    // Each value's contents are passed to DeflateData with the normal allocator, the interface
    // that data operations give handle memory back through.
    for (std::vector<uint64_t>& value : values) type.DeflateData(value.data(), value.data() + value.size(), 1, NormalHandleAllocator());
  }
}
