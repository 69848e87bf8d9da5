// Handles, pointer blocks, counted memory and the failure injection every other test relies on,
// and the allocator interface that data operations give handle memory back through.
#include "runtime/DSMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "runtime/HandleAllocation.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies exactly DSGetHandleSize bytes starting at the block the handle points to, so every
// comparison below sees the handle's logical size and nothing past it.
Bytes Contents(UHandle h) { return Bytes(*h, *h + DSGetHandleSize(h)); }

TEST(DSMemoryTest, ResizingKeepsContentAndZeroesOnlyClearedGrowth) {
  LiveBlockCheck leaks;
  UHandle h = nullptr;
  // With h still null, this call creates a 4-byte handle and stores it in h instead of resizing.
  ASSERT_EQ(DSSetHandleSizeOrNewHandle(&h, 4), kStatusNoError);
  // Kept so that later steps can confirm resizing changes only the block, never the handle value
  // itself.
  const UHandle master = h;
  std::memcpy(*h, "abcd", 4);
  // Growing from 4 to 4096 with the clearing call keeps "abcd" and zeroes the other 4092 bytes,
  // which is what expected is built to hold.
  ASSERT_EQ(DSSetHSzClr(h, 4096), kStatusNoError);
  Bytes expected(4096, 0);
  std::memcpy(expected.data(), "abcd", 4);
  EXPECT_EQ(Contents(h), expected);
  // h is live now, so the OrNew variant only resizes it: shrinking from 4096 to 2 keeps "ab".
  ASSERT_EQ(DSSetHSzOrNewHClr(&h, 2), kStatusNoError);
  EXPECT_EQ(h, master) << "the master pointer never moves";
  EXPECT_EQ(Contents(h), (Bytes{'a', 'b'}));
  // Bytes 2 and 3 held "cd" before the shrink; regrowing to 8 must still clear all six new bytes,
  // so old contents never reappear through a cleared growth.
  ASSERT_EQ(DSSetHSzClr(h, 8), kStatusNoError);
  EXPECT_EQ(Contents(h), (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0})) << "growth over bytes the block once held is cleared";
  // A size of zero is accepted, and the check below requires the block pointer to stay non-null.
  ASSERT_EQ(DSSetHandleSize(h, 0), kStatusNoError);
  EXPECT_NE(*h, nullptr) << "a block is never null";
  // A null address for the handle variable is refused with kStatusBadArgument rather than
  // dereferenced.
  EXPECT_EQ(DSSetHandleSizeOrNewHandle(nullptr, 1), kStatusBadArgument);
  EXPECT_EQ(DSDisposeHandle(h), kStatusNoError);
  // Reset after disposal so the next OrNew call makes a fresh handle instead of resizing a
  // disposed one.
  h = nullptr;
  ASSERT_EQ(DSSetHSzOrNewHClr(&h, 100), kStatusNoError);
  EXPECT_EQ(Contents(h), Bytes(100, 0));
  DSDisposeHandle(h);

  // Both a small alignment and a page-sized one are tried, for the new block, for growth and for
  // the copy.
  for (size_t alignment : {size_t{32}, size_t{4096}}) {
    SCOPED_TRACE(alignment);
    UHandle a = nullptr;
    UHandle copy = nullptr;
    ASSERT_EQ(DSNewAlignedHClr(10, alignment, &a), kStatusNoError);
    (*a)[9] = 7;
    // Growth from 10 to 100000 bytes must keep the requested alignment and the byte written at
    // index 9, and must zero the rest.
    ASSERT_EQ(DSSetHSzClr(a, 100000), kStatusNoError);
    ASSERT_EQ(DSCopyHandle(&copy, a), kStatusNoError);
    // An address is aligned when its remainder is zero, for example an address divisible by 4096
    // for the second round.
    for (UHandle x : {a, copy}) EXPECT_EQ(reinterpret_cast<uintptr_t>(*x) % alignment, 0u);
    EXPECT_EQ((*a)[9], 7);
    EXPECT_EQ((*a)[99999], 0);
    DSDisposeHandle(copy);
    DSDisposeHandle(a);
  }
}

TEST(DSMemoryTest, NullAndForeignHandlesAndPointersAreRefusedWithoutBeingTouched) {
  LiveBlockCheck leaks;
  // A pointer to a local that was never registered stands in as a handle the memory manager never
  // issued; freed is one that was issued and then disposed.
  uint8_t* fakeMaster = nullptr;
  UHandle freed = nullptr;
  ASSERT_EQ(DSNewHandle(8, &freed), kStatusNoError);
  ASSERT_EQ(DSDisposeHandle(freed), kStatusNoError);
  // A null handle is reported as kStatusNullHandle on resize but disposes as a no-op success,
  // while the two unregistered addresses are refused with kStatusBadArgument on both calls.
  const struct {
    const char* name;
    UHandle h;
    int32_t resize;
    int32_t dispose;
  } kCases[] = {
      {"Null", nullptr, kStatusNullHandle, kStatusNoError},
      {"Garbage", &fakeMaster, kStatusBadArgument, kStatusBadArgument},
      {"AlreadyDisposed", freed, kStatusBadArgument, kStatusBadArgument},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDSHandle(c.h), 0);
    EXPECT_EQ(DSGetHandleSize(c.h), 0u);
    EXPECT_EQ(DSSetHandleSize(c.h, 16), c.resize);
    EXPECT_EQ(DSDisposeHandle(c.h), c.dispose);
  }
  // fakeMaster is still null, so neither the resize nor the dispose wrote through the foreign
  // handle.
  EXPECT_EQ(fakeMaster, nullptr);
  // A small non-zero address must also be rejected without faulting.
  EXPECT_EQ(IsDSHandle(reinterpret_cast<const void*>(uintptr_t{0x10})), 0);

  UPtr p = nullptr;
  ASSERT_EQ(DSNewPClr(64, &p), kStatusNoError);
  // DSNewPClr gives 64 zero bytes.
  EXPECT_EQ(Bytes(p, p + 64), Bytes(64, 0));
  uint8_t local = 0;
  // The stack byte never came from DSNewPtr, so disposing it is refused.
  EXPECT_EQ(DSDisposePtr(&local), kStatusBadArgument);
  EXPECT_EQ(DSDisposePtr(nullptr), kStatusNoError);
  EXPECT_EQ(DSDisposePtr(p), kStatusNoError);
  // Pointer blocks are tracked like handles, so a disposed pointer is no longer accepted.
  EXPECT_EQ(DSDisposePtr(p), kStatusBadArgument) << "a second dispose is refused";
}

// The registry recognises every live handle, and no disposed one, however the blocks come and go
// (enough of them that its table grows and entries of one probe run are removed out of order).
TEST(DSMemoryTest, RegistryKeepsEveryLiveHandleThroughChurn) {
  LiveBlockCheck leaks;
  // 5000 one-byte handles, enough that the registry's table has to grow.
  std::vector<UHandle> handles(5000);
  for (UHandle& h : handles) ASSERT_EQ(DSNewHandle(1, &h), kStatusNoError);
  std::vector<size_t> order(handles.size());
  // 2654435761 is odd and does not end in 0 or 5, so it shares no factor with 5000, and i *
  // 2654435761 % 5000 visits every index exactly once, out of order. For example, i = 1 gives 761
  // and i = 2 gives 1522, so no handle is disposed twice.
  for (size_t i = 0; i < order.size(); ++i) order[i] = (i * 2654435761u) % order.size();
  for (size_t i : order) {
    // Every index not divisible by 3 is disposed, in the scrambled order; the 1667 handles at 0,
    // 3, 6 and so on stay live.
    if (i % 3 != 0) {
      ASSERT_EQ(DSDisposeHandle(handles[i]), kStatusNoError);
    }
  }
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i % 3 == 0) {
      // Each survivor must still be found, with its one byte, after its neighbours were removed
      // around it.
      EXPECT_EQ(DSGetHandleSize(handles[i]), 1u) << i;
      EXPECT_EQ(DSDisposeHandle(handles[i]), kStatusNoError) << i;
    }
    // By this point each of the 5000 handles has been disposed, either above or just now, so none
    // may be recognised.
    EXPECT_EQ(IsDSHandle(handles[i]), 0) << i;
  }
}

TEST(DSMemoryTest, CopyHandleReusesALiveDestination) {
  LiveBlockCheck leaks;
  UHandle src = nullptr;
  UHandle dst = nullptr;
  ASSERT_EQ(DSNewHandle(5, &src), kStatusNoError);
  std::memcpy(*src, "hello", 5);
  // dst is null, so the copy creates a new 5-byte handle holding "hello".
  ASSERT_EQ(DSCopyHandle(&dst, src), kStatusNoError);
  const UHandle reused = dst;
  ASSERT_EQ(DSSetHandleSize(src, 3), kStatusNoError);
  // Copying the 3-byte source into a live destination resizes that same handle rather than
  // replacing it, leaving "hel".
  ASSERT_EQ(DSCopyHandle(&dst, src), kStatusNoError);
  EXPECT_EQ(dst, reused);
  EXPECT_EQ(Contents(dst), (Bytes{'h', 'e', 'l'}));
  // Copying a handle onto itself must leave its contents intact.
  ASSERT_EQ(DSCopyHandle(&dst, dst), kStatusNoError);
  EXPECT_EQ(Contents(dst), (Bytes{'h', 'e', 'l'}));
  // A null source disposes dst and sets it to null.
  ASSERT_EQ(DSCopyHandle(&dst, nullptr), kStatusNoError);
  EXPECT_EQ(dst, nullptr) << "a null source disposes the destination";
  uint8_t* fakeMaster = nullptr;
  EXPECT_EQ(DSCopyHandle(&dst, &fakeMaster), kStatusBadArgument);
  // dst is already null here, so only src remains to be released.
  DSDisposeHandle(src);
}

// Every kind of allocation fails with the out-of-memory status and leaves what the caller had; the
// shrink between them is no allocation, so never fails.
TEST(DSMemoryTest, EveryKindOfAllocationCanBeFailed) {
  LiveBlockCheck leaks;
  UHandle kept = nullptr;
  ASSERT_EQ(DSNewHandle(4, &kept), kStatusNoError);
  std::memcpy(*kept, "keep", 4);
  // The body returns the first non-zero status, and each later step is skipped once status is set;
  // the last lambda requires kept to still read "keep" after every run.
  SweepAllocationFailures(
      {kStatusOutOfMemory},
      [&] {
        UHandle grown = nullptr;
        UHandle copy = nullptr;
        UPtr p = nullptr;
        // Growing to 1 << 20 (1048576) bytes can fail, but the shrink back to 4 that follows is
        // not an allocation; either way kept's first four bytes must survive.
        int32_t status = DSSetHandleSize(kept, 1 << 20);
        if (status == 0) status = DSSetHandleSize(kept, 4);
        if (status == 0) status = DSNewHClr(1, &grown);
        // The cleared handle grows twice, 1 to 100 to 100000, so both a small and a large growth
        // get a chance to fail.
        for (size_t size : {size_t{100}, size_t{100000}})
          if (status == 0) status = DSSetHSzClr(grown, size);
        // A copy that fails must leave copy null, so the dispose at the end has nothing to
        // release.
        if (status == 0 && (status = DSCopyHandle(&copy, grown)) != 0) {
          EXPECT_EQ(copy, nullptr);
        }
        if (status == 0) status = DSNewPtr(4, &p);
        // PXAlloc signals failure by returning null, which is turned into the same out-of-memory
        // status.
        void* raw = status == 0 ? PXAlloc(16) : nullptr;
        if (status == 0 && raw == nullptr) status = kStatusOutOfMemory;
        // The PXAllocator path signals failure by throwing std::bad_alloc, which is mapped to
        // kStatusOutOfMemory too.
        try {
          if (status == 0) (void)std::vector<int, PXAllocator<int>>(10);
        } catch (const std::bad_alloc&) {
          status = kStatusOutOfMemory;
        }
        PXFree(raw);
        // Whatever stayed null after a failure is passed on as null, which DSDisposePtr and
        // DSDisposeHandle accept as a no-op.
        DSDisposePtr(p);
        DSDisposeHandle(copy);
        DSDisposeHandle(grown);
        return status;
      },
      [&] { EXPECT_EQ(Contents(kept), (Bytes{'k', 'e', 'e', 'p'})); });
  DSDisposeHandle(kept);
}

TEST(DSMemoryTest, NormalHandleAllocatorIsTheMemoryManager) {
  LiveBlockCheck leaks;
  const HandleAllocationInterface& allocator = NormalHandleAllocator();
  UHandle h = nullptr;
  UHandle plain = nullptr;
  // Handles made through the interface are ordinary memory-manager handles: OwnsHandle recognises
  // them and Contents can read them.
  ASSERT_EQ(allocator.NewHandleClear(8, &h), 0);
  ASSERT_EQ(allocator.NewHandle(3, &plain), 0);
  EXPECT_EQ(allocator.OwnsHandle(h), 1);
  EXPECT_EQ(Contents(h), Bytes(8, 0));
  ASSERT_EQ(allocator.SetHandleSizeClear(h, 12), 0);
  ASSERT_EQ(allocator.SetHandleSize(plain, 4), 0);
  // After resizing, the sizes are 12 and 4, which add up to 16.
  EXPECT_EQ(allocator.GetHandleSize(h) + allocator.GetHandleSize(plain), 16u);
  EXPECT_EQ(allocator.DisposeHandle(h), 0);
  EXPECT_EQ(allocator.DisposeHandle(plain), 0);
  // Once disposed through the interface, the handle is no longer owned.
  EXPECT_EQ(allocator.OwnsHandle(h), 0);
}

TEST(DSMemoryTest, ConcurrentHandleTraffic) {
  LiveBlockCheck leaks;
  std::vector<std::thread> threads;
  // Each thread counts its failures in its own slot, so no two threads write the same int.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        UHandle h = nullptr;
        // Sizes cycle from 0 to 63, so zero-sized handles are created concurrently as well.
        if (DSNewHandle(static_cast<size_t>(i % 64), &h) != 0 || !IsDSHandle(h)) ++failures[t];
        if (DSSetHSzClr(h, 128) != 0 || DSDisposeHandle(h) != 0) ++failures[t];
        // Pointer allocations are interleaved with the handle traffic from every thread.
        PXFree(PXAlloc(32));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // All eight counters must be zero after 8 × 500 rounds.
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
