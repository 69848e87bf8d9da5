// Speed of flattened data beside floors measured in the same run: a million Float64 flattened
// and read back big-endian against memcpy of the same bytes, an array of 100,000 clusters
// {Int32, Float64, String} against a hand-written big-endian writer and reader of the same
// records, and the size of that array without writing. Every data set is built before the
// first benchmark and reused, so that what is measured is the work, not fresh pages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/BinData.h"
#include "runtime/DSMemory.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "vellum/DataStreams.h"
#include "BenchSupport.h"
#include "vellum.h"

namespace {

// Eight bytes per element, so each pass moves 8,000,000 element bytes.
constexpr int32_t kDoubles = 1000000;
constexpr int32_t kRecords = 100000;

// Reverses byte order, turning host values into the big-endian form the hand-written code
// produces.
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// --- 1,000,000 Float64 -----------------------------------------------------------------------------

// The array, its flattened bytes (made once, for the reading side), and reused destinations.
struct DoubleArray {
  TDR type;
  UHandle from = nullptr;
  UHandle into = nullptr;
  OutputBuf out;
  std::vector<uint8_t> flattened;
  std::vector<uint8_t> copy;

  DoubleArray() {
    type = GetDbl1DTD();
    // Without the data no benchmark can run, so any setup failure aborts the program.
    if (VectorSetSize(GetfD(), &from, kDoubles) != 0) std::abort();
    auto* first = static_cast<uint8_t*>(vellum::As<TDRArray>(type).GetFirstElementPtr(from));
    for (int32_t i = 0; i < kDoubles; ++i) {
      // Element `i` holds i*0.25, e.g. element 3 holds 0.75.
      const double value = i * 0.25;
      std::memcpy(first + 8 * static_cast<size_t>(i), &value, 8);
    }
    // Flattens once so the read, memcpy and swap benchmarks have real bytes to work on.
    KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
    if (writer.WriteData(type, &from, 1) != 0) std::abort();
    flattened.assign(out.Data(), out.Data() + out.GetBytesWritten());
    // `copy` matches `flattened` in size, so the memcpy and the swap loop write inside it.
    copy.resize(flattened.size());
    InputBuf in(flattened.data(), flattened.size());
    KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
    // Reading once here gives `into` its full size before BM_DoubleArrayRead reuses it.
    if (reader.ReadData(type, &into, 1) != 0) std::abort();
  }
  ~DoubleArray() {
    DSDisposeHandle(from);
    DSDisposeHandle(into);
  }
};

DoubleArray* doubles = nullptr;

void BM_DoubleArrayFlatten(benchmark::State& state) {
  for (auto _ : state) {
    // Rewinding makes each pass write from the start of the same buffer instead of appending.
    doubles->out.Rewind();
    KoDataWriter writer(&doubles->out, PXApp::Instance().GetVersion(), nullptr, 0);
    writer.WriteData(doubles->type, &doubles->from, 1);
    benchmark::DoNotOptimize(doubles->out.Data());
    benchmark::ClobberMemory();
  }
  // Only element bytes are counted, 8 × 1,000,000 per iteration, not any header written around
  // them.
  state.SetBytesProcessed(state.iterations() * int64_t{8} * kDoubles);
}

// Into the array read the last time: the handle is already of the right size.
void BM_DoubleArrayRead(benchmark::State& state) {
  for (auto _ : state) {
    InputBuf in(doubles->flattened.data(), doubles->flattened.size());
    KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
    if (reader.ReadData(doubles->type, &doubles->into, 1) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(*doubles->into);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{8} * kDoubles);
}

// The floor of both directions: the same bytes moved without looking at them.
void BM_DoubleArrayMemcpy(benchmark::State& state) {
  for (auto _ : state) {
    std::memcpy(doubles->copy.data(), doubles->flattened.data(), doubles->flattened.size());
    benchmark::DoNotOptimize(doubles->copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{8} * kDoubles);
}

// A plain byte-swapping loop over the same bytes, for reference.
void BM_DoubleArraySwapLoop(benchmark::State& state) {
  // Both pointers start four bytes in, so the loop swaps the 1,000,000 eight-byte slots after
  // them.
  const uint8_t* from = doubles->flattened.data() + 4;
  uint8_t* into = doubles->copy.data() + 4;
  for (auto _ : state) {
    for (size_t i = 0; i < kDoubles; ++i) {
      uint64_t v;
      std::memcpy(&v, from + 8 * i, 8);
      v = Swap64(v);
      std::memcpy(into + 8 * i, &v, 8);
    }
    benchmark::DoNotOptimize(into);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{8} * kDoubles);
}

// --- 100,000 clusters {Int32, Float64, String} ------------------------------------------------------

struct Record {
  int32_t code;
  double value;
  std::string text;
};

// Text of 8-24 copies of one letter; e.g. i = 30 gives 8 + 13 = 21 copies of 'e'.
std::string TextOf(int32_t i) { return std::string(static_cast<size_t>(8 + i % 17), static_cast<char>('a' + i % 26)); }

struct RecordArray {
  TDR type;
  TDR element;
  UHandle from = nullptr;
  UHandle into = nullptr;
  OutputBuf out;
  std::vector<uint8_t> flattened;

  RecordArray() {
    // The element cluster comes from a type string, and `type` is a one-dimensional array of it.
    element = InterpretedStringToType("{iL,fD,S}");
    type = TDRArray(1, element);
    const TDRCluster cluster = vellum::As<TDRCluster>(element);
    TDRArray array = vellum::As<TDRArray>(type);
    if (array.SetArraySize(&from, kRecords, &kRecords) != 0) std::abort();
    auto* first = static_cast<uint8_t*>(array.GetFirstElementPtr(from));
    // Element `i` starts at `i * size`. Fields are placed at the cluster's own offsets, so any
    // padding is respected.
    const int32_t size = element.DataSize();
    for (int32_t i = 0; i < kRecords; ++i) {
      uint8_t* at = first + static_cast<size_t>(size) * static_cast<size_t>(i);
      const double value = i * 1.5;
      std::memcpy(at + cluster.GetEltOffset(0), &i, 4);
      std::memcpy(at + cluster.GetEltOffset(1), &value, 8);
      LStrHandle text = nullptr;
      // Each element gets its own new string handle, so the destructor must deflate `from` to
      // release them.
      StringUtils::ToLStr(TextOf(i), &text);
      std::memcpy(at + cluster.GetEltOffset(2), &text, sizeof text);
    }
    KoDataWriter writer(&out, PXApp::Instance().GetVersion(), nullptr, 0);
    if (writer.WriteData(type, &from, 1) != 0) std::abort();
    flattened.assign(out.Data(), out.Data() + out.GetBytesWritten());
    InputBuf in(flattened.data(), flattened.size());
    KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
    if (reader.ReadData(type, &into, 1) != 0) std::abort();
  }
  ~RecordArray() {
    // The handle variable itself is passed as the one-element range, from its address to just past
    // it.
    type.DeflateData(&from, reinterpret_cast<uint8_t*>(&from) + sizeof from, 1, NormalHandleAllocator());
    type.DeflateData(&into, reinterpret_cast<uint8_t*>(&into) + sizeof into, 1, NormalHandleAllocator());
  }
};

RecordArray* records = nullptr;

RecordArray& Records() { return *records; }

void BM_RecordArrayFlatten(benchmark::State& state) {
  RecordArray& data = Records();
  for (auto _ : state) {
    data.out.Rewind();
    KoDataWriter writer(&data.out, PXApp::Instance().GetVersion(), nullptr, 0);
    writer.WriteData(data.type, &data.from, 1);
    benchmark::DoNotOptimize(data.out.Data());
    benchmark::ClobberMemory();
  }
  // Counts records, not bytes, so the rate matches the hand-written record benchmarks.
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Into the records read the last time, as a reader refreshing its data would.
void BM_RecordArrayRead(benchmark::State& state) {
  RecordArray& data = Records();
  for (auto _ : state) {
    InputBuf in(data.flattened.data(), data.flattened.size());
    KoDataReader reader(&in, PXApp::Instance().GetVersion(), nullptr, nullptr, 0);
    if (reader.ReadData(data.type, &data.into, 1) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(*data.into);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The same bytes by hand: big-endian fields, the text as a 32-bit length and its bytes.
struct HandRecords {
  std::vector<Record> from;
  std::vector<Record> into;
  std::vector<uint8_t> stream;

  // `total` starts at 4 for the count. Each record adds 16 bytes (4 for code, 8 for value, 4 for
  // length) plus its text; e.g. record 0 adds 16 + 8 = 24.
  HandRecords() : from(kRecords), into(kRecords) {
    size_t total = 4;
    for (int32_t i = 0; i < kRecords; ++i) {
      from[static_cast<size_t>(i)] = {i, i * 1.5, TextOf(i)};
      total += 16 + from[static_cast<size_t>(i)].text.size();
    }
    // The stream is sized exactly once, and Write only overwrites it, so repeated writes never
    // grow it.
    stream.resize(total);
    // Write runs before Read so that `into` holds filled records before the read benchmark, as
    // RecordArray's `into` does.
    Write();
    Read();
  }
  void Write() {
    size_t put = 0;
    auto put32 = [this, &put](uint32_t v) {
      v = Swap32(v);
      std::memcpy(stream.data() + put, &v, 4);
      put += 4;
    };
    // The leading 4-byte count mirrors the array count the hand format begins with.
    put32(kRecords);
    for (const Record& r : from) {
      put32(static_cast<uint32_t>(r.code));
      uint64_t bits;
      std::memcpy(&bits, &r.value, 8);
      bits = Swap64(bits);
      std::memcpy(stream.data() + put, &bits, 8);
      put += 8;
      put32(static_cast<uint32_t>(r.text.size()));
      std::memcpy(stream.data() + put, r.text.data(), r.text.size());
      put += r.text.size();
    }
  }
  void Read() {
    // Starts past the count and fills the `kRecords` entries `into` already has; the count itself
    // is not read back.
    size_t at = 4;
    auto get32 = [this, &at]() {
      uint32_t v;
      std::memcpy(&v, stream.data() + at, 4);
      at += 4;
      return Swap32(v);
    };
    for (Record& r : into) {
      r.code = static_cast<int32_t>(get32());
      uint64_t bits;
      std::memcpy(&bits, stream.data() + at, 8);
      at += 8;
      bits = Swap64(bits);
      std::memcpy(&r.value, &bits, 8);
      // A text's length is read before its bytes, and `at` then moves past exactly that many
      // bytes.
      const uint32_t length = get32();
      r.text.assign(reinterpret_cast<const char*>(stream.data() + at), length);
      at += length;
    }
  }
};

HandRecords* hand = nullptr;

void BM_RecordArrayHandFlatten(benchmark::State& state) {
  for (auto _ : state) {
    hand->Write();
    benchmark::DoNotOptimize(hand->stream.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RecordArrayHandRead(benchmark::State& state) {
  for (auto _ : state) {
    hand->Read();
    benchmark::DoNotOptimize(hand->into.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RecordArrayFlatDataSize(benchmark::State& state) {
  RecordArray& data = Records();
  PreflightOutputBuf counter;
  // This writer only determines sizes into a counting buffer, so the loop times the size
  // computation and no bytes are written.
  KoDataWriter sizer(&counter, PXApp::Instance().GetVersion(), nullptr, kKoDataWriterDeterminingSizeWithoutData);
  for (auto _ : state) benchmark::DoNotOptimize(data.type.FlatDataSize(&sizer, &data.from));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Both data sets live for the whole program and are built before the first benchmark runs.
[[maybe_unused]] const bool kBuilt = bench::BuildBeforeRunning([] {
  // The three sets are built in this order and live until the program exits.
  static DoubleArray doubleArray;
  static RecordArray recordArray;
  static HandRecords handRecords;
  doubles = &doubleArray;
  records = &recordArray;
  hand = &handRecords;
});

}  // namespace

BENCHMARK(BM_DoubleArrayFlatten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleArrayRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleArrayMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleArraySwapLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordArrayFlatten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordArrayRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordArrayHandFlatten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordArrayHandRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordArrayFlatDataSize)->Unit(benchmark::kMicrosecond);
