// The byte-reversing copy: every kernel this CPU runs must give the bytes of a plain reversal of
// each value, whatever the count (whole blocks, tails of every length), the alignment, and in
// place.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/ByteSwap.h"

TEST(ByteSwapTest, EveryKernelReversesEachValue) {
  std::vector<uint8_t> source(16 * 80 + 1);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const SwapKernel kernel : {SwapKernel::kPortable, SwapKernel::kSsse3, SwapKernel::kAvx2}) {
    if (!SwapKernelRuns(kernel)) continue;
    for (const size_t size : {2, 4, 8, 16, 3}) {
      for (size_t count = 0; count <= 80; ++count) {
        SCOPED_TRACE(testing::Message() << SwapKernelName(kernel) << " size " << size << " count " << count);
        const uint8_t* from = source.data() + 1;  // never aligned
        std::vector<uint8_t> expected(from, from + size * count);
        if (size != 3) {
          for (size_t v = 0; v < count; ++v)
            for (size_t b = 0; b < size; ++b) expected[v * size + b] = from[v * size + size - 1 - b];
        }
        std::vector<uint8_t> into(size * count + 1, 0xEE);
        SwapValuesWith(kernel, into.data(), from, size, count);
        EXPECT_EQ(std::vector<uint8_t>(into.begin(), into.end() - 1), expected);
        EXPECT_EQ(into.back(), 0xEE) << "wrote past the run";
        std::vector<uint8_t> inPlace(from, from + size * count);
        SwapValuesWith(kernel, inPlace.data(), inPlace.data(), size, count);
        EXPECT_EQ(inPlace, expected);
      }
    }
  }
}
