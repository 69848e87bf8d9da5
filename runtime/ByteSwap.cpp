// The byte-reversing copy of numeric runs, with a portable loop and two x86 shuffle kernels. The
// shuffle kernels reverse whole 16- or 32-byte blocks through one byte permutation, which is the
// same for every block because the sizes divide 16; the bytes past the last whole block go
// through the portable loop.
#include "runtime/ByteSwap.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUM_SWAP_X86 1
#endif

namespace {

// Only 2, 4 and 8 byte types are instantiated here, each going to the compiler's byte-reverse
// builtin of that width.
template <class T>
T Reverse(T v) {
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
}

template <class T>
void ReverseEach(uint8_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    T v;
    // Each value goes through a local copy, so neither pointer needs alignment, and reading before
    // writing lets dst equal src.
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    v = Reverse(v);
    std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
  }
}

void ReverseEach16(uint8_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t halves[2];
    std::memcpy(halves, src + 16 * i, 16);
    // A 16-byte value is reversed as two 8-byte halves: each half's bytes are reversed and the
    // halves trade places, so output byte 0 is input byte 15.
    const uint64_t swapped[2] = {Reverse(halves[1]), Reverse(halves[0])};
    std::memcpy(dst + 16 * i, swapped, 16);
  }
}

void SwapPortable(uint8_t* dst, const uint8_t* src, size_t size, size_t count) {
  switch (size) {
    case 2: ReverseEach<uint16_t>(dst, src, count); break;
    case 4: ReverseEach<uint32_t>(dst, src, count); break;
    case 8: ReverseEach<uint64_t>(dst, src, count); break;
    case 16: ReverseEach16(dst, src, count); break;
    default:
      // Other sizes are copied unchanged, and when dst is src there is nothing to move.
      if (dst != src) std::memmove(dst, src, size * count);
      break;
  }
}

// The only sizes the shuffle kernels take; any other size goes straight to the portable copy.
bool Shuffles(size_t size) { return size == 2 || size == 4 || size == 8 || size == 16; }

#ifdef VELLUM_SWAP_X86

// Byte i of a block comes from byte i - i % size + (size - 1 - i % size).
__attribute__((target("ssse3"))) __m128i BlockPermutation(size_t size) {
  alignas(16) uint8_t order[16];
  // For size 4, byte 5 sits at offset 1 of its value and comes from 4 + 2, byte 6; for size 16 the
  // order runs 15 down to 0.
  for (size_t i = 0; i < 16; ++i) order[i] = static_cast<uint8_t>(i - i % size + (size - 1 - i % size));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(order));
}

__attribute__((target("ssse3"))) void SwapSsse3(uint8_t* dst, const uint8_t* src, size_t size, size_t count) {
  if (!Shuffles(size)) return SwapPortable(dst, src, size, count);
  const __m128i permutation = BlockPermutation(size);
  const size_t bytes = size * count;
  size_t at = 0;
  // Loads and stores are unaligned, and each block is loaded before it is stored, so dst may equal
  // src.
  for (; at + 16 <= bytes; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_shuffle_epi8(v, permutation));
  }
  // at is a multiple of 16 and size divides 16, so the tail is whole values: 40 bytes of 8-byte
  // values stop at 32 and leave one value.
  SwapPortable(dst + at, src + at, size, (bytes - at) / size);
}

__attribute__((target("avx2"))) void SwapAvx2(uint8_t* dst, const uint8_t* src, size_t size, size_t count) {
  if (!Shuffles(size)) return SwapPortable(dst, src, size, count);
  // The pattern is copied into both 128-bit lanes because the 256-bit byte shuffle moves bytes
  // only within a lane.
  const __m256i permutation = _mm256_broadcastsi128_si256(BlockPermutation(size));
  const size_t bytes = size * count;
  size_t at = 0;
  // Each step does 64 bytes; a remainder under 64 goes to the SSSE3 kernel, which shuffles its
  // whole 16-byte blocks and passes the last bytes to the portable loop.
  for (; at + 64 <= bytes; at += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), _mm256_shuffle_epi8(a, permutation));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at + 32), _mm256_shuffle_epi8(b, permutation));
  }
  SwapSsse3(dst + at, src + at, size, (bytes - at) / size);
}

#endif

using Kernel = void (*)(uint8_t*, const uint8_t*, size_t, size_t);

// Kernels not built in map to the portable one.
Kernel KernelOf(SwapKernel kernel) {
#ifdef VELLUM_SWAP_X86
  if (kernel == SwapKernel::kAvx2) return SwapAvx2;
  if (kernel == SwapKernel::kSsse3) return SwapSsse3;
#endif
  (void)kernel;
  return SwapPortable;
}

SwapKernel Choose() {
#ifdef VELLUM_SWAP_X86
  __builtin_cpu_init();  // a caller may run before the runtime's own constructors
#endif
  // The widest kernel the CPU reports wins.
  if (SwapKernelRuns(SwapKernel::kAvx2)) return SwapKernel::kAvx2;
  if (SwapKernelRuns(SwapKernel::kSsse3)) return SwapKernel::kSsse3;
  return SwapKernel::kPortable;
}

}  // namespace

bool SwapKernelRuns(SwapKernel kernel) {
  switch (kernel) {
    case SwapKernel::kPortable: return true;
#ifdef VELLUM_SWAP_X86
    case SwapKernel::kSsse3: return __builtin_cpu_supports("ssse3");
    case SwapKernel::kAvx2: return __builtin_cpu_supports("avx2");
#endif
    // On a non-x86 build kSsse3 and kAvx2 land here.
    default: return false;
  }
}

SwapKernel ChosenSwapKernel() {
  // Choose runs once, on the first call; a function-local static is initialised once even when
  // threads race.
  static const SwapKernel chosen = Choose();
  return chosen;
}

const char* SwapKernelName(SwapKernel kernel) {
  switch (kernel) {
    case SwapKernel::kSsse3: return "ssse3";
    case SwapKernel::kAvx2: return "avx2";
    default: return "portable";
  }
}

void SwapValues(void* dst, const void* src, size_t size, size_t count) {
  // The function pointer is fixed once too, so each later call makes no CPU check.
  static const Kernel chosen = KernelOf(ChosenSwapKernel());
  chosen(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), size, count);
}

void SwapValuesWith(SwapKernel kernel, void* dst, const void* src, size_t size, size_t count) {
  // The kernel is looked up on every call, and SwapKernelRuns is not consulted.
  KernelOf(kernel)(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), size, count);
}
