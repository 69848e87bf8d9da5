// Readers and writers of byte streams. A reader never reads beyond its InputBuf, and both keep
// their first error so callers can check once after a sequence of reads or writes.
#include "runtime/BinData.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "runtime/ByteSwap.h"
#include "runtime/PXPath.h"

namespace {

// One shared default for every reader and writer constructed with a null endianizer; it holds no
// state, so a single const instance can serve them all.
const BigEndianizer kBigEndian;

// Full byte reversals: for example, Swap32(0x11223344) gives 0x44332211.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) {
  return ((v & 0xFF000000u) >> 24) | ((v & 0x00FF0000u) >> 8) | ((v & 0x0000FF00u) << 8) | ((v & 0x000000FFu) << 24);
}
uint64_t Swap64(uint64_t v) {
  // Each 32-bit half is reversed and the halves trade places, so 0x0102030405060708 becomes
  // 0x0807060504030201.
  return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32) | Swap32(static_cast<uint32_t>(v >> 32));
}

// Gives the bytes needed to reach the next multiple of n. For example, position 13 with n 8 leaves
// rest 5 and needs 3 bytes. An aligned position needs 0, and returning early for n 0 or 1 also
// avoids a modulo by zero.
size_t PaddingTo(size_t position, size_t n) {
  if (n <= 1) return 0;
  const size_t rest = position % n;
  return rest == 0 ? 0 : n - rest;
}

}  // namespace

Endianizer::~Endianizer() = default;

// A swap is needed exactly when the stream's order and the host's order differ. On a little-endian
// host, a BigEndianizer swaps and a NativeEndianizer never does.
bool Endianizer::Swaps() const { return IsBigEndian() != (std::endian::native == std::endian::big); }

// A byte reversal undoes itself, so the same call converts native to stream order when writing and
// stream to native order when reading.
uint16_t Endianizer::Stream16(uint16_t v) const { return Swaps() ? Swap16(v) : v; }
uint32_t Endianizer::Stream32(uint32_t v) const { return Swaps() ? Swap32(v) : v; }
uint64_t Endianizer::Stream64(uint64_t v) const { return Swaps() ? Swap64(v) : v; }
// Floats are swapped as their raw bit patterns, so every value, NaN payloads included, comes back
// bit for bit.
float Endianizer::StreamF32(float v) const { return std::bit_cast<float>(Stream32(std::bit_cast<uint32_t>(v))); }
double Endianizer::StreamF64(double v) const { return std::bit_cast<double>(Stream64(std::bit_cast<uint64_t>(v))); }

bool NativeEndianizer::IsBigEndian() const { return std::endian::native == std::endian::big; }

// ---- InputBuf

InputBuf::InputBuf(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

// Seeking to exactly size_ is allowed and leaves nothing to read; a larger pos is refused and the
// position is kept.
bool InputBuf::Seek(size_t pos) {
  if (pos > size_) return false;
  pos_ = pos;
  return true;
}

// ---- OutputBuf

OutputBuf::~OutputBuf() = default;

// An empty write succeeds even with null p. Both exceptions vector::insert can throw for lack of
// memory are reported as out of memory instead of escaping.
int32_t OutputBuf::Write(const void* p, size_t n) {
  if (n == 0) return kStatusNoError;
  if (!p) return kStatusBadArgument;
  try {
    const auto* bytes = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), bytes, bytes + n);
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (const std::length_error&) {
    return kStatusOutOfMemory;
  }
  return kStatusNoError;
}

// The pointer returned stays valid only until the buffer grows again, because resize may move the
// storage.
uint8_t* OutputBuf::Extend(size_t n) {
  const size_t at = bytes_.size();
  try {
    bytes_.resize(at + n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  return bytes_.data() + at;
}

// Counts the bytes and returns null. Callers tell this apart from a memory failure through
// IsCounting.
uint8_t* PreflightOutputBuf::Extend(size_t n) {
  count_ += n;
  return nullptr;
}

// The bound is written as n > size - position so that position + n cannot overflow. For example,
// size 10, position 8, n 3 is refused because 3 > 2.
int32_t OutputBuf::Overwrite(size_t position, const void* p, size_t n) {
  if (n == 0) return kStatusNoError;
  if (p == nullptr || position > bytes_.size() || n > bytes_.size() - position) return kStatusBadArgument;
  std::memcpy(bytes_.data() + position, p, n);
  return kStatusNoError;
}

size_t OutputBuf::GetBytesWritten() const { return bytes_.size(); }

// The copy uses the standard allocator, so it is independent of this buffer and of its allocator.
std::vector<uint8_t> OutputBuf::Bytes() const { return std::vector<uint8_t>(bytes_.begin(), bytes_.end()); }

// Only a live handle is reused; anything else starts from null, so the call allocates a new one.
// *out changes only on success, and the copy is skipped for an empty buffer.
int32_t OutputBuf::CopyToHandle(UHandle* out) const {
  if (!out) return kStatusBadArgument;
  UHandle h = IsDSHandle(*out) ? *out : nullptr;
  if (int32_t err = DSSetHandleSizeOrNewHandle(&h, bytes_.size())) return err;
  if (!bytes_.empty()) std::memcpy(*h, bytes_.data(), bytes_.size());
  *out = h;
  return kStatusNoError;
}

// Unlike Rewind, shrink_to_fit also gives the memory back.
void OutputBuf::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
}

// The limit test keeps count_ from wrapping: a total that would pass SIZE_MAX is reported as out
// of memory.
int32_t PreflightOutputBuf::Write(const void* p, size_t n) {
  if (n != 0 && !p) return kStatusBadArgument;
  if (n > std::numeric_limits<size_t>::max() - count_) return kStatusOutOfMemory;
  count_ += n;
  return kStatusNoError;
}

// ---- BinDataWriter

BinDataWriter::BinDataWriter(OutputBuf* out, const Endianizer* e)
    : out_(out), endianizer_(e ? e : &kBigEndian), status_(out ? 0 : kStatusNullHandle) {}

BinDataWriter::~BinDataWriter() = default;

// Later errors are ignored, so the status a caller checks after many writes names the first
// failure.
void BinDataWriter::SetError(int32_t status) {
  if (status_ == 0) status_ = status;
}

// Every byte written goes through here. After an error nothing more reaches the buffer, so the
// output stays a prefix of the intended stream.
int32_t BinDataWriter::Put(const void* p, size_t n) {
  if (status_ != 0) return status_;
  if (!out_) {
    SetError(kStatusNullHandle);
    return status_;
  }
  if (int32_t err = out_->Write(p, n)) SetError(err);
  return status_;
}

int32_t BinDataWriter::WriteI8(int8_t v) { return Put(&v, 1); }
int32_t BinDataWriter::WriteU8(uint8_t v) { return Put(&v, 1); }
// Signed values are written as their two's-complement bit patterns, so -2 becomes 0xFFFE in 16
// bits.
int32_t BinDataWriter::WriteI16(int16_t v) { return WriteU16(static_cast<uint16_t>(v)); }
int32_t BinDataWriter::WriteI32(int32_t v) { return WriteU32(static_cast<uint32_t>(v)); }
int32_t BinDataWriter::WriteI64(int64_t v) { return WriteU64(static_cast<uint64_t>(v)); }

int32_t BinDataWriter::WriteU16(uint16_t v) {
  const uint16_t s = endianizer_->Stream16(v);
  return Put(&s, sizeof s);
}

int32_t BinDataWriter::WriteU32(uint32_t v) {
  const uint32_t s = endianizer_->Stream32(v);
  return Put(&s, sizeof s);
}

int32_t BinDataWriter::WriteU64(uint64_t v) {
  const uint64_t s = endianizer_->Stream64(v);
  return Put(&s, sizeof s);
}

int32_t BinDataWriter::WriteF32(float v) { return WriteU32(std::bit_cast<uint32_t>(v)); }
int32_t BinDataWriter::WriteF64(double v) { return WriteU64(std::bit_cast<uint64_t>(v)); }

// The first byte is the length, so a string of length 5 writes 6 bytes. A null pointer is replaced
// by a local zero length byte and writes 1 byte.
int32_t BinDataWriter::WritePStr(const uint8_t* p) {
  const uint8_t empty = 0;
  const uint8_t* s = p ? p : &empty;
  return Put(s, static_cast<size_t>(s[0]) + 1);
}

int32_t BinDataWriter::WriteLStr(LStrHandle h) {
  if (status_ != 0) return status_;
  const int32_t n = LHStrLen(h);
  if (n < 0) {
    SetError(kStatusBadArgument);
    return status_;
  }
  // With count 0, or when the count itself failed to write, nothing more is written, and the
  // handle's bytes are not touched.
  if (WriteI32(n) != 0 || n == 0) return status_;
  return Put((*h)->str, static_cast<size_t>(n));
}

int32_t BinDataWriter::WriteBytes(const void* p, size_t n) {
  // Recorded before Put so the bad-argument error is the one kept; Put then returns it without
  // writing.
  if (status_ == 0 && n != 0 && !p) SetError(kStatusBadArgument);
  return Put(p, n);
}

int32_t BinDataWriter::WritePath(Path p) {
  if (status_ != 0) return status_;
  // The path flattener writes through this same writer, so its errors land in status_.
  return FFlattenPath2(p, *this);
}

int32_t BinDataWriter::Align(size_t n) {
  static const uint8_t kZeros[16] = {};
  // Padding is measured from the start of the current OutputBuf. It is written in chunks of up to
  // 16 zeros, so 20 bytes go out as 16 and then 4, and the loop stops at the first failed write.
  size_t pad = PaddingTo(GetBytesWritten(), n);
  while (pad != 0 && status_ == 0) {
    const size_t chunk = std::min(pad, sizeof kZeros);
    Put(kZeros, chunk);
    pad -= chunk;
  }
  return status_;
}

size_t BinDataWriter::GetBytesWritten() const { return out_ ? out_->GetBytesWritten() : 0; }

OutputBuf* BinDataWriter::SwapOutputBuf(OutputBuf* other) {
  // status_ is not reset, so an error from the old buffer also stops writes to the new one.
  OutputBuf* old = out_;
  out_ = other;
  return old;
}

// ---- BinDataReader

BinDataReader::BinDataReader(InputBuf* in, const Endianizer* e)
    : in_(in), endianizer_(e ? e : &kBigEndian), status_(in ? 0 : kStatusNullHandle) {}

BinDataReader::~BinDataReader() = default;

void BinDataReader::SetError(int32_t status) {
  if (status_ == 0) status_ = status;
}

// The read itself failed, or an earlier one did: a failed read leaves nothing behind.
int32_t BinDataReader::TakeFailed(void* dst, size_t n) {
  // An earlier error is kept. Otherwise the cause is either too little input or no InputBuf. The
  // destination is zeroed, so a caller that skips the status sees zeros rather than stale data.
  if (status_ == 0) SetError(in_ ? kStatusCorruptData : kStatusNullHandle);
  if (dst && n != 0) std::memset(dst, 0, n);
  return status_;
}

int32_t BinDataReader::ReadU8(uint8_t* v) {
  uint8_t s = 0;
  Take(&s, sizeof s);
  // s starts at 0 and Take zeroes it on failure, so *v is always set to a defined value.
  if (v) *v = s;
  return status_;
}

int32_t BinDataReader::ReadI8(int8_t* v) {
  uint8_t u = 0;
  ReadU8(&u);
  // The unsigned bits are reinterpreted, so a byte of 0xFF reads as -1.
  if (v) *v = static_cast<int8_t>(u);
  return status_;
}

int32_t BinDataReader::ReadI16(int16_t* v) {
  uint16_t u = 0;
  ReadU16(&u);
  if (v) *v = static_cast<int16_t>(u);
  return status_;
}

int32_t BinDataReader::ReadI32(int32_t* v) {
  uint32_t u = 0;
  ReadU32(&u);
  if (v) *v = static_cast<int32_t>(u);
  return status_;
}

int32_t BinDataReader::ReadI64(int64_t* v) {
  uint64_t u = 0;
  ReadU64(&u);
  if (v) *v = static_cast<int64_t>(u);
  return status_;
}

int32_t BinDataReader::ReadU16(uint16_t* v) {
  uint16_t s = 0;
  // The swap runs only after a successful read; a failure leaves 0.
  if (Take(&s, sizeof s) == 0) s = endianizer_->Stream16(s);
  if (v) *v = s;
  return status_;
}

int32_t BinDataReader::ReadU32(uint32_t* v) {
  uint32_t s = 0;
  if (Take(&s, sizeof s) == 0) s = endianizer_->Stream32(s);
  if (v) *v = s;
  return status_;
}

int32_t BinDataReader::ReadU64(uint64_t* v) {
  uint64_t s = 0;
  if (Take(&s, sizeof s) == 0) s = endianizer_->Stream64(s);
  if (v) *v = s;
  return status_;
}

int32_t BinDataReader::ReadF32(float* v) {
  uint32_t u = 0;
  ReadU32(&u);
  if (v) *v = std::bit_cast<float>(u);
  return status_;
}

int32_t BinDataReader::ReadF64(double* v) {
  uint64_t u = 0;
  ReadU64(&u);
  if (v) *v = std::bit_cast<double>(u);
  return status_;
}

int32_t BinDataReader::ReadPStr(uint8_t* buf256) {
  // With a null buffer the error is set first, so the reads that follow fail and consume nothing.
  if (status_ == 0 && !buf256) SetError(kStatusBadArgument);
  uint8_t n = 0;
  // Up to 255 bytes follow the length byte, which is why the buffer must hold 256.
  if (ReadU8(&n) == 0) Take(buf256 ? buf256 + 1 : nullptr, n);
  if (buf256) buf256[0] = status_ == 0 ? n : 0;
  return status_;
}

int32_t BinDataReader::ReadLStr(LStrHandle* h) {
  const bool live = h && IsDSHandle(*h);
  int32_t n = 0;
  // The count is checked against the bytes left before any allocation. For example, a count of
  // 1000 with 10 bytes left is corrupt data and allocates nothing.
  if (ReadI32(&n) == 0 && (n < 0 || static_cast<size_t>(n) > BytesLeft())) SetError(kStatusCorruptData);
  if (status_ == 0 && !h) SetError(kStatusBadArgument);
  if (status_ == 0) {
    UHandle u = live ? reinterpret_cast<UHandle>(*h) : nullptr;
    // The block holds the 4-byte count followed by the bytes.
    if (int32_t err = DSSetHandleSizeOrNewHandle(&u, sizeof(int32_t) + static_cast<size_t>(n))) {
      SetError(err);
    } else {
      *h = reinterpret_cast<LStrHandle>(u);
      (**h)->cnt = n;
      // This read cannot run short, since n was checked against the bytes left above and status_
      // is still 0.
      Take((**h)->str, static_cast<size_t>(n));
    }
  }
  // The cleanup also covers an allocation failure, in which case *h still holds the caller's
  // value. A value that is not a live handle is replaced by null.
  if (status_ != 0 && h) {
    if (IsDSHandle(*h)) {
      // Left as a valid empty string; a block too small to be one is left alone.
      UHandle u = reinterpret_cast<UHandle>(*h);
      if (DSGetHandleSize(u) >= sizeof(int32_t)) {
        DSSetHandleSize(u, sizeof(int32_t));
        (**h)->cnt = 0;
      }
    } else {
      *h = nullptr;
    }
  }
  return status_;
}


int32_t BinDataReader::ReadPath(Path* p) {
  if (status_ != 0) {
    if (p) *p = nullptr;
    return status_;
  }
  // The unflattener reads through this reader, so its errors land in status_.
  return FUnFlattenPath2(*this, p);
}

int32_t BinDataReader::Skip(size_t n) {
  // A Skip past the end fails without moving the position.
  if (status_ == 0 && (!in_ || !in_->Skip(n))) SetError(in_ ? kStatusCorruptData : kStatusNullHandle);
  return status_;
}

// Alignment is measured from the start of the input: at position 5 with n 4, three bytes are
// skipped.
int32_t BinDataReader::Align(size_t n) { return Skip(PaddingTo(Position(), n)); }

// --- runs of values and extended precision ---------------------------------------------------------

namespace {

// Copies `count` values of `size` bytes, reversing each one's bytes when `swap` is set.
void ConvertRun(uint8_t* dst, const uint8_t* src, size_t size, size_t count, bool swap) {
  // Single bytes have no order to change, and an unswapped run is one memcpy.
  if (!swap || size == 1) {
    std::memcpy(dst, src, size * count);
    return;
  }
  SwapValues(dst, src, size, count);
}

// The explicit integer bit, the top bit of an 80-bit value's significand.
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

// The integer bit every canonical value with this exponent field has.
bool CanonicalIntegerBit(uint16_t exponent) { return exponent != 0; }

}  // namespace

int32_t BinDataWriter::WriteValues(const void* p, size_t size, size_t count) {
  if (status_ != 0) return status_;
  if (count == 0) return status_;
  if (!out_) {
    SetError(kStatusNullHandle);
    return status_;
  }
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    SetError(kStatusBadArgument);
    return status_;
  }
  // The product is tested before it is formed. For example, size 8 with count above SIZE_MAX / 8
  // is reported as out of memory instead of wrapping.
  if (count > std::numeric_limits<size_t>::max() / size) {
    SetError(kStatusOutOfMemory);
    return status_;
  }
  // A counting buffer returns null by design, so it is handled before the null check that means
  // out of memory.
  if (out_->IsCounting()) {
    out_->Extend(size * count);
    return status_;
  }
  uint8_t* into = out_->Extend(size * count);
  if (into == nullptr) {
    SetError(kStatusOutOfMemory);
    return status_;
  }
  // Every reserved byte is written here, as the non-zeroing allocator requires.
  ConvertRun(into, static_cast<const uint8_t*>(p), size, count, endianizer_->Swaps());
  return status_;
}

int32_t BinDataReader::ReadValues(void* dst, size_t size, size_t count) {
  if (count == 0) return status_;
  // A size of 0 counts as not fitting, so it ends as corrupt data.
  const bool fits = size != 0 && count <= std::numeric_limits<size_t>::max() / size;
  const size_t bytes = fits ? size * count : 0;
  if (status_ == 0 && (!in_ || !fits || in_->BytesLeft() < bytes)) SetError(in_ ? kStatusCorruptData : kStatusNullHandle);
  if (status_ != 0) {
    if (dst && fits) std::memset(dst, 0, bytes);
    return status_;
  }
  // The values are read straight from the input's memory, and only then is the position advanced.
  ConvertRun(static_cast<uint8_t*>(dst), in_->Data() + in_->Position(), size, count, endianizer_->Swaps());
  in_->Skip(bytes);
  return status_;
}

int32_t BinDataWriter::WriteExtended(const uint8_t* ten) {
  uint64_t significand = 0;
  uint16_t signExponent = 0;
  std::memcpy(&significand, ten, 8);
  std::memcpy(&signExponent, ten + 8, 2);
  // The 10 bytes hold the significand in the first 8 and the sign and exponent in the last 2,
  // least significant byte first. On a big-endian host they are swapped into numeric values.
  if constexpr (std::endian::native == std::endian::big) {
    significand = Swap64(significand);
    signExponent = Swap16(signExponent);
  }
  const uint16_t exponent = signExponent & 0x7FFF;
  const bool integerBit = (significand & kIntegerBit) != 0;
  const uint64_t fraction = significand & ~kIntegerBit;
  // binary128: sign and exponent in the top 16 bits, then the 63 fraction bits, then zeros.
  const uint64_t high = (static_cast<uint64_t>(signExponent) << 48) | (fraction >> 15);
  // The remaining 15 fraction bits fill bits 63 to 49 of low.
  uint64_t low = fraction << 49;
  // Example: an unnormal with exponent 0x3FFF and a clear integer bit sets the low bit. A true
  // zero (exponent 0, integer bit clear) matches the canonical rule and sets nothing.
  if (integerBit != CanonicalIntegerBit(exponent)) low |= 1;
  if (endianizer_->IsBigEndian()) {
    WriteU64(high);
    return WriteU64(low);
  }
  WriteU64(low);
  return WriteU64(high);
}

int32_t BinDataReader::ReadExtended(uint8_t* ten) {
  uint64_t high = 0;
  uint64_t low = 0;
  if (endianizer_->IsBigEndian()) {
    ReadU64(&high);
    ReadU64(&low);
  } else {
    ReadU64(&low);
    ReadU64(&high);
  }
  // Zeroing the 10 bytes gives an extended +0 on failure.
  if (status_ != 0) {
    std::memset(ten, 0, 10);
    return status_;
  }
  uint16_t signExponent = static_cast<uint16_t>(high >> 48);
  const uint16_t exponent = signExponent & 0x7FFF;
  // Fraction bits below the 63 an extended value has are dropped (a binary128 value written by
  // another producer is rounded toward zero), except the marker bit.
  const uint64_t fraction = ((high & 0xFFFFFFFFFFFFull) << 15) | (low >> 49);
  bool integerBit = CanonicalIntegerBit(exponent);
  // The marker bit restores a noncanonical integer bit exactly.
  if ((low & 1) != 0) integerBit = !integerBit;
  uint64_t significand = fraction | (integerBit ? kIntegerBit : 0);
  if constexpr (std::endian::native == std::endian::big) {
    significand = Swap64(significand);
    signExponent = Swap16(signExponent);
  }
  std::memcpy(ten, &significand, 8);
  std::memcpy(ten + 8, &signExponent, 2);
  return status_;
}

uint8_t* BinDataWriter::ReserveBytes(size_t n) {
  if (status_ != 0) return nullptr;
  if (!out_) {
    SetError(kStatusNullHandle);
    return nullptr;
  }
  uint8_t* into = out_->Extend(n);
  // A null result is an error only for a real buffer asked for bytes. A counting buffer always
  // returns null, and extending an empty vector by 0 may also give null.
  if (into == nullptr && !out_->IsCounting() && n != 0) SetError(kStatusOutOfMemory);
  return into;
}

const uint8_t* BinDataReader::TakeBytesFailed() {
  // Like TakeFailed, but with nothing to clear.
  if (status_ == 0) SetError(in_ ? kStatusCorruptData : kStatusNullHandle);
  return nullptr;
}
