// Type strings: the stream classes that write and read lists of descriptors, each descriptor
// once, with containers referring to their elements by index; the list functions over them.
#include "source/persistence/TD80ReadWrite.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <string>

#include "runtime/DebugStream.h"
#include "runtime/PXResources.h"
#include "source/model/CoreTDTable.h"
#include "source/model/TDAttributes.h"
#include "source/model/TypeManager.h"
#include "source/persistence/FlattenedTypeCache.h"
#include "source/streams/KoCMutate.h"
#include "source/streams/RecordFormat.h"
#include "vellum/TypeManagerHooks.h"

// Turns lists of type descriptors into type strings and reads them back. Writing runs
// FlattenListOfTypes into WriteOrdinary or WriteConsolidated, chosen by the persist context's
// PersistingWithConsolidatedTypes. WriteOrdinary emits a record count (patched in at the end), one
// record per distinct descriptor, then an entry count and one record index per list entry.
// WriteConsolidated emits only 1-based references into the context's shared list. Reading mirrors
// this in ReadOrdinary and ReadConsolidated; ReadOrdinary builds records through
// TDDataReader::ConstructEltTD, which asks FlattenedTypeCache before the type factories and
// interns what it builds.
VELLUM_DIAGNOSTIC_MODULE("TD80ReadWrite");

namespace {


// Process-wide callbacks for formats older than the one with types in data; KoDataReader::ReadTD
// loads the read callback on every old-version read, so setting it from another thread is seen
// without a lock.
std::atomic<ReadOldTDProc> gReadOldTDProc{nullptr};
std::atomic<WriteOldTDProc> gWriteOldTDProc{nullptr};

// With no sanity callback installed, every descriptor counts as sane; this only chooses whether a
// diagnostic is reported, never whether a load or save fails.
bool IsSane(const TD& type) {
  const TDSanityCheckProc check = GetTDSanityCheckProc();
  return check == nullptr || check(type) != 0;
}

// The record's flag bits become the descriptor's flag word.
uint32_t FlagsFromCodeWord(uint16_t codeWord) {
  // Bits are copied one by one, so a code-word bit with no mapping here, such as kCodeWordNamed,
  // never reaches the descriptor's flags.
  uint32_t flags = 0;
  if ((codeWord & kCodeWordNoSelect) != 0) flags |= kTDFlagNoSelect;
  // A function is never ephemeral: its writer never sets the bit.
  if ((codeWord & kCodeWordEphemeral) != 0 &&
      (codeWord & kCodeWordTypeCodeMask) != static_cast<uint16_t>(TypeCode::Function))
    flags |= kTDFlagEphemeral;
  // The event-discard bit is honoured only on Boolean records; on any other type code it is
  // dropped.
  if ((codeWord & kCodeWordEventDiscard) != 0 &&
      (codeWord & kCodeWordTypeCodeMask) == static_cast<uint16_t>(TypeCode::Boolean))
    flags |= kTDFlagEventDiscard;
  if ((codeWord & kCodeWordGeneric) != 0) flags |= kTDFlagGeneric;
  if ((codeWord & kCodeWordColumnVector) != 0) flags |= kTDFlagColumnVector;
  return flags;
}

// Why a descriptor is beyond what a load accepts; null when it is not.
const char* ExceedsLimits(const TDImp& type) {
  // Checked in this order, so a descriptor that breaks several limits reports only the first;
  // ConstructEltTD runs it before CheckIn, and WriteOrdinary runs it before SaveTDRecord.
  if (type.NestingDepth() > kMaxTypeNestingDepth) return "nesting deeper than 256 levels";
  if (type.ExpandedCount() > kMaxTypeExpandedCount) return "more than 16777216 descriptors when expanded";
  if (type.DataSizeCore(nullptr) >= std::numeric_limits<int32_t>::max()) return "data size does not fit in 31 bits";
  return nullptr;
}

// The persist context's limit on the memory one default value of `type` takes; true (reported)
// when the descriptor is over it.
bool RefusedByDataLimit(TDDataReader& reader, const TDImp& type) {
  // UINT64_MAX is the no-limit value. Otherwise, for example, a limit of 1000 with
  // DefaultDataBytes of 1001 sets kStatusImplausibleData and returns true, while 1000 passes.
  const uint64_t limit = reader.GetPersistTDData()->GetDefaultDataLimit();
  if (limit == UINT64_MAX) return false;
  const uint64_t bytes = type.DefaultDataBytes();
  if (bytes <= limit) return false;
  (VELLUM_DEBUG(2) << "Type string refused: a value of one of its descriptors takes "
                   << (bytes == kSaturatedBytes ? std::string("over 2^64") : std::to_string(bytes))
                   << " bytes in memory, more than the limit of " << limit)
      .Process();
  reader.SetError(kStatusImplausibleData);
  return true;
}

}  // namespace

// Reads one descriptor record and appends the descriptor to this reader's load table, returning
// the table entry. On any failure it returns GNullTD, and except when a read itself fails, it also
// sets the reader's error. A record shorter than kMinRecordBytes is refused before its code word
// is read.
const TDR& TDDataReader::ConstructEltTD() {
  if (GetError() != kStatusNoError) return GNullTD();
  int32_t size = 0;
  const size_t sizeStart = GetInputBuf()->Position();
  if (ReadVariableSizeField(&size) != kStatusNoError || size < static_cast<int32_t>(kMinRecordBytes))
    return GNullTD();
  // The cache needs the width of the size field as well as its value to locate the record's bytes,
  // so the width is measured from the buffer position.
  const size_t sizeFieldBytes = GetInputBuf()->Position() - sizeStart;
  uint16_t codeWord = 0;
  if (ReadU16(&codeWord) != kStatusNoError) return GNullTD();

  FlattenedTypeCache::Pending pending;
  // On a hit the record's bytes are already consumed and no factory runs. On a miss, `pending`
  // carries the key state to Insert at the end of this function.
  if (TDImpPtr cached = FlattenedTypeCache::Lookup(this, size, sizeFieldBytes, codeWord, &pending)) {
    // The limit belongs to this reader's context, not to the one that first loaded the record.
    if (RefusedByDataLimit(*this, *cached)) return GNullTD();
    // A cached descriptor is already interned, so it goes straight into the load table with no
    // limit check beyond the per-reader data limit above.
    if (const int32_t appendStatus = AppendTDToLoadTable(cached); appendStatus != kStatusNoError) {
      SetError(appendStatus);
      return GNullTD();
    }
    const TDR& loaded = table_.back();
    if (!IsSane(loaded)) DebugReport(kDiagnosticModule, __LINE__, 3, "UnFlattenListOfTypes : Loading an insane type descriptor.");
    return loaded;
  }

  TDTypedefImpPtr link;
  // A typedef record wraps the real one: the typedef part comes first, then an inner size field
  // and a second code word that replaces the first, so the factory and the flags below use the
  // inner code word.
  if ((codeWord & kCodeWordTypeCodeMask) == kTypedefMarker) {
    link = MakeCounted<TDTypedefImp>();
    if (!link) {
      SetError(kStatusOutOfMemory);
      return GNullTD();
    }
    if (const int32_t status = link->UnFlatten(this); status != kStatusNoError) {
      SetError(status);
      return GNullTD();
    }
    ReadVariableSizeField(nullptr);  // the inner size tells a reader nothing it needs
    if (ReadU16(&codeWord) != kStatusNoError) return GNullTD();
  }

  const uint16_t code = codeWord & kCodeWordTypeCodeMask;
  const TDTypeFactory* factory = GetTypeFactory(code);
  // The returned error is kStatusNullHandle, although the bytes are the cause; ReadTD and
  // ReadOrdinary pass it on unchanged.
  if (factory == nullptr) {
    (VELLUM_DEBUG(2) << "ConstructEltTD(): type code " << code << " is invalid.").Process();
    SetError(kStatusNullHandle);
    return GNullTD();
  }
  // A writer of an older version cannot save this kind, so no string of that version holds one.
  if (GetVersion() < FirstVersionWithTypeCode(code)) {
    (VELLUM_DEBUG(2) << "Type string refused: type code " << code << " did not exist in version ")
        .AppendHex32(GetVersion())
        .Process();
    SetError(kStatusImplausibleData);
    return GNullTD();
  }
  int32_t status = kStatusNoError;
  // A factory may report failure by status, by returning null or both; null with no error status
  // is treated as out of memory.
  TDImpPtr type = factory->CreateTD(this, code, &status);
  if (status == kStatusNoError && !type) status = kStatusOutOfMemory;
  if (status == kStatusNoError) status = type->ConstructTD(this);
  // ConstructTD may have set the reader's error without returning it, so the reader's state is
  // checked as well.
  if (status == kStatusNoError) status = GetError();
  if (status != kStatusNoError) {
    SetError(status);
    return GNullTD();
  }
  // Flags, typedef and name are attached after ConstructTD, so any hash stored during construction
  // is marked invalid and computed again from the finished descriptor.
  type->SetFlags(FlagsFromCodeWord(codeWord));
  type->ClearHashValid();

  if (link) type->SetTypedefImpPtr(link);
  if ((codeWord & kCodeWordNamed) != 0) {
    TDNameImpPtr name = MakeCounted<TDNameImp>();
    if (!name) {
      SetError(kStatusOutOfMemory);
      return GNullTD();
    }
    if (const int32_t nameStatus = name->UnFlatten(this); nameStatus != kStatusNoError) {
      SetError(nameStatus);
      return GNullTD();
    }
    // A name record with no text is read to keep the stream in step, but the descriptor stays
    // unnamed.
    if (name->HasText()) type->SetNameImpPtr(name);
  }

  // Both limit checks come before CheckIn, so a refused descriptor is never interned and never
  // reaches the cache.
  if (const char* refusal = ExceedsLimits(*type)) {
    (VELLUM_DEBUG(2) << "Type string refused: " << refusal).Process();
    // Sound bytes that describe too much: not damage, so no second message says so.
    SetError(kStatusImplausibleData);
    return GNullTD();
  }
  if (RefusedByDataLimit(*this, *type)) return GNullTD();
  TDImpPtr interned = type->CheckIn();
  if (!interned) {
    SetError(kStatusOutOfMemory);
    return GNullTD();
  }
  if (const int32_t appendStatus = AppendTDToLoadTable(interned); appendStatus != kStatusNoError) {
    SetError(appendStatus);
    return GNullTD();
  }
  // Insert runs only after interning and the table append have succeeded, so the cache remembers
  // only records that loaded completely.
  FlattenedTypeCache::Insert(this, interned, pending);
  const TDR& loaded = table_.back();
  if (!IsSane(loaded)) DebugReport(kDiagnosticModule, __LINE__, 3, "UnFlattenListOfTypes : Loading an insane type descriptor.");
  return loaded;
}

// --- lists -----------------------------------------------------------------------------------------

namespace {

// Hands the written bytes out as a new handle.
int32_t HandOut(const OutputBuf& out, UHandle* outHandle) {
  // The caller gets the handle only on success; on failure *outHandle is left as it was.
  UHandle handle = nullptr;
  if (const int32_t status = out.CopyToHandle(&handle); status != kStatusNoError) return status;
  *outHandle = handle;
  return kStatusNoError;
}

// Writes references into the persist context's shared list instead of records. When indices are
// deferred, only a single reference popped from the context is written and the list is not looked
// at.
int32_t WriteConsolidated(TDDataWriter& writer, const PersistTDData& persist, const TMTypeList* list,
                          const uint32_t* extra, int32_t single, int32_t skipNull) {
  // A null list is treated as an empty one.
  const int32_t count = list != nullptr ? list->GetNumTypes() : 0;
  if (persist.DefersIndices()) {
    uint32_t reference = 0;
    if (single == 0 || !persist.PopPendingIndex(&reference)) {
      DebugReport(kDiagnosticModule, __LINE__, 3, "invalid call");
      return kStatusNullHandle;
    }
    writer.WriteVariableSizeField(static_cast<int32_t>(reference));
    return writer.GetError();
  }
  TMTypeList* shared = persist.GetTypeList();
  if (shared == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "invalid call");
    return kStatusNullHandle;
  }
  // A run of equal descriptors already in the shared list is referred to where it stands.
  int32_t reference = 0;
  // Searches for the whole list as a contiguous run. Example: with shared [A, B, C, D] and list
  // [C, D], start 2 matches and reference becomes 3. Because the loop stops once reference is set,
  // the first match wins.
  const int32_t sharedCount = shared->GetNumTypes();
  for (int32_t start = 0; count > 0 && start + count <= sharedCount && reference == 0; ++start) {
    bool match = true;
    for (int32_t k = 0; k < count && match; ++k)
      match = shared->GetType(static_cast<uint32_t>(start + k)) == list->GetType(static_cast<uint32_t>(k));
    if (match) reference = start + 1;
  }
  // With no run found, every entry is appended and the reference is the position AppendType
  // reports for the first one. A null entry is stored as a default Void descriptor and is reported
  // unless skipNull is set.
  if (reference == 0 && count > 0) {
    for (int32_t k = 0; k < count; ++k) {
      TDR entry = list->GetType(static_cast<uint32_t>(k));
      if (!entry) {
        if (skipNull == 0) DebugReport(kDiagnosticModule, __LINE__, 3, "");
        entry = MakeDefaultTDRForTypeCode(static_cast<int32_t>(TypeCode::Void));
      }
      uint32_t position = 0;
      if (const int32_t status = shared->AppendType(entry, &position); status != kStatusNoError) return status;
      if (k == 0) reference = static_cast<int32_t>(position);
    }
  }
  // A single-type string has no count field; its reference is always written, even as 0 for an
  // empty list, which ReadConsolidated resolves to the null descriptor.
  if (single == 0) writer.WriteVariableSizeField(count);
  if (single != 0 || count != 0) writer.WriteVariableSizeField(reference);
  if (extra != nullptr)
    for (int32_t k = 0; k < count; ++k) writer.WriteVariableSizeField(static_cast<int32_t>(extra[k]));
  return writer.GetError();
}

// Writes one record per descriptor through SaveTDRecord, which puts each record index in
// `indices`, then writes the entry count and one index per entry, each optionally followed by its
// extra word.
int32_t WriteOrdinary(TDDataWriter& writer, OutputBuf& out, const TMTypeList* list, const uint32_t* extra,
                      int32_t skipNull) {
  const int32_t count = list != nullptr ? list->GetNumTypes() : 0;
  std::vector<uint32_t, PXAllocator<uint32_t>> indices;
  try {
    indices.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  const size_t countAt = out.GetBytesWritten();
  // A placeholder for the record count, which is known only after SaveTDRecord has filled the
  // writer's save table; countAt remembers where to patch it.
  writer.WriteU32(0);
  for (int32_t k = 0; k < count; ++k) {
    const TDR& entry = list->GetType(static_cast<uint32_t>(k));
    if (!entry && skipNull != 0) {
      // A skipped null entry reuses the previous entry's record index, or 0 when it comes first,
      // so every entry still has an index to write.
      indices[static_cast<size_t>(k)] = k > 0 ? indices[static_cast<size_t>(k) - 1] : 0;
      continue;
    }
    if (!IsSane(entry)) DebugReport(kDiagnosticModule, __LINE__, 3, "Saving an insane type descriptor.");
    // What no load accepts is not saved either: the failure belongs to the save, not to a later load.
    if (const char* refusal = entry ? ExceedsLimits(*entry.GetImp()) : nullptr) {
      (VELLUM_DEBUG(2) << "Type not saved, no load would accept it: " << refusal).Process();
      writer.SetError(kStatusBadArgument);
      break;
    }
    if (const int32_t status = SaveTDRecord(entry.GetImpPtr().get(), &writer, &indices[static_cast<size_t>(k)]);
        status != kStatusNoError) {
      writer.SetError(status);
      break;
    }
  }
  writer.WriteVariableSizeField(count);
  for (int32_t k = 0; k < count && writer.GetError() == kStatusNoError; ++k) {
    writer.WriteVariableSizeField(static_cast<int32_t>(indices[static_cast<size_t>(k)]));
    // The extra word follows its own index, in the order ReadOrdinary reads them.
    if (extra != nullptr) writer.WriteVariableSizeField(static_cast<int32_t>(extra[k]));
  }
  if (writer.GetError() != kStatusNoError) return writer.GetError();
  // The record count goes in front once every record is written.
  OutputBuf patch;
  // The patch uses the writer's endianizer, so the count has the same byte order as the rest of
  // the string.
  BinDataWriter countWriter(&patch, writer.GetEndianizer());
  countWriter.WriteU32(static_cast<uint32_t>(writer.GetSaveTableSize()));
  if (countWriter.GetError() != kStatusNoError) return countWriter.GetError();
  return out.Overwrite(countAt, patch.Data(), patch.GetBytesWritten());
}

}  // namespace

int32_t FlattenListOfTypes(const PersistTDData* persist, const TMTypeList* list, const uint32_t* extra,
                           UHandle* outHandle, int32_t single, const Endianizer* endianizer, int32_t skipNull) {
  if (outHandle == nullptr) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "FlattenListOfTypes : Do not pass hdl as NULL in FlattenListOfTypes");
    return kStatusNullHandle;
  }
  // Without an endianizer both writing and reading use big-endian order.
  static const BigEndianizer kBigEndian;
  OutputBuf out;
  TDDataWriter writer(persist, &out, endianizer != nullptr ? endianizer : &kBigEndian);
  const PersistTDData& context = *writer.GetPersistTDData();
  const int32_t status = context.PersistingWithConsolidatedTypes()
                             ? WriteConsolidated(writer, context, list, extra, single, skipNull)
                             : WriteOrdinary(writer, out, list, extra, skipNull);
  if (status != kStatusNoError || writer.GetError() != kStatusNoError) {
    DebugReport(kDiagnosticModule, __LINE__, 2, "Saving type descriptors encountered an error!");
    // The helper's own status is preferred; otherwise the error recorded on the writer is
    // returned.
    return status != kStatusNoError ? status : writer.GetError();
  }
  return HandOut(out, outHandle);
}

int32_t FlattenOneType(const PersistTDData* persist, const TDR& type, UHandle* outHandle,
                       const Endianizer* endianizer) {
  TMTypeList list;
  if (!list.IsValid()) return kStatusOutOfMemory;
  // A null type gives an empty list written as a single-type string: in consolidated mode that is
  // reference 0, which reads back as the null descriptor.
  if (type) {
    uint32_t position = 0;
    // A valid list refuses only when it cannot grow.
    if (list.AppendType(type, &position) != kStatusNoError) return kStatusOutOfMemory;
  }
  return FlattenListOfTypes(persist, &list, nullptr, outHandle, 1, endianizer, 0);
}

int32_t SaveListOfTypes(const PersistTDData* persist, int32_t fileRef, uint32_t resId, uint32_t resType,
                        const TMTypeList* list, const uint32_t* extra, int32_t single, int32_t skipNull) {
  UHandle handle = nullptr;
  if (const int32_t status = FlattenListOfTypes(persist, list, extra, &handle, single, nullptr, skipNull);
      status != kStatusNoError)
    return status;
  // The handle is disposed here only when RAdd refuses it.
  const int32_t status = RAdd(handle, resId, resType, fileRef, 0);
  if (status != kStatusNoError) DSDisposeHandle(handle);
  return status;
}

int32_t SaveListOfOneType(const PersistTDData* persist, int32_t fileRef, uint32_t resId, uint32_t resType,
                          const TDR& type) {
  TMTypeList list;
  if (!list.IsValid()) return kStatusOutOfMemory;
  if (type) {
    uint32_t position = 0;
    // A valid list refuses only when it cannot grow.
    if (list.AppendType(type, &position) != kStatusNoError) return kStatusOutOfMemory;
  }
  return SaveListOfTypes(persist, fileRef, resId, resType, &list, nullptr, 1, 0);
}

namespace {

// Reads the records into the reader's load table, then maps each entry to a loaded descriptor with
// GetTypeRef. Every read or table failure becomes kStatusOutOfMemory, while the reader keeps the
// more precise error it recorded.
int32_t ReadOrdinary(TDDataReader& reader, TMTypeList* out, uint32_t** outExtra) {
  uint32_t records = 0;
  if (reader.ReadU32(&records) != kStatusNoError) return kStatusOutOfMemory;
  // The record count comes straight from the input and is reserved before any record is read.
  if (reader.ReserveTDLoadTable(records) != kStatusNoError) return kStatusOutOfMemory;
  for (uint32_t r = 0; r < records; ++r) {
    const TDR& type = reader.ConstructEltTD();
    if (!type) return kStatusOutOfMemory;
    const bool recursiveFunction = type.IsFunction() != 0 && AreRecursiveTypesEnabled();
    // Recursive object references, and recursive functions when recursive types are enabled, are
    // also registered in the recursive-type table as each one loads.
    if (type.IsRecursiveType() != 0 && (type.IsKoObjRef() != 0 || recursiveFunction))
      if (const int32_t status = InsertRecursiveTypeIntoTable(type); status != kStatusNoError) return status;
  }
  int32_t entries = 0;
  if (reader.ReadVariableSizeField(&entries) != kStatusNoError || entries < 0) return kStatusOutOfMemory;
  // Each entry takes at least two bytes: a count the input cannot hold reserves no more.
  const auto room = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(entries),
                                                            reader.BytesLeft() / kMinEntryBytes));
  // With the at-least-two-bytes-per-entry bound from the comment above, a claimed count of 1000000
  // with 100 bytes left reserves room for only 50 more entries.
  if (out->ReserveList(static_cast<uint32_t>(out->GetNumTypes()) + room) != kStatusNoError)
    return kStatusOutOfMemory;
  UPtr extra = nullptr;
  if (outExtra != nullptr) {
    // With extras, each entry carries two fields, so the bound is halved before the extra array is
    // allocated from the claimed count.
    if (static_cast<size_t>(entries) > reader.BytesLeft() / (2 * kMinEntryBytes)) return kStatusOutOfMemory;
    if (DSNewPtr(static_cast<size_t>(entries) * sizeof(uint32_t), &extra) != kStatusNoError)
      return kStatusOutOfMemory;
  }
  int32_t status = kStatusNoError;
  for (int32_t k = 0; k < entries && status == kStatusNoError; ++k) {
    const TDR& type = reader.GetTypeRef();
    if (reader.GetError() != kStatusNoError) {
      status = kStatusOutOfMemory;
      break;
    }
    uint32_t position = 0;
    if (out->AppendType(type, &position) != kStatusNoError) status = kStatusOutOfMemory;
    if (extra != nullptr) {
      int32_t value = 0;
      if (reader.ReadVariableSizeField(&value) != kStatusNoError) status = kStatusOutOfMemory;
      reinterpret_cast<uint32_t*>(extra)[k] = static_cast<uint32_t>(value);
    }
  }
  if (status != kStatusNoError) {
    DSDisposePtr(extra);
    return status;
  }
  // The caller receives the extra array allocated by DSNewPtr, and *outExtra stays null when
  // nothing was asked for.
  if (outExtra != nullptr) *outExtra = reinterpret_cast<uint32_t*>(extra);
  return kStatusNoError;
}

// Reads the counterpart of WriteConsolidated: a count (implied as 1 for a single-type string) and
// one starting reference, then resolves that many consecutive shared-list slots.
int32_t ReadConsolidated(TDDataReader& reader, const PersistTDData& persist, TMTypeList* out,
                         uint32_t** outExtra, int32_t single) {
  int32_t count = 1;
  if (single == 0 && reader.ReadVariableSizeField(&count) != kStatusNoError) return kStatusOutOfMemory;
  if (count < 0) return kStatusOutOfMemory;
  int32_t reference = 0;
  if ((single != 0 || count > 0) && reader.ReadVariableSizeField(&reference) != kStatusNoError)
    return kStatusOutOfMemory;
  // With deferred indices the reference is queued for later resolution. If the context has no
  // shared list, every entry then resolves to the null descriptor.
  if (persist.DefersIndices()) persist.PushPendingIndex(static_cast<uint32_t>(reference));
  const TMTypeList* shared = persist.GetTypeList();
  UPtr extra = nullptr;
  if (outExtra != nullptr) {
    if (static_cast<size_t>(count) > reader.BytesLeft() / kMinEntryBytes) return kStatusOutOfMemory;
    if (DSNewPtr(static_cast<size_t>(count) * sizeof(uint32_t), &extra) != kStatusNoError) return kStatusOutOfMemory;
  }
  int32_t status = kStatusNoError;
  for (int32_t k = 0; k < count && status == kStatusNoError; ++k) {
    // References are 1-based; one outside the shared list stands for the null descriptor.
    const int64_t position = static_cast<int64_t>(reference) - 1 + k;
    const TDR& type = shared != nullptr && position >= 0 ? shared->GetType(static_cast<uint32_t>(position)) : GNullTD();
    uint32_t slot = 0;
    if (out->AppendType(type, &slot) != kStatusNoError) status = kStatusOutOfMemory;
    if (extra != nullptr) {
      int32_t value = 0;
      if (reader.ReadVariableSizeField(&value) != kStatusNoError) status = kStatusOutOfMemory;
      reinterpret_cast<uint32_t*>(extra)[k] = static_cast<uint32_t>(value);
    }
  }
  if (status != kStatusNoError) {
    DSDisposePtr(extra);
    return status;
  }
  if (outExtra != nullptr) *outExtra = reinterpret_cast<uint32_t*>(extra);
  return kStatusNoError;
}

}  // namespace

// On failure, `out` may already hold the entries appended before the failure, and *outExtra stays
// null.
int32_t UnFlattenListOfTypes(const PersistTDData* persist, const uint8_t* data, uint32_t size, TMTypeList* out,
                             uint32_t** outExtra, int32_t single, const Endianizer* endianizer) {
  if (out == nullptr) return kStatusBadArgument;
  if (outExtra != nullptr) *outExtra = nullptr;
  static const BigEndianizer kBigEndian;
  InputBuf in(data, size);
  TDDataReader reader(persist, &in, endianizer != nullptr ? endianizer : &kBigEndian);
  const PersistTDData& context = *reader.GetPersistTDData();
  const int32_t status = context.PersistingWithConsolidatedTypes()
                             ? ReadConsolidated(reader, context, out, outExtra, single)
                             : ReadOrdinary(reader, out, outExtra);
  // Corrupt data is reported once here, whichever of the two read paths hit it; the returned
  // status is not changed by this.
  if (reader.GetError() == kStatusCorruptData)
    DebugReport(kDiagnosticModule, __LINE__, 2, "UnFlattenListOfTypes : The type string is damaged or ends early.");
  return status;
}

int32_t UnFlattenListOfTypes(const PersistTDData* persist, UHandle handle, TMTypeList* out, uint32_t** outExtra,
                             int32_t single, const Endianizer* endianizer) {
  // A null handle, or one that is not a DS handle, is read as empty input.
  const uint8_t* data = handle != nullptr && IsDSHandle(handle) ? *handle : nullptr;
  const auto size = data != nullptr ? static_cast<uint32_t>(DSGetHandleSize(handle)) : 0u;
  return UnFlattenListOfTypes(persist, data, size, out, outExtra, single, endianizer);
}

int32_t UnFlattenOneType(const PersistTDData* persist, const uint8_t* data, uint32_t size, TDR* out,
                         const Endianizer* endianizer) {
  if (out == nullptr) return kStatusBadArgument;
  TMTypeList list;
  if (!list.IsValid()) return kStatusOutOfMemory;
  if (const int32_t status = UnFlattenListOfTypes(persist, data, size, &list, nullptr, 1, endianizer);
      status != kStatusNoError)
    return status;
  // More than one entry is refused; no entries gives the null descriptor with success.
  if (list.GetNumTypes() > 1) {
    DebugReport(kDiagnosticModule, __LINE__, 3, "UnFlattenOneType : We're only supposed to have one type.");
    return kStatusNullHandle;
  }
  *out = list.GetNumTypes() == 1 ? list.GetType(0) : GNullTD();
  return kStatusNoError;
}

int32_t UnFlattenOneType(const PersistTDData* persist, UHandle handle, TDR* out, const Endianizer* endianizer) {
  const uint8_t* data = handle != nullptr && IsDSHandle(handle) ? *handle : nullptr;
  const auto size = data != nullptr ? static_cast<uint32_t>(DSGetHandleSize(handle)) : 0u;
  return UnFlattenOneType(persist, data, size, out, endianizer);
}

int32_t LoadListOfOneType(const PersistTDData* persist, int32_t fileRef, uint32_t resId, uint32_t resType,
                          TDR* out) {
  UHandle handle = nullptr;
  // RGet's failure status is returned unchanged, and nothing is read in that case.
  if (const int32_t status = RGet(resId, resType, fileRef, &handle); status != kStatusNoError) return status;
  return UnFlattenOneType(persist, handle, out, nullptr);
}

void SetReadOldTDProc(ReadOldTDProc proc) { gReadOldTDProc.store(proc); }
void SetWriteOldTDProc(WriteOldTDProc proc) { gWriteOldTDProc.store(proc); }
ReadOldTDProc GetReadOldTDProc() { return gReadOldTDProc.load(); }
WriteOldTDProc GetWriteOldTDProc() { return gWriteOldTDProc.load(); }
