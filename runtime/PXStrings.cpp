// Byte blocks and string conversions; thin, null-tolerant wrappers over the standard library.
#include "runtime/PXStrings.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/DSMemory.h"

namespace {

// Collapses a comparison result to -1, 0 or 1, since memcmp and strcmp only promise the sign; a
// memcmp result of 37 becomes 1.
int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Only 'A' to 'Z' are lowered, by adding the distance from 'A' to 'a', so 'Q' (81) becomes 'q'
// (113); bytes from 128 up and all other characters pass through unchanged.
uint8_t FoldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// One zero byte reads both as an empty CStr and as a PStr of length 0, so it stands in for null
// arguments in the comparisons and is what EmptyPStr returns.
const uint8_t kEmpty[1] = {0};

}  // namespace

// memmove rather than memcpy keeps overlapping ranges correct; a zero count or a null pointer
// copies nothing.
void MoveBlock(const void* src, void* dst, size_t n) {
  if (n != 0 && src && dst) std::memmove(dst, src, n);
}

void ClearMem(void* p, size_t n) {
  if (n != 0 && p) std::memset(p, 0, n);
}

void SwapBlock(void* a, void* b, size_t n) {
  if (n == 0 || !a || !b || a == b) return;
  auto* x = static_cast<uint8_t*>(a);
  auto* y = static_cast<uint8_t*>(b);
  std::swap_ranges(x, x + n, y);
}

// With n of 0 the pointers are not even looked at; otherwise a null block ranks below a non-null
// one and two nulls are equal.
int32_t BlockCmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return Sign(std::memcmp(a, b, n));
}

// Saturates at INT32_MAX, so a very long string never yields a negative length.
int32_t StrLen(const uint8_t* s) {
  if (!s) return 0;
  const size_t n = std::strlen(reinterpret_cast<const char*>(s));
  return n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                        : static_cast<int32_t>(n);
}

uint8_t* StrCpy(uint8_t* dst, const uint8_t* src) {
  if (!dst) return dst;
  if (!src) {
    dst[0] = 0;
    return dst;
  }
  // The + 1 copies the terminator too, and memmove lets src and dst overlap.
  std::memmove(dst, src, std::strlen(reinterpret_cast<const char*>(src)) + 1);
  return dst;
}

uint8_t* StrCat(uint8_t* dst, const uint8_t* src) {
  // A null src leaves dst as it was instead of cutting it off; the append overwrites dst's
  // terminator.
  if (!dst || !src) return dst;
  StrCpy(dst + std::strlen(reinterpret_cast<const char*>(dst)), src);
  return dst;
}

int32_t StrCmp(const uint8_t* a, const uint8_t* b) {
  // Null reads as the empty string, so StrCmp(null, "") is 0 and StrCmp(null, "a") is -1.
  const uint8_t* x = a ? a : kEmpty;
  const uint8_t* y = b ? b : kEmpty;
  return Sign(std::strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y)));
}

int32_t StrCaseCmp(const uint8_t* a, const uint8_t* b) {
  const uint8_t* x = a ? a : kEmpty;
  const uint8_t* y = b ? b : kEmpty;
  // Compares folded bytes and stops at the first difference or the shared terminator: "ABC" equals
  // "abc", and "Z" against "a" compares 'z' with 'a', giving 1.
  for (;; ++x, ++y) {
    const uint8_t cx = FoldAscii(*x);
    const uint8_t cy = FoldAscii(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
}

int32_t PStrCmp(const uint8_t* a, const uint8_t* b) {
  // Only the counted bytes are compared, never the length bytes, so a PStr that is a prefix of the
  // other orders first; a null PStr counts as length 0.
  return vellum::detail::CompareBytes(PStrBuf(a), static_cast<size_t>(PStrLen(a)), PStrBuf(b), static_cast<size_t>(PStrLen(b)));
}

uint8_t* PStrCpy(uint8_t* dst, const uint8_t* src) {
  if (!dst) return dst;
  if (!src) {
    dst[0] = 0;
    return dst;
  }
  // Copies the length byte plus src[0] bytes, so a PStr of length 3 moves 4 bytes.
  std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
  return dst;
}

uint8_t* CToPStr(const uint8_t* c, uint8_t* p) {
  if (!p) return p;
  size_t n = 0;
  if (c) {
    while (n < 255 && c[n] != 0) ++n;
    std::memmove(p + 1, c, n);
  }
  p[0] = static_cast<uint8_t>(n);
  return p;
}

uint8_t* PToCStr(const uint8_t* p, uint8_t* c) {
  if (!c) return c;
  const size_t n = static_cast<size_t>(PStrLen(p));
  if (n != 0) std::memmove(c, p + 1, n);
  c[n] = 0;
  return c;
}

int32_t CToLStr(const uint8_t* c, LStrHandle* out) {
  if (!out) return kStatusBadArgument;
  *out = nullptr;
  const std::string_view s = c ? std::string_view(reinterpret_cast<const char*>(c)) : std::string_view();
  return StringUtils::ToLStr(s, out);
}

const uint8_t* EmptyPStr() { return kEmpty; }

namespace StringUtils {

std::string FromPStr(const uint8_t* p) {
  if (!p) return std::string();
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

std::string FromLStr(LStrHandle h) {
  const int32_t n = LHStrLen(h);
  if (n <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>(n));
}

int32_t ToLStr(std::string_view s, LStrHandle* h) {
  if (!h) return kStatusBadArgument;
  // Refuses sizes whose 4-byte count plus bytes would not fit an int32, so the count stored below
  // stays non-negative.
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - sizeof(int32_t))
    return kStatusBadArgument;
  const size_t bytes = sizeof(int32_t) + s.size();
  UHandle u = reinterpret_cast<UHandle>(*h);
  // *h is written back only after success, because the call may create or move the block.
  if (int32_t err = DSSetHandleSizeOrNewHandle(&u, bytes)) return err;
  *h = reinterpret_cast<LStrHandle>(u);
  (**h)->cnt = static_cast<int32_t>(s.size());
  if (!s.empty()) std::memcpy((**h)->str, s.data(), s.size());
  return kStatusNoError;
}

int32_t CaseInsensitiveCompare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t ca = FoldAscii(static_cast<uint8_t>(a[i]));
    const uint8_t cb = FoldAscii(static_cast<uint8_t>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // After the common bytes match, the shorter string orders first: "ab" against "AB" is 0, and
  // "ab" against "abc" is -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int32_t ToPStr(std::string_view s, uint8_t* buf256) {
  if (!buf256) return kStatusBadArgument;
  const size_t n = std::min<size_t>(s.size(), 255);
  if (n != 0) std::memcpy(buf256 + 1, s.data(), n);
  buf256[0] = static_cast<uint8_t>(n);
  // The truncated PStr is still written, and the status tells the caller that bytes past 255 were
  // dropped.
  return s.size() > 255 ? kStatusBadArgument : kStatusNoError;
}

}  // namespace StringUtils
