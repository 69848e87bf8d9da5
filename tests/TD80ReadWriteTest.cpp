// Type strings: the stored bytes of descriptor records and lists, loading them back, the
// version rules, the refusals that keep damaged or hostile strings from harming the host, and
// random descriptor trees of every kind that come back as the same interned descriptor.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/AggregateTestHelpers.h"
#include "support/GoldenRows.h"
#include "support/TestDatum.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "runtime/PXApp.h"
#include "runtime/PXResources.h"
#include "vellum/DataStreams.h"
#include "vellum/TypeStrings.h"
#include "vellum/Dictionaries.h"
#include "vellum.h"

namespace {

class TD80ReadWriteTest : public TypeSystemTest {};

constexpr uint32_t kNow = 0x22308000;  // the running version

std::string Flat(const TDR& type, uint32_t version = kNow) {
  const PersistTDData persist(version);
  UHandle h = nullptr;
  const int32_t status = FlattenOneType(&persist, type, &h, nullptr);
  if (status != kStatusNoError) return "status " + std::to_string(status);
  std::string text = HexBytes(*h, DSGetHandleSize(h));
  DSDisposeHandle(h);
  return text;
}

int32_t Load(const std::vector<uint8_t>& bytes, TDR* out, uint32_t version = kNow) {
  const PersistTDData persist(version);
  return UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), out, nullptr);
}

// `w` after `set` (which returns a status) changed it.
template <typename W, typename F>
TDW Set(W w, F set) {
  EXPECT_EQ(set(w), kStatusNoError);
  return w;
}

// --- the stored bytes, at each version where a record's form changes ----------------------------------

TEST_F(TD80ReadWriteTest, RecordsAtEveryVersionSwitch) {
  const TDR flagged = Set(TDWInt32(), [](auto& t) {
    const int32_t set = t.SetNoSelectMask(1) | t.SetGenericness(1);
    t.EphemeralizeTD();
    return set;
  }).CheckIn();
  const TDR discard = Set(TDWBoolean(), [](auto& t) { return t.SetEventDiscardMask(1); }).CheckIn();
  const TDR marker = Set(TDWAlignmentMarker(), [](auto& t) { return t.SetAlignmentSource(GetiL()); }).CheckIn();
  const auto linked = [](const char* file) {
    return Set(TDWInt32(), [&](auto& t) { return t.SetTypedef(Link(file, 0x01020304)); }).CheckIn();
  };
  const std::map<std::string, TDR> kBuilt = {{"flagged", flagged}, {"discard", discard},
                                             {"marker", marker}, {"tag", TDWTag(0, 3, nullptr).CheckIn()},
                                             {"tag with user data", WithUserData(TDWTag(0, 3, nullptr).CheckIn())},
                                             {"linked abcde", linked("abcde")}, {"linked abcdef", linked("abcdef")}};
  for (const GoldenRow& row : ReadGoldenRows("type-records.txt", 5)) {
    SCOPED_TRACE(row.where);
    const std::string& hex = row.fields[3];
    const auto built = kBuilt.find(row.fields[1]);
    const TDR type = built != kBuilt.end() ? built->second : InterpretedStringToType(row.fields[1]);
    const auto version = static_cast<uint32_t>(std::stoul(row.fields[2], nullptr, 16));
    EXPECT_EQ(Flat(type, version), hex);
    if (hex.starts_with("status")) continue;
    TDR back;
    ASSERT_EQ(Load(BytesFromHex(hex), &back, version), kStatusNoError);
    if (row.fields[4] == "1") {
      EXPECT_EQ(back, type);
    }
    // What the first version with markers writes, the version before refuses.
    if (row.fields[1] == "marker") {
      EXPECT_EQ(Load(BytesFromHex(hex), &back, version - 1), kStatusOutOfMemory);
    }
  }
  // The event-discard bit means nothing on another code.
  TDR back;
  ASSERT_EQ(Load(BytesFromHex("00 00 00 01 00 05 01 03 00 00 01 00 00"), &back), kStatusNoError);
  EXPECT_EQ(back.GetImpPtr(), GetiL().GetImpPtr());
}

struct ListRow {
  const char* name;
  std::vector<TDR> entries;
  std::vector<uint32_t> extra;
  int32_t skipEmpty;
  const char* hex;
  std::vector<TDR> loaded;  // a skipped entry repeats the one before it; a first one is record 0
};

TEST_F(TD80ReadWriteTest, ListsRecordEachDescriptorOnce) {
  const ListRow kRows[] = {
      {"Empty", {}, {}, 0, "00 00 00 00 00 00", {}},
      {"Repeated entry", {GetiL(), GetStringTD(), GetiL()}, {}, 0,
       "00 00 00 02 00 05 00 03 00 00 08 00 30 FF FF FF FF 00 03 00 00 00 01 00 00", {GetiL(), GetStringTD(), GetiL()}},
      {"Extra values", {GetiL(), GetfD()}, {7, 40000}, 0, "00 00 00 02 00 05 00 03 00 00 05 00 0A 00 00 02 00 00 00 07 00 01 80 00 9C 40",
       {GetiL(), GetfD()}},
      {"Skipped empty entries", {TDR(), GetiL(), GetfD(), TDR()}, {}, 1,
       "00 00 00 02 00 05 00 03 00 00 05 00 0A 00 00 04 00 00 00 00 00 01 00 01", {GetiL(), GetiL(), GetfD(), GetfD()}},
      {"Empty entry not skipped", {GetiL(), TDR()}, {}, 0, "status 42", {}},
  };
  DebugCapture capture;
  for (const ListRow& row : kRows) {
    SCOPED_TRACE(row.name);
    TMTypeList list;
    for (const TDR& type : row.entries) EXPECT_EQ(list.AppendType(type, nullptr), kStatusNoError);
    UHandle h = nullptr;
    const int32_t status = FlattenListOfTypes(nullptr, &list, row.extra.empty() ? nullptr : row.extra.data(), &h, 0, nullptr, row.skipEmpty);
    EXPECT_EQ(status == 0 ? HexBytes(*h, DSGetHandleSize(h)) : "status " + std::to_string(status), row.hex);
    if (h == nullptr) continue;
    TMTypeList back;
    uint32_t* values = nullptr;
    ASSERT_EQ(UnFlattenListOfTypes(nullptr, h, &back, row.extra.empty() ? nullptr : &values, 0, nullptr), kStatusNoError);
    DSDisposeHandle(h);
    ASSERT_EQ(back.GetNumTypes(), static_cast<int32_t>(row.loaded.size()));
    for (size_t k = 0; k < row.loaded.size(); ++k) {
      EXPECT_EQ(back.GetType(static_cast<uint32_t>(k)), row.loaded[k]) << k;
    }
    if (values != nullptr) {
      EXPECT_EQ(std::vector<uint32_t>(values, values + row.extra.size()), row.extra);
    }
    DSDisposePtr(reinterpret_cast<UPtr>(values));
  }
  TMTypeList list;
  EXPECT_EQ(FlattenListOfTypes(nullptr, &list, nullptr, nullptr, 0, nullptr, 0), kStatusNullHandle);
}

// An old record cannot hold the generic bit: two records of the same bytes would load back as one
// descriptor, and that one would save differently.
TEST_F(TD80ReadWriteTest, DescriptorsAnOldRecordCannotTellApartShareIt) {
  TMTypeList list;
  EXPECT_EQ(list.AppendType(Set(TDWInt32(), [](auto& t) { return t.SetGenericness(1); }).CheckIn(), nullptr), 0);
  EXPECT_EQ(list.AppendType(GetiL(), nullptr), kStatusNoError);
  const PersistTDData persist(0x08600000);
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&persist, &list, nullptr, &h, 0, nullptr, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(*h, DSGetHandleSize(h)), "00 00 00 01 00 04 00 03 00 02 00 00 00 00");
  DSDisposeHandle(h);
}

TEST_F(TD80ReadWriteTest, LongRecordsAndIndicesTakeFourBytes) {
  // An enumeration of 200 names of 200 letters makes a record above 32767 bytes.
  TDWEnum items;
  for (int i = 0; i < 200; ++i) items << (std::string(200, 'q') + std::to_string(i)).c_str();
  const TDR big = TDWUInt16(items, nullptr).CheckIn();
  const std::vector<uint8_t> bytes = BytesFromHex(Flat(big));
  ASSERT_GT(bytes.size(), 32768u);
  EXPECT_EQ(bytes[4] & 0x80, 0x80) << "the size field has bit 31 set";
  EXPECT_EQ(((bytes[4] & 0x7Fu) << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7], bytes.size() - 8);
  TDR back;
  ASSERT_EQ(Load(bytes, &back), kStatusNoError);
  EXPECT_EQ(back, big);

  // The widest cluster a load accepts, of 65535 distinct elements, refers to those from 32768 on
  // with 4-byte indices; one element more is not saved.
  TDWCluster wide;
  ASSERT_EQ(wide.ReserveElementCount(65536), kStatusNoError);
  for (int i = 0; i < 65535; ++i) wide << Set(TDWInt8(), [&](auto& t) { return t.SetName(std::to_string(i)); }).CheckIn();
  const TDR widest = wide.CheckIn();
  const std::string hex = Flat(widest);
  EXPECT_NE(hex.find("7F FE 7F FF 80 00 80 00 80 00 80 01"), std::string::npos);
  // The tail: the cluster's last indices 0x8000FFFD, 0x8000FFFE, then one entry, index 65535.
  EXPECT_EQ(hex.substr(hex.size() - 41), "80 00 FF FD 80 00 FF FE 00 01 80 00 FF FF");
  ASSERT_EQ(Load(BytesFromHex(hex), &back), kStatusNoError);
  EXPECT_EQ(back, widest);
  ASSERT_EQ(wide.AppendEltTD(GetiB()), kStatusNoError);
  DebugCapture capture;
  EXPECT_EQ(Flat(wide.CheckIn()), "status 1");
}

TEST_F(TD80ReadWriteTest, SavedResourcesLoadBack) {
  const TDR type = InterpretedStringToType("{iL,P}");
  ASSERT_EQ(SaveListOfOneType(nullptr, 9, 128, 0x54595045, type), kStatusNoError);
  TDR back;
  ASSERT_EQ(LoadListOfOneType(nullptr, 9, 128, 0x54595045, &back), kStatusNoError);
  EXPECT_EQ(back, type);
  EXPECT_EQ(LoadListOfOneType(nullptr, 9, 129, 0x54595045, &back), kStatusNullHandle);
  RCloseFile(9);
}

// --- refusals ----------------------------------------------------------------------------------------

struct DamagedRow {
  const char* name;
  const char* hex;
  int32_t status;  // of loading one type; a loaded one is the null descriptor
};

TEST_F(TD80ReadWriteTest, DamagedStringsAreRefused) {
  const DamagedRow kRows[] = {
      {"Record size below 4", "00 00 00 01 00 03 00 03 00 01 00 00", kStatusOutOfMemory},
      {"Unknown code", "00 00 00 01 00 04 00 EE 00 01 00 00", kStatusOutOfMemory},
      {"Truncated record", "00 00 00 01 00 08 00 30 FF FF", kStatusOutOfMemory},
      {"Element index outside the table", "00 00 00 01 00 06 00 40 00 01 FF FF FF FF 00 05 00 01 00 00", kStatusOutOfMemory},
      {"Two entries for one type", "00 00 00 01 00 05 00 03 00 00 02 00 00 00 00", kStatusNullHandle},
      {"Count beyond the input", "FF FF FF FF 00 05", kStatusOutOfMemory},
  };
  DebugCapture capture;
  for (const DamagedRow& row : kRows) {
    SCOPED_TRACE(row.name);
    TDR out;
    EXPECT_EQ(Load(BytesFromHex(row.hex), &out), row.status);
    EXPECT_FALSE(out);
  }
  TMTypeList list;
  const std::vector<uint8_t> manyEntries = BytesFromHex("00 00 00 00 7F FF");
  EXPECT_EQ(UnFlattenListOfTypes(nullptr, manyEntries.data(), 6, &list, nullptr, 0, nullptr), kStatusOutOfMemory);
  EXPECT_EQ(UnFlattenListOfTypes(nullptr, manyEntries.data(), 6, nullptr, nullptr, 0, nullptr), kStatusBadArgument);
  // Entries at index 0, at 1 (one past the table) and at 32768 (a four-byte index).
  const std::vector<uint8_t> bytes = BytesFromHex("00 00 00 01 00 05 00 03 00 00 03 00 00 00 01 80 00 80 00");
  ASSERT_EQ(UnFlattenListOfTypes(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), &list, nullptr, 0, nullptr), 0);
  ASSERT_EQ(list.GetNumTypes(), 3);
  EXPECT_EQ(list.GetType(0), GetiL());
  EXPECT_FALSE(list.GetType(1));
  EXPECT_FALSE(list.GetType(2));
}

TEST_F(TD80ReadWriteTest, SanityCheckIsReportedButDoesNotStopTheSave) {
  DebugCapture capture;
  SetTDSanityCheckProc([](const TD&) -> int32_t { return 0; });
  TDR back;
  const int32_t status = Load(BytesFromHex(Flat(GetiL())), &back);
  SetTDSanityCheckProc(nullptr);
  EXPECT_EQ(status, kStatusNoError);
  EXPECT_EQ(back, GetiL());
  EXPECT_TRUE(capture.Contains("Saving an insane type descriptor."));
  EXPECT_TRUE(capture.Contains("Loading an insane type descriptor."));
}

// --- consolidated types, types inside data -----------------------------------------------------------

TEST_F(TD80ReadWriteTest, ConsolidatedListsReferToTheSharedList) {
  TMTypeList shared;
  const PersistTDData persist(&shared, nullptr, kNow, 0);
  TMTypeList list;
  EXPECT_EQ(list.AppendType(GetiL(), nullptr), kStatusNoError);
  EXPECT_EQ(list.AppendType(GetfD(), nullptr), kStatusNoError);
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&persist, &list, nullptr, &h, 0, nullptr, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(*h, DSGetHandleSize(h)), "00 02 00 01");
  ASSERT_EQ(shared.GetNumTypes(), 2);
  DSDisposeHandle(h);
  // The same run again is found where it stands; a one-type reference has no count.
  TMTypeList second;
  EXPECT_EQ(second.AppendType(GetfD(), nullptr), kStatusNoError);
  ASSERT_EQ(FlattenListOfTypes(&persist, &second, nullptr, &h, 1, nullptr, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(*h, DSGetHandleSize(h)), "00 02");
  EXPECT_EQ(shared.GetNumTypes(), 2);
  TDR back;
  ASSERT_EQ(UnFlattenOneType(&persist, h, &back, nullptr), kStatusNoError);
  EXPECT_EQ(back, GetfD());
  DSDisposeHandle(h);
  const PersistTDData suppressed(&shared, nullptr, kNow, kPersistSuppressConsolidation);
  EXPECT_FALSE(suppressed.PersistingWithConsolidatedTypes());
  // Consolidation began in 8.6 build 2039 and reached 9.0 in build 2005; the suppressed form
  // ended in 8.6 build 4005, in 9.0 build 2006.
  const struct {
    uint32_t version;
    bool consolidated, suppressed;
  } kRows[] = {{0x08602038, false, true}, {0x08602039, true, true}, {0x08604004, true, true}, {0x08604005, true, false},
               {0x09002004, false, true}, {0x09002005, true, true}, {0x09002006, true, false}};
  for (const auto& row : kRows) {
    const PersistTDData old(&shared, nullptr, row.version, 0);
    EXPECT_EQ(old.PersistingWithConsolidatedTypes(), row.consolidated) << std::hex << row.version;
    EXPECT_EQ(old.VersionUsedSuppressedConsolidatedTypes(), row.suppressed) << std::hex << row.version;
  }
}

TEST_F(TD80ReadWriteTest, DeferredReferencesPassThroughThePendingQueue) {
  DebugCapture capture;
  const PersistTDData persist(nullptr, nullptr, kNow, kPersistDeferIndices);
  TMTypeList read;
  const std::vector<uint8_t> bytes = BytesFromHex("00 05");
  ASSERT_EQ(UnFlattenListOfTypes(&persist, bytes.data(), 2, &read, nullptr, 1, nullptr), kStatusNoError);
  TMTypeList list;
  EXPECT_EQ(list.AppendType(GetiL(), nullptr), kStatusNoError);
  UHandle h = nullptr;
  ASSERT_EQ(FlattenListOfTypes(&persist, &list, nullptr, &h, 1, nullptr, 0), kStatusNoError);
  EXPECT_EQ(HexBytes(*h, DSGetHandleSize(h)), "00 05");
  DSDisposeHandle(h);
  // The queue is empty now.
  EXPECT_EQ(FlattenListOfTypes(&persist, &list, nullptr, &h, 1, nullptr, 0), kStatusNullHandle);
}

// Descriptors inside data older than 0x08002184 belong to the host's procedures.
TEST_F(TD80ReadWriteTest, TypesInsideDataAndTheOldFormatHooks) {
  SetWriteOldTDProc([](KoDataWriter* writer, const TDR& type) -> uint32_t {
    return static_cast<uint32_t>(writer->WriteU8(static_cast<uint8_t>(type.GetTypeCode())));
  });
  SetReadOldTDProc([](KoDataReader* source) -> TDR {
    uint8_t code = 0;
    source->ReadU8(&code);
    return MakeDefaultTDRForTypeCode(code);
  });
  for (const auto& [version, hex] : {std::pair<uint32_t, const char*>{0x08002184, "00 00 00 01 00 04 00 0A 00 01 00 00"},
                                     {0x08002183, "0A"}}) {
    SCOPED_TRACE(version);
    OutputBuf out;
    {
      KoDataWriter writer(&out, version, nullptr, 0);
      ASSERT_EQ(writer.WriteTD(GetfD()), kStatusNoError);
    }
    EXPECT_EQ(HexBytes(out.Data(), out.GetBytesWritten()), hex);
    InputBuf in(out.Data(), out.GetBytesWritten());
    KoDataReader reader(&in, version, nullptr, nullptr, 0);
    EXPECT_EQ(reader.ReadTD(), GetfD());
    EXPECT_EQ(reader.BytesLeft(), 0u);
  }
  SetWriteOldTDProc(nullptr);
  SetReadOldTDProc(nullptr);
  DebugCapture capture;
  OutputBuf none;
  KoDataWriter writer(&none, 0x08002183, nullptr, 0);
  EXPECT_EQ(writer.WriteTD(GetfD()), kStatusNullHandle);
}

TEST_F(TD80ReadWriteTest, AllocationFailuresLeaveNothingBehind) {
  const TDR type = InterpretedStringToType("\"sweep\":{iL,[1,S]}");
  DebugCapture capture;
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    UHandle h = nullptr;
    const int32_t status = FlattenOneType(nullptr, type, &h, nullptr);
    if (status == kStatusNoError) DSDisposeHandle(h);
    return status;
  });
  const std::vector<uint8_t> bytes = BytesFromHex(Flat(type));
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    TDR back;
    const int32_t status = Load(bytes, &back);
    return status == kStatusNoError && !(back == type) ? -1 : status;
  });
}

// --- limits ------------------------------------------------------------------------------------------

// One record of a type string written byte by byte: its code (0x4000 added when named), its
// 16-bit words, a flag byte when asked, and a name part when it has a name.
struct Record {
  uint16_t code;
  std::vector<uint32_t> words;
  std::string name;
  bool flagByte = false;
};

// The records with 2-byte sizes and indices, then a list of one entry, the last record.
std::vector<uint8_t> OneEntryList(const std::vector<Record>& records) {
  std::vector<uint8_t> bytes = {0, 0};
  const auto put16 = [&bytes](size_t v) { bytes.insert(bytes.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); };
  put16(records.size());
  for (const Record& record : records) {
    const size_t start = bytes.size();
    put16(0);
    put16(record.name.empty() ? record.code : record.code | 0x4000u);
    for (const uint32_t word : record.words) put16(word);
    if (record.flagByte) bytes.push_back(0);
    if (!record.name.empty()) {
      bytes.push_back(static_cast<uint8_t>(record.name.size()));
      bytes.insert(bytes.end(), record.name.begin(), record.name.end());
      if (record.name.size() % 2 == 0) bytes.push_back(0);
    }
    bytes[start] = static_cast<uint8_t>((bytes.size() - start) >> 8);
    bytes[start + 1] = static_cast<uint8_t>(bytes.size() - start);
  }
  put16(1);
  put16(records.size() - 1);
  return bytes;
}

// `levels` records: a variable String named `innermost`, then clusters each holding the record
// before it, the last one named `outermost` (when not empty). Record i is i + 1 levels deep.
std::vector<uint8_t> ClusterChain(uint32_t levels, const std::string& innermost, const std::string& outermost) {
  std::vector<Record> records = {{0x30, {0xFFFF, 0xFFFF}, innermost}};
  for (uint32_t i = 1; i < levels; ++i) records.push_back({0x50, {1, i - 1}, i == levels - 1 ? outermost : ""});
  return OneEntryList(records);
}

// An Int32 named `leaf`, then `doublings` clusters each of two copies of the record before it;
// the last one named `outermost`. Record i counts 2^(i + 1) - 1 descriptors when expanded.
std::vector<uint8_t> DoublingChain(uint32_t doublings, const std::string& leaf, const std::string& outermost) {
  std::vector<Record> records = {{0x03, {}, leaf, true}};
  for (uint32_t i = 1; i <= doublings; ++i) records.push_back({0x50, {2, i - 1, i - 1}, i == doublings ? outermost : ""});
  return OneEntryList(records);
}

// A Block of 0x40000000 bytes named `block`, another of `secondSize` bytes, and a cluster of the
// two named `outermost`.
std::vector<uint8_t> BigBlocks(uint32_t secondSize, const std::string& block, const std::string& outermost) {
  std::vector<Record> records = {{0x60, {0x4000, 0}, block}};
  const bool another = secondSize != 0x40000000;
  if (another) records.push_back({0x60, {secondSize >> 16, secondSize & 0xFFFF}, ""});
  records.push_back({0x50, {2, 0, another ? 1u : 0u}, outermost});
  return OneEntryList(records);
}

// What the interning dictionaries hold, after a collection has dropped what nobody uses.
std::pair<uint32_t, uint32_t> CollectAndCount() {
  GarbageCollectDictionaries();
  return {DictionarySize("TD"), DictionarySize("Name")};
}

struct LimitRow {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
  // Records before the refused one, each new and interned by the load; only the first is named.
  uint32_t completeRecords;
};

TEST_F(TD80ReadWriteTest, StringsBeyondTheLimitsAreRefusedAndLeaveNothingBehind) {
  const LimitRow kRows[] = {
      {"Nesting", ClusterChain(257, "innermost-a", "refused-a"), "Type string refused: nesting deeper than 256 levels", 256},
      {"Expansion", DoublingChain(24, "leaf-b", "refused-b"), "Type string refused: more than 16777216 descriptors when expanded", 24},
      {"DataSize", BigBlocks(0x40000000, "block-c", "refused-c"), "Type string refused: data size does not fit in 31 bits", 1},
  };
  for (const LimitRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto before = CollectAndCount();
    DebugCapture capture;
    TDR out;
    EXPECT_EQ(Load(row.bytes, &out), kStatusOutOfMemory);
    EXPECT_FALSE(out);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{row.message});
    // The complete records were interned and nothing of the refused one: not even its name,
    // which no other record uses.
    EXPECT_EQ(DictionarySize("TD"), before.first + row.completeRecords);
    EXPECT_EQ(DictionarySize("Name"), before.second + 1);
    EXPECT_EQ(CollectAndCount(), before);
  }
  // At the limits: 256 levels, 2^24 - 1 descriptors, 0x7FFFFFFE bytes.
  TDR deep, wide, big;
  ASSERT_EQ(Load(ClusterChain(256, "innermost", ""), &deep), kStatusNoError);
  int32_t levels = 1;
  for (TDR level = deep; level.IsClust() != 0; level = vellum::As<TDRCluster>(level).GetEltTD(0)) ++levels;
  EXPECT_EQ(levels, 256);
  ASSERT_EQ(Load(DoublingChain(23, "leaf", ""), &wide), kStatusNoError);
  EXPECT_EQ(wide.DataSize(), 4 << 23);
  ASSERT_EQ(Load(BigBlocks(0x3FFFFFFE, "block", ""), &big), kStatusNoError);
  EXPECT_EQ(big.DataSize(), 0x7FFFFFFE);
  // What no load accepts is not saved.
  TDWCluster deeper;
  deeper << deep;
  DebugCapture capture;
  EXPECT_EQ(Flat(deeper.CheckIn()), "status 1");
  EXPECT_TRUE(capture.Contains("Type not saved, no load would accept it: nesting deeper than 256 levels"));
}

// --- random trees --------------------------------------------------------------------------------

// The type string of one descriptor as saved with `persist`.
std::vector<uint8_t> FlatOne(const PersistTDData* persist, const TDR& type) {
  UHandle h = nullptr;
  EXPECT_EQ(FlattenOneType(persist, type, &h, nullptr), kStatusNoError);
  std::vector<uint8_t> bytes = aggregate::BlockBytes(h);
  DSDisposeHandle(h);
  return bytes;
}

// Random descriptors of every kind a type string can hold, each node possibly named, linked to a
// typedef and flagged. What a record does not hold is left at its default: typedef links have no
// path, void blocks keep their alignment, tags have valid kinds.
class TreeGrower {
 public:
  explicit TreeGrower(uint32_t seed) : random_(seed) {}

  // A tree at most `depth` containers deep.
  TDR Make(int32_t depth) {
    TDW body = Body(depth);
    Decorate(body);
    return body.CheckIn();
  }

  int32_t Pick(int32_t n) { return static_cast<int32_t>(random_() % static_cast<uint32_t>(n)); }

  // A function: parameters of any kind with a saved word each, a thrall map, and now and then
  // timestamps and a recursive element.
  TDR MakeFunction(int32_t depth) {
    TDWFunction function;
    for (int32_t i = Pick(5); i > 0; --i) {
      EXPECT_EQ(function.AppendEltTD(Make(depth - 1)), kStatusNoError);
      EXPECT_EQ(function.AppendPTabElt(ValidateParameterTableElement(random_(), 0x22308000)), kStatusNoError);
    }
    for (int32_t i = Pick(4); i > 0; --i)
      EXPECT_EQ(function.AddSourceForThrall(static_cast<uint16_t>(Pick(4)), static_cast<uint16_t>(Pick(4))), kStatusNoError);
    EXPECT_EQ(function.SetPattern(ConPanePattern::FromRawValue(static_cast<uint16_t>(random_()))) |
                  function.SetFlags(static_cast<int16_t>(random_())),
              kStatusNoError);
    EXPECT_EQ(Pick(3) == 0 ? function.SetTimeStamps(random_(), random_()) : kStatusNoError, kStatusNoError);
    if (Pick(4) == 0) {
      const TDR recursive = depth > 1 && Pick(2) == 0 ? MakeFunction(depth - 1) : Make(depth - 1);
      EXPECT_EQ(function.SetRecursiveType(recursive), kStatusNoError);
    }
    TDW body = function;
    Decorate(body);
    return body.CheckIn();
  }

 private:
  TDW Body(int32_t depth) {
    const int32_t kLeaves = 11;
    switch (depth > 0 && Pick(2) == 0 ? kLeaves + Pick(7) : Pick(kLeaves)) {
      case 0: return TDWVoid();
      case 1: return Set(TDWBoolean(), [&](auto& w) { return Pick(3) == 0 ? w.SetEventDiscardMask(1) : kStatusNoError; });
      case 2: return TDWBooleanU16();
      case 3: {
        const auto flags = static_cast<uint8_t>(Pick(3) == 0 ? 1 + Pick(255) : 0);
        return Set(vellum::As<TDWBasicNumeric>(MakeDefaultTDWForTypeCode(1 + Pick(14))), [&](auto& w) { return w.SetNumFlags(flags); });
      }
      case 4: {
        TDWEnum items;
        for (int32_t i = Pick(5); i > 0; --i) {
          const std::string item = RandomText(Pick(6));
          EXPECT_EQ(items.AppendString(item.data(), item.size()), kStatusNoError);
        }
        const int32_t size = Pick(3);
        return size == 0 ? TDW(TDWUInt8(items, nullptr)) : size == 1 ? TDW(TDWUInt16(items, nullptr)) : TDW(TDWUInt32(items, nullptr));
      }
      case 5: {
        TDWUnits units;
        for (int32_t i = Pick(4); i > 0; --i) {
          const TDBaseUnits key = Pick(2) == 0 ? Pick(kUnitLargestKey + 1) : PolymorphicUnit(1 + Pick(9));
          auto exponent = static_cast<int16_t>(Pick(4) == 0 ? random_() : Pick(2) == 0 ? 1 + Pick(4) : -1 - Pick(4));
          EXPECT_EQ(units.SetUnit(key, exponent == 0 ? int16_t{1} : exponent), kStatusNoError);
        }
        const TDW kinds[] = {TDWFloat32(units, nullptr),    TDWFloat64(units, nullptr),    TDWFloatExt(units, nullptr),
                             TDWComplex64(units, nullptr), TDWComplex128(units, nullptr), TDWComplexExt(units, nullptr)};
        return kinds[Pick(6)];
      }
      case 6: {
        const int32_t bound = RandomBound();
        const TDW kinds[] = {TDWString(nullptr, bound), TDWPath(nullptr, bound), TDWPict(nullptr, bound), TDWSubString(nullptr, bound)};
        return kinds[Pick(4)];
      }
      case 7: {
        const int32_t bound = RandomBound();
        if (Pick(3) != 0) return TDWTag(bound, 1 + Pick(23), nullptr);
        const std::string tagClass = RandomText(Pick(7));
        return Set(TDWUserDefinedTag(), [&](auto& w) { return w.SetTagClassCStr(U(tagClass.c_str())) | w.SetBound(bound); });
      }
      case 8: {
        const TDW kinds[] = {TDWCStr(), TDWPStr(), TDWPtr()};
        return kinds[Pick(3)];
      }
      case 9: return Set(TDWBlock(), [&](auto& w) { return w.SetBlockSize(Pick(4) == 0 ? Pick(0x10000) - 10 : Pick(9)); });
      case 10: {
        const int32_t size = Pick(9);
        const auto alignment = static_cast<uint16_t>(Pick(4) == 0 ? random_() : 1u << Pick(5));
        return Set(TDWAlignedBlock(), [&](auto& w) { return w.SetBlockSize(size) | w.SetAlignment(alignment); });
      }
      case 11: return Set(TDWPtrTo(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
      case 12: return Array(depth);
      case 13: {
        TDWCluster cluster;
        std::vector<TDR> elements;
        for (int32_t i = Pick(6); i > 0; --i) {
          // Now and then an element met before, so that records are shared.
          const bool again = !elements.empty() && Pick(3) == 0;
          elements.push_back(again ? elements[static_cast<size_t>(Pick(static_cast<int32_t>(elements.size())))] : Make(depth - 1));
          EXPECT_EQ(cluster.AppendEltTD(elements.back()), kStatusNoError);
        }
        return cluster;
      }
      case 14: return Set(TDWTypeBlock(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
      case 15: return Set(TDWVoidBlock(), [&](auto& w) { return w.SetEltTD(Make(depth - 1)); });
      case 16: {
        const auto count = static_cast<uint32_t>(Pick(4));
        const TDR element = Make(depth - 1);
        return Set(TDWRepeatedBlock(), [&](auto& w) { return w.SetEltTD(element) | w.SetNumBlocks(count); });
      }
      default: return Set(TDWAlignmentMarker(), [&](auto& w) { return w.SetAlignmentSource(Make(depth - 1)); });
    }
  }

  // Array, SubArray or ArrayDataPtr of up to three dimensions, each variable, bounded or fixed;
  // the element is never itself an array.
  TDW Array(int32_t depth) {
    const int32_t kind = Pick(3);
    std::vector<int32_t> words;
    for (int32_t d = Pick(4); d > 0; --d) words.push_back(RandomBound());
    TDR element = Make(depth - 1);
    while (element.IsArrayBase() != 0) element = Make(depth - 1);
    TDWArrayBase array = kind == 0   ? vellum::As<TDWArrayBase>(TDWArray(0, element))
                         : kind == 1 ? vellum::As<TDWArrayBase>(TDWSubArray(0, element))
                                     : vellum::As<TDWArrayBase>(TDWArrayDataPtr(0, element));
    for (const int32_t word : words) EXPECT_EQ(array.AddDim(word), kStatusNoError);
    if (Pick(5) == 0) array.SetIsColumnVector(true);
    return array;
  }

  void Decorate(TDW& type) {
    // Mostly short names; now and then one that fills the length byte.
    if (Pick(4) == 0) {
      EXPECT_EQ(type.SetName(RandomText(Pick(8) == 0 ? 255 : 1 + Pick(9))), kStatusNoError);
    }
    if (Pick(8) == 0) {
      // One to three parts; a few long ones fill their length bytes.
      std::string definition = "lib" + std::to_string(Pick(3));
      for (int32_t parts = Pick(3); parts > 0; --parts) {
        definition += ":" + (Pick(6) == 0 ? std::string(static_cast<size_t>(200 + Pick(56)), 'q') : RandomText(1 + Pick(5), false));
      }
      EXPECT_EQ(type.SetTypedef(Link(definition, static_cast<uint32_t>(random_()))), kStatusNoError);
    }
    EXPECT_EQ(Pick(8) == 0 ? type.SetNoSelectMask(1) : kStatusNoError, kStatusNoError);
    EXPECT_EQ(Pick(8) == 0 ? type.SetGenericness(1) : kStatusNoError, kStatusNoError);
    if (Pick(8) == 0 && type.IsFunction() == 0) type.EphemeralizeTD();
  }

  int32_t RandomBound() {
    const int32_t kind = Pick(3);
    if (kind == 0) return vellum::bound::kVariable;
    const int32_t size = Pick(4) == 0 ? static_cast<int32_t>(random_() >> 1) : Pick(7);
    return kind == 1 ? size : vellum::bound::Fixed(size);
  }

  // Letters, punctuation, spaces and bytes above 127; never a zero byte. A part of a qualified
  // name has no delimiter.
  std::string RandomText(int32_t length, bool withDelimiter = true) {
    static const char kChars[] = "abcXYZ09 _\"\\\t\xE9\xFF:";
    const auto choices = static_cast<int32_t>(sizeof kChars - (withDelimiter ? 1 : 2));
    std::string out;
    for (int32_t i = 0; i < length; ++i) out += kChars[Pick(choices)];
    return out;
  }

  std::mt19937 random_;
};

TEST_F(TD80ReadWriteTest, RandomTreesComeBackAsTheSameDescriptor) {
  const char* given = std::getenv("VELLUM_TYPESTRING_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("type string round trip seed %u (set VELLUM_TYPESTRING_SEED to replay)\n", seed);
  RecordProperty("seed", std::to_string(seed));
  TreeGrower grower(seed);
  const PersistTDData current(PXApp::Instance().GetVersion());
  // Saving checks each record's size against what it wrote and says so when they differ.
  DebugCapture capture;
  size_t bytesSeen = 0;
  // Every third round loads with the flattened-type cache, twice, the second time from it.
  struct CacheOff {
    ~CacheOff() { TDEnableFlatTypeCache(false); }
  } cacheOff;
  const uint64_t hits = FlatTypeCacheHitCount();
  for (int32_t round = 0; round < 3000; ++round) {
    TDEnableFlatTypeCache(round % 3 == 2);
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const TDR type = round % 10 == 9 ? grower.MakeFunction(3) : grower.Make(4);
    ASSERT_TRUE(type);
    // The default context and an explicit one of the running version write the same.
    const PersistTDData* persist = round % 2 == 0 ? nullptr : &current;
    const std::vector<uint8_t> bytes = FlatOne(persist, type);
    bytesSeen += bytes.size();
    TDR back;
    ASSERT_EQ(UnFlattenOneType(persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &back, nullptr), kStatusNoError)
        << HexBytes(bytes);
    ASSERT_EQ(back.GetImpPtr(), type.GetImpPtr()) << HexBytes(bytes);
    if (round % 3 == 2) {
      ASSERT_EQ(UnFlattenOneType(persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &back, nullptr), kStatusNoError);
      ASSERT_EQ(back.GetImpPtr(), type.GetImpPtr()) << HexBytes(bytes);
    }
    ASSERT_EQ(FlatOne(persist == nullptr ? &current : nullptr, type), bytes) << "saving again wrote other bytes";
    ASSERT_EQ(capture.Texts(), std::vector<std::string>()) << HexBytes(bytes);
  }
  EXPECT_GT(bytesSeen, 100000u) << "the trees are too small to test much";
  EXPECT_GT(FlatTypeCacheHitCount() - hits, 1000u);
}

// --- versions ----------------------------------------------------------------------------------------


TEST(KoCMutateTest, VersionRulesAcrossBranches) {
  std::ifstream rows(VELLUM_GOLDEN_DIR "/branch-versions.txt");
  ASSERT_TRUE(rows.is_open());
  std::string line;
  int32_t count = 0;
  while (std::getline(rows, line)) {
    uint32_t current = 0, change = 0, carried = 0;
    if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%x %x %x", &current, &change, &carried) != 3) continue;
    ++count;
    SCOPED_TRACE(::testing::Message() << std::hex << current << " " << change);
    // 11.0 maps the versions of 10.5 only; the changes of 10.0 reach it through VersionShouldMutate.
    EXPECT_EQ(GetBranchCompatibleVersion(change, current), (change >> 20) == 0x100 ? change : carried);
    EXPECT_EQ(VersionShouldMutate(carried - 1, change, current), carried - 1 != current);
    EXPECT_FALSE(VersionShouldMutate(carried, change, current));
  }
  EXPECT_EQ(count, 116);
  for (const uint32_t m : {0x08604012u, 0x22302005u, 0u}) EXPECT_FALSE(VersionShouldMutate(0x22308000, m, 0x22308000));
  // Branches that no row pairs compare as numbers.
  EXPECT_TRUE(VersionShouldMutate(0x21009000, 0x22302005, 0x22308000));
  EXPECT_FALSE(VersionShouldMutate(0x22303000, 0x22302005, 0x22308000));
  EXPECT_TRUE(VersionShouldMutate(0x22302004, 0x22302005, 0x22308000));
  EXPECT_EQ(GetBranchCompatibleVersion(0x20005000, 0x22308000), 0x20005000u);
  EXPECT_EQ(GetBranchCompatibleVersion(0x21005000), 0x22302000u);
  EXPECT_TRUE(VersionShouldMutate(0x22301FFF, 0x21005000));

  DebugCapture capture;
  EXPECT_TRUE(VersionShouldMutate(0x30000000, 0x30000001, 0x30005000));
  EXPECT_EQ(GetBranchCompatibleVersion(0x21005000, 0x30005000), 0x21005000u);
  EXPECT_EQ(capture.Texts(),
            (std::vector<std::string>{
                "Version tables need to be updated for VersionShouldMutate for this branch: 0x30005000",
                "Version tables need to be updated for GetBranchCompatibleVersion for this branch: 0x30005000"}));
}

}  // namespace
