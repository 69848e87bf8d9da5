// Speed of check-in beside hash-consing. 100,000 struct types from 1,000 seeded shapes of 1-8
// fields (Int32, Float64, String, 1-D array of Int32) are built through the handles and checked
// in; every shape is already interned, as a host rebuilding its types finds them. The baseline
// is a hash-consing table keyed by kind and the addresses of interned children, which
// allocates nothing on a hit; both are measured with the fields already interned and with the
// fields made afresh for every struct.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <span>
#include <unordered_set>
#include <vector>

#include "BenchSupport.h"
#include "vellum.h"

namespace {

// Each iteration checks in 100,000 structs by cycling the 1,000 shapes, so every shape is checked
// in 100 times per pass.
constexpr int kShapes = 1000;
constexpr int kStructs = 100000;

// `kFieldKinds` (4) is both the modulus for random field choice and the number of entries in each
// per-field vector.
enum Field { kInt32, kFloat64, kString, kInt32Array, kFieldKinds };

std::vector<std::vector<Field>> shapes;

// --- the library --------------------------------------------------------------------------------

// Made after the library's session starts (so released before it ends).
struct Interned {
  // Indexed by Field: entry `f` holds the checked-in type for field kind `f`.
  std::vector<TDR> fields;  // one per Field
  std::vector<TDR> shapes;  // keeps every shape interned
};
Interned* interned = nullptr;

TDW FreshField(Field field) {
  switch (field) {
    case kInt32: return TDWInt32();
    case kFloat64: return TDWFloat64();
    // Every kind not listed above, which is only kInt32Array, falls to the default.
    case kString: return TDWString();
    default: return TDWArray(1, TDWInt32());
  }
}

TDR CheckInShape(const std::vector<Field>& shape, bool freshFields) {
  TDWCluster cluster;
  for (const Field field : shape) {
    // Chooses between the field types checked in at setup and field descriptors made anew for each
    // struct.
    const int32_t status = freshFields ? cluster.AppendEltTD(FreshField(field)) : cluster.AppendEltTD(interned->fields[field]);
    if (status != 0) std::abort();
  }
  return cluster.CheckIn();
}

void InternStructs(benchmark::State& state, bool freshFields) {
  for (auto _ : state) {
    for (int i = 0; i < kStructs; ++i) {
      const TDR type = CheckInShape(shapes[static_cast<size_t>(i % kShapes)], freshFields);
      benchmark::DoNotOptimize(type.GetImp());
    }
  }
  // After timing, rebuilding shape 7 must return the very type stored at setup; otherwise check-in
  // did not find the interned shape.
  if (CheckInShape(shapes[7], freshFields) != interned->shapes[7]) state.SkipWithError("a rebuilt shape differs");
  state.SetItemsProcessed(state.iterations() * kStructs);
}

void BM_InternStructs(benchmark::State& state) { InternStructs(state, false); }
void BM_InternStructsFreshFields(benchmark::State& state) { InternStructs(state, true); }

// --- hash-consing by structure ----------------------------------------------------------------------

struct Node {
  int kind;
  std::vector<const Node*> children;
};

struct Key {
  int kind;
  std::span<const Node* const> children;
};

size_t HashOf(int kind, std::span<const Node* const> children) {
  // Starts from kind times a fixed odd constant, then mixes in each child's address by XOR and
  // multiply. The result depends on child order, so {Int32, Float64} and {Float64, Int32} can hash
  // apart.
  size_t h = static_cast<size_t>(kind) * 0x9E3779B97F4A7C15ull;
  for (const Node* child : children) h = (h ^ reinterpret_cast<uintptr_t>(child)) * 0x100000001B3ull;
  return h;
}

struct NodeHash {
  using is_transparent = void;
  size_t operator()(const Node* n) const { return HashOf(n->kind, n->children); }
  size_t operator()(const Key& k) const { return HashOf(k.kind, k.children); }
};

struct NodeEqual {
  using is_transparent = void;
  static bool Same(int kind, std::span<const Node* const> children, const Node* n) {
    return kind == n->kind && std::equal(children.begin(), children.end(), n->children.begin(), n->children.end());
  }
  // Nodes compare by address. This is only reached on insert, after find has already shown no
  // equal structure exists.
  bool operator()(const Node* a, const Node* b) const { return a == b; }
  bool operator()(const Key& k, const Node* n) const { return Same(k.kind, k.children, n); }
  bool operator()(const Node* n, const Key& k) const { return Same(k.kind, k.children, n); }
};

class HashConsTable {
 public:
  const Node* Intern(int kind, std::span<const Node* const> children) {
    const auto found = table_.find(Key{kind, children});
    if (found != table_.end()) return *found;
    // A deque keeps element addresses fixed as it grows, so pointers held by the table and by
    // parent nodes stay valid.
    const Node* made = &nodes_.emplace_back(Node{kind, {children.begin(), children.end()}});
    table_.insert(made);
    return made;
  }

 private:
  std::deque<Node> nodes_;
  std::unordered_set<const Node*, NodeHash, NodeEqual> table_;
};

// Kinds 100 and 101 lie above the Field values 0-3, so cluster and array nodes never share a kind
// with a scalar.
constexpr int kClusterKind = 100;
constexpr int kArrayKind = 101;

HashConsTable table;
std::vector<const Node*> consedFields;

const Node* FreshNode(Field field) {
  // Scalar fields are leaves with no children; an Int32 array is a node whose one child is the
  // Int32 leaf.
  if (field != kInt32Array) return table.Intern(field, {});
  const Node* element = table.Intern(kInt32, {});
  return table.Intern(kArrayKind, std::span<const Node* const>(&element, 1));
}

const Node* ConsShape(const std::vector<Field>& shape, bool freshFields) {
  // Shapes have 1-8 fields (1 + random() % 8), so eight slots suffice.
  const Node* children[8];
  for (size_t f = 0; f < shape.size(); ++f) children[f] = freshFields ? FreshNode(shape[f]) : consedFields[shape[f]];
  return table.Intern(kClusterKind, std::span<const Node* const>(children, shape.size()));
}

void HashConsStructs(benchmark::State& state, bool freshFields) {
  for (auto _ : state) {
    for (int i = 0; i < kStructs; ++i) benchmark::DoNotOptimize(ConsShape(shapes[static_cast<size_t>(i % kShapes)], freshFields));
  }
  state.SetItemsProcessed(state.iterations() * kStructs);
}

void BM_HashConsStructs(benchmark::State& state) { HashConsStructs(state, false); }
void BM_HashConsStructsFreshFields(benchmark::State& state) { HashConsStructs(state, true); }

[[maybe_unused]] const bool kBuilt = bench::BuildBeforeRunning([] {
  // A fixed seed gives both sides the same 1,000 shapes on every run.
  std::mt19937 random(20261207);
  for (int s = 0; s < kShapes; ++s) {
    std::vector<Field> shape(1 + random() % 8);
    for (Field& field : shape) field = static_cast<Field>(random() % kFieldKinds);
    shapes.push_back(shape);
  }
  static Interned made;
  interned = &made;
  for (int f = 0; f < kFieldKinds; ++f) {
    interned->fields.push_back(FreshField(static_cast<Field>(f)).CheckIn());
    consedFields.push_back(FreshNode(static_cast<Field>(f)));
  }
  // Every shape is interned in both the library and the table before timing, so every timed struct
  // is a hit.
  for (const std::vector<Field>& shape : shapes) {
    interned->shapes.push_back(CheckInShape(shape, false));
    ConsShape(shape, false);
  }
});

}  // namespace

BENCHMARK(BM_InternStructs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternStructsFreshFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashConsStructs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashConsStructsFreshFields)->Unit(benchmark::kMillisecond);
