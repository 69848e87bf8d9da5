// Refnum descriptors: identity, saved records, layout, flattened data, copy and conversion, the
// type comparison, the factory tables and the code's factory that reads the kind.
#include "source/families/TDRefnum.h"

#include <array>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

#include "runtime/DebugStream.h"
#include "runtime/PXStrings.h"
#include "source/families/TDTagBase.h"
#include "source/model/TypeManager.h"
#include "source/streams/KoCMutate.h"

// Diagnostics from this file go through kDiagnosticModule: Refuse, KindText's debug print, the
// factory table's warnings and the conversion reports all pass it to DebugReport.
VELLUM_DIAGNOSTIC_MODULE("TDRefnum");

namespace {

// Type strings of versions before this one know kind 32 as the queue kind.
constexpr uint32_t kDataValueKindVersion = 0x08208003;
// The data-value refnum's external byte entered the record in this version.
constexpr uint32_t kDataValueExternalVersion = 0x11002195;
// Refnum data before this version held four bytes that meant nothing.
constexpr uint32_t kRefnumCookieVersion = 0x06002000;
// Tag-style IO refnums flatten through the reference manager from 6.0.2 on.
constexpr uint32_t kTagRefnumDataVersion = 0x06020000;
// The pointer width assumed when no target platform is given, as with ValueSize(nullptr); RC
// refnum values then take 8 bytes each in memory.
constexpr int32_t kPointerSize = 8;

// The last version that cannot hold a record of each newer kind.
struct KindIntroduction {
  // The kind this entry restricts.
  RefnumKind kind;
  // Writing at this version or any earlier one is refused. For example, a PythonSession refnum is
  // refused at 0x17008000 and accepted at 0x17008001.
  uint32_t lastVersionWithout;
};
// FlattenTDPartsForSaving checks every entry, so the order of entries does not matter.
constexpr KindIntroduction kIntroductions[] = {
    {RefnumKind::PythonObject, 0x21008000},
    {RefnumKind::MATLABSession, 0x20008000},
    {RefnumKind::PythonSession, 0x17008000},
    {RefnumKind::FerrelFile, 0x08008005},
};

// Whether a record of an RC refnum carries its user data.
bool RCRefnumCarriesUserData(uint32_t version) {
  // Three rules must all hold. Take 0x08510000: it is at least 0x08508003, it lies outside the gap
  // [0x08512000, 0x08602021) and it is not 0x09002000, so user data is written. 0x08550000 falls
  // inside the gap and 0x09002000 is excluded by itself, so neither carries user data.
  return version >= 0x08508003 && !(version >= 0x08512000 && version < 0x08602021) && version != 0x09002000;
}

// The array is indexed by refnum kind. A nullptr entry has no name of its own, and KindText shows
// it as plain "refnum".
constexpr const char* kKindNames[kRefnumKindLimit] = {
    "generic refnum", "datalog refnum", "byte stream refnum", "device refnum", "occurrence refnum",
    "TCP network connection refnum", nullptr, "automation refnum", "Ko object refnum", "menu refnum",
    nullptr, "ORRIN refnum", nullptr, "pelion refnum", "Visa refnum", "IVI refnum",
    "UDP network connection refnum", "notifier refnum", "queue refnum", "Irda network connection refnum",
    "user defined refnum", "user defined tag refnum", nullptr, "event registration refnum", nullptr,
    "user event refnum", nullptr, "callback refnum", nullptr, "user defined tag flatten refnum", nullptr,
    "BlueTooth network connection refnum", "Data Value refnum", "FIFO refnum", "ferrel file refnum",
    "python session refnum", "TLS configuration refnum", "MATLAB session refnum", "python class refnum",
    "refnum"};

// The table lives in a function-local static, so Registration constructors that run during static
// initialisation always find it built.
std::array<TDRefnumFactory*, kRefnumKindLimit>& Factories() {
  static std::array<TDRefnumFactory*, kRefnumKindLimit> factories{};
  return factories;
}
// This mutex guards every read and write of the factory table. It is defined before the
// Registration objects below, so it is in place before they register.
std::mutex gFactoriesMutex;

template <class Imp>
struct Registration {
  // Each registration owns its factory, and the table stores only a pointer to it. The factory
  // must therefore live as long as the program.
  KindRefnumFactory<Imp> factory;
  // A throwaway Imp is built only to learn its kind, which then becomes the slot in the table.
  Registration() { RegisterRefnumFactory(static_cast<uint16_t>(Imp().ClassKind()), &factory); }
};

Registration<TDGenericRefnumImp> gGeneric;
Registration<TDDataLogRefnumImp> gDataLog;
Registration<TDByteStreamRefnumImp> gByteStream;
Registration<TDDeviceRefnumImp> gDevice;
Registration<TDOccurrenceRefnumImp> gOccurrence;
Registration<TDTCPNetConnRefnumImp> gTCPNetConn;
Registration<TDAutoRefnumImp> gAuto;
Registration<TDKoObjRefnumImp> gKoObj;
Registration<TDMenuRefnumImp> gMenu;
Registration<TDOrrinRefnumImp> gOrrin;
Registration<TDPelionRefnumImp> gPelion;
Registration<TDVisaRefnumImp> gVisa;
Registration<TDIVIRefnumImp> gIVI;
Registration<TDUDPNetConnRefnumImp> gUDPNetConn;
Registration<TDNotifierRefnumImp> gNotifier;
Registration<TDQueueRefnumImp> gQueue;
Registration<TDIrdaNetConnRefnumImp> gIrdaNetConn;
Registration<TDUserDefinedRefnumImp> gUserDefined;
Registration<TDUserDefinedTagRefnumImp> gUserDefinedTag;
Registration<TDEventRegRefnumImp> gEventReg;
Registration<TDUserEventRefnumImp> gUserEvent;
Registration<TDCallbackRefnumImp> gCallback;
Registration<TDUserDefinedTagFlattenRefnumImp> gUserDefinedTagFlatten;
Registration<TDBlueToothRefnumImp> gBlueTooth;
Registration<TDDataValueRefnumImp> gDataValue;
Registration<TDFIFORefnumImp> gFIFO;
Registration<TDFerrelFileRefnumImp> gFerrelFile;
Registration<TDPythonSessionRefnumImp> gPythonSession;
Registration<TDTLSNetworkConfigRefnumImp> gTLSNetworkConfig;
Registration<TDMATLABSessionRefnumImp> gMATLABSession;
Registration<TDPythonObjectRefnumImp> gPythonObject;

// The code's factory: reads the kind and asks that kind's factory for the class.
class RefnumsFactory final : public TDTypeFactory {
 public:
  // The descriptor's kind comes first in the record. With no reader, the kind stays Generic, and
  // that kind's factory builds the object.
  TDImpPtr CreateTD(TDDataReader* reader, uint16_t, int32_t* status) const override {
    uint16_t kind = static_cast<uint16_t>(RefnumKind::Generic);
    if (reader != nullptr && reader->ReadU16(&kind) != kStatusNoError) {
      *status = reader->GetError();
      return TDImpPtr();
    }
    // A kind without a factory is damage; no object for a known kind is memory running out.
    const bool known = HasRefnumFactory(kind);
    // Creation runs only after the kind has been read. The kind's identifier and the rest of the
    // record are left for ConstructTD on the returned object.
    TDImpPtr type = NewRefnumOfKind(kind);
    if (!type) {
      *status = known ? kStatusOutOfMemory : kStatusCorruptData;
      // The status goes onto the reader as well, so a caller reading further sees the failure.
      if (reader != nullptr) reader->SetError(*status);
      return type;
    }
    *status = kStatusNoError;
    return type;
  }
};
// This is the one instance of the code's factory. gAnnounced below hands its address to the type
// system.
RefnumsFactory gRefnumsFactory;

const bool gAnnounced = [] {
  // The lambda runs once during static initialisation. It registers the refnum factory under
  // TypeCode::Refnum, and gAnnounced only records that the call was made.
  AnnounceTypeFactory(46, static_cast<uint16_t>(TypeCode::Refnum), &gRefnumsFactory);
  return true;
}();

// This returns null both for a null pointer and for a descriptor that is not a refnum. Callers can
// then test a single pointer.
const TDRefnumImp* AsRefnum(const TDImp* type) {
  return type != nullptr && type->IsRefnum() != 0 ? static_cast<const TDRefnumImp*>(type) : nullptr;
}

// These are the 8-byte destinations of CopyDataConvertCore: 64-bit integers and pointers.
bool IsWideNumber(int16_t code) {
  return code == static_cast<int16_t>(TypeCode::Int64) || code == static_cast<int16_t>(TypeCode::UInt64) ||
         code == static_cast<int16_t>(TypeCode::Ptr);
}
// These are the 4-byte integer destinations, which accept only cookie refnums.
bool IsNarrowNumber(int16_t code) {
  return code == static_cast<int16_t>(TypeCode::Int32) || code == static_cast<int16_t>(TypeCode::UInt32);
}

// A value of `size` bytes (4 or 8) as a number.
uint64_t ReadValue(const void* data, int32_t size) {
  // A null source reads as zero, so a conversion from missing data writes 0.
  if (data == nullptr) return 0;
  // Any size other than 4 is read as 8 bytes, and WriteValue below makes the same split.
  if (size == 4) {
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    return value;
  }
  uint64_t value = 0;
  std::memcpy(&value, data, 8);
  return value;
}

void WriteValue(void* data, int32_t size, uint64_t value) {
  if (size == 4) {
    // Narrowing keeps the low 32 bits. An 8-byte reference written into a 4-byte slot loses its
    // high half.
    const auto narrow = static_cast<uint32_t>(value);
    std::memcpy(data, &narrow, 4);
  } else {
    std::memcpy(data, &value, 8);
  }
}

// A handle on a descriptor for the host's managers, which may see writable ones too.
TD SelfHandle(const TDImp* self) { return TD(TDImpPtr(const_cast<TDImp*>(self)), 1); }

// Refuse reports at level 3 and returns kStatusBadArgument, so a refusal fits in one return
// statement.
int32_t Refuse(const char* text) {
  DebugReport(kDiagnosticModule, __LINE__, 3, text);
  return kStatusBadArgument;
}

}  // namespace

// --- factories ---------------------------------------------------------------------------------

TDRefnumFactory::~TDRefnumFactory() = default;

void RegisterRefnumFactory(uint16_t kind, TDRefnumFactory* factory) {
  // An out-of-range kind would index past the table, so it is reported and dropped.
  if (kind >= kRefnumKindLimit) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Registering an invalid refnum factory");
    return;
  }
  std::lock_guard lock(gFactoriesMutex);
  // A second registration for a kind replaces the first. It is only reported, not refused.
  if (Factories()[kind] != nullptr) DebugReport(kDiagnosticModule, __LINE__, 1, "Reregistering a refnum factory");
  Factories()[kind] = factory;
}

bool HasRefnumFactory(uint16_t kind) {
  // Range is checked before the lock is taken, so a bad kind never locks or touches the table.
  if (kind >= kRefnumKindLimit) return false;
  std::lock_guard lock(gFactoriesMutex);
  return Factories()[kind] != nullptr;
}

TDImpPtr NewRefnumOfKind(uint16_t kind) {
  TDRefnumFactory* factory = nullptr;
  // The lock covers only the lookup, so Create runs with the table unlocked.
  if (kind < kRefnumKindLimit) {
    std::lock_guard lock(gFactoriesMutex);
    factory = Factories()[kind];
  }
  if (factory == nullptr) {
    (VELLUM_DEBUG(2) << "TDWRefnum(): for omid kind " << kind << " is unimplemented").Process();
    return TDImpPtr();
  }
  return factory->Create();
}

TDImpPtr NewRefnumForOMId(const TDOMIdImpPtr& omid) {
  if (!omid) return TDImpPtr();
  // The refnum's kind is taken from the identifier's object type.
  TDImpPtr type = NewRefnumOfKind(omid->GetObjectType());
  // An identifier whose object type has no factory yields no refnum.
  if (!type) return type;
  // A private identifier stays its maker's to change: the refnum takes a copy.
  TDOMIdImpPtr own = omid->IsInterned() ? omid : omid->CloneOrCheckOut();
  if (!own) return TDImpPtr();
  // The cast relies on every registered factory producing a TDRefnumImp.
  static_cast<TDRefnumImp&>(*type).SetOMIdImp(own);
  return type;
}

// --- identity ----------------------------------------------------------------------------------

int32_t TDRefnumImp::ComputeHashValue() const {
  // The sum is taken in unsigned arithmetic so it wraps instead of overflowing. The identifier's
  // hash is added in, and an external refnum adds 1 more.
  uint32_t hash = static_cast<uint32_t>(TDImp::ComputeHashValue());
  if (omid_) hash += static_cast<uint32_t>(omid_->GetHashValue());
  if (external_) hash += 1;
  return static_cast<int32_t>(hash);
}

int32_t TDRefnumImp::IsSameAs(const TDImp& other) const {
  // The typeid test makes refnums of different classes unequal even when the base test passes.
  // TDRCRefnumImp::IsSameAs depends on this.
  if (TDImp::IsSameAs(other) == 0 || typeid(*this) != typeid(other)) return 0;
  const auto& theirs = static_cast<const TDRefnumImp&>(other);
  if (external_ != theirs.external_ || GetContext() != theirs.GetContext()) return 0;
  // The same identifier object, or no identifier on either side, counts as equal. If only one side
  // has an identifier, the next line returns 0.
  if (omid_.get() == theirs.omid_.get()) return 1;
  return omid_ && theirs.omid_ && omid_->IsSameAs(*theirs.omid_) != 0 ? 1 : 0;
}

int32_t TDRefnumImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  // The base members are copied first. The refnum's own members follow only if that copy
  // succeeded.
  return status != kStatusNoError ? status : CopyOwnMembersInto(static_cast<TDRefnumImp&>(*target), false);
}

int32_t TDRefnumImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : CopyOwnMembersInto(static_cast<TDRefnumImp&>(*target), true);
}

int32_t TDRefnumImp::CopyOwnMembersInto(TDRefnumImp& copy, bool checkIn) const {
  // The external flag and the context are always copied. The identifier is copied only when there
  // is one.
  copy.external_ = external_;
  copy.SetContext(GetContext());
  if (!omid_) return kStatusNoError;
  // A check-in takes the identifier's checked-in form, while a clone or check-out takes a private
  // copy for the new descriptor.
  copy.omid_ = checkIn ? omid_->CheckIn() : omid_->CloneOrCheckOut();
  // The copy's hash is cleared because it now holds a different identifier object.
  copy.ClearHashValid();
  // A null result from the identifier's copy is reported as running out of memory.
  return copy.omid_ ? kStatusNoError : kStatusOutOfMemory;
}

void TDRefnumImp::SetOMIdImp(const TDOMIdImpPtr& omid) {
  omid_ = omid;
  // The hash includes the identifier, so changing the identifier makes any cached hash stale.
  ClearHashValid();
}

void TDRefnumImp::SetContext(const KoContext* context) {
  // The context is stored atomically with release order, so threads that load it see a context
  // that was fully set up.
  context_.store(context, std::memory_order_release);
  ClearHashValid();
}

const TDImpPtr& TDRefnumImp::GetSubTD() const {
  // Only container and Ko-object identifiers carry an element type. Every other class gives the
  // shared null pointer.
  if (omid_ && (omid_->GetClass() == OMIdClass::Container || omid_->GetClass() == OMIdClass::KoObj))
    return static_cast<const TDContainerOMIdBaseImp&>(*omid_).GetElt();
  return GNullImpPtr();
}

void TDRefnumImp::ComputeNesting(uint32_t* depth, uint32_t* count) const {
  uint32_t deepest = 0;
  uint64_t total = 1;
  if (omid_) {
    struct Tally {
      uint32_t deepest;
      uint64_t total;
    } tally{0, 1};
    // ForEachTD takes a plain function and a context pointer, so the running maximum and total
    // travel in a local struct.
    omid_->ForEachTD(
        [](const TDImpPtr& type, void* context) {
          auto* t = static_cast<Tally*>(context);
          t->deepest = std::max(t->deepest, type->NestingDepth());
          // The total is 64-bit so the sum cannot overflow. For example, element types of depth 2
          // and 3 with expanded counts 4 and 5 give deepest 3 and total 1+4+5=10, which this
          // method reports as depth 4 and count 10.
          t->total += type->ExpandedCount();
        },
        &tally);
    deepest = tally.deepest;
    total = tally.total;
  }
  *depth = deepest + 1;
  *count = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

int32_t TDRefnumImp::CompareForSorting(const TDImp* other) const {
  const TDRefnumImp* theirs = AsRefnum(other);
  // A non-refnum or null descriptor sorts as equal here, so the caller's own ordering decides.
  if (theirs == nullptr) return 0;
  // The order goes by kind first. Identifiers decide next, but only when both sides have one. Then
  // a non-external refnum sorts before an external one, and last the context pointers are
  // compared.
  const int32_t kinds = static_cast<int32_t>(GetRefnumKind()) - static_cast<int32_t>(theirs->GetRefnumKind());
  if (kinds != 0) return kinds;
  if (omid_ && theirs->omid_) {
    if (const int32_t order = omid_->CompareForSorting(*theirs->omid_); order != 0) return order;
  }
  if (external_ != theirs->external_) return external_ ? 1 : -1;
  const KoContext* mine = GetContext();
  const KoContext* other_context = theirs->GetContext();
  if (mine == other_context) return 0;
  // std::less gives a total order on pointers that do not point into the same object, which plain
  // < does not promise.
  return std::less<const KoContext*>()(mine, other_context) ? -1 : 1;
}

const char* TDRefnumImp::KindText() const {
  const auto kind = static_cast<uint16_t>(ClassKind());
  // A Tallis refnum is named as such whatever its kind.
  if (IsTallisRef() != 0) return "Tallis refnum";
  return kind < kRefnumKindLimit && kKindNames[kind] != nullptr ? kKindNames[kind] : "refnum";
}

void TDRefnumImp::PrintDebugStr(const uint8_t* prefix) const {
  DebugReport(kDiagnosticModule, __LINE__, 0, PrefixText(prefix) + "type = " + KindText());
  // The kind is printed first, then the base fields, then the identifier, all under the same
  // prefix.
  TDImp::PrintDebugStr(prefix);
  if (omid_) omid_->PrintDebugStr(prefix);
}

// --- saved records -------------------------------------------------------------------------------

int32_t TDRefnumImp::FlattenTDForSaving(TDDataWriter* writer, int32_t* index) const {
  if (writer == nullptr) return kStatusNullHandle;
  // A descriptor already in the save table is written only once. Later references reuse its index.
  if (const int32_t found = writer->GetSaveTableIndex(this); found >= 0) {
    if (index != nullptr) *index = found;
    return kStatusNoError;
  }
  if (omid_) {
    struct Save {
      TDDataWriter* writer;
      int32_t status;
    } save{writer, kStatusNoError};
    // Every type the identifier holds is saved ahead of this record. After the first failure the
    // remaining types are skipped, and that failure is returned.
    omid_->ForEachTD(
        [](const TDImpPtr& type, void* context) {
          auto* s = static_cast<Save*>(context);
          uint32_t ignored = 0;
          if (s->status == kStatusNoError) s->status = SaveTDRecord(type.get(), s->writer, &ignored);
        },
        &save);
    if (save.status != kStatusNoError) return save.status;
  }
  return TDImp::FlattenTDForSaving(writer, index);
}

int32_t TDRefnumImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  // The record's layout is: kind, then the identifier's parts, then (for data-value refnums from
  // kDataValueExternalVersion on) the external byte. ConstructTD reads the same layout after the
  // factory has read the kind.
  const uint32_t version = writer->GetVersion();
  uint16_t kind = GetRefnumKind();
  for (const KindIntroduction& introduction : kIntroductions) {
    // A kind that an older version cannot read fails the whole save. The failure is recorded on
    // the writer as well.
    if (kind == static_cast<uint16_t>(introduction.kind) && version <= introduction.lastVersionWithout) {
      DebugReport(kDiagnosticModule, __LINE__, 2, "Writing type that did not exist in previous version");
      writer->SetError(kStatusNullHandle);
      return kStatusNullHandle;
    }
  }
  // For example, a data-value refnum written at 0x08200000 is written with the queue kind, because
  // that version reads kind 32 as the queue kind.
  if (kind == static_cast<uint16_t>(RefnumKind::DataValue) && version < kDataValueKindVersion)
    kind = static_cast<uint16_t>(RefnumKind::Queue);
  writer->WriteU16(kind);
  if (omid_) {
    if (const int32_t status = omid_->FlattenParts(writer); status != kStatusNoError) return status;
  }
  // This test uses ClassKind rather than the possibly rewritten kind, so the byte follows the real
  // class.
  if (ClassKind() == RefnumKind::DataValue && version >= kDataValueExternalVersion) writer->WriteU8(external_ ? 1 : 0);
  return writer->GetError();
}

int32_t TDRefnumImp::ConstructTD(TDDataReader* reader) {
  // The factory read the kind and made this class; the kind's identifier reads the rest.
  const auto kind = static_cast<uint16_t>(ClassKind());
  // A refnum of kind None reads no identifier from the record.
  if (kind != static_cast<uint16_t>(RefnumKind::None)) {
    TDOMIdImpPtr omid = NewOMId(kind);
    if (!omid) {
      reader->SetError(kStatusOutOfMemory);
      return kStatusOutOfMemory;
    }
    if (const int32_t status = omid->UnFlattenParts(reader); status != kStatusNoError) {
      // A status already on the reader is kept, so the first error is the one reported.
      if (reader->GetError() == kStatusNoError) reader->SetError(status);
      return status;
    }
    SetOMIdImp(omid);
  }
  if (ClassKind() == RefnumKind::DataValue && reader->GetVersion() >= kDataValueExternalVersion) {
    uint8_t external = 0;
    if (const int32_t status = reader->ReadU8(&external); status != kStatusNoError) return status;
    // Any nonzero byte means external.
    SetExternal(external != 0);
  }
  // The context comes from the reader, so a refnum read from a record belongs to the reader's
  // context.
  SetContext(reader->GetContext());
  return reader->GetError();
}

// Refnum records are never cached in flat form, so there are no indices to turn back into
// descriptors.
int32_t TDRefnumImp::ConvertTDIndicesToTDImpPtrs(FlatDataCacheHelper*) const { return FlatDataCacheHelper::kUncacheable; }

int32_t TDRCRefnumImp::FlattenTDPartsForSaving(TDDataWriter* writer) const {
  if (const int32_t status = TDRefnumImp::FlattenTDPartsForSaving(writer); status != kStatusNoError) return status;
  // User data follows the base parts only in versions that RCRefnumCarriesUserData accepts. The
  // read side checks the same test at the same point.
  if (RCRefnumCarriesUserData(writer->GetVersion())) return WriteUserData(writer, GetUserData());
  return writer->GetError();
}

int32_t TDRCRefnumImp::ConstructTD(TDDataReader* reader) {
  if (const int32_t status = TDRefnumImp::ConstructTD(reader); status != kStatusNoError) return status;
  if (RCRefnumCarriesUserData(reader->GetVersion())) {
    KoVariantPtr userData;
    // On a failed read, the partial user data is discarded, and the refnum keeps whatever it held
    // before.
    if (const int32_t status = ReadUserData(reader, "refnum", &userData); status != kStatusNoError) return status;
    AdoptUserData(std::move(userData));
  }
  return reader->GetError();
}

// --- user data -------------------------------------------------------------------------------------

int32_t TDRCRefnumImp::SetUserData(const KoVariant* userData) {
  KoVariantPtr copy;
  // The refnum keeps its own copy, so the caller keeps ownership of `userData`.
  if (const int32_t status = CopyUserData(userData, &copy); status != kStatusNoError) return status;
  AdoptUserData(std::move(copy));
  return kStatusNoError;
}

void TDRCRefnumImp::AdoptUserData(KoVariantPtr userData) {
  // Empty user data is stored as none, so empty and absent are stored alike.
  if (userData != nullptr && userData->IsEmpty()) userData.reset();
  userData_ = std::move(userData);
  ClearHashValid();
}

int32_t TDRCRefnumImp::ComputeHashValue() const {
  // The user-data hash is added in unsigned arithmetic, so the sum wraps.
  return static_cast<int32_t>(static_cast<uint32_t>(TDRefnumImp::ComputeHashValue()) + HashUserData(GetUserData()));
}

int32_t TDRCRefnumImp::IsSameAs(const TDImp& other) const {
  // The refnum's test has made sure that `other` is of this very class.
  if (TDRefnumImp::IsSameAs(other) == 0) return 0;
  return IsSameUserData(GetUserData(), static_cast<const TDRCRefnumImp&>(other).GetUserData()) ? 1 : 0;
}

int32_t TDRCRefnumImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDRefnumImp::MemberCloneOrCheckOut(target);
  // The copy gets its own copy of the user data through SetUserData, and any failure of that copy
  // is returned.
  return status != kStatusNoError ? status : static_cast<TDRCRefnumImp&>(*target).SetUserData(GetUserData());
}

int32_t TDRCRefnumImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDRefnumImp::MemberCheckIn(target);
  return status != kStatusNoError ? status : static_cast<TDRCRefnumImp&>(*target).SetUserData(GetUserData());
}

int32_t TDRCRefnumImp::CompareForSorting(const TDImp* other) const {
  if (const int32_t order = TDRefnumImp::CompareForSorting(other); order != 0) return order;
  // After a tie in the base order, user data break the tie only when the other descriptor is also
  // an RC refnum.
  if (other == nullptr || other->IsRCRefnum() == 0) return 0;
  return CompareUserData(GetUserData(), static_cast<const TDRCRefnumImp*>(other)->GetUserData());
}

int32_t TDRCRefnumImp::CmpTD(const TDImp* source, int32_t flags, int32_t bitsSoFar) const {
  const int32_t result = TDRefnumImp::CmpTD(source, flags, bitsSoFar);
  // The base result stands for a non-RC source and for equal user data. Only a real difference in
  // user data adds bits.
  if (source == nullptr || source->IsRCRefnum() == 0) return result;
  const auto& theirs = static_cast<const TDRCRefnumImp&>(*source);
  if (IsSameUserData(GetUserData(), theirs.GetUserData())) return result;
  // An exact comparison that keeps the links sees any difference; otherwise the host, which knows
  // what its user data mean, decides.
  if ((flags & (kCmpFlagCompareNames | kCmpFlagDropLinksIfAny)) == kCmpFlagCompareNames)
    return result | kCmpNeedsConversion;
  const RCRefnumComparisonFunc compare = TDRRCRefnum::GetComparisonFunc();
  if (compare == nullptr) return result | kCmpNeedsConversion;
  // The host sees identifiers only as interned ones; a refnum being built may hold a private one.
  const auto interned = [](const TDOMIdImpPtr& omid) {
    // The second argument of TDROMId is passed as 1.
    return TDROMId(omid && !omid->IsInterned() ? omid->CheckIn() : omid, 1);
  };
  int32_t bits = 0;
  if (compare(interned(GetOMId()), interned(theirs.GetOMId()), GetUserData(), theirs.GetUserData(), GetContext(),
              theirs.GetContext(), &bits) != kStatusNoError)
    return result | kCmpIncompatible;
  return result | bits;
}

// --- layout and data -------------------------------------------------------------------------------

int32_t TDRefnumImp::ValueSize(ITargetPlatformAlignment*) const { return 4; }

// An RC refnum holds a reference as wide as a pointer on the target, or 8 bytes with no platform
// given.
int32_t TDRCRefnumImp::ValueSize(ITargetPlatformAlignment* platform) const {
  return platform != nullptr ? platform->PointerSize() : kPointerSize;
}

int32_t TDUDRefnumImp::ValueSize(ITargetPlatformAlignment* platform) const {
  // For example, a target with 4-byte pointers gets 8 bytes when the manager handles user-defined
  // refnums at size 8, and 4 bytes otherwise.
  if (platform == nullptr) return 8;
  IReferenceManagerForVellum* manager = GetReferenceManagerForVellum();
  if (manager->HandlesUserDefinedRefnums() && manager->UserDefinedRefnumSize() == 8) return 8;
  return platform->PointerSize();
}

// The data size of a refnum is the same as its value size.
int32_t TDRefnumImp::DataSizeCore(ITargetPlatformAlignment* platform) const { return ValueSize(platform); }

// A plain refnum flattens to a 4-byte cookie.
uint32_t TDRefnumImp::FlatDataSize(KoDataWriter*, const void*) const { return 4; }

void TDRefnumImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  const auto* values = static_cast<const uint8_t*>(data);
  // Values lie back to back at a stride of 4, and each one is written as a 32-bit number.
  for (int32_t i = 0; i < count; ++i) writer->WriteU32(static_cast<uint32_t>(ReadValue(values + 4 * i, 4)));
}

void TDRefnumImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  auto* values = static_cast<uint8_t*>(data);
  // Older data still hold four bytes per value. They are read to keep the stream aligned, and then
  // stored as 0.
  const bool meaningful = reader->GetVersion() >= kRefnumCookieVersion;
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    uint32_t cookie = 0;
    reader->ReadU32(&cookie);
    // With null data the bytes are only read and dropped. The loop stops at the first reader
    // error.
    if (values != nullptr) WriteValue(values + 4 * i, 4, meaningful ? cookie : 0);
  }
}

namespace {
bool FlattensThroughManager(const TDRCRefnumImp& type, uint32_t version) {
  // All three must hold: the kind is tag-style, the refnum is an IO refnum, and the version is
  // kTagRefnumDataVersion or later.
  return type.IsRefnumTag() != 0 && type.IsIORefnum() != 0 && version >= kTagRefnumDataVersion;
}
}  // namespace

uint32_t TDRCRefnumImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  // Without a writer, or for data the manager does not flatten, each value takes the 4 bytes that
  // WriteFlatData writes.
  if (writer == nullptr || !FlattensThroughManager(*this, writer->GetVersion())) return 4;
  return GetReferenceManagerForVellum()->FlatRefnumSize(SelfHandle(this), data,
                                                        writer);
}

void TDRCRefnumImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // The in-memory stride is the size with no platform given, 8 for RC refnums, whatever the
  // target.
  const int32_t size = ValueSize(nullptr);
  if (!FlattensThroughManager(*this, writer->GetVersion())) {
    // In this form each value is written as 4 zero bytes, so the reference itself is not stored.
    for (int32_t i = 0; i < count; ++i) writer->WriteU32(0);
    return;
  }
  const TD self = SelfHandle(this);
  const auto* values = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    const int32_t status = GetReferenceManagerForVellum()->WriteRefnum(self, values + size * i, writer);
    // A manager failure goes onto the writer unless an earlier error is already there, and that
    // error ends the loop.
    if (status != kStatusNoError && writer->GetError() == kStatusNoError) writer->SetError(status);
  }
}

void TDRCRefnumImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  const int32_t size = ValueSize(nullptr);
  auto* values = static_cast<uint8_t*>(data);
  if (!FlattensThroughManager(*this, reader->GetVersion())) {
    for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
      uint32_t ignored = 0;
      reader->ReadU32(&ignored);
      // The old form still takes 4 bytes per value from the stream, but the whole in-memory value
      // (size bytes) is cleared.
      if (values != nullptr) WriteValue(values + size * i, size, 0);
    }
    return;
  }
  const TD self = SelfHandle(this);
  uint64_t scratch = 0;
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    // With null data each value is read into scratch, which is large enough for 8 bytes, so the
    // stream still advances.
    void* target = values != nullptr ? static_cast<void*>(values + size * i) : &scratch;
    const int32_t status = GetReferenceManagerForVellum()->ReadRefnum(self, target, reader);
    if (status != kStatusNoError && reader->GetError() == kStatusNoError) reader->SetError(status);
  }
}

int32_t TDRefnumImp::CopyData(const void* src, void* dst, int32_t, const KoContext*) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // This is a plain copy of one value at the size with no platform given. The count and context
  // arguments are not used.
  MoveBlock(src, dst, static_cast<size_t>(ValueSize(nullptr)));
  return kStatusNoError;
}

// --- conversion ----------------------------------------------------------------------------------

int32_t TDRefnumImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t) const {
  if (dst == nullptr || dstData == nullptr) return kStatusBadArgument;
  const TDRefnumImp* dstRefnum = AsRefnum(dst);
  const uint16_t dstKind = dstRefnum != nullptr ? dstRefnum->GetRefnumKind() : 0;
  const uint16_t srcKind = GetRefnumKind();
  const int16_t dstCode = dst->GetTypeCode();
  const bool tagStyle = IsRefnumTag() != 0;
  const bool toText = dst->IsStringOnly() != 0 || dst->IsTag() != 0;
  // A kind mismatch is allowed only for a generic source (kind 0), a tag-style refnum going to
  // text, or a number destination. For example, a queue refnum going to a notifier refnum is
  // reported and refused.
  if (dstKind != srcKind && srcKind != 0 && !(tagStyle && toText) && !IsNarrowNumber(dstCode) &&
      !IsWideNumber(dstCode)) {
    std::ostringstream text;
    text << "CopyDataConvert refkind=" << std::hex << dstKind << std::dec << ", refkindSrc=" << srcKind;
    DebugReport(kDiagnosticModule, __LINE__, 3, text.str());
    return kStatusBadArgument;
  }
  const int32_t srcSize = ValueSize(nullptr);
  // A tag-style refnum becomes text through the reference manager. User-defined kinds use the
  // manager's own text call when it handles them.
  if (toText && tagStyle) {
    IReferenceManagerForVellum* manager = GetReferenceManagerForVellum();
    const TD self = SelfHandle(this);
    std::string text;
    const int32_t status = manager->HandlesUserDefinedRefnums() && IsAnyUserDefinedRefKind() != 0
                               ? manager->UserDefinedRefnumToText(self, src, &text)
                               : manager->RefnumToText(self, src, &text);
    if (status != kStatusNoError) return status;
    return StringUtils::ToLStr(text, static_cast<LStrHandle*>(dstData));
  }
  if (dstRefnum != nullptr) {
    const bool bothUserDefined = IsAnyUserDefinedRefKind() != 0 && dstRefnum->IsAnyUserDefinedRefKind() != 0;
    const bool bothRC = IsRCRefnum() != 0 && dstRefnum->IsRCRefnum() != 0;
    // The value is read at the source size and written at the destination size. For example, an
    // 8-byte reference written into a 4-byte slot keeps only its low 32 bits.
    if ((bothUserDefined && GetReferenceManagerForVellum()->HandlesUserDefinedRefnums()) || bothRC) {
      WriteValue(dstData, dstRefnum->ValueSize(nullptr), ReadValue(src, srcSize));
      return kStatusNoError;
    }
    // Two cookie refnums copy their 4 bytes unchanged.
    if (IsRCRefnum() == 0 && dstRefnum->IsRCRefnum() == 0) {
      WriteValue(dstData, 4, ReadValue(src, 4));
      return kStatusNoError;
    }
    return Refuse("A refnum that holds a reference and one that holds a cookie do not convert into each other");
  }
  if (IsNarrowNumber(dstCode)) {
    // Only a cookie converts to a 32-bit integer, and it converts as its 4 bytes.
    if (IsRCRefnum() != 0) return Refuse("A refnum that holds a reference does not convert into a 32-bit number");
    WriteValue(dstData, 4, ReadValue(src, 4));
    return kStatusNoError;
  }
  if (IsWideNumber(dstCode)) {
    // A user-defined refnum gets its number from the object manager rather than from its raw
    // bytes.
    if (IsUserDefinedRef() != 0) {
      uint64_t number = 0;
      const TD self = SelfHandle(this);
      if (const int32_t status = GetTDObjectManager()->RefnumToNumber(self, src, &number); status != kStatusNoError)
        return status;
      WriteValue(dstData, 8, number);
      return kStatusNoError;
    }
    if (IsOrrinRef() != 0) {
      // An Orrin refnum's raw value is zero-extended into the 8-byte destination. A 4-byte cookie
      // of 7 becomes 7.
      WriteValue(dstData, 8, ReadValue(src, srcSize));
      return kStatusNoError;
    }
  }
  // Every other pairing is reported with both type codes and refused.
  ReportConversionCodes(kDiagnosticModule, __LINE__, dst, *this);
  return kStatusBadArgument;
}

// --- type comparison -------------------------------------------------------------------------------

int32_t TDRefnumImp::CmpTD(const TDImp* source, int32_t, int32_t) const {
  // A tag-style refnum and a string type never match outright. They always need conversion.
  if (IsRefnumTag() != 0 && (source->IsStringOnly() != 0 || source->IsSubStringOnly() != 0))
    return kCmpNeedsConversion;
  const TDRefnumImp* theirs = AsRefnum(source);
  // Any source that is not a refnum is incompatible.
  if (theirs == nullptr) return kCmpIncompatible;
  const uint16_t mine = GetRefnumKind();
  const uint16_t other = theirs->GetRefnumKind();
  if (mine != other) {
    if (IsRefnumTag() == 0 && theirs->IsRefnumTag() == 0) {
      constexpr uint16_t kNoKind30 = 30;
      // A mismatch involving kind 30 is never bridged by the generic rule below.
      if (mine == kNoKind30 || other == kNoKind30) return kCmpIncompatible;
      const auto genericMeets = [](const TDRefnumImp& refnum) {
        // The generic kind fails to meet a data-log refnum only when that refnum's DefinedType(0)
        // is zero.
        return !(refnum.IsDataLogRef() != 0 && refnum.DefinedType(0) == 0);
      };
      // The generic kind meets another non-tag kind as a minor difference, in either direction.
      // Tag kinds never get this relief.
      if (mine == 0 && genericMeets(*theirs)) return kCmpMinor;
      if (other == 0 && genericMeets(*this)) return kCmpMinor;
    }
    return kCmpRefnumKindsDiffer;
  }
  // The same kind: the identifiers decide; container kinds compare their elements.
  if (omid_.get() == theirs->omid_.get() || (omid_ && theirs->omid_ && omid_->IsSameAs(*theirs->omid_) != 0))
    return 0;
  const TDImpPtr& element = GetSubTD();
  const TDImpPtr& theirElement = theirs->GetSubTD();
  if (element && theirElement && IsContainerRef() != 0) {
    // For container kinds, a difference in the element types is reported together with the refnum
    // kind-difference bit. Equal elements give 0.
    const int32_t bits = element->CmpTD(theirElement.get(), 0, 0);
    return bits != 0 ? (bits | kCmpRefnumKindsDiffer) : 0;
  }
  return kCmpRefnumKindsDiffer;
}

// --- predicates computed from the kind ----------------------------------------------------------------

int32_t TDRefnumImp::IsRefnumWithSubType() const {
  // These are the kinds whose refnum carries an element type of its own. IsContainerRef counts all
  // of them.
  switch (ClassKind()) {
    case RefnumKind::DataValue:
    case RefnumKind::FIFO:
    case RefnumKind::Notifier:
    case RefnumKind::Queue:
    case RefnumKind::UserEvent: return 1;
    default: return 0;
  }
}

int32_t TDRefnumImp::IsContainerRef() const {
  // The data-log and Ko-object kinds count as containers in addition to the kinds with a sub-type.
  switch (ClassKind()) {
    case RefnumKind::DataLog:
    case RefnumKind::KoObj: return 1;
    default: return IsRefnumWithSubType();
  }
}

int32_t TDRefnumImp::IsRefnumTag() const {
  // These are the tag-style kinds. They go to text through the reference manager, need conversion
  // against strings and are never bridged by the generic kind.
  switch (ClassKind()) {
    case RefnumKind::Visa:
    case RefnumKind::IVI:
    case RefnumKind::UserDefinedTag:
    case RefnumKind::UserDefinedTagFlatten: return 1;
    default: return 0;
  }
}

// A data-log refnum of a file of records: one that holds a record type.
int32_t TDRefnumImp::IsDataLogFileRefType() const {
  // The element type here comes from the identifier, through GetSubTD.
  return ClassKind() == RefnumKind::DataLog && GetSubTD() ? 1 : 0;
}
