// Byte blocks, the CStr / PStr / LStr conversions and orderings, and the short byte moves of the
// copy paths.
#include "runtime/PXStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/MoveBytes.h"
#include "support/TestSupport.h"

namespace {

// Checks the runtime's byte-string helpers through expectations: orderings across C, Pascal and
// counted-handle forms, null inputs read as empty, conversions that truncate or refuse, block
// moves, and the MoveBytes and MoveSameLengthLStr copy paths. Owned builds one counted handle with
// StringUtils::ToLStr and disposes it when its scope ends, so each loop pass gets fresh handles.
// Its copy operations are deleted so one handle is never disposed twice.
struct Owned {
  LStrHandle h = nullptr;
  explicit Owned(std::string_view s) { EXPECT_EQ(StringUtils::ToLStr(s, &h), kStatusNoError); }
  ~Owned() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

TEST(PXStringsTest, OrderingsOfEveryForm) {
  const struct {
    const char* a;
    const char* b;
    int32_t exact;   // StrCmp, PStrCmp, LHStrCmp
    int32_t folded;  // StrCaseCmp, CaseInsensitiveCompare
  } kCases[] = {
      {"", "", 0, 0},      {"a", "", 1, 1},      {"abc", "abd", -1, -1}, {"abc", "ab", 1, 1},
      {"ABC", "abc", -1, 0}, {"Zeta", "alpha", -1, 1}, {"\xFF", "a", 1, 1}, {"a_b", "A_B", 1, 0},
  };
  // Every form must agree. For "Zeta" against "alpha" the exact orderings give -1 because 'Z'
  // (0x5A) sorts below 'a' (0x61), while the folded ones give 1 because z follows a. Results are
  // exactly -1, 0 or 1.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // 256 bytes hold a length byte plus the 255 characters a Pascal string can count.
    uint8_t pa[256];
    uint8_t pb[256];
    Owned la(c.a);
    Owned lb(c.b);
    EXPECT_EQ(StrCmp(U(c.a), U(c.b)), c.exact);
    EXPECT_EQ(PStrCmp(CToPStr(U(c.a), pa), CToPStr(U(c.b), pb)), c.exact);
    EXPECT_EQ(LHStrCmp(la.h, lb.h), c.exact);
    EXPECT_EQ(StrCaseCmp(U(c.a), U(c.b)), c.folded);
    EXPECT_EQ(StringUtils::CaseInsensitiveCompare(c.a, c.b), c.folded);
  }
  const uint8_t high[1] = {0x80};
  const uint8_t low[1] = {0x7F};
  // 0x7F sorts before 0x80 only under unsigned comparison; signed bytes would read 0x80 as -128.
  EXPECT_EQ(BlockCmp(low, high, 1), -1) << "bytes compare unsigned";
}

TEST(PXStringsTest, NullReadsAsEmpty) {
  LiveBlockCheck leaks;
  Owned empty("");
  EXPECT_EQ(StrLen(nullptr), 0);
  EXPECT_EQ(StrCmp(nullptr, U("")), 0);
  EXPECT_EQ(StrCaseCmp(U("a"), nullptr), 1);
  EXPECT_EQ(PStrCmp(nullptr, EmptyPStr()), 0);
  EXPECT_EQ(LHStrCmp(nullptr, empty.h), 0);
  EXPECT_EQ(LHStrLen(nullptr), 0);
  EXPECT_EQ(StringUtils::FromPStr(nullptr) + StringUtils::FromLStr(nullptr), "");
  uint8_t c[4] = {'x', 'x', 'x', 'x'};
  // The 'x' fill shows that PToCStr really wrote the terminator for a null source.
  EXPECT_EQ(PToCStr(nullptr, c)[0], 0);
  uint8_t p[256] = {9};
  // p[0] starts at 9, so a 0 here proves CToPStr wrote the empty length byte.
  EXPECT_EQ(CToPStr(nullptr, p)[0], 0);
  MoveBlock(nullptr, c, 0);
  ClearMem(nullptr, 0);
}

TEST(PXStringsTest, ConversionsKeepWhatEachFormCanHold) {
  const std::string longText(300, 'q');
  uint8_t p[256];
  // CToPStr silently keeps the first 255 of the 300 bytes.
  EXPECT_EQ(StringUtils::FromPStr(CToPStr(U(longText.c_str()), p)), std::string(255, 'q'));
  // ToPStr refuses the same text, yet the length byte is still expected to be 255.
  EXPECT_EQ(StringUtils::ToPStr(longText, p), kStatusBadArgument);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(StringUtils::ToPStr("name", p), kStatusNoError);
  uint8_t c[256];
  uint8_t copy[256];
  EXPECT_EQ(StrCmp(PToCStr(PStrCpy(copy, p), c), U("name")), 0);
  StrCat(StrCpy(c, U("data")), U("flow"));
  // StrCpy returns c, so StrCat appends to "data": 4 + 4 = 8 bytes.
  EXPECT_EQ(StrLen(c), 8);
  EXPECT_EQ(StrCmp(c, U("dataflow")), 0);

  LiveBlockCheck leaks;
  LStrHandle h = nullptr;
  ASSERT_EQ(CToLStr(U("vellum"), &h), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(h), "vellum");
  const LStrHandle same = h;
  // Growing an existing handle to 1000 bytes must keep the same handle value. Its block is then
  // 1004 bytes: 1000 text bytes plus 4.
  ASSERT_EQ(StringUtils::ToLStr(std::string(1000, 'z'), &h), kStatusNoError);
  EXPECT_EQ(h, same);
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(h)), 1004u);
  SweepAllocationFailures(
      {kStatusOutOfMemory},
      [&] {
        LStrHandle fresh = nullptr;
        int32_t status = CToLStr(U("x"), &fresh);
        // h is grown only after the small allocation succeeds; when that allocation fails, fresh
        // must still be null, so one dispose serves both paths.
        if (status == 0) status = StringUtils::ToLStr(std::string(5000, 'y'), &h);
        else EXPECT_EQ(fresh, nullptr);
        DSDisposeHandle(reinterpret_cast<UHandle>(fresh));
        return status;
      },
      [&] { EXPECT_EQ(StringUtils::FromLStr(h), std::string(1000, 'z')); });
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST(PXStringsTest, Blocks) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The expected 1,2,1,2,3,4,7,8 is a memmove result; a plain forward byte copy would give
  // 1,2,1,2,1,2,7,8.
  MoveBlock(buf, buf + 2, 4);  // overlapping
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 7, 8}));
  uint8_t a[3] = {1, 2, 3};
  uint8_t b[3] = {9, 8, 7};
  SwapBlock(a, b, 3);
  // After the swap a is 9,8,7 and b is 1,2,3, so 9 + 10*3 = 39.
  EXPECT_EQ(a[0] + 10 * b[2], 39);
  EXPECT_EQ(BlockCmp(a, b, 3), 1);
  ClearMem(buf, 8);
  EXPECT_EQ(BlockCmp(buf, std::vector<uint8_t>(8, 0).data(), 8), 0);
}

TEST(PXStringsTest, EveryShortMoveAndOverlapMatchesMemmove) {
  // Lengths across every size class (and past the in-register limit); the destination before,
  // on and after the source, overlapping by every amount up to a whole chunk.
  std::array<uint8_t, 256> pattern{};
  // iota over uint8_t gives 1..255, then wraps to 0, so a misplaced byte shows.
  std::iota(pattern.begin(), pattern.end(), uint8_t{1});
  for (size_t count = 0; count <= 80; ++count) {
    // The source sits at offset 96, so the destination ranges from 40 bytes before it to 40 after.
    // The furthest write ends at 136 + 80 = 216, inside 256.
    for (size_t to = 56; to <= 136; ++to) {
      std::array<uint8_t, 256> expected = pattern;
      std::array<uint8_t, 256> actual = pattern;
      std::memmove(expected.data() + to, expected.data() + 96, count);
      MoveBytes(actual.data() + to, actual.data() + 96, count);
      ASSERT_EQ(expected, actual) << "count " << count << ", to " << to;
    }
  }
}

TEST(PXStringsTest, SameLengthStringMoveTakesOnlyWhatItCanFinishAlone) {
  const std::string longer(70, 'L');
  const struct {
    std::string from;
    std::string into;
    bool moved;
  } kCases[] = {
      {"", "", true},
      {"abc", "xyz", true},
      {"a source string of some forty bytes....", "A SOURCE STRING OF SOME FORTY BYTES....", true},
      {longer, std::string(70, 'x'), true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.from + " into " + c.into);
    Owned from(c.from);
    Owned into(c.into);
    const LStrHandle before = into.h;
    // A move is expected exactly when the lengths match. Either way into keeps its handle, and its
    // text changes only on a move.
    EXPECT_EQ(MoveSameLengthLStr(&from.h, &into.h), c.moved);
    EXPECT_EQ(into.h, before);
    EXPECT_EQ(StringUtils::FromLStr(into.h), c.moved ? c.from : c.into);
  }
  Owned kept("wxyz");
  LStrHandle none = nullptr;
  // A null handle on either side is refused.
  EXPECT_FALSE(MoveSameLengthLStr(&none, &kept.h));
  EXPECT_FALSE(MoveSameLengthLStr(&kept.h, &none));
  // A damaged length word is never trusted as a byte count.
  Owned damaged("abcd");
  (*damaged.h)->cnt = -4;
  // A count of -4 is refused. The count is restored before Owned disposes the handle, and kept
  // must still read "wxyz".
  EXPECT_FALSE(MoveSameLengthLStr(&damaged.h, &kept.h));
  (*damaged.h)->cnt = 4;
  EXPECT_EQ(StringUtils::FromLStr(kept.h), "wxyz");
  EXPECT_EQ(none, nullptr);
}

}  // namespace
