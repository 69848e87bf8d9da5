// Object-manager identifiers: what kind of host object a refnum refers to, with what that kind
// needs to say (the element a queue holds, an instrument's class, an object's class). Interned
// like descriptors; the refnum kind is the identifier's object type.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "source/model/QualifiedName.h"
#include "source/model/TD.h"
#include "source/streams/TDDataStreams.h"
#include "vellum/TDRefnumHandles.h"

class TDOMIdImp : public TDRefCountedHashedObj {
 public:
  ~TDOMIdImp() override;

  uint16_t GetObjectType() const noexcept { return objectType_; }
  virtual OMIdClass GetClass() const = 0;

  // The object type squared, plus what the class adds.
  int32_t ComputeHashValue() const override;
  // Equal object types and equal fields of the class.
  virtual int32_t IsSameAs(const TDOMIdImp& other) const;
  // Identifiers of one kind in a total order: 0 exactly when IsSameAs.
  virtual int32_t CompareForSorting(const TDOMIdImp& other) const;

  // A new, empty identifier of the same class and kind; null when memory runs out.
  virtual TDOMIdImpPtr NewInstance() const = 0;
  // Fill `target` (fresh from NewInstance) with this object's fields, its descriptors writable
  // copies or, with `checkIn`, interned ones. 0, or 2.
  virtual int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const;

  // Calls `fn` on every descriptor the identifier holds, in saving order.
  virtual void ForEachTD(void (*fn)(const TDImpPtr& type, void* context), void* context) const;
  // The saved parts after the 16-bit kind, for the writer's version, descriptors by their
  // save-table index (their records are written first). 0, or the writer's status.
  virtual int32_t FlattenParts(TDDataWriter* writer) const;
  // Reads what FlattenParts wrote; the reader keeps the first error.
  virtual int32_t UnFlattenParts(TDDataReader* reader);
  virtual void PrintDebugStr(const uint8_t* prefix) const;

  // The interned equal identifier (inserting a copy with interned members when absent); null
  // when memory runs out.
  TDOMIdImpPtr CheckIn() const;
  // A new private copy; null when memory runs out.
  TDOMIdImpPtr CloneOrCheckOut() const;

  bool IsInterned() const noexcept { return interned_.load(std::memory_order_acquire); }
  void MarkInterned() noexcept { interned_.store(true, std::memory_order_release); }

  // The host's word about the object, kept out of identity; 0 at construction.
  intptr_t GetObjectRef() const noexcept { return objectRef_; }
  void SetObjectRef(intptr_t ref) noexcept { objectRef_ = ref; }

 protected:
  explicit TDOMIdImp(uint16_t objectType) noexcept : objectType_(objectType) {}

 private:
  uint16_t objectType_;
  intptr_t objectRef_ = 0;
  std::atomic<bool> interned_{false};
};

inline bool InternEqual(const TDOMIdImp& a, const TDOMIdImp& b) { return a.IsSameAs(b) != 0; }
inline void MarkInterned(TDOMIdImp& omid) { omid.MarkInterned(); }

// Descriptor members of identifiers: equal when both are absent or both are the same type.
bool SameTD(const TDImpPtr& a, const TDImpPtr& b);
int32_t HashTD(const TDImpPtr& type);
// The descriptor a member should hold in a copy: a writable copy or an interned one. 0, or 2.
int32_t CopyMemberTD(const TDImpPtr& from, TDImpPtr* to, bool checkIn);
// A descriptor reference of a saved identifier: the save-table index of `type`, whose record
// is written already. 0, or the writer's status.
int32_t WriteTDReference(TDDataWriter* writer, const TDImpPtr& type);
// A descriptor reference read back; null after the reader's error.
TDImpPtr ReadTDReference(TDDataReader* reader);
// A PStr padded to an even number of bytes (length byte included).
void WriteEvenPStr(TDDataWriter* writer, const std::string& text);
int32_t ReadEvenPStr(TDDataReader* reader, std::string* text);

// An identifier with nothing beyond its kind.
class TDBasicOMIdImp final : public TDOMIdImp {
 public:
  explicit TDBasicOMIdImp(uint16_t objectType) noexcept : TDOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::Basic; }
  TDOMIdImpPtr NewInstance() const override;
};

// An identifier of a refnum that holds data of one type: the element descriptor, or none.
class TDContainerOMIdBaseImp : public TDOMIdImp {
 public:
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  void ForEachTD(void (*fn)(const TDImpPtr& type, void* context), void* context) const override;
  // A 16-bit 1 and the element's reference, or a 16-bit 0 without an element.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  int32_t UnFlattenParts(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  const TDImpPtr& GetElt() const noexcept { return element_; }
  // Clears the cached hash.
  void SetElt(const TDImpPtr& element);

 protected:
  explicit TDContainerOMIdBaseImp(uint16_t objectType) noexcept : TDOMIdImp(objectType) {}

 private:
  TDImpPtr element_;
};

class TDContainerOMIdImp final : public TDContainerOMIdBaseImp {
 public:
  explicit TDContainerOMIdImp(uint16_t objectType) noexcept : TDContainerOMIdBaseImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::Container; }
  TDOMIdImpPtr NewInstance() const override;
};

// The identifier of an object reference: the element, the class ID and an external class.
class TDKoObjOMIdImp final : public TDContainerOMIdBaseImp {
 public:
  explicit TDKoObjOMIdImp(uint16_t objectType) noexcept : TDContainerOMIdBaseImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::KoObj; }
  TDOMIdImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  // The element's parts, the class ID (as the target version knows it), then a 16-bit 1, the
  // external class type and name when the name has components, else a 16-bit 0.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  int32_t UnFlattenParts(TDDataReader* reader) override;

  KoObjClassInfo info;  // every field takes part in identity; clear the hash after a change
  // The saved form holds the external class's type only with a name that has components, and
  // the flag is that name's presence: drops what a save and load would not give back.
  void KeepSavableExternalClass();
};

// The identifiers of instrument-style and user-defined refnums: a class name and an optional
// tag descriptor.
class TDIOBaseOMIdImp : public TDOMIdImp {
 public:
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  void ForEachTD(void (*fn)(const TDImpPtr& type, void* context), void* context) const override;
  // The class name as an even-padded PStr, then for the versions that have it the tag.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  int32_t UnFlattenParts(TDDataReader* reader) override;
  void PrintDebugStr(const uint8_t* prefix) const override;

  const std::string& GetClassName() const noexcept { return className_; }
  void SetClassName(std::string name);  // up to 255 bytes are kept
  const TDImpPtr& GetTagTD() const noexcept { return tag_; }
  void SetTagTD(const TDImpPtr& tag);

 protected:
  explicit TDIOBaseOMIdImp(uint16_t objectType) noexcept : TDOMIdImp(objectType) {}
  // Whether this identifier saves its tag for a writer whose version mutates at 0x08604014.
  virtual bool SavesTagForMutatedVersion() const { return false; }

 private:
  std::string className_;
  TDImpPtr tag_;
};

class TDIOOMIdImp final : public TDIOBaseOMIdImp {
 public:
  explicit TDIOOMIdImp(uint16_t objectType) noexcept : TDIOBaseOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::IO; }
  TDOMIdImpPtr NewInstance() const override;
};

class TDUserDefinedOMIdImp final : public TDIOBaseOMIdImp {
 public:
  explicit TDUserDefinedOMIdImp(uint16_t objectType) noexcept : TDIOBaseOMIdImp(objectType) {}
  OMIdClass GetClass() const override { return OMIdClass::UserDefined; }
  TDOMIdImpPtr NewInstance() const override;
  int32_t ComputeHashValue() const override;
  int32_t IsSameAs(const TDOMIdImp& other) const override;
  int32_t CompareForSorting(const TDOMIdImp& other) const override;
  int32_t CopyMembersInto(TDOMIdImp& target, bool checkIn) const override;
  // The IO-base parts, then the type name as an even-padded PStr.
  int32_t FlattenParts(TDDataWriter* writer) const override;
  int32_t UnFlattenParts(TDDataReader* reader) override;

  const std::string& GetTypeName() const noexcept { return typeName_; }
  void SetTypeName(std::string name);

 protected:
  bool SavesTagForMutatedVersion() const override;

 private:
  std::string typeName_;
};

// Makes an empty identifier of one kind.
class TDOMIdFactory {
 public:
  virtual ~TDOMIdFactory();
  virtual TDOMIdImpPtr Create(uint16_t kind) const = 0;
};
void RegisterOMIdFactory(uint16_t kind, TDOMIdFactory* factory);
// A new, empty identifier of `kind`; null when the kind has no factory or memory runs out.
TDOMIdImpPtr NewOMId(uint16_t kind);

template <class Imp>
class SimpleOMIdFactory final : public TDOMIdFactory {
 public:
  TDOMIdImpPtr Create(uint16_t kind) const override { return MakeCounted<Imp>(kind); }
};

// The order of two PStr-like texts: shorter first, then by bytes.
int32_t CompareTexts(const std::string& a, const std::string& b);
