// The flat variant functions: slot conventions (make on demand, release when left empty) and
// name forms wrapped around the variant's own operations.
#include "source/values/KoVariantExports.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/DSMemory.h"
#include "runtime/DebugStream.h"
#include "runtime/HandleAllocation.h"
#include "runtime/PXStrings.h"
#include "source/values/KoVariant.h"
#include "vellum/TDCompare.h"
#include "vellum/TDNumericHandles.h"
#include "vellum/TDSimpleHandles.h"
#include "vellum/TDStringHandles.h"
#include "vellum/TypeCodes.h"

// DebugReport calls in this file, from Insane and KoVariantGetCompleteDataSize, pass
// kDiagnosticModule together with the caller's line.
VELLUM_DIAGNOSTIC_MODULE("KoVariantExports");

namespace {

// Shared across the process and reached only through SetVisionHelper and GetVisionHelper. Being
// atomic lets one thread store while another loads without a data race. It starts null, so
// GetVisionHelper returns null until a helper is set.
std::atomic<IVisionHelper*> gVisionHelper{nullptr};

// A null C string becomes the empty view rather than reaching string_view's constructor with null.
std::string_view CName(const char* name) { return name != nullptr ? std::string_view(name) : std::string_view(); }

// Views PStrLen(name) bytes starting at PStrBuf(name) without copying, so the view is valid only
// while the caller's string lives. A zero length gives the empty name.
std::string_view PName(const uint8_t* name) {
  return {reinterpret_cast<const char*>(PStrBuf(name)), static_cast<size_t>(PStrLen(name))};
}

// A count of zero or less gives the empty view without reading (*name)->str. An empty name matters
// in DestroyAttr, where it deletes every attribute.
std::string_view LName(LStrHandle name) {
  const int32_t n = LHStrLen(name);
  return n > 0 ? std::string_view(reinterpret_cast<const char*>((*name)->str), static_cast<size_t>(n)) : std::string_view();
}

// Returns a reference either to the argument or to the object GetVoidTD returns, so a null
// descriptor is always read as void.
const TDR& VoidOr(const TDR& type) { return type.IsNull() ? GetVoidTD() : type; }

// Both a null descriptor and one whose type code is Void count as void.
bool IsVoid(const TDR& type) { return type.IsNull() || type.GetTypeCode() == static_cast<int16_t>(TypeCode::Void); }

// Logs at level 3 under the caller's __LINE__, so the report points at the failed sanity check,
// and gives the caller kStatusBadArgument to return.
int32_t Insane(int32_t line) {
  DebugReport(kDiagnosticModule, line, 3, "Insane KoVariant");
  return kStatusBadArgument;
}

// Runs `store` on the slot's variant, made here when the slot is empty. A variant made here, or
// one a failed store left behind, that is empty afterwards is released.
template <class Store>
int32_t StoreInSlot(KoVariant** slot, Store&& store) {
  if (slot == nullptr) return kStatusBadArgument;
  // Records whether the variant is created here, which decides at the end whether an empty result
  // is released even on success.
  const bool made = *slot == nullptr;
  if (made) {
    // If Create fails, the slot has been assigned null, so it is left empty and the caller sees
    // kStatusOutOfMemory.
    if ((*slot = KoVariant::Create()) == nullptr) return kStatusOutOfMemory;
  } else if (!(*slot)->IsSane()) {
    // An existing variant that fails IsSane is neither written nor released.
    return Insane(__LINE__);
  }
  const int32_t status = store(**slot);
  // A pre-existing variant is kept after a successful store even if it is now empty. For example,
  // a null slot given void data with a null type makes a variant, leaves it empty, and releases
  // it, so the slot is null again.
  if (made || status != kStatusNoError) ReleaseIfEmpty(slot);
  return status;
}

// The slot's variant for reading: 1 for a null slot, 90 for an empty one.
int32_t ReadableSlot(KoVariant** slot) {
  // The slot is checked before it is dereferenced and the variant before it is used, so *slot is
  // only touched when the slot is non-null.
  if (slot == nullptr) return kStatusBadArgument;
  if (*slot == nullptr) return kStatusAttributeNotFound;
  return (*slot)->IsSane() ? kStatusNoError : Insane(__LINE__);
}

// `replaced` is passed through for SetAttrTD. Every caller that reaches this goes through
// StoreInSlot, so a null slot gets a new variant.
int32_t SetAttr(KoVariant** slot, std::string_view name, void* data, const TDR& type, int32_t* replaced = nullptr) {
  return StoreInSlot(slot, [&](KoVariant& v) { return v.SetAttribute(name, data, type, replaced, 0); });
}

int32_t GetAttr(KoVariant** slot, std::string_view name, void* out, const TDR& type) {
  // Any slot failure is returned before *slot is dereferenced.
  const int32_t status = ReadableSlot(slot);
  return status != kStatusNoError ? status : (*slot)->GetAttribute(name, out, type, 0);
}

// The value is taken by copy, so &value points at a local that lives for the whole SetContents
// call. A plain pointer is taken rather than a slot, so nothing is created and a null variant is
// rejected.
template <class T>
int32_t SetTyped(KoVariant* v, T value, const TDR& type) {
  if (v == nullptr) return kStatusBadArgument;
  if (!v->IsSane()) return Insane(__LINE__);
  return v->SetContents(&value, type, 1, 1, 0, 0, 0, nullptr);
}

int32_t DestroyAttr(KoVariant** slot, std::string_view name, bool* ok) {
  // A null slot gives kStatusBadArgument. A slot with no variant gives kStatusAttributeNotFound,
  // since there is nothing to delete.
  int32_t status = slot == nullptr ? kStatusBadArgument : kStatusAttributeNotFound;
  if (slot != nullptr && *slot != nullptr) {
    // An empty name, such as a null-terminated "" or a zero-length handle, deletes every attribute
    // instead of one.
    status = name.empty() ? (*slot)->DeleteAllAttributes(0) : (*slot)->DeleteAttribute(name, 0);
    // Removing the last attribute of a variant with no contents releases it and nulls the slot,
    // keeping the empty-variant-as-null convention.
    ReleaseIfEmpty(slot);
  }
  if (ok != nullptr) *ok = status == kStatusNoError;
  return status;
}

int32_t SetAttrTD(KoVariant** slot, std::string_view name, void* data, const TDR& type, bool* replaced) {
  // `was` is reported as true only when the store also succeeded, so a failed overwrite never
  // claims a replacement.
  int32_t was = 0;
  const int32_t status = SetAttr(slot, name, data, type, &was);
  if (replaced != nullptr) *replaced = status == kStatusNoError && was != 0;
  return status;
}

int32_t GetAttrTD(KoVariant** slot, std::string_view name, void* data, const TDR& type, bool* found) {
  int32_t status = ReadableSlot(slot);
  if (status == kStatusNoError) {
    // A null data pointer turns the read into an existence test, so callers can probe for an
    // attribute without a buffer.
    status = data == nullptr ? ((*slot)->HasAttribute(name) ? kStatusNoError : kStatusAttributeNotFound)
                             : (*slot)->GetAttribute(name, data, type, 0);
  }
  if (found != nullptr) *found = status == kStatusNoError;
  return status;
}

bool SameAs(const KoVariant& a, const KoVariant& b) {
  // Equal counts are checked first, which keeps y within b's map while x walks a's.
  if (a.GetAttributeCount() != b.GetAttributeCount()) return false;
  for (auto x = a.GetAttrMapBegin(), y = b.GetAttrMapBegin(); x != a.GetAttrMapEnd(); ++x, ++y) {
    // Names must match position by position, and attribute values are compared recursively.
    if (x->first != y->first || !SameAs(*x->second, *y->second)) return false;
  }
  const TDR& type = VoidOr(a.GetType());
  // Types are compared with null read as void, so a null type and the void type match.
  if (type.IsSameAs(VoidOr(b.GetType())) == 0) return false;
  // Data is compared through the shared type only when both sides hold a block; otherwise they
  // match only if both lack one.
  if (a.GetData() != nullptr && b.GetData() != nullptr) return CompareDataTDR(type, a.GetData(), b.GetData(), 0, 1) == 0;
  return (a.GetData() == nullptr) == (b.GetData() == nullptr);
}

}  // namespace

// --- lifetime and copying ------------------------------------------------------------------------

int32_t KoVariantCreate(KoVariant** slot) {
  // Nothing is allocated here: a null slot is the empty variant, and a variant is made later by
  // StoreInSlot or KoVariantAllocateIfNeeded.
  if (slot == nullptr) return kStatusBadArgument;
  *slot = nullptr;
  return kStatusNoError;
}

int32_t KoVariantAllocateIfNeeded(KoVariant** slot) {
  if (slot == nullptr) return kStatusBadArgument;
  // An existing variant is kept as it is and is not checked for sanity.
  if (*slot == nullptr && (*slot = KoVariant::Create()) == nullptr) return kStatusOutOfMemory;
  return kStatusNoError;
}

int32_t KoVariantDestroy(KoVariant* v) {
  // Null is accepted. The variant is given up through Release rather than deleted here.
  if (v != nullptr) v->Release();
  return kStatusNoError;
}

int32_t KoVariantSetToEmpty(KoVariant** slot) {
  if (slot == nullptr) return kStatusBadArgument;
  // The slot is nulled before its old variant is released, so it never holds a released pointer.
  ReleaseVariantEntry(std::exchange(*slot, nullptr));
  return kStatusNoError;
}

int32_t KoVariantCopy(const KoVariant* src, KoVariant** slot) { return KoVariantCopyWithContext(src, slot, nullptr, 0); }

int32_t KoVariantCopyWithContext(const KoVariant* src, KoVariant** slot, const KoContext* context, int32_t copyFlags) {
  if (slot == nullptr) return kStatusBadArgument;
  // Copying a variant onto itself returns at once. This also covers both sides being null.
  if (src == *slot) return kStatusNoError;
  // A null source empties the destination rather than failing.
  if (src == nullptr) return KoVariantSetToEmpty(slot);
  // An empty source copied into a slot that had no variant leaves the new variant empty, so
  // StoreInSlot releases it and the slot stays null.
  return StoreInSlot(slot, [&](KoVariant& v) { return v.SetContents(*src, 0, context, copyFlags); });
}

KoVariantPtr KoVariantAutoPtrCopy(const KoVariant* src, int32_t* status) {
  KoVariant* copy = nullptr;
  // A null or empty source yields a null pointer with kStatusNoError and allocates nothing.
  const int32_t result = src != nullptr && !src->IsEmpty() ? KoVariantCopy(src, &copy) : kStatusNoError;
  if (status != nullptr) *status = result;
  return KoVariantPtr(copy);
}

int32_t KoVariantCreateKoVariantInVariant(KoVariant** slot) {
  if (slot == nullptr) return kStatusBadArgument;
  // `inner` is owned by the KoVariantPtr and released when this function returns, on every path.
  const KoVariantPtr inner(KoVariant::Create());
  if (inner == nullptr) return kStatusOutOfMemory;
  // The inner variant is given a uint32 zero before it is stored, so it is not empty.
  if (const int32_t status = KoVariantSetUI32(inner.get(), 0); status != kStatusNoError) return status;
  return KoVariantSetVariant(slot, inner.get());
}

int32_t ReallocKoVariantArrayHandle(KoVariantArray*** handle, int32_t n) {
  // A negative count is rejected here, since ResizeEntries requires n >= 0. For example, n = 0
  // releases each entry and disposes the handle, leaving *handle null.
  if (handle == nullptr || n < 0) return kStatusBadArgument;
  return ResizeEntries(handle, n, ReleaseVariantEntry);
}

// The handle is taken by value and its address is passed, so each name entry and the handle are
// disposed but the caller's own variable is not nulled.
int32_t DisposeKoVariantAttrNameArrHdl(KoVariantAttrNameArrRec** handle) { return ResizeEntries(&handle, 0, DisposeNameEntry); }

int32_t DisposeKoVariantAttrValueArrHdl(KoVariantAttrValueArrRec** handle) {
  return ResizeEntries(&handle, 0, ReleaseVariantEntry);
}

// --- contents ------------------------------------------------------------------------------------

int32_t KoVariantSetContents(KoVariant** slot, void* data, const TDR* type) {
  // Same as the context form, with no context and zero copy flags.
  return KoVariantSetContentsWithContext(slot, data, type, nullptr, 0);
}

int32_t KoVariantSetContentsWithContext(KoVariant** slot, void* data, const TDR* type, const KoContext* context,
                                        int32_t copyFlags) {
  return StoreInSlot(slot, [&](KoVariant& v) {
    // A null type keeps the variant's current type, or void if it has none, so the data is read
    // with that type.
    const TDR stored = type != nullptr ? *type : VoidOr(v.GetType());
    return v.SetContents(data, stored, 0, 0, 0, 0, copyFlags, context);
  });
}

int32_t KoVariantSwapContents(KoVariant** slot, void* data, const TDR* type) {
  // Differs from KoVariantSetContents only in the fifth SetContents argument, which
  // KoVariantSetLStr also sets for its exchange, and in passing no context or flags.
  return StoreInSlot(slot, [&](KoVariant& v) {
    const TDR stored = type != nullptr ? *type : VoidOr(v.GetType());
    return v.SetContents(data, stored, 0, 0, 1, 0, 0, nullptr);
  });
}

int32_t KoVariantGetContents(KoVariant* v, void* data, const TDR* type) {
  // The type is the requested one, else the variant's own, else void when there is no variant.
  const TDR requested = type != nullptr ? *type : (v != nullptr ? VoidOr(v->GetType()) : GetVoidTD());
  int32_t status = kStatusNoError;
  if (v != nullptr) {
    status = v->GetContents(data, requested, 0, 0, 0);
  } else if (!IsVoid(requested)) {
    status = kStatusAttributeIndexOutOfRange;
  }
  // For a variant-typed request, data is a KoVariant* slot. An empty result there is released to
  // null, so the caller never receives an allocated empty variant.
  if (data != nullptr && requested.IsKoVariant() != 0) ReleaseIfEmpty(static_cast<KoVariant**>(data));
  // On failure the output is reset to the type's default, so callers never keep partial data. This
  // is skipped when the type is null.
  if (status != kStatusNoError && data != nullptr && !requested.IsNull()) {
    static_cast<void>(requested.ResetToDefaultData(data));
  }
  return status;
}

void* KoVariantGetDataPtr(KoVariant* v) { return v != nullptr ? v->GetData() : nullptr; }

int32_t KoVariantGetDataPtrAsKoVariant(KoVariant* v, KoVariant** out) {
  KoVariant* inner = nullptr;
  // Only a sane variant of KoVariant type with a data block qualifies.
  const bool held = v != nullptr && v->IsSane() && v->GetType().IsKoVariant() != 0 && v->GetData() != nullptr;
  // The block holds a KoVariant pointer. It is read with memcpy, and no reference is added here.
  if (held) std::memcpy(&inner, v->GetData(), sizeof inner);
  // `out` is always written: null on failure.
  if (out != nullptr) *out = inner;
  return held ? kStatusNoError : kStatusBadArgument;
}

// Returns a pointer into the variant, or the shared void descriptor for null.
const TDR* KoVariantGetType(KoVariant* v) { return v != nullptr ? &v->GetType() : &GetVoidTD(); }

// Null counts as empty, matching the slot convention.
bool KoVariantIsEmpty(KoVariant* v) { return v == nullptr || v->IsEmpty(); }

int32_t KoVariantGetCompleteDataSize(KoVariant* v, uint64_t* count, uint64_t* bytes) {
  // A null variant leaves count and bytes unwritten and still returns success.
  if (v == nullptr) return kStatusNoError;
  // An insane variant is only reported at level 4; the size query still runs and success is
  // returned.
  if (!v->IsSane()) DebugReport(kDiagnosticModule, __LINE__, 4, "Insane KoVariant_ must abort");
  v->GetCompleteDataSize(count, bytes);
  return kStatusNoError;
}

KoVSelector KoVariantVisitItems(KoVariant* v, IKoVariantVisitor* visitor) {
  // With no variant the visitor is never called and Continue is returned.
  return v != nullptr ? v->VisitItems(visitor) : KoVSelector::Continue;
}

// --- typed setters -------------------------------------------------------------------------------

int32_t KoVariantSetBool(KoVariant* v, int32_t value) { return SetTyped(v, static_cast<uint8_t>(value != 0), GetBoolTD()); }
// Each setter pairs its value with the matching type descriptor. The bool setter above first turns
// any nonzero value into 1.
int32_t KoVariantSetI8(KoVariant* v, int8_t value) { return SetTyped(v, value, GetiB()); }
int32_t KoVariantSetI16(KoVariant* v, int16_t value) { return SetTyped(v, value, GetiW()); }
int32_t KoVariantSetI32(KoVariant* v, int32_t value) { return SetTyped(v, value, GetiL()); }
int32_t KoVariantSetUI8(KoVariant* v, uint8_t value) { return SetTyped(v, value, GetuB()); }
int32_t KoVariantSetUI16(KoVariant* v, uint16_t value) { return SetTyped(v, value, GetuW()); }
int32_t KoVariantSetUI32(KoVariant* v, uint32_t value) { return SetTyped(v, value, GetuL()); }
int32_t KoVariantSetSGL(KoVariant* v, float value) { return SetTyped(v, value, GetfS()); }
int32_t KoVariantSetDBL(KoVariant* v, double value) { return SetTyped(v, value, GetfD()); }

int32_t KoVariantSetRefNum(KoVariant* v, const TDR* refnumType, uint32_t refnum) {
  // A null refnum type is rejected before the variant is looked at.
  return refnumType != nullptr ? SetTyped(v, refnum, *refnumType) : kStatusBadArgument;
}

// What the exchange hands back is String data whatever the variant held before: its old block
// when that had a string's layout, else the default of the block made for the string.
int32_t KoVariantSetLStr(KoVariant* v, LStrHandle h) {
  LStrHandle back = h;
  int32_t status = kStatusBadArgument;
  // A null or insane variant leaves `back` equal to h.
  if (v != nullptr) status = v->IsSane() ? v->SetContents(&back, GetStringTD(), 1, 1, 1, 0, 0, nullptr) : Insane(__LINE__);
  // DeflateData runs over the one-handle range holding `back` with the normal handle allocator on
  // every path, whether back came from the exchange or is still h.
  GetStringTD().DeflateData(&back, reinterpret_cast<uint8_t*>(&back) + sizeof back, 1, NormalHandleAllocator());
  return status;
}

int32_t KoVariantSetIQXStr(KoVariant* v, IQXStr* s) {
  if (v == nullptr || s == nullptr) return kStatusBadArgument;
  // A negative size is clamped to zero.
  const int32_t n = std::max(s->GetSize(), 0);
  UHandle raw = nullptr;
  // The new block is a 4-byte count followed by n bytes; n = 5, for example, asks for 9 bytes. If
  // allocation fails, nothing is made.
  if (const int32_t status = DSNewHandle(sizeof(int32_t) + static_cast<size_t>(n), &raw); status != kStatusNoError) return status;
  auto h = reinterpret_cast<LStrHandle>(raw);
  (*h)->cnt = n;
  if (n > 0) std::memcpy((*h)->str, s->GetReadPtr(), static_cast<size_t>(n));
  // The handle then goes through KoVariantSetLStr, which checks v again.
  return KoVariantSetLStr(v, h);
}

int32_t KoVariantSetVariant(KoVariant** slot, KoVariant* v) {
  if (v == nullptr) return kStatusBadArgument;
  // The source variant must exist and be sane before any slot work happens.
  if (!v->IsSane()) return Insane(__LINE__);
  // The address of v is passed as data, so the slot's variant receives a KoVariant-typed value.
  return StoreInSlot(slot, [&](KoVariant& into) { return into.SetContents(&v, GetKoVariantTD(), 0, 0, 0, 0, 0, nullptr); });
}

// --- attributes ----------------------------------------------------------------------------------

int32_t KoVariantCStrSetBoolAttr(KoVariant** slot, const char* name, uint8_t value) {
  // Any nonzero value, such as 7, is stored as 1.
  uint8_t bit = value != 0 ? 1 : 0;
  return SetAttr(slot, CName(name), &bit, GetBoolTD());
}
// Each setter passes the address of its parameter copy. SetAttr makes the variant when the slot is
// null.
int32_t KoVariantCStrSetI8Attr(KoVariant** slot, const char* name, int8_t value) { return SetAttr(slot, CName(name), &value, GetiB()); }
int32_t KoVariantCStrSetI16Attr(KoVariant** slot, const char* name, int16_t value) { return SetAttr(slot, CName(name), &value, GetiW()); }
int32_t KoVariantCStrSetI32Attr(KoVariant** slot, const char* name, int32_t value) { return SetAttr(slot, CName(name), &value, GetiL()); }
int32_t KoVariantCStrSetUI8Attr(KoVariant** slot, const char* name, uint8_t value) { return SetAttr(slot, CName(name), &value, GetuB()); }
int32_t KoVariantCStrSetUI16Attr(KoVariant** slot, const char* name, uint16_t value) { return SetAttr(slot, CName(name), &value, GetuW()); }
int32_t KoVariantCStrSetUI32Attr(KoVariant** slot, const char* name, uint32_t value) { return SetAttr(slot, CName(name), &value, GetuL()); }
int32_t KoVariantCStrSetDoubleAttr(KoVariant** slot, const char* name, double value) { return SetAttr(slot, CName(name), &value, GetfD()); }
// The handle's address is passed, so the attribute receives String data from the handle.
int32_t KoVariantCStrSetStringAttr(KoVariant** slot, const char* name, LStrHandle value) {
  return SetAttr(slot, CName(name), &value, GetStringTD());
}

// A null slot gives kStatusBadArgument and an empty slot gives kStatusAttributeNotFound; only then
// is `out` written by GetAttribute with the given type.
int32_t KoVariantCStrGetBoolAttr(KoVariant** slot, const char* name, uint8_t* out) { return GetAttr(slot, CName(name), out, GetBoolTD()); }
int32_t KoVariantCStrGetI8Attr(KoVariant** slot, const char* name, int8_t* out) { return GetAttr(slot, CName(name), out, GetiB()); }
int32_t KoVariantCStrGetI16Attr(KoVariant** slot, const char* name, int16_t* out) { return GetAttr(slot, CName(name), out, GetiW()); }
int32_t KoVariantCStrGetI32Attr(KoVariant** slot, const char* name, int32_t* out) { return GetAttr(slot, CName(name), out, GetiL()); }
int32_t KoVariantCStrGetUI8Attr(KoVariant** slot, const char* name, uint8_t* out) { return GetAttr(slot, CName(name), out, GetuB()); }
int32_t KoVariantCStrGetUI16Attr(KoVariant** slot, const char* name, uint16_t* out) { return GetAttr(slot, CName(name), out, GetuW()); }
int32_t KoVariantCStrGetUI32Attr(KoVariant** slot, const char* name, uint32_t* out) { return GetAttr(slot, CName(name), out, GetuL()); }
int32_t KoVariantCStrGetDoubleAttr(KoVariant** slot, const char* name, double* out) { return GetAttr(slot, CName(name), out, GetfD()); }
int32_t KoVariantCStrGetStringAttr(KoVariant** slot, const char* name, LStrHandle* out) {
  return GetAttr(slot, CName(name), out, GetStringTD());
}

// Same as the C-string forms, with names read through PName without copying.
int32_t KoVariantPStrSetStringAttr(KoVariant** slot, const uint8_t* name, LStrHandle value) {
  return SetAttr(slot, PName(name), &value, GetStringTD());
}
int32_t KoVariantPStrSetUI32Attr(KoVariant** slot, const uint8_t* name, uint32_t value) { return SetAttr(slot, PName(name), &value, GetuL()); }
int32_t KoVariantPStrGetStringAttr(KoVariant** slot, const uint8_t* name, LStrHandle* out) {
  return GetAttr(slot, PName(name), out, GetStringTD());
}
int32_t KoVariantPStrGetUI32Attr(KoVariant** slot, const uint8_t* name, uint32_t* out) { return GetAttr(slot, PName(name), out, GetuL()); }

int32_t KoVariantPStrSetKoVariantAttr(KoVariant** slot, const uint8_t* name, KoVariant* value) {
  // A null value is the empty variant; the attribute holds its own copy either way.
  return SetAttr(slot, PName(name), &value, GetKoVariantTD());
}
int32_t KoVariantPStrGetKoVariantAttr(KoVariant** slot, const uint8_t* name, KoVariant** out) {
  // A null `out` is rejected before any lookup.
  return out != nullptr ? GetAttr(slot, PName(name), out, GetKoVariantTD()) : kStatusBadArgument;
}

// The std::string converts to a view of its own bytes for the call.
int32_t KoVariantNarrowStringSetStringAttr(KoVariant** slot, const std::string& name, LStrHandle value) {
  return SetAttr(slot, name, &value, GetStringTD());
}
int32_t KoVariantNarrowStringSetUI32Attr(KoVariant** slot, const std::string& name, uint32_t value) {
  return SetAttr(slot, name, &value, GetuL());
}

// A zero-length name handle names the empty attribute.
int32_t KoVariantSetDBLAttr(KoVariant** slot, LStrHandle name, double value) { return SetAttr(slot, LName(name), &value, GetfD()); }
int32_t KoVariantSetUI32Attr(KoVariant** slot, LStrHandle name, uint32_t value) { return SetAttr(slot, LName(name), &value, GetuL()); }

int32_t KoVariantSetAttributeTD(KoVariant** slot, const std::string& name, void* data, const TDR& type, bool* replaced) {
  // `replaced` is true only when an existing attribute was overwritten successfully.
  return SetAttrTD(slot, name, data, type, replaced);
}
int32_t KoVariantSetAttributeTD(KoVariant** slot, LStrHandle name, void* data, const TDR& type, bool* replaced) {
  return SetAttrTD(slot, LName(name), data, type, replaced);
}
int32_t KoVariantGetAttributeTD(KoVariant** slot, const std::string& name, void* data, const TDR& type, bool* found) {
  // A null data pointer only tests for the attribute and sets `found`.
  return GetAttrTD(slot, name, data, type, found);
}
int32_t KoVariantGetAttributeTD(KoVariant** slot, LStrHandle name, void* data, const TDR& type, bool* found) {
  return GetAttrTD(slot, LName(name), data, type, found);
}

// An empty name here deletes every attribute.
int32_t KoVariantAttributeDestroy(KoVariant** slot, LStrHandle name, bool* ok) { return DestroyAttr(slot, LName(name), ok); }
int32_t KoVariantPStrAttributeDestroy(KoVariant** slot, const uint8_t* name, bool* ok) { return DestroyAttr(slot, PName(name), ok); }
int32_t KoVariantNarrowStringAttributeDestroy(KoVariant** slot, const std::string& name, bool* ok) {
  return DestroyAttr(slot, name, ok);
}

// A null name is looked up as the empty name.
bool KoVariantHasAttribute(const KoVariant* v, const char* name) { return v != nullptr && v->HasAttribute(CName(name)); }

// A null variant has no attributes.
int32_t KoVariantGetAttributeCount(const KoVariant* v) { return v != nullptr ? v->GetAttributeCount() : 0; }

int32_t KoVariantGetAllAttributes(KoVariant* v, KoVariantAttrNameArrRec*** names, KoVariantAttrValueArrRec*** values) {
  if (v == nullptr) {
    // With no variant, both output arrays are disposed and set to null, and success is returned.
    if (names != nullptr) ResizeEntries(names, 0, DisposeNameEntry);
    if (values != nullptr) ResizeEntries(values, 0, ReleaseVariantEntry);
    return kStatusNoError;
  }
  const int32_t status = v->GetAllAttributes(names, values, 0);
  if (values != nullptr && *values != nullptr) {
    // Each value entry that is an empty variant is released and stored back as null, so callers
    // see null for empty values.
    for (int32_t i = 0; i < (**values)->dimSize; ++i) {
      KoVariant* value = KoVariantArrayEntry(*values, i);
      ReleaseIfEmpty(&value);
      SetKoVariantArrayEntry(*values, i, value);
    }
  }
  // The status of GetAllAttributes is returned after this cleanup.
  return status;
}

int32_t KoVariantEnumAttributeBegin(const KoVariant* v, KoVariantAttrEnumerator** cursor) {
  if (v != nullptr) return v->EnumAttributeBegin(cursor);
  // With no variant, the cursor is nulled and kStatusBadArgument is returned. Callers go Begin,
  // then Next repeatedly, then End with the same cursor.
  if (cursor != nullptr) *cursor = nullptr;
  return kStatusBadArgument;
}

int32_t KoVariantEnumAttributeNext(KoVariantAttrEnumerator* cursor, const char** name, const KoVariant** value) {
  return KoVariant::EnumAttributeNext(cursor, name, value);
}

int32_t KoVariantEnumAttributeEnd(KoVariantAttrEnumerator* cursor) { return KoVariant::EnumAttributeEnd(cursor); }

// --- comparison ----------------------------------------------------------------------------------

int32_t KoVariantCompare(const KoVariant* a, const KoVariant* b) { return CompareOrEmpty(a, b, false, 0, 1); }

int32_t KoVariantIsSameAs(KoVariant* a, KoVariant* b) {
  // With both present, the result is 1 only if attributes, type and data all match.
  if (a != nullptr && b != nullptr) return SameAs(*a, *b) ? 1 : 0;
  // With one side null, the other must be void-typed with no attributes; for example, null against
  // a void variant with one attribute gives 0. Two nulls give 1.
  const KoVariant* other = a != nullptr ? a : b;
  return other == nullptr || (IsVoid(other->GetType()) && other->GetAttributeCount() == 0) ? 1 : 0;
}

// The helper is stored atomically, so a concurrent GetVisionHelper sees either the old pointer or
// the new one.
void SetVisionHelper(IVisionHelper* helper) { gVisionHelper.store(helper); }

IVisionHelper* GetVisionHelper() { return gVisionHelper.load(); }
