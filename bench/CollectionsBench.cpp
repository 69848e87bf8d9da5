// Speed of sets and maps beside the standard ordered containers: 1,000,000 random Int32 inserted
// then looked up (std::set<int32_t>), 100,000 string keys in a map to Int64 (std::map<std::string,
// int64_t>), and a generic set of 100,000 clusters {Int32, String} (std::set of a struct).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/DSMemory.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXStrings.h"
#include "BenchSupport.h"
#include "vellum.h"

namespace {

// Each iteration inserts all 1,000,000 values and then looks each one up. Every value was inserted
// first, so `found` ends at exactly 1,000,000 even where random values repeat and the set holds
// fewer elements.
constexpr int32_t kIntegers = 1000000;
constexpr int32_t kStrings = 100000;

// Orders by number first and falls back to the text on a tie. Numbers lie in 0-999 across 100,000
// records, about 100 per number, so most comparisons go on to compare strings.
struct Record {
  int32_t number;
  std::string text;
  bool operator<(const Record& o) const { return std::tie(number, text) < std::tie(o.number, o.text); }
};

// Built once before the first benchmark and read by all of them. `handles` holds string handles
// made from `strings`, and `clusterData` packs kStrings elements of `cluster.DataSize()` bytes
// each.
struct Data {
  std::vector<int32_t> integers;
  std::vector<std::string> strings;
  std::vector<LStrHandle> handles;
  TDR cluster;
  std::vector<uint8_t> clusterData;  // kStrings packed {Int32, LStrHandle}
  std::vector<Record> records;

  Data() {
    // A fixed seed gives every run the same integers, keys and numbers.
    std::mt19937 random(7);
    for (int32_t i = 0; i < kIntegers; ++i) integers.push_back(static_cast<int32_t>(random()));
    for (int32_t i = 0; i < kStrings; ++i) {
      // random() yields 32-bit values, so two keys can repeat; std::map::emplace then keeps the
      // first value.
      strings.push_back("key " + std::to_string(random()) + " of a map");
      LStrHandle h = nullptr;
      StringUtils::ToLStr(strings.back(), &h);
      handles.push_back(h);
    }
    TDWCluster pair;
    pair << GetiL() << GetStringTD();
    cluster = pair.CheckIn();
    const auto size = static_cast<size_t>(cluster.DataSize());
    // One flat buffer holds all elements back to back; with a DataSize of 16 it would be 1,600,000
    // bytes.
    clusterData.resize(size * kStrings);
    for (int32_t i = 0; i < kStrings; ++i) {
      const int32_t number = static_cast<int32_t>(random() % 1000);
      Store(clusterData.data() + size * static_cast<size_t>(i), number);
      Store(clusterData.data() + size * static_cast<size_t>(i) + 4, handles[static_cast<size_t>(i)]);
      // Mirrors cluster `i` with the same number and text, so both sets receive equal content.
      records.push_back({number, strings[static_cast<size_t>(i)]});
    }
  }
  // Only `handles` are disposed. `clusterData` stores the same handle values rather than separate
  // ones, so nothing more is freed.
  ~Data() {
    for (LStrHandle h : handles) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
};

Data* data = nullptr;
const bool built = bench::BuildBeforeRunning([] {
  static Data once;
  data = &once;
});

void BM_StdSetInt32(benchmark::State& state) {
  for (auto _ : state) {
    std::set<int32_t> set;
    for (int32_t v : data->integers) set.insert(v);
    int64_t found = 0;
    for (int32_t v : data->integers) found += set.count(v);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StdSetInt32)->Unit(benchmark::kMillisecond);

void BM_GSetInt32(benchmark::State& state) {
  for (auto _ : state) {
    // Made and destroyed inside each iteration, so every pass starts from an empty set, as the
    // std::set baseline does.
    GSet* set = GSet::Factory(kStdSetChoose, GetiL(), nullptr, nullptr);
    for (int32_t v : data->integers) set->Insert(&v, kDataOwnershipCopy, nullptr);
    int64_t found = 0;
    for (const int32_t& v : data->integers) found += set->Contains(&v) ? 1 : 0;
    benchmark::DoNotOptimize(found);
    GSet::Destroy(set);
  }
}
BENCHMARK(BM_GSetInt32)->Unit(benchmark::kMillisecond);

void BM_StdMapString(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::string, int64_t> map;
    int64_t i = 0;
    for (const std::string& s : data->strings) map.emplace(s, i++);
    int64_t sum = 0;
    for (const std::string& s : data->strings) sum += map.find(s)->second;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StdMapString)->Unit(benchmark::kMillisecond);

void BM_GMapString(benchmark::State& state) {
  for (auto _ : state) {
    GMap* map = GMap::Factory(kStdMapChoose, GetStringTD(), GetiQ(), nullptr, nullptr, nullptr);
    int64_t i = 0;
    for (LStrHandle h : data->handles) {
      int64_t value = i++;
      map->Insert(&h, kDataOwnershipCopy, &value, kDataOwnershipCopy, nullptr, nullptr);
    }
    int64_t sum = 0;
    // Lookup's result is read as an Int64. With distinct keys, the sum is 0+1+…+99,999.
    for (const LStrHandle& h : data->handles) sum += Load<int64_t>(map->Lookup(&h));
    benchmark::DoNotOptimize(sum);
    GMap::Destroy(map);
  }
}
BENCHMARK(BM_GMapString)->Unit(benchmark::kMillisecond);

void BM_StdSetRecord(benchmark::State& state) {
  for (auto _ : state) {
    std::set<Record> set;
    for (const Record& r : data->records) set.insert(r);
    benchmark::DoNotOptimize(set.size());
  }
  // Counting kStrings items per iteration lets this rate be compared directly with BM_GSetCluster.
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_StdSetRecord)->Unit(benchmark::kMillisecond);

void BM_GSetCluster(benchmark::State& state) {
  const auto size = static_cast<size_t>(data->cluster.DataSize());
  for (auto _ : state) {
    GSet* set = GSet::Factory(kStdSetChoose, data->cluster, nullptr, nullptr);
    for (int32_t i = 0; i < kStrings; ++i)
      set->Insert(data->clusterData.data() + size * static_cast<size_t>(i), kDataOwnershipCopy, nullptr);
    benchmark::DoNotOptimize(set->GetSize());
    GSet::Destroy(set);
  }
  state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_GSetCluster)->Unit(benchmark::kMillisecond);

}  // namespace
