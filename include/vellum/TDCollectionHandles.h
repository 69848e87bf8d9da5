// Handles of the set and map kinds: data that hold one GSet* or GMap* each (null for the empty
// collection), with one element type (sets) or a key type and a value type (maps).
#pragma once

#include <cstdint>

#include "vellum/TDContainerHandles.h"

struct SetCollectionKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};
struct MapCollectionKind {
  static bool Admit(const TDImp& type);
  static TDImpPtr New(const uint8_t* name);
};

class TDRSetCollection;
class TDWSetCollection;
class TDRMapCollection;
class TDWMapCollection;

class TDRSetCollection
    : public TDRTyped<TDRSetCollection, TDWSetCollection, TDRSingleContainer, SetCollectionKind> {
 public:
  using TDRTyped::TDRTyped;
  // The interned set of `element`; null when memory runs out.
  explicit TDRSetCollection(const TDR& element, const uint8_t* name = nullptr);
};

class TDWSetCollection
    : public TDWTyped<TDRSetCollection, TDWSetCollection, TDWSingleContainer, SetCollectionKind> {
 public:
  using TDWTyped::TDWTyped;
  explicit TDWSetCollection(const TD& element, const uint8_t* name = nullptr);
};

class TDRMapCollection
    : public TDRTyped<TDRMapCollection, TDWMapCollection, TDRMultiContainer, MapCollectionKind> {
 public:
  using TDRTyped::TDRTyped;
  TDRMapCollection(const TDR& key, const TDR& value, const uint8_t* name = nullptr);
  // Elements 0 and 1; null when absent.
  TDR GetKeyTD() const { return GetEltTD(0); }
  TDR GetValueTD() const { return GetEltTD(1); }
  // The cluster {key, value}: the layout of one entry (two void types for missing ones).
  TDR MakeClusterOfKeyAndValueTypes() const;
};

class TDWMapCollection
    : public TDWTyped<TDRMapCollection, TDWMapCollection, TDWMultiContainer, MapCollectionKind> {
 public:
  using TDWTyped::TDWTyped;
  TDWMapCollection(const TD& key, const TD& value, const uint8_t* name = nullptr);
  // The key replaces element 0 (or becomes it). 42 for a null handle.
  [[nodiscard]] int32_t SetKeyTD(const TDW& key);
  // A map without a key first gets a void key; the value replaces element 1 (or becomes it).
  [[nodiscard]] int32_t SetValueTD(const TDW& value);
};

// Writes `src` of `srcType` as flattened data and reads it back into `dst` of `dstType` with the
// context inside `dstType`: the writer's status, or the reader's.
int32_t FlattenAndUnflattenData(const TDR& srcType, const void* src, const TDR& dstType, void* dst);
