// Arrays: counting, the element-count word, default blocks, the resizing engine and its alignment
// table, copy (flat, element by element, preallocated, into the other Boolean width), conversion
// along the row-major walk, views into subarrays and back, verification of damaged blocks,
// compatibility, identity, and allocation failures.
#include "vellum/TDArrayHandles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/AggregateTestHelpers.h"
#include "support/TestDatum.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXStrings.h"
#include "vellum/TDFlags.h"
#include "vellum/TypeManagerHooks.h"
#include "vellum.h"

namespace {

using aggregate::BlockBytes;

class TDArrayTest : public TypeSystemTest {
 protected:
  // Tests change global switches: the data-space alignment, the rave procedure, preallocation and
  // the inflate hook. TearDown puts each of them back so that no state leaks into the next test.
  void TearDown() override {
    SetDSAlign(0);
    SetTDRaveProc(nullptr);
    TDEnablePreAllocation(false);
    SetNeedsInflateForArrayEltsProc(nullptr);
    TypeSystemTest::TearDown();
  }
};

constexpr int32_t kVar = vellum::bound::kVariable;
constexpr int32_t Fix(int32_t n) { return vellum::bound::Fixed(n); }

template <class Writable = TDWArray>
auto MakeArray(const TDR& elt, std::vector<int32_t> words) {
  Writable array(0, elt);
  for (int32_t word : words) EXPECT_EQ(array.AddDim(word), kStatusNoError);
  return array.CheckIn();
}

// One array datum (its handle), given back when it goes.
struct Array {
  explicit Array(const TDR& t) : type(t) {}
  // Frees the datum through its own type whatever the test left in `h`. A null handle is also
  // passed through.
  ~Array() { type.DeflateData(&h, &h + 1, 1, NormalHandleAllocator()); }
  int32_t* Words() const { return reinterpret_cast<int32_t*>(*h); }
  template <class T>
  T Get(int64_t header, int64_t i) const {
    T value;
    // `header` is the byte length of the dimension words, so element `i` of a T array sits at
    // `header + i * sizeof(T)`. memcpy avoids unaligned typed reads.
    std::memcpy(&value, *h + header + i * static_cast<int64_t>(sizeof(T)), sizeof value);
    return value;
  }
  template <class T>
  void Set(int64_t header, int64_t i, T value) { std::memcpy(*h + header + i * static_cast<int64_t>(sizeof(T)), &value, sizeof value); }
  std::vector<uint8_t> Bytes() const { return BlockBytes(h); }
  TDR type;
  UHandle h = nullptr;
};

// A variable array of `type` with the given sizes and Int32 values 1, 2, 3, ...
void FillInt32(const TDRArray& type, Array& datum, std::vector<int32_t> dims) {
  int32_t count = 1;
  for (int32_t d : dims) count *= d;
  // The handle's count words come from `dims`, and elements are written right after them. For dims
  // {2, 3} that is an 8-byte header followed by the values 1 to 6.
  ASSERT_EQ(type.SetArraySize(&datum.h, count, dims.data()), kStatusNoError);
  for (int32_t i = 0; i < count; ++i) datum.Set<int32_t>(4 * static_cast<int64_t>(dims.size()), i, i + 1);
}

// Builds an expected block: the little dimension words followed by `zeros` zero bytes. Block({2,
// 3}, 24) is 8 header bytes plus six 4-byte zero elements.
std::vector<uint8_t> Block(std::vector<int32_t> words, size_t zeros) {
  std::vector<uint8_t> bytes(words.size() * 4 + zeros, 0);
  std::memcpy(bytes.data(), words.data(), words.size() * 4);
  return bytes;
}

TEST(TDArrayCounting, ElementCountsAndOverflow) {
  // The binwds column fits rounding the last dimension up to 16-bit words per row. {3, 17} gives 3
  // rows × 2 words = 6, and 0x7FFFFFFF elements give 0x8000000. A zero anywhere yields 0 without
  // reporting overflow, even after a product that would overflow on its own.
  const struct { const char* name; std::vector<int32_t> dims; int64_t elts, binwds; int32_t overflow; } kCases[] = {
      {"NoDimensions", {}, 1, 1, 0},  {"Matrix", {3, 17}, 51, 6, 0},
      {"EmptyRow", {3, 0}, 0, 0, 0},  {"Negative", {2, -1}, 0, 0, 1},  {"ProductTooLarge", {65536, 65536}, 0, 0, 1},
      {"LargeButEmpty", {65536, 65536, 0}, 0, 0, 0}, {"Largest", {0x7FFFFFFF}, 0x7FFFFFFF, 0x8000000, 0}};
  for (const auto& c : kCases) {
    const auto n = static_cast<int32_t>(c.dims.size());
    std::vector<SubArrayDimension> entries;
    for (int32_t d : c.dims) entries.push_back({d, 0});
    int32_t o1 = -1, o2 = -1, o3 = -1;
    EXPECT_EQ(std::vector<int64_t>({NArrayElts(n, c.dims.data(), &o1), NArrayBinwds(n, c.dims.data(), &o2),
                                    NSubArrayElts(n, entries.data(), &o3), o1, o2, o3}),
              std::vector<int64_t>({c.elts, c.binwds, c.elts, c.overflow, c.overflow, c.overflow})) << c.name;
  }
  // With 4-byte elements, a compact view has inner stride 4 and outer stride 4 × 4 = 16. The
  // gapped outer stride 20 fails, the inner stride 8 fails, and element size 8 makes stride 4 too
  // small.
  const SubArrayDimension compact[] = {{3, 16}, {4, 4}}, gapped[] = {{3, 20}, {4, 4}}, strided[] = {{3, 16}, {4, 8}};
  EXPECT_TRUE(CompactSubArray(compact, 2, 4));
  EXPECT_FALSE(CompactSubArray(gapped, 2, 4) || CompactSubArray(strided, 2, 4) || CompactSubArray(compact, 2, 8));
}

TEST_F(TDArrayTest, CountWordEditingAndIdentity) {
  // The expected words fit an all-fixed array setting the top bit with the element product below
  // it: 3 × 4 = 12 gives 0x8000000C. A bounded array gives a plain count, and a product too big
  // for the word leaves 0x80000000 with fixed count 0.
  const struct { const char* name; std::vector<int32_t> words; uint32_t word; int32_t fixedCount; } kCases[] = {
      {"Variable", {Fix(3), kVar}, 0xFFFFFFFF, 0}, {"NoDimensions", {}, 0x80000001, 1},
      {"Fixed", {Fix(3), Fix(4)}, 0x8000000C, 12}, {"FixedAndBounded", {Fix(3), 4}, 12, 0},
      {"BoundedZero", {0, 5}, 0, 0},               {"Overflowing", {Fix(65536), Fix(65536)}, 0x80000000, 0}};
  for (const auto& c : kCases) {
    const TDRArray array = MakeArray(GetiL(), c.words);
    int32_t err = -1;
    EXPECT_EQ(std::vector<uint32_t>({static_cast<uint32_t>(array.BoundedOrFixed()), static_cast<uint32_t>(BoundedOrFixedArrayType(array)),
                                     static_cast<uint32_t>(FixedArrayTDR(array, &err))}),
              std::vector<uint32_t>({c.word, c.word, static_cast<uint32_t>(c.fixedCount)})) << c.name;
  }
  EXPECT_EQ(BoundedOrFixedArrayType(GetiL()), static_cast<int32_t>(0x80000000u));
  int32_t err = 0;
  EXPECT_EQ(FixedArrayTDR(TDRArrayBase(), &err) + err, kStatusNullHandle);

  TDWArray array(1, GetiL());
  // The array starts with one dimension. Inserting at 0 puts Fix(2) first, and index 5 lies past
  // the end and appends, so the result is {Fix(2), kVar, 7}.
  EXPECT_EQ(array.AddDim(Fix(2), 0) + array.AddDim(7, 5), kStatusNoError);
  EXPECT_EQ(array.CheckIn(), MakeArray(GetiL(), {Fix(2), kVar, 7}));
  // Past the last dimension there is none, even where a removed one was stored.
  EXPECT_EQ(std::vector<int32_t>({array.GetDimSize(3), array.RemoveDim(3), array.SetDimSize(-1, 0), array.RemoveDim(1),
                                  array.GetDimSize(2), array.SetNumDims(4)}),
            std::vector<int32_t>({0, kStatusBadArgument, kStatusBadArgument, kStatusNoError, 0, kStatusNoError}));
  EXPECT_EQ(array.CheckIn(), MakeArray(GetiL(), {Fix(2), 7, kVar, kVar}));
  EXPECT_EQ(ArrayTypeNDims(array) + ArrayTypeNDims(GetiL()), array.GetNumDims());
  // SetIsColumnVector returns the previous setting: false before it is switched on, true when it
  // is switched back off. While it is on, the checked-in descriptor differs from the plain one.
  EXPECT_FALSE(array.SetIsColumnVector(true));
  EXPECT_NE(array.CheckIn(), MakeArray(GetiL(), {Fix(2), 7, kVar, kVar}));
  EXPECT_TRUE(array.SetIsColumnVector(false));
  // A default writable array rejects a negative count. A null base handle rejects any edit.
  EXPECT_EQ(TDWArray().SetNumDims(-1), kStatusBadArgument);
  EXPECT_EQ(TDWArrayBase().AddDim(1), kStatusNullHandle);
  // A descriptor read from a type string has no list until its payload is read.
  int32_t status = -1;
  // The factory's descriptor is wrapped without its dimension list. Every later call here takes
  // its fallback: a null-handle error, the non-array word, and out of memory on inflation.
  TDWArray read(GetTypeFactory(static_cast<int32_t>(TypeCode::Array))->CreateTD(nullptr, 0x40, &status), 1);
  EXPECT_FALSE(read.IsWellFormed());
  EXPECT_EQ(read.SetNumDims(1), kStatusNullHandle);
  EXPECT_EQ(read.BoundedOrFixed(), static_cast<int32_t>(0x80000000u));
  UHandle h = nullptr;
  EXPECT_EQ(read.InflateDefData(&h, 0, 1, 0), kStatusOutOfMemory);

  const TDRArray vector = vellum::As<TDRArray>(GetDbl1DTD());
  EXPECT_EQ(vellum::As<TDRArray>(GetVoid1DTD()).GetEltTD(), GetVoidTD());
  // Converting a 1-D array to a subarray descriptor and back yields an equal descriptor, and the
  // intermediate reports itself as a subtype.
  EXPECT_EQ(TDRFromSubType(vector.ConvertToSubArray()), vector);
  EXPECT_EQ(vector.ConvertToSubArray().IsSubType(), 1);
  // Marks reach the element.
  TDWArray marked(2, GetiL());
  EXPECT_EQ(marked.EphemeralizeTD(), 0);
  EXPECT_EQ(vellum::As<TDRArray>(marked.CheckIn()).GetEltTD().IsEphemeralTD(), 4);
  TDW generic = GetiL().CheckOut();
  EXPECT_EQ(generic.SetGenericness(1), kStatusNoError);
  EXPECT_EQ(TDRArray(1, generic.CheckIn()).IsSemiGeneric() + TDRArray(1, GetiL()).IsArrayFloat64Wfms(), 1);
}

TEST_F(TDArrayTest, Compatibility) {
  const TDRArray variable = MakeArray(GetiL(), {kVar}), fixed = MakeArray(GetiL(), {Fix(4)}), bounded = MakeArray(GetiL(), {4});
  // Each case compares `to` against `from` under `flags` and expects the exact result word. Two
  // rows build their expectation from the element types' own comparison, so those rows track CmpTD
  // on scalars rather than fixed bits.
  const struct { const char* name; TDR to, from; int32_t flags, bits; } kCases[] = {
      {"Same", variable, variable, 0, 0},
      {"Ranks", MakeArray(GetiL(), {kVar, kVar}), variable, 0, 0x200},
      {"IntoFixed", fixed, variable, 0, 0xA},
      {"IntoBoundedSmaller", bounded, MakeArray(GetiL(), {Fix(5)}), 0, 0xA},
      {"IntoBoundedExactly", bounded, MakeArray(GetiL(), {Fix(4)}), 0, 0x8},
      {"IntoVariable", variable, fixed, 0, 0x8},
      {"IntoVariableQuiet", variable, fixed, 0x10, 0},
      {"MayLose", fixed, variable, 0x2000, 0x8000A},
      {"Elements", MakeArray(GetfD(), {kVar}), variable, 0, GetfD().CmpTD(GetiL(), 0)},
      {"SubArrayKind", MakeArray<TDWSubArray>(GetiL(), {kVar}), variable, 0, 0x8},
      {"NotAnArray", variable, GetBoolTD(), 0, 0x100},
      {"ElementMatches", variable, GetiL(), 0, 0x500},
      {"ElementMatchOff", variable, GetiL(), 0x2000000, 0x100},
      {"ClusterOfElements", variable, aggregate::Cluster({GetiL(), GetiL(), GetiW()}), 0x4000, 0x10 | GetiL().CmpTD(GetiW(), 0x4000)}};
  for (const auto& c : kCases) EXPECT_EQ(c.to.CmpTD(c.from, c.flags), c.bits) << c.name;
  EXPECT_TRUE(fixed.ConversionIsLossless(variable) && MakeArray(GetiL(), {Fix(3)}).ConversionIsLossless(bounded));
  EXPECT_FALSE(variable.ConversionIsLossless(fixed));
}

TEST_F(TDArrayTest, DefaultBlocksResetAndDeflate) {
  const struct { const char* name; TDR elt; std::vector<int32_t> words; int32_t dsAlign; std::vector<uint8_t> bytes; } kCases[] = {
      {"Variable2D", GetiL(), {kVar, kVar}, 0, {}},                    {"Fixed2x3", GetiL(), {Fix(2), Fix(3)}, 0, Block({2, 3}, 24)},
      {"Bounded4", GetiL(), {4}, 0, Block({0}, 16)},                   {"BoundedEmpty", GetiL(), {0, 5}, 0, {}},
      {"FixedEmptyRows", GetiL(), {Fix(0), Fix(5)}, 0, Block({0, 5}, 0)}, {"VariableByFixed", GetiL(), {kVar, Fix(3)}, 0, Block({0, 3}, 0)},
      {"PackedBooleans", TDRBooleanU16(), {Fix(2), Fix(17)}, 0, Block({2, 17}, 8)},
      {"Float64Packed", GetfD(), {Fix(1)}, 0, Block({1}, 8)},          {"Float64Aligned", GetfD(), {Fix(1)}, 8, Block({1, 0}, 8)}};
  // With preallocation on, fixed and bounded arrays get full blocks. Variable ones, and bounded
  // ones whose first bound is 0, get a null handle.
  TDEnablePreAllocation(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetDSAlign(c.dsAlign);
    const TDRArray type = MakeArray(c.elt, c.words);
    Array datum(type);
    // The handle is filled with 0xA5 bytes first, so the null and block checks below prove that
    // InflateDefData writes the handle in every case.
    std::memset(&datum.h, 0xA5, sizeof datum.h);
    ASSERT_EQ(type.InflateDefData(&datum.h, 0, 1, 0), kStatusNoError);
    EXPECT_EQ(datum.h == nullptr, c.bytes.empty());
    EXPECT_EQ(datum.Bytes(), c.bytes);
    EXPECT_EQ(type.VerifyData(&datum.h, nullptr), kStatusNoError);
    // Only blocks longer than 8 bytes have an element at bytes 8 to 11 for the write below. For
    // Float64Packed the write would land past its 12-byte block.
    if (c.bytes.size() <= 8) continue;
    // Raises the first count word and overwrites bytes 8 to 11 so that the reset has something to
    // undo. Deflating with flag 0 then returns 0 and keeps the default block.
    datum.Set<int32_t>(0, 0, 1 + datum.Words()[0]);
    datum.Set<int32_t>(4, 1, 9);
    EXPECT_EQ(type.ResetToDefaultData(&datum.h), kStatusNoError);  // fixed arrays keep their sizes
    EXPECT_EQ(type.DeflateData(&datum.h, &datum.h + 1, 0, NormalHandleAllocator()), 0);
    EXPECT_EQ(datum.Bytes(), c.bytes);
  }
  SetDSAlign(0);
  const TDRArray variable = MakeArray(GetiL(), {kVar});
  Array vector(variable);
  FillInt32(variable, vector, {5});
  // The five 4-byte elements account for the 20. The block keeps only a zero count word; resetting
  // a variable array instead disposes of the block entirely.
  EXPECT_EQ(variable.DeflateData(&vector.h, &vector.h + 1, 0, NormalHandleAllocator()), 20);
  EXPECT_EQ(vector.Bytes(), Block({0}, 0));
  FillInt32(variable, vector, {5});
  EXPECT_EQ(variable.ResetToDefaultData(&vector.h), kStatusNoError);
  EXPECT_EQ(vector.h, nullptr);
  // Fixed strings are preallocated, packed right after the dimension word.
  const TDRArray strings = MakeArray(TDRString(nullptr, Fix(3)), {Fix(2)});
  Array datum(strings);
  ASSERT_EQ(strings.InflateDefData(&datum.h, 0, 1, 0), kStatusNoError);
  // The block holds 4 count bytes plus two 8-byte handle slots. Each slot is already given a
  // string of length 3.
  ASSERT_EQ(datum.Bytes().size(), 4u + 16u);
  EXPECT_EQ((*datum.Get<LStrHandle>(4, 1))->cnt, 3);
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Array fresh(strings);
    return strings.InflateDefData(&fresh.h, 0, 1, 0);
  });
}

TEST_F(TDArrayTest, Resizing) {
  Array datum(GetLong1DTD());
  ASSERT_EQ(VectorSetSize(GetiL(), &datum.h, 2), kStatusNoError);
  datum.Set<int32_t>(4, 0, 7);
  datum.Set<int32_t>(4, 1, 8);
  ASSERT_EQ(VectorSetSize(GetiL(), &datum.h, 5), kStatusNoError);
  // Growing from 2 to 5 keeps 7 and 8, zero-fills the rest and rewrites the count word. The block
  // becomes 4 + 5 × 4 = 24 bytes.
  EXPECT_EQ(HexBytes(datum.Bytes()), "05 00 00 00 07 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  Array empty(GetLong1DTD());
  EXPECT_EQ(VectorSetSize(GetiL(), &empty.h, 0), kStatusNoError);
  EXPECT_EQ(empty.h, nullptr);
  // With its last argument 1, a zero size keeps a block of just the count word. The VectorSetSize
  // call above left no block at all.
  EXPECT_EQ(SetArraySizeFromTDR(GetiL(), 1, &empty.h, 0, 1), kStatusNoError);
  EXPECT_EQ(empty.Bytes().size(), 4u);
  // All three calls are refused: an array type given as the element, a negative size, and a null
  // handle pointer.
  EXPECT_EQ(std::vector<int32_t>({SetArraySizeFromTDR(GetLong1DTD(), 1, &empty.h, 3, 0), SetArraySizeFromTDR(GetiL(), 1, &empty.h, -1, 0),
                                  SetArraySizeFromTDR(GetiL(), 1, nullptr, 1, 0)}), std::vector<int32_t>(3, kStatusBadArgument));
  empty.Words()[0] = 1000;  // a block whose dimension words claim more than it holds is refused, not read
  EXPECT_EQ(SetArraySizeFromTDR(GetiL(), 1, &empty.h, 3, 0), kStatusBadArgument);
  empty.Words()[0] = 0;
  const int32_t dims[] = {65536, 65536};
  UHandle h = nullptr;
  // 65536 × 65536 overflows the element count, so the call is refused before anything is allocated
  // and the handle stays null.
  EXPECT_EQ(MakeArray(GetiL(), {kVar, kVar}).SetArraySize(&h, 0, dims), kStatusBadArgument);
  EXPECT_EQ(h, nullptr);
  // A new block starts at the boundary its total size calls for; below 0x4000 bytes the table asks
  // no more than every block gets anyway. The largest comes first, while the allocator still maps
  // blocks of its size afresh: a block from the heap may sit on a wider boundary than it asked for.
  for (const auto& [total, alignment] : {std::pair<int32_t, uintptr_t>{0x100000, 4096}, {0x4000, 64}, {0x10000, 256},
                                         {0x40000, 1024}, {0xFFFFF, 1024}}) {
    // The requested count is total − 4 one-byte elements, so the handle size equals total exactly
    // once the 4-byte count word is added.
    ASSERT_EQ(SetArraySizeFromTDR(GetuB(), 1, &h, total - 4, 0), kStatusNoError);  // a UInt8 row
    EXPECT_EQ(DSGetHandleSize(h), static_cast<size_t>(total));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(*h) % alignment, 0u) << total;
    DSDisposeHandle(h);
    h = nullptr;
  }
  // Shrinking gives the strings back; growing inflates fixed strings, and undoes itself on failure.
  Array text(TDRArray(1, GetStringTD()));
  // Counted before the array exists. After shrinking to 0, one live block is left over: the
  // array's own block, with the three strings freed.
  const int64_t before = DSLiveBlockCount();
  ASSERT_EQ(VectorSetSize(GetStringTD(), &text.h, 3), kStatusNoError);
  for (int32_t i = 0; i < 3; ++i) {
    LStrHandle s = nullptr;
    ASSERT_EQ(StringUtils::ToLStr("text", &s), kStatusNoError);
    text.Set<LStrHandle>(4, i, s);
  }
  ASSERT_EQ(SetArraySizeFromTDR(GetStringTD(), 1, &text.h, 0, 0), kStatusNoError);
  EXPECT_EQ(DSLiveBlockCount(), before + 1);
  const TDR fixedString = TDRString(nullptr, Fix(2));
  EXPECT_TRUE(NeedsInflateForArrayElts(fixedString) && NeedsInflateForArrayElts(aggregate::Cluster({TDRString(nullptr, 4)})) &&
              NeedsInflateForArrayElts(MakeArray(GetiL(), {Fix(2)})));
  EXPECT_FALSE(NeedsInflateForArrayElts(GetStringTD()) || NeedsInflateForArrayElts(TDRPath(nullptr, 4)));
  // The hook widens the check. A Boolean element counts as needing inflation although it contains
  // nothing bounded or fixed; TearDown removes the hook.
  SetNeedsInflateForArrayEltsProc([](const TDR& elt) { return elt.IsBool() != 0; });
  EXPECT_TRUE(NeedsInflateForArrayElts(GetBoolTD()) && !TDContainsBoundedOrFixed(GetBoolTD()));
  Array strings(TDRArray(1, fixedString));
  ASSERT_EQ(VectorSetSize(fixedString, &strings.h, 1), kStatusNoError);
  const std::vector<uint8_t> kept = strings.Bytes();
  // Each run grows to 4 and checks that the new fixed string has length 2, then shrinks back.
  // After a failed run, the block must still equal the one-element snapshot.
  SweepAllocationFailures({kStatusOutOfMemory}, [&] {
    const int32_t status = VectorSetSize(fixedString, &strings.h, 4);
    if (status != kStatusNoError) return status;
    EXPECT_EQ((*strings.Get<LStrHandle>(4, 3))->cnt, 2);
    return VectorSetSize(fixedString, &strings.h, 1);
  }, [&] { EXPECT_EQ(strings.Bytes(), kept); });
}

TEST_F(TDArrayTest, Copies) {
  const TDRArray ints = MakeArray(GetiL(), {kVar, kVar});
  Array from(ints), into(ints), row(GetLong1DTD());
  FillInt32(ints, from, {2, 3});
  // The copy is deep: same bytes, different handle.
  ASSERT_EQ(ints.CopyData(&from.h, &into.h, nullptr, 0), kStatusNoError);
  EXPECT_EQ(into.Bytes(), from.Bytes());
  EXPECT_NE(into.h, from.h);
  // The row takes its size from the first dimension word of `from` (2) and comes out zero-filled.
  // None of the values are copied.
  ASSERT_EQ(VectorResizeTDR(GetiL(), &row.h, from.h), kStatusNoError);
  EXPECT_EQ(row.Bytes(), Block({2}, 8));
  UHandle none = nullptr;
  // A null source empties the destination to a null handle rather than leaving its old block.
  ASSERT_EQ(ints.CopyData(&none, &into.h, nullptr, 0), kStatusNoError);
  EXPECT_EQ(into.h, nullptr);

  const TDRArray strings(1, GetStringTD());
  Array text(strings);
  ASSERT_EQ(VectorSetSize(GetStringTD(), &text.h, 2), kStatusNoError);
  LStrHandle s = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("abc", &s), kStatusNoError);
  text.Set<LStrHandle>(4, 1, s);
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Array fresh(strings);
    return strings.CopyData(&text.h, &fresh.h, nullptr, 0);
  });
  TDWArray named(1, GetStringTD());  // element by element through the conversion dispatch: the descriptors differ by a name
  EXPECT_EQ(named.SetName(std::string("named")), kStatusNoError);
  const TDR other = named.CheckIn();
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Array fresh(other);
    const int32_t status = strings.CopyDataConvert(other, &text.h, &fresh.h, 0);
    if (status == kStatusNoError) {
      EXPECT_EQ(StringUtils::FromLStr(fresh.Get<LStrHandle>(4, 1)), "abc");
    }
    return status;
  });
  // The exported flat copy refuses a block smaller than its dimension words say.
  UHandle h = nullptr;
  // 8 header bytes plus 2 × 3 elements × 4 bytes gives 32. After the first word is changed to 3,
  // the words claim 8 + 36 = 44 bytes from a 32-byte block.
  EXPECT_EQ(CopyFlatArray(8, from.h, &h, 2, 4), kStatusNoError);
  EXPECT_EQ(DSGetHandleSize(h), 32u);
  from.Words()[0] = 3;
  EXPECT_EQ(CopyFlatArray(8, from.h, &h, 2, 4), kStatusBadArgument);
  // A null source frees the destination's earlier block and leaves it null.
  EXPECT_EQ(CopyFlatArray(8, nullptr, &h, 2, 4), kStatusNoError);
  EXPECT_EQ(h, nullptr);

  // Preallocated arrays refuse a block of the wrong size, and a null source resets them.
  const TDRArray fixed = MakeArray(GetiL(), {Fix(2), Fix(3)}), bounded = MakeArray(GetiL(), {4});
  Array source(fixed), target(fixed), limited(bounded);
  ASSERT_EQ(fixed.InflateDefData(&source.h, 0, 1, 0), kStatusNoError);
  // The six elements follow the 8 bytes of dimension words and hold 0, 10, …, 50.
  for (int32_t i = 0; i < 6; ++i) source.Set<int32_t>(8, i, 10 * i);
  ASSERT_EQ(fixed.CopyData(&source.h, &target.h, nullptr, 0), kStatusNoError);  // a null one is inflated
  EXPECT_EQ(target.Bytes(), source.Bytes());
  // A 20-byte block is smaller than the fixed layout's 32 bytes. Copying into it or out of it
  // reports out of memory, and the copy into it leaves its bytes unchanged.
  ASSERT_EQ(DSSetHandleSize(target.h, 20), kStatusNoError);
  const std::vector<uint8_t> small = target.Bytes();
  EXPECT_EQ(fixed.CopyData(&source.h, &target.h, nullptr, 0), kStatusOutOfMemory);
  EXPECT_EQ(target.Bytes(), small);
  EXPECT_EQ(fixed.CopyData(&target.h, &source.h, nullptr, 0), kStatusOutOfMemory);
  ASSERT_EQ(bounded.InflateDefData(&limited.h, 0, 1, 0), kStatusNoError);
  limited.Words()[0] = 1;
  // Null sources reset both arrays: the bounded count returns to 0, and the fixed block returns to
  // its zeroed default, wiping the values 0 to 50.
  EXPECT_EQ(bounded.CopyData(&none, &limited.h, nullptr, 0) + fixed.CopyData(&none, &source.h, nullptr, 0), kStatusNoError);
  EXPECT_EQ(limited.Words()[0], 0);
  EXPECT_EQ(source.Bytes(), Block({2, 3}, 24));
  const TDRArray huge = MakeArray(GetiL(), {Fix(65536), Fix(65536)});
  EXPECT_EQ(huge.InflateDefData(&none, 0, 1, 0), kStatusBadArgument);
  EXPECT_EQ(huge.CopyData(&none, &none, nullptr, 0), kStatusBadArgument);
  EXPECT_EQ(none, nullptr);
  // A pointer to array data is never copied as a value.
  const TDRArrayDataPtr pointer(1, GetiL());
  // Asserted together: 8 for the data size plus the plain data shape.
  EXPECT_EQ(pointer.DataSize() + pointer.DataShape(), 8 + kDataShapePlain);
  // The source points at itself only to be non-null. The copy is refused before the pointer is
  // used.
  void* src = &src;
  EXPECT_EQ(pointer.CopyData(&src, &h, nullptr, 0), kStatusBadArgument);
}

TEST_F(TDArrayTest, BooleanFormChange) {
  const TDRArray bytes = MakeArray(GetBoolTD(), {kVar, kVar});
  Array from(bytes);
  // 34 = 2 × 17. The set bits are the first and last element of each row, plus element 18, which
  // is row 1, column 1.
  ASSERT_EQ(bytes.SetArraySize(&from.h, 34, std::vector<int32_t>{2, 17}.data()), kStatusNoError);
  for (int32_t i = 0; i < 34; ++i) (*from.h)[8 + i] = (i % 17 == 0 || i % 17 == 16 || i == 18) ? 1 : 0;
  TDW handle = bytes.CheckOut();
  // The call returns 1 and leaves `handle` describing the packed word form of the same 2 × 17
  // array.
  EXPECT_EQ(MutateBooleanTD(&handle, 1), 1);
  const TDRArray words = vellum::As<TDRArray>(handle.CheckIn());
  Array packed(words), back(bytes);
  ASSERT_EQ(bytes.CopyData(&from.h, &packed.h, nullptr, kCopyFlagBooleanForm), kStatusNoError);
  // Rows start new words, most significant bit first: 0x8000 0x8000, then 0xC000 0x8000.
  EXPECT_EQ(HexBytes(packed.Bytes()), "02 00 00 00 11 00 00 00 00 80 00 80 00 C0 00 80");
  EXPECT_EQ(words.VerifyData(&packed.h, nullptr), kStatusNoError);
  // Copying back under kCopyFlagBooleanForm restores the byte form exactly, including the 34
  // one-byte elements.
  ASSERT_EQ(words.CopyData(&packed.h, &back.h, nullptr, kCopyFlagBooleanForm), kStatusNoError);
  EXPECT_EQ(back.Bytes(), from.Bytes());
}

TEST_F(TDArrayTest, RowMajorConversionAndViews) {
  const TDRArray ints = MakeArray(GetiL(), {kVar, kVar});
  Array from(ints);
  FillInt32(ints, from, {2, 3});  // {1 2 3; 4 5 6}
  const struct { const char* name; TDRArray into; std::vector<int32_t> dims; std::vector<double> values; } kCases[] = {
      {"bounded 2x2 takes the first columns", MakeArray(GetfD(), {2, 2}), {2, 2}, {1, 2, 4, 5}},
      {"fixed 3x3 fills the rest with 0", MakeArray(GetfD(), {Fix(3), Fix(3)}), {3, 3}, {1, 2, 3, 4, 5, 6, 0, 0, 0}},
      {"variable takes the source's sizes", MakeArray(GetfD(), {kVar, kVar}), {2, 3}, {1, 2, 3, 4, 5, 6}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Array into(c.into);
    // The words explain the test: variable arrays give -1 (0xFFFFFFFF), bounded ones a positive
    // count, and fixed ones a word with the top bit set such as 0x80000009, which is below -1.
    if (c.into.BoundedOrFixed() < -1) {  // fixed: starts at -1 everywhere
      ASSERT_EQ(c.into.InflateDefData(&into.h, 0, 1, 0), kStatusNoError);
      // Prefilling with -1 makes the zeros in the fixed case visible as written by the conversion.
      for (size_t i = 0; i < c.values.size(); ++i) into.Set<double>(8, static_cast<int64_t>(i), -1);
    }
    ASSERT_EQ(ints.CopyDataConvert(c.into, &from.h, &into.h, 0), kStatusNoError);
    std::vector<double> values;
    for (size_t i = 0; i < c.values.size(); ++i) values.push_back(into.Get<double>(8, static_cast<int64_t>(i)));
    EXPECT_EQ(std::vector<int32_t>(into.Words(), into.Words() + 2), c.dims);
    EXPECT_EQ(values, c.values);
  }
  Array flat(GetDbl1DTD()), vector(GetDbl1DTD());
  int32_t scalar = 0;
  // A 2-D source into a 1-D array, or into a scalar, is refused, and the destination handle stays
  // null.
  EXPECT_EQ(ints.CopyDataConvert(GetDbl1DTD(), &from.h, &flat.h, 0), kStatusBadArgument);
  EXPECT_EQ(ints.CopyDataConvert(GetiL(), &from.h, &scalar, 0), kStatusBadArgument);
  EXPECT_EQ(flat.h, nullptr);
  const int32_t values[] = {4, 5, 6};
  // Three fields of the cluster become a 3-element Float64 vector: the count word is 3 and the
  // last value is 6.0.
  ASSERT_EQ(aggregate::Cluster({GetiL(), GetiL(), GetiL()}).CopyDataConvert(GetDbl1DTD(), values, &vector.h, 0), kStatusNoError);
  EXPECT_EQ(vector.Words()[0], 3);
  EXPECT_EQ(vector.Get<double>(4, 2), 6.0);

  const TDRSubArray view = MakeArray<TDWSubArray>(GetiL(), {kVar, kVar});
  struct Record {
    const uint8_t* data;
    SubArrayDimension dims[2];
  } record{}, untouched{}, part{};
  // Conversion to the view copies nothing: `data` points at the first element after the 8 header
  // bytes. The strides are 12 bytes per row (3 × 4) and 4 per element.
  ASSERT_EQ(ints.CopyDataConvert(view, &from.h, &record, 0), kStatusNoError);
  EXPECT_EQ(record.data, *from.h + 8);
  EXPECT_EQ(std::vector<int64_t>({record.dims[0].dimensionSize, record.dims[0].stride, record.dims[1].dimensionSize,
                                  record.dims[1].stride}),
            std::vector<int64_t>({2, 12, 3, 4}));
  EXPECT_TRUE(CompactSubArray(record.dims, 2, 4));
  EXPECT_EQ(view.VerifyData(&record, nullptr), kStatusNoError);
  std::swap(record.dims[0], record.dims[1]);  // the transposed view gathers into a 3x2 array
  Array transposed(ints);
  ASSERT_EQ(view.CopyDataConvert(ints, &record, &transposed.h, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(transposed.Bytes()),
            "03 00 00 00 02 00 00 00 01 00 00 00 04 00 00 00 02 00 00 00 05 00 00 00 03 00 00 00 06 00 00 00");
  // A fixed dimension larger than the source stops before anything is written.
  EXPECT_EQ(ints.CopyDataConvert(MakeArray<TDWSubArray>(GetiL(), {kVar, Fix(5)}), &from.h, &untouched, 0), kStatusBadArgument);
  EXPECT_EQ(untouched.data, nullptr);
  // The narrower view reuses the record's data: bound 1 and fixed 2 become sizes 1 and 2. The
  // stride of 12 is carried over unchanged.
  ASSERT_EQ(view.CopyDataConvert(MakeArray<TDWSubArray>(GetiL(), {1, Fix(2)}), &record, &part, 0), kStatusNoError);
  EXPECT_EQ(std::vector<int64_t>({part.dims[0].dimensionSize, part.dims[1].dimensionSize, part.dims[1].stride}),
            std::vector<int64_t>({1, 2, record.dims[1].stride}));
  TestPlatform small(4, 0, 4);
  // On this host the record is an 8-byte pointer followed by pairs of 8-byte size and stride, so
  // dimension 1's fields sit at 24 and 32. Index 2 gives 0. With 4-byte pointers the fields shrink
  // to 4 bytes: 12, 16 and a size of 4 + 2 × 8 = 20.
  EXPECT_EQ(std::vector<int32_t>({view.GetArrayPtrOffset(), view.GetDimSizeOffset(1), view.GetStrideOffset(1), view.GetStrideOffset(2),
                                  view.GetDimSizeOffset(1, &small), view.GetStrideOffset(1, &small), view.DataSize(&small)}),
            std::vector<int32_t>({0, 24, 32, 0, 12, 16, 20}));
  // Without data only an array of fixed size all through knows its elements' flattened size.
  const TDR fixedString = TDRString(nullptr, Fix(3));
  // All-fixed 2 × 3 strings of length 3 flatten to 8 header bytes plus 6 × (4-byte count + 3
  // bytes) = 50. A bounded inner dimension or variable strings leave only the header size known.
  EXPECT_EQ(std::vector<uint32_t>({MakeArray(fixedString, {Fix(2), Fix(3)}).FlatDataSize(nullptr, nullptr),
                                   MakeArray(fixedString, {Fix(2), 3}).FlatDataSize(nullptr, nullptr),
                                   MakeArray(GetStringTD(), {Fix(2)}).FlatDataSize(nullptr, nullptr)}),
            std::vector<uint32_t>({8 + 6 * (4 + 3), 8, 4}));
}

TEST_F(TDArrayTest, VerifyDataFindsDamage) {
  // The rave procedure receives each verification code, so the test can compare what VerifyData
  // returns with what was reported.
  SetTDRaveProc(&aggregate::Rave);
  const TDRArray ints = MakeArray(GetiL(), {kVar, kVar});
  Array datum(ints);
  FillInt32(ints, datum, {2, 3});
  const struct { const char* name; int32_t first, second, code; } kCases[] = {
      {"Sound", 2, 3, 0}, {"MoreThanHeld", 3, 3, 1024}, {"Negative", -2, 3, 1024}, {"Overflow", 65536, 65536, 1024}, {"Smaller", 1, 3, 0}};
  // Only the count words change between cases. Counts that are smaller than the data held still
  // verify; counts that claim more, are negative, or overflow all give the same code.
  for (const auto& c : kCases) {
    datum.Words()[0] = c.first;
    datum.Words()[1] = c.second;
    aggregate::gRaveCode = 0;
    EXPECT_EQ(ints.VerifyData(&datum.h, nullptr), c.code) << c.name;
    EXPECT_EQ(aggregate::gRaveCode, c.code) << c.name;
  }
  datum.Words()[0] = 2;
  datum.Words()[1] = 3;
  uint8_t garbage[32] = {};
  // A stack buffer posing as a handle fails the same way as damaged counts.
  UHandle notAHandle = reinterpret_cast<UHandle>(garbage);
  EXPECT_EQ(ints.VerifyData(&notAHandle, nullptr), 1024);

  const TDRArray bounded = MakeArray(GetiL(), {4});
  Array limited(bounded);
  ASSERT_EQ(bounded.InflateDefData(&limited.h, 0, 1, 0), kStatusNoError);
  // The result for the same bounded block depends on the preallocation switch. With it off, count
  // 0 gives 4096 and count 4 gives 128; with it on, counts up to the bound of 4 verify, and 5
  // claims past the block's 4 elements.
  EXPECT_EQ(bounded.VerifyData(&limited.h, nullptr), 4096);  // count 0, type says 4
  TDEnablePreAllocation(true);
  EXPECT_EQ(bounded.VerifyData(&limited.h, nullptr), kStatusNoError);
  limited.Words()[0] = 4;  // exactly the bound
  EXPECT_EQ(bounded.VerifyData(&limited.h, nullptr), kStatusNoError);
  limited.Words()[0] = 5;
  EXPECT_EQ(bounded.VerifyData(&limited.h, nullptr), 1024);  // more than the block holds
  TDEnablePreAllocation(false);
  limited.Words()[0] = 4;
  EXPECT_EQ(bounded.VerifyData(&limited.h, nullptr), 128);
  // The report names the damaged element's offset.
  Array text(TDRArray(1, GetStringTD()));
  ASSERT_EQ(VectorSetSize(GetStringTD(), &text.h, 2), kStatusNoError);
  LStrHandle s = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("abc", &s), kStatusNoError);
  (*s)->cnt = 100;
  text.Set<LStrHandle>(4, 1, s);
  DebugCapture capture;
  // The second string claims 100 bytes. Its handle slot follows the 4-byte count word and the
  // first 8-byte slot, hence eltOffset=12.
  EXPECT_EQ(text.type.VerifyData(&text.h, nullptr), 1024);
  EXPECT_TRUE(capture.Contains(", eltOffset=12"));
  (*s)->cnt = 3;
}

}  // namespace
