// The stream classes of type strings: the writer's save table and the reader's load table.
#include "source/streams/TDDataStreams.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include <boost/container_hash/hash.hpp>

#include "runtime/DebugStream.h"
#include "source/streams/RecordFormat.h"

VELLUM_DIAGNOSTIC_MODULE("TD80ReadWrite");

// --- the writer --------------------------------------------------------------------------------------

TDDataWriter::TDDataWriter(const PersistTDData* persist, OutputBuf* out, const Endianizer* endianizer,
                           KoDataWriterOptions options)
    : KoDataWriter(persist, out, endianizer, options) {}

TDDataWriter::~TDDataWriter() = default;

// Null gives -1; the lookup matches a descriptor by identity or by IsSameAs, as the table's Equal
// does.
int32_t TDDataWriter::GetSaveTableIndex(const TDImp* type) const {
  if (type == nullptr) return -1;
  const TD key = MakeTDRFromTDImp(type);
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = table_.find(key);
  return found != table_.end() ? static_cast<int32_t>(found->second) : -1;
}

// Called with mutex_ held and a buffer that holds bytes; candidates share the hash and are
// compared by size and then byte for byte in the output, the first match winning.
int32_t TDDataWriter::FindSameRecord(const Record& record, size_t hash) const {
  const uint8_t* bytes = GetOutputBuf()->Data();
  const auto [first, last] = recordsByHash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const Record& earlier = records_[it->second];
    if (earlier.size == record.size && std::memcmp(bytes + earlier.start, bytes + record.start, record.size) == 0)
      return static_cast<int32_t>(it->second);
  }
  return -1;
}

int32_t TDDataWriter::AppendTDToSaveTable(const TDImp* type, uint32_t* index) {
  if (type == nullptr) return kStatusBadArgument;
  const TD key = MakeTDRFromTDImp(type);
  const std::lock_guard<std::mutex> lock(mutex_);
  // The noted start is consumed and reset by every call past the null check, so a start noted for
  // one record never applies to a later one.
  const size_t start = std::exchange(recordStart_, kNoRecord);
  const auto found = table_.find(key);
  if (found != table_.end()) {
    if (index != nullptr) *index = found->second;
    return kStatusNoError;
  }
  // A new type's index is the number of records so far: with five records it gets 5.
  auto next = static_cast<uint32_t>(records_.size());
  const OutputBuf* out = GetOutputBuf();
  // Only a buffer that holds its bytes can be compared; a counting one never hands them out.
  const bool comparable = start != kNoRecord && out != nullptr && !out->IsCounting() && start <= out->GetBytesWritten();
  try {
    if (comparable) {
      const Record record{start, out->GetBytesWritten() - start};
      const size_t hash = boost::hash_range(out->Data() + start, out->Data() + start + record.size);
      if (const int32_t same = FindSameRecord(record, hash); same >= 0) {
        // The repeated bytes are cut back out of the output and the type shares the earlier
        // record's index; records_ does not grow, so the next new record gets the index this one
        // would have had. For example with records 0 to 4 and new bytes equal to record 2, the
        // output is cut back to start and the type gets 2.
        GetOutputBuf()->Truncate(start);
        next = static_cast<uint32_t>(same);
      } else {
        records_.push_back(record);
        recordsByHash_.emplace(hash, next);
      }
    } else {
      // A record that cannot be compared still takes an index, so indices stay in step with the
      // records written.
      records_.push_back(Record{kNoRecord, 0});
    }
    table_.emplace(key, next);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  if (index != nullptr) *index = next;
  return kStatusNoError;
}

// Counts records, not types: types that share a record count once.
int32_t TDDataWriter::GetSaveTableSize() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(records_.size());
}

// --- the reader --------------------------------------------------------------------------------------

TDDataReader::TDDataReader(const PersistTDData* persist, InputBuf* in, const Endianizer* endianizer,
                           ReaderOptions options)
    : KoDataReader(persist, in, endianizer, options) {}

TDDataReader::~TDDataReader() = default;

int32_t TDDataReader::ReserveTDLoadTable(uint32_t count) {
  // A count read from the stream cannot reserve more entries than the bytes left could hold at
  // kMinRecordBytes each.
  const size_t room = std::min<size_t>(count, BytesLeft() / kMinRecordBytes);
  try {
    table_.reserve(table_.size() + room);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

int32_t TDDataReader::AppendTDToLoadTable(const TDImpPtr& type) {
  try {
    table_.push_back(TDR(type, 1));
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

const TDR& TDDataReader::GetTypeRef() {
  int32_t index = 0;
  // A failed read and an index outside the table both give the null descriptor without a message,
  // unlike RetrieveTDFromLoadTableByIndex.
  if (ReadVariableSizeField(&index) != kStatusNoError) return GNullTD();
  if (index < 0 || static_cast<size_t>(index) >= table_.size()) return GNullTD();
  return table_[static_cast<size_t>(index)];
}

TDImpPtr TDDataReader::RetrieveTDFromLoadTable() { return GetTypeRef().GetImpPtr(); }

const TDR& TDDataReader::RetrieveTDFromLoadTableByIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= table_.size()) {
    (VELLUM_DEBUG(2) << "Invalid type index: " << index << ", " << table_.size()).Process();
    return GNullTD();
  }
  return table_[static_cast<size_t>(index)];
}

// --- flattened-type cache keys ---------------------------------------------------------------------

bool FlatDataCacheHelper::ReadU32(uint32_t* value) {
  // Big-endian: bytes 00 01 02 03 give 0x00010203. The subtraction relies on at_ never passing
  // size_, which every read here keeps.
  if (size_ - at_ < 4) return false;
  *value = (static_cast<uint32_t>(record_[at_]) << 24) | (static_cast<uint32_t>(record_[at_ + 1]) << 16) |
           (static_cast<uint32_t>(record_[at_ + 2]) << 8) | record_[at_ + 3];
  return Skip(4);
}

// Mirrors the writer's variable-size field without moving the cursor: bytes 01 2C give 300 with
// width 2; bytes 80 01 11 70 give 70000 with width 4, the top bit cleared.
size_t FlatDataCacheHelper::PeekVariableSizeField(int32_t* value) const {
  if (size_ - at_ < 2) return 0;
  const uint32_t first = (static_cast<uint32_t>(record_[at_]) << 8) | record_[at_ + 1];
  if ((first & 0x8000u) == 0) {
    *value = static_cast<int32_t>(first);
    return 2;
  }
  if (size_ - at_ < 4) return 0;
  *value = static_cast<int32_t>(((first & 0x7FFFu) << 16) | (static_cast<uint32_t>(record_[at_ + 2]) << 8) |
                                record_[at_ + 3]);
  return 4;
}

bool FlatDataCacheHelper::ReadVariableSizeField(int32_t* value) {
  const size_t width = PeekVariableSizeField(value);
  return width != 0 && Skip(width);
}

bool FlatDataCacheHelper::ZeroVariableSizeField() {
  // Zeros of the field's own width keep the key in step with the record while making it
  // independent of the field's value.
  int32_t value = 0;
  const size_t width = PeekVariableSizeField(&value);
  if (width == 0 || width > room_ - out_) return false;
  std::memset(key_ + out_, 0, width);
  at_ += width;
  out_ += width;
  return true;
}

int32_t FlatDataCacheHelper::ReplaceReference() {
  int32_t index = 0;
  const size_t width = PeekVariableSizeField(&index);
  // Indices are looked up in the reader's load table, so a key can be built only after the entries
  // it names have been read.
  const TDImp* element = width != 0 ? reader_.PeekLoadTable(index) : nullptr;
  constexpr size_t kIdentityBytes = 1 + sizeof(const TDImp*);
  if (element == nullptr || kIdentityBytes > room_ - out_) return kUncacheable;
  // The width stays in the key: a 4-byte index consumes two bytes more than a 2-byte one. Keys
  // live in this process only, so the address goes in as the machine holds it.
  key_[out_] = static_cast<uint8_t>(width);
  std::memcpy(key_ + out_ + 1, &element, sizeof element);
  at_ += width;
  out_ += kIdentityBytes;
  // The growth is the identity's size less the index's width: with 8-byte pointers, 9 - 2 = 7 for
  // a 2-byte index and 9 - 4 = 5 for a 4-byte one.
  return static_cast<int32_t>(kIdentityBytes - width);
}

int32_t FlatDataCacheHelper::ReplaceReferences(int32_t count) {
  int32_t grown = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t one = ReplaceReference();
    // The first reference that cannot be keyed ends the walk; the key then holds only part of the
    // record.
    if (one == kUncacheable) return kUncacheable;
    grown += one;
  }
  return grown;
}
