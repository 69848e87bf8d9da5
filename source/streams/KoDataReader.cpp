// The data unflattener's stream state: the runtime's binary reader with the version of the
// format being read, the persist context, options and the variable-size field.
#include "source/streams/KoDataReader.h"

#include <algorithm>

#include "runtime/DebugStream.h"
#include "runtime/PXApp.h"
#include "source/streams/KoCMutate.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TMTypeList.h"
#include "vellum/TypeStrings.h"

// Keeps the state of one data read: a binary reader over an input buffer, plus a persist context
// that is either the caller's or a copy kept in own_. The variable-size field, the one- or
// two-byte boolean and the choice of descriptor format all depend on the version in that context.
// MayAllocate and MayVisit charge work against budgets scaled by input_, the byte count left when
// the reader was made. VersionOverride switches persist_ to own_ for a scope. ReadTD reads one
// descriptor in the encoding the context selects.
VELLUM_DIAGNOSTIC_MODULE("KoDataReader");

KoDataReader::KoDataReader(InputBuf* in, uint32_t version, const KoContext* context,
                           const Endianizer* endianizer, ReaderOptions options)
    : BinDataReader(in, endianizer), options_(options), persist_(&own_), own_(version, context), input_(BytesLeft()) {}

// A caller's context is both pointed to and copied into own_, so VersionOverride can later switch
// to the copy; without one, own_ uses the application's version.
KoDataReader::KoDataReader(const PersistTDData* persist, InputBuf* in,
                           const Endianizer* endianizer, ReaderOptions options)
    : BinDataReader(in, endianizer),
      options_(options),
      persist_(persist ? persist : &own_),
      own_(persist ? *persist : PersistTDData(PXApp::Instance().GetVersion())),
      input_(BytesLeft()) {}

KoDataReader::~KoDataReader() = default;

uint8_t KoDataReader::ReadBool() {
  // Before kOneByteBooleanVersion a boolean is a 16-bit word and only its top bit counts, so
  // 0x8000 reads as 1 and 0x0001 as 0.
  if (GetVersion() < kOneByteBooleanVersion) {
    uint16_t word = 0;
    ReadU16(&word);
    return (word & 0x8000) != 0 ? 1 : 0;
  }
  uint8_t byte = 0;
  ReadU8(&byte);
  return byte != 0 ? 1 : 0;
}

int32_t KoDataReader::ReadData(const TD& type, void* data, int32_t count) {
  if (!type) {
    SetError(kStatusNullHandle);
    return GetError();
  }
  // The current error is passed in as the status, so a reader that has already failed goes into
  // ReadData with that failure visible to it.
  int32_t status = GetError();
  type.ReadData(this, data, count, &status);
  SetError(status);
  return GetError();
}

namespace {

// Adds `amount` to *spent when it stays within `perInputByte` x `input` + `allowance`; otherwise
// says which budget it would exceed.
bool Spend(uint64_t* spent, uint64_t amount, uint64_t perInputByte, uint64_t allowance, uint64_t budget,
           uint64_t input, const char* what) {
  // The check is written so it cannot wrap around. Example: budget 100, spent 60 and amount 50
  // gives 60 > 50, so the spend is refused and spent stays 60.
  if (amount <= budget && *spent <= budget - amount) {
    *spent += amount;
    return true;
  }
  (VELLUM_DEBUG(2) << "ReadData stopped: " << amount << " more " << what << " would exceed the read's budget of "
                   << budget << " (" << perInputByte << " x the " << input << " bytes of input + " << allowance
                   << "), " << *spent << " spent")
      .Process();
  return false;
}

}  // namespace

bool KoDataReader::MayAllocate(uint64_t bytes) {
  if (Spend(&spent_.bytes, bytes, budget_.bytesPerInputByte, budget_.bytesAllowance, budget_.Bytes(input_), input_,
            "bytes of memory"))
    return true;
  // A refusal also sets the reader's error, so later reads stop even if the caller ignores the
  // result.
  SetError(kStatusImplausibleData);
  return false;
}

bool KoDataReader::MayVisit(uint64_t elements) {
  if (Spend(&spent_.elements, elements, budget_.elementsPerInputByte, budget_.elementsAllowance,
            budget_.Elements(input_), input_, "array elements"))
    return true;
  SetError(kStatusImplausibleData);
  return false;
}

// A non-negative first 16-bit word is the value itself (0 to 32767). A negative one carries the
// high 15 bits, and a second word gives the low 16. Example: 0x8001 then 0x0002 gives (1 << 16) |
// 2 = 65538. On a failed read, *value stays 0.
int32_t KoDataReader::ReadVariableSizeField(int32_t* value) {
  if (value) *value = 0;
  int16_t first = 0;
  if (const int32_t status = ReadI16(&first); status != kStatusNoError) return status;
  int32_t result = first;
  if (first < 0) {
    uint16_t second = 0;
    if (const int32_t status = ReadU16(&second); status != kStatusNoError) return status;
    result = static_cast<int32_t>(((static_cast<uint32_t>(first) & 0x7FFFu) << 16) | second);
  }
  if (value) *value = result;
  return kStatusNoError;
}

// The override lives in the reader's own context, so that everything that asks the reader for
// its context (nested readers of descriptors, say) reads with the overridden version as well.
KoDataReader::VersionOverride::VersionOverride(KoDataReader* reader, uint32_t version)
    : reader_(reader),
      savedPersist_(reader ? reader->persist_ : nullptr),
      savedOwnVersion_(reader ? reader->own_.GetVersion() : 0) {
  if (!reader_) return;
  if (reader_->persist_ != &reader_->own_) {
    // The own context was copied from the caller's at construction; bring it up to date.
    reader_->own_ = *reader_->persist_;
  }
  reader_->own_.SetVersion(version);
  reader_->persist_ = &reader_->own_;
}

// Only the own context's version is restored, along with the pointer, so edits made to own_
// through the override otherwise remain.
KoDataReader::VersionOverride::~VersionOverride() {
  if (!reader_) return;
  reader_->own_.SetVersion(savedOwnVersion_);
  reader_->persist_ = savedPersist_;
}

TDR KoDataReader::ReadTD() {
  if (GetError() != kStatusNoError) return TDR();
  // Older formats are read only through the registered callback; without one the read fails with
  // kStatusNullHandle.
  if (GetVersion() < kTypesInDataVersion) {
    const ReadOldTDProc readOld = GetReadOldTDProc();
    if (readOld == nullptr) {
      DebugReport(kDiagnosticModule, __LINE__, 4, "No callback to read old TD");
      SetError(kStatusNullHandle);
      return TDR();
    }
    return readOld(this);
  }
  const PersistTDData& persist = *GetPersistTDData();
  if (persist.PersistingWithConsolidatedTypes()) {
    int32_t reference = 0;
    if (ReadVariableSizeField(&reference) != kStatusNoError) return TDR();
    // With deferred indices the reference is queued and the descriptor returned is null, to be
    // resolved later.
    if (persist.DefersIndices()) {
      persist.PushPendingIndex(static_cast<uint32_t>(reference));
      return TDR();
    }
    const TMTypeList* shared = persist.GetTypeList();
    // References are 1-based; 0, a negative value or a missing shared list gives the null
    // descriptor with no error set.
    if (shared == nullptr || reference <= 0) return TDR();
    return shared->GetType(static_cast<uint32_t>(reference - 1));
  }
  // The nested reader reads from this reader's input; its failures become this reader's.
  TDDataReader types(&persist, GetInputBuf(), GetEndianizer(), GetOptions());
  uint32_t records = 0;
  types.ReadU32(&records);
  if (types.GetError() == kStatusNoError && types.ReserveTDLoadTable(records) != kStatusNoError)
    types.SetError(kStatusOutOfMemory);
  for (uint32_t r = 0; r < records && types.GetError() == kStatusNoError; ++r)
    if (!types.ConstructEltTD() && types.GetError() == kStatusNoError) types.SetError(kStatusCorruptData);
  int32_t entries = 0;
  types.ReadVariableSizeField(&entries);
  TDR result;
  if (types.GetError() == kStatusNoError) {
    // The embedded string must list exactly one entry, or none, which gives the null descriptor;
    // any other count is corrupt.
    if (entries == 1) {
      result = types.GetTypeRef();
    } else if (entries != 0) {
      types.SetError(kStatusCorruptData);
    }
  }
  if (types.GetError() != kStatusNoError) {
    SetError(types.GetError());
    return TDR();
  }
  return result;
}
