// Speed of ordering typed data beside std::tie: std::sort of 100,000 records {Int32 in 0..999,
// one of ten Float64, a String of 8-24 bytes}, once held as cluster data and compared by
// CompareDataTDR, once as a struct compared by std::tie. Both sorts start from the same seeded
// order and make the same comparisons; the time per comparison is reported beside the total.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "BenchSupport.h"
#include "vellum.h"

namespace {

constexpr int32_t kRecords = 100000;

struct Record {
  int32_t code;
  double value;
  std::string text;
};

struct Data {
  std::vector<Record> records;
  std::vector<const Record*> unsortedRecords;
  TDR type;
  std::vector<uint8_t> clusters;  // kRecords data of `type`, one after another
  std::vector<const uint8_t*> unsortedClusters;

  Data() {
    std::mt19937 random(20261207);
    records.resize(kRecords);
    for (Record& r : records) {
      r.code = static_cast<int32_t>(random() % 1000);
      r.value = 0.5 * static_cast<double>(random() % 10);
      r.text.assign(8 + random() % 17, 'a');
      for (char& c : r.text) c = static_cast<char>('a' + random() % 4);
    }
    type = InterpretedStringToType("{iL,fD,S}");
    const TDRCluster cluster = vellum::As<TDRCluster>(type);
    const auto size = static_cast<size_t>(type.DataSize());
    clusters.assign(size * kRecords, 0);
    for (size_t i = 0; i < kRecords; ++i) {
      uint8_t* at = clusters.data() + size * i;
      std::memcpy(at + cluster.GetEltOffset(0), &records[i].code, 4);
      std::memcpy(at + cluster.GetEltOffset(1), &records[i].value, 8);
      LStrHandle text = nullptr;
      if (StringUtils::ToLStr(records[i].text, &text) != 0) std::abort();
      std::memcpy(at + cluster.GetEltOffset(2), &text, sizeof text);
      unsortedClusters.push_back(at);
      unsortedRecords.push_back(&records[i]);
    }
  }
  ~Data() {
    const auto size = static_cast<size_t>(type.DataSize());
    for (size_t i = 0; i < kRecords; ++i) {
      uint8_t* at = clusters.data() + size * i;
      type.DeflateData(at, at + size, 1, NormalHandleAllocator());
    }
  }
};

Data* data = nullptr;

// Sorts `unsorted` afresh each iteration by `less`, counting the comparisons it makes.
template <class T, class Less>
void SortCounting(benchmark::State& state, const std::vector<T>& unsorted, Less less) {
  std::vector<T> order;
  int64_t comparisons = 0;
  for (auto _ : state) {
    order = unsorted;
    std::sort(order.begin(), order.end(), [&comparisons, &less](T a, T b) {
      ++comparisons;
      return less(a, b);
    });
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["ns_per_comparison"] = benchmark::Counter(
      static_cast<double>(comparisons) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["comparisons"] = static_cast<double>(comparisons) / static_cast<double>(state.iterations());
}

void BM_SortClusters(benchmark::State& state) {
  SortCounting(state, data->unsortedClusters,
               [](const uint8_t* a, const uint8_t* b) { return CompareDataTDR(data->type, a, b, 0, 0) < 0; });
}

void BM_SortStructs(benchmark::State& state) {
  SortCounting(state, data->unsortedRecords, [](const Record* a, const Record* b) {
    return std::tie(a->code, a->value, a->text) < std::tie(b->code, b->value, b->text);
  });
}

[[maybe_unused]] const bool kBuilt = bench::BuildBeforeRunning([] {
  static Data made;
  data = &made;
});

}  // namespace

BENCHMARK(BM_SortClusters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortStructs)->Unit(benchmark::kMillisecond);
