// The interning dictionaries, their registry, the recursive-types table and garbage collection
// with its log line, including check-in and collection from many threads at once.
#include "vellum/Dictionaries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/PXConfig.h"
#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"
#include "vellum/TDAttributeHandles.h"

namespace {

// TearDown clears the config overrides and resets the cached logging setting, so the next test
// reads the setting afresh.
class CoreTDTableTest : public TypeSystemTest {
 protected:
  // Logging follows `value` from the next collection on.
  static void Logging(const char* value) {
    CfgSetOverride("vellum.garbageCollection.logging", value);
    // The setting is cached after its first read, so an override takes effect only after this
    // reset.
    ResetCollectionLoggingSetting();
  }
  void TearDown() override {
    CfgClearOverrides();
    ResetCollectionLoggingSetting();
    TypeSystemTest::TearDown();
  }
};

// The parts of "TypeGC[n] YYYY.MM.DD HH:MM:SS.mmm {Flat:t ms, 0%(0/0)} {Dicts:t ms, T[r,...]T', P%(R/T)}"
// that tools reading the log rely on: n, T, the passes, T', P, R and T again.
struct CollectionLine {
  uint32_t number;
  uint64_t firstTotal;
  // The per-pass removal counts, comma-separated, kept as text.
  std::string passes;
  uint64_t lastTotal;
  double percent;
  int64_t removed;
  uint64_t denominator;
};

// One log line's parts; false when the line does not have the form.
bool ParseCollectionLine(const std::string& text, CollectionLine* line) {
  // The date fields are parsed only to match the line's form, and their values are discarded. %n
  // records how many characters were consumed, so any trailing text makes the parse fail.
  unsigned number = 0;
  unsigned long long first = 0, last = 0, denominator = 0;
  long long removed = 0;
  int date[7] = {};
  char passes[256] = {};
  int end = 0;
  const int got = std::sscanf(text.c_str(),
                              "TypeGC[%u] %4d.%2d.%2d %2d:%2d:%2d.%3d {Flat:%*[0-9.e+-]ms, 0%%(0/0)} "
                              "{Dicts:%*[0-9.e+-]ms, %llu[%255[0-9,]]%llu, %lf%%(%lld/%llu)}%n",
                              &number, &date[0], &date[1], &date[2], &date[3], &date[4], &date[5], &date[6], &first,
                              passes, &last, &line->percent, &removed, &denominator, &end);
  // 14 is the number of assigned conversions; %n and the %* fields are not counted.
  if (got != 14 || static_cast<size_t>(end) != text.size()) return false;
  *line = {number, first, passes, last, line->percent, removed, denominator};
  return true;
}

// Collects once and parses the log lines that run wrote.
std::vector<CollectionLine> Collect(DebugCapture& capture) {
  // Cleared first so that only this run's messages are parsed; each one must be level 1 and must
  // parse.
  capture.Clear();
  GarbageCollectDictionaries();
  std::vector<CollectionLine> lines;
  for (const DebugMessage& m : capture.Messages()) {
    EXPECT_EQ(m.level, 1);
    CollectionLine line{};
    if (!ParseCollectionLine(m.text, &line)) {
      ADD_FAILURE() << m.text;
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

// The sum over all registered dictionaries, the same totals the log line reports.
uint64_t TotalInterned() {
  uint64_t total = 0;
  for (int32_t i = 0; i < GetNumDictionaries(); ++i) total += GetTDDictionaries()[i]->Size();
  return total;
}

std::vector<std::string> RegisteredNames() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < GetNumDictionaries(); ++i) names.emplace_back(GetTDDictionaries()[i]->Name());
  return names;
}

// Reports the sizes of a script, one per call, then keeps the last; counts purges and empties.
class FakeDictionary : public ITDDictionary {
 public:
  explicit FakeDictionary(const char* name, std::vector<uint32_t> sizes = {0}) : name_(name), sizes_(sizes) {}
  // Each call returns the next scripted size, then repeats the last one, e.g. {5, 4, 9, 9} gives
  // 5, 4, 9, 9, 9 and so on. calls_ is mutable because Size is const.
  uint32_t Size() const override { return sizes_[std::min(calls_++, sizes_.size() - 1)]; }
  void Purge() override { ++purges; }
  const char* Name() const override { return name_; }
  void Empty() override { ++empties; }
  int32_t purges = 0;
  int32_t empties = 0;

 private:
  const char* name_;
  std::vector<uint32_t> sizes_;
  mutable size_t calls_ = 0;
};

// Eight dictionaries are built in. Registering one that is already present is a silent no-op, the
// ninth and tenth are accepted, and the eleventh is refused with a message, so at most ten are
// kept.
TEST_F(CoreTDTableTest, RegistryFollowsTheServiceAndRefusesAnEleventh) {
  const std::vector<std::string> kNames = {"TD", "Name", "Typedef", "Enum", "Unit", "EventRegOMId", "IVISubType", "OMId"};
  EXPECT_EQ(RegisteredNames(), kNames);
  EXPECT_TRUE(HasRecursiveTypesTable());

  FakeDictionary ninth("ninth");
  FakeDictionary tenth("tenth");
  FakeDictionary eleventh("eleventh");
  DebugCapture capture;
  RegisterDictionary(GetTDDictionaries()[0]);
  RegisterDictionary(&ninth);
  RegisterDictionary(&tenth);
  EXPECT_TRUE(capture.Messages().empty()) << "a dictionary already registered is skipped quietly";
  RegisterDictionary(&eleventh);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Too many dictionaries registered"});
  EXPECT_EQ(GetTDDictionaries()[9], &tenth);
  GarbageCollectDictionaries();
  // Each registered dictionary is purged once per collection.
  EXPECT_EQ(ninth.purges + tenth.purges, 2);
  // Stopping the services empties and unregisters every dictionary and removes the recursive
  // table; restarting restores the eight.
  services_.StopAll();
  EXPECT_EQ(ninth.empties + tenth.empties, 2);
  EXPECT_EQ(eleventh.purges + eleventh.empties, 0);
  EXPECT_EQ(GetNumDictionaries(), 0);
  EXPECT_FALSE(HasRecursiveTypesTable());
  GarbageCollectDictionaries();  // nothing registered: nothing to do
  ASSERT_EQ(services_.Start(TypeManagerService()), kStatusNoError);
  EXPECT_EQ(RegisteredNames(), kNames);
}

TEST_F(CoreTDTableTest, CollectionLogLine) {
  Logging("1");
  DebugCapture capture;
  const TDR kept = TDRBoolean(U("kept"));
  TDR released = TDRBoolean(U("collected"));
  const uint32_t descriptors = DictionarySize("TD");
  const uint32_t names = DictionarySize("Name");
  const uint64_t total = TotalInterned();
  // Dropping the last handle leaves both the descriptor and its name collectible.
  released = TDR();
  std::vector<CollectionLine> lines = Collect(capture);
  EXPECT_EQ(DictionarySize("TD"), descriptors - 1);
  EXPECT_EQ(DictionarySize("Name"), names - 1);
  EXPECT_TRUE(kept == TDRBoolean(U("kept")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].firstTotal, total);
  // The first pass removes the descriptor and its name; the second removes nothing and ends the
  // run.
  EXPECT_EQ(lines[0].passes, "2,0") << "the name goes in the same pass: its dictionary comes later";
  EXPECT_EQ(lines[0].lastTotal, total - 2);
  EXPECT_EQ(lines[0].removed, 2);
  EXPECT_EQ(lines[0].denominator, total);
  // The percent is removed * 100 / total, e.g. 2 of 50 gives 4%; the tolerance is 1% of that
  // value.
  EXPECT_NEAR(lines[0].percent, 200.0 / static_cast<double>(total), 0.01 * 200.0 / static_cast<double>(total));

  // The run number rises by one per collection.
  EXPECT_EQ(Collect(capture).at(0).number, lines[0].number + 1);
}

TEST_F(CoreTDTableTest, CollectionLogOfEmptyAndGrowingDictionaries) {
  Logging("1");
  DebugCapture capture;
  // The first run removes what earlier setup left, so the captured line starts from a total of 0.
  GarbageCollectDictionaries();
  ASSERT_EQ(TotalInterned(), 0u);
  ASSERT_EQ(Collect(capture).size(), 1u);
  EXPECT_TRUE(capture.Texts().at(0).ends_with("0[0]0, 0%(0/0)}")) << capture.Texts().at(0);
  // Before and after each purge: the first pass frees one object, then others check in four.
  FakeDictionary growing("growing", {5, 4, 9, 9});
  RegisterDictionary(&growing);
  Collect(capture);
  services_.StopAll();  // unregisters `growing` before it goes
  // The first total is 5, the first pass takes 5 to 4 and the next removes 0, and the final total
  // is 9, so removed is 5 - 9 = -4 and the percent is -4/5, -80%.
  EXPECT_TRUE(capture.Texts().at(0).ends_with("5[1,0]9, -80%(-4/5)}")) << capture.Texts().at(0);
}

// Four collections: "0" logs nothing, the override to "1" is ignored because of the cache, the
// reset logs one line, and "off" logs nothing. Only the first three runs have the listener, which
// hears true then false each time.
TEST_F(CoreTDTableTest, LoggingKeyIsReadOnceUntilResetAndListenerSeesEachRun) {
  std::vector<bool> events;
  // The lambda captures nothing and reaches `events` through this static.
  static std::vector<bool>* listened = nullptr;
  listened = &events;
  SetGarbageCollectingListener([](bool collecting) { listened->push_back(collecting); });
  Logging("0");
  DebugCapture capture;
  EXPECT_TRUE(Collect(capture).empty());
  CfgSetOverride("vellum.garbageCollection.logging", "1");
  EXPECT_TRUE(Collect(capture).empty()) << "the setting is kept from the first read";
  ResetCollectionLoggingSetting();
  EXPECT_EQ(Collect(capture).size(), 1u);
  Logging("off");
  SetGarbageCollectingListener(nullptr);
  EXPECT_TRUE(Collect(capture).empty());
  EXPECT_EQ(events, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(CoreTDTableTest, RecursiveTypesNothingReachesAreDropped) {
  Logging("1");
  DebugCapture capture;
  GarbageCollectDictionaries();
  const uint32_t descriptors = DictionarySize("TD");
  const uint64_t total = TotalInterned();
  // Inserting a null TDR is refused; a real one is held only by the table once the handle passed
  // in is gone.
  ASSERT_EQ(InsertRecursiveTypeIntoTable(TDRBoolean(U("recursive"))), kStatusNoError);
  EXPECT_EQ(InsertRecursiveTypeIntoTable(TDR()), kStatusBadArgument);
  EXPECT_EQ(RecursiveTypesTableSize(), 1);
  const std::vector<CollectionLine> lines = Collect(capture);
  EXPECT_EQ(RecursiveTypesTableSize(), 0);
  EXPECT_EQ(DictionarySize("TD"), descriptors) << "the dropped entry was its last holder";
  ASSERT_EQ(lines.size(), 1u);
  // The first pass finds nothing to remove. Dropping the table entry lets the second pass remove
  // the descriptor and its name, and the third pass removes nothing.
  EXPECT_EQ(lines[0].passes, "0,2,0") << "dropping the entry frees the descriptor for a later pass";
  EXPECT_EQ(lines[0].lastTotal, total);

  const TDR held = TDRBoolean(U("held"));
  ASSERT_EQ(InsertRecursiveTypeIntoTable(held), kStatusNoError);
  GarbageCollectDictionaries();
  EXPECT_EQ(RecursiveTypesTableSize(), 0);
  // The table entry is dropped anyway, but a live handle keeps the descriptor interned.
  EXPECT_TRUE(held == TDRBoolean(U("held"))) << "a handle still keeps it interned";
  ASSERT_EQ(InsertRecursiveTypeIntoTable(held), kStatusNoError);
  services_.StopAll();
  EXPECT_EQ(RecursiveTypesTableSize(), 0);
  // Once the services are stopped, there is no table to insert into.
  EXPECT_EQ(InsertRecursiveTypeIntoTable(held), kStatusNullHandle);
}

// Names check in through the registered name dictionary, which keeps each text once.
TEST_F(CoreTDTableTest, DictionaryInternsFindsPurgesAndEmpties) {
  // Index 1 is the name dictionary, following the registration order above.
  ITDDictionary* names = GetTDDictionaries()[1];
  ASSERT_STREQ(names->Name(), "Name");
  const uint32_t before = names->Size();
  const TDWName first(U("ab"));
  const TDWName colliding(U("b`"));
  ASSERT_EQ(first.GetHashValue(), colliding.GetHashValue()) << "two texts with one hash";
  const TDRName original = first.CheckIn();
  TDRName other = colliding.CheckIn();
  ASSERT_TRUE(original && other);
  EXPECT_FALSE(other == original);
  // Checking in equal text returns the interned object and adds no entry.
  EXPECT_TRUE(TDWName(U("b`")).CheckIn() == other) << "an equal object gives the interned one";
  EXPECT_EQ(names->Size(), before + 2);
  names->Purge();
  // A purge keeps every object that is still held.
  EXPECT_EQ(names->Size(), before + 2) << "held objects stay";
  other = TDRName();
  names->Purge();
  EXPECT_EQ(names->Size(), before + 1);
  EXPECT_TRUE(TDWName(U("ab")).CheckIn() == original) << "the survivor of a collision chain is still found";
  // Emptying drops even held objects, so a later check-in of equal text gives a new object.
  names->Empty();
  EXPECT_EQ(names->Size(), 0u);
  EXPECT_FALSE(TDWName(U("ab")).CheckIn() == original) << "an emptied dictionary no longer finds what it held";

  // Emptying gives the bucket array back too, so the sweep covers the whole table.
  names->Empty();
  // The check-in must leave the dictionary at size 1 when it succeeds and at 0 when it fails;
  // emptying on each run starts the next one from an empty table.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    const TDRName interned = TDWName(U("swept")).CheckIn();
    EXPECT_EQ(names->Size(), interned ? 1u : 0u);
    names->Empty();
    return interned ? kStatusNoError : kStatusOutOfMemory;
  });
}

std::string ConcurrentName(int32_t i) { return "concurrent " + std::to_string(i); }

// Starts all threads' work at once so that check-ins really overlap.
class StartLine {
 public:
  explicit StartLine(int32_t threads) : waiting_(threads) {}
  // Each thread spins until all have arrived; the counter is never reset, so a StartLine is used
  // once.
  void ArriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int32_t> waiting_;
};

// Eight threads check in the same 256 new names, odd ones with a no-select mask. Each name must
// yield one object shared by all threads, and there must be 256 distinct objects.
TEST_F(CoreTDTableTest, ConcurrentCheckInsOfTheSameNewTypesGiveOneObjectEach) {
  constexpr int32_t kThreads = 8;
  constexpr int32_t kTypes = 256;
  std::vector<std::vector<TDR>> results(kThreads, std::vector<TDR>(kTypes));
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.ArriveAndWait();
      for (int32_t j = 0; j < kTypes; ++j) {
        // Each thread starts at a different name, e.g. thread 1 at 37 and thread 7 at 259 % 256 =
        // 3.
        const int32_t i = (j + t * 37) % kTypes;
        TDWBoolean type(U(ConcurrentName(i).c_str()));
        if (i % 2 != 0) {
          EXPECT_EQ(type.SetNoSelectMask(1), kStatusNoError);
        }
        results[t][i] = type.CheckIn();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<const TDImp*> distinct;
  for (int32_t i = 0; i < kTypes; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[0][i]);
    for (int32_t t = 1; t < kThreads; ++t) EXPECT_TRUE(results[t][i] == results[0][i]);
    distinct.insert(results[0][i].GetImp());
    std::string name;
    EXPECT_EQ(results[0][i].GetName(&name), kStatusNoError);
    EXPECT_EQ(name, ConcurrentName(i));
    EXPECT_EQ(results[0][i].IsNoSelectTD(), i % 2 != 0 ? 8 : 0);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kTypes));
}

// One thread collects repeatedly while eight threads check in and re-check in 40 names. Any held
// descriptor whose re-check-in gives a different object counts as a mismatch.
TEST_F(CoreTDTableTest, ConcurrentCheckInsWhileCollecting) {
  constexpr int32_t kThreads = 8;
  std::atomic<int32_t> working{kThreads};
  std::atomic<int32_t> mismatches{0};
  StartLine start(kThreads + 1);
  std::thread collector([&] {
    start.ArriveAndWait();
    // The collector stops when the workers are done, or after 100000 runs.
    for (int32_t runs = 0; runs < 100000 && working.load() > 0; ++runs) GarbageCollectDictionaries();
  });
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.ArriveAndWait();
      // 480 rounds, cycling the 40 names 12 times.
      for (int32_t round = 0; round < 12 * 40; ++round) {
        const std::string name = ConcurrentName(round % 40);
        const TDR held = TDWBoolean(U(name.c_str())).CheckIn();
        const TDR again = TDWBoolean(U(name.c_str())).CheckIn();
        if (!held || !(held == again)) mismatches.fetch_add(1);
      }
      working.fetch_sub(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  collector.join();
  EXPECT_EQ(mismatches.load(), 0) << "a held descriptor is never collected";
  GarbageCollectDictionaries();
  // With no handles left, a final collection empties both the descriptor and name dictionaries.
  EXPECT_EQ(DictionarySize("TD") + DictionarySize("Name"), 0u);
}

}  // namespace
