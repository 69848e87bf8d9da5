// Qualified names: the text form, the three comparison rules, editing, the flat form and its
// reader's behaviour on truncated or hostile bytes and when memory runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/BinData.h"
#include "runtime/DSMemory.h"
#include "runtime/PXStrings.h"
#include "support/TestSupport.h"
#include "vellum/DataStreams.h"
#include "vellum/QualifiedName.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Components = std::vector<std::string>;

// Tests QualifiedName, an ordered list of byte-string components. It covers the ':'-delimited text
// form, three orderings, position-based editing, and a flat form written by KoDataWriter and read
// by KoDataReader in big-endian order at kVersion. Make appends each component at NumElts,
// ComponentsOf reads the components back by index, and Flatten and UnFlatten wrap the stream
// setup; UnFlatten also requires the returned status to match the reader's stored error. Many
// cases start from the name {"stale"}, so a result proves that reads replace old contents rather
// than add to them.
constexpr uint32_t kVersion = 0x21008000;
const BigEndianizer kBigEndian;

QualifiedName Make(const Components& components) {
  QualifiedName name;
  for (const std::string& c : components) EXPECT_EQ(name.Insert(c, name.NumElts()), 0);
  return name;
}

Components ComponentsOf(const QualifiedName& name) {
  Components out;
  for (int32_t i = 0; i < name.NumElts(); ++i) out.push_back(name[i]);
  return out;
}

// Flatten expects success, so tests of refused writes build their own writer.
Bytes Flatten(const QualifiedName& name) {
  OutputBuf out;
  KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
  EXPECT_EQ(name.Flatten(&writer), 0);
  return out.Bytes();
}

// consumed receives reader.Position(), letting round trips confirm the whole input was read.
int32_t UnFlatten(const Bytes& bytes, QualifiedName* name, size_t* consumed = nullptr) {
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, kVersion, nullptr, &kBigEndian, 0);
  const int32_t status = name->UnFlatten(&reader);
  EXPECT_EQ(status, reader.GetError());
  if (consumed) *consumed = reader.Position();
  return status;
}

std::string Text(const QualifiedName& name) {
  std::string text;
  EXPECT_EQ(name.ToDelimitedName(&text), 0);
  return text;
}

TEST(QualifiedNameTest, TextForm) {
  const struct {
    const char* text;
    Components components;
    Components checked;  // what the sanity-checked reading keeps
    bool refused;
  } kCases[] = {
      {"lib.x:sub:Item", {"lib.x", "sub", "Item"}, {"lib.x", "sub", "Item"}, false},
      {"a:::b", {"a", "", "b"}, {"a"}, true},
      {"a::b", {"a", "b"}, {"a", "b"}, false},
      {"", {}, {}, false},
      {"a:", {"a", ""}, {"a"}, true},
      {":a", {"", "a"}, {}, true},
      {"::", {"", ""}, {}, true},
      {" spaced : out ", {" spaced ", " out "}, {}, true},
      {"a: b", {"a", " b"}, {"a"}, true},
      {"a:b\t:c", {"a", "b\t", "c"}, {"a"}, true},
      {"in side:x", {"in side", "x"}, {"in side", "x"}, false},
  };
  // Plain reading keeps empty components from leading, trailing or tripled colons, yet "a::b"
  // gives just a and b. The checked reading returns kStatusBadArgument for an empty component or
  // one with leading or trailing whitespace, keeping only the components before it. Inner spaces,
  // as in "in side", pass.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    QualifiedName name = Make({"stale"});
    EXPECT_EQ(name.FromDelimitedName(std::string(c.text)), 0);
    EXPECT_EQ(ComponentsOf(name), c.components);
    name = Make({"stale"});
    EXPECT_EQ(name.FromDelimitedNameWithSanityCheck(std::string(c.text)), c.refused ? kStatusBadArgument : 0);
    EXPECT_EQ(ComponentsOf(name), c.checked);
  }
  // An empty middle component is written as a doubled colon, and an empty name as empty text.
  EXPECT_EQ(Text(Make({"lib.x", "", "Item"})), "lib.x::Item");
  EXPECT_EQ(Text(QualifiedName()), "");
  EXPECT_EQ(Make({"a"}).ToDelimitedName(nullptr), kStatusBadArgument);

  LiveBlockCheck blocks;
  LStrHandle text = nullptr;
  ASSERT_EQ(StringUtils::ToLStr("lib.x:sub:Item", &text), 0);
  QualifiedName name = Make({"stale"});
  // The counted LStr itself is accepted too, and a null LStr pointer reads as an empty name.
  EXPECT_EQ(name.FromDelimitedName(*text), 0);
  EXPECT_EQ(ComponentsOf(name), (Components{"lib.x", "sub", "Item"}));
  EXPECT_EQ(name.FromDelimitedName(static_cast<const LStr*>(nullptr)), 0);
  (*text)->cnt = -1;
  // A negative count is refused and the name stays empty.
  EXPECT_EQ(name.FromDelimitedName(*text), kStatusBadArgument);
  EXPECT_EQ(name.NumElts(), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));

  DebugCapture capture;
  (DebugStream("QualifiedNameTest", 1, 0) << Make({"a", "b"})).Process();
  EXPECT_EQ(capture.Texts(), Components{"[QualifiedName \"a:b]"});
}

// Compare returns magnitudes beyond one, as the count-difference case shows, so rows compare only
// signs.
int32_t SignOf(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(QualifiedNameTest, Comparisons) {
  const struct {
    const char* name;
    Components a;
    Components b;
    int32_t exact;
    int32_t fileSystem;  // and no-case, which differ in no row
  } kCases[] = {
      {"Prefix", {"a"}, {"a", "b"}, -1, -1},
      {"Same", {"lib", "x"}, {"lib", "x"}, 0, 0},
      {"CaseDeeper", {"x", "Item"}, {"x", "ITEM"}, 1, 0},
      {"ComponentBeforeCount", {"b"}, {"a", "z"}, 1, 1},
      {"ShorterComponentFirst", {"ab"}, {"abc"}, -1, -1},
      {"BytesAreUnsigned", {"\xff"}, {"a"}, 1, 1},
  };
  // Each row is checked in both directions, and each Equal form must agree with its ordering being
  // zero. "Item" against "ITEM" gives 1 exactly, since 't' (0x74) follows 'T' (0x54), and 0 with
  // case folded. {"b"} beats {"a","z"} because the first component decides before the count does.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QualifiedName a = Make(c.a);
    const QualifiedName b = Make(c.b);
    EXPECT_EQ(SignOf(a.Compare(b)), c.exact);
    EXPECT_EQ(SignOf(b.Compare(a)), -c.exact);
    EXPECT_EQ(SignOf(a.CompareFS(b)), c.fileSystem);
    EXPECT_EQ(SignOf(b.CompareFS(a)), -c.fileSystem);
    EXPECT_EQ(SignOf(a.CompareNC(b)), c.fileSystem);
    EXPECT_EQ(SignOf(b.CompareNC(a)), -c.fileSystem);
    EXPECT_EQ(a.Equal(b), c.exact == 0);
    EXPECT_EQ(a.EqualFS(b), c.fileSystem == 0);
    EXPECT_EQ(a.EqualNC(b), c.fileSystem == 0);
  }
  // Byte values 'z' minus 'a' would be 25, but Compare gives 1.
  EXPECT_EQ(Make({"z"}).Compare(Make({"a"})), 1) << "one step, not the byte difference";
  // With "a" as a shared prefix, the result is the count difference: 1 - 3 = -2.
  EXPECT_EQ(Make({"a"}).Compare(Make({"a", "b", "c"})), -2) << "the count difference";
  const QualifiedName a = Make({"Lib", "Sub", "x"});
  const QualifiedName b = Make({"lib", "SUB", "y"});
  // The first n components are compared with case folded, so the names match at n=2 and differ at
  // 3, where x meets y. A name with fewer than n components matches in neither order.
  EXPECT_TRUE(a.EqualNEltsFS(b, 2));
  EXPECT_FALSE(a.EqualNEltsFS(b, 3));
  EXPECT_FALSE(a.EqualNEltsFS(Make({"lib"}), 2)) << "fewer than n components";
  EXPECT_FALSE(Make({"lib"}).EqualNEltsFS(a, 2));
}

TEST(QualifiedNameTest, Editing) {
  const uint8_t pstr[] = {3, 'n', 'e', 'w'};
  // The string constructor keeps "a:b" as one component with its colon. A Pascal string is read by
  // its length byte, and a null one gives a single empty component.
  EXPECT_EQ(ComponentsOf(QualifiedName(std::string("a:b"))), (Components{"a:b"}));
  EXPECT_EQ(ComponentsOf(QualifiedName(pstr)), (Components{"new"}));
  EXPECT_EQ(ComponentsOf(QualifiedName(static_cast<const uint8_t*>(nullptr))), (Components{""}));
  const QualifiedName file = Make({"lib", "file.ctl"});
  // Out-of-range indexes -1 and 2 read as empty, as does an empty name's file name, so only
  // "file.ctl" remains.
  EXPECT_EQ(file.GetFileName() + file[-1] + file[2] + QualifiedName().GetFileName(), "file.ctl");

  // Position, then the result of inserting, deleting there, and prepending that many of x:y:z.
  const struct {
    int32_t at;
    Components inserted;
    Components deleted;
    Components prepended;
  } kCases[] = {
      {-5, {"new", "a", "b"}, {"b", "c"}, {"x", "y", "z", "a"}}, {0, {"new", "a", "b"}, {"b", "c"}, {"x", "y", "z", "a"}},
      {1, {"a", "new", "b"}, {"a", "c"}, {"x", "y", "a"}},       {2, {"a", "b", "new"}, {"a", "b"}, {"x", "a"}},
      {3, {"a", "b", "new"}, {"a", "b"}, {"a"}},                 {99, {"a", "b", "new"}, {"a", "b"}, {"a"}},
  };
  // Insert and Delete clamp the position: below 0 acts as 0, and past the end acts as the end for
  // Insert and as the last component for Delete. Prepend adds all of x:y:z except its last `at`
  // components, so at 1 gives x:y:a and at 3 or more adds nothing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    QualifiedName byString = Make({"a", "b"});
    QualifiedName byPStr = Make({"a", "b"});
    QualifiedName byBuffer = Make({"a", "b"});
    EXPECT_EQ(byString.Insert(std::string("new"), c.at), 0);
    EXPECT_EQ(byPStr.Insert(pstr, c.at), 0);
    // The length argument takes 3 bytes of "new!", giving "new".
    EXPECT_EQ(byBuffer.InsertStringBuffer(U("new!"), 3, c.at), 0);
    for (const QualifiedName* n : {&byString, &byPStr, &byBuffer}) EXPECT_EQ(ComponentsOf(*n), c.inserted);
    QualifiedName name = Make({"a", "b", "c"});
    name.Delete(c.at);
    EXPECT_EQ(ComponentsOf(name), c.deleted);
    name = Make({"a"});
    EXPECT_EQ(name.Prepend(Make({"x", "y", "z"}), c.at), 0);
    EXPECT_EQ(ComponentsOf(name), c.prepended);
  }
  QualifiedName name = Make({"a"});
  EXPECT_EQ(name.InsertStringBuffer(nullptr, 3, 0), kStatusBadArgument);
  EXPECT_EQ(name.InsertStringBuffer(U("x"), -1, 0), kStatusBadArgument);
  // A null buffer with length 0 is accepted as an empty component at the front; the null Pascal
  // string at position 9 then appends another.
  EXPECT_EQ(name.InsertStringBuffer(nullptr, 0, 0), 0);
  EXPECT_EQ(name.Insert(static_cast<const uint8_t*>(nullptr), 9), 0);
  EXPECT_EQ(ComponentsOf(name), (Components{"", "a", ""}));
  QualifiedName empty;
  empty.Delete(0);
  EXPECT_EQ(empty.NumElts(), 0);
  QualifiedName self = Make({"p", "q"});
  // Copying from itself keeps p:q. Prepending a name to itself uses its contents from before the
  // call, giving p:q:p:q.
  EXPECT_EQ(self.Copy(self), 0);
  EXPECT_EQ(self.Prepend(self, 0), 0);
  EXPECT_EQ(ComponentsOf(self), (Components{"p", "q", "p", "q"}));
}

// The golden forms fix the writer; random names, read back, then fix the reader.
TEST(QualifiedNameTest, FlatFormGoldenAndRoundTrip) {
  // The layout is a 4-byte big-endian count of 2, then length 2 with the bytes of "ab", then
  // length 1 with "c".
  EXPECT_EQ(Flatten(Make({"ab", "c"})), (Bytes{0x00, 0x00, 0x00, 0x02, 0x02, 0x61, 0x62, 0x01, 0x63}));
  EXPECT_EQ(Flatten(Make({})), (Bytes{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Flatten(Make({""})), (Bytes{0x00, 0x00, 0x00, 0x01, 0x00}));
  const uint32_t seed = PropertySeed();
  // The trace reports the seed, so a failing round's input can be reproduced.
  SCOPED_TRACE("VELLUM_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  LiveBlockCheck blocks;
  for (int32_t round = 0; round < 200; ++round) {
    // The first round holds the longest component the form allows, and an empty one.
    Components components = round == 0 ? Components{std::string(255, 'q'), ""} : Components(random() % 6);
    for (std::string& c : components)
      if (round != 0) c.resize(random() % 4 == 0 ? 255 : random() % 256, static_cast<char>(random()));
    const QualifiedName name = Make(components);
    const Bytes bytes = Flatten(name);
    // GetFlatSize must predict the exact number of bytes written.
    EXPECT_EQ(name.GetFlatSize(kVersion), static_cast<int32_t>(bytes.size()));
    QualifiedName back = Make({"stale"});
    size_t consumed = 0;
    ASSERT_EQ(UnFlatten(bytes, &back, &consumed), 0) << round;
    EXPECT_EQ(consumed, bytes.size());
    ASSERT_EQ(ComponentsOf(back), components) << round;
  }
}

TEST(QualifiedNameTest, WriterRefusals) {
  DebugCapture capture;
  const QualifiedName name = Make({"a", std::string(256, 'q')});
  OutputBuf out;
  {
    KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
    // A 256-byte component cannot be counted by a length byte. The writer then keeps refusing, and
    // out stays empty, so not even the count is emitted.
    EXPECT_EQ(name.Flatten(&writer), kStatusBadArgument);
    EXPECT_EQ(writer.WriteI32(1), kStatusBadArgument) << "the writer keeps the error";
  }
  EXPECT_TRUE(out.Bytes().empty());
  // GetFlatSize gives 0 for a name that cannot be flattened.
  EXPECT_EQ(name.GetFlatSize(kVersion), 0);
  KoDataWriter writer(&out, kVersion, &kBigEndian, 0);
  // An error already on the writer is returned unchanged, and a null writer is refused.
  writer.SetError(kStatusCorruptData);
  EXPECT_EQ(Make({"a"}).Flatten(&writer), kStatusCorruptData);
  EXPECT_EQ(Make({"a"}).Flatten(nullptr), kStatusBadArgument);
}

TEST(QualifiedNameTest, ReaderRefusesTruncatedAndHostileBytes) {
  const Bytes golden = {0x00, 0x00, 0x00, 0x02, 0x02, 0x61, 0x62, 0x01, 0x63};
  // Every proper prefix of the 9-byte form, from 0 to 8 bytes, must read as corrupt and leave no
  // components, neither stale nor partial.
  for (size_t size = 0; size < golden.size(); ++size) {
    SCOPED_TRACE(size);
    LiveBlockCheck blocks;
    DebugCapture capture;
    QualifiedName name = Make({"stale"});
    EXPECT_EQ(UnFlatten(Bytes(golden.begin(), golden.begin() + size), &name), kStatusCorruptData);
    EXPECT_EQ(name.NumElts(), 0) << "a failed read leaves the name empty";
  }
  // Each count must be refused before any allocation. For example, three components need at least
  // three length bytes, but only two remain.
  const Bytes kHostile[] = {
      {0x7F, 0xFF, 0xFF, 0xFF, 0x00},        // two billion components in one byte
      {0x00, 0x00, 0x00, 0x03, 0x00, 0x00},  // three components in two bytes
      {0xFF, 0xFF, 0xFF, 0xFF, 0x00},        // negative
  };
  for (const Bytes& bytes : kHostile) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    LiveBlockCheck blocks;
    DebugCapture capture;
    QualifiedName name;
    const int64_t before = DSAllocationCount();
    EXPECT_EQ(UnFlatten(bytes, &name), kStatusCorruptData);
    EXPECT_EQ(DSAllocationCount(), before) << "refused before allocating";
    EXPECT_EQ(capture.Messages().size(), 1u);
  }
  const Bytes bytes = {0x00, 0x00, 0x00, 0x01, 0x01, 0x61};
  InputBuf in(bytes.data(), bytes.size());
  KoDataReader reader(&in, kVersion, nullptr, &kBigEndian, 0);
  // An error already on the reader is returned before any byte is read. Position stays 0 and the
  // stale component is gone.
  reader.SetError(kStatusImplausibleData);
  QualifiedName name = Make({"stale"});
  EXPECT_EQ(name.UnFlatten(&reader), kStatusImplausibleData);
  EXPECT_EQ(name.NumElts() + reader.Position(), 0u) << "an earlier error stops the read";
  EXPECT_EQ(name.UnFlatten(nullptr), kStatusBadArgument);
}

TEST(QualifiedNameTest, RunningOutOfMemory) {
  QualifiedName expected;
  // Twelve components of 20 to 31 bytes each give the sweep many allocations to fail.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(expected.Insert(std::string(20 + i, static_cast<char>('a' + i)), i), 0);
  const Bytes bytes = Flatten(expected);
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    QualifiedName name;
    const int32_t status = UnFlatten(bytes, &name);
    // A read either yields the full name or leaves the name empty, never a partial one.
    EXPECT_TRUE(status == 0 ? name.Equal(expected) : name.NumElts() == 0);
    return status;
  });
  const QualifiedName other = Make({"x", "y", "z"});
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    QualifiedName name;
    // The chain returns the first failure. On full success it gives lib:sub:a:b:c, then
    // lib:sub:mid:a:b:c, then x:y prepended, since Prepend at 1 drops z.
    if (int32_t s = name.FromDelimitedName(std::string("lib:sub:a:b:c")); s != 0) return s;
    if (int32_t s = name.Insert(std::string("mid"), 2); s != 0) return s;
    if (int32_t s = name.Prepend(other, 1); s != 0) return s;
    if (int32_t s = name.Copy(name); s != 0) return s;
    QualifiedName copy;
    if (int32_t s = copy.Copy(name); s != 0) return s;
    if (int32_t s = copy.Reserve(64); s != 0) return s;
    EXPECT_EQ(Text(copy), "x:y:lib:sub:mid:a:b:c");
    return 0;
  });
  QualifiedName name = Make({"a", "b"});
  ScopedAllocationFailure failure(1);
  // Even prepending all of other must fail cleanly with a failure armed.
  EXPECT_EQ(name.Prepend(other, 0), kStatusOutOfMemory);
  EXPECT_EQ(ComponentsOf(name), (Components{"a", "b"})) << "a failed prepend leaves the name";
}

}  // namespace
