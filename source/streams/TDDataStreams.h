// The stream classes of type strings: a writer with its save table and a reader with its load
// table, so that each descriptor is written once and containers refer to their elements by index.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <boost/unordered_map.hpp>

#include "runtime/BinData.h"
#include "runtime/DSMemory.h"
#include "source/streams/KoDataReader.h"
#include "source/streams/KoDataWriter.h"
#include "vellum/TDHandles.h"

// Writes a type string. The context, output buffer and endianizer belong to the caller and must
// outlive the writer; a null context stands for the running application's version. The save
// table holds every descriptor written so far; equal descriptors share one record, and so do
// descriptors whose records come out byte for byte the same (an older version's record may not
// hold all that tells two descriptors apart: two records there would load back as one
// descriptor and save differently the second time).
class TDDataWriter : public KoDataWriter {
 public:
  TDDataWriter(const PersistTDData* persist, OutputBuf* out, const Endianizer* endianizer,
               KoDataWriterOptions options = 0);
  ~TDDataWriter() override;

  // The save-table index of a descriptor equal to `type`, or -1.
  int32_t GetSaveTableIndex(const TDImp* type) const;
  // Adds `type` (a reference is kept) and gives its index, the number of records before its own.
  // An equal descriptor already present keeps its index; when the record just written for `type`
  // (see NoteRecordStart) repeats an earlier record's bytes, it is taken back and `type` shares
  // that record. 1 for null; 2 when memory runs out.
  int32_t AppendTDToSaveTable(const TDImp* type, uint32_t* index);
  // The number of records written.
  int32_t GetSaveTableSize() const;
  // Where the record about to be added to the save table begins in the output.
  void NoteRecordStart(size_t start) { recordStart_ = start; }

 private:
  struct Hash {
    size_t operator()(const TD& type) const { return static_cast<size_t>(type.GetHashValue()); }
  };
  struct Equal {
    bool operator()(const TD& a, const TD& b) const { return a == b || a.IsSameAs(b) != 0; }
  };
  // The keys hold references, so a descriptor lives as long as the table names it.
  using Table = boost::unordered_map<TD, uint32_t, Hash, Equal, PXAllocator<std::pair<const TD, uint32_t>>>;

  struct Record {
    size_t start;
    size_t size;
  };
  using Records = boost::unordered_multimap<size_t, uint32_t, boost::hash<size_t>, std::equal_to<size_t>,
                                            PXAllocator<std::pair<const size_t, uint32_t>>>;
  static constexpr size_t kNoRecord = SIZE_MAX;

  // The index of an earlier record with the same bytes as `record`, or -1.
  int32_t FindSameRecord(const Record& record, size_t hash) const;

  mutable std::mutex mutex_;
  Table table_;
  std::vector<Record, PXAllocator<Record>> records_;  // by index, when the output holds bytes
  Records recordsByHash_;
  size_t recordStart_ = kNoRecord;
};

using FlatCacheKeyBuffer = std::vector<uint8_t, PXAllocator<uint8_t>>;

// Reads a type string from bytes that come from outside. Ownership as for TDDataWriter. The load
// table holds the descriptors read so far, in record order.
class TDDataReader : public KoDataReader {
 public:
  TDDataReader(const PersistTDData* persist, InputBuf* in, const Endianizer* endianizer,
               ReaderOptions options = 0);
  ~TDDataReader() override;

  // Reads one record and gives its interned descriptor, also appended to the load table; the
  // null descriptor when the record is damaged or refused (the reader's error then says why,
  // except for a size below 4, which leaves the error clear). It builds descriptors through the
  // whole type system, so it is defined with the type-string loader.
  const TDR& ConstructEltTD();
  // Room for `count` entries, no more than the remaining bytes can hold records for.
  int32_t ReserveTDLoadTable(uint32_t count);
  int32_t AppendTDToLoadTable(const TDImpPtr& type);
  // A VSF index read from the stream and that load-table entry; the null descriptor outside.
  TDImpPtr RetrieveTDFromLoadTable();
  const TDR& GetTypeRef();
  // The entry at `index`; outside the table, "Invalid type index: " (level 2) and null.
  const TDR& RetrieveTDFromLoadTableByIndex(int32_t index);
  int32_t GetLoadTableSize() const { return static_cast<int32_t>(table_.size()); }
  // The entry at `index` without a message; null outside the table.
  const TDImp* PeekLoadTable(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < table_.size() ? table_[static_cast<size_t>(index)].GetImp()
                                                                    : nullptr;
  }
  // Scratch room for the flattened-type cache's keys, kept from record to record.
  FlatCacheKeyBuffer& FlatCacheKey() { return flatCacheKey_; }

 private:
  FlatCacheKeyBuffer flatCacheKey_;
  std::vector<TDR, PXAllocator<TDR>> table_;
};

// Builds a flattened-type cache key from a record's bytes for a kind's ConvertTDIndicesToTDImpPtrs:
// what the walk passes is copied to the key, but element indices are replaced by the identity of
// the descriptor they name, so that the key does not depend on one file's load table.
class FlatDataCacheHelper {
 public:
  // What a conversion returns when the record cannot be keyed (damage, or a kind that reads more
  // than its record shows); the record is then read without the cache.
  static constexpr int32_t kUncacheable = -1;

  // `record` (big-endian, `size` bytes) goes to `key` from `start` on; the key's size must allow
  // for the growth of every index (see ReplaceReference).
  FlatDataCacheHelper(const TDDataReader& reader, const uint8_t* record, size_t size, FlatCacheKeyBuffer& key,
                      size_t start)
      : reader_(reader), record_(record), size_(size), key_(key.data()), out_(start), room_(key.size()) {}

  // Each copies what it passes; false, with nothing copied, when the record ends first.
  bool Skip(size_t bytes) {
    if (bytes > size_ - at_ || bytes > room_ - out_) return false;
    if (bytes != 0) std::memcpy(key_ + out_, record_ + at_, bytes);
    at_ += bytes;
    out_ += bytes;
    return true;
  }
  bool ReadU8(uint8_t* value) {
    if (at_ >= size_) return false;
    *value = record_[at_];
    return Skip(1);
  }
  bool ReadU16(uint16_t* value) {
    if (size_ - at_ < 2) return false;
    *value = static_cast<uint16_t>((record_[at_] << 8) | record_[at_ + 1]);
    return Skip(2);
  }
  bool ReadU32(uint32_t* value);
  bool ReadVariableSizeField(int32_t* value);
  // Passes a variable-size field, writing zeros in its place.
  bool ZeroVariableSizeField();
  // Replaces the element index at the cursor by the width it had and the identity of the
  // descriptor it names (9 bytes); the bytes the key grew, or kUncacheable.
  int32_t ReplaceReference();
  // Replaces `count` element indices in a row; their total growth, or kUncacheable.
  int32_t ReplaceReferences(int32_t count);
  // Copies the rest of the record, after the walk.
  bool CopyRest() { return Skip(size_ - at_); }
  // The length of the key so far.
  size_t KeyLength() const { return out_; }

 private:
  // The width (2 or 4) of the variable-size field at the cursor and its value; 0 when the record
  // ends first.
  size_t PeekVariableSizeField(int32_t* value) const;

  const TDDataReader& reader_;
  const uint8_t* record_;
  size_t size_;
  size_t at_ = 0;
  uint8_t* key_;
  size_t out_;
  size_t room_;
};
