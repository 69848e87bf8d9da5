// Function and polymorphic-VI descriptors: the connector-pane pattern, the parameter words, the
// thrall map, their type strings in both connector widths, and the refusal of data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

// An empty subclass of TypeSystemTest, so every TEST_F here shares that fixture's setup and
// teardown and adds no state of its own.
class TDFunctionTest : public TypeSystemTest {};

// Flattens one descriptor under the persistence context of the given version and returns the bytes
// of the handle. A failed flatten is recorded as a non-fatal expectation. When no handle comes
// back, the result is empty, so the golden comparison fails instead of dereferencing null.
std::vector<uint8_t> SaveFor(uint32_t version, const TDR& type) {
  const PersistTDData persist(version);
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(&persist, type, &h, nullptr), kStatusNoError);
  if (h == nullptr) return {};
  // The bytes are copied out before the handle is disposed on the next step, because the vector
  // must not point into released memory.
  std::vector<uint8_t> bytes(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  return bytes;
}

// Mirrors SaveFor but returns the status instead of asserting on it. Callers can then expect
// refusal for cut or damaged records.
int32_t LoadFor(uint32_t version, const std::vector<uint8_t>& bytes, TDR* type) {
  const PersistTDData persist(version);
  return UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), type, nullptr);
}

// Int32 (a required input) and Float64 (an output that may share the input's data).
TDRFunction TwoParameters() {
  // Element types and parameter words are appended in the same order. Index 0 therefore pairs
  // Int32 with kPTabRequired, and index 1 pairs Float64 with kPTabOutput. The statuses are ORed so
  // one expectation covers each pair of calls.
  TDWFunction function;
  EXPECT_EQ(function.AppendEltTD(GetiL()) | function.AppendEltTD(GetfD()), kStatusNoError);
  EXPECT_EQ(function.AppendPTabElt(kPTabRequired) | function.AppendPTabElt(kPTabOutput), kStatusNoError);
  // Resource 4815 with permutation 2 is the pattern whose raw value the ConPanePattern table gives
  // as 0x007A.
  EXPECT_EQ(function.SetPattern(ConPanePattern::FromResource(4815, 2)) | function.SetSubroutine(true), kStatusNoError);
  // Output 1 is given input 0 as its source; the thrall map is keyed by output, as
  // ThrallMapKeepsEachInputOnce shows.
  EXPECT_EQ(function.AddSourceForThrall(1, 0), kStatusNoError);
  // Each call builds and checks in afresh. InterfaceFieldsTellTypesApart relies on two such calls
  // comparing equal.
  return function.CheckIn();
}

// Each row fits raw = (resource − 4800) × 8 + permutation, kept to 16 bits. For example, (4815 −
// 4800) × 8 + 2 = 122 = 0x7A, and (4799 − 4800) × 8 + 1 = −7 = 0xFFF9. INT32_MIN wraps to 0x6A00,
// which reads back as resource 8192. FromRawValue is therefore checked against the raw value, not
// against the requested resource.
TEST(ConPanePatternTest, RawValueResourceAndPermutation) {
  const struct {
    const char* name;
    ConPanePattern pattern;
    uint16_t raw;
    int32_t resource;
    int32_t permutation;
  } kCases[] = {
      {"FirstResource", ConPanePattern::FromResource(4800, 0), 0x0000, 4800, 0},
      {"Invalid", ConPanePattern::kInvalid(), 0xFFFF, 4799, 7},
      {"LaterResource", ConPanePattern::FromResource(4815, 2), 0x007A, 4815, 2},
      {"BelowFirstResource", ConPanePattern::FromResource(4799, 1), 0xFFF9, 4799, 1},
      {"FarBelowFirstResource", ConPanePattern::FromResource(INT32_MIN, 0), 0x6A00, 8192, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pattern.ToRawValue(), c.raw);
    EXPECT_EQ(c.pattern.ResourceId(), c.resource);
    EXPECT_EQ(c.pattern.Permutation(), c.permutation);
    EXPECT_EQ(ConPanePattern::FromRawValue(c.raw), c.pattern);
  }
  // The invalid pattern sorts before the pattern of the first resource.
  EXPECT_LT(ConPanePattern::kInvalid().CompareForSort(ConPanePattern::FromResource(4800, 0)), 0);
}

// Five words are appended at indices 0 to 4, and each row queries one index. Index 9 lies past the
// table, and its expected answers match a plain input that references nothing, not an error.
TEST_F(TDFunctionTest, ParameterWords) {
  TDWFunction function;
  for (const uint32_t word : {0x00000100u, 0x00001000u, 0x000C0003u, 0x00000403u, 0x00038A00u})
    ASSERT_EQ(function.AppendPTabElt(word), kStatusNoError);
  const struct {
    const char* name;
    int32_t index;
    bool output, input, required, referencing;
    uint32_t inplaceIndex, referencedIndex;
  } kCases[] = {
      {"OutputWord", 0, true, false, false, false, 0, 0xFFFFFFFF},
      {"RequiredInput", 1, false, true, true, false, 0, 0xFFFFFFFF},
      {"HighIndexBits", 2, false, true, false, true, 99, 99},
      {"InPlaceIsNotReferencing", 3, false, true, false, false, 3, 3},
      {"BeyondTheTable", 9, false, true, false, false, 0, 0xFFFFFFFF},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(function.IsParameterAnOutput(c.index), c.output);
    EXPECT_EQ(function.IsParameterAnInput(c.index), c.input);
    EXPECT_EQ(function.IsParameterRequired(c.index), c.required);
    EXPECT_EQ(function.IsParameterReferencing(c.index), c.referencing);
    EXPECT_EQ(function.GetParameterInplaceIndex(c.index), c.inplaceIndex);
    EXPECT_EQ(function.GetParameterReferencedIndex(c.index), c.referencedIndex);
  }
  // The last appended word must answer true to all three queries.
  EXPECT_TRUE(function.DoesParameterStomp(4) && function.IsParameterRecommended(4) && function.ShouldPassSlice(4));
  // A writer over a null implementation pointer still answers queries: it reports no input, no
  // output and the invalid pattern.
  const TDWFunction none(TDImpPtr(), 0);
  EXPECT_FALSE(none.IsParameterAnInput(0) || none.IsParameterAnOutput(0));
  EXPECT_EQ(none.GetPattern(), ConPanePattern::kInvalid());
}

// The bits kept depend on both the word and the version. The all-ones output word keeps 0x3EFDFF
// at 0x22308000 but 0x3CFDFF at 0x11004000. The input word, all ones but 0x100, keeps a different
// set at each version.
TEST(ParameterTableTest, MasksByVersion) {
  const struct {
    const char* name;
    uint32_t word, version, kept;
  } kCases[] = {
      {"Output", 0xFFFFFFFF, 0x22308000, 0x3EFDFF},
      {"OutputBeforeMaskVersion", 0xFFFFFFFF, 0x11004000, 0x3CFDFF},
      {"Input", 0xFFFFFEFF, 0x11004030, 0x3FAE0},
      {"InputBeforeMaskVersion", 0xFFFFFEFF, 0x10004017, 0x1FAE0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateParameterTableElement(c.word, c.version), c.kept);
  }
  // The second argument alone changes the result: 1 leaves 0x9100 and 0 leaves 0x9900.
  EXPECT_EQ(RemoveCompilerOnlyParameterTableFlags(0xFFFFFFFF, 1), 0x9100u);
  EXPECT_EQ(RemoveCompilerOnlyParameterTableFlags(0xFFFFFFFF, 0), 0x9900u);
}

// The pair (3, 1) is added twice but stored once. Output 3 collects inputs 1 and 2, and output 5
// collects input 0.
TEST_F(TDFunctionTest, ThrallMapKeepsEachInputOnce) {
  TDWFunction function;
  const std::pair<uint16_t, uint16_t> kAdds[] = {{3, 1}, {3, 1}, {3, 2}, {5, 0}};
  for (const auto& [output, input] : kAdds) ASSERT_EQ(function.AddSourceForThrall(output, input), kStatusNoError);
  EXPECT_EQ(function.GetThrallTerms(), (std::vector<uint16_t>{3, 5}));
  const uint16_t* begin = nullptr;
  const uint16_t* end = nullptr;
  // Term 0 is output 3, the first entry of GetThrallTerms. Its sources come back as the half-open
  // range [begin, end).
  ASSERT_EQ(function.GetSourcesForNthOutputTerm(0, &begin, &end), kStatusNoError);
  EXPECT_EQ(std::vector<uint16_t>(begin, end), (std::vector<uint16_t>{1, 2}));
  // Only two terms exist, so n = 2 is out of range and refused.
  EXPECT_EQ(function.GetSourcesForNthOutputTerm(2, &begin, &end), kStatusBadArgument);
  EXPECT_TRUE(function.IsThralledToAndOnlyThralledTo(5, 0));
  // Output 3 has two sources, so it is not thralled only to input 1.
  EXPECT_FALSE(function.IsThralledToAndOnlyThralledTo(3, 1));

  // The map takes part in identity: a copy of it makes the same type.
  TDWFunction copy;
  // Both writers hold nothing but the map, so equal check-ins show the map is copied whole.
  ASSERT_EQ(copy.SetThrallMap(function), kStatusNoError);
  EXPECT_EQ(copy.CheckIn(), function.CheckIn());
  // A writer over a null implementation refuses changes with kStatusNullHandle.
  EXPECT_EQ(TDWFunction(TDImpPtr(), 0).AddSourceForThrall(1, 1), kStatusNullHandle);
}

// Saved before and after connector words grew to 32 bits; both read back as the same descriptor.
TEST_F(TDFunctionTest, GoldenTypeStringOfTwoParameters) {
  // The two versions share head, common and tail. They differ only in the two bytes after head and
  // in the connector words, which take four bytes in the narrow form and eight in the wide one.
  const std::string head = "00 00 00 03 00 05 00 03 00 00 05 00 0a 00 ";
  const std::string common = "00 f0 00 02 00 00 00 01 00 7a 04 00 ";
  const std::string tail = "00 00 00 08 00 01 00 01 00 01 00 00 00 00 00 01 00 02";
  const struct {
    const char* name;
    uint32_t version;
    std::string bytes;
  } kCases[] = {
      {"NarrowWords", 0x10004016, head + "00 20 " + common + "10 00 01 00 " + tail},
      {"WideWords", 0x22308000, head + "00 24 " + common + "00 00 10 00 00 00 01 00 " + tail},
  };
  // One descriptor is saved under both versions; each must load back equal to it.
  const TDRFunction function = TwoParameters();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = SaveFor(c.version, function);
    // On mismatch the actual bytes are printed in hex beside the failure.
    EXPECT_EQ(bytes, BytesFromHex(c.bytes)) << HexBytes(bytes);
    TDR back;
    ASSERT_EQ(LoadFor(c.version, bytes, &back), kStatusNoError);
    EXPECT_EQ(back, function);
    // Cut anywhere, the record is refused cleanly.
    for (size_t size = 4; size < bytes.size() - 4; ++size)
      EXPECT_NE(LoadFor(c.version, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size), &back), kStatusNoError);
  }
}

// Each lambda makes one attempt and returns its status. It releases whatever the attempt produced,
// so the handle is disposed whatever the status.
TEST_F(TDFunctionTest, SavingAndLoadingRunOutOfMemoryCleanly) {
  const TDRFunction function = TwoParameters();
  // Saved once, outside the sweep, so the load sweep always reads a complete record.
  const std::vector<uint8_t> bytes = SaveFor(0x22308000, function);
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    const PersistTDData persist(0x22308000);
    UHandle h = nullptr;
    const int32_t status = FlattenOneType(&persist, function, &h, nullptr);
    if (h != nullptr) DSDisposeHandle(h);
    return status;
  });
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    TDR back;
    const int32_t status = LoadFor(0x22308000, bytes, &back);
    // A load that reports success but yields a different descriptor returns −1, so a wrong result
    // is never counted as success.
    return status == kStatusNoError && !(back == function) ? -1 : status;
  });
}

TEST_F(TDFunctionTest, DamagedThrallMapIsRefused) {
  std::vector<uint8_t> bytes = SaveFor(0x22308000, TwoParameters());
  // The offset is into the record saved at the wide version 0x22308000.
  bytes[41] = 0x02;  // two outputs announced, one present
  TDR back;
  // The capture is opened before the load so the thrall-map message is collected along with the
  // refusal.
  DebugCapture capture;
  EXPECT_NE(LoadFor(0x22308000, bytes, &back), kStatusNoError);
  EXPECT_TRUE(capture.Contains("How could we have read more bytes than the size of the thrall map?"));
}

// The table size is taken first so the test measures only its own entry, whatever earlier tests
// left.
TEST_F(TDFunctionTest, RecursiveElementRoundTripsAndJoinsTheTable) {
  const int32_t before = RecursiveTypesTableSize();
  {
    TDWFunction function;
    ASSERT_EQ(function.AppendEltTD(GetiL()) | function.AppendPTabElt(0), kStatusNoError);
    ASSERT_EQ(function.SetRecursiveType(GetStringTD()) | function.SetTimeStamps(7, 8), kStatusNoError);
    const TDRFunction type = function.CheckIn();
    EXPECT_EQ(type.IsRecursiveType(), 1);
    // Recursive types are enabled only around the load.
    TDEnableRecursiveTypes(true);
    TDR back;
    EXPECT_EQ(LoadFor(0x22308000, SaveFor(0x22308000, type), &back), kStatusNoError);
    TDEnableRecursiveTypes(false);
    EXPECT_EQ(back, type);
    // The load adds exactly one entry to the table.
    EXPECT_EQ(RecursiveTypesTableSize(), before + 1);
    GarbageCollectDictionaries();
    // While `type` is still in scope, collection keeps the entry.
    EXPECT_EQ(RecursiveTypesTableSize(), before + 1) << "held by the test: still live";
  }
  // Held only by the table and the dictionary, it is no longer live.
  GarbageCollectDictionaries();
  // After the scope closes, collection removes the entry and the size returns to its starting
  // value.
  EXPECT_EQ(RecursiveTypesTableSize(), before);
}

// Each data operation on a function or polyVI descriptor returns a status and logs a message. The
// capture, opened first, must hold all six messages at the end.
TEST_F(TDFunctionTest, DataOperationsAreRefused) {
  DebugCapture capture;
  const TDRFunction function = TwoParameters();
  // An empty polyVI is enough, because refusal depends only on the kind.
  const TDRPolyVI polyVI = TDWPolyVI().CheckIn();
  uint8_t data[16] = {};
  EXPECT_EQ(function.InflateDefData(data, 0, 1, 0), kStatusNullHandle);
  EXPECT_EQ(function.CopyData(data, data + 8, nullptr, 0), kStatusNullHandle);
  EXPECT_EQ(function.ResetToDefaultData(data), kStatusNullHandle);
  EXPECT_EQ(polyVI.InflateDefData(data, 0, 1, 0), kStatusNullHandle);
  // A one-byte stream is enough, because ReadData refuses before it consumes anything.
  std::vector<uint8_t> flat = {0x00};
  for (const TDR& type : {TDR(function), TDR(polyVI)}) {
    InputBuf in(flat.data(), flat.size());
    // A fresh buffer and reader are built for each descriptor.
    KoDataReader reader(&in, 0x22308000, nullptr, nullptr, 0);
    EXPECT_EQ(reader.ReadData(type, nullptr, 1), kStatusBadArgument);
  }
  for (const char* message : {"InflateDefData makes no sense on a function TD!", "CopyData makes no sense on a function TD!",
                              "ResetToDefaultData makes no sense on a function TD!", "InflateDefData makes no sense on a polyVI TD.",
                              "ReadData makes no sense on a functions TD!", "ReadData does not handle polyVIs!"})
    EXPECT_TRUE(capture.Contains(message)) << message;
}

// Functions that differ only in a parameter word are different types, ordered one way.
TEST_F(TDFunctionTest, InterfaceFieldsTellTypesApart) {
  const TDRFunction a = TwoParameters();
  // The checked-out copy differs from `a` only in parameter word 0.
  TDWFunction changed = a.CheckOut();
  ASSERT_EQ(changed.ReplacePTabEltAt(kPTabRequired | kPTabRecommended, 0), kStatusNoError);
  const TDRFunction b = changed.CheckIn();
  ASSERT_FALSE(a == b);
  // Ordering is antisymmetric, and the nonzero result keeps the two types distinct.
  EXPECT_EQ(a.CompareForSorting(b), -b.CompareForSorting(a));
  EXPECT_NE(a.CompareForSorting(b), 0);
  EXPECT_EQ(a.CmpTD(b, 0), kCmpIncompatible);
  // A separately built identical function compares as 0.
  EXPECT_EQ(a.CmpTD(TwoParameters(), 0), 0);
}

// The map is the function itself, or element 1 of a cluster. Anything else yields an empty result
// and one logged message.
TEST_F(TDFunctionTest, ConnectorPaneTypeMap) {
  const TDRFunction function = TwoParameters();
  TDWCluster pane;
  // Element 1 is the function, as the second message requires.
  ASSERT_EQ(pane.AppendEltTD(GetiL()) | pane.AppendEltTD(function), kStatusNoError);
  EXPECT_EQ(GetConnectorPaneTypeMap(function), function);
  EXPECT_EQ(GetConnectorPaneTypeMap(pane.CheckIn()), function);
  DebugCapture capture;
  // Int32 is neither a function nor a cluster, which gives the first message. The empty cluster
  // has no element 1, which gives the second.
  EXPECT_FALSE(GetConnectorPaneTypeMap(GetiL()));
  EXPECT_FALSE(GetConnectorPaneTypeMap(GetClust0TD()));
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Invalid connectorTDR. Must be a TDRFunction or TDRCluster.",
                                                       "Invalid connectorTDR cluster. Must have a TDRFunction in element 1."}));
  EXPECT_EQ(GetFctnTD().IsFunction(), 1);
}

}  // namespace
