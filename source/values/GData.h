// What sets and maps hold, element kind by element kind: plain integers, owned string handles,
// and blocks of any type through a dispatch table; and the registry of those tables.
#pragma once

#include <cstdint>
#include <exception>
#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>
#include <new>
#include <utility>

#include "runtime/BinData.h"
#include "runtime/DSMemory.h"
#include "runtime/MoveBytes.h"
#include "runtime/PXStrings.h"
#include "vellum/DataStreams.h"
#include "vellum/GCollections.h"

// The fewest bytes one value of `type` takes in a stream of `version`.
uint64_t MinimumFlatSize(const TDR& type, uint32_t version);
// Whether `count` values of at least `each` bytes can be in what the reader has left; 116 in the
// reader, after a message, when they cannot.
bool CountFitsInput(KoDataReader* reader, int64_t count, uint64_t each, const char* what);
// The host's deep size of one datum, or nothing without the hook.
void DeepDataSize(const void* data, const TDR& type, uint64_t* count, uint64_t* bytes);

// Element kinds. Each gives: Elem (what a tree node holds), Less, a way to take an element from
// the caller, to duplicate, free, flatten and read one, and the pointer to its data.
template <class T>
struct IntegerElements {
  using Elem = T;
  using Less = std::less<T>;
  static constexpr bool kGeneric = false;

  Less MakeLess() const { return Less(); }
  static T Peek(const void* element) { return Load<T>(element); }
  int32_t Take(void* element, DataOwnership mode, Elem* out) const {
    *out = Load<T>(element);
    if (mode == kDataOwnershipAdopt) DSDisposePtr(static_cast<UPtr>(element));
    return 0;
  }
  void Drop(void* element, DataOwnership mode) const {
    if (mode == kDataOwnershipAdopt) DSDisposePtr(static_cast<UPtr>(element));
  }
  int32_t Duplicate(const Elem& from, Elem* out) const {
    *out = from;
    return 0;
  }
  void Free(Elem&) const {}
  static void* DataOf(const Elem& e) { return const_cast<Elem*>(&e); }
  int32_t Order(const Elem& a, const Elem& b) const { return a < b ? -1 : (b < a ? 1 : 0); }
  uint32_t FlatSize(KoDataWriter*, const Elem&) const { return sizeof(T); }
  uint64_t MinimumFlat(uint32_t) const { return sizeof(T); }
  void Write(KoDataWriter* writer, const Elem& e) const {
    if constexpr (sizeof(T) == 1) writer->WriteU8(static_cast<uint8_t>(e));
    else if constexpr (sizeof(T) == 2) writer->WriteU16(static_cast<uint16_t>(e));
    else if constexpr (sizeof(T) == 4) writer->WriteU32(static_cast<uint32_t>(e));
    else writer->WriteU64(static_cast<uint64_t>(e));
  }
  int32_t Read(KoDataReader* reader, Elem* out) const {
    if constexpr (sizeof(T) == 1) {
      uint8_t v = 0;
      reader->ReadU8(&v);
      *out = static_cast<T>(v);
    } else if constexpr (sizeof(T) == 2) {
      uint16_t v = 0;
      reader->ReadU16(&v);
      *out = static_cast<T>(v);
    } else if constexpr (sizeof(T) == 4) {
      uint32_t v = 0;
      reader->ReadU32(&v);
      *out = static_cast<T>(v);
    } else {
      uint64_t v = 0;
      reader->ReadU64(&v);
      *out = static_cast<T>(v);
    }
    return reader->GetError();
  }
  int32_t Verify(const Elem&, const KoContext*) const { return 0; }
  void CompleteSize(const Elem&, uint64_t*, uint64_t*) const {}
  const TriStateCompareFunctor& Functor() const { return StdTriStateCompareFunctor<T>::Instance(); }
};

struct StringElements {
  using Elem = LStrHandle;
  struct Less {
    bool operator()(LStrHandle a, LStrHandle b) const { return LHStrCmp(a, b) < 0; }
  };
  static constexpr bool kGeneric = false;

  TDR type;  // the element (or key) type

  Less MakeLess() const { return Less(); }
  static LStrHandle Peek(const void* element) { return Load<LStrHandle>(element); }
  int32_t Take(void* element, DataOwnership mode, Elem* out) const;
  void Drop(void* element, DataOwnership mode) const;
  int32_t Duplicate(const Elem& from, Elem* out) const;
  void Free(Elem& e) const;
  static void* DataOf(const Elem& e) { return const_cast<Elem*>(&e); }
  int32_t Order(const Elem& a, const Elem& b) const { return LHStrCmp(a, b); }
  uint32_t FlatSize(KoDataWriter*, const Elem& e) const { return 4 + static_cast<uint32_t>(LHStrLen(e)); }
  uint64_t MinimumFlat(uint32_t) const { return 4; }
  void Write(KoDataWriter* writer, const Elem& e) const { writer->WriteLStr(e); }
  int32_t Read(KoDataReader* reader, Elem* out) const;
  int32_t Verify(const Elem&, const KoContext*) const { return 0; }
  void CompleteSize(const Elem& e, uint64_t* count, uint64_t* bytes) const;
  const TriStateCompareFunctor& Functor() const { return LStrHandleTriStateCompareFunctor::Instance(); }
};

// Blocks of any type; the elements hold one reference to `table`, which the owner releases.
struct GenericElements {
  using Elem = void*;
  struct Less {
    const GDataDispatchTable* table;
    bool operator()(const void* a, const void* b) const { return table->Less(a, b); }
  };
  static constexpr bool kGeneric = true;

  GDataDispatchTable* table = nullptr;

  Less MakeLess() const { return Less{table}; }
  static void* Peek(const void* element) { return const_cast<void*>(element); }
  int32_t Take(void* element, DataOwnership mode, Elem* out) const;
  void Drop(void* element, DataOwnership mode) const;
  int32_t Duplicate(const Elem& from, Elem* out) const;
  void Free(Elem& e) const { table->DeflateAndDeallocate(&e); }
  static void* DataOf(const Elem& e) { return e; }
  int32_t Order(const Elem& a, const Elem& b) const { return table->TriStateCompare(a, b); }
  uint32_t FlatSize(KoDataWriter* writer, const Elem& e) const { return table->GetType().FlatDataSize(writer, e); }
  uint64_t MinimumFlat(uint32_t version) const { return MinimumFlatSize(table->GetType(), version); }
  void Write(KoDataWriter* writer, const Elem& e) const { table->GetType().WriteData(writer, e, 1, nullptr); }
  int32_t Read(KoDataReader* reader, Elem* out) const;
  int32_t Verify(const Elem& e, const KoContext* context) const { return table->GetType().VerifyData(e, context); }
  void CompleteSize(const Elem& e, uint64_t* count, uint64_t* bytes) const {
    DeepDataSize(e, table->GetType(), count, bytes);
  }
  const TriStateCompareFunctor& Functor() const { return table->GetTriStateCompareFunctor(); }
};

// Runs `operation`, turning a standard exception into its status (2 for bad_alloc) as the
// collection's module reports it.
int32_t ContainedStatus(const std::exception& e, const char* file, int32_t line);
template <class Operation>
int32_t Contained(const char* file, int32_t line, Operation&& operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    return ContainedStatus(e, file, line);
  }
}

// The opaque iterator of every collection: the tree it walks (null until placed) and a tree
// iterator, which for the standard ordered trees is one trivially copied node pointer.
struct CollectionIterator {
  const void* tree = nullptr;
  alignas(void*) unsigned char position[sizeof(void*)] = {};

  template <class It>
  It Get() const {
    static_assert(sizeof(It) <= sizeof(position) && std::is_trivially_copyable_v<It>);
    It it;
    std::memcpy(static_cast<void*>(&it), position, sizeof(It));
    return it;
  }
  template <class It>
  void Set(It it) {
    std::memcpy(position, static_cast<const void*>(&it), sizeof(It));
  }
};
// A new unplaced iterator (null when memory runs out), and its release (nulls *it).
CollectionIterator* NewCollectionIterator();
void DeleteCollectionIterator(void** it);

// What every collection's iterator does over its ordered tree. An iterator placed on another
// collection (or none) counts as at the end.
template <class Tree>
void PlaceIterator(void* it, const Tree& tree) {
  if (it == nullptr) return;
  auto* box = static_cast<CollectionIterator*>(it);
  box->tree = &tree;
  box->Set(tree.begin());
}
template <class Tree>
bool IteratorIsAtEnd(const void* it, const Tree& tree) {
  const auto* box = static_cast<const CollectionIterator*>(it);
  return box == nullptr || box->tree != &tree || box->Get<typename Tree::const_iterator>() == tree.end();
}
template <class Tree>
void AdvanceIterator(void* it, const Tree& tree) {
  if (IteratorIsAtEnd(it, tree)) return;
  auto* box = static_cast<CollectionIterator*>(it);
  box->Set(std::next(box->Get<typename Tree::const_iterator>()));
}
template <class Tree>
int32_t CreateIterator(void** it, const Tree& tree) {
  if (it == nullptr) return kStatusBadArgument;
  CollectionIterator* fresh = NewCollectionIterator();
  if (fresh == nullptr) return kStatusOutOfMemory;
  *it = fresh;
  PlaceIterator(fresh, tree);
  return kStatusNoError;
}
