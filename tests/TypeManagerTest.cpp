// The factory table, the type manager service's start and stop, the registry of shared global
// descriptors and the host's hooks.
#include "vellum/TypeManagerHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "FixedPoint/fxp.h"
#include "vellum/Dictionaries.h"
#include "vellum.h"

namespace {

class TypeManagerTest : public TypeSystemTest {};


// Reports success yet yields a null descriptor. The tests use only its address, as a table entry
// to compare against.
class NullFactory final : public TDTypeFactory {
 public:
  TDImpPtr CreateTD(TDDataReader*, uint16_t, int32_t* status) const override {
    if (status != nullptr) *status = kStatusNoError;
    return TDImpPtr();
  }
};

// Snapshots all 256 factory slots in code order, so whole tables can be compared before and after
// a change.
std::vector<TDTypeFactory*> FactoryTable() {
  std::vector<TDTypeFactory*> table;
  for (int32_t code = 0; code < 256; ++code) table.push_back(GetTypeFactory(code));
  return table;
}

TEST_F(TypeManagerTest, FactoriesAfterStart) {
  const struct {
    int32_t code;
    int32_t (TD::*is)() const;
  } kCases[] = {{0x00, &TD::IsVoid}, {0x20, &TD::IsBoolU16}, {0x21, &TD::IsBool}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(HasTypeFactory(c.code));
    int32_t status = -1;
    // The reader is null: these factories build a writable empty descriptor without reading any
    // data.
    const TDW made(GetTypeFactory(c.code)->CreateTD(nullptr, static_cast<uint16_t>(c.code), &status), 1);
    EXPECT_EQ(status, kStatusNoError);
    ASSERT_TRUE(made) << "a writable, empty descriptor";
    EXPECT_EQ((made.*c.is)(), 1);
    // None of these codes has an unflatten handler.
    EXPECT_FALSE(CreateUnflattenHandler(static_cast<int16_t>(c.code)));
  }
  // The three share one factory template: one sweep walks its failure path.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    int32_t status = -1;
    const TDW again(GetTypeFactory(0x21)->CreateTD(nullptr, 0x21, &status), 1);
    // Under each injected failure, a descriptor exists exactly when the status is zero.
    EXPECT_EQ(bool(again), status == 0);
    return status;
  });
  // Code 0x31 has no factory, and codes outside 0 to 255 return nullptr.
  for (int32_t code : {0x31, 256, -1}) EXPECT_EQ(GetTypeFactory(code), nullptr) << code;
  EXPECT_FALSE(HasTypeFactory(0x31) || CreateUnflattenHandler(0x31));
}

TEST_F(TypeManagerTest, RegisteringFactories) {
  NullFactory factory;
  const std::vector<TDTypeFactory*> before = FactoryTable();
  DebugCapture capture;
  // Code 256 lies outside the table, so the call logs one level-3 message and changes no slot.
  RegisterTypeFactory(256, &factory);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Registering an invalid type factory"});
  EXPECT_EQ(capture.Messages().at(0).level, 3);
  EXPECT_EQ(FactoryTable(), before);
  size_t registered = 0;
  for (const TDTypeFactory* f : before) registered += f != nullptr ? 1 : 0;
  capture.Clear();
  // Starting the running service again logs one message per filled slot. It leaves the table and
  // the eight dictionaries as they were.
  ASSERT_EQ(TypeManagerService()->Start(), kStatusNoError);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>(registered, "Reregistering a type factory"))
      << "a start without a stop reports every registered code";
  EXPECT_EQ(FactoryTable(), before);
  EXPECT_EQ(GetNumDictionaries(), 8);
  TDTypeFactory* const original = GetTypeFactory(0x21);
  // Registering over an occupied code replaces its factory. The original is put back at the end of
  // the test.
  RegisterTypeFactory(0x21, &factory);
  EXPECT_EQ(GetTypeFactory(0x21), &factory);
  capture.Clear();
  // The 0x31 slot stays filled after the test, since only 0x21 is restored.
  RegisterTypeFactory(0x31, &factory);
  EXPECT_TRUE(capture.Messages().empty()) << "a free code is filled silently";
  EXPECT_EQ(GetTypeFactory(0x31), &factory);
  RegisterTypeFactory(0x21, original);
}

TEST_F(TypeManagerTest, StopClearsTheTablesAndStartFillsThemAgain) {
  IServiceObject* service = TypeManagerService();
  EXPECT_STREQ(service->Name(), "TypeManager");
  const std::vector<TDTypeFactory*> running = FactoryTable();
  // Stopping every service empties all 256 factory slots and drops the recursive types table.
  services_.StopAll();
  EXPECT_EQ(FactoryTable(), std::vector<TDTypeFactory*>(256, nullptr));
  EXPECT_FALSE(HasRecursiveTypesTable());
  // Each run fails one allocation inside Start. Whatever the outcome, dictionaries and factories
  // must be present together, and Stop must clear both.
  SweepAllocationFailures(kStatusOutOfMemory, [&] {
    const int32_t status = service->Start();
    EXPECT_EQ(GetNumDictionaries() == 0, GetTypeFactory(0x21) == nullptr)
        << "dictionaries and factories are registered together or not at all";
    if (status == 0) {
      EXPECT_EQ(FactoryTable(), running);
    }
    EXPECT_EQ(service->Stop(), kStatusNoError);
    EXPECT_EQ(GetNumDictionaries(), 0);
    EXPECT_EQ(GetTypeFactory(0x21), nullptr);
    return status;
  });
  // The service is started again through the fixture's service set.
  ASSERT_EQ(services_.Start(service), kStatusNoError);
}

TEST_F(TypeManagerTest, RegisteredTypesAndSharedDefaultsAreReleasedAtStop) {
  static GlobalTypeEntry entry;  // linked into the registry until the service stops
  const int32_t before = GetNumRegisteredTypes();
  TDRegisterType(&entry, TDRBoolean(U("first")));
  // A second registration into an entry that already holds a descriptor keeps the first one.
  TDRegisterType(&entry, TDRBoolean(U("second")));
  TDRegisterType(nullptr, TDRBoolean(U("nowhere")));
  std::string name;
  EXPECT_EQ(entry.td.GetName(&name), kStatusNoError);
  EXPECT_EQ(name, "first") << "the first handle stays";
  const TDR& boolean = GetBoolTD();
  // The shared Boolean default is both read-only and Boolean, and each predicate adds 1.
  EXPECT_EQ(boolean.IsReadOnlyTD() + boolean.IsBool(), 2);
  EXPECT_TRUE(GetVoidTD());
  EXPECT_EQ(GetNumRegisteredTypes(), before + 3);

  services_.StopAll();
  // The stop releases the registered entry and the shared default behind the held reference. Live
  // blocks return to the fixture's baseline.
  EXPECT_TRUE(entry.td.IsNull() && boolean.IsNull()) << "released at stop";
  EXPECT_EQ(GetNumRegisteredTypes(), 0);
  EXPECT_EQ(DSLiveBlockCount(), baseline_) << "nothing of the defaults is left";

  ASSERT_EQ(services_.Start(TypeManagerService()), kStatusNoError);
  // After the restart the entry is empty again, so a new registration is taken.
  TDRegisterType(&entry, TDRBoolean(U("after restart")));
  EXPECT_EQ(entry.td.GetName(&name), kStatusNoError);
  EXPECT_EQ(name, "after restart");
  EXPECT_TRUE(GetBoolTD() == TDRBoolean());
}

// Installs `proc`, which the getter gives back, and removes it again.
template <class Proc>
void ExpectHookStored(void (*setter)(Proc), Proc (*getter)(), Proc proc) {
  setter(proc);
  // Setting nullptr afterwards must clear the hook, which is checked the same way.
  EXPECT_EQ(getter(), proc);
  setter(nullptr);
  EXPECT_EQ(getter(), nullptr);
}

void ExpectFlagStored(void (*setter)(bool), bool (*getter)()) {
  setter(true);
  EXPECT_TRUE(getter());
  setter(false);
  EXPECT_FALSE(getter());
}

TEST_F(TypeManagerTest, HookSettersStore) {
  // Lambdas without captures convert to the plain function pointer types that the setters take.
  ExpectHookStored<TDSanityCheckProc>(&SetTDSanityCheckProc, &GetTDSanityCheckProc, [](const TD&) { return 0; });
  ExpectHookStored<TDRaveProc>(&SetTDRaveProc, &GetTDRaveProc, [](void*, void*, int32_t&, int32_t) {});
  ExpectHookStored<CompleteDataSizeProc>(&SetCompleteDataSizeProc, &GetCompleteDataSizeProc,
                                         [](const void*, int32_t, const TDR&, uint64_t*, uint64_t*) {});
  ExpectHookStored<EventToEventTypeEnumProc>(&SetEventToEventTypeEnumProc, &GetEventToEventTypeEnumProc,
                                             [](uint32_t, uint32_t*) {});
  ExpectHookStored<FindRefObjTDRProc>(&SetFindRefObjTDRProc, &GetFindRefObjTDRProc,
                                      [](LStr*, void*, const TDR&) { return 0; });
  ExpectHookStored<GDataDispatchTableFactoryProc>(&SetGDataDispatchTableFactoryProc, &GetGDataDispatchTableFactoryProc,
                                                  [](const TDR&) -> GDataDispatchTable* { return nullptr; });
  // One mapping serves both directions, because both hooks take the StatusMapProc type.
  const StatusMapProc map = [](int32_t status) { return status; };
  ExpectHookStored(&SetHResultToMgErrProc, &GetHResultToMgErrProc, map);
  ExpectHookStored(&SetMgErrToHResultProc, &GetMgErrToHResultProc, map);
  ExpectHookStored<OleVariantUnFlattenDataProc>(&SetOleVariantUnFlattenDataProc, &GetOleVariantUnFlattenDataProc,
                                                [](KoDataReader*, void*) { return 0; });
  ExpectHookStored<TypeToShortStringProc>(&SetTypeToShortStringProc, &GetTypeToShortStringProc,
                                          [](const TDR&, bool, bool*) { return std::string(); });
  // Each flag is set and cleared through its enabling function and read back through its getter.
  ExpectFlagStored(&TDCoerceFromKoVariant, &IsCoerceFromKoVariantEnabled);
  ExpectFlagStored(&TDEnableFlatTypeCache, &IsFlatTypeCacheEnabled);
  ExpectFlagStored(&TDEnablePreAllocation, &IsPreAllocationEnabled);
  ExpectFlagStored(&TDEnableRecursiveTypes, &AreRecursiveTypesEnabled);
}

// Fixed-point arithmetic reports failed checks only while the service runs; they arrive as one
// level-2 line of the type manager.
TEST_F(TypeManagerTest, FixedPointAssertionsAreReportedWhileRunning) {
  DebugCapture capture;
  // Word length 0 fails the constructor's check that m_wl is at least 1.
  const vellum::FXP bad(int64_t{1}, 0, 0);
  const std::vector<DebugMessage> messages = capture.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].level, 2);
  EXPECT_EQ(messages[0].module, "TypeManager");
  // Only the start and the end of the text are compared; the text between them is not checked.
  EXPECT_TRUE(messages[0].text.starts_with("FXP assertion failed in: dep_mirror\\deps\\FixedPoint\\includes\\fxp:"));
  EXPECT_TRUE(messages[0].text.ends_with(".  Failed assertion was m_wl >= 1 with message \"Wordlenth out of range\""))
      << messages[0].text;

  services_.StopAll();
  capture.Clear();
  // The same construction after the stop logs nothing.
  const vellum::FXP unchecked(int64_t{1}, 0, 0);
  EXPECT_TRUE(capture.Messages().empty()) << "no reporter once the service has stopped";
  // The service is restarted so that the fixture finds it running again.
  ASSERT_EQ(services_.Start(TypeManagerService()), 0);
}

}  // namespace
