// Ordered sets and maps of typed values, the data of set and map descriptors, and the shared
// per-type tables through which elements of any type are made, copied, ordered and freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/PXTypes.h"
#include "vellum/TDHandles.h"

class KoDataReader;
class KoDataWriter;
// The host's procedures for a dispatch table; only passed through to the host's factory hook.
struct GDataDispatchGenProcs;

// Which class holds the elements of a set (FindSpecialization picks one from the element type).
enum StdSetSpecialization : int32_t {
  kStdSetChoose = 0,
  kStdSetGeneric = 1,
  kStdSetLStrHandle = 2,
  kStdSetInt64 = 3,
  kStdSetUInt64 = 4,
  kStdSetInt32 = 5,
  kStdSetUInt32 = 6,
  kStdSetInt16 = 7,
  kStdSetUInt16 = 8,
  kStdSetInt8 = 9,
  kStdSetUInt8 = 10,
};

enum StdMapSpecialization : int32_t {
  kStdMapChoose = 0,
  kStdMapGenericToGeneric = 1,
  kStdMapLStrHandleToGeneric = 2,
};

// How an element handed to an insert is taken. Copy: the caller keeps its block untouched. Swap:
// the caller's block is left holding default data. Adopt: the block (a DSNewPtr block; for
// strings, the handle in the slot) becomes the collection's, or is freed when not kept.
enum DataOwnership : int32_t {
  kDataOwnershipCopy = 0,
  kDataOwnershipSwap = 1,
  kDataOwnershipAdopt = 2,
};

// Statuses of reading a collection whose stream repeats an element or a key.
constexpr int32_t kStatusDuplicateSetElement = 130;
constexpr int32_t kStatusDuplicateMapKey = 131;

// A three-way order of two element data: negative, 0 or positive.
class TriStateCompareFunctor {
 public:
  virtual ~TriStateCompareFunctor() = default;
  virtual int32_t Compare(const void* a, const void* b) const = 0;
};

template <class T>
class StdTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  int32_t Compare(const void* a, const void* b) const override;
  // One per integer type, made on first use.
  static const StdTriStateCompareFunctor& Instance();
};

class LStrHandleTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  // The data are LStrHandle slots; a null handle is the empty string.
  int32_t Compare(const void* a, const void* b) const override;
  static const LStrHandleTriStateCompareFunctor& Instance();
};

class GDataDispatchTable;

class GDispatchTableTriStateCompareFunctor final : public TriStateCompareFunctor {
 public:
  explicit GDispatchTableTriStateCompareFunctor(const GDataDispatchTable* table) : table_(table) {}
  int32_t Compare(const void* a, const void* b) const override;

 private:
  const GDataDispatchTable* table_;
};

// The operations on separately allocated data blocks of one type. Tables are shared, one per
// type and context, through Factory; any thread may take and release references.
class GDataDispatchTable {
 public:
  // A table with one reference; the host's factory hook builds its own subclasses with it.
  explicit GDataDispatchTable(const TDR& type);
  virtual ~GDataDispatchTable();
  GDataDispatchTable(const GDataDispatchTable&) = delete;
  GDataDispatchTable& operator=(const GDataDispatchTable&) = delete;

  // A new default block into a null *p (a non-null *p is left alone): 0; 1 for a null p; 2 when
  // memory runs out.
  virtual int32_t AllocateAndInflate(void** p) const;
  virtual int32_t ResetToDefault(void* data) const;
  // Releases what the block holds and nulls *p (the block itself is not freed).
  virtual int32_t Deflate(void** p) const;
  // Releases what the block holds, frees the block and nulls *p.
  virtual int32_t DeflateAndDeallocate(void** p) const;
  virtual int32_t Copy(const void* src, void* dst) const;
  virtual bool Equal(const void* a, const void* b) const;
  virtual int32_t TriStateCompare(const void* a, const void* b) const;
  virtual bool Less(const void* a, const void* b) const;
  virtual const TriStateCompareFunctor& GetTriStateCompareFunctor() const { return functor_; }

  // A block the collection owns made from `src` as `mode` says; *dst untouched on failure.
  int32_t MakeOwnedCopy(void* src, void** dst, DataOwnership mode) const;
  const TDR& GetType() const { return type_; }
  int32_t DataSize() const { return size_; }

  // The shared table of `type` (and the context inside it) with one more reference; null when it
  // cannot be made. `procs` goes to the host's factory hook only.
  static GDataDispatchTable* Factory(const TDR& type, GDataDispatchGenProcs* procs);
  static void IncrementRefCount(GDataDispatchTable* table);
  // The last release removes the table from the registry and deletes it.
  static void DecrementRefCount(GDataDispatchTable* table);
  // The registry's mutex ("gTDRToGDataDispatchTableMapMutex"), made when the type manager starts
  // and destroyed when it stops.
  static int32_t CreateGDataDispatchTableMutex();
  static void DestroyGDataDispatchTableMutex();
  // The registry key of `type`: "G." and its short string, then ".0x" and the context inside it
  // in hex when there is one.
  static std::string RegistryKey(const TDR& type);

 private:
  TDR type_;
  int32_t size_;
  bool plain_;
  std::atomic<int32_t> refCount_{1};
  GDispatchTableTriStateCompareFunctor functor_{this};
};

// Every collection keeps the context it was made with (null when none).
class GCollection {
 public:
  virtual ~GCollection() = default;
  const KoContext* GetContext() const { return context_; }

 protected:
  explicit GCollection(const KoContext* context) : context_(context) {}

 private:
  const KoContext* context_;
};

// Called on each element in order by Transform; may change the element. A nonzero status stops
// the walk and the collection stays as it was.
class GSetTransformVisitor {
 public:
  virtual ~GSetTransformVisitor() = default;
  virtual int32_t VisitElement(void* element) = 0;
};

class GMapTransformVisitor {
 public:
  virtual ~GMapTransformVisitor() = default;
  virtual int32_t VisitEntry(void* key, void* value) = 0;
};

// An ordered set of elements of one type. Elements are passed as pointers to data of the element
// type (for strings, to an LStrHandle slot). Not locked: one thread at a time. Operations that
// allocate return 2 when memory runs out and leave the set as it was.
class GSet : public GCollection {
 public:
  virtual int32_t GetSize() const = 0;
  virtual bool IsEmpty() const = 0;
  ~GSet() override = default;
  // A copy of the same class, context and table; null when memory runs out.
  virtual GSet* Clone() const = 0;
  virtual int32_t Copy(const GSet& other) = 0;
  // Context (unless ignored), then count, then the first differing element.
  virtual int32_t Compare(const GSet& other, bool equalityOnly, bool ignoreContext) const = 0;
  virtual int32_t Insert(void* element, DataOwnership ownership, bool* alreadyPresent) = 0;
  virtual int32_t Remove(const void* element, bool* wasAbsent) = 0;
  virtual int32_t Transform(GSetTransformVisitor& visitor, bool* collided) = 0;
  virtual void Clear() = 0;
  virtual int64_t ClearAndGetSize(bool withHeader) = 0;
  virtual void GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const = 0;
  virtual bool Contains(const void* element) const = 0;
  virtual void GetFirstLast(void** first, void** last) const = 0;
  // Iterators are opaque heap objects; any change of the set invalidates them.
  virtual int32_t IteratorCreate(void** it) const = 0;
  virtual void IteratorDestroy(void** it) const = 0;
  virtual void IteratorBegin(void* it) const = 0;
  virtual void IteratorNext(void* it) const = 0;
  virtual bool IteratorAtEnd(const void* it) const = 0;
  virtual void* IteratorGet(const void* it) const = 0;
  virtual void* IteratorGetAndNext(void* it, void* dflt) const = 0;
  virtual uint32_t FlatDataSize(KoDataWriter* writer) const = 0;
  virtual int32_t Flatten(KoDataWriter* writer) const = 0;
  // Reads `count` elements into the set; a repeated one is 130 (in the reader too) and stops.
  virtual int32_t Unflatten(KoDataReader* reader, int32_t count) = 0;
  virtual int32_t VerifyData(const KoContext* context) const = 0;
  virtual const TriStateCompareFunctor& GetTriStateCompareFunctor() const = 0;

  static StdSetSpecialization FindSpecialization(const TDR& elementType);
  // Null, after a message for an unknown specialization, when the set cannot be made.
  static GSet* Factory(StdSetSpecialization which, const TDR& elementType, const KoContext* context,
                       GDataDispatchGenProcs* procs);
  static void* IteratorFactory(StdSetSpecialization which, const TDR& elementType);
  static void IteratorUnfactory(StdSetSpecialization which, const TDR& elementType, void** it);
  // Deletes a set made by Factory or Clone; null does nothing.
  static void Destroy(GSet* set);

 protected:
  explicit GSet(const KoContext* context) : GCollection(context) {}
};

// An ordered map from keys of one type to values of another, ordered by key.
class GMap : public GCollection {
 public:
  virtual int32_t GetSize() const = 0;
  virtual bool IsEmpty() const = 0;
  ~GMap() override = default;
  virtual GMap* Clone() const = 0;
  virtual int32_t Copy(const GMap& other) = 0;
  virtual int32_t Compare(const GMap& other, bool equalityOnly, bool ignoreContext) const = 0;
  // An existing key keeps its stored key and gets the new value (unchanged, with *valueWasSame,
  // when the values are equal and valueWasSame is given).
  virtual int32_t Insert(void* key, DataOwnership keyOwnership, void* value, DataOwnership valueOwnership,
                         bool* keyExisted, bool* valueWasSame) = 0;
  // The stored value moves into valueOut (when given); an absent key resets valueOut to default.
  virtual int32_t Remove(const void* key, void* valueOut, bool* wasAbsent) = 0;
  virtual int32_t Transform(GMapTransformVisitor& visitor, bool* collided) = 0;
  virtual void Clear() = 0;
  virtual int64_t ClearAndGetSize(bool withHeader) = 0;
  virtual void GetCompleteDataSize(uint64_t* count, uint64_t* bytes) const = 0;
  virtual void* Lookup(const void* key) const = 0;
  virtual void GetFirstLast(void** first, void** last) const = 0;
  virtual int32_t IteratorCreate(void** it) const = 0;
  virtual void IteratorDestroy(void** it) const = 0;
  virtual void IteratorBegin(void* it) const = 0;
  virtual void IteratorNext(void* it) const = 0;
  virtual bool IteratorAtEnd(const void* it) const = 0;
  virtual void* IteratorGet(const void* it) const = 0;
  virtual void* IteratorGetValue(const void* it) const = 0;
  virtual void IteratorGetKeyValue(const void* it, void** key, void** value) const = 0;
  // The entry's bytes in the layout of a cluster {key, value}; shallow.
  virtual int32_t CopyEntryAsCluster(const void* it, void* dst) const = 0;
  virtual void* IteratorGetEntryAndNext(void* it, void* dflt, void* dst) const = 0;
  virtual uint32_t FlatDataSize(KoDataWriter* writer) const = 0;
  virtual int32_t Flatten(KoDataWriter* writer) const = 0;
  // Reads `count` key-value pairs; a repeated key is 131 (in the reader too) and stops.
  virtual int32_t Unflatten(KoDataReader* reader, int32_t count) = 0;
  virtual int32_t VerifyData(const KoContext* context) const = 0;
  virtual const TriStateCompareFunctor& GetTriStateCompareFunctor() const = 0;

  static StdMapSpecialization FindSpecialization(const TDR& keyType, const TDR& valueType);
  static GMap* Factory(StdMapSpecialization which, const TDR& keyType, const TDR& valueType, const KoContext* context,
                       GDataDispatchGenProcs* keyProcs, GDataDispatchGenProcs* valueProcs);
  static void Destroy(GMap* map);

 protected:
  explicit GMap(const KoContext* context) : GCollection(context) {}
};
