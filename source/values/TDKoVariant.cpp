// The variant descriptor: its identity (the context), its compatibility with every kind, and
// its data, one owned KoVariant* per datum, copied, converted, ordered and flattened.
#include "source/values/TDKoVariant.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/BinData.h"
#include "runtime/DebugStream.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXApp.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/streams/TDDataStreams.h"
#include "source/values/KoVariant.h"
#include "vellum/KoVariantExports.h"
#include "vellum/TDFlags.h"
#include "vellum/TypeManagerHooks.h"

// Names the diagnostic module for this file; DebugReport and VELLUM_DEBUG below report through
// kDiagnosticModule.
VELLUM_DIAGNOSTIC_MODULE("TDKoVariant");

namespace {

// This is the slot width DataSizeCore answers when no target platform is given, because each datum
// is a single KoVariant pointer.
constexpr int32_t kPointerSize = 8;
// Streams before this version hold no variant content: each datum is four zero words.
constexpr uint32_t kVariantDataVersion = 0x06002055;
// Old streams get kOldVariantWords zero 32-bit words per datum from WriteFlatData: 4 × 4 = 16
// bytes, which is the kOldVariantBytes that FlatDataSize reports for them.
constexpr int32_t kOldVariantWords = 4;
constexpr uint32_t kOldVariantBytes = 16;
// What FlatDataSize answers without data to measure.
constexpr uint32_t kSizeWithoutData = 8;
// What a variant's object costs, as the deflations report it.
constexpr int32_t kVariantBytes = 48;
// CopyDataConvertDestOverride masks the copy flags with this, clearing bits 0x20 and 0x40, before
// passing them on as looseMatch. The unmasked flags still go on as copyFlags.
constexpr int32_t kCopyFlagLooseBitsOff = ~0x60;

EmptyTypeFactory<TDKoVariantImp> gKoVariantFactory;

// Runs once during static initialisation. It announces the factory under the variant type code and
// registers GetKoVariantTD as that code's default type getter; the bool exists only to run the
// lambda.
const bool gAnnounced = [] {
  AnnounceTypeFactory(52, static_cast<uint16_t>(TypeCode::KoVariant), &gKoVariantFactory);
  RegisterDefaultTypeGetter(static_cast<int32_t>(TypeCode::KoVariant), &GetKoVariantTD);
  return true;
}();

KoVariant* LoadSlot(const void* data) { return Load<KoVariant*>(data); }
void StoreSlot(void* data, KoVariant* variant) { Store(data, variant); }

// A slot inside data need not be aligned (data are packed unless the host sets an alignment):
// the slot functions work on a copy of its pointer, which then goes back.
template <class Operation>
int32_t WithSlot(void* data, Operation&& operation) {
  // The operation works on an aligned local copy. Whatever it leaves there (the same variant, a
  // new one or null) is written back to the slot, even when the status is an error.
  KoVariant* variant = LoadSlot(data);
  const int32_t status = operation(&variant);
  StoreSlot(data, variant);
  return status;
}

// Releasing and then nulling means a repeated call finds null and does nothing, which keeps the
// rule that a null slot is the empty variant.
void ReleaseSlot(void* data) {
  if (KoVariant* variant = LoadSlot(data)) variant->Release();
  StoreSlot(data, nullptr);
}

// A null type also gives null, so callers only need to test the result.
const TDKoVariantImp* AsKoVariant(const TDImp* type) {
  return type != nullptr && type->IsKoVariant() != 0 ? static_cast<const TDKoVariantImp*>(type) : nullptr;
}

// A descriptor the caller holds, as a handle for the variant's operations.
TDR Held(const TDImp* type) { return TDR(TDImpPtr(const_cast<TDImp*>(type)), 1); }

// A slot filled here gives its variant back when the variant ends up empty.
void DropIfEmpty(void* slot) {
  // Keeps the rule that an empty variant is stored as a null slot. Callers use it only on variants
  // they created themselves, so a caller's own variant is never released here.
  const KoVariant* variant = LoadSlot(slot);
  if (variant != nullptr && variant->IsEmpty()) ReleaseSlot(slot);
}

// Streams read and written with `writer`'s version and byte order, counting instead of writing.
uint32_t MeasuredFlatSize(KoDataWriter* writer, const KoVariant* variant) {
  // PreflightOutputBuf only counts bytes, so flattening into it yields the flat size without
  // writing anything anywhere.
  PreflightOutputBuf counter;
  // Without a writer, a temporary one uses the application's current version, so the count matches
  // what a current stream would hold.
  if (writer == nullptr) {
    KoDataWriter own(&counter, PXApp::Instance().GetVersion(), nullptr, 0);
    KoVariantFlatten(variant, &own);
    return static_cast<uint32_t>(counter.GetBytesWritten());
  }
  // The writer's buffer is swapped for the counter and restored afterwards, so the measurement
  // uses the same version and byte order as the real write.
  OutputBuf* const real = writer->SwapOutputBuf(&counter);
  KoVariantFlatten(variant, writer);
  writer->SwapOutputBuf(real);
  return static_cast<uint32_t>(counter.GetBytesWritten());
}

}  // namespace

// --- the slot functions ------------------------------------------------------------------------

int32_t ConvertGDataToKoVariantEx(void* data, const TDR& type, KoVariant** slot, int32_t looseMatch, int32_t copyFlags,
                                  const KoContext* context) {
  // A null slot pointer is refused. A null *slot is allowed: it means the variant is created here.
  if (slot == nullptr) return kStatusBadArgument;
  const bool created = *slot == nullptr;
  // A fresh variant is made only when the slot held none; an existing variant is overwritten in
  // place by SetContents.
  if (created && (*slot = KoVariant::Create()) == nullptr) return kStatusOutOfMemory;
  const int32_t status = (*slot)->SetContents(data, type, 0, 0, 0, looseMatch, copyFlags, context);
  // Runs whatever the status, so a variant made here that ended up empty never stays in the
  // caller's slot.
  if (created) DropIfEmpty(slot);
  return status;
}

int32_t ConvertKoVariantToGData(const KoVariant* v, void* data, const TDR& type, int32_t copyFlags) {
  // A null source reads as a local empty variant, so converting null gives the destination
  // whatever an empty variant converts to.
  const KoVariant empty;
  const int32_t status = (v != nullptr ? *v : empty).GetContents(data, type, 0, 0, copyFlags);
  // When the destination is itself a variant slot, an empty result is stored as null to keep that
  // slot's rule.
  if (data != nullptr && type.IsKoVariant() != 0) DropIfEmpty(data);
  // On failure the destination is reset to its type's default so no partly converted data remains.
  // The reset's own status is ignored; the conversion status is returned.
  if (status != kStatusNoError && data != nullptr && !type.IsNull()) (void)type.ResetToDefaultData(data);
  return status;
}

int32_t KoVariantUnFlatten(KoDataReader* reader, KoVariant** slot, int32_t flags) {
  if (reader == nullptr) return kStatusBadArgument;
  KoVariant* scratch = nullptr;
  // With a null slot the datum is still read, into a scratch variant released at the end, so the
  // reader moves past it.
  KoVariant** into = slot != nullptr ? slot : &scratch;
  const bool created = *into == nullptr;
  // The error is also set on the reader, so loops that stop on reader errors end here.
  if (created && (*into = KoVariant::Create()) == nullptr) {
    reader->SetError(kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  const int32_t status = (*into)->UnFlatten(reader, flags);
  // The status is copied onto the reader whatever its value, so the next read in a loop sees any
  // failure.
  reader->SetError(status);
  if (created) DropIfEmpty(into);
  // If scratch held an empty variant, DropIfEmpty has already released it and nulled scratch, so
  // each scratch variant is released once.
  if (scratch != nullptr) scratch->Release();
  return status;
}

// --- the descriptor ----------------------------------------------------------------------------

TDImpPtr TDKoVariantImp::NewInstance() const { return MakeCounted<TDKoVariantImp>(); }

// Two variant descriptors are the same only when the base comparison agrees and both hold the same
// context pointer. A non-variant is never the same.
int32_t TDKoVariantImp::IsSameAs(const TDImp& other) const {
  if (this == &other) return 1;
  const TDKoVariantImp* that = AsKoVariant(&other);
  return that != nullptr && TDImp::IsSameAs(other) != 0 && GetContext() == that->GetContext() ? 1 : 0;
}

// After a successful base clone or check-out, the target is given this descriptor's context.
int32_t TDKoVariantImp::MemberCloneOrCheckOut(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCloneOrCheckOut(target);
  if (status == kStatusNoError) static_cast<TDKoVariantImp&>(*target).SetContext(GetContext());
  return status;
}

int32_t TDKoVariantImp::MemberCheckIn(TDImpPtr& target) const {
  const int32_t status = TDImp::MemberCheckIn(target);
  if (status == kStatusNoError) static_cast<TDKoVariantImp&>(*target).SetContext(GetContext());
  return status;
}

// The context is taken from the reader even when the base read failed.
int32_t TDKoVariantImp::ConstructTD(TDDataReader* reader) {
  const int32_t status = TDImp::ConstructTD(reader);
  SetContext(reader->GetContext());
  return status;
}

// IsSameAs and CompareForSorting depend on the context, so each change marks the cached hash
// invalid.
void TDKoVariantImp::SetContext(const KoContext* context) {
  context_.store(context, std::memory_order_release);
  ClearHashValid();
}

void TDKoVariantImp::PrintDebugStr(const uint8_t* prefix) const {
  const std::string text = PrefixText(prefix);
  DebugReport(kDiagnosticModule, __LINE__, 0, text + "type = Ko variant");
  (VELLUM_DEBUG(0) << text << "\tcontext = ").Append(static_cast<const void*>(GetContext())).Process();
  TDImp::PrintDebugStr(prefix);
}

// Another variant descriptor matches exactly, whatever its context. Any other source only
// converts: it is reported as needing conversion when kCmpFlagReportLoss is set, and as
// incompatible otherwise.
int32_t TDKoVariantImp::CmpTD(const TDImp* source, int32_t flags, int32_t) const {
  if (AsKoVariant(source) != nullptr) return 0;
  return (flags & kCmpFlagReportLoss) != 0 ? kCmpNeedsConversion : kCmpIncompatible;
}

// Returning false leaves the answer to the normal comparison. That happens for a variant
// destination, and for any destination when missing units are not ignored and coercion from
// variants is off.
bool TDKoVariantImp::CmpTDOverride(const TDImp* destination, int32_t flags, int32_t& result) const {
  if (AsKoVariant(destination) != nullptr) return false;
  if ((flags & kCmpFlagIgnoreMissingUnits) == 0 && !IsCoerceFromKoVariantEnabled()) return false;
  result = (flags & kCmpFlagReportLoss) != 0 ? (kCmpMayLoseInformation | kCmpNeedsConversion) : kCmpIncompatible;
  return true;
}

// Orders by context address through std::less, which gives a total order even for unrelated
// pointers. Non-variants and equal contexts sort equal.
int32_t TDKoVariantImp::CompareForSorting(const TDImp* other) const {
  const TDKoVariantImp* that = AsKoVariant(other);
  if (that == nullptr || GetContext() == that->GetContext()) return 0;
  return std::less<const KoContext*>()(GetContext(), that->GetContext()) ? -1 : 1;
}

int32_t TDKoVariantImp::DataSizeCore(ITargetPlatformAlignment* platform) const {
  return platform != nullptr ? platform->PointerSize() : kPointerSize;
}

// A null slot is valid, since it is the empty variant; a non-null variant must pass its own IsSane
// check.
int32_t TDKoVariantImp::VerifyData(const void* data, const KoContext*) const {
  if (data == nullptr) return kStatusBadArgument;
  const KoVariant* variant = LoadSlot(data);
  return variant == nullptr || variant->IsSane() ? kStatusNoError : kStatusBadArgument;
}

int32_t TDKoVariantImp::InflateDefData(void* data, int32_t onlyIfEmpty, int32_t, int32_t) const {
  if (data == nullptr) return kStatusBadArgument;
  // With onlyIfEmpty set, an existing variant is kept. Without it the slot is nulled without
  // releasing what it held, unlike ResetToDefaultData.
  if (onlyIfEmpty == 0 || LoadSlot(data) == nullptr) StoreSlot(data, nullptr);
  return kStatusNoError;
}

int32_t TDKoVariantImp::ResetToDefaultData(void* data) const {
  if (data == nullptr) return kStatusBadArgument;
  ReleaseSlot(data);
  return kStatusNoError;
}

int32_t TDKoVariantImp::DeflateData(void* data, void* end, int32_t, const HandleAllocationInterface&) const {
  // Returns the bytes freed: 0 for null data, data not before end, or a null slot; otherwise
  // kVariantBytes for the released variant.
  if (data == nullptr || !std::less<const void*>()(data, end) || LoadSlot(data) == nullptr) return 0;
  ReleaseSlot(data);
  return kVariantBytes;
}

int32_t TDKoVariantImp::CopyData(const void* src, void* dst, int32_t flags, const KoContext* context) const {
  if (src == nullptr || dst == nullptr) return kStatusBadArgument;
  // The destination's current variant goes to KoVariantCopyWithContext through the slot, which may
  // reuse, replace or null it. WithSlot writes the result back.
  return WithSlot(dst, [&](KoVariant** slot) { return KoVariantCopyWithContext(LoadSlot(src), slot, context, flags); });
}

bool TDKoVariantImp::CopyDataConvertDestOverride(const TDImp* srcType, const void* src, void* dstData, int32_t flags,
                                                 int32_t& status) const {
  // A variant source returns false so the plain variant copy applies. Any other source becomes the
  // destination variant's contents under this descriptor's context, and true tells the caller that
  // status holds the result.
  if (AsKoVariant(srcType) != nullptr) return false;
  status = WithSlot(dstData, [&](KoVariant** slot) {
    return ConvertGDataToKoVariantEx(const_cast<void*>(src), Held(srcType), slot, flags & kCopyFlagLooseBitsOff, flags,
                                     GetContext());
  });
  return true;
}

int32_t TDKoVariantImp::CopyDataConvertCore(const TDImp* dst, const void* src, void* dstData, int32_t flags) const {
  if (src == nullptr || dstData == nullptr || dst == nullptr) return kStatusBadArgument;
  // Variant to variant copies under the destination descriptor's context, not the source's. Any
  // other kind receives the variant's contents through ConvertKoVariantToGData.
  if (const TDKoVariantImp* variant = AsKoVariant(dst)) {
    return WithSlot(dstData, [&](KoVariant** slot) {
      return KoVariantCopyWithContext(LoadSlot(src), slot, variant->GetContext(), flags);
    });
  }
  return ConvertKoVariantToGData(LoadSlot(src), dstData, Held(dst), flags);
}

DataOrder TDKoVariantImp::OrderData(const void* a, const void* b, const DataOrderOptions& options) const {
  const KoVariant* first = LoadSlot(a);
  const KoVariant* second = LoadSlot(b);
  if (first != nullptr && second != nullptr)
    return {KoVariant::Compare(*first, *second, false, options.variantOption, options.bytewise)};
  // No shared empty variant: it would hold a descriptor past the service's stop.
  const KoVariant empty;
  // A null slot compares as a local empty variant, so a null slot and a present variant compare as
  // the empty variant and that one would.
  return {KoVariant::Compare(first != nullptr ? *first : empty, second != nullptr ? *second : empty, false,
                             options.variantOption, options.bytewise)};
}

// --- flattened data ----------------------------------------------------------------------------

uint32_t TDKoVariantImp::FlatDataSize(KoDataWriter* writer, const void* data) const {
  // Checked before data: an old-version writer always gets 16 bytes per datum, data or not.
  // Otherwise null data gives 8, and real data is measured by flattening into a counter.
  if (writer != nullptr && writer->GetVersion() < kVariantDataVersion) return kOldVariantBytes;
  if (data == nullptr) return kSizeWithoutData;
  return MeasuredFlatSize(writer, LoadSlot(data));
}

void TDKoVariantImp::WriteFlatData(KoDataWriter* writer, const void* data, int32_t count) const {
  // A positive count with null data sets the error, which stops the loop before any slot is read.
  if (count > 0 && data == nullptr) writer->SetError(kStatusBadArgument);
  const auto* slots = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count && writer->GetError() == kStatusNoError; ++i) {
    // The version is checked for each datum; older streams get four zero words and lose the
    // variant content.
    if (writer->GetVersion() < kVariantDataVersion) {
      for (int32_t k = 0; k < kOldVariantWords; ++k) writer->WriteI32(0);
    } else {
      KoVariantFlatten(LoadSlot(slots + static_cast<size_t>(i) * sizeof(KoVariant*)), writer);
    }
  }
}

void TDKoVariantImp::ReadFlatData(KoDataReader* reader, void* data, int32_t count) const {
  auto* slots = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i < count && reader->GetError() == kStatusNoError; ++i) {
    // With null data each datum is still consumed from the stream, into this zeroed scratch slot,
    // and released afterwards.
    uint8_t scratch[sizeof(KoVariant*)] = {};
    uint8_t* slot = slots != nullptr ? slots + static_cast<size_t>(i) * sizeof(KoVariant*) : scratch;
    if (reader->GetVersion() >= kVariantDataVersion) {
      // WithSlot is needed because the slot may be unaligned. A null slot gets a new variant,
      // which is dropped again if it reads as empty.
      WithSlot(slot, [reader](KoVariant** variant) { return KoVariantUnFlatten(reader, variant, 0); });
    } else if (const OleVariantUnFlattenDataProc legacy = GetOleVariantUnFlattenDataProc()) {
      // The host reads what old streams kept; the datum itself starts empty.
      if (const int32_t status = legacy(reader, nullptr); status != kStatusNoError) {
        reader->SetError(status);
      } else {
        // After a successful legacy read the datum is left empty, releasing any variant the slot
        // held before.
        ReleaseSlot(slot);
      }
    } else {
      DebugReport(kDiagnosticModule, __LINE__, 2,
                  "Variant data of a version before 0x06002055 cannot be read: the host installed no reader for it");
      // The reader error ends the loop after this datum, so the remaining data are left untouched.
      reader->SetError(kStatusNullHandle);
    }
    if (slot == scratch) ReleaseSlot(scratch);
  }
}

// --- handles ------------------------------------------------------------------------------------

bool KoVariantKind::Admit(const TDImp& type) { return type.IsKoVariant() != 0; }

TDImpPtr KoVariantKind::New(const uint8_t* name) {
  TDImpPtr fresh = MakeCounted<TDKoVariantImp>();
  // A null or empty name leaves the descriptor unnamed. If the name object cannot be made, null is
  // returned rather than an unnamed descriptor.
  if (!fresh || name == nullptr || name[0] == 0) return fresh;
  TDNameImpPtr label = TDNameImp::Make(name, std::strlen(reinterpret_cast<const char*>(name)));
  if (!label) return TDImpPtr();
  fresh->SetNameImpPtr(label);
  return fresh;
}

const TDR& GetKoVariantTD() {
  static GlobalTypeEntry entry;
  // One shared descriptor, built by the lambda on first use through SharedGlobalType and kept in
  // the function-local entry.
  return SharedGlobalType(entry, [] { return MakeCounted<TDKoVariantImp>().StaticCast<TDImp>(); });
}
