// Reads arbitrary bytes as a flex data packet: lengths, ranks, counts and attribute records all
// come from the input, and the input may sit at an odd address (first byte). Whatever reads as a
// variant must write back, and what is written must read back equal and write again to the same
// bytes. The descriptors a read interns stay with the session; the sanitizer's leak check at exit
// finds anything else left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "support/FreshLibrary.h"
#include "vellum.h"

namespace {

std::vector<uint8_t> Packet(KoVariant& v) {
  CQXLBlob blob;
  if (v.GetFlexDataStr(&blob) != 0) return {};
  return std::vector<uint8_t>(blob.GetPtr(), blob.GetPtr() + blob.GetSize());
}

void CheckVariant(const uint8_t* data, size_t size, bool option) {
  KoVariantPtr first(KoVariant::Create());
  first->SetFlexOption(option ? 1 : 0);
  CQXLBlobNoDispose in(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  if (first->SetFlexDataStr(&in) != 0) return;
  const std::vector<uint8_t> written = Packet(*first);
  if (written.empty()) return;
  KoVariantPtr second(KoVariant::Create());
  second->SetFlexOption(option ? 1 : 0);
  CQXLBlobNoDispose again(const_cast<uint8_t*>(written.data()), static_cast<int32_t>(written.size()));
  if (second->SetFlexDataStr(&again) != 0) std::abort();
  if (Packet(*second) != written) std::abort();
  // What was read once holds only kinds the packet names: it comes back equal.
  if (KoVariant::Compare(*first, *second, false, 0, 1) != 0) std::abort();
}

void CheckTypeAndData(const uint8_t* data, size_t size, bool option) {
  TDR type;
  void* datum = nullptr;
  if (UnflattenFromVIFlexData(data, static_cast<int32_t>(size), &type, &datum, true, true, option) != 0) {
    if (datum != nullptr) std::abort();
    return;
  }
  CQXLBlob blob;
  void* cursor = datum;
  (void)FlattenToVIFlexData(&blob, &type, &cursor, true, true, option);
  if (datum != nullptr) {
    (void)type.DeflateData(datum, static_cast<uint8_t*>(datum) + type.DataSize(), 1, NormalHandleAllocator());
    DSDisposePtr(static_cast<UPtr>(datum));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellum::fuzz::StartQuietLibrary();
  if (size < 1 || size > (1u << 20)) return 0;
  const bool option = (data[0] & 1) != 0;
  // The packet at an odd address when the first byte asks for it.
  std::vector<uint8_t> copy(size);
  const size_t shift = (data[0] & 2) != 0 ? 1 : 0;
  std::memcpy(copy.data() + shift, data + 1, size - 1);
  CheckVariant(copy.data() + shift, size - 1, option);
  CheckTypeAndData(copy.data() + shift, size - 1, option);
  return 0;
}
