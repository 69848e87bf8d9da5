// The flattened-type cache: for records of type strings loaded before, the record's normalized
// bytes and the interned descriptor they gave, so that a repeated record skips the factory, the
// payload parse and the interning lookup. Process-wide, off unless switched on
// (TDEnableFlatTypeCache), pruned with the dictionaries and emptied when the type manager stops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/model/TD.h"
#include "source/streams/TDDataStreams.h"

// Clears the tables and creates the cache's mutex; nothing when already done. 0, or 2.
int32_t InitFlatTypeCache();
// Destroys the mutex; the cache is uninitialized until the next InitFlatTypeCache. Entries must
// have been emptied first.
void DestroyFlatTypeCache();

class FlattenedTypeCache {
 public:
  // What a lookup prepared for the insertion after a miss.
  struct Pending {
    bool keyed = false;
    size_t start = 0;      // the input position behind the first code word
    uint32_t expected = 0;  // the record's bytes behind the first code word
    uint32_t keyLength = 0;  // of the key left in the reader's scratch buffer
  };

  // For the record whose size field and first code word `reader` just read: its descriptor, with
  // the record's bytes consumed, when the cache holds it; otherwise null, with `pending` telling
  // Insert whether a key was built.
  static TDImpPtr Lookup(TDDataReader* reader, int32_t recordSize, size_t sizeFieldBytes, uint16_t codeWord,
                         Pending* pending);
  // Remembers `type`, just read normally from the record of the last Lookup, under the key that
  // lookup left in the reader's scratch buffer.
  static void Insert(TDDataReader* reader, const TDImpPtr& type, const Pending& pending);

  // Removes the entries whose descriptor nothing but the cache and its dictionary hold.
  static void GarbageCollect(uint32_t* removed, uint32_t* visited);
  // Releases every entry.
  static void Empty();
};
