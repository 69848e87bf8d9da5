// CQXLStr: a counted-string handle behind the byte-string interface: copies in and out,
// resizing, refused buffers and handles, and running out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "support/TestSupport.h"
#include "runtime/DSMemory.h"
#include "runtime/PXStrings.h"
#include "vellum/QXLStr.h"

namespace {

// Exercises CQXLStr, which owns a counted-string handle and exposes it through IQXStr reads,
// writes, copies and resizing. Bytes views a C literal as unsigned bytes, Contents turns a
// string's size and read pointer into std::string, and MakeLStr builds a caller-owned handle that
// each test disposes itself. The tests expect an empty string to hold no handle, a copy to take
// its own handle, and a refused argument to return kStatusBadArgument without changing the string.
// A failed allocation must leave the string as it was.
const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

std::string Contents(const IQXStr& s) {
  // Returning early keeps an empty string's null read pointer out of the std::string constructor.
  if (s.GetSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(s.GetReadPtr()),
                     static_cast<size_t>(s.GetSize()));
}

LStrHandle MakeLStr(std::string_view text) {
  LStrHandle h = nullptr;
  // 0 is the success status; the caller owns the handle and must dispose it.
  EXPECT_EQ(StringUtils::ToLStr(text, &h), 0);
  return h;
}

TEST(QXLStrTest, ConstructorsCopyAndEmptyHasNoHandle) {
  LiveBlockCheck blocks;
  CQXLStr s;
  EXPECT_EQ(s.GetReadPtr(), nullptr);
  EXPECT_EQ(s.GetWritePtr(), nullptr);
  EXPECT_EQ(s.GetLStrHandle(), nullptr);
  // An empty literal is held the same way as a default-constructed string, with a null handle.
  EXPECT_EQ(CQXLStr(Bytes("")).GetLStrHandle(), nullptr);
  EXPECT_EQ(CQXLStr(static_cast<const uint8_t*>(nullptr)).GetSize(), 0);
  EXPECT_EQ(CQXLStr(static_cast<LStrHandle>(nullptr)).GetSize(), 0);
  // A null pointer paired with length 5 still gives size 0.
  EXPECT_EQ(CQXLStr(nullptr, 5).GetSize(), 0);

  const uint8_t withZero[] = {'a', 0, 'b'};
  // The length-taking constructor copies through the embedded 0, so contents are counted, not
  // terminated.
  EXPECT_EQ(Contents(CQXLStr(withZero, 3)), std::string("a\0b", 3));

  LStrHandle h = MakeLStr("counted");
  {
    CQXLStr copy(h);
    EXPECT_EQ(Contents(copy), "counted");
    // The copy gets a new handle, so h is still readable after the copy's scope ends.
    EXPECT_NE(copy.GetLStrHandle(), h) << "the caller keeps its handle";
  }
  EXPECT_EQ(StringUtils::FromLStr(h), "counted");
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST(QXLStrTest, CopyFromAndItsRefusals) {
  LiveBlockCheck blocks;
  CQXLStr s(Bytes("start"));
  // Length 5 takes "bytes" from "bytes!".
  EXPECT_EQ(s.CopyFromCStr(Bytes("bytes!"), 5), 0);
  EXPECT_EQ(Contents(s), "bytes");
  LStrHandle h = MakeLStr("from handle");
  EXPECT_EQ(s.CopyFromLStr(h), 0);
  EXPECT_EQ(Contents(s), "from handle");
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  // Copying from a null C string empties s and drops its handle.
  EXPECT_EQ(s.CopyFromCStr(nullptr), 0);
  EXPECT_EQ(s.GetLStrHandle(), nullptr);
  ASSERT_EQ(s.CopyFromCStr(Bytes("abcdef")), 0);
  // The source "cde" lies inside the storage being replaced, so the expected result needs the
  // bytes read before that storage is released or moved.
  EXPECT_EQ(s.CopyFromCStr(s.GetReadPtr() + 2, 3), 0) << "from its own bytes";
  EXPECT_EQ(s.CopyFromLStr(s.GetLStrHandle()), 0);
  EXPECT_EQ(Contents(s), "cde");

  // Negative lengths, and a null pointer with a positive length, are both refused.
  EXPECT_EQ(s.CopyFromCStr(Bytes("x"), -1), kStatusBadArgument);
  EXPECT_EQ(s.CopyFromCStr(nullptr, 2), kStatusBadArgument);

  // Not a handle at all: never dereferenced.
  LStr fake{1000, {'x'}};
  LStr* master = &fake;
  // fake claims 1000 bytes but stores one, so reading it as a handle would run past the stack
  // object.
  EXPECT_EQ(s.CopyFromLStr(&master), kStatusBadArgument);

  // A real handle whose count claims more bytes than it holds.
  LStrHandle lying = MakeLStr("abc");
  (*lying)->cnt = 1 << 20;
  // 1 << 20 exceeds the block behind the handle, and -4 is negative; both are refused.
  EXPECT_EQ(s.CopyFromLStr(lying), kStatusBadArgument);
  (*lying)->cnt = -4;
  EXPECT_EQ(s.CopyFromLStr(lying), kStatusBadArgument);
  DSDisposeHandle(reinterpret_cast<UHandle>(lying));

  // None of the refusals changed s.
  EXPECT_EQ(Contents(s), "cde");
}

TEST(QXLStrTest, CopyOutTruncatesOrRefuses) {
  const CQXLStr s(Bytes("hello"));
  // Capacity includes the terminator: 1 gives "", 5 gives "hell" and 6 gives "hello".
  for (const auto& [capacity, expected] : {std::pair<int32_t, std::string>{1, ""}, {5, "hell"}, {6, "hello"}}) {
    uint8_t buffer[64];
    // The 0xEE fill lets buffer[capacity] reveal any write past the capacity.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(s.CopyToCStr(capacity, buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), expected);
    EXPECT_EQ(buffer[capacity], 0xEE) << "nothing written past the capacity";
  }
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Even with no handle, CopyToCStr writes a terminator.
  EXPECT_EQ(CQXLStr().CopyToCStr(4, buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  // Capacity 0 or -3 with a buffer, and capacity 8 with no buffer, must each be refused, leave
  // guard untouched and log exactly one debug message.
  const std::pair<int32_t, bool> kCases[] = {{0, true}, {-3, true}, {8, false}};
  for (const auto& [capacity, withBuffer] : kCases) {
    SCOPED_TRACE(capacity);
    DebugCapture capture;
    uint8_t guard = 0xEE;
    EXPECT_EQ(s.CopyToCStr(capacity, withBuffer ? &guard : nullptr), kStatusBadArgument);
    EXPECT_EQ(guard, 0xEE);
    EXPECT_EQ(capture.Messages().size(), 1u);
  }
  uint8_t pstr[256];
  const std::string longText(300, 'z');
  const CQXLStr longString(Bytes(longText.c_str()));
  // The 300 bytes are truncated to 255 and the call still succeeds.
  EXPECT_EQ(longString.CopyToPStr(pstr), 0);
  EXPECT_EQ(StringUtils::FromPStr(pstr), std::string(255, 'z'));
  DebugCapture capture;
  EXPECT_EQ(longString.CopyToPStr(nullptr), kStatusBadArgument);
  EXPECT_EQ(capture.Messages().size(), 1u);
}

TEST(QXLStrTest, SetSizeAndMoves) {
  LiveBlockCheck blocks;
  CQXLStr s(Bytes("abcdef"));
  EXPECT_EQ(s.SetSize(3, true), 0);
  EXPECT_EQ(Contents(s), "abc");
  EXPECT_EQ(s.SetSize(5, true), 0);
  EXPECT_EQ(Contents(s), std::string("abc\0\0", 5));
  // With false the 4 bytes are all zero, so the old "abc" is not kept.
  EXPECT_EQ(s.SetSize(4, false), 0);
  EXPECT_EQ(Contents(s), std::string(4, '\0'));
  s.GetWritePtr()[0] = 'w';
  EXPECT_EQ(Contents(s), std::string("w\0\0\0", 4));
  // A negative size is refused and the size stays 4.
  EXPECT_EQ(s.SetSize(-1, true), kStatusBadArgument);
  EXPECT_EQ(s.GetSize(), 4);
  // Size 0 releases the handle. Growing back to 2 allocates a new 6-byte block: 2 plus 4.
  EXPECT_EQ(s.SetSize(0, true), 0);
  EXPECT_EQ(s.GetLStrHandle(), nullptr);
  EXPECT_EQ(s.SetSize(2, true), 0);
  EXPECT_EQ(Contents(s), std::string(2, '\0'));
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(s.GetLStrHandle())), 6u);

  CQXLStr a(Bytes("moved"));
  const LStrHandle h = a.GetLStrHandle();
  // A move hands over the handle itself and leaves the source with none.
  CQXLStr b(std::move(a));
  EXPECT_EQ(b.GetLStrHandle(), h);
  EXPECT_EQ(a.GetLStrHandle(), nullptr);  // NOLINT(bugprone-use-after-move)
  CQXLStr c(Bytes("replaced"));
  c = std::move(b);
  EXPECT_EQ(Contents(c), "moved");
}

TEST(QXLStrTest, RunningOutOfMemoryLeavesTheStringAsItWas) {
  LiveBlockCheck blocks;
  CQXLStr s(Bytes("kept"));
  LStrHandle h = MakeLStr("other");
  // Each operation runs with one allocation failure armed and must report kStatusOutOfMemory, have
  // the failure actually fire, and leave "kept". The shrink to 2 with clearing is listed too, so
  // even that path is expected to allocate.
  const std::pair<const char*, int32_t (*)(CQXLStr&, LStrHandle)> kOperations[] = {
      {"CopyFromCStr", [](CQXLStr& x, LStrHandle) { return x.CopyFromCStr(Bytes("new")); }},
      {"CopyFromLStr", [](CQXLStr& x, LStrHandle o) { return x.CopyFromLStr(o); }},
      {"SetSizeKeeping", [](CQXLStr& x, LStrHandle) { return x.SetSize(100, true); }},
      {"SetSizeClearing", [](CQXLStr& x, LStrHandle) { return x.SetSize(2, false); }},
  };
  for (const auto& [name, operation] : kOperations) {
    SCOPED_TRACE(name);
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(operation(s, h), kStatusOutOfMemory);
    EXPECT_TRUE(failure.Fired());
    EXPECT_EQ(Contents(s), "kept");
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  {
    ScopedAllocationFailure failure(1);
    // A constructor has no status to return, so its allocation failure surfaces as std::bad_alloc.
    EXPECT_THROW(CQXLStr(Bytes("thrown")), std::bad_alloc);
  }
}

}  // namespace
