// The flat functions through which code outside the library handles variants: a slot
// (KoVariant**) holds null for the empty variant, and every function that fills one makes the
// variant on demand and, when it would be left empty, releases it and stores null again.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/PXTypes.h"
#include "vellum/KoVariant.h"
#include "vellum/QXLStr.h"
#include "vellum/TDHandles.h"

// Statuses: 0, 1 for a null slot or variant where one is needed, an insane variant or a bad
// argument, 2 when memory runs out (a variant made by the call and left empty is released), 42
// for an index out of range, 90 for a missing attribute, 91 for an incompatible type. One
// thread at a time per variant.

// Held for the host; the variants never use it.
class IVisionHelper;

extern "C" {

// --- lifetime and copying ------------------------------------------------------------------------
// Stores null: the empty variant needs no memory.
int32_t KoVariantCreate(KoVariant** slot);
// Gives an empty slot a variant of its own.
int32_t KoVariantAllocateIfNeeded(KoVariant** slot);
int32_t KoVariantDestroy(KoVariant* v);
// Releases the slot's variant and stores null.
int32_t KoVariantSetToEmpty(KoVariant** slot);
// A deep copy of src (null: the empty variant) into the slot's variant.
int32_t KoVariantCopy(const KoVariant* src, KoVariant** slot);
int32_t KoVariantCopyWithContext(const KoVariant* src, KoVariant** slot, const KoContext* context, int32_t copyFlags);
// Gives the slot's variant a variant that holds a UInt32 0 as its datum; its attributes are
// dropped.
int32_t KoVariantCreateKoVariantInVariant(KoVariant** slot);
// Releases the variants from index n on, then resizes the handle to n entries (new ones null);
// n = 0 disposes it and stores null.
int32_t ReallocKoVariantArrayHandle(KoVariantArray*** handle, int32_t n);
// Dispose every name, or release every variant, and then the handle.
int32_t DisposeKoVariantAttrNameArrHdl(KoVariantAttrNameArrRec** handle);
int32_t DisposeKoVariantAttrValueArrHdl(KoVariantAttrValueArrRec** handle);

// --- contents ------------------------------------------------------------------------------------
// Store a copy of data of `type` (null type: the variant's own) in the slot's variant; its
// attributes are dropped.
int32_t KoVariantSetContents(KoVariant** slot, void* data, const TDR* type);
int32_t KoVariantSetContentsWithContext(KoVariant** slot, void* data, const TDR* type, const KoContext* context,
                                        int32_t copyFlags);
// The same, exchanging top-level bytes: the caller then owns what comes back in `data`.
int32_t KoVariantSwapContents(KoVariant** slot, void* data, const TDR* type);
// The datum as `type` (null: its own) into data. A null variant gives 0 for void and 42 for
// any other type; every failure resets data to the type's default.
int32_t KoVariantGetContents(KoVariant* v, void* data, const TDR* type);
// Null for a null variant.
void* KoVariantGetDataPtr(KoVariant* v);
// The variant held as the datum (not owned by the caller); 1 and null when there is none.
int32_t KoVariantGetDataPtrAsKoVariant(KoVariant* v, KoVariant** out);
// The void type for a null variant. The pointer lives as long as the variant's type.
const TDR* KoVariantGetType(KoVariant* v);
bool KoVariantIsEmpty(KoVariant* v);
// Nothing is counted for a null variant.
int32_t KoVariantGetCompleteDataSize(KoVariant* v, uint64_t* count, uint64_t* bytes);
KoVSelector KoVariantVisitItems(KoVariant* v, IKoVariantVisitor* visitor);

// --- typed setters: the attributes stay ----------------------------------------------------------
int32_t KoVariantSetBool(KoVariant* v, int32_t value);  // stored as a Boolean 1 or 0
int32_t KoVariantSetI8(KoVariant* v, int8_t value);
int32_t KoVariantSetI16(KoVariant* v, int16_t value);
int32_t KoVariantSetI32(KoVariant* v, int32_t value);
int32_t KoVariantSetUI8(KoVariant* v, uint8_t value);
int32_t KoVariantSetUI16(KoVariant* v, uint16_t value);
int32_t KoVariantSetUI32(KoVariant* v, uint32_t value);
int32_t KoVariantSetSGL(KoVariant* v, float value);
int32_t KoVariantSetDBL(KoVariant* v, double value);
int32_t KoVariantSetRefNum(KoVariant* v, const TDR* refnumType, uint32_t refnum);
// The variant takes the handle (on failure too); the caller must not use it afterwards.
int32_t KoVariantSetLStr(KoVariant* v, LStrHandle h);
// A copy of the string's bytes.
int32_t KoVariantSetIQXStr(KoVariant* v, IQXStr* s);
// A deep copy of v (1 for a null or insane one) becomes the datum of the slot's variant, whose
// attributes are dropped.
int32_t KoVariantSetVariant(KoVariant** slot, KoVariant* v);

// --- attributes ----------------------------------------------------------------------------------
// Setters make the slot's variant when it is empty; getters give 90 for an empty slot. A Bool
// is stored as 1 or 0; String values are LStr handles, copied in and out (a null *out handle is
// made).
int32_t KoVariantCStrSetBoolAttr(KoVariant** slot, const char* name, uint8_t value);
int32_t KoVariantCStrSetI8Attr(KoVariant** slot, const char* name, int8_t value);
int32_t KoVariantCStrSetI16Attr(KoVariant** slot, const char* name, int16_t value);
int32_t KoVariantCStrSetI32Attr(KoVariant** slot, const char* name, int32_t value);
int32_t KoVariantCStrSetUI8Attr(KoVariant** slot, const char* name, uint8_t value);
int32_t KoVariantCStrSetUI16Attr(KoVariant** slot, const char* name, uint16_t value);
int32_t KoVariantCStrSetUI32Attr(KoVariant** slot, const char* name, uint32_t value);
int32_t KoVariantCStrSetDoubleAttr(KoVariant** slot, const char* name, double value);
int32_t KoVariantCStrSetStringAttr(KoVariant** slot, const char* name, LStrHandle value);
int32_t KoVariantCStrGetBoolAttr(KoVariant** slot, const char* name, uint8_t* out);
int32_t KoVariantCStrGetI8Attr(KoVariant** slot, const char* name, int8_t* out);
int32_t KoVariantCStrGetI16Attr(KoVariant** slot, const char* name, int16_t* out);
int32_t KoVariantCStrGetI32Attr(KoVariant** slot, const char* name, int32_t* out);
int32_t KoVariantCStrGetUI8Attr(KoVariant** slot, const char* name, uint8_t* out);
int32_t KoVariantCStrGetUI16Attr(KoVariant** slot, const char* name, uint16_t* out);
int32_t KoVariantCStrGetUI32Attr(KoVariant** slot, const char* name, uint32_t* out);
int32_t KoVariantCStrGetDoubleAttr(KoVariant** slot, const char* name, double* out);
int32_t KoVariantCStrGetStringAttr(KoVariant** slot, const char* name, LStrHandle* out);
int32_t KoVariantPStrSetStringAttr(KoVariant** slot, const uint8_t* name, LStrHandle value);
int32_t KoVariantPStrSetUI32Attr(KoVariant** slot, const uint8_t* name, uint32_t value);
int32_t KoVariantPStrGetStringAttr(KoVariant** slot, const uint8_t* name, LStrHandle* out);
int32_t KoVariantPStrGetUI32Attr(KoVariant** slot, const uint8_t* name, uint32_t* out);
// A deep copy of value (null: the empty variant); reading copies into *out, made when null and
// released again when the copy is empty.
int32_t KoVariantPStrSetKoVariantAttr(KoVariant** slot, const uint8_t* name, KoVariant* value);
int32_t KoVariantPStrGetKoVariantAttr(KoVariant** slot, const uint8_t* name, KoVariant** out);
int32_t KoVariantSetDBLAttr(KoVariant** slot, LStrHandle name, double value);
int32_t KoVariantSetUI32Attr(KoVariant** slot, LStrHandle name, uint32_t value);
// A non-empty name deletes that attribute, an empty one all of them; a variant left empty is
// released. 90 for an empty slot. *ok (may be null) tells whether the status is 0.
int32_t KoVariantAttributeDestroy(KoVariant** slot, LStrHandle name, bool* ok);
int32_t KoVariantPStrAttributeDestroy(KoVariant** slot, const uint8_t* name, bool* ok);
bool KoVariantHasAttribute(const KoVariant* v, const char* name);
int32_t KoVariantGetAttributeCount(const KoVariant* v);
// KoVariant::GetAllAttributes; a null variant empties both handles, and value entries that
// would hold an empty variant hold null.
int32_t KoVariantGetAllAttributes(KoVariant* v, KoVariantAttrNameArrRec*** names, KoVariantAttrValueArrRec*** values);
int32_t KoVariantEnumAttributeBegin(const KoVariant* v, KoVariantAttrEnumerator** cursor);
int32_t KoVariantEnumAttributeNext(KoVariantAttrEnumerator* cursor, const char** name, const KoVariant** value);
int32_t KoVariantEnumAttributeEnd(KoVariantAttrEnumerator* cursor);

// --- comparison ----------------------------------------------------------------------------------
// KoVariant::Compare; null is the empty variant.
int32_t KoVariantCompare(const KoVariant* a, const KoVariant* b);
// 1 when both hold the same type, data and attributes (recursively), else 0; null equals a
// variant with neither type nor attributes.
int32_t KoVariantIsSameAs(KoVariant* a, KoVariant* b);

void SetVisionHelper(IVisionHelper* helper);
IVisionHelper* GetVisionHelper();

}  // extern "C"

// --- functions with C++ arguments ----------------------------------------------------------------
// An owning deep copy; null for a null or empty source and on failure (*status, when given,
// says which).
KoVariantPtr KoVariantAutoPtrCopy(const KoVariant* src, int32_t* status);
int32_t KoVariantNarrowStringSetStringAttr(KoVariant** slot, const std::string& name, LStrHandle value);
int32_t KoVariantNarrowStringSetUI32Attr(KoVariant** slot, const std::string& name, uint32_t value);
int32_t KoVariantNarrowStringAttributeDestroy(KoVariant** slot, const std::string& name, bool* ok);
// Any type; *replaced and *found (may be null) tell whether the name was there before, and
// whether the read succeeded. Null data only asks whether the attribute is there (90 if not).
int32_t KoVariantSetAttributeTD(KoVariant** slot, const std::string& name, void* data, const TDR& type, bool* replaced);
int32_t KoVariantSetAttributeTD(KoVariant** slot, LStrHandle name, void* data, const TDR& type, bool* replaced);
int32_t KoVariantGetAttributeTD(KoVariant** slot, const std::string& name, void* data, const TDR& type, bool* found);
int32_t KoVariantGetAttributeTD(KoVariant** slot, LStrHandle name, void* data, const TDR& type, bool* found);
