// Flattened data streams: the context of one save or load (PersistTDData), the writer and the
// reader of data of one format version over the runtime's binary streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/BinData.h"
#include "runtime/PXTypes.h"
#include "vellum/TDHandles.h"

// Options of one save or load. The bits are the ones a context keeps for consolidated types.
using PersistTDDataOptions = uint32_t;
constexpr PersistTDDataOptions kPersistDropSharedList = 0x1;         // keep no shared type list
constexpr PersistTDDataOptions kPersistDeferIndices = 0x2;           // queue consolidated references
constexpr PersistTDDataOptions kPersistSuppressConsolidation = 0x4;  // no consolidated types

// Told when a save for an earlier version loses information; `code` says what was lost
// (1: a fixed-point type saved as Float64).
class IPersistWarningSink {
 public:
  virtual ~IPersistWarningSink() = default;
  virtual void LogSaveForPrevWarning(int32_t code) = 0;
};

class TMTypeList;

// The context of one save or load of descriptors and data: the version word being written or
// read, the application context the descriptors belong to, options, and for consolidated types
// the shared type list and the queue of pending type indices. A small value: copies share the
// caller's list, sink and queue, none of which the context owns (the queue is shared and lives
// as long as its last copy). The context pointer is carried along, never dereferenced.
class PersistTDData {
 public:
  static constexpr uint32_t kType = 0x44445450;

  explicit PersistTDData(uint32_t version, const KoContext* context = nullptr, PersistTDDataOptions options = 0);
  // A context for consolidated types kept in `typeList` (not owned; it must outlive every copy).
  // `apiVersion` 0 stands for the running application's version; a version above it is reported.
  PersistTDData(TMTypeList* typeList, const KoContext* context, uint32_t version, PersistTDDataOptions options,
                uint32_t apiVersion = 0);

  uint32_t GetType() const { return kType; }
  uint32_t GetVersion() const { return version_; }
  void SetVersion(uint32_t version);
  const KoContext* GetContext() const { return context_; }
  PersistTDDataOptions GetOptions() const { return options_; }

  // Whether the version written or read knows consolidated types at all.
  bool ConsolidationEnabled() const { return consolidationEnabled_; }
  bool PersistingWithConsolidatedTypes() const;
  bool VersionUsedSuppressedConsolidatedTypes() const;
  bool DefersIndices() const { return (options_ & kPersistDeferIndices) != 0; }
  TMTypeList* GetTypeList() const { return typeList_; }
  // Takes the list only when consolidation is enabled and no shared list is to be dropped.
  void SetTypeList(TMTypeList* typeList);

  // The most a value of each descriptor a load reads may take in memory (TD::DefaultDataBytes);
  // a type string that describes more is refused (status 2, "Type string refused: ..."). None by
  // default: the library's own callers read trusted strings. Readers of strings from outside set
  // one before they make data of what they load (the vellum tool: 64 MiB).
  void SetDefaultDataLimit(uint64_t bytes) { defaultDataLimit_ = bytes; }
  uint64_t GetDefaultDataLimit() const { return defaultDataLimit_; }

  void SetWarningSink(IPersistWarningSink* sink) { sink_ = sink; }
  void LogSaveForPrevWarning(int32_t code) const;

  // The pending-index queue of deferred consolidated references: a reader pushes, a writer pops.
  // Pop gives false when the queue is empty (or was never made: only deferring contexts have one).
  bool PushPendingIndex(uint32_t index) const;
  bool PopPendingIndex(uint32_t* index) const;

 private:
  struct PendingQueue;
  TMTypeList* typeList_ = nullptr;
  const KoContext* context_;
  uint32_t version_;
  uint32_t apiVersion_;
  PersistTDDataOptions options_;
  IPersistWarningSink* sink_ = nullptr;
  uint64_t defaultDataLimit_ = UINT64_MAX;
  bool consolidationEnabled_ = false;
  std::shared_ptr<PendingQueue> pending_;

  void Init();
};

// A process-wide context for the running application's version, built once.
const PersistTDData& GetPersistTDDataCurrentVersion();

// What one read of flattened data may cost, in proportion to the bytes it reads: the memory it
// may allocate for values in all, and the array elements it may visit. Without it a few bytes could
// cost gigabytes or minutes: a count of elements that take no input (pointers, empty clusters) is
// paid for by four bytes, and so is a block that an array of preallocated elements asks for. The
// defaults bound a read of bytes from outside; a reader of trusted data may lift them.
struct ReadBudget {
  uint64_t bytesPerInputByte = 64;
  uint64_t bytesAllowance = uint64_t{1} << 20;
  uint64_t elementsPerInputByte = 8;  // a 16-bit word holds 16 packed Booleans
  uint64_t elementsAllowance = uint64_t{1} << 20;

  static constexpr ReadBudget Unlimited() { return {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}; }
  // The totals for a read of `input` bytes; they saturate at UINT64_MAX.
  uint64_t Bytes(uint64_t input) const;
  uint64_t Elements(uint64_t input) const;
};

// What a read costs against its budget: the bytes allocated and the array elements visited.
struct ReadCost {
  uint64_t bytes = 0;
  uint64_t elements = 0;
};

using KoDataWriterOptions = uint32_t;
// The writer only determines sizes; no data exist to be written.
constexpr KoDataWriterOptions kKoDataWriterDeterminingSizeWithoutData = 0x1;

// Writes flattened data of one format version. The output buffer and the endianizer belong to
// the caller and must outlive the writer. The error is sticky: after the first failing write
// every write does nothing and returns that status. One thread at a time.
class KoDataWriter : public BinDataWriter {
 public:
  static constexpr uint32_t kType = 0x5744564C;

  // A writer with a context of its own: `version`, no application context, no options.
  KoDataWriter(OutputBuf* out, uint32_t version, const Endianizer* endianizer,
               KoDataWriterOptions options);
  // A writer that uses the caller's context, which must outlive it. A null context stands for
  // the running application's version.
  KoDataWriter(const PersistTDData* persist, OutputBuf* out, const Endianizer* endianizer,
               KoDataWriterOptions options);
  // A writer that still holds an error says so on the debug stream (level 0).
  ~KoDataWriter() override;

  KoDataWriter(const KoDataWriter&) = delete;
  KoDataWriter& operator=(const KoDataWriter&) = delete;

  virtual uint32_t GetType() const { return kType; }
  uint32_t GetVersion() const { return persist_->GetVersion(); }
  const KoContext* GetContext() const { return persist_->GetContext(); }
  const PersistTDData* GetPersistTDData() const { return persist_; }
  KoDataWriterOptions GetOptions() const { return options_; }

  bool IsDeterminingSizeWithoutData() const {
    return (options_ & kKoDataWriterDeterminingSizeWithoutData) != 0;
  }
  // True when the output buffer only counts bytes.
  bool IsOnlyDeterminingSize() const;
  virtual bool IsRTDataWriter() const { return false; }

  // A value below 32768 is 16 bits; larger values are 32 bits with bit 31 set. A negative value
  // cannot be represented: it is reported (level 3) and its low 16 bits are written.
  int32_t WriteVariableSizeField(int32_t value);
  // The bytes WriteVariableSizeField writes for `value`: 2 or 4.
  static int32_t GetSizeOfVariableSizeField(int32_t value);

  // One byte, 1 for true and 0 for false; before 0x04502004 a 16-bit word, 0x8000 for true.
  int32_t WriteBool(bool value);

  // `count` values of `type` from `data` in their flattened form; the stream's status. What a
  // reader could not read back is refused instead of written: when reading these values (or
  // everything this writer wrote) into default data would cost more than the reader's budget for
  // the bytes written, the status is 116 with a message naming the budget.
  int32_t WriteData(const TD& type, const void* data, int32_t count);

  // The budget of the reader the data is for: the default, unless the caller's readers lift it.
  void SetReadBudget(const ReadBudget& budget) { budget_ = budget; }
  // Families tell what reading their values back will cost; WriteData compares it with the budget.
  void ChargeRead(uint64_t bytes, uint64_t elements);

  // A descriptor inside data: its one-entry type string (the host's writer for versions before
  // 0x08002184). The flattening's status becomes the stream's.
  int32_t WriteTD(const TDR& type);

 private:
  KoDataWriterOptions options_;
  const PersistTDData* persist_;  // the caller's context, or own_
  PersistTDData own_;
  ReadBudget budget_;
  ReadCost charged_;         // by every value written so far
  size_t startBytes_ = 0;    // what the output held before this writer
  // The type strings WriteTD made, each with its descriptor held while the writer lives: data
  // repeat their descriptors (a variant's attributes above all), and a type string costs far more
  // to make than to copy.
  struct WrittenTD {
    TDR type;
    uint32_t version;
    std::vector<uint8_t> bytes;
  };
  std::vector<WrittenTD> writtenTDs_;

  bool WithinBudget(const ReadCost& cost, uint64_t bytes);
};

// Options of a reader; nested readers are given the same options.
using ReaderOptions = uint32_t;

// Reads flattened data of one format version from bytes that come from outside. The input
// buffer and the endianizer belong to the caller and must outlive the reader. The error is
// sticky: after the first failure every read does nothing, returns that status and clears its
// destination. Reading past the end is status 74. One thread at a time.
class KoDataReader : public BinDataReader {
 public:
  static constexpr uint32_t kType = 0x5244564C;

  // A reader with a context of its own built from `version` and `context`.
  KoDataReader(InputBuf* in, uint32_t version, const KoContext* context,
               const Endianizer* endianizer, ReaderOptions options);
  // A reader that uses the caller's context, which must outlive it. A null context stands for
  // the running application's version.
  KoDataReader(const PersistTDData* persist, InputBuf* in, const Endianizer* endianizer,
               ReaderOptions options);
  ~KoDataReader() override;

  KoDataReader(const KoDataReader&) = delete;
  KoDataReader& operator=(const KoDataReader&) = delete;

  virtual uint32_t GetType() const { return kType; }
  uint32_t GetVersion() const { return persist_->GetVersion(); }
  const KoContext* GetContext() const { return persist_->GetContext(); }
  // The context in use; while a VersionOverride is alive it carries the overridden version.
  const PersistTDData* GetPersistTDData() const { return persist_; }
  ReaderOptions GetOptions() const { return options_; }

  // Reads a 16-bit value; when it is negative, a second 16-bit word follows and the value is
  // ((first & 0x7FFF) << 16) | second. `value` may be null to skip the field; on failure it is 0.
  int32_t ReadVariableSizeField(int32_t* value);

  // As KoDataWriter::WriteBool wrote it: true for a nonzero byte, or for bit 15 of the old word.
  uint8_t ReadBool();

  // `count` values of `type` into `data` (which holds default data of the type, or null to skip
  // the values); the stream's status. A failed read leaves the values cleared or default and
  // releases what it allocated.
  int32_t ReadData(const TD& type, void* data, int32_t count);

  // The budget of this read, in proportion to the bytes the input held when the reader was made.
  void SetBudget(const ReadBudget& budget) { budget_ = budget; }
  ReadCost Spent() const { return spent_; }
  // Whether the read may allocate `bytes` more, or visit `elements` more array elements, within
  // its budget; either is then counted. A refusal is status 116 with a message naming the budget,
  // and the read stops there.
  bool MayAllocate(uint64_t bytes);
  bool MayVisit(uint64_t elements);

  // A descriptor inside data, as WriteTD wrote it; the null descriptor on failure (or for a
  // string with no entry). More than one entry is 74.
  TDR ReadTD();

  // Reads with `version` for as long as it lives (nested readers made from the reader's context
  // see it too), then restores the version and context the reader had. Overrides nest; they
  // must end in reverse order of their creation, which scoping gives.
  class VersionOverride {
   public:
    VersionOverride(KoDataReader* reader, uint32_t version);
    ~VersionOverride();
    VersionOverride(const VersionOverride&) = delete;
    VersionOverride& operator=(const VersionOverride&) = delete;

   private:
    KoDataReader* reader_;
    const PersistTDData* savedPersist_;
    uint32_t savedOwnVersion_;
  };

 private:
  ReaderOptions options_;
  const PersistTDData* persist_;  // the caller's context, or own_
  PersistTDData own_;             // a copy of the caller's context, or built from the version
  ReadBudget budget_;
  uint64_t input_ = 0;  // the bytes the input held when the reader was made
  ReadCost spent_;
};
