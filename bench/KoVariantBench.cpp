// Speed of variant attributes beside a std::map<std::string, std::any> of the same content:
// replacing and reading an Int32 and a String attribute among ten, and flattening the ten
// (into a reused buffer; the map into a reused byte vector in the same big-endian form).
#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "BenchSupport.h"
#include "vellum.h"

namespace {

// Longer than any in-place small-string buffer, so the baseline's text lives on the heap too.
const char kText[] = "an attribute string of some forty bytes.";

using AnyMap = std::map<std::string, std::any>;

// One shared set of ten attributes, held both in a variant and in a map with the same names and
// values.
struct Data {
  KoVariant* variant = nullptr;
  AnyMap map;
  LStrHandle text = nullptr;
  LStrHandle textOut = nullptr;
  std::string stringOut;
  OutputBuf flat;
  std::vector<uint8_t> mapFlat;

  Data() {
    StringUtils::ToLStr(kText, &text);
    // Four Int32, three Float64 and three String attributes make the ten that are flattened.
    for (int32_t i = 0; i < 4; ++i) {
      const std::string name = "count" + std::to_string(i);
      // `variant` starts null and is passed by address, so these setters are what give it a value
      // before Flatten dereferences it.
      KoVariantCStrSetI32Attr(&variant, name.c_str(), i);
      // Stores an int32_t inside the std::any, which is the exact type any_cast<int32_t> asks for
      // later.
      map[name] = i;
    }
    for (int32_t i = 0; i < 3; ++i) {
      const std::string name = "ratio" + std::to_string(i);
      KoVariantCStrSetDoubleAttr(&variant, name.c_str(), i + 0.5);
      map[name] = i + 0.5;
    }
    for (int32_t i = 0; i < 3; ++i) {
      const std::string name = "name" + std::to_string(i);
      KoVariantCStrSetStringAttr(&variant, name.c_str(), text);
      // Stored as std::string, not as a char array, so any_cast<std::string> and the string branch
      // of FlattenMap match it.
      map[name] = std::string(kText);
    }
  }
  ~Data() {
    KoVariantDestroy(variant);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    // `textOut` is only filled by the string getter benchmark, and it is released here with the
    // other handle.
    DSDisposeHandle(reinterpret_cast<UHandle>(textOut));
  }
};

Data* data = nullptr;

void BM_VariantSetI32Attr(benchmark::State& state) {
  int32_t i = 0;
  // Incrementing `i` makes each call store a different value, so no pass writes back the value it
  // read.
  for (auto _ : state) benchmark::DoNotOptimize(KoVariantCStrSetI32Attr(&data->variant, "count2", ++i));
}

void BM_MapSetI32Attr(benchmark::State& state) {
  int32_t i = 0;
  for (auto _ : state) {
    data->map["count2"] = ++i;
    benchmark::ClobberMemory();
  }
}

void BM_VariantGetI32Attr(benchmark::State& state) {
  int32_t out = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KoVariantCStrGetI32Attr(&data->variant, "count2", &out));
    benchmark::DoNotOptimize(out);
  }
}

void BM_MapGetI32Attr(benchmark::State& state) {
  int32_t out = 0;
  for (auto _ : state) {
    const auto it = data->map.find("count2");
    // The cast throws std::bad_any_cast on a type mismatch; "count2" always holds an int32_t.
    if (it != data->map.end()) out = std::any_cast<int32_t>(it->second);
    benchmark::DoNotOptimize(out);
  }
}

void BM_VariantSetStringAttr(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(KoVariantCStrSetStringAttr(&data->variant, "name1", data->text));
}

void BM_MapSetStringAttr(benchmark::State& state) {
  const std::string text(kText);
  for (auto _ : state) {
    data->map["name1"] = text;
    benchmark::ClobberMemory();
  }
}

void BM_VariantGetStringAttr(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(KoVariantCStrGetStringAttr(&data->variant, "name1", &data->textOut));
    benchmark::ClobberMemory();
  }
}

void BM_MapGetStringAttr(benchmark::State& state) {
  for (auto _ : state) {
    const auto it = data->map.find("name1");
    // Copies into the same `stringOut` each pass, matching the getter, which writes into the
    // reused `textOut`.
    if (it != data->map.end()) data->stringOut = std::any_cast<const std::string&>(it->second);
    benchmark::ClobberMemory();
  }
}

void BM_VariantFlatten10(benchmark::State& state) {
  for (auto _ : state) {
    data->flat.Rewind();
    KoDataWriter writer(&data->flat, kPXAppVersion, nullptr, 0);
    benchmark::DoNotOptimize(data->variant->Flatten(&writer, 0));
  }
  // Uses the length of the last flatten; every pass writes the same ten attributes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->flat.GetBytesWritten()));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  // Writes the most significant byte first; e.g. 0x01020304 becomes 01 02 03 04.
  const uint8_t bytes[] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v)};
  out->insert(out->end(), bytes, bytes + 4);
}

// Count, then per entry: name length and bytes, a one-byte kind, and the value (a string as its
// length and bytes), all big-endian like the variant's form.
void FlattenMap(const AnyMap& map, std::vector<uint8_t>* out) {
  PutU32(out, static_cast<uint32_t>(map.size()));
  for (const auto& [name, value] : map) {
    PutU32(out, static_cast<uint32_t>(name.size()));
    out->insert(out->end(), name.begin(), name.end());
    if (const auto* i = std::any_cast<int32_t>(&value)) {
      out->push_back(3);
      PutU32(out, static_cast<uint32_t>(*i));
    } else if (const auto* d = std::any_cast<double>(&value)) {
      out->push_back(10);
      // A double is sent as its 64-bit pattern, high word then low word, giving eight big-endian
      // bytes.
      uint64_t bits = 0;
      std::memcpy(&bits, d, sizeof bits);
      PutU32(out, static_cast<uint32_t>(bits >> 32));
      PutU32(out, static_cast<uint32_t>(bits));
    } else if (const auto* s = std::any_cast<std::string>(&value)) {
      out->push_back(0x30);
      PutU32(out, static_cast<uint32_t>(s->size()));
      out->insert(out->end(), s->begin(), s->end());
    }
  }
}

void BM_MapFlatten10(benchmark::State& state) {
  for (auto _ : state) {
    // clear keeps the capacity reserved at setup, so a pass appends without reallocating.
    data->mapFlat.clear();
    FlattenMap(data->map, &data->mapFlat);
    benchmark::DoNotOptimize(data->mapFlat.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->mapFlat.size()));
}

[[maybe_unused]] const bool kBuilt = bench::BuildBeforeRunning([] {
  static Data made;
  data = &made;
  // Rewinds the variant's buffer once so it starts empty, and reserves room for the map's bytes
  // before any timing.
  data->flat.Rewind();
  data->mapFlat.reserve(1024);
});

}  // namespace

BENCHMARK(BM_VariantSetI32Attr);
BENCHMARK(BM_MapSetI32Attr);
BENCHMARK(BM_VariantGetI32Attr);
BENCHMARK(BM_MapGetI32Attr);
BENCHMARK(BM_VariantSetStringAttr);
BENCHMARK(BM_MapSetStringAttr);
BENCHMARK(BM_VariantGetStringAttr);
BENCHMARK(BM_MapGetStringAttr);
BENCHMARK(BM_VariantFlatten10);
BENCHMARK(BM_MapFlatten10);
