// The factory table, the type manager service, the shared global descriptors and host hooks.
#include "source/model/TypeManager.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "FixedPoint/fxp.h"
#include "runtime/DebugStream.h"
#include "runtime/PXMutex.h"
#include "source/model/CoreTDTable.h"
#include "source/model/TDAttributes.h"

VELLUM_DIAGNOSTIC_MODULE("TypeManager");

namespace {

// One slot per type code from 0 to 255; registration and lookup reject codes outside that range.
std::array<std::atomic<TDTypeFactory*>, 256> gFactories{};

struct Announcement {
  // Sort key for registration order at Start.
  int32_t order;
  uint16_t code;
  TDTypeFactory* factory;
};

// Families announce from their static initialisers, in whatever order the loader runs them.
std::mutex& AnnouncementMutex() {
  // Construct-on-first-use, so announcements made from other static initialisers find the mutex
  // and vector already built.
  static std::mutex mutex;
  return mutex;
}
std::vector<Announcement>& Announcements() {
  static std::vector<Announcement> announcements;
  return announcements;
}

// Created by Start and destroyed by Stop; TDRegisterType, GetNumRegisteredTypes and
// ReleaseRegisteredTypes lock it.
ThMutex gRegisterMutex = nullptr;
// Host hooks installed through AnnounceServiceSteps; either may be null.
std::atomic<ServiceStep> gStartStep{nullptr};
std::atomic<void (*)()> gStopStep{nullptr};
// Intrusive singly linked list of registered entries, newest first, guarded by gRegisterMutex
// together with the count.
GlobalTypeEntry* gRegisteredHead = nullptr;
int32_t gRegisteredCount = 0;

std::atomic<TDSanityCheckProc> gSanityCheck{nullptr};
std::atomic<TDRaveProc> gRave{nullptr};
std::atomic<CompleteDataSizeProc> gCompleteDataSize{nullptr};
std::atomic<EventToEventTypeEnumProc> gEventToEventType{nullptr};
std::atomic<FindRefObjTDRProc> gFindRefObjTDR{nullptr};
std::atomic<GDataDispatchTableFactoryProc> gDispatchTableFactory{nullptr};
std::atomic<StatusMapProc> gHResultToMgErr{nullptr};
std::atomic<StatusMapProc> gMgErrToHResult{nullptr};
std::atomic<OleVariantUnFlattenDataProc> gOleVariantUnFlatten{nullptr};
std::atomic<TDRContainsUnresolvedProc> gContainsUnresolved{nullptr};
std::atomic<TypeToShortStringProc> gTypeToShortString{nullptr};
std::atomic<DestroyTDListener> gDestroyTDListener{nullptr};
std::atomic<GetSpecialClusterRulesProc> gSpecialClusterRules{nullptr};
std::atomic<bool> gCoerceFromKoVariant{false};
std::atomic<bool> gFlatTypeCache{false};
std::atomic<bool> gPreAllocation{false};
std::atomic<bool> gRecursiveTypes{false};
std::atomic<bool> gGarbageCollectingTDs{false};

void RegisterAnnouncedFactories() {
  std::vector<Announcement> ordered;
  {
    std::lock_guard lock(AnnouncementMutex());
    // Copied under the lock so that sorting and registering run without holding it.
    ordered = Announcements();
  }
  // A stable sort keeps announcement order among equal order values. Later registrations overwrite
  // earlier ones, so for a shared code the last in sorted order wins: (order 2, code 5, A) then
  // (order 1, code 5, B) registers B, then A, leaving A with a "Reregistering" report.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Announcement& a, const Announcement& b) { return a.order < b.order; });
  for (const Announcement& a : ordered) RegisterTypeFactory(a.code, a.factory);
}

void ReleaseRegisteredTypes() {
  ThMutexLock lock(gRegisterMutex);
  for (GlobalTypeEntry* entry = gRegisteredHead; entry != nullptr;) {
    // next is read before the entry is unlinked.
    GlobalTypeEntry* next = entry->next;
    entry->td = TDR();
    // Clearing set lets SharedGlobalType build and register the entry again later.
    entry->set.store(false, std::memory_order_release);
    entry->next = nullptr;
    entry = next;
  }
  gRegisteredHead = nullptr;
  gRegisteredCount = 0;
}

// Fixed-point arithmetic has no diagnostics of its own; its failed checks come here.
void ReportFixedPointAssertion(const char* file, uint32_t line, const char* condition, const char* message) {
  (VELLUM_DEBUG(2) << "FXP assertion failed in: " << (file != nullptr ? file : "") << ":" << line
                   << ".  Failed assertion was " << (condition != nullptr ? condition : "") << " with message \""
                   << (message != nullptr ? message : "") << "\"")
      .Process();
}

class TypeManager_Service final : public IServiceObject {
 public:
  int32_t Start() override {
    // The host start hook runs first, and a failure from it aborts Start before anything else is
    // set up.
    if (const ServiceStep step = gStartStep.load(); step != nullptr) {
      if (const int32_t status = step(); status != kStatusNoError) return status;
    }
    // Any failure to create the recursive-types table is reported as kStatusOutOfMemory.
    if (CreateRecursiveTypesTable() != kStatusNoError) return kStatusOutOfMemory;
    RegisterDictionary(&GTDDictionary());
    RegisterDictionary(&TheNameDictionary());
    RegisterDictionary(&TheTypedefDictionary());
    RegisterDictionary(&TheEnumDictionary());
    RegisterDictionary(&TheUnitsDictionary());
    RegisterDictionary(&TheEventRegOMIdInfoDictionary());
    RegisterDictionary(&TheIVISubTypeDictionary());
    RegisterDictionary(&TheOMIdDictionary());
    RegisterAnnouncedFactories();
    // The mutex is created only when none exists yet.
    if (gRegisterMutex == nullptr) {
      const int32_t status = ThMutexCreate(&gRegisterMutex, "RegisterMutex");
      if (status != kStatusNoError) return status;
    }
    vellum::FXP::registerAssertFunction(&ReportFixedPointAssertion);
    return kStatusNoError;
  }

  int32_t Stop() override {
    // The fixed-point hook is detached first. The registered types are released while
    // gRegisterMutex still exists, because ReleaseRegisteredTypes locks it. The global entries
    // drop their descriptors before the dictionaries are collected and emptied, and the host stop
    // hook runs last.
    vellum::FXP::registerAssertFunction(nullptr);
    ReleaseRegisteredTypes();
    ThMutexDestroy(&gRegisterMutex);
    GarbageCollectDictionaries();
    DestroyRecursiveTypesTable();
    EmptyingTypeDictionaries();
    EmptyRegisteredDictionaries();
    for (auto& factory : gFactories) factory.store(nullptr, std::memory_order_release);
    if (void (*step)() = gStopStep.load(); step != nullptr) step();
    return kStatusNoError;
  }

  const char* Name() const override { return "TypeManager"; }

  void DeclareDependencies(IServiceDependencyRegistrar* registrar) override {
    registrar->DependsOn(MemoryManagerService());
    registrar->DependsOn(PathManagerService());
    registrar->DependsOn(ProtectedAtomicOperationsService());
  }
};

}  // namespace

TDTypeFactory::~TDTypeFactory() = default;

// Families without an unflatten handler inherit this null result.
TDImpPtr TDTypeFactory::CreateUnflattenHandler(int16_t) const { return TDImpPtr(); }

void RegisterTypeFactory(uint16_t typeCode, TDTypeFactory* factory) {
  // Codes above 255 are refused with a report. Re-registering a code is reported but still
  // overwrites the slot.
  if (typeCode > 255) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Registering an invalid type factory");
    return;
  }
  if (gFactories[typeCode].load(std::memory_order_acquire) != nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "Reregistering a type factory");
  }
  gFactories[typeCode].store(factory, std::memory_order_release);
}

TDTypeFactory* GetTypeFactory(int32_t typeCode) {
  // Negative codes are rejected as well, since the parameter is signed.
  if (typeCode < 0 || typeCode > 255) return nullptr;
  return gFactories[static_cast<size_t>(typeCode)].load(std::memory_order_acquire);
}

TDImpPtr CreateUnflattenHandler(int16_t typeCode) {
  TDTypeFactory* factory = GetTypeFactory(typeCode);
  // Gives a null pointer when no factory is registered for the code.
  return factory != nullptr ? factory->CreateUnflattenHandler(typeCode) : TDImpPtr();
}

bool HasTypeFactory(int32_t code) { return GetTypeFactory(code) != nullptr; }

bool HasDefaultType(int32_t code) { return HasDefaultTypeGetter(code); }

void AnnounceServiceSteps(ServiceStep start, void (*stop)()) {
  gStartStep.store(start);
  gStopStep.store(stop);
}

// Only records the announcement; nothing enters gFactories until Start runs
// RegisterAnnouncedFactories.
void AnnounceTypeFactory(int32_t order, uint16_t typeCode, TDTypeFactory* factory) {
  std::lock_guard lock(AnnouncementMutex());
  Announcements().push_back({order, typeCode, factory});
}

void TDRegisterType(GlobalTypeEntry* entry, const TDR& td) {
  if (entry == nullptr) return;
  ThMutexLock lock(gRegisterMutex);
  // The first registration wins, and an entry that is already set keeps its descriptor.
  if (entry->set.load(std::memory_order_acquire)) return;
  entry->td = td;
  entry->next = gRegisteredHead;
  gRegisteredHead = entry;
  ++gRegisteredCount;
  // set is published last with release order, so a reader that sees it with acquire also sees td.
  entry->set.store(true, std::memory_order_release);
}

int32_t GetNumRegisteredTypes() {
  ThMutexLock lock(gRegisterMutex);
  return gRegisteredCount;
}

const TDR& SharedGlobalType(GlobalTypeEntry& entry, TDImpPtr (*make)()) {
  // Lock-free fast path once the entry is set.
  if (entry.set.load(std::memory_order_acquire)) return entry.td;
  // Two first callers may both build and check in a descriptor. TDRegisterType keeps only the
  // first, and the other caller returns the winner's descriptor.
  TDImpPtr fresh = make();
  // If building or checking in fails, the shared null is returned and nothing is registered.
  if (!fresh) return GNullTD();
  TDImpPtr interned = fresh->CheckIn();
  if (!interned) return GNullTD();
  TDRegisterType(&entry, TDR(interned, 1));
  return entry.set.load(std::memory_order_acquire) ? entry.td : GNullTD();
}

IServiceObject* TypeManagerService() {
  // One service object for the whole process.
  static TypeManager_Service service;
  return &service;
}

// Each hook is an atomic slot that starts as null; callers such as RaveStatusForDamage treat null
// as "not installed".
void SetTDSanityCheckProc(TDSanityCheckProc proc) { gSanityCheck.store(proc); }
TDSanityCheckProc GetTDSanityCheckProc() { return gSanityCheck.load(); }
void SetTDRaveProc(TDRaveProc proc) { gRave.store(proc); }
TDRaveProc GetTDRaveProc() { return gRave.load(); }
void SetCompleteDataSizeProc(CompleteDataSizeProc proc) { gCompleteDataSize.store(proc); }
CompleteDataSizeProc GetCompleteDataSizeProc() { return gCompleteDataSize.load(); }
void SetEventToEventTypeEnumProc(EventToEventTypeEnumProc proc) { gEventToEventType.store(proc); }
EventToEventTypeEnumProc GetEventToEventTypeEnumProc() { return gEventToEventType.load(); }
void SetFindRefObjTDRProc(FindRefObjTDRProc proc) { gFindRefObjTDR.store(proc); }
FindRefObjTDRProc GetFindRefObjTDRProc() { return gFindRefObjTDR.load(); }
void SetGDataDispatchTableFactoryProc(GDataDispatchTableFactoryProc proc) { gDispatchTableFactory.store(proc); }
GDataDispatchTableFactoryProc GetGDataDispatchTableFactoryProc() { return gDispatchTableFactory.load(); }
void SetHResultToMgErrProc(StatusMapProc proc) { gHResultToMgErr.store(proc); }
StatusMapProc GetHResultToMgErrProc() { return gHResultToMgErr.load(); }
void SetMgErrToHResultProc(StatusMapProc proc) { gMgErrToHResult.store(proc); }
StatusMapProc GetMgErrToHResultProc() { return gMgErrToHResult.load(); }
void SetOleVariantUnFlattenDataProc(OleVariantUnFlattenDataProc proc) { gOleVariantUnFlatten.store(proc); }
OleVariantUnFlattenDataProc GetOleVariantUnFlattenDataProc() { return gOleVariantUnFlatten.load(); }
void SetTDRContainsUnresolvedForDiagUDClassProc(TDRContainsUnresolvedProc proc) { gContainsUnresolved.store(proc); }
TDRContainsUnresolvedProc GetTDRContainsUnresolvedForDiagUDClassProc() { return gContainsUnresolved.load(); }
void SetTypeToShortStringProc(TypeToShortStringProc proc) { gTypeToShortString.store(proc); }
TypeToShortStringProc GetTypeToShortStringProc() { return gTypeToShortString.load(); }
void TDCoerceFromKoVariant(bool enable) { gCoerceFromKoVariant.store(enable); }
bool IsCoerceFromKoVariantEnabled() { return gCoerceFromKoVariant.load(); }
void TDEnableFlatTypeCache(bool enable) { gFlatTypeCache.store(enable); }
bool IsFlatTypeCacheEnabled() { return gFlatTypeCache.load(); }
void TDEnablePreAllocation(bool enable) { gPreAllocation.store(enable); }
bool IsPreAllocationEnabled() { return gPreAllocation.load(); }
void TDEnableRecursiveTypes(bool enable) { gRecursiveTypes.store(enable); }
bool AreRecursiveTypesEnabled() { return gRecursiveTypes.load(); }
// These last three setters have no getter here, so nothing in this code reads those slots.
void SetDestroyTDListener(DestroyTDListener listener) { gDestroyTDListener.store(listener); }
void SetGetSpecialClusterRulesProc(GetSpecialClusterRulesProc proc) { gSpecialClusterRules.store(proc); }
void SetGarbageCollectingTDs(bool enable) { gGarbageCollectingTDs.store(enable); }
