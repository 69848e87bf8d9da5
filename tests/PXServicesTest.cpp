// The small host modules: services and their manager, the application object, placement deletes,
// KoExcept, configuration lookup, the resource store and named mutexes.
#include "runtime/PXServices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/KoExcept.h"
#include "runtime/PXConfig.h"
#include "runtime/PXMutex.h"
#include "runtime/PXResources.h"
#include "runtime/PXStrings.h"
#include "runtime/PlacementDelete.h"
#include "support/TestSupport.h"

namespace {

using Log = std::vector<std::string>;

// Each Start and Stop is appended to a shared log, so a test can check the order across services.
// Start returns the status it was given, so a failure can be simulated.
class RecordingService : public IServiceObject {
 public:
  RecordingService(std::string name, Log* log, int32_t startStatus = 0)
      : name_(std::move(name)), log_(log), startStatus_(startStatus) {}
  int32_t Start() override {
    log_->push_back("start " + name_);
    return startStatus_;
  }
  int32_t Stop() override {
    log_->push_back("stop " + name_);
    return 0;
  }
  const char* Name() const override { return name_.c_str(); }
  // Every listed dependency is reported to the registrar, duplicates included.
  void DeclareDependencies(IServiceDependencyRegistrar* r) override {
    for (IServiceObject* d : dependencies) r->DependsOn(d);
  }
  std::vector<IServiceObject*> dependencies;

 private:
  std::string name_;
  Log* log_;
  int32_t startStatus_;
};

TEST(PXServicesTest, DependenciesStartFirstAndOnceAndStopInReverse) {
  ServiceManager manager;
  // Each built-in service can be started and stopped by a fresh manager.
  for (IServiceObject* builtIn : {MemoryManagerService(), PathManagerService(), ProtectedAtomicOperationsService()}) {
    SCOPED_TRACE(builtIn->Name());
    EXPECT_EQ(manager.Start(builtIn), 0);
    EXPECT_EQ(manager.Stop(builtIn), 0);
    EXPECT_FALSE(manager.IsRunning(builtIn));
  }
  Log log;
  RecordingService memory("memory", &log);
  RecordingService paths("paths", &log);
  RecordingService types("types", &log);
  paths.dependencies = {&memory};
  // memory is listed twice and is also reached through paths, but the log shows it starts only
  // once.
  types.dependencies = {&memory, &paths, &memory};
  ASSERT_EQ(manager.Start(&types), 0);
  // Starting a running service again adds nothing to the log.
  ASSERT_EQ(manager.Start(&types), 0);
  EXPECT_TRUE(manager.IsRunning(&paths));
  EXPECT_EQ(manager.StopAll(), 0);
  EXPECT_EQ(log, (Log{"start memory", "start paths", "start types", "stop types", "stop paths", "stop memory"}));
  EXPECT_EQ(manager.Start(nullptr), kStatusNullHandle);
}

TEST(PXServicesTest, FailuresAndCyclesLeaveTheServiceStopped) {
  Log log;
  RecordingService broken("broken", &log, kStatusOutOfMemory);
  RecordingService user("user", &log);
  RecordingService a("a", &log);
  RecordingService b("b", &log);
  user.dependencies = {&broken};
  a.dependencies = {&b};
  b.dependencies = {&a};
  ServiceManager manager;
  // broken's status passes up, and user is never started.
  EXPECT_EQ(manager.Start(&user), kStatusOutOfMemory);
  // The a-b cycle is refused before either Start runs; the log shows only broken.
  EXPECT_EQ(manager.Start(&a), kStatusBadArgument);
  EXPECT_EQ(log, (Log{"start broken"}));
  for (IServiceObject* s : {&user, &a, &b}) EXPECT_FALSE(manager.IsRunning(s));
}

// A global, because Destroy receives only the object pointer.
std::vector<int>* gDestroyed = nullptr;

void Destroy(void* object) {
  const int id = *static_cast<int*>(object);
  gDestroyed->push_back(id);
  // A delete registered while deleting runs in the same pass.
  static int late = 99;
  // The delete for 99 is registered while 1 is being destroyed and runs after it, as the last
  // entry.
  if (id == 1) RegisterPlacementDelete(&Destroy, &late);
}

// Running the placement deletes is the host's shutdown: it destroys the library's own statics
// too, so the test runs it in a child process and keeps this one usable.
bool PlacementDeletesBehave() {
  RunPlacementDeletes();  // whatever earlier code registered
  std::vector<int> destroyed;
  gDestroyed = &destroyed;
  int ids[] = {1, 2, 3};
  for (int& id : ids) RegisterPlacementDelete(&Destroy, &id);
  // A null function is not registered: PendingPlacementDeletes still counts 3.
  RegisterPlacementDelete(nullptr, &ids[2]);
  bool ok = PendingPlacementDeletes() == 3;
  RunPlacementDeletes();
  // Newest first gives 3, 2, 1; then the late 99.
  ok = ok && destroyed == std::vector<int>{3, 2, 1, 99};
  RunPlacementDeletes();
  ok = ok && destroyed.size() == 4u;  // each runs once
  RegisterPlacementDelete(&Destroy, &ids[1]);
  RunPlacementDeletes();
  return ok && destroyed.back() == 2;  // registrations after a run still work
}

TEST(PXServicesTest, PlacementDeletesRunNewestFirstOnce) {
  // In the threadsafe style, gtest re-executes the test binary for the child, so the child starts
  // from a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code carries the result: 0 only if every check in PlacementDeletesBehave
  // held.
  EXPECT_EXIT(std::exit(PlacementDeletesBehave() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(PXServicesTest, KoExceptFromStandardExceptions) {
  // bad_alloc maps to kStatusOutOfMemory. Any other standard exception maps to kStatusBadArgument
  // and keeps its message. A KoExcept keeps its status and line.
  EXPECT_EQ(KoExcept::FromStd(std::bad_alloc(), "f.cpp", 3).Status(), kStatusOutOfMemory);
  const KoExcept other = KoExcept::FromStd(std::runtime_error("boom"), "f.cpp", 3);
  EXPECT_EQ(other.Status(), kStatusBadArgument);
  EXPECT_STREQ(other.what(), "boom");
  const KoExcept own = KoExcept::FromStd(KoExcept(74, "corrupt", "g.cpp", 8), "f.cpp", 3);
  EXPECT_EQ(own.Status(), 74);
  EXPECT_EQ(own.Line(), 8) << "a KoExcept keeps its own origin";
  // A null file is reported as an empty string.
  EXPECT_STREQ(KoExcept(1, "m", nullptr, 0).File(), "");
}

// --- configuration ---------------------------------------------------------------------------------

// A PStr key for the duration of one expression.
struct Key {
  uint8_t buf[256];
  explicit Key(std::string_view s) { StringUtils::ToPStr(s, buf); }
};

// The variables the tests set; a value the shell gave this process would only get in the way.
const char* const kVariables[] = {"VELLUM_CONFIG", "VELLUM_GARBAGECOLLECTION_LOGGING", "TEST_ORDER"};

class PXConfigTest : public ::testing::Test {
 protected:
  // Clears overrides and the variables before each test too, so values from the shell or from an
  // earlier test cannot leak in.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    CfgClearOverrides();
    for (const char* name : kVariables) unsetenv(name);
  }
};

TEST_F(PXConfigTest, ValuesParseAsTheirKind) {
  const struct {
    const char* text;
    int boolean;  // -1: not a Boolean
    bool isNumber;
    int32_t number;
  } kCases[] = {
      {"1", 1, true, 1},          {"TRUE", 1, false, 0},       {" yes ", 1, false, 0},  {"On", 1, false, 0},
      {"0", 0, true, 0},          {"false", 0, false, 0},      {"No", 0, false, 0},     {"OFF", 0, false, 0},
      {"tru", -1, false, 0},      {"", -1, false, 0},          {"-7", -1, true, -7},    {"+3", -1, true, 3},
      {"0x1F", -1, true, 31},     {"2147483647", -1, true, INT32_MAX}, {"-2147483648", -1, true, INT32_MIN},
      {"2147483648", -1, false, 0}, {"12abc", -1, false, 0},   {"--1", -1, false, 0},   {"0x", -1, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CfgSetOverride("test.value", c.text);
    // Starts at the opposite of the expected Boolean, or at true when the text is not one. So a
    // missed write and a wrong write are both caught, and a failed lookup must leave true in
    // place.
    bool boolean = c.boolean != 1;
    // 555 must survive any failed numeric lookup. For example, "2147483648" overflows int32 and is
    // refused, while "0x1F" reads as 31.
    int32_t number = 555;
    EXPECT_EQ(CfgGetDefault(Key("test.value").buf, &boolean), c.boolean >= 0);
    EXPECT_EQ(boolean, c.boolean < 0 ? true : c.boolean == 1);
    EXPECT_EQ(CfgGetDefault(Key("test.value").buf, &number), c.isNumber);
    EXPECT_EQ(number, c.isNumber ? c.number : 555);
  }
}

TEST_F(PXConfigTest, LookupOrderIsOverrideThenEnvironmentThenFile) {
  // The value found, or "<absent>"; a failed lookup must leave the string alone.
  const auto lookup = [](const uint8_t* key) {
    std::string value = "<absent>";
    // Tells three outcomes apart: found, left alone, or written despite a failed lookup.
    return CfgGetDefault(key, &value) ? value : value == "<absent>" ? value : "<clobbered>";
  };
  // Letters are uppercased and other non-alphanumerics become '_'. Likewise
  // "vellum.garbageCollection.logging" is found under VELLUM_GARBAGECOLLECTION_LOGGING.
  EXPECT_EQ(CfgEnvironmentName("a-b c9"), "A_B_C9");
  setenv("VELLUM_GARBAGECOLLECTION_LOGGING", "yes", 1);
  bool logging = false;
  EXPECT_TRUE(CfgGetDefault(Key("vellum.garbageCollection.logging").buf, &logging));
  EXPECT_TRUE(logging);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "vellum_config_test.cfg";
  // The comment and blank lines are skipped, keys match without regard to case, the value is
  // trimmed, and a line with no '=' is ignored.
  std::ofstream(file) << "# comment line\n\nTest.Order = from-file\ntest.fileonly=  spaced value  \nno equals\n";
  setenv("VELLUM_CONFIG", file.c_str(), 1);
  EXPECT_EQ(lookup(Key("test.order").buf), "from-file") << "file keys ignore case";
  EXPECT_EQ(lookup(Key("test.fileonly").buf), "spaced value");
  setenv("TEST_ORDER", "from-env", 1);
  EXPECT_EQ(lookup(Key("test.order").buf), "from-env");
  CfgSetOverride("test.order", "from-override");
  EXPECT_EQ(lookup(Key("test.order").buf), "from-override");
  unsetenv("TEST_ORDER");
  EXPECT_EQ(lookup(Key("test.absent").buf), "<absent>");
  // A null key is simply absent.
  EXPECT_EQ(lookup(nullptr), "<absent>");
  std::filesystem::remove(file);
  CfgClearOverrides();
  // VELLUM_CONFIG still names the removed file.
  EXPECT_EQ(lookup(Key("test.order").buf), "<absent>") << "a missing file is no error";
}

// --- resources -------------------------------------------------------------------------------------

UHandle NewHandle(uint8_t first) {
  // A one-byte handle whose byte identifies it in later checks.
  UHandle h = nullptr;
  EXPECT_EQ(DSNewHandle(1, &h), kStatusNoError);
  (*h)[0] = first;
  return h;
}

constexpr uint32_t kType = 0x54444320;  // four characters, as resource types are

TEST(PXResourcesTest, StoreOwnsReplacesRemovesAndClosesByFile) {
  LiveBlockCheck leaks;
  UHandle a = NewHandle(1);
  // The arguments are the handle, then the key (id, type, file), then the flags.
  ASSERT_EQ(RAdd(a, 7, kType, 100, 0x20), kStatusNoError);
  // Filing the same handle again under the same key only replaces the flags, 0x20 with 0x21.
  EXPECT_EQ(RAdd(a, 7, kType, 100, 0x21), kStatusNoError);
  EXPECT_EQ(IsDSHandle(a), 1) << "filing the same handle again keeps it";
  int32_t flags = 0;
  EXPECT_EQ(RGetFlags(7, kType, 100, &flags), kStatusNoError);
  EXPECT_EQ(flags, 0x21);
  // A different handle under an existing key disposes of the old one.
  ASSERT_EQ(RAdd(NewHandle(2), 7, kType, 100, 0), kStatusNoError);
  EXPECT_EQ(IsDSHandle(a), 0) << "the replaced handle is disposed";
  UHandle got = nullptr;
  ASSERT_EQ(RGet(7, kType, 100, &got), kStatusNoError);
  EXPECT_EQ((*got)[0], 2);
  // A failed lookup sets the out handle to null.
  EXPECT_EQ(RGet(8, kType, 100, &got), kStatusNullHandle);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(RGetFlags(7, kType, 101, &flags), kStatusNullHandle);
  EXPECT_EQ(RRemove(7, kType, 100), kStatusNoError);
  EXPECT_EQ(RRemove(7, kType, 100), kStatusNullHandle);

  // Ids 0, 1 and 2, with types alternating between kType and kType + 1, go under file 200. File
  // 201 also holds id 0 of kType, so closing 200 must leave that entry alone.
  for (uint32_t id = 0; id < 3; ++id) ASSERT_EQ(RAdd(NewHandle(0), id, kType + id % 2, 200, 0), kStatusNoError);
  ASSERT_EQ(RAdd(NewHandle(9), 0, kType, 201, 0), kStatusNoError);
  RCloseFile(200);
  EXPECT_EQ(RGet(1, kType + 1, 200, &got), kStatusNullHandle);
  ASSERT_EQ(RGet(0, kType, 201, &got), kStatusNoError);
  EXPECT_EQ((*got)[0], 9);
  RCloseFile(201);
  // Closing a file with no entries is accepted.
  RCloseFile(999);
}

TEST(PXResourcesTest, RefusalsLeaveOwnershipWithTheCaller) {
  LiveBlockCheck leaks;
  uint8_t* fake = nullptr;
  EXPECT_EQ(RAdd(nullptr, 1, kType, 5, 0), kStatusNullHandle);
  // A pointer that DSNewHandle never made is refused as a bad argument, not as a null handle.
  EXPECT_EQ(RAdd(&fake, 1, kType, 5, 0), kStatusBadArgument);
  UHandle h = NewHandle(3);
  {
    // Failing the first allocation makes RAdd fail. h stays a live handle, owned by the caller,
    // who disposes of it below.
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(RAdd(h, 1, kType, 5, 0), kStatusOutOfMemory);
  }
  EXPECT_EQ(IsDSHandle(h), 1);
  DSDisposeHandle(h);
}

// --- mutexes ---------------------------------------------------------------------------------------

TEST(PXMutexTest, MisuseIsRefusedWithAStatus) {
  LiveBlockCheck leaks;
  ThMutex m = nullptr;
  {
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(ThMutexCreate(&m, "RegisterMutex"), kStatusOutOfMemory);
    // A failed create leaves the out handle null.
    EXPECT_EQ(m, nullptr);
  }
  std::string name = "DictionaryMutex";
  ASSERT_EQ(ThMutexCreate(&m, name.c_str()), kStatusNoError);
  name = "changed";
  EXPECT_STREQ(ThMutexName(m), "DictionaryMutex") << "the mutex keeps its own copy";
  EXPECT_EQ(ThMutexAcquire(nullptr), kStatusNullHandle);
  EXPECT_EQ(ThMutexRelease(nullptr), kStatusNullHandle);
  // The mutex records its holder: a release when it is not held, a relock by the holder, and a
  // release from another thread are all refused.
  EXPECT_EQ(ThMutexRelease(m), kStatusBadArgument) << "not held";
  ASSERT_EQ(ThMutexAcquire(m), kStatusNoError);
  EXPECT_EQ(ThMutexAcquire(m), kStatusBadArgument) << "non-recursive: relocking is refused";
  int32_t otherThreadRelease = -1;
  std::thread([&] { otherThreadRelease = ThMutexRelease(m); }).join();
  EXPECT_EQ(otherThreadRelease, kStatusBadArgument);
  EXPECT_EQ(ThMutexRelease(m), kStatusNoError);
  { ThMutexLock nothing(nullptr); }
  // Destroy nulls the handle, so a second destroy reports a null handle.
  EXPECT_EQ(ThMutexDestroy(&m), kStatusNoError);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(ThMutexDestroy(&m), kStatusNullHandle);
  EXPECT_EQ(ThMutexDestroy(nullptr), kStatusNullHandle);
  EXPECT_STREQ(ThMutexName(nullptr), "");
  // A null name reads back as an empty string.
  ASSERT_EQ(ThMutexCreate(&m, nullptr), kStatusNoError);
  EXPECT_STREQ(ThMutexName(m), "");
  ThMutexDestroy(&m);
}

TEST(PXMutexTest, ConcurrentLockersExcludeEachOther) {
  ThMutex m = nullptr;
  ASSERT_EQ(ThMutexCreate(&m, "counter"), kStatusNoError);
  int64_t counter = 0;  // guarded by m
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ThMutexLock lock(m);
        // A separate read and write, so any lost exclusion would show as a total below 8 × 10000 =
        // 80000.
        counter = counter + 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  ThMutexDestroy(&m);
}

}  // namespace
