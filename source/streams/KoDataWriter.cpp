// The data flattener's stream state: the context of one save or load (PersistTDData) and the
// writer that adds a version, that context and options to the runtime's binary writer.
#include "source/streams/KoDataWriter.h"

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/DebugStream.h"
#include "runtime/PXTypes.h"
#include "runtime/PXApp.h"
#include "source/streams/KoCMutate.h"
#include "vellum/TypeStrings.h"

VELLUM_DIAGNOSTIC_MODULE("KoDataWriter");

namespace {

// Values up to this fit a 2-byte variable-size field whose top bit stays clear; anything larger
// takes 4 bytes with the top bit set, so a reader can tell the width from the first two bytes.
constexpr int32_t kLargestShortSizeField = 0x7FFF;
// The type strings a writer keeps for reuse; data rarely hold more distinct descriptors.
constexpr size_t kMaxWrittenTDs = 16;

// Computes perInputByte * input + allowance, clamping at the largest uint64_t instead of wrapping;
// for example 3 per byte, 10 bytes and an allowance of 100 give 130.
uint64_t Total(uint64_t perInputByte, uint64_t input, uint64_t allowance) {
  return SaturatingAdd(SaturatingMultiply(perInputByte, input), allowance);
}

}  // namespace

uint64_t ReadBudget::Bytes(uint64_t input) const { return Total(bytesPerInputByte, input, bytesAllowance); }
uint64_t ReadBudget::Elements(uint64_t input) const { return Total(elementsPerInputByte, input, elementsAllowance); }

// Created only when the context defers indices; the mutex lets several threads push and pop
// through one const context.
struct PersistTDData::PendingQueue {
  std::mutex mutex;
  std::deque<uint32_t> indices;
};

PersistTDData::PersistTDData(uint32_t version, const KoContext* context, PersistTDDataOptions options)
    : context_(context), version_(version), apiVersion_(PXApp::Instance().GetVersion()), options_(options) {
  Init();
}

// An apiVersion of 0 stands for the running application's version.
PersistTDData::PersistTDData(TMTypeList* typeList, const KoContext* context, uint32_t version,
                             PersistTDDataOptions options, uint32_t apiVersion)
    : context_(context),
      version_(version),
      apiVersion_(apiVersion != 0 ? apiVersion : PXApp::Instance().GetVersion()),
      options_(options) {
  // A version newer than the API version is only reported at level 3; construction goes on with
  // both values as given.
  if (version_ > apiVersion_) DebugReport(kDiagnosticModule, __LINE__, 3, "The API version should be passed to KoDataWriter");
  Init();
  // Must follow Init: SetTypeList reads consolidationEnabled_, which Init computes, and would
  // otherwise decide on an unset flag.
  SetTypeList(typeList);
}

void PersistTDData::Init() {
  consolidationEnabled_ = !VersionShouldMutate(version_, kConsolidatedTypesVersion, apiVersion_);
  // An existing queue is kept, so calling Init again never drops indices already pushed.
  if (DefersIndices() && !pending_) pending_ = std::make_shared<PendingQueue>();
}

// Only the consolidation flag is recomputed; a type list already kept or refused, and the pending
// queue, stay as they were.
void PersistTDData::SetVersion(uint32_t version) {
  version_ = version;
  consolidationEnabled_ = !VersionShouldMutate(version_, kConsolidatedTypesVersion, apiVersion_);
}

bool PersistTDData::PersistingWithConsolidatedTypes() const {
  if (!consolidationEnabled_ || (options_ & kPersistSuppressConsolidation) != 0) return false;
  // With consolidation allowed, it is used when a type list is held, or when indices are deferred
  // or the shared list is dropped, even with no list.
  return typeList_ != nullptr || (options_ & (kPersistDeferIndices | kPersistDropSharedList)) != 0;
}

bool PersistTDData::VersionUsedSuppressedConsolidatedTypes() const {
  return VersionShouldMutate(version_, kSuppressedConsolidationVersion, apiVersion_);
}

void PersistTDData::SetTypeList(TMTypeList* typeList) {
  // When the list is refused, typeList_ keeps its previous value rather than being cleared.
  if (consolidationEnabled_ && (options_ & kPersistDropSharedList) == 0) typeList_ = typeList;
}

void PersistTDData::LogSaveForPrevWarning(int32_t code) const {
  if (sink_ != nullptr) sink_->LogSaveForPrevWarning(code);
}

// Returns false, with nothing queued, when the context has no queue; see Init.
bool PersistTDData::PushPendingIndex(uint32_t index) const {
  if (!pending_) return false;
  const std::lock_guard<std::mutex> lock(pending_->mutex);
  pending_->indices.push_back(index);
  return true;
}

// Indices come back in the order pushed; false, leaving *index untouched, when there is no queue
// or it is empty.
bool PersistTDData::PopPendingIndex(uint32_t* index) const {
  if (!pending_) return false;
  const std::lock_guard<std::mutex> lock(pending_->mutex);
  if (pending_->indices.empty()) return false;
  *index = pending_->indices.front();
  pending_->indices.pop_front();
  return true;
}

// Built once, on the first call, with the version the application reports then; later calls share
// it.
const PersistTDData& GetPersistTDDataCurrentVersion() {
  static const PersistTDData context(PXApp::Instance().GetVersion());
  return context;
}

// persist_ points at own_, the writer's own context. startBytes_ records the output already in the
// buffer, so the whole-stream budget counts only this writer's bytes.
KoDataWriter::KoDataWriter(OutputBuf* out, uint32_t version, const Endianizer* endianizer,
                           KoDataWriterOptions options)
    : BinDataWriter(out, endianizer), options_(options), persist_(&own_), own_(version), startBytes_(GetBytesWritten()) {}

// With a caller's context, persist_ uses it directly and own_ holds a copy; with null, own_ is
// built for the running application's version and used.
KoDataWriter::KoDataWriter(const PersistTDData* persist, OutputBuf* out,
                           const Endianizer* endianizer, KoDataWriterOptions options)
    : BinDataWriter(out, endianizer),
      options_(options),
      persist_(persist ? persist : &own_),
      own_(persist ? *persist : PersistTDData(PXApp::Instance().GetVersion())),
      startBytes_(GetBytesWritten()) {}

KoDataWriter::~KoDataWriter() {
  if (const int32_t status = GetError(); status != kStatusNoError)
    (VELLUM_DEBUG(0) << "KoDataWriter finished with " << status << " error").Process();
}

bool KoDataWriter::IsOnlyDeterminingSize() const {
  const OutputBuf* out = GetOutputBuf();
  return out != nullptr && out->IsCounting();
}

int32_t KoDataWriter::WriteVariableSizeField(int32_t value) {
  // Errors are sticky: once set, every write returns the first error without writing.
  if (GetError() != kStatusNoError) return GetError();
  if (value < 0) {
    // A negative value has no form that reads back: its low 16 bits would be taken as the start
    // of a 32-bit field and the rest of the stream misread. Refuse it instead of writing it.
    (VELLUM_DEBUG(3) << "Exceeded limits of TDDataWriter::WriteVariableSizeField").Process();
    SetError(kStatusBadArgument);
    return GetError();
  }
  // For example 300 is written as the 2 bytes 0x012C.
  if (value <= kLargestShortSizeField) return WriteU16(static_cast<uint16_t>(value));
  // For example 70000 (0x11170) is written as 0x80011170; the reader clears the top bit to get the
  // value back.
  return WriteU32(static_cast<uint32_t>(value) | 0x80000000u);
}

int32_t KoDataWriter::GetSizeOfVariableSizeField(int32_t value) {
  // Mirrors the width WriteVariableSizeField picks: 32767 gives 2 and 32768 gives 4.
  return value <= kLargestShortSizeField ? 2 : 4;
}

int32_t KoDataWriter::WriteBool(bool value) {
  // Older streams hold a Boolean in 2 bytes with only the top bit set for true; newer ones in one
  // byte, 0 or 1.
  if (GetVersion() < kOneByteBooleanVersion) return WriteU16(value ? 0x8000 : 0);
  return WriteU8(value ? 1 : 0);
}

int32_t KoDataWriter::WriteData(const TD& type, const void* data, int32_t count) {
  if (GetError() != kStatusNoError) return GetError();
  if (!type) {
    SetError(kStatusNullHandle);
    return GetError();
  }
  // Snapshots of the running charges and output size let the charges of this one call be told
  // apart from the stream's total.
  const ReadCost before = charged_;
  const size_t bytesBefore = GetBytesWritten();
  int32_t status = kStatusNoError;
  type.WriteData(this, data, count, &status);
  SetError(status);
  // A failed write, or a pass that only counts sizes, skips the budget check.
  if (GetError() != kStatusNoError || IsDeterminingSizeWithoutData()) return GetError();
  // The reader may read these values alone or the whole stream: both must fit.
  const ReadCost these{charged_.bytes - before.bytes, charged_.elements - before.elements};
  // The whole-stream check runs only when the per-call one passed, since a failure has already set
  // the error.
  if (WithinBudget(these, GetBytesWritten() - bytesBefore)) WithinBudget(charged_, GetBytesWritten() - startBytes_);
  return GetError();
}

void KoDataWriter::ChargeRead(uint64_t bytes, uint64_t elements) {
  // Saturating sums keep a huge charge at the maximum rather than wrapping round to below the
  // budget.
  charged_.bytes = SaturatingAdd(charged_.bytes, bytes);
  charged_.elements = SaturatingAdd(charged_.elements, elements);
}

// Strings are not charged: a string allocates at most the bytes it reads, so one byte per input
// byte of the reader's memory budget is kept for them.
bool KoDataWriter::WithinBudget(const ReadCost& cost, uint64_t bytes) {
  ReadBudget forCharged = budget_;
  // The byte rate drops by one to keep the strings' share: a rate of 8 with an allowance of 1000
  // allows 7 * 100 + 1000 = 1700 bytes of memory for 100 written bytes. A rate of 0 cannot drop
  // and is left as is, and so is UINT64_MAX.
  if (forCharged.bytesPerInputByte != 0 && forCharged.bytesPerInputByte != UINT64_MAX) --forCharged.bytesPerInputByte;
  const uint64_t memory = forCharged.Bytes(bytes);
  const uint64_t elements = budget_.Elements(bytes);
  if (cost.bytes <= memory && cost.elements <= elements) return true;
  (VELLUM_DEBUG(2) << "WriteData refused: reading back these " << bytes << " bytes would take " << cost.bytes
                   << " bytes of memory and visit " << cost.elements << " array elements; a reader's budget allows "
                   << memory << " and " << elements)
      .Process();
  SetError(kStatusImplausibleData);
  return false;
}

int32_t KoDataWriter::WriteTD(const TDR& type) {
  if (GetError() != kStatusNoError) return GetError();
  // Streams older than kTypesInDataVersion write descriptors through a callback the context
  // provides; without one the write fails with a null-handle error.
  if (GetVersion() < kTypesInDataVersion) {
    const WriteOldTDProc writeOld = GetWriteOldTDProc();
    if (writeOld == nullptr) {
      DebugReport(kDiagnosticModule, __LINE__, 4, "No callback to write old TD");
      SetError(kStatusNullHandle);
      return GetError();
    }
    writeOld(this, type);
    return GetError();
  }
  // A context that collects types in a list, or defers indices, sees every write.
  const bool reusable = persist_->GetTypeList() == nullptr && !persist_->DefersIndices();
  if (reusable) {
    for (const WrittenTD& written : writtenTDs_) {
      // A cache hit needs the same descriptor and the same version, because the flattened bytes
      // depend on the version.
      if (written.type == type && written.version == GetVersion()) return WriteBytes(written.bytes.data(), written.bytes.size());
    }
  }
  UHandle flat = nullptr;
  const int32_t status = FlattenOneType(GetPersistTDData(), type, &flat, GetEndianizer());
  if (status != kStatusNoError) {
    SetError(status);
    return status;
  }
  const size_t size = DSGetHandleSize(flat);
  WriteBytes(*flat, size);
  // At most kMaxWrittenTDs descriptors are cached; later ones are flattened on every write.
  if (reusable && writtenTDs_.size() < kMaxWrittenTDs) {
    try {
      writtenTDs_.push_back({type, GetVersion(), std::vector<uint8_t>(*flat, *flat + size)});
    } catch (const std::bad_alloc&) {
      // Only the next write of this descriptor is slower.
    }
  }
  // Disposed once its bytes are written and, when cached, copied.
  DSDisposeHandle(flat);
  return GetError();
}
