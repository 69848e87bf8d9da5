// Strings, substrings, paths and pictures: bounds and identity, the exact default blocks, the copy
// routines at their edges, copy and conversion between the kinds, compatibility, verification
// of damaged handles, the life cycle of data and allocation failures.
#include "vellum/TDStringHandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "vellum.h"

namespace {

class TDStringBaseTest : public TypeSystemTest {
 protected:
  // Clears the rave hook that the verify test installs, so a hook pointing at this file's Rave
  // does not stay set for later tests.
  void TearDown() override {
    SetTDRaveProc(nullptr);
    TypeSystemTest::TearDown();
  }
};

using Bytes = std::vector<uint8_t>;

// One string datum that frees its handle.
struct Str {
  // The handle this datum owns. Tests also assign h directly to hand in raw or damaged handles,
  // and the destructor disposes whatever h holds at scope end.
  LStrHandle h = nullptr;
  Str() = default;
  // A failed conversion is reported as a test failure without ending the test.
  explicit Str(std::string_view text) { EXPECT_EQ(StringUtils::ToLStr(text, &h), kStatusNoError); }
  ~Str() { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }
  // Copying is deleted because two Str objects holding one handle would both dispose it.
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  // The whole block: length word (native order) and every byte the handle holds.
  Bytes Block() const {
    // A null handle gives an empty vector, which is how the tests check that nothing was
    // allocated.
    if (h == nullptr) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    // The size comes from the handle, not from the length word, so stale bytes past the length and
    // the whole room of a bounded or fixed block take part in every comparison.
    return Bytes(p, p + DSGetHandleSize(reinterpret_cast<UHandle>(h)));
  }
  std::string Text() const { return StringUtils::FromLStr(h); }
};

// Builds the expected bytes: the length copied as a native int32, then the payload. The length
// need not match the payload. For example, Block(1, "azz") is 7 bytes saying length 1 while still
// holding the stale "zz".
Bytes Block(int32_t length, std::string_view bytes) {
  Bytes out(4 + bytes.size());
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

// The block after an operation that succeeded; the status (after a marker byte) otherwise.
Bytes After(int32_t status, const Str& s) { return status == 0 ? s.Block() : Bytes{0xEE, static_cast<uint8_t>(status)}; }

// The bound value for a fixed size of 3, as made by vellum::bound::Fixed. Tables below use it
// beside the plain bound 3 of a bounded string.
const int32_t kFixed3 = vellum::bound::Fixed(3);

TEST_F(TDStringBaseTest, BoundsAndOrder) {
  // The bound is identity; fixed sizes sort first, then variable, then bounds; names take no part.
  const TDR variable = TDRString(nullptr, -1);
  const TDR bounded = TDRString(nullptr, 5);
  const TDR fixed = TDRString(nullptr, kFixed3);
  EXPECT_LT(fixed.CompareForSorting(variable), 0);
  EXPECT_LT(variable.CompareForSorting(bounded), 0);
  EXPECT_GT(bounded.CompareForSorting(variable), 0);
  EXPECT_EQ(bounded.CompareForSorting(TDRString(U("named"), 5)), 0);
  // Only the bound is changed on the checked-out copy, so its interning to the same object as the
  // variable string shows the bound alone told the two apart.
  TDWString edit = vellum::As<TDWString>(bounded.CheckOut());
  EXPECT_EQ(edit.GetBound(), 5);
  EXPECT_EQ(edit.SetBound(-1), kStatusNoError);
  EXPECT_TRUE(edit.CheckIn() == variable);
  // A default-constructed writable base has no object behind it, so the setter reports a null
  // handle.
  EXPECT_EQ(TDWStringBase().SetBound(1), kStatusNullHandle);
  // Conversion between String and SubString keeps the name and the bound.
  const TDRString named(U("label"), 7);
  const TDRSubString sub = named.ConvertToSubString();
  EXPECT_EQ(sub.GetBound(), 7);
  // GetNamePStr yields a length-prefixed name, so the text is read from one byte in.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.GetNamePStr() + 1), 5), "label");
  EXPECT_TRUE(sub.ConvertToString() == named);
  // The same conversion done on a writable copy and then checked in must intern to the same
  // descriptor.
  EXPECT_TRUE(named.CheckOut().ConvertToSubString().CheckIn() == sub);
}

TEST_F(TDStringBaseTest, DefaultBlocksAreExact) {
  // In these cases, fixed 3 gives length 3 and three zero bytes (7 bytes), and bounded 5 gives
  // length 0 and five bytes of room (9 bytes). Variable and bounded 0 allocate nothing, unless
  // only-if-empty is set on a null slot, which gives a 4-byte zero length.
  const struct { const char* name; int32_t bound; int32_t onlyIfEmpty; Bytes block; } kCases[] = {
      {"Fixed3", kFixed3, 0, {3, 0, 0, 0, 0, 0, 0}},     {"Bounded5", 5, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Variable", -1, 0, {}},                          {"VariableOnlyIfEmpty", -1, 1, {0, 0, 0, 0}},
      {"Bounded0", 0, 0, {}}};
  for (const auto& c : kCases) {
    Str datum;
    // With only-if-empty off, the slot is treated as uninitialised: the bogus pointer must be
    // overwritten, not read or freed, or the destructor would later dispose it.
    datum.h = c.onlyIfEmpty != 0 ? nullptr : reinterpret_cast<LStrHandle>(uintptr_t{0x40});  // uninitialised memory
    ASSERT_EQ(TDRString(nullptr, c.bound).InflateDefData(&datum.h, c.onlyIfEmpty, 1, 0), kStatusNoError) << c.name;
    EXPECT_EQ(datum.Block(), c.block) << c.name;
  }
  Str held("xy");
  const LStrHandle before = held.h;
  // A non-null handle with only-if-empty set is neither replaced nor refilled.
  EXPECT_EQ(GetStringTD().InflateDefData(&held.h, 1, 1, 0), kStatusNoError);
  EXPECT_EQ(held.h, before) << "only-if-empty leaves a value alone";
  EXPECT_EQ(held.Text(), "xy");
}

TEST_F(TDStringBaseTest, CopyRoutinesAtTheirEdges) {
  Str empty("");
  Str none;
  // The two statuses are summed, so any failure turns the result into the marker pair instead of
  // the empty block.
  EXPECT_EQ(After(CopyLStr(empty.h, &none.h) + CopyLStr(nullptr, &none.h), none), Bytes{}) << "nothing allocated";
  Str source("abcde");
  Str dst;
  // Into a null destination a new 9-byte handle is made: 4 bytes of length and 5 of text.
  EXPECT_EQ(After(CopyLStr(source.h, &dst.h), dst), Block(5, "abcde"));
  EXPECT_EQ(CopyLStr(source.h, nullptr), kStatusBadArgument);

  // Bounded and fixed strings truncate; fixed ones zero-fill, bounded ones keep stale bytes.
  const struct { const char* name; std::string_view source; int32_t bound; Bytes block; } kCases[] = {
      {"BoundedTruncates", "abcde", 3, Block(3, "abc")},  {"BoundedKeepsTheRest", "a", 3, Block(1, "azz")},
      {"FixedTruncates", "abcde", kFixed3, Block(3, "abc")},
      {"FixedZeroFills", "a", kFixed3, Block(3, std::string_view("a\0\0", 3))},
      {"FixedFromNull", "", kFixed3, Block(3, std::string_view("\0\0\0", 3))}};
  for (const auto& c : kCases) {
    const TDRString type(nullptr, c.bound);
    Str into;
    // Each case starts from the descriptor's default block, 7 bytes for both bound 3 and fixed 3.
    ASSERT_EQ(type.InflateDefData(&into.h, 0, 1, 0), kStatusNoError);
    // Fills the three payload bytes with "zzz", so each case shows which bytes the copy overwrote.
    MoveBlock("zzz", reinterpret_cast<uint8_t*>(*into.h) + 4, 3);  // stale bytes of an old value
    // For a non-negative bound the length word is set to zero, so the copy starts from an empty
    // value whose payload bytes are stale.
    if (c.bound >= 0) (*into.h)->cnt = 0;
    Str text(c.source);
    // An empty source is passed as a null handle. For example, "a" into bound 3 writes length 1
    // and 'a' and leaves "zz", while fixed 3 zeroes the two bytes after 'a'.
    EXPECT_EQ(After(CopyBndFixString(c.source.empty() ? nullptr : text.h, &into.h, c.bound), into), c.block) << c.name;
    // Through the descriptor, into a missing handle: inflated first, then filled.
    Str fresh;
    // Size 7 means success (a failure marker is 2 bytes) and a block of the bound's full room,
    // reached in one call from a null handle.
    EXPECT_EQ(After(type.CopyData(&text.h, &fresh.h, nullptr, 0), fresh).size(), 7u) << c.name;
  }
  // A preallocated string of the wrong size is refused untouched.
  Str six("abcdef");
  Str small("ab");
  // The handle of "ab" holds 4 + 2 = 6 bytes, while bound 4 takes 4 + 4 = 8, and the copy is
  // refused with the block left byte for byte as it was.
  EXPECT_EQ(CopyBndFixString(six.h, &small.h, 4), kStatusBadArgument);
  EXPECT_EQ(small.Block(), Block(2, "ab"));
  Str wrongLength("abcd");
  (*wrongLength.h)->cnt = 2;
  // The handle is 8 bytes, the size for fixed 4, but its length word says 2; this is refused and
  // kept.
  EXPECT_EQ(CopyBndFixString(six.h, &wrongLength.h, vellum::bound::Fixed(4)), kStatusBadArgument);
  EXPECT_EQ(wrongLength.Block(), Block(2, "abcd"));
  // Bound 0 succeeds into an empty string and into a null handle, and the null one is not
  // allocated.
  EXPECT_EQ(CopyBndFixString(six.h, &empty.h, 0) + CopyBndFixString(six.h, &none.h, 0), kStatusNoError);
  EXPECT_EQ(none.h, nullptr);
  EXPECT_EQ(CopyBndFixString(six.h, nullptr, 3), kStatusBadArgument);

  // Substrings: from inside the destination itself, from outside, empty, damaged.
  Str digits("0123456789");
  // Points 3 bytes into the payload of "0123456789" (past the 4-byte length word) for 4 bytes at
  // stride 1, that is "3456" inside the very block being written.
  SubStringRec inside{reinterpret_cast<uint8_t*>(*digits.h) + 4 + 3, 4, 1};
  // The bytes overlap their destination, and the 14-byte handle ends at 8 bytes.
  EXPECT_EQ(After(CopySString(&inside, &digits.h), digits), Block(4, "3456")) << "moved down, handle shrunk";
  SubStringRec outside{U("hello"), 5, 1};
  Str hello;
  // A source outside any handle, copied into a null one, gives a new 9-byte block.
  EXPECT_EQ(After(CopySString(&outside, &hello.h), hello), Block(5, "hello"));
  SubStringRec nothing{nullptr, 0, 0};
  EXPECT_EQ(After(CopySString(&nothing, &none.h), none), Bytes{});
  // Three damaged records: null data with a length, a negative length, and stride 2. Comparing
  // with After(kStatusBadArgument, ...) checks the status exactly.
  for (const SubStringRec& rec : {SubStringRec{nullptr, 2, 1}, SubStringRec{U("ab"), -1, 1}, SubStringRec{U("ab"), 2, 2}}) {
    EXPECT_EQ(After(CopySString(&rec, &hello.h), hello), After(kStatusBadArgument, hello));
  }
  EXPECT_EQ(CopySString(nullptr, &hello.h), kStatusBadArgument);
  // None of the refused copies changed the destination.
  EXPECT_EQ(hello.Text(), "hello");
  Str fixed4;
  // The fixed 4 default block is 8 bytes with length 4.
  ASSERT_EQ(TDRString(nullptr, vellum::bound::Fixed(4)).InflateDefData(&fixed4.h, 0, 0, 0), kStatusNoError);
  SubStringRec rec{U("abcdef"), 2, 1};
  // The first two bytes of "abcdef" fill the fixed block, and the two remaining bytes are zeroed.
  EXPECT_EQ(After(CopySBndFixString(&rec, &fixed4.h, vellum::bound::Fixed(4)), fixed4), Block(4, std::string_view("ab\0\0", 4)));
  // Bound 9 on this 8-byte handle is expected to yield kStatusOutOfMemory.
  EXPECT_EQ(CopySBndFixString(&rec, &fixed4.h, 9), kStatusOutOfMemory);
  rec.stride = 3;
  // With stride 3 the same record is refused as a bad argument.
  EXPECT_EQ(CopySBndFixString(&rec, &fixed4.h, vellum::bound::Fixed(4)), kStatusBadArgument);

  Path src = nullptr;
  ASSERT_EQ(FEmptyPath(&src), kStatusNoError);
  // The name is length-prefixed: the byte 4, then four characters.
  ASSERT_EQ(FAppendName(src, U("\x04" "data")), kStatusNoError);
  Path path = nullptr;
  ASSERT_EQ(GetPathTD().CopyData(&src, &path, nullptr, 0), kStatusNoError);
  EXPECT_EQ(FPathCmpExact(src, path), 0);
  // Equal by exact comparison yet a separate object, so both paths are destroyed at the end.
  EXPECT_NE(src, path);
  // Copying a null path into an existing one leaves a path of depth 0, not a null one.
  ASSERT_EQ(CopyPath(nullptr, &path), kStatusNoError);
  EXPECT_EQ(FDepth(path), 0);
  EXPECT_EQ(CopyPath(src, nullptr), kStatusBadArgument);
  FDestroyPath(&path);
  FDestroyPath(&src);
}

TEST_F(TDStringBaseTest, ConversionsBetweenTheKinds) {
  Str source("abcdef");
  // Every conversion reads source ("abcdef") with flags 0; only the pair of kinds and the
  // destination vary.
  auto convert = [&](const TDR& from, const TDR& to, void* dst) { return from.CopyDataConvert(to, &source.h, dst, 0); };
  Str tag;
  EXPECT_EQ(After(convert(GetStringTD(), GetTagTD(), &tag.h), tag), Block(6, "abcdef"));
  Str back;
  EXPECT_EQ(After(GetTagTD().CopyDataConvert(GetStringTD(), &tag.h, &back.h, 0), back), Block(6, "abcdef"));
  Str bounded;
  // The destination is prepared to bound 4 and the six bytes are cut to four.
  EXPECT_EQ(After(convert(GetStringTD(), TDRString(nullptr, 4), &bounded.h), bounded), Block(4, "abcd"))
      << "preallocated to the destination's bound";
  Path path = nullptr;
  // The refused conversion leaves path null, checked after the calls below.
  EXPECT_EQ(convert(GetStringTD(), GetPathTD(), &path), kStatusBadArgument);
  EXPECT_EQ(convert(GetPictTD(), GetStringTD(), &back.h), kStatusBadArgument);
  // A null path as source is refused, and back keeps the "abcdef" it held from the conversion
  // above.
  EXPECT_EQ(GetPathTD().CopyDataConvert(GetStringTD(), &path, &back.h, 0), kStatusBadArgument);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(back.Text(), "abcdef");

  // String into SubString: a view of the source; a fixed bound never reaches past its bytes.
  SubStringRec rec{};
  // The record points into source's handle rather than holding a copy, so it stays valid only
  // while source's block stays where it is.
  EXPECT_EQ(convert(GetStringTD(), GetSubStringTD(), &rec), kStatusNoError);
  EXPECT_EQ(rec.dataPtr, reinterpret_cast<uint8_t*>(*source.h) + 4);
  // Packs two checks into one: length 6 and stride 1 give 6 * 10 + 1 = 61.
  EXPECT_EQ(rec.length * 10 + rec.stride, 61);
  EXPECT_EQ(convert(GetStringTD(), TDRSubString(nullptr, vellum::bound::Fixed(9)), &rec), kStatusNoError);
  // Fixed 9 exceeds the 6 bytes there are, so the length stays 6.
  EXPECT_EQ(rec.length, 6);
  EXPECT_EQ(convert(GetStringTD(), TDRSubString(nullptr, 2), &rec), kStatusNoError);
  // rec now views "ab", the input of the conversions below.
  EXPECT_EQ(rec.length, 2);
  // SubString into String, Tag and SubString; anything else is refused.
  const TDR& sub = GetSubStringTD();
  EXPECT_EQ(After(sub.CopyDataConvert(GetStringTD(), &rec, &back.h, 0), back), Block(2, "ab"));
  Str fixed;
  // Into fixed 3 the two viewed bytes are padded with one zero byte.
  EXPECT_EQ(After(sub.CopyDataConvert(TDRString(nullptr, kFixed3), &rec, &fixed.h, 0), fixed),
            Block(3, std::string_view("ab\0", 3)));
  EXPECT_EQ(After(sub.CopyDataConvert(GetTagTD(), &rec, &tag.h, 0), tag), Block(2, "ab"));
  SubStringRec narrowed{};
  // Converting into a SubString of bound 1 narrows the view from 2 to 1.
  EXPECT_EQ(sub.CopyDataConvert(TDRSubString(nullptr, 1), &rec, &narrowed, 0), kStatusNoError);
  EXPECT_EQ(narrowed.length, 1);
  EXPECT_EQ(sub.CopyDataConvert(GetPathTD(), &rec, &path, 0), kStatusBadArgument);

  const TDR fixed5 = TDRString(nullptr, vellum::bound::Fixed(5));
  const TDR string3 = TDRString(nullptr, kFixed3);
  // Each row is destination, source, flags, and the expected CmpTD bits. In these rows 0x10
  // silences a bound difference but not one between two fixed sizes. With 0x2000, 0x80000 appears
  // where the destination's fixed size is shorter than the source's or the source is not fixed.
  const struct { const char* name; TDR dst; TDR src; int32_t flags; int32_t result; } kCases[] = {
      {"SubStringIntoString", GetStringTD(), GetSubStringTD(), 0, 0x8},
      {"SubStringIntoStringQuiet", GetStringTD(), GetSubStringTD(), 0x10, 0},
      {"TagIntoString", GetStringTD(), GetTagTD(), 0, 0x2}, {"TagIntoSubString", GetSubStringTD(), GetTagTD(), 0, 0xA},
      {"NumberIntoString", GetStringTD(), GetiL(), 0, 0x100},
      {"BoundsDiffer", GetStringTD(), TDRString(nullptr, 4), 0, 0x8},
      {"BoundsDifferQuiet", GetStringTD(), TDRString(nullptr, 4), 0x10, 0},
      {"BothFixedQuiet", string3, fixed5, 0x10, 0x8}, {"IntoShorterFixedLoses", string3, fixed5, 0x2000, 0x80008},
      {"IntoLongerFixed", fixed5, string3, 0x2000, 0x8},
      {"VariableIntoFixedLoses", fixed5, GetStringTD(), 0x2000, 0x80008}, {"PathPath", GetPathTD(), GetPathTD(), 0, 0},
      {"PictBounds", GetPictTD(), TDRPict(nullptr, 2), 0x10, 0x8},
      {"PictFixedLoses", TDRPict(nullptr, vellum::bound::Fixed(1)), GetPictTD(), 0x2000, 0x80008},
      {"PictIntoPath", GetPathTD(), GetPictTD(), 0, 0x100},
  };
  // CmpTD is called on the destination with the source as argument.
  for (const auto& c : kCases) EXPECT_EQ(c.dst.CmpTD(c.src, c.flags), c.result) << c.name;
}

// The code the hook last received, reset before each damaged datum.
int32_t gRaveCode = 0;
// The hook writes its own status, 0x55, so the test can tell that VerifyData returns the status
// the hook chose.
void Rave(void*, void*, int32_t& status, int32_t code) {
  gRaveCode = code;
  status = 0x55;
}

// The rave hook sees every damaged datum and chooses the status; one report line follows.
TEST_F(TDStringBaseTest, VerifyDataFindsDamageWithoutReadingPastTheHandle) {
  SetTDRaveProc(&Rave);
  Str sound("abc");
  Str none;
  // A sound string and a null handle both verify with no error, checked by summing the two
  // statuses.
  EXPECT_EQ(GetStringTD().VerifyData(&sound.h, nullptr) + GetStringTD().VerifyData(&none.h, nullptr), kStatusNoError);
  Str tooLong("abc");
  (*tooLong.h)->cnt = 4;
  Str negative("abc");
  (*negative.h)->cnt = -1;
  // tiny's handle holds only two zeroed bytes and is disposed by the Str.
  Str tiny;
  UHandle twoBytes = nullptr;
  ASSERT_EQ(DSNewHClr(2, &twoBytes), kStatusNoError);  // too small to hold a length word
  tiny.h = reinterpret_cast<LStrHandle>(twoBytes);
  // Not a handle at all and not held by a Str, so nothing disposes it.
  LStrHandle notAHandle = reinterpret_cast<LStrHandle>(uintptr_t{0x40});
  for (LStrHandle* damaged : {&tooLong.h, &negative.h, &tiny.h, &notAHandle}) {
    // A fresh capture per datum makes the count of one apply to each damaged handle separately.
    DebugCapture capture;
    gRaveCode = 0;
    EXPECT_EQ(GetPictTD().VerifyData(damaged, nullptr), 0x55);
    EXPECT_EQ(gRaveCode, 1024);
    EXPECT_EQ(capture.Texts().size(), 1u);
  }
  // A substring record with null data and length 3 also reaches the hook.
  SubStringRec bad{nullptr, 3, 1};
  EXPECT_EQ(GetSubStringTD().VerifyData(&bad, nullptr), 0x55);
}

TEST_F(TDStringBaseTest, ResetDeflateAndShrink) {
  const TDR fixed = TDRString(nullptr, kFixed3);
  const TDR bounded = TDRString(nullptr, 5);
  Str f("xyz");
  // Resetting fixed 3 keeps length 3 and zeroes the bytes.
  EXPECT_EQ(After(fixed.ResetToDefaultData(&f.h), f), Block(3, std::string_view("\0\0\0", 3)));
  Str b("xy");
  // Grows the 6-byte block of "xy" to 9, the 4 + 5 a bound of 5 takes.
  ASSERT_EQ(DSSetHandleSize(reinterpret_cast<UHandle>(b.h), 9), kStatusNoError);
  EXPECT_EQ(After(bounded.ResetToDefaultData(&b.h), b).size(), 9u) << "a bounded block keeps its size";
  EXPECT_EQ((*b.h)->cnt, 0);
  Str v("hello");
  // A variable string resets to a 4-byte block of length 0, not to null.
  EXPECT_EQ(After(GetStringTD().ResetToDefaultData(&v.h), v), Block(0, ""));
  EXPECT_EQ(GetStringTD().ResetToDefaultData(nullptr), kStatusBadArgument);

  const HandleAllocationInterface& allocator = NormalHandleAllocator();
  Str d("hello");
  // The second argument is the end pointer; an empty range touches nothing and returns 0.
  EXPECT_EQ(GetStringTD().DeflateData(&d.h, &d.h, 0, allocator), 0) << "at the end pointer: untouched";
  // The 9-byte block of "hello" becomes the 4-byte empty block, and 9 - 4 = 5 is returned.
  EXPECT_EQ(GetStringTD().DeflateData(&d.h, &d.h + 1, 0, allocator), 5);
  EXPECT_EQ(d.Block(), Block(0, ""));
  Str db("ab");
  // A bounded string keeps its block and only its length is set to 0.
  EXPECT_EQ(bounded.DeflateData(&db.h, &db.h + 1, 0, allocator), 0);
  EXPECT_EQ((*db.h)->cnt, 0);
  // With flag 0 the fixed block stays whole. With flag 1 it is freed, its full 7 bytes are
  // returned and the handle becomes null.
  EXPECT_EQ(fixed.DeflateData(&f.h, &f.h + 1, 0, allocator), 0);
  EXPECT_EQ(f.Block().size(), 7u);
  EXPECT_EQ(fixed.DeflateData(&f.h, &f.h + 1, 1, allocator), 7);
  EXPECT_EQ(f.h, nullptr);
  Str s("hello");
  Str four("");
  // With flag 0 an empty variable string keeps its handle.
  EXPECT_EQ(GetStringTD().ShrinkData(&four.h, &four.h + 1, 0, allocator), 0);
  EXPECT_NE(four.h, nullptr);
  // Here flag 1 leaves "hello" alone, while flag 0 frees its whole 9-byte handle and nulls it,
  // unlike DeflateData on the fixed string above.
  EXPECT_EQ(GetStringTD().ShrinkData(&s.h, &s.h + 1, 1, allocator), 0);
  EXPECT_EQ(GetStringTD().ShrinkData(&s.h, &s.h + 1, 0, allocator), 9);
  EXPECT_EQ(s.h, nullptr);
}

// A substring record on another platform is laid out as the registered record cluster says.
TEST_F(TDStringBaseTest, SubStringLayoutForAnotherPlatform) {
  const TDRSubString sub = vellum::As<TDRSubString>(GetSubStringTD());
  TestPlatform platform(4, 0, 4);
  // All four values are checked as one vector, so a failure prints them together.
  EXPECT_EQ(std::vector<int32_t>({sub.GetAlignment(&platform), sub.DataSize(&platform), sub.GetStringPtrOffset(&platform),
                                  sub.GetLengthOffset(&platform)}), std::vector<int32_t>({4, 12, 0, 4}));
}

TEST_F(TDStringBaseTest, AllocationFailuresLeakNothing) {
  Str source("some text");
  const TDR tag = TDRTag(nullptr, 20);
  // Kinds made on first use in the service: made here, outside the sweeps.
  const TDR string = GetStringTD();
  const TDR path = GetPathTD();
  // Each run makes a fresh Str, whose destructor disposes whatever the string-to-tag conversion
  // left in its handle.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Str datum;
    return string.CopyDataConvert(tag, &source.h, &datum.h, 0);
  });
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    Path datum = nullptr;
    // The path is destroyed in the lambda whatever the status, before the status is returned.
    const int32_t status = path.InflateDefData(&datum, 0, 0, 0);
    FDestroyPath(&datum);
    return status;
  });
}

}  // namespace
