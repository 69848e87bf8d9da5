// Sets and maps: which class holds which element type, their order, their flattened form (golden
// bytes, repeated elements, counts beyond the input), shared dispatch tables, a property test
// against the standard ordered containers, and running out of memory.
#include "JsonView.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/HandleAllocation.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "runtime/PXStrings.h"
#include "support/TestDatum.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

// One datum of a collection type (or any type), released with the scope.
struct Datum {
  // Sizes the buffer from the type's DataSize and fills it with the type's default for one
  // element. Every test below relies on this start: the set tests expect a fresh collection datum
  // to read back as a null pointer.
  explicit Datum(TDR t) : type(std::move(t)), bytes(static_cast<size_t>(type.DataSize())) {
    EXPECT_EQ(type.InflateDefData(bytes.data(), 0, 1, 0), kStatusNoError);
  }
  // Deflates the one element with the normal handle allocator, so whatever set, map, string or
  // variant the bytes point to is released when the Datum leaves scope.
  ~Datum() { type.DeflateData(bytes.data(), bytes.data() + bytes.size(), 1, NormalHandleAllocator()); }
  // Copying would leave two Datums holding the same stored pointers, and both destructors would
  // deflate them.
  Datum(const Datum&) = delete;
  Datum& operator=(const Datum&) = delete;
  void* Data() { return bytes.data(); }
  // Both accessors read the pointer stored at the start of the bytes; they mean something only
  // when the type is a set or map collection.
  GSet* Set() const { return Load<GSet*>(bytes.data()); }
  GMap* Map() const { return Load<GMap*>(bytes.data()); }
  TDR type;
  std::vector<uint8_t> bytes;
};

// Flattens one datum and also checks that FlatDataSize predicted exactly the number of bytes the
// writer produced.
std::vector<uint8_t> Flat(const TDR& type, const void* data) {
  OutputBuf out;
  KoDataWriter writer(&out, kPXAppVersion, nullptr, 0);
  EXPECT_EQ(writer.WriteData(type, data, 1), kStatusNoError);
  EXPECT_EQ(type.FlatDataSize(&writer, data), out.GetBytesWritten());
  return out.Bytes();
}

// Reads one datum from the bytes into existing data and returns the reader's status, so tests can
// expect refusals such as duplicate elements.
int32_t Read(const TDR& type, const std::vector<uint8_t>& bytes, void* data) {
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, kPXAppVersion, nullptr, nullptr, 0);
  return reader.ReadData(type, data, 1);
}

// A null handle reads as the empty string; otherwise the text is taken by its count, so no
// terminator is needed.
std::string Text(LStrHandle h) { return h == nullptr ? "" : std::string(reinterpret_cast<const char*>((*h)->str), static_cast<size_t>((*h)->cnt)); }

class GCollectionsTest : public TypeSystemTest {};

TEST_F(GCollectionsTest, SpecializationFollowsTheElementType) {
  TDWEnum items;
  items << "a" << "b";
  const TDR queue = InterpretedStringToType("#18:iL");
  const struct {
    const char* name;
    TDR type;
    StdSetSpecialization expected;
  } rows[] = {
      {"Int8", GetiB(), kStdSetInt8},          {"UInt16", GetuW(), kStdSetUInt16},
      {"Int32", GetiL(), kStdSetInt32},        {"UInt64", GetuQ(), kStdSetUInt64},
      {"string", GetStringTD(), kStdSetLStrHandle},
      {"an enumeration is generic", TDWUInt16(items, nullptr).CheckIn(), kStdSetGeneric},
      {"Float64", GetfD(), kStdSetGeneric},
      {"a 4-byte refnum", queue, queue.DataSize() == 4 ? kStdSetUInt32 : kStdSetGeneric},
  };
  for (const auto& row : rows) EXPECT_EQ(GSet::FindSpecialization(row.type), row.expected) << row.name;
  // A string key picks a specialized map here, while an Int32 key with a string value falls back
  // to the fully generic map.
  EXPECT_EQ(GMap::FindSpecialization(GetStringTD(), GetiL()), kStdMapLStrHandleToGeneric);
  EXPECT_EQ(GMap::FindSpecialization(GetiL(), GetStringTD()), kStdMapGenericToGeneric);
  DebugCapture capture;
  // An unknown specialization number makes Factory return null and print a debug message that
  // names the number.
  EXPECT_EQ(GSet::Factory(static_cast<StdSetSpecialization>(11), GetiL(), nullptr, nullptr), nullptr);
  EXPECT_TRUE(capture.Contains("Set specialization not implemented in Factory 11"));
}

// Golden bytes: a count, then the elements in order; a repeated element read back is 130 after
// the first is kept; a count beyond the input is refused before anything is made.
TEST_F(GCollectionsTest, FlattenedSetsOfInt32) {
  const TDRSetCollection type(GetiL());
  Datum set(type);
  EXPECT_EQ(Flat(type, set.Data()), BytesFromHex("00 00 00 00")) << "a null set is an empty one";
  // The input holds 5 then 2; writing it back gives 2 then 5, since the flattened form is always
  // in ascending order.
  ASSERT_EQ(Read(type, BytesFromHex("00 00 00 02 00 00 00 05 00 00 00 02"), set.Data()), kStatusNoError);
  EXPECT_EQ(HexBytes(Flat(type, set.Data())), "00 00 00 02 00 00 00 02 00 00 00 05");
  ASSERT_EQ(Read(type, BytesFromHex("00 00 00 00"), set.Data()), kStatusNoError);
  for (int32_t v : {3, 1, 2}) {
    // Starts true so that the check below proves Insert actually cleared it.
    bool present = true;
    ASSERT_EQ(set.Set()->Insert(&v, kDataOwnershipCopy, &present), kStatusNoError);
    EXPECT_FALSE(present);
  }
  int32_t again = 3;
  bool present = false;
  ASSERT_EQ(set.Set()->Insert(&again, kDataOwnershipCopy, &present), kStatusNoError);
  EXPECT_TRUE(present);
  EXPECT_EQ(HexBytes(Flat(type, set.Data())), "00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03");

  GSet* const kept = set.Set();
  // Both elements are 1: the first is kept, the second triggers the duplicate status, and the set
  // is left with that one element.
  EXPECT_EQ(Read(type, BytesFromHex("00 00 00 02 00 00 00 01 00 00 00 01"), set.Data()), kStatusDuplicateSetElement);
  ASSERT_EQ(set.Set(), kept) << "reading into a set reuses it";
  EXPECT_EQ(kept->GetSize(), 1);
  EXPECT_EQ(Read(type, BytesFromHex("00 00 00 00"), set.Data()), kStatusNoError);
  EXPECT_EQ(set.Set(), kept) << "n = 0 empties without deleting";
  EXPECT_TRUE(kept->IsEmpty());

  Datum fresh(type);
  const int64_t blocks = DSLiveBlockCount();
  // A count of 0x7FFFFFFF followed by only four bytes is refused up front. The live block count
  // stays the same and the pointer stays null, so nothing was allocated.
  EXPECT_EQ(Read(type, BytesFromHex("7F FF FF FF 00 00 00 01"), fresh.Data()), kStatusImplausibleData);
  EXPECT_EQ(fresh.Set(), nullptr);
  EXPECT_EQ(DSLiveBlockCount(), blocks);
}

TEST_F(GCollectionsTest, StringOrderAndTheEmptyString) {
  GSet* set = GSet::Factory(kStdSetChoose, GetStringTD(), nullptr, nullptr);
  ASSERT_NE(set, nullptr);
  for (const char* s : {"b", "abc", "B", "ab", ""}) {
    LStrHandle h = nullptr;
    ASSERT_EQ(StringUtils::ToLStr(s, &h), kStatusNoError);
    // Adopting takes over the caller's handle and nulls it, as the next check confirms.
    ASSERT_EQ(set->Insert(&h, kDataOwnershipAdopt, nullptr), kStatusNoError);
    EXPECT_EQ(h, nullptr);
  }
  LStrHandle none = nullptr;
  bool present = false;
  // A null handle compares equal to the empty string inserted above, so it reports present.
  ASSERT_EQ(set->Insert(&none, kDataOwnershipCopy, &present), kStatusNoError);
  EXPECT_TRUE(present) << "a null handle is the empty string";
  std::vector<std::string> order;
  void* it = nullptr;
  ASSERT_EQ(set->IteratorCreate(&it), kStatusNoError);
  while (void* e = set->IteratorGetAndNext(it, nullptr)) order.push_back(Text(Load<LStrHandle>(e)));
  set->IteratorDestroy(&it);
  // Strings sort by bytes: empty first, uppercase before lowercase, and a prefix before its longer
  // forms.
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "ab", "abc", "b"}));
  GSet::Destroy(set);
}

// The same type shares one table; another context gets its own; sets compare by context first.
TEST_F(GCollectionsTest, DispatchTablesAndContexts) {
  int anchor[2] = {};
  // Two distinct addresses give two different context pointers to compare by.
  auto* first = reinterpret_cast<const KoContext*>(&anchor[0]);
  auto* second = reinterpret_cast<const KoContext*>(&anchor[1]);
  TDW withContext = GetKoVariantTD().CheckOut();
  withContext.SetContextRecursive(first);
  const TDR variantInFirst = withContext.CheckIn();
  GDataDispatchTable* a = GDataDispatchTable::Factory(GetfD(), nullptr);
  // The Float64 element type inside a set collection shares the table made for plain Float64; the
  // variant carrying a context gets its own table.
  GDataDispatchTable* b = GDataDispatchTable::Factory(TDRSetCollection(GetfD()).GetEltTD(), nullptr);
  GDataDispatchTable* c = GDataDispatchTable::Factory(GetKoVariantTD(), nullptr);
  GDataDispatchTable* d = GDataDispatchTable::Factory(variantInFirst, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(c, d);
  // Each Factory call is released once, including a and b, which are the same table obtained
  // twice.
  for (GDataDispatchTable* t : {a, b, c, d}) GDataDispatchTable::DecrementRefCount(t);

  GSet* x = GSet::Factory(kStdSetChoose, GetfD(), first, nullptr);
  GSet* y = GSet::Factory(kStdSetChoose, GetfD(), second, nullptr);
  double v = 1.5;
  ASSERT_EQ(x->Insert(&v, kDataOwnershipCopy, nullptr) + y->Insert(&v, kDataOwnershipCopy, nullptr), kStatusNoError);
  // With the last flag false, the different contexts alone make two sets holding the same 1.5
  // unequal; with it true, they compare equal.
  EXPECT_NE(x->Compare(*y, true, false), 0);
  EXPECT_EQ(x->Compare(*y, true, true), 0);
  GSet::Destroy(x);
  GSet::Destroy(y);
}

TEST_F(GCollectionsTest, MapInsertRemoveAndEntries) {
  const TDRMapCollection type(GetiL(), GetfD());
  // A set type and a map type are never compatible, even though both are collections of Int32
  // keys.
  EXPECT_EQ(TDRSetCollection(GetiL()).CmpTD(type, 0), kCmpIncompatible);
  Datum map(type);
  // The map holds one entry: key 7 with value 1.5, the eight bytes after the key.
  ASSERT_EQ(Read(type, BytesFromHex("00 00 00 01 00 00 00 07 3F F8 00 00 00 00 00 00"), map.Data()), kStatusNoError);
  int32_t key = 7;
  double value = 1.5;
  bool existed = false;
  bool same = false;
  ASSERT_EQ(map.Map()->Insert(&key, kDataOwnershipCopy, &value, kDataOwnershipCopy, &existed, &same), kStatusNoError);
  EXPECT_TRUE(existed && same);
  value = 2.5;
  // Swap stores 2.5 and hands the previous 1.5 back through value.
  ASSERT_EQ(map.Map()->Insert(&key, kDataOwnershipCopy, &value, kDataOwnershipSwap, &existed, &same), kStatusNoError);
  EXPECT_FALSE(same);
  EXPECT_EQ(value, 1.5) << "swap gives the caller the old value";
  void* it = nullptr;
  ASSERT_EQ(map.Map()->IteratorCreate(&it), kStatusNoError);
  // Twelve bytes hold the key at offset 0 and the double at offset 4, matching the offsets read
  // below.
  uint8_t entry[12] = {};
  ASSERT_EQ(map.Map()->CopyEntryAsCluster(it, entry), kStatusNoError);
  EXPECT_EQ(Load<int32_t>(entry), 7);
  EXPECT_EQ(Load<double>(entry + 4), 2.5);
  map.Map()->IteratorDestroy(&it);
  double out = 0;
  bool absent = true;
  ASSERT_EQ(map.Map()->Remove(&key, &out, &absent), kStatusNoError);
  EXPECT_FALSE(absent);
  EXPECT_EQ(out, 2.5);
  // Key 1 appears twice; the read reports a duplicate key and keeps one entry.
  EXPECT_EQ(Read(type, BytesFromHex("00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"),
                 map.Data()),
            kStatusDuplicateMapKey);
  EXPECT_EQ(map.Map()->GetSize(), 1);
}

// Random inserts and removals on a set of each element kind, and on a map from it to Int32,
// against std::set / std::map of what the element stands for; then each round-trips through
// its flattened form.
TEST_F(GCollectionsTest, PropertyAgainstStandardContainers) {
  // The seed appears in every failure trace, so a run can be replayed.
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  TDWCluster pair;
  pair << GetiL() << GetStringTD();
  const TDR cluster = pair.CheckIn();
  using Key = std::pair<int32_t, std::string>;
  const struct {
    const char* name;
    TDR type;
    bool number;
    bool text;
  } kinds[] = {{"Int32", GetiL(), true, false},
               {"string", GetStringTD(), false, true},
               {"cluster", cluster, true, true},
               {"variant", GetKoVariantTD(), true, false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const TDR setType = TDRSetCollection(kind.type);
    const TDR mapType = TDRMapCollection(kind.type, GetiL());
    Datum set(setType);
    Datum map(mapType);
    std::set<Key> setModel;
    std::map<Key, int32_t> mapModel;
    auto make = [&](const Key& key, Datum& element) {
      // A variant element is built from the key's Int32 and stored as a pointer in the element's
      // data.
      if (kind.type.IsKoVariant() != 0) {
        KoVariant* v = KoVariant::Create();
        ASSERT_EQ(v->SetContents(const_cast<int32_t*>(&key.first), GetiL(), 0, 0, 0, 0, 0, nullptr), kStatusNoError);
        Store(element.Data(), v);
        return;
      }
      if (kind.number) Store<int32_t>(element.Data(), key.first);
      if (!kind.text) return;
      LStrHandle h = nullptr;
      ASSERT_EQ(StringUtils::ToLStr(key.second, &h), kStatusNoError);
      // The string goes at offset 0 for a string type, or at the cluster's second element. The
      // default handle there is disposed before it is overwritten.
      uint8_t* at = element.bytes.data() + (kind.number ? vellum::As<TDRCluster>(kind.type).GetEltOffset(1) : 0);
      DSDisposeHandle(Load<UHandle>(at));
      Store(at, h);
    };
    for (int step = 0; step < 300; ++step) {
      // Keys fall in -20..19, and texts are 0 to 3 copies of one of 'a' to 'c' (for example 2 and
      // 'b' give "bb"), so repeats and removals of present keys are common.
      const Key key{kind.number ? static_cast<int32_t>(random() % 40) - 20 : 0,
                    kind.text ? std::string(random() % 4, static_cast<char>('a' + random() % 3)) : ""};
      Datum element(kind.type);
      make(key, element);
      // Two steps in three insert. A removal is tried only once the first insert has created both
      // collections, because the default datum holds null pointers.
      if (random() % 3 != 0) {
        if (set.Set() == nullptr) Store(set.Data(), GSet::Factory(kStdSetChoose, kind.type, nullptr, nullptr));
        if (map.Map() == nullptr) Store(map.Data(), GMap::Factory(kStdMapChoose, kind.type, GetiL(), nullptr, nullptr, nullptr));
        bool present = false;
        // Both of the first two ownership modes are drawn, so the set's copy path and its other
        // path are both exercised on the same element.
        const auto mode = static_cast<DataOwnership>(random() % 2);
        int32_t value = step;
        // The map always copies and stores the step number, overwriting an existing key just as
        // mapModel[key] = step does.
        ASSERT_EQ(map.Map()->Insert(element.Data(), kDataOwnershipCopy, &value, kDataOwnershipCopy, nullptr, nullptr), kStatusNoError);
        ASSERT_EQ(set.Set()->Insert(element.Data(), mode, &present), kStatusNoError);
        EXPECT_EQ(present, !setModel.insert(key).second);
        mapModel[key] = step;
      } else if (set.Set() != nullptr) {
        bool absent = false;
        ASSERT_EQ(set.Set()->Remove(element.Data(), &absent), kStatusNoError);
        EXPECT_EQ(absent, setModel.erase(key) == 0);
        ASSERT_EQ(map.Map()->Remove(element.Data(), nullptr, &absent), kStatusNoError);
        EXPECT_EQ(absent, mapModel.erase(key) == 0);
      }
    }
    ASSERT_NE(set.Set(), nullptr);
    ASSERT_EQ(set.Set()->GetSize(), static_cast<int32_t>(setModel.size()));
    ASSERT_EQ(map.Map()->GetSize(), static_cast<int32_t>(mapModel.size()));
    void* it = nullptr;
    ASSERT_EQ(set.Set()->IteratorCreate(&it), kStatusNoError);
    // Iteration must follow the std::set order of the pairs (number first, then text), and each
    // key must look up the step that last inserted it.
    for (const Key& key : setModel) {
      Datum expected(kind.type);
      make(key, expected);
      EXPECT_EQ(CompareDataTDR(kind.type, set.Set()->IteratorGetAndNext(it, nullptr), expected.Data(), 1, 0), 0);
      EXPECT_EQ(*static_cast<int32_t*>(map.Map()->Lookup(expected.Data())), mapModel[key]);
    }
    set.Set()->IteratorDestroy(&it);
    // Each collection must survive flattening and reading back, and a deep copy, and compare equal
    // to the original both times.
    for (Datum* d : {&set, &map}) {
      Datum back(d->type);
      ASSERT_EQ(Read(d->type, Flat(d->type, d->Data()), back.Data()), kStatusNoError);
      EXPECT_EQ(CompareDataTDR(d->type, d->Data(), back.Data(), 1, 1), 0);
      Datum copy(d->type);
      ASSERT_EQ(d->type.CopyData(d->Data(), copy.Data(), nullptr, 0), kStatusNoError);
      EXPECT_EQ(CompareDataTDR(d->type, d->Data(), copy.Data(), 1, 0), 0);
    }
  }
}

TEST_F(GCollectionsTest, RunningOutOfMemory) {
  TDWCluster pair;
  pair << GetiL() << GetStringTD();
  const TDRSetCollection type(pair.CheckIn());
  Datum source(type);
  // Two cluster elements: (1, "a"), where the string count 1 is followed by byte 61, and (2, "")
  // with a zero count.
  ASSERT_EQ(Read(type, BytesFromHex("00 00 00 02 00 00 00 01 00 00 00 01 61 00 00 00 02 00 00 00 00"), source.Data()),
            kStatusNoError);
  const std::vector<uint8_t> bytes = Flat(type, source.Data());
  // Each sweep runs its body under allocation failures; the listed statuses are the failures the
  // body may report.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    Datum copy(type);
    return type.CopyData(source.Data(), copy.Data(), nullptr, 0);
  }, [] {});
  SweepAllocationFailures({kStatusOutOfMemory, kStatusReadAllocationFailed}, [&] {
    Datum back(type);
    return Read(type, bytes, back.Data());
  }, [] {});
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    uint8_t element[12] = {};
    Store<int32_t>(element, 9);
    // The element is 9 with a zero (null) string handle. OR-ing the statuses lets either failure
    // surface, and the final check requires the source still to hold its two elements.
    return source.Set()->Insert(element, kDataOwnershipCopy, nullptr) | source.Set()->Remove(element, nullptr);
  }, [&] { EXPECT_EQ(source.Set()->GetSize(), 2); });
}

// The tool shows sets as arrays and maps as [key, value] pairs in their own order, whatever the
// order of the input.
TEST_F(GCollectionsTest, JsonViewAndConversion) {
  const TDRSetCollection set(GetiL());
  Datum numbers(set);
  JsonToData(set, JsonValue::parse("[3,1,2]"), numbers.Data());
  EXPECT_EQ(DataToJson(set, numbers.Data(), false).dump(), "[1,2,3]");
  // A repeated element in the JSON array is refused with an exception rather than merged.
  EXPECT_THROW(JsonToData(set, JsonValue::parse("[1,1]"), numbers.Data()), JsonViewError);
  JsonToData(set, JsonValue::parse("[3,-1,2]"), numbers.Data());
  const TDRMapCollection map(GetStringTD(), GetiL());
  Datum named(map);
  JsonToData(map, JsonValue::parse(R"([["b",2],["a",1]])"), named.Data());
  EXPECT_EQ(DataToJson(map, named.Data(), false).dump(), R"([["a",1],["b",2]])");

  // Another element type converts element by element and rebuilds the order.
  const TDRSetCollection bytes(GetuB());
  Datum converted(bytes);
  ASSERT_EQ(set.CopyDataConvert(bytes, numbers.Data(), converted.Data(), 0), kStatusNoError);
  // Elements are converted one by one into UInt8 and the set is re-sorted: -1, 2, 3 become 0, 2,
  // 3.
  EXPECT_EQ(DataToJson(bytes, converted.Data(), false).dump(), "[0,2,3]") << "-1 saturates to 0";
  // Converting a set into a map is refused with a bad-argument status.
  EXPECT_EQ(set.CopyDataConvert(map, numbers.Data(), named.Data(), 0), kStatusBadArgument);
  // A cluster {UInt32, array} compared loosely stands for a set of the array's element.
  const TDR counted = (TDWCluster() << GetuL() << TDRArray(1, GetiL())).CheckIn();
  // With loose numbers the cluster matches the Int32 set; under strict comparison it does not
  // match the UInt8 set.
  EXPECT_EQ(counted.CmpTD(set, kCmpFlagLooseNumbers) & kCmpIncompatible, 0);
  EXPECT_EQ(counted.CmpTD(bytes, 0) & kCmpIncompatible, kCmpIncompatible);
}

// Elements that preallocate more than their input holds are paid for from the read's budget.
TEST_F(GCollectionsTest, PreallocatingElementsSpendTheBudget) {
  TDWArray bounded(0, GetiL());
  // The dimension bound of 65536 is what lets each element preallocate far more than its input
  // holds.
  ASSERT_EQ(bounded.AddDim(1 << 16), kStatusNoError);
  const TDRSetCollection type(bounded.CheckIn());
  std::string hex = "00 00 00 07";
  // Element n has length n and holds n ones, so all seven differ. The input is only 4 + 7·4 + 21·4
  // = 116 bytes, yet the read is refused.
  for (int n = 0; n < 7; ++n) {
    hex += " 00 00 00 0" + std::to_string(n);
    for (int k = 0; k < n; ++k) hex += " 00 00 00 01";
  }
  Datum set(type);
  EXPECT_EQ(Read(type, BytesFromHex(hex), set.Data()), kStatusImplausibleData);
}

// A transform that maps two elements onto one merges them and says so; a refusal keeps the set.
TEST_F(GCollectionsTest, TransformRebuildsTheOrder) {
  struct Halve final : GSetTransformVisitor {
    int32_t refuseAt = 100;
    int32_t VisitElement(void* element) override {
      const int32_t v = Load<int32_t>(element);
      if (v == refuseAt) return kStatusBadArgument;
      // Division truncates toward zero: 1 becomes 0, 2 becomes -1, and 3 becomes -1 as well.
      Store<int32_t>(element, -v / 2);
      return 0;
    }
  } halve;
  const TDRSetCollection type(GetiL());
  Datum set(type);
  ASSERT_EQ(Read(type, BytesFromHex("00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03"), set.Data()), kStatusNoError);
  bool collided = false;
  halve.refuseAt = 3;
  // Refusing at 3 returns the visitor's status and leaves the flattened set unchanged, even if
  // earlier elements were visited.
  EXPECT_EQ(set.Set()->Transform(halve, &collided), kStatusBadArgument);
  EXPECT_EQ(HexBytes(Flat(type, set.Data())), "00 00 00 03 00 00 00 01 00 00 00 02 00 00 00 03");
  halve.refuseAt = 100;
  ASSERT_EQ(set.Set()->Transform(halve, &collided), kStatusNoError);
  // Because 2 and 3 both map to -1, the result merges into two elements, -1 and 0, and collided is
  // set.
  EXPECT_TRUE(collided);
  EXPECT_EQ(HexBytes(Flat(type, set.Data())), "00 00 00 02 FF FF FF FF 00 00 00 00");
}

}  // namespace
