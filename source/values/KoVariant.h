// The variant object. Its declarations are exported (vellum/KoVariant.h); the library's own
// modules include this header, which keeps the module's pair in the values layer.
#pragma once

#include <algorithm>
#include <cstddef>

#include "vellum/KoVariant.h"

// A slot whose variant is empty is given back its null: the variant is released.
void ReleaseIfEmpty(KoVariant** slot);
// KoVariant::Compare with an empty variant for null.
int32_t CompareOrEmpty(const KoVariant* a, const KoVariant* b, bool ignoreTypedefs, int32_t optA, int32_t optB);

// What an array entry that is cut off gives back.
void DisposeNameEntry(LStrHandle name);
void ReleaseVariantEntry(KoVariant* value);

// Resizes a one-dimensional array of pointer entries to n (n >= 0), `drop` releasing each entry
// cut off; new entries are null and n = 0 disposes the handle. A count beyond what the handle
// holds is not believed.
template <class Rec>
int32_t ResizeEntries(Rec*** handle, int32_t n, void (*drop)(typename Rec::Entry)) {
  const auto header = static_cast<size_t>(KoVariantArrayEntryOffset());
  constexpr size_t kEntry = sizeof(typename Rec::Entry);
  auto raw = reinterpret_cast<UHandle>(*handle);
  const size_t room = DSGetHandleSize(raw);
  const size_t claimed = room < header ? 0 : static_cast<size_t>(std::max((**handle)->dimSize, 0));
  const auto old = static_cast<int32_t>(std::min(claimed, room < header ? 0 : (room - header) / kEntry));
  for (int32_t i = n; i < old; ++i) {
    drop(KoVariantArrayEntry(*handle, i));
    SetKoVariantArrayEntry(*handle, i, nullptr);
  }
  if (n == 0) {
    DSDisposeHandle(raw);
    *handle = nullptr;
    return kStatusNoError;
  }
  if (const int32_t status = DSSetHSzOrNewHClr(&raw, header + kEntry * static_cast<size_t>(n)); status != kStatusNoError) {
    if (*handle != nullptr && old > n) (**handle)->dimSize = n;
    return status;
  }
  *handle = reinterpret_cast<Rec**>(raw);
  for (int32_t i = old; i < n; ++i) SetKoVariantArrayEntry(*handle, i, nullptr);
  (**handle)->dimSize = n;
  return kStatusNoError;
}
