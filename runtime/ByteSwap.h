// Copies runs of fixed-size numbers while reversing the bytes of each: on a little-endian machine
// that is the whole cost of flattening a numeric array to big-endian and of reading it back. The
// widest kernel the CPU runs is chosen once, at first use.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SwapKernel { kPortable, kSsse3, kAvx2 };

// Copies `count` values of `size` bytes (2, 4, 8 or 16; any other size is copied unchanged) from
// `src` to `dst`, reversing each value's bytes. The two may be the same; otherwise they must not
// overlap. Neither needs any alignment.
void SwapValues(void* dst, const void* src, size_t size, size_t count);

// The kernel SwapValues uses on this CPU.
SwapKernel ChosenSwapKernel();
bool SwapKernelRuns(SwapKernel kernel);
const char* SwapKernelName(SwapKernel kernel);
// SwapValues through one kernel (tests and benchmarks compare them); `kernel` must run here.
void SwapValuesWith(SwapKernel kernel, void* dst, const void* src, size_t size, size_t count);
