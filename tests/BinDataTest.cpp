// Byte-order-aware writers and readers: golden big-endian forms, sticky errors, bounded reads.
#include "runtime/BinData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "runtime/PXStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `write` against a fresh buffer and expects the writer to end without error. A null
// endianizer is the default.
Bytes Written(const std::function<void(BinDataWriter&)>& write, const Endianizer* e = nullptr) {
  OutputBuf out;
  BinDataWriter w(&out, e);
  write(w);
  EXPECT_EQ(w.GetError(), kStatusNoError);
  return out.Bytes();
}

// Reads one T and writes it again.
template <class T>
void Copy(BinDataReader& r, int32_t (BinDataReader::*read)(T*), BinDataWriter& w, int32_t (BinDataWriter::*write)(T)) {
  // Value-initialized so that each Copy starts from zero whatever the previous read left.
  T value{};
  EXPECT_EQ((r.*read)(&value), kStatusNoError);
  (w.*write)(value);
}

// Big-endian whatever the host's order; what either order wrote reads back to the same values.
TEST(BinDataTest, GoldenBigEndianNumbers) {
  // Writes each width once, then a Pascal string and a null one.
  const auto write = [](BinDataWriter& w) {
    w.WriteI8(-2);
    w.WriteU16(0x1234);
    w.WriteI16(-32768);
    w.WriteU32(0xDEADBEEF);
    w.WriteI32(-1);
    w.WriteU64(0x0102030405060708ull);
    w.WriteI64(-256);
    w.WriteF32(1.5f);
    w.WriteF64(-2.0);
    w.WritePStr(U("\x02hi"));
    w.WritePStr(nullptr);
  };
  BigEndianizer big;
  NativeEndianizer native;
  // Worked bytes: -2 is FE, 0x1234 is 12 34, -32768 is 80 00, -256 as I64 is seven FF then 00,
  // 1.5f is 3F C0 00 00, and -2.0 is C0 then seven zero bytes. "\x02hi" is 02 68 69 and the null
  // string is a single 00.
  const Bytes golden = BytesFromHex("FE 12 34 80 00 DE AD BE EF FF FF FF FF 01 02 03 04 05 06 07 08 FF FF FF FF FF FF FF 00 "
                                    "3F C0 00 00 C0 00 00 00 00 00 00 00 02 68 69 00");
  EXPECT_EQ(Written(write, &big), golden);
  EXPECT_EQ(Written(write), golden) << "null endianizer means big-endian";
  // Streaming a value twice returns the original, whatever the host order.
  EXPECT_EQ(big.StreamF64(big.StreamF64(3.25)), 3.25);
  // For each order, what was written is read back and written again, and the bytes must match
  // exactly.
  for (const Endianizer* order : std::initializer_list<const Endianizer*>{&big, &native}) {
    const Bytes bytes = Written(write, order);
    InputBuf in(bytes.data(), bytes.size());
    BinDataReader r(&in, order);
    EXPECT_EQ(Written([&](BinDataWriter& w) {
      Copy(r, &BinDataReader::ReadI8, w, &BinDataWriter::WriteI8);
      Copy(r, &BinDataReader::ReadU16, w, &BinDataWriter::WriteU16);
      Copy(r, &BinDataReader::ReadI16, w, &BinDataWriter::WriteI16);
      Copy(r, &BinDataReader::ReadU32, w, &BinDataWriter::WriteU32);
      Copy(r, &BinDataReader::ReadI32, w, &BinDataWriter::WriteI32);
      Copy(r, &BinDataReader::ReadU64, w, &BinDataWriter::WriteU64);
      Copy(r, &BinDataReader::ReadI64, w, &BinDataWriter::WriteI64);
      Copy(r, &BinDataReader::ReadF32, w, &BinDataWriter::WriteF32);
      Copy(r, &BinDataReader::ReadF64, w, &BinDataWriter::WriteF64);
      for (int i = 0; i < 2; ++i) {
        // Prefilled with 7s so that a read that wrote nothing would be caught.
        uint8_t p[256] = {7, 7};
        r.ReadPStr(p);
        w.WritePStr(p);
      }
    }, order), bytes);
    EXPECT_EQ(r.GetError(), kStatusNoError);
    // Every byte written must have been consumed.
    EXPECT_EQ(r.BytesLeft(), 0u);
  }
}

TEST(BinDataTest, LStrRoundTripAndLimits) {
  LiveBlockCheck leaks;
  LStrHandle s = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("abc", &s), kStatusNoError);
  const Bytes bytes = Written([&](BinDataWriter& w) { w.WriteLStr(s); w.WriteLStr(nullptr); });
  // An LStr is a 4-byte big-endian length followed by its bytes; a null handle is written as
  // length 0.
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0}));

  InputBuf in(bytes.data(), bytes.size());
  BinDataReader r(&in, nullptr);
  LStrHandle a = nullptr;
  // b starts as the live handle s; reading the empty string must reuse it and leave its length 0.
  LStrHandle b = s;  // live: reused
  ASSERT_EQ(r.ReadLStr(&a), kStatusNoError);
  ASSERT_EQ(r.ReadLStr(&b), kStatusNoError);
  EXPECT_EQ(StringUtils::FromLStr(a), "abc");
  EXPECT_EQ(b, s);
  EXPECT_EQ(LHStrLen(b), 0);

  // Cases: a negative length, a length of 0x7FFFFFFF with one byte behind it, a length of 2 with
  // one byte, and a length cut to 2 bytes. Each must fail with kStatusCorruptData.
  const std::pair<const char*, Bytes> kBad[] = {{"Negative", {0xFF, 0xFF, 0xFF, 0xFF}},
                                                {"BeyondInput", {0x7F, 0xFF, 0xFF, 0xFF, 'x'}},
                                                {"OneShort", {0, 0, 0, 2, 'x'}},
                                                {"TruncatedCount", {0, 0}}};
  for (const auto& [name, input] : kBad) {
    SCOPED_TRACE(name);
    InputBuf bad(input.data(), input.size());
    BinDataReader br(&bad, nullptr);
    // This value is not a handle; the read is expected to overwrite it with null on failure.
    LStrHandle fresh = reinterpret_cast<LStrHandle>(uintptr_t{0x40});  // not a handle: replaced
    EXPECT_EQ(br.ReadLStr(&fresh), kStatusCorruptData);
    EXPECT_EQ(fresh, nullptr);
    // A fresh reader over the same input, this time into the live handle a.
    InputBuf again(input.data(), input.size());
    BinDataReader ar(&again, nullptr);
    EXPECT_EQ(ar.ReadLStr(&a), kStatusCorruptData);
    EXPECT_EQ(LHStrLen(a), 0) << "a live handle is left empty";
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(a));
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

TEST(BinDataTest, ReadingPastTheEndClearsAndSticks) {
  const Bytes bytes = {1, 2, 3};
  InputBuf in(bytes.data(), bytes.size());
  BinDataReader r(&in, nullptr);
  uint32_t big = 77;
  // Three bytes cannot hold a U32: the read fails, zeroes the output and consumes nothing.
  EXPECT_EQ(r.ReadU32(&big), kStatusCorruptData);
  EXPECT_EQ(big, 0u);
  EXPECT_EQ(r.Position(), 0u) << "a failed read consumes nothing";
  uint8_t small = 9;
  // One byte would fit, but the earlier error makes this read fail too.
  EXPECT_EQ(r.ReadU8(&small), kStatusCorruptData) << "the first error sticks";
  EXPECT_EQ(small, 0);
  uint8_t buf[2] = {5, 5};
  EXPECT_EQ(r.ReadBytes(buf, 2), kStatusCorruptData);
  EXPECT_EQ(buf[0], 0);
  // A later SetError does not replace the first error.
  r.SetError(kStatusTooNew);
  EXPECT_EQ(r.GetError(), kStatusCorruptData);

  // A reader with no input fails with kStatusNullHandle and still zeroes the output.
  BinDataReader none(nullptr, nullptr);
  int16_t v = 3;
  EXPECT_EQ(none.ReadI16(&v), kStatusNullHandle);
  EXPECT_EQ(v, 0);
}

TEST(BinDataTest, SkipAndAlignAreBounded) {
  const Bytes bytes = {1, 0xAA, 0xAA, 0xAA, 0, 0, 0, 9};
  InputBuf in(bytes.data(), bytes.size());
  BinDataReader r(&in, nullptr);
  uint8_t first = 0;
  uint32_t aligned = 0;
  r.ReadU8(&first);
  // After one byte, Align(4) skips the three 0xAA bytes, so the U32 read is 00 00 00 09.
  EXPECT_EQ(r.Align(4), kStatusNoError);
  EXPECT_EQ(r.ReadU32(&aligned), kStatusNoError);
  EXPECT_EQ(aligned, 9u);
  EXPECT_EQ(r.Align(8), kStatusNoError) << "already aligned";
  // At offset 8 the input is used up, so skipping one more byte fails.
  EXPECT_EQ(r.Skip(1), kStatusCorruptData);

  const Bytes written = Written([](BinDataWriter& w) {
    w.WriteU8(1);
    w.Align(4);
    w.WriteU8(2);
    w.Align(1);
    w.Align(0);
    w.Align(2);
  });
  // 1, padded to 4 with three zeros, then 2; Align(1) and Align(0) add nothing, and Align(2) adds
  // one zero, for six bytes in all.
  EXPECT_EQ(written, (Bytes{1, 0, 0, 0, 2, 0}));
}

TEST(BinDataTest, WriterErrorsStick) {
  LiveBlockCheck leaks;
  OutputBuf out;
  BinDataWriter w(&out, nullptr);
  {
    // Only the first allocation fails, inside this scope.
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(w.WriteU32(1), kStatusOutOfMemory);
  }
  // The error outlives the failure scope, and nothing was written.
  EXPECT_EQ(w.WriteU8(1), kStatusOutOfMemory);
  EXPECT_EQ(out.GetBytesWritten(), 0u);
  w.SetError(kStatusBadArgument);
  EXPECT_EQ(w.GetError(), kStatusOutOfMemory);

  BinDataWriter none(nullptr, nullptr);
  EXPECT_EQ(none.WriteU8(1), kStatusNullHandle);
  OutputBuf other;
  BinDataWriter bad(&other, nullptr);
  EXPECT_EQ(bad.WriteBytes(nullptr, 3), kStatusBadArgument);
  PreflightOutputBuf preflight;
  BinDataWriter counting(&preflight, nullptr);
  counting.WritePStr(U("\x03" "abc"));
  // A Pascal string of "abc" is one length byte plus three, 4 bytes in all.
  EXPECT_EQ(counting.GetBytesWritten(), 4u) << "a counting buffer counts what it would hold";
}

TEST(BinDataTest, SwapOutputBufAndCopyToHandle) {
  LiveBlockCheck leaks;
  OutputBuf first;
  OutputBuf second;
  BinDataWriter w(&first, nullptr);
  w.WriteU8(1);
  // SwapOutputBuf returns the buffer it replaced; later writes go to `second`.
  EXPECT_EQ(w.SwapOutputBuf(&second), &first);
  w.WriteU8(2);
  EXPECT_EQ(first.Bytes(), Bytes{1});
  EXPECT_EQ(second.Bytes(), Bytes{2});

  UHandle h = nullptr;
  ASSERT_EQ(first.CopyToHandle(&h), kStatusNoError);
  ASSERT_EQ(DSGetHandleSize(h), 1u);
  EXPECT_EQ((*h)[0], 1);
  UHandle same = h;
  // An existing handle is resized and reused, not replaced.
  ASSERT_EQ(second.CopyToHandle(&h), kStatusNoError);
  EXPECT_EQ(h, same);
  EXPECT_EQ((*h)[0], 2);
  DSDisposeHandle(h);
  first.Clear();
  EXPECT_EQ(first.GetBytesWritten(), 0u);
}

}  // namespace
