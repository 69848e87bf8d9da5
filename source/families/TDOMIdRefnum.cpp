// The handles of refnums and of their identifiers, and the host's managers with the defaults the
// library installs until the host installs its own.
#include "source/families/TDOMIdRefnum.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/DebugStream.h"
#include "source/families/TDAutoOMId.h"
#include "source/families/TDEventRegOMId.h"
#include "source/families/TDIVIOMId.h"
#include "source/families/TDTagBase.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "vellum/TDTagHandles.h"

VELLUM_DIAGNOSTIC_MODULE("TDOMIdRefnum");

namespace {

// --- the default managers ------------------------------------------------------------------------

// Names objects by their resource-name text: each text gets a number for the life of the process.
class DefaultReferenceManager final : public IReferenceManagerForVellum {
 public:
  // Numbers are 1-based indexes into texts_, so value n names texts_[n - 1] and 0 names the empty
  // text. For example, after "A" and then "B" were given numbers, value 2 gives "B". A value above
  // the count of texts handed out gives kStatusBadArgument, and the text is left as it was.
  int32_t RefnumToText(const TD& type, const void* data, std::string* text) override {
    // The value is read before the lock is taken, because it depends only on the caller's bytes. A
    // null `data` reads as 0.
    const uint64_t value = Value(type, data);
    std::lock_guard lock(mutex_);
    if (value == 0) {
      text->clear();
      return kStatusNoError;
    }
    if (value > texts_.size()) return kStatusBadArgument;
    *text = texts_[value - 1];
    return kStatusNoError;
  }
  int32_t UserDefinedRefnumToText(const TD& type, const void* data, std::string* text) override {
    return RefnumToText(type, data, text);
  }
  // Equal texts share one number for the life of the process. try_emplace offers the next free
  // number, and the vector grows only when the text is new. For example, "A", "B" and then "A"
  // again give 1, 2 and 1. The empty text maps to 0 without touching the tables.
  int32_t TextToRefnum(const TD& type, const std::string& text, void* data) override {
    uint64_t value = 0;
    if (!text.empty()) {
      std::lock_guard lock(mutex_);
      try {
        auto [at, added] = numbers_.try_emplace(text, texts_.size() + 1);
        if (added) texts_.push_back(text);
        value = at->second;
      } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
      }
    }
    // A 4-byte cookie cannot hold a number at or above 2^32, so that case reports out of numbers
    // and leaves `data` untouched. With 8 bytes the test is skipped, so the shift never reaches 64
    // bits. A type with no data size gives size 0, so it can only take the empty text.
    const size_t size = ValueBytes(type);
    if (size < sizeof value && (value >> (8 * size)) != 0) return kStatusOutOfMemory;  // out of numbers
    std::memcpy(data, &value, size);
    return kStatusNoError;
  }
  // The saved form is the text, not the number: a 32-bit length and then the bytes, with no
  // padding. Value 0 writes length 0. The status is whatever error the writer holds after both
  // writes.
  int32_t WriteRefnum(const TD& type, const void* data, KoDataWriter* writer) override {
    std::string text;
    if (const int32_t status = RefnumToText(type, data, &text); status != kStatusNoError) return status;
    writer->WriteU32(static_cast<uint32_t>(text.size()));
    writer->WriteBytes(text.data(), text.size());
    return writer->GetError();
  }
  // The length is checked against the bytes left before the string is sized from it. A length
  // running past the end marks the reader corrupt and returns that status.
  int32_t ReadRefnum(const TD& type, void* data, KoDataReader* reader) override {
    uint32_t length = 0;
    if (const int32_t status = reader->ReadU32(&length); status != kStatusNoError) return status;
    if (length > reader->BytesLeft()) {
      reader->SetError(kStatusCorruptData);
      return kStatusCorruptData;
    }
    std::string text(length, '\0');
    if (const int32_t status = reader->ReadBytes(text.data(), length); status != kStatusNoError) return status;
    // Reading interns the text in this process. The number it gets may therefore differ from the
    // writer's, and only the text carries across.
    return TextToRefnum(type, text, data);
  }
  // This matches WriteRefnum: 4 bytes of length plus the text. A null `data`, or a value that has
  // no text, counts as the empty text, giving 4.
  uint32_t FlatRefnumSize(const TD& type, const void* data, const KoDataWriter*) override {
    std::string text;
    if (data == nullptr || RefnumToText(type, data, &text) != kStatusNoError) return 4;
    return static_cast<uint32_t>(4 + text.size());
  }

 private:
  // A refnum's value takes its data size: a cookie 4 bytes, a reference 8.
  static size_t ValueBytes(const TD& type) {
    // A negative data size counts as 0, and anything over 8 is capped at 8 bytes.
    return std::min<size_t>(sizeof(uint64_t), static_cast<size_t>(std::max(type.DataSize(), 0)));
  }
  static uint64_t Value(const TD& type, const void* data) {
    uint64_t value = 0;
    if (data != nullptr) std::memcpy(&value, data, ValueBytes(type));
    return value;
  }
  // The mutex guards both tables, which stay in step: numbers_[t] == n exactly when texts_[n - 1]
  // == t.
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::unordered_map<std::string, uint64_t> numbers_;
};

// The manager is created on first use and shared by every caller, including the base-class
// defaults below.
DefaultReferenceManager& TheDefaultReferenceManager() {
  static DefaultReferenceManager manager;
  return manager;
}
// The fallback managers are plain base-class objects, so they behave as the virtual defaults
// defined in this file.
IAutomationManagerForVellum gDefaultAutomationManager;
ITDObjectManager gDefaultTDObjectManager;
IKoObjectManager gDefaultKoObjectManager;

// Each slot is null until the host installs a manager, and every getter falls back to the matching
// default while it is null.
std::atomic<IReferenceManagerForVellum*> gReferenceManager{nullptr};
std::atomic<IAutomationManagerForVellum*> gAutomationManager{nullptr};
std::atomic<ITDObjectManager*> gTDObjectManager{nullptr};
std::atomic<IKoObjectManager*> gKoObjectManager{nullptr};

// exchange returns the previous manager. A report is made only when one installed manager replaces
// another. Installing null quietly returns to the default.
template <class Manager>
void Install(std::atomic<Manager*>& slot, Manager* manager, const char* what) {
  if (slot.exchange(manager, std::memory_order_acq_rel) != nullptr && manager != nullptr)
    DebugReport(kDiagnosticModule, __LINE__, 1, std::string("Reassigning the ") + what);
}

// The result is null for an empty handle or for a descriptor that is not a refnum, so every caller
// below can test one pointer.
const TDRefnumImp* RefnumOf(const TD& handle) {
  const TDImp* imp = handle.GetImp();
  return imp != nullptr && imp->IsRefnum() != 0 ? static_cast<const TDRefnumImp*>(imp) : nullptr;
}

const TDOMIdImp* OMIdOf(const TDOMIdImpPtr& p) { return p.get(); }

// This holds the descriptor GetDataValRefTD builds once.
GlobalTypeEntry gDataValRefEntry;

}  // namespace

// --- managers ------------------------------------------------------------------------------------

IReferenceManagerForVellum::~IReferenceManagerForVellum() = default;
bool IReferenceManagerForVellum::HandlesUserDefinedRefnums() const { return false; }
int32_t IReferenceManagerForVellum::UserDefinedRefnumSize() const { return 0; }
// The kinds whose values are named by text.
bool IReferenceManagerForVellum::ServesKind(uint16_t kind) const {
  switch (static_cast<RefnumKind>(kind)) {
    case RefnumKind::Visa:
    case RefnumKind::IVI:
    case RefnumKind::UserDefinedTag:
    case RefnumKind::UserDefinedTagFlatten: return true;
    default: return false;
  }
}
// The base methods forward to the shared text table. A host subclass that overrides only some of
// them keeps the text-table behaviour for the rest.
int32_t IReferenceManagerForVellum::RefnumToText(const TD& type, const void* data, std::string* text) {
  return TheDefaultReferenceManager().RefnumToText(type, data, text);
}
// The call is virtual, so a host that overrides only RefnumToText gets user-defined refnums named
// the same way.
int32_t IReferenceManagerForVellum::UserDefinedRefnumToText(const TD& type, const void* data, std::string* text) {
  return RefnumToText(type, data, text);
}
int32_t IReferenceManagerForVellum::TextToRefnum(const TD& type, const std::string& text, void* data) {
  return TheDefaultReferenceManager().TextToRefnum(type, text, data);
}
int32_t IReferenceManagerForVellum::WriteRefnum(const TD& type, const void* data, KoDataWriter* writer) {
  return TheDefaultReferenceManager().WriteRefnum(type, data, writer);
}
int32_t IReferenceManagerForVellum::ReadRefnum(const TD& type, void* data, KoDataReader* reader) {
  return TheDefaultReferenceManager().ReadRefnum(type, data, reader);
}
uint32_t IReferenceManagerForVellum::FlatRefnumSize(const TD& type, const void* data, const KoDataWriter* writer) {
  return TheDefaultReferenceManager().FlatRefnumSize(type, data, writer);
}

void SetReferenceManager(IReferenceManagerForVellum* manager) {
  Install(gReferenceManager, manager, "reference manager");
}
// This never returns null: without a host manager it gives the text-table default.
IReferenceManagerForVellum* GetReferenceManagerForVellum() {
  IReferenceManagerForVellum* manager = gReferenceManager.load(std::memory_order_acquire);
  return manager != nullptr ? manager : &TheDefaultReferenceManager();
}

IAutomationManagerForVellum::~IAutomationManagerForVellum() = default;
// With no host automation manager, no class is reported to exist.
bool IAutomationManagerForVellum::ClassExists(const PXClassID&) { return false; }
void SetAutomationManager(IAutomationManagerForVellum* manager) {
  Install(gAutomationManager, manager, "automation manager");
}
IAutomationManagerForVellum* GetAutomationManager() {
  IAutomationManagerForVellum* manager = gAutomationManager.load(std::memory_order_acquire);
  return manager != nullptr ? manager : &gDefaultAutomationManager;
}

ITDObjectManager::~ITDObjectManager() = default;
// The number is zero when `data` is null. Otherwise it holds the first bytes of the data, up to 8;
// a 4-byte cookie fills 4 of the 8 bytes and leaves the rest zero.
int32_t ITDObjectManager::RefnumToNumber(const TD& type, const void* data, uint64_t* number) {
  *number = 0;
  if (data != nullptr) std::memcpy(number, data, std::min<size_t>(8, static_cast<size_t>(type.DataSize())));
  return kStatusNoError;
}
void SetTDObjectManager(ITDObjectManager* manager) { Install(gTDObjectManager, manager, "TD object manager"); }
ITDObjectManager* GetTDObjectManager() {
  ITDObjectManager* manager = gTDObjectManager.load(std::memory_order_acquire);
  return manager != nullptr ? manager : &gDefaultTDObjectManager;
}

IKoObjectManager::~IKoObjectManager() = default;
// With no host manager, every class counts as present in every version.
bool IKoObjectManager::ClassExistsInVersion(int16_t, uint32_t) { return true; }
void SetKoObjectManager(IKoObjectManager* manager) { Install(gKoObjectManager, manager, "Ko object manager"); }
IKoObjectManager* GetKoObjectManager() {
  IKoObjectManager* manager = gKoObjectManager.load(std::memory_order_acquire);
  return manager != nullptr ? manager : &gDefaultKoObjectManager;
}

// --- identifier handles -----------------------------------------------------------------------------

TDROMId::TDROMId(const TDOMIdImpPtr& p, int32_t take) {
  // A read handle takes only an interned identifier. A private one, or `take` of 0, leaves the
  // handle empty, so nothing reached through it can be changed in place.
  if (take != 0 && p && p->IsInterned()) imp_ = p;
}
uint16_t TDROMId::GetObjectType() const {
  return imp_ ? imp_->GetObjectType() : static_cast<uint16_t>(RefnumKind::None);
}
std::optional<OMIdClass> TDROMId::GetClass() const {
  return imp_ ? std::optional<OMIdClass>(imp_->GetClass()) : std::nullopt;
}
int32_t TDROMId::GetHashValue() const { return imp_ ? imp_->GetHashValue() : 0; }
// The copy is private, so it passes the write handle's rule that only non-interned identifiers are
// taken.
TDWOMId TDROMId::CheckOut() const { return imp_ ? TDWOMId(imp_->CloneOrCheckOut(), 1) : TDWOMId(); }

// Container and KoObj identifiers both derive from TDContainerOMIdBaseImp, so one cast serves
// both. Every other class has no element and gives an empty handle.
TDR TDROMId::GetEltTD() const {
  const TDOMIdImp* omid = OMIdOf(imp_);
  if (omid == nullptr || (omid->GetClass() != OMIdClass::Container && omid->GetClass() != OMIdClass::KoObj))
    return TDR();
  return TDR(static_cast<const TDContainerOMIdBaseImp*>(omid)->GetElt(), 1);
}

namespace {
// IO, IVI and UserDefined identifiers are reached through the IO base. Any other class, or null,
// gives null, which callers turn into an empty result or kStatusBadArgument.
const TDIOBaseOMIdImp* AsIOBase(const TDOMIdImp* omid) {
  if (omid == nullptr) return nullptr;
  switch (omid->GetClass()) {
    case OMIdClass::IO:
    case OMIdClass::IVI:
    case OMIdClass::UserDefined: return static_cast<const TDIOBaseOMIdImp*>(omid);
    default: return nullptr;
  }
}
}  // namespace

std::string TDROMId::GetClassName() const {
  const TDIOBaseOMIdImp* omid = AsIOBase(imp_.get());
  return omid != nullptr ? omid->GetClassName() : std::string();
}
TDR TDROMId::GetTagTD() const {
  const TDIOBaseOMIdImp* omid = AsIOBase(imp_.get());
  return omid != nullptr ? TDR(omid->GetTagTD(), 1) : TDR();
}
std::string TDROMId::GetTypeName() const {
  return imp_ && imp_->GetClass() == OMIdClass::UserDefined
             ? static_cast<const TDUserDefinedOMIdImp&>(*imp_).GetTypeName()
             : std::string();
}
// A default KoObjClassInfo stands for identifiers that are not KoObj.
KoObjClassInfo TDROMId::GetKoObjClassInfo() const {
  return imp_ && imp_->GetClass() == OMIdClass::KoObj ? static_cast<const TDKoObjOMIdImp&>(*imp_).info
                                                      : KoObjClassInfo();
}

namespace {
// The identifier when it is of class `Imp`, else null.
template <class Imp>
const Imp* OMIdAs(const TDOMIdImpPtr& p, OMIdClass omidClass) {
  // The class is tested before the static_cast, so a mismatch gives null rather than a wrong cast.
  return p && p->GetClass() == omidClass ? static_cast<const Imp*>(p.get()) : nullptr;
}
}  // namespace

// The result is empty when the identifier is not Auto or when the Auto identifier itself has
// nothing for `key`.
std::optional<PXClassID> TDROMId::GetGUID(AutoGUIDKey key) const {
  const auto* omid = OMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto);
  return omid != nullptr ? omid->GetGUID(static_cast<uint32_t>(key)) : std::nullopt;
}
uint16_t TDROMId::GetMajorVersion() const {
  const auto* omid = OMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto);
  return omid != nullptr ? omid->GetMajorVersion() : 0;
}
uint16_t TDROMId::GetMinorVersion() const {
  const auto* omid = OMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto);
  return omid != nullptr ? omid->GetMinorVersion() : 0;
}
bool TDROMId::IsStaticType() const {
  const auto* omid = OMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto);
  return omid != nullptr && omid->IsStaticType();
}

uint32_t TDROMId::GetNumIVISubTypes() const {
  const auto* omid = OMIdAs<TDIVIOMIdImp>(imp_, OMIdClass::IVI);
  return omid != nullptr ? static_cast<uint32_t>(omid->NumSubTypes()) : 0;
}
// The name is empty for a non-IVI identifier, or when GetSubType gives null for `index`.
std::string TDROMId::GetIVISubType(uint32_t index) const {
  const auto* omid = OMIdAs<TDIVIOMIdImp>(imp_, OMIdClass::IVI);
  const TDIVISubTypeImp* subtype = omid != nullptr ? omid->GetSubType(index) : nullptr;
  return subtype != nullptr ? subtype->GetName() : std::string();
}

uint32_t TDROMId::GetNumEventRegInfos() const {
  const auto* omid = OMIdAs<TDEventRegOMIdImp>(imp_, OMIdClass::EventReg);
  return omid != nullptr ? static_cast<uint32_t>(omid->NumInfos()) : 0;
}
// Both outputs are optional. When no entry exists for `index`, they are set to 0 and an empty
// handle, and the result is false.
bool TDROMId::GetEventRegInfo(uint32_t index, int32_t* sourceKind, TDR* type) const {
  const auto* omid = OMIdAs<TDEventRegOMIdImp>(imp_, OMIdClass::EventReg);
  const TDEventRegOMIdInfoImp* info = omid != nullptr ? omid->GetInfo(index) : nullptr;
  if (sourceKind != nullptr) *sourceKind = info != nullptr ? info->GetSourceKind() : 0;
  if (type != nullptr) *type = info != nullptr ? TDR(info->GetSubTD(), 1) : TDR();
  return info != nullptr;
}

// NewOMId gives null for a kind with no registered factory, leaving this handle empty.
TDWOMId::TDWOMId(RefnumKind kind) : imp_(NewOMId(static_cast<uint16_t>(kind))) {}
// This mirrors the read handle: only a private identifier is taken, so changes made through a
// write handle never reach an interned, shared one.
TDWOMId::TDWOMId(const TDOMIdImpPtr& p, int32_t take) {
  if (take != 0 && p && !p->IsInterned()) imp_ = p;
}
uint16_t TDWOMId::GetObjectType() const {
  return imp_ ? imp_->GetObjectType() : static_cast<uint16_t>(RefnumKind::None);
}
std::optional<OMIdClass> TDWOMId::GetClass() const {
  return imp_ ? std::optional<OMIdClass>(imp_->GetClass()) : std::nullopt;
}
// The result is the interned identifier equal to this one, which a read handle accepts. An empty
// handle stays empty.
TDROMId TDWOMId::CheckIn() const { return imp_ ? TDROMId(imp_->CheckIn(), 1) : TDROMId(); }

// An empty handle gives kStatusNullHandle; a class with no element gives kStatusBadArgument. An
// empty `element` leaves the identifier with no element. SetElt also drops the cached hash, so the
// new element counts in identity.
int32_t TDWOMId::SetEltTD(const TD& element) {
  if (!imp_) return kStatusNullHandle;
  if (imp_->GetClass() != OMIdClass::Container && imp_->GetClass() != OMIdClass::KoObj) return kStatusBadArgument;
  static_cast<TDContainerOMIdBaseImp&>(*imp_).SetElt(element.GetImpPtr());
  return kStatusNoError;
}
// SetClassName keeps at most 255 bytes. A failed allocation while copying becomes
// kStatusOutOfMemory, and the old name stays.
int32_t TDWOMId::SetClassName(const std::string& name) {
  if (!imp_) return kStatusNullHandle;
  if (AsIOBase(imp_.get()) == nullptr) return kStatusBadArgument;
  try {
    static_cast<TDIOBaseOMIdImp&>(*imp_).SetClassName(name);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}
int32_t TDWOMId::SetTagTD(const TD& tag) {
  if (!imp_) return kStatusNullHandle;
  // An empty tag is accepted and clears the tag; a non-empty descriptor that is not a tag is
  // refused.
  if (AsIOBase(imp_.get()) == nullptr || (tag && tag.IsTag() == 0)) return kStatusBadArgument;
  static_cast<TDIOBaseOMIdImp&>(*imp_).SetTagTD(tag.GetImpPtr());
  return kStatusNoError;
}
int32_t TDWOMId::SetTypeName(const std::string& name) {
  if (!imp_) return kStatusNullHandle;
  if (imp_->GetClass() != OMIdClass::UserDefined) return kStatusBadArgument;
  try {
    static_cast<TDUserDefinedOMIdImp&>(*imp_).SetTypeName(name);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}
// KeepSavableExternalClass runs after the copy, so an identifier built here equals the one a save
// and load would give back.
int32_t TDWOMId::SetKoObjClassInfo(const KoObjClassInfo& info) {
  if (!imp_) return kStatusNullHandle;
  if (imp_->GetClass() != OMIdClass::KoObj) return kStatusBadArgument;
  auto& omid = static_cast<TDKoObjOMIdImp&>(*imp_);
  try {
    omid.info = info;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  omid.KeepSavableExternalClass();
  return kStatusNoError;
}

namespace {
// The writable identifier when it is of class `Imp`; *status 42 for a null handle, 1 for another
// class.
template <class Imp>
Imp* WritableOMIdAs(const TDOMIdImpPtr& p, OMIdClass omidClass, int32_t* status) {
  *status = !p ? kStatusNullHandle : (p->GetClass() != omidClass ? kStatusBadArgument : kStatusNoError);
  return *status == kStatusNoError ? static_cast<Imp*>(p.get()) : nullptr;
}
}  // namespace

// WritableOMIdAs supplies the status: kStatusNullHandle for an empty handle and kStatusBadArgument
// for a non-Auto one. Otherwise the status is SetGUID's own.
int32_t TDWOMId::SetGUID(AutoGUIDKey key, const PXClassID& guid) {
  int32_t status = kStatusNoError;
  if (auto* omid = WritableOMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto, &status)) status = omid->SetGUID(static_cast<uint32_t>(key), guid);
  return status;
}
int32_t TDWOMId::RemoveGUID(AutoGUIDKey key) {
  int32_t status = kStatusNoError;
  // Removing stores nullopt for the key through the same setter.
  if (auto* omid = WritableOMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto, &status)) status = omid->SetGUID(static_cast<uint32_t>(key), std::nullopt);
  return status;
}
int32_t TDWOMId::SetVersions(uint16_t major, uint16_t minor) {
  int32_t status = kStatusNoError;
  // SetVersions gives no status, so once the class check passes the result is kStatusNoError.
  if (auto* omid = WritableOMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto, &status)) omid->SetVersions(major, minor);
  return status;
}
int32_t TDWOMId::SetStaticType(bool isStatic) {
  int32_t status = kStatusNoError;
  if (auto* omid = WritableOMIdAs<TDAutoOMIdImp>(imp_, OMIdClass::Auto, &status)) omid->SetStaticType(isStatic);
  return status;
}
int32_t TDWOMId::AppendIVISubType(const std::string& name) {
  int32_t status = kStatusNoError;
  if (auto* omid = WritableOMIdAs<TDIVIOMIdImp>(imp_, OMIdClass::IVI, &status)) status = omid->AppendSubType(name);
  return status;
}
int32_t TDWOMId::AppendEventRegInfo(int32_t sourceKind, const TD& type) {
  int32_t status = kStatusNoError;
  if (auto* omid = WritableOMIdAs<TDEventRegOMIdImp>(imp_, OMIdClass::EventReg, &status))
    status = omid->AppendInfo(sourceKind, type.GetImpPtr());
  return status;
}

// The result is an empty handle when the kind has no factory, or when a non-empty `element` is
// given for a kind whose class has no element (SetEltTD refuses it). For example, a Basic kind
// with an element gives empty, while the same kind without one is interned as is.
TDROMId MakeOMId(RefnumKind kind, const TD& element) {
  TDWOMId omid(kind);
  if (!omid) return TDROMId();
  if (element && omid.SetEltTD(element) != kStatusNoError) return TDROMId();
  return omid.CheckIn();
}

// --- refnum handles ---------------------------------------------------------------------------------

bool RefnumKindAdmit::Admit(const TDImp& type) { return type.IsRefnum() != 0; }
bool ContainerRefnumKindAdmit::Admit(const TDImp& type) { return type.IsContainerRef() != 0; }
bool RCRefnumKindAdmit::Admit(const TDImp& type) { return type.IsRCRefnum() != 0; }

// The new refnum is checked in at once, so a read handle holds it.
TDRRefnum::TDRRefnum(const TDROMId& omid)
    : TDRRefnum(vellum::detail::CheckInNew(NewRefnumForOMId(omid.GetOMIdImpPtr())), 1) {}

uint16_t TDRRefnum::GetRefnumKind() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr ? refnum->GetRefnumKind() : static_cast<uint16_t>(RefnumKind::None);
}
// A read refnum's identifier is handed to TDROMId as is, and that constructor keeps it only when
// it is interned.
TDROMId TDRRefnum::GetOMId() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr ? TDROMId(refnum->GetOMId(), 1) : TDROMId();
}

// Unlike the read version, the new refnum stays private and can still be changed through this
// handle.
TDWRefnum::TDWRefnum(const TDWOMId& omid) : TDWRefnum(NewRefnumForOMId(omid.GetOMIdImpPtr()), 1) {}

uint16_t TDWRefnum::GetRefnumKind() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr ? refnum->GetRefnumKind() : static_cast<uint16_t>(RefnumKind::None);
}
// A writable refnum may hold a private identifier, which TDROMId would refuse. CheckIn yields the
// equal interned one instead.
TDROMId TDWRefnum::GetOMId() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  if (refnum == nullptr || !refnum->GetOMId()) return TDROMId();
  return TDROMId(refnum->GetOMId()->CheckIn(), 1);
}

namespace {

// The user data of an RC refnum move into the tag descriptor of the identifier it is given, which
// then holds them for every refnum of that identifier; a tag that has user data of its own keeps
// them. Either way the refnum's own go. *omid becomes the identifier to take: a private copy
// with the new tag, or the one given. 2 when memory runs out, nothing changed.
int32_t MoveUserDataIntoTag(TDRCRefnumImp& refnum, TDOMIdImpPtr* omid) {
  // The refnum keeps its user data when it has none, when the identifier has no IO base, or when
  // there is no tag, because each of these returns before AdoptUserData.
  const KoVariant* local = refnum.GetUserData();
  const TDIOBaseOMIdImp* io = AsIOBase(omid->get());
  if (local == nullptr || io == nullptr || !io->GetTagTD()) return kStatusNoError;
  // The tag's own user data win; the refnum's are dropped below after the report.
  if (TDRTagBase(io->GetTagTD(), 1).GetUserData() != nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "User Data on OMId's TagTD will supercede Refnum's local User Data!");
  } else {
    // Each failure returns before *omid is assigned, so on kStatusOutOfMemory the caller's
    // identifier and the refnum's user data are as they were. The copy of the identifier is
    // private and holds the interned tag carrying the user data.
    TDWTagBase tag(io->GetTagTD()->CloneOrCheckOut(), 1);
    if (!tag || tag.SetUserData(local) != kStatusNoError) return kStatusOutOfMemory;
    const TDR interned = tag.CheckIn();
    TDOMIdImpPtr copy = (*omid)->CloneOrCheckOut();
    if (!interned || !copy) return kStatusOutOfMemory;
    static_cast<TDIOBaseOMIdImp&>(*copy).SetTagTD(interned.GetImpPtr());
    *omid = copy;
  }
  // This is reached from both branches: in one the data have moved into the tag, in the other the
  // tag's data override them.
  refnum.AdoptUserData(KoVariantPtr());
  return kStatusNoError;
}

}  // namespace

// An empty handle, a non-refnum or an empty identifier gives kStatusNullHandle. The cast drops
// const because this handle is the writable one.
int32_t TDWRefnum::SetOMId(const TDROMId& omid) {
  auto* refnum = const_cast<TDRefnumImp*>(RefnumOf(*this));
  if (refnum == nullptr || !omid) return kStatusNullHandle;
  // A refnum's class stands for one kind, so an identifier of another kind never fits it.
  if (omid.GetObjectType() != static_cast<uint16_t>(refnum->ClassKind())) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Can't replace an OMId with one of a different refnum kind.");
    return kStatusBadArgument;
  }
  // For an RC refnum this may be replaced by a private copy whose tag now carries the refnum's
  // user data.
  TDOMIdImpPtr taken = omid.GetOMIdImpPtr();
  if (refnum->IsRCRefnum() != 0) {
    if (const int32_t status = MoveUserDataIntoTag(static_cast<TDRCRefnumImp&>(*refnum), &taken);
        status != kStatusNoError)
      return status;
  }
  refnum->SetOMIdImp(taken);
  return kStatusNoError;
}

TDRContainerRefnum::TDRContainerRefnum(RefnumKind kind, const TD& element)
    : TDRContainerRefnum(TDRRefnum(MakeOMId(kind, element)).GetImpPtr(), 1) {}

// An empty handle or a non-refnum counts as not external.
bool TDRContainerRefnum::IsExternal() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr && refnum->IsExternal();
}
bool TDWContainerRefnum::IsExternal() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr && refnum->IsExternal();
}
// Only data-value references take the flag; other refnums give kStatusBadArgument and stay
// unchanged.
int32_t TDWContainerRefnum::SetExternal(bool external) {
  auto* refnum = const_cast<TDRefnumImp*>(RefnumOf(*this));
  if (refnum == nullptr) return kStatusNullHandle;
  if (refnum->IsDataValueRef() == 0) return kStatusBadArgument;
  refnum->SetExternal(external);
  return kStatusNoError;
}

// The read version hands on the element as stored.
TDR TDRContainerRefnum::GetSubTD() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  return refnum != nullptr ? TDR(refnum->GetSubTD(), 1) : TDR();
}
TDR TDWContainerRefnum::GetSubTD() const {
  const TDRefnumImp* refnum = RefnumOf(*this);
  // An identifier being built may hold no element yet.
  return refnum != nullptr && refnum->GetSubTD() ? TDR(refnum->GetSubTD()->CheckIn(), 1) : TDR();
}

namespace {

// CheckIn yields the interned tag equal to the stored one. An empty handle, a missing identifier,
// an identifier without an IO base, or a missing tag gives an empty handle.
TDR TagOfRefnum(const TD& handle) {
  const TDRefnumImp* refnum = RefnumOf(handle);
  if (refnum == nullptr || !refnum->GetOMId()) return TDR();
  const TDIOBaseOMIdImp* omid = AsIOBase(refnum->GetOMId().get());
  if (omid == nullptr || !omid->GetTagTD()) return TDR();
  return TDR(omid->GetTagTD()->CheckIn(), 1);
}

// The host installs these hooks. Each one stays null until then, and CallHook reports while it is
// null.
std::atomic<RCRefnumComparisonFunc> gComparisonFunc{nullptr};
std::atomic<RCRefnumWidenFunc> gWidenFunc{nullptr};
std::atomic<RCRefnumUserDataErrorFunc> gUserDataErrorFunc{nullptr};
std::atomic<GetEmbeddedDataTypeFunc> gGetEmbeddedFunc{nullptr};
std::atomic<HasEmbeddedDataTypeFunc> gHasEmbeddedFunc{nullptr};
std::atomic<SetEmbeddedDataTypeFunc> gSetEmbeddedFunc{nullptr};

template <class Func>
void InstallHook(std::atomic<Func>& slot, Func func, const char* what) {
  // A report is made only when one installed hook replaces another; installing null clears the
  // hook quietly.
  if (slot.exchange(func) != nullptr && func != nullptr)
    DebugReport(kDiagnosticModule, __LINE__, 2, std::string("Redefining ") + what);
}

// Calls the installed function, or reports that none is.
template <class Func, class... Args>
int32_t CallHook(const std::atomic<Func>& slot, const char* missing, const TD& refnum, Args... args) {
  // An empty handle is refused before the hook is looked up. A missing hook is reported and gives
  // kStatusBadArgument; otherwise the hook's own status is returned.
  if (!refnum) return kStatusNullHandle;
  const Func func = slot.load();
  if (func == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 2, missing);
    return kStatusBadArgument;
  }
  return func(refnum, args...);
}

constexpr const char* kNoHas = "TDRCRefnumImp::HasEmbeddedDataType proc not set!";
constexpr const char* kNoGet = "TDRCRefnumImp::GetEmbeddedDataType proc not set!";
constexpr const char* kNoSet = "TDRCRefnumImp::SetEmbeddedDataType proc not set!";

}  // namespace

namespace {

const TDRCRefnumImp* RCRefnumOf(const TD& handle) {
  const TDImp* imp = handle.GetImp();
  return imp != nullptr && imp->IsRCRefnum() != 0 ? static_cast<const TDRCRefnumImp*>(imp) : nullptr;
}

const KoVariant* UserDataOf(const TD& handle) {
  const TDRCRefnumImp* refnum = RCRefnumOf(handle);
  return refnum != nullptr ? refnum->GetUserData() : nullptr;
}

// `copy` is reset first, so it is empty on every failure path. A null `copy` gives
// kStatusBadArgument and a non-RC handle gives kStatusNullHandle. A failed CopyUserData is passed
// to the installed error hook, if any, before its status is returned.
int32_t CopyUserDataOf(const TD& handle, KoVariantPtr* copy) {
  if (copy == nullptr) return kStatusBadArgument;
  copy->reset();
  const TDRCRefnumImp* refnum = RCRefnumOf(handle);
  if (refnum == nullptr) return kStatusNullHandle;
  const int32_t status = CopyUserData(refnum->GetUserData(), copy);
  if (status != kStatusNoError) {
    if (const RCRefnumUserDataErrorFunc tell = gUserDataErrorFunc.load(); tell != nullptr) tell(handle, status);
  }
  return status;
}

}  // namespace

const KoVariant* TDRRCRefnum::GetUserData() const { return UserDataOf(*this); }
const KoVariant* TDWRCRefnum::GetUserData() const { return UserDataOf(*this); }
int32_t TDRRCRefnum::GetUserDataCopy(KoVariantPtr* copy) const { return CopyUserDataOf(*this, copy); }
int32_t TDWRCRefnum::GetUserDataCopy(KoVariantPtr* copy) const { return CopyUserDataOf(*this, copy); }

// The refnum's SetUserData decides the status; an empty or non-RC handle gives kStatusNullHandle.
int32_t TDWRCRefnum::SetUserData(const KoVariant* userData) {
  auto* refnum = const_cast<TDRCRefnumImp*>(RCRefnumOf(*this));
  return refnum != nullptr ? refnum->SetUserData(userData) : kStatusNullHandle;
}

TDR TDRRCRefnum::GetTagTD() const { return TagOfRefnum(*this); }
TDR TDWRCRefnum::GetTagTD() const { return TagOfRefnum(*this); }

// Embedded data types are handled only through the host's hooks; without them each call reports
// and gives kStatusBadArgument.
int32_t TDRRCRefnum::HasEmbeddedDataType(int32_t* has) const { return CallHook(gHasEmbeddedFunc, kNoHas, *this, has); }
int32_t TDRRCRefnum::GetEmbeddedDataType(TDR* type) const { return CallHook(gGetEmbeddedFunc, kNoGet, *this, type); }
int32_t TDWRCRefnum::HasEmbeddedDataType(int32_t* has) const { return CallHook(gHasEmbeddedFunc, kNoHas, *this, has); }
int32_t TDWRCRefnum::GetEmbeddedDataType(TDR* type) const { return CallHook(gGetEmbeddedFunc, kNoGet, *this, type); }
int32_t TDWRCRefnum::SetEmbeddedDataType(const TDR& type) {
  return CallHook(gSetEmbeddedFunc, kNoSet, *this, type);
}

// The comparison, widen and user-data-error functions are stored here and given back by the
// getters. Of the three, only the user-data-error function is called in this file, by
// CopyUserDataOf.
void TDRRCRefnum::SetComparisonFunc(RCRefnumComparisonFunc func) {
  InstallHook(gComparisonFunc, func, "comparison function in TDRRCRefnum::SetComparisonFunc");
}
RCRefnumComparisonFunc TDRRCRefnum::GetComparisonFunc() { return gComparisonFunc.load(); }
void TDRRCRefnum::SetWidenFunc(RCRefnumWidenFunc func) {
  InstallHook(gWidenFunc, func, "widen function in TDRRCRefnum::SetWidenFunc");
}
RCRefnumWidenFunc TDRRCRefnum::GetWidenFunc() { return gWidenFunc.load(); }
void TDRRCRefnum::SetGetUserDataErrorFunc(RCRefnumUserDataErrorFunc func) {
  InstallHook(gUserDataErrorFunc, func, "user data error function in TDRRCRefnum::SetGetUserDataErrorFunc");
}
RCRefnumUserDataErrorFunc TDRRCRefnum::GetGetUserDataErrorFunc() { return gUserDataErrorFunc.load(); }
void TDWRCRefnum::SetGetEmbeddedDataTypeFunc(GetEmbeddedDataTypeFunc func) {
  InstallHook(gGetEmbeddedFunc, func, "TDWRCRefnum::SetGetEmbeddedDataTypeFunc");
}
void TDWRCRefnum::SetHasEmbeddedDataTypeFunc(HasEmbeddedDataTypeFunc func) {
  InstallHook(gHasEmbeddedFunc, func, "TDWRCRefnum::SetHasEmbeddedDataTypeFunc");
}
void TDWRCRefnum::SetSetEmbeddedDataTypeFunc(SetEmbeddedDataTypeFunc func) {
  InstallHook(gSetEmbeddedFunc, func, "TDWRCRefnum::SetSetEmbeddedDataTypeFunc");
}

// A refnum whose identifier has no IO base gives kStatusNullHandle, the same as an empty handle. A
// non-empty `tag` that is not a tag gives kStatusBadArgument.
int32_t TDWRCRefnum::SetTagTD(const TDR& tag) {
  auto* refnum = const_cast<TDRefnumImp*>(RefnumOf(*this));
  if (refnum == nullptr || AsIOBase(refnum->GetOMId().get()) == nullptr) return kStatusNullHandle;
  if (tag && tag.IsTag() == 0) return kStatusBadArgument;
  // The identifier may be shared by other refnums: change a copy.
  TDOMIdImpPtr omid = refnum->GetOMId()->IsInterned() ? refnum->GetOMId()->CloneOrCheckOut() : refnum->GetOMId();
  // When cloning fails, the refnum keeps its old identifier.
  if (!omid) return kStatusOutOfMemory;
  static_cast<TDIOBaseOMIdImp&>(*omid).SetTagTD(tag.GetImpPtr());
  // The refnum now holds a private identifier, which a read handle accepts only after CheckIn.
  refnum->SetOMIdImp(omid);
  return kStatusNoError;
}

// An empty tag handle clears the tag through the same path.
int32_t TDWRCRefnum::RemoveTagTD() { return SetTagTD(TDR()); }

// SharedGlobalType builds the descriptor once in gDataValRefEntry. It is a data-value refnum of a
// Float64 element, named "Data Value Refnum" (17 bytes). A failed name gives a null type, and so
// does a refnum that could not be made.
const TDR& GetDataValRefTD() {
  return SharedGlobalType(gDataValRefEntry, [] {
    const TDROMId omid = MakeOMId(RefnumKind::DataValue, MakeDefaultTDRForTypeCode(static_cast<int32_t>(TypeCode::Float64)));
    TDImpPtr type = NewRefnumForOMId(omid.GetOMIdImpPtr());
    if (type) {
      TDNameImpPtr name = TDNameImp::Make(reinterpret_cast<const uint8_t*>("Data Value Refnum"), 17);
      if (!name) return TDImpPtr();
      type->SetNameImpPtr(name);
    }
    return type;
  });
}
