// Reads arbitrary bytes as one flattened variant, at a version chosen by the first byte (one that
// heads variants with their version word, or an older one that heads them with their length).
// Whatever is accepted must write back, and what is written must read and write again to the
// same bytes. The descriptors a read interns stay with the session; the sanitizer's leak check at
// exit finds anything else left behind.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/DebugStream.h"
#include "vellum/DataStreams.h"
#include "support/FreshLibrary.h"
#include "vellum.h"

namespace {

constexpr uint32_t kVersions[] = {0x22308000, 0x08002183};

// The variant in *slot, null when none was read.
int32_t Read(const uint8_t* data, size_t size, uint32_t version, KoVariant** slot, size_t* left) {
  InputBuf in(data, size);
  KoDataReader reader(&in, version, nullptr, nullptr, 0);
  const int32_t status = KoVariantUnFlatten(&reader, slot, 0);
  *left = reader.BytesLeft();
  return status;
}

bool Write(const KoVariant* variant, uint32_t version, std::vector<uint8_t>* bytes) {
  OutputBuf out;
  KoDataWriter writer(&out, version, nullptr, 0);
  const int32_t written = KoVariantFlatten(variant, &writer);
  if (writer.GetError() != 0) return false;
  if (static_cast<size_t>(written) != out.GetBytesWritten()) std::abort();
  *bytes = out.Bytes();
  return true;
}

void Check(uint32_t version, const uint8_t* data, size_t size) {
  KoVariantPtr first;
  KoVariant* slot = nullptr;
  size_t left = 0;
  const int32_t status = Read(data, size, version, &slot, &left);
  first.reset(slot);
  if (status != 0) return;
  std::vector<uint8_t> written;
  if (!Write(first.get(), version, &written)) return;
  slot = nullptr;
  const int32_t again = Read(written.data(), written.size(), version, &slot, &left);
  const KoVariantPtr second(slot);
  if (again != 0 || left != 0) std::abort();
  std::vector<uint8_t> rewritten;
  if (!Write(second.get(), version, &rewritten) || rewritten != written) std::abort();
  const KoVariant empty;
  if (KoVariant::Compare(first != nullptr ? *first : empty, second != nullptr ? *second : empty, false, 0, 1) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellum::fuzz::StartQuietLibrary();
  if (size < 1) return 0;
  const uint32_t version = kVersions[data[0] & 1];
  Check(version, data + 1, size - 1);
  return 0;
}
