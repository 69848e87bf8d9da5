// Paths: building, ordering, sanity, and the flattened form with its bounded reader.
#include "runtime/PXPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "runtime/BinData.h"
#include "runtime/PXStrings.h"

namespace {

// FDestroyPath takes a Path*, so the deleter passes the address of its local copy.
struct PathDeleter {
  void operator()(PathRef* p) const { FDestroyPath(&p); }
};
using OwnedPath = std::unique_ptr<PathRef, PathDeleter>;

// Converts into the caller's 256-byte buffer and returns that buffer, so a name can be built
// inline in a call.
uint8_t* P(const std::string& s, uint8_t* buf) {
  StringUtils::ToPStr(s, buf);
  return buf;
}

// Failures are EXPECTs rather than ASSERTs, so the path is still returned and owned even when a
// step fails.
OwnedPath MakePath(int32_t type, const std::vector<std::string>& names) {
  Path p = nullptr;
  EXPECT_EQ(FEmptyPath(&p), kStatusNoError);
  EXPECT_EQ(FSetPathType(p, type), kStatusNoError);
  uint8_t buf[256];
  for (const std::string& n : names) EXPECT_EQ(FAppendName(p, P(n, buf)), kStatusNoError);
  return OwnedPath(p);
}

// Written big-endian. The byte count must match what FFlattenedPath2Size predicts.
std::vector<uint8_t> Flatten(Path p) {
  OutputBuf out;
  BigEndianizer big;
  BinDataWriter w(&out, &big);
  EXPECT_EQ(FFlattenPath2(p, w), kStatusNoError);
  EXPECT_EQ(out.GetBytesWritten(), FFlattenedPath2Size(p));
  return out.Bytes();
}

// The status returned must equal the reader's own error. On failure no path may be handed back;
// out takes whatever came back, null included.
int32_t Unflatten(const std::vector<uint8_t>& bytes, OwnedPath* out) {
  InputBuf in(bytes.data(), bytes.size());
  BigEndianizer big;
  BinDataReader r(&in, &big);
  Path p = nullptr;
  const int32_t status = FUnFlattenPath2(r, &p);
  EXPECT_EQ(status, r.GetError());
  if (status != 0) {
    EXPECT_EQ(p, nullptr);
  }
  out->reset(p);
  return status;
}

// The "PTH0" tag, a four-byte count of the bytes that follow, the type, and the name count. In the
// three-name form, the count is 19: 2 + 2 for type and name count, then 4 + 5 + 6 for the
// length-prefixed names.
const std::vector<uint8_t> kEmptyPathBytes = {'P', 'T', 'H', '0', 0, 0, 0, 4, 0, 0, 0, 0};
// A relative path "lib", "Data", "x.bin".
const std::vector<uint8_t> kThreeNameBytes = {'P', 'T', 'H', '0', 0, 0, 0, 19, 0, 1, 0, 3,
                                              3,   'l', 'i', 'b', 4, 'D', 'a', 't', 'a',
                                              5,   'x', '.', 'b', 'i', 'n'};

TEST(PXPathTest, GoldenFlattenedForms) {
  LiveBlockCheck leaks;
  struct Case {
    const char* name;
    int32_t type;
    std::vector<std::string> names;
    std::vector<uint8_t> bytes;
  };
  // Types are written as 0 for absolute, 1 for relative, 2 for not-a-path and 3 for UNC.
  const Case kCases[] = {
      {"EmptyAbsolute", kAbsPath, {}, kEmptyPathBytes},
      {"ThreeNamesRelative", kRelPath, {"lib", "Data", "x.bin"}, kThreeNameBytes},
      {"NotAPath", kNotAPath, {}, {'P', 'T', 'H', '0', 0, 0, 0, 4, 0, 2, 0, 0}},
      {"Unc", kUNCPath, {"server"}, {'P', 'T', 'H', '0', 0, 0, 0, 11, 0, 3, 0, 1, 6, 's', 'e', 'r', 'v', 'e', 'r'}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedPath p = MakePath(c.type, c.names);
    EXPECT_EQ(Flatten(p.get()), c.bytes);
    OwnedPath back;
    ASSERT_EQ(Unflatten(c.bytes, &back), kStatusNoError);
    // The round trip must give a path equal to the original under the case-sensitive comparison.
    EXPECT_EQ(FPathCmpExact(p.get(), back.get()), 0);
  }
  EXPECT_EQ(Flatten(nullptr), (std::vector<uint8_t>{'P', 'T', 'H', '0', 0, 0, 0, 4, 0, 2, 0, 0}))
      << "a null path is written as a not-a-path";
}

TEST(PXPathTest, MalformedInputsAreRefused) {
  LiveBlockCheck leaks;
  // Returns a copy of the bytes with one byte changed.
  auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  // The count is raised by one and an extra byte is appended, so the count matches the buffer, but
  // the names do not fill it.
  std::vector<uint8_t> trailing = kThreeNameBytes;
  trailing[7] = 20;
  trailing.push_back(0);
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"WrongTag", with(kEmptyPathBytes, 3, '1')},
      {"CountBelowHeader", with(kEmptyPathBytes, 7, 3)},
      {"HugeCount", with(kEmptyPathBytes, 4, 0xFF)},
      {"UnknownType", with(kEmptyPathBytes, 9, 4)},
      {"NotAPathWithNames", with(kThreeNameBytes, 9, 2)},
      {"TooManyNamesForBytes", with(kThreeNameBytes, 11, 9)},
      {"FewerNamesThanBytes", with(kThreeNameBytes, 11, 2)},
      {"EmptyName", with(kThreeNameBytes, 12, 0)},
      {"NameRunsPastCount", with(kThreeNameBytes, 21, 6)},
      {"SlashInName", with(kThreeNameBytes, 14, '/')},
      {"NulInName", with(kThreeNameBytes, 14, 0)},
      {"CountCoversTrailingByte", trailing},
  };
  // Byte 12 is the first name's length, byte 14 a character inside "lib", and byte 21 the length
  // of "x.bin", which is set one past the end.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedPath p;
    EXPECT_EQ(Unflatten(c.bytes, &p), kStatusCorruptData);
  }
  // Cut short anywhere, from no bytes on: the count, the names and the header each run out.
  for (size_t n = 0; n < kThreeNameBytes.size(); ++n) {
    SCOPED_TRACE(n);
    OwnedPath p;
    EXPECT_EQ(Unflatten(std::vector<uint8_t>(kThreeNameBytes.begin(), kThreeNameBytes.begin() + n), &p),
              kStatusCorruptData);
  }
  // A reader with no bytes and no byte-order helper: ReadPath sets the error, and the later call
  // on the same reader fails too.
  InputBuf empty(nullptr, 0);
  BinDataReader r(&empty, nullptr);
  Path q = nullptr;
  EXPECT_EQ(r.ReadPath(&q), kStatusCorruptData);
  EXPECT_EQ(FUnFlattenPath2(r, &q), kStatusCorruptData) << "the first error sticks";
}

TEST(PXPathTest, OrderIsTotalAndFoldsCase) {
  LiveBlockCheck leaks;
  OwnedPath absA = MakePath(kAbsPath, {"a"});
  OwnedPath absAUpper = MakePath(kAbsPath, {"A"});
  OwnedPath absAB = MakePath(kAbsPath, {"a", "b"});
  OwnedPath absB = MakePath(kAbsPath, {"b"});
  OwnedPath relA = MakePath(kRelPath, {"a"});
  struct Case {
    const char* name;
    Path a;
    Path b;
    int32_t folded;
    int32_t exact;
  };
  // Null sorts before any path. The type is compared before the names. A path sorts before a
  // longer path that starts with the same names. Only the exact comparison tells "A" from "a".
  const Case kCases[] = {
      {"NullNull", nullptr, nullptr, 0, 0},
      {"NullFirst", nullptr, absA.get(), -1, -1},
      {"CaseFolded", absAUpper.get(), absA.get(), 0, -1},
      {"PrefixFirst", absA.get(), absAB.get(), -1, -1},
      {"ByName", absAB.get(), absB.get(), -1, -1},
      {"TypeFirst", relA.get(), absB.get(), 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FPathCmp(c.a, c.b), c.folded);
    // Swapping the arguments must negate the result.
    EXPECT_EQ(FPathCmp(c.b, c.a), -c.folded);
    EXPECT_EQ(FPathCmpExact(c.a, c.b), c.exact);
    EXPECT_EQ(FPathCmpExact(c.b, c.a), -c.exact);
  }
  EXPECT_TRUE(PathRef::NameEquals("Data", "DATA"));
}

TEST(PXPathTest, BuildingRulesAndSanity) {
  LiveBlockCheck leaks;
  OwnedPath p = MakePath(kAbsPath, {"C:", "Users"});
  EXPECT_EQ(FIsSanePath(p.get()), 1);
  uint8_t buf[256];
  // An empty name, or one with a slash or a backslash, is refused. A name of 255 characters is
  // accepted.
  for (const char* name : {"", "a/b", "a\\b"}) EXPECT_EQ(FAppendName(p.get(), P(name, buf)), kStatusBadArgument) << name;
  EXPECT_EQ(FAppendName(p.get(), P(std::string(255, 'n'), buf)), kStatusNoError);
  EXPECT_EQ(FAppendName(nullptr, P("x", buf)), kStatusNullHandle);
  EXPECT_EQ(FSetPathType(p.get(), 7), kStatusBadArgument);
  int32_t type = -1;
  EXPECT_EQ(FGetPathType(nullptr, &type), kStatusNullHandle);
  // Switching to not-a-path drops the names, and names can no longer be appended.
  EXPECT_EQ(FSetPathType(p.get(), kNotAPath), kStatusNoError);
  EXPECT_EQ(FDepth(p.get()), 0) << "a not-a-path has no names";
  EXPECT_EQ(FAppendName(p.get(), P("x", buf)), kStatusBadArgument);
  EXPECT_EQ(FIsSanePath(nullptr), 0);
  // Writing an unknown type directly makes the path fail the sanity check.
  p->type = 9;
  EXPECT_EQ(FIsSanePath(p.get()), 0);
  Path none = nullptr;
  // Copying a null path gives null without error. Destroying through a pointer to a null Path
  // succeeds, but a null pointer itself is refused.
  EXPECT_EQ(FPathCopy(nullptr, &none), kStatusNoError);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(FDestroyPath(&none), kStatusNoError);
  EXPECT_EQ(FDestroyPath(nullptr), kStatusBadArgument);

  // Data verification meets path pointers in memory the library did not write: a pointer that
  // is not a live path is refused without being read, and a path is never freed twice.
  Path path = nullptr;
  ASSERT_EQ(FEmptyPath(&path), kStatusNoError);
  Path stale = path;
  EXPECT_EQ(FDestroyPath(&path), kStatusNoError);
  EXPECT_EQ(FIsSanePath(stale), 0);
  EXPECT_EQ(FDestroyPath(&stale), kStatusBadArgument);
}

// Makes a not-a-path, a copy of a two-name path, and reads a flattened three-name path.
TEST(PXPathTest, RunningOutOfMemoryWhileBuildingPaths) {
  // Each step returns its first error, so the sweep can see kStatusOutOfMemory pass up. made owns
  // every path built so far, so an early return frees them.
  SweepAllocationFailures(kStatusOutOfMemory, [] {
    std::vector<OwnedPath> made;
    Path p = nullptr;
    if (int32_t err = FNotAPath(&p)) return err;
    made.emplace_back(p);
    if (int32_t err = FEmptyPath(&p)) return err;
    made.emplace_back(p);
    uint8_t buf[256];
    for (const char* name : {"a-rather-long-directory-name", "another-long-file-name.dat"})
      if (int32_t err = FAppendName(p, P(name, buf))) return err;
    Path copy = nullptr;
    if (int32_t err = FPathCopy(p, &copy)) return err;
    made.emplace_back(copy);
    OwnedPath read;
    if (int32_t err = Unflatten(kThreeNameBytes, &read)) return err;
    // made[1] is the two-name path and made[2] its copy.
    EXPECT_EQ(FPathCmpExact(made[1].get(), made[2].get()), 0);
    EXPECT_EQ(FDepth(read.get()), 3);
    return kStatusNoError;
  });
}

}  // namespace
