// Reads arbitrary bytes as a type string, for the running version, for one before the flag byte
// and alignment markers existed, and for one before typedefs held qualified names. Whatever is accepted must save to a type string that
// loads back and saves to the same bytes again; for the running version, which can say all that
// a record can hold, it must load back as the same interned descriptors, with the flattened-type
// cache as without it. Nothing may leak once the type manager has stopped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/DSMemory.h"
#include "support/FreshLibrary.h"
#include "vellum.h"

namespace {

bool SameBytes(UHandle a, UHandle b) {
  const size_t size = DSGetHandleSize(a);
  return size == DSGetHandleSize(b) && std::memcmp(*a, *b, size) == 0;
}

void CheckRoundTrip(const uint8_t* data, size_t size, uint32_t version, bool identical) {
  const PersistTDData persist(version);
  TMTypeList first;
  if (UnFlattenListOfTypes(&persist, data, static_cast<uint32_t>(size), &first, nullptr, 0, nullptr) != 0) return;
  for (int32_t i = 0; i < first.GetNumTypes(); ++i)
    if (!first.GetType(static_cast<uint32_t>(i))) return;  // a list with holes has no saved form

  UHandle saved = nullptr;
  const int32_t status = FlattenListOfTypes(&persist, &first, nullptr, &saved, 0, nullptr, 0);
  // A string may name a kind that came after its version; saving for that version refuses it (42).
  if (status == 42 && !identical) return;
  if (status != 0) std::abort();
  TMTypeList second;
  if (UnFlattenListOfTypes(&persist, saved, &second, nullptr, 0, nullptr) != 0) std::abort();
  if (second.GetNumTypes() != first.GetNumTypes()) std::abort();
  for (int32_t i = 0; identical && i < first.GetNumTypes(); ++i)
    if (!(second.GetType(static_cast<uint32_t>(i)) == first.GetType(static_cast<uint32_t>(i)))) std::abort();
  UHandle again = nullptr;
  if (FlattenListOfTypes(&persist, &second, nullptr, &again, 0, nullptr, 0) != 0) std::abort();
  if (!SameBytes(saved, again)) std::abort();
  DSDisposeHandle(saved);
  DSDisposeHandle(again);
}

// The flattened-type cache must not change what a load gives: the same status and descriptors
// without it, while it fills, and once it holds the records.
void CheckCache(const uint8_t* data, size_t size) {
  const PersistTDData persist(0x22308000);
  TMTypeList loads[3];
  int32_t statuses[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    TDEnableFlatTypeCache(i > 0);
    statuses[i] = UnFlattenListOfTypes(&persist, data, static_cast<uint32_t>(size), &loads[i], nullptr, 0, nullptr);
  }
  TDEnableFlatTypeCache(false);
  for (int32_t i = 1; i < 3; ++i) {
    if (statuses[i] != statuses[0]) std::abort();
    if (statuses[0] != 0) continue;
    if (loads[i].GetNumTypes() != loads[0].GetNumTypes()) std::abort();
    for (int32_t k = 0; k < loads[0].GetNumTypes(); ++k)
      if (!(loads[i].GetType(static_cast<uint32_t>(k)) == loads[0].GetType(static_cast<uint32_t>(k)))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellum::fuzz::WithFreshLibrary([&] {
    CheckRoundTrip(data, size, 0x22308000, true);
    // Flags an old record cannot hold (the generic bit) are read but not written back.
    CheckRoundTrip(data, size, 0x08600000, false);
    CheckRoundTrip(data, size, 0x08006000, false);
    CheckCache(data, size);
  });
  return 0;
}
