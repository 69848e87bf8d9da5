// Speed of loading one type string of 1,000 distinct record descriptors with the flattened-type
// cache on (every record a hit after the first load) and off (every record built and interned
// again). Figures are time per load of the whole string.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "vellum.h"

namespace {

constexpr int kRecords = 1000;

const uint8_t* U(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Record `i`: {"id": Int32, "values": array of 1-3 dims of Float64, "label": String bounded to
// i%40, and for every fourth record a nested {"t": Float64, "n": Int16}}, named "record<i>".
TDR BuildRecord(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "record%04d", i);
  TDWCluster record(U(name));
  record << TDWInt32(U("id")) << TDWArray(1 + i % 3, TDWFloat64(), U("values")) << TDWString(U("label"), i % 40);
  if (i % 4 == 0) record << (TDWCluster() << TDWFloat64(U("t")) << TDWInt16(U("n")));
  return record.CheckIn();
}

struct Flat {
  TMTypeList list;  // keeps the descriptors interned whichever benchmark runs first
  UHandle bytes = nullptr;
  uint32_t size = 0;
};

const Flat& TheString() {
  static const Flat* flat = [] {
    static Flat built;
    for (int i = 0; i < kRecords; ++i)
      if (built.list.AppendType(BuildRecord(i), nullptr) != 0) std::abort();
    if (FlattenListOfTypes(nullptr, &built.list, nullptr, &built.bytes, 0, nullptr, 0) != 0) std::abort();
    built.size = static_cast<uint32_t>(DSGetHandleSize(built.bytes));
    return &built;
  }();
  return *flat;
}

[[maybe_unused]] const bool gBuilt = bench::BuildBeforeRunning([] { TheString(); });

bool LoadsBack(const Flat& flat) {
  TMTypeList loaded;
  return UnFlattenListOfTypes(nullptr, *flat.bytes, flat.size, &loaded, nullptr, 0, nullptr) == 0 &&
         loaded.GetNumTypes() == kRecords && loaded.GetType(kRecords - 1) == flat.list.GetType(kRecords - 1);
}

void Load(benchmark::State& state, bool cached) {
  bench::EnsureSession();
  const Flat& flat = TheString();
  TDEnableFlatTypeCache(cached);
  // The first load with the cache fills it; each checks what comes back.
  if (!LoadsBack(flat) || !LoadsBack(flat)) state.SkipWithError("the loaded list differs");
  const uint64_t hits = FlatTypeCacheHitCount();
  for (auto _ : state) {
    TMTypeList loaded;
    if (UnFlattenListOfTypes(nullptr, *flat.bytes, flat.size, &loaded, nullptr, 0, nullptr) != 0)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded.GetType(0).GetImp());
  }
  state.counters["hits_per_load"] =
      static_cast<double>(FlatTypeCacheHitCount() - hits) / static_cast<double>(state.iterations());
  TDEnableFlatTypeCache(false);
}

void BM_LoadUncached(benchmark::State& state) { Load(state, false); }
void BM_LoadCached(benchmark::State& state) { Load(state, true); }

}  // namespace

BENCHMARK(BM_LoadUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadCached)->Unit(benchmark::kMicrosecond);
