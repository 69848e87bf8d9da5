// Flex data: a self-describing packet of typed data that other components of the environment
// exchange with us. Unlike flattened data it is written in the machine's own byte order; every
// item carries a 16-bit tag, and descriptions and data can travel together or apart.
//
// Packet: uint32 total length (these 4 bytes included), then the items. Descriptions and data of
// one item are interleaved as the item's kind says; with the even-items flag (always set by the
// entry points) every item is padded to an even byte count.
//
// Choices of our own, which the writer and the reader here share:
// - A 10-byte extended value travels as IEEE binary128 (same sign and exponent, the explicit
//   integer bit dropped and the fraction widened), so every extended value comes back exactly.
// - A timestamp travels as its two 64-bit words in memory order: fraction, then seconds.
// - A variant nested in a description (an element of an array or cluster) is described by the
//   variant tag; its data are an int32 length word (the bytes of this form, itself included), the
//   value as a complete item (description and data) or the empty marker with an int32 0, and then
//   the variant's attribute records. At the outermost level a variant that holds a value of another
//   type is described by its attribute records and that type's description, and its data are that
//   type's data: a reader that does not know variants still reads the value.
// - Tags read back to the same kind, except where the packet does not say more: enumerations and
//   unit-carrying numbers come back as their plain numbers, tags and substrings as strings.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "runtime/PXTypes.h"
#include "vellum/QXLStr.h"
#include "vellum/TDHandles.h"

class KoVariant;

// Flags of one item's writing and reading.
constexpr int32_t kFlexTypes = 0x8000;       // descriptions
constexpr int32_t kFlexData = 0x4000;        // data
constexpr int32_t kFlexEvenItems = 0x2000;   // odd items get one zero byte
constexpr int32_t kFlexNested = 0x0100;      // inside another item's description or data
constexpr int32_t kFlexOption = 0x0040;      // the option of FlattenToVIFlexData
constexpr int32_t kFlexNoOptionPad = 0x0020;

enum class FlexTag : uint16_t {
  Int8 = 0x0100,
  UInt8 = 0x0101,
  Boolean = 0x0102,
  Int16 = 0x0200,
  UInt16 = 0x0201,
  BooleanU16 = 0x0202,
  Int32 = 0x0300,
  UInt32 = 0x0301,
  Float32 = 0x0302,
  EmptyVariant = 0x0305,
  Int64 = 0x0400,
  UInt64 = 0x0401,
  Float64 = 0x0402,
  Complex64 = 0x0403,
  FloatExt = 0x0500,
  Complex128 = 0x0501,
  Timestamp = 0x0504,
  ComplexExt = 0x0600,
  Array = 0x0800,
  Cluster = 0x0801,
  FixedPoint = 0x0802,
  FixedPointRange = 0x0803,
  String = 0x0900,
  Variant = 0x0902,
  Pict = 0x0904,
  Path = 0x0905,
  Refnum = 0x0906,
  Attribute = 0x4002,
  AttributeName = 0x4003,
};

// The most dimensions an array item may have.
constexpr int32_t kFlexMaxRank = 31;

// What GetTopType answers for a variant's type.
enum class FlexTopType : int32_t {
  Void = 0,
  Boolean = 1,
  Integer = 2,
  UnsignedInteger = 3,
  Float = 4,
  Complex = 5,
  String = 6,
  Path = 7,
  Array = 8,
  Cluster = 9,
  Variant = 10,
  FixedPoint = 11,
  Timestamp = 12,
  Waveform = 13,
  Refnum = 14,
  Picture = 15,
  Other = 16,
};
FlexTopType FlexTopTypeOf(const TD& type);

// A resizable run of bytes that a packet is written into or read from.
class IQXBlob {
 public:
  virtual ~IQXBlob() = default;
  // The bytes; null while the size is 0.
  virtual uint8_t* GetPtr() = 0;
  virtual int32_t GetSize() const = 0;
  // Makes the blob `size` bytes long, keeping what fits; 0, 1 for a negative size, 2 when memory
  // runs out (the blob is then as it was).
  [[nodiscard]] virtual int32_t SetSize(int32_t size) = 0;

 protected:
  IQXBlob() = default;
  IQXBlob(const IQXBlob&) = default;
  IQXBlob& operator=(const IQXBlob&) = default;
};

// A blob over a counted string (LStr) handle that it owns and disposes.
class CQXLBlob : public IQXBlob {
 public:
  CQXLBlob() = default;
  ~CQXLBlob() override;
  CQXLBlob(const CQXLBlob&) = delete;
  CQXLBlob& operator=(const CQXLBlob&) = delete;

  uint8_t* GetPtr() override;
  int32_t GetSize() const override;
  [[nodiscard]] int32_t SetSize(int32_t size) override;
  LStrHandle GetLStrHandle() const { return handle_; }

 private:
  LStrHandle handle_ = nullptr;
};

// A blob over memory it does not own: the caller's bytes, or a block that SetSize had to make,
// which it never frees (Release hands it over; the taker frees it with DSDisposePtr).
class CQXLBlobNoDispose : public IQXBlob {
 public:
  CQXLBlobNoDispose() = default;
  CQXLBlobNoDispose(uint8_t* bytes, int32_t size) : bytes_(bytes), size_(bytes != nullptr && size > 0 ? size : 0) {}
  CQXLBlobNoDispose(const CQXLBlobNoDispose&) = delete;
  CQXLBlobNoDispose& operator=(const CQXLBlobNoDispose&) = delete;

  uint8_t* GetPtr() override { return bytes_; }
  int32_t GetSize() const override { return size_; }
  // Growing beyond the caller's bytes makes a block of our own and copies them; the caller's
  // bytes are never freed ("Trying to free a pointer we didn't allocate").
  [[nodiscard]] int32_t SetSize(int32_t size) override;
  uint8_t* Release();

 private:
  uint8_t* bytes_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  bool owned_ = false;
};

// Raised when a packet would pass 2^31 - 5 bytes; every entry point catches it.
class CQXOverflowException : public std::exception {
 public:
  const char* what() const noexcept override { return "flex data packet too large"; }
};

// The COM-style base: QueryInterface, AddRef, Release. Status values are COM's.
constexpr int32_t kFlexStatusFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kFlexStatusNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kFlexStatusOutOfMemory = static_cast<int32_t>(0x8007000Eu);
// The variant holds a type the accessor does not serve.
constexpr int32_t kFlexStatusWrongType = 8383;

class IQXUnknown {
 public:
  virtual int32_t QueryInterface(const void* interfaceId, void** object) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  IQXUnknown() = default;
  IQXUnknown(const IQXUnknown&) = default;
  IQXUnknown& operator=(const IQXUnknown&) = default;
  ~IQXUnknown() = default;
};

// A value reached through flex data. The virtual functions are in the order of the interface's
// slots; those without a meaning here answer the fixed status of their slot.
class IFlexData : public IQXUnknown {
 public:
  virtual int32_t BeginTransaction(int32_t reserved) = 0;
  virtual int32_t EndTransaction() = 0;
  virtual int32_t SetBool(bool value) = 0;
  virtual int32_t GetBool(bool* value) = 0;
  virtual int32_t SetI32(int32_t value) = 0;
  virtual int32_t GetI32(int32_t* value) = 0;
  virtual int32_t SetUI32(uint32_t value) = 0;
  virtual int32_t GetUI32(uint32_t* value) = 0;
  virtual int32_t SetI64(int64_t value) = 0;
  virtual int32_t GetI64(int64_t* value) = 0;
  virtual int32_t SetUI64(uint64_t value) = 0;
  virtual int32_t GetUI64(uint64_t* value) = 0;
  virtual int32_t SetF64(double value) = 0;
  virtual int32_t GetF64(double* value) = 0;
  // Complex values as {real, imaginary}.
  virtual int32_t SetC32(const float* value) = 0;
  virtual int32_t GetC32(float* value) = 0;
  virtual int32_t SetC64(const double* value) = 0;
  virtual int32_t GetC64(double* value) = 0;
  virtual int32_t SetQXStr(IQXStr* text) = 0;
  virtual int32_t GetQXStr(IQXStr* text) = 0;
  virtual int32_t GetQXBlob(IQXBlob* blob) = 0;
  virtual int32_t GetQXBlob(IQXBlob* blob, int32_t index) = 0;
  virtual int32_t GetQXBlob(IQXBlob* blob, int32_t index, int32_t count) = 0;
  virtual int32_t GetQXBlob(IQXBlob* blob, const int32_t* indices, int32_t rank) = 0;
  virtual int32_t SetFlexData(IFlexData* source) = 0;
  virtual int32_t GetFlexData(IFlexData* target) = 0;
  virtual int32_t SetFlexDataStr(IQXBlob* blob) = 0;
  virtual int32_t GetFlexDataStr(IQXBlob* blob) = 0;
  virtual int32_t ReservedSlot1() = 0;
  virtual int32_t ReservedSlot2() = 0;
  virtual int32_t ReservedSlot3() = 0;
  virtual int32_t GetTopType() = 0;
  virtual int32_t ReservedSlot4() = 0;
  virtual int32_t SetArrayShape(int32_t rank, const int32_t* sizes) = 0;
  virtual int32_t GetScalarArray(IQXBlob* blob) = 0;
  virtual int32_t SetArrayShape(int32_t rank, const int32_t* sizes, int32_t topType) = 0;
  virtual int32_t GetNumDims() = 0;
  virtual int32_t GetTotalEltCount() = 0;
  virtual int32_t GetDimSize(int32_t index) = 0;
  virtual int32_t ReservedSlot5() = 0;
  virtual int32_t ReservedSlot6() = 0;
  virtual int32_t QueryInterface2(const void* interfaceId, void** object) = 0;
  virtual int32_t ReservedSlot7() = 0;
  virtual int32_t ReservedSlot8() = 0;
  virtual int32_t ReservedSlot9() = 0;
  virtual int32_t GetAttribute(const char* name, IFlexData** value) = 0;
  virtual int32_t GetAttribute(int32_t index, IQXStr* name, IFlexData** value) = 0;
  virtual int32_t GetAttributeItr(void** iterator) = 0;
  virtual int32_t GetPath(IQXStr* text) = 0;
  virtual int32_t GetBool(uint8_t* value) = 0;
  virtual int32_t ReservedSlot10() = 0;
  virtual int32_t ReservedSlot11() = 0;
  virtual int32_t ReservedSlot12() = 0;
  virtual int32_t ReservedSlot13() = 0;
  virtual ~IFlexData() = default;

 protected:
  IFlexData() = default;
  IFlexData(const IFlexData&) = default;
  IFlexData& operator=(const IFlexData&) = default;
};

// The host object that carries refnums of one kind through flex data (tag 0x0906). Without one,
// refnums are not written and their tag is refused.
class IFlexRefnumHandler {
 public:
  virtual ~IFlexRefnumHandler() = default;
  virtual bool Accepts(const TD& type) const = 0;
  // The type a 0x0906 item reads back as.
  virtual TDR RefnumType() const = 0;
  // The datum's bytes; a positive status is refused.
  virtual int32_t Flatten(const TD& type, const void* data, std::string* bytes) const = 0;
  virtual int32_t Unflatten(const TD& type, const uint8_t* bytes, int32_t length, void* data) const = 0;

 protected:
  IFlexRefnumHandler() = default;
  IFlexRefnumHandler(const IFlexRefnumHandler&) = default;
  IFlexRefnumHandler& operator=(const IFlexRefnumHandler&) = default;
};
// Set once by the host before concurrent use; null removes it.
void SetFlexRefnumHandler(const IFlexRefnumHandler* handler);

// The host's translation of blob and interface failures into its statuses; without one the raw
// status is returned.
using FlexErrorTranslator = int32_t (*)(int32_t status);
void SetFlexErrorTranslator(FlexErrorTranslator translator);

// Writes `type` and/or the datum at *data into `out` as one packet. 0; 1 for neither part or a
// null argument; 42 when the value cannot be written; 2 or the translated blob status when the
// blob cannot grow.
int32_t FlattenToVIFlexData(IQXBlob* out, const TDR* type, void** data, bool withType, bool withData, bool option);
// The source's flex string copied into *out (a new handle, or the one there resized).
int32_t FlattenToVIFlexDataDLL(IFlexData** source, LStrHandle* out);
// Reads the packet at `packet` (`available` bytes can be read there). withType reads the type into
// *type; otherwise *type says what the data are. withData reads the datum into *data: a null
// *data gets a new block of the type's size (free it with the type's DeflateData over its
// DataSize bytes, then DSDisposePtr); otherwise *data holds a valid datum of the type, which is replaced. 0; 1 for a
// null packet, null destinations or a packet length that does not fit `available`; 2 when memory
// runs out; 42 for a packet that cannot be read (the reason is reported).
int32_t UnflattenFromVIFlexData(const uint8_t* packet, int32_t available, TDR* type, void** data, bool withType,
                                bool withData, bool option);

extern "C" {
// A packet of `length` bytes read into the slot's variant (made when the slot is empty).
int32_t HarrowFlexToKoVar(const void* bytes, int32_t length, KoVariant** slot);
// The variant's packet in a new block (*bytes, freed with DSDisposePtr) of *length bytes.
int32_t KoVarToHarrowFlex(KoVariant* v, void** bytes, int32_t* length);
}
