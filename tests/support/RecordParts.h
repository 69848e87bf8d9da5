// Checks shared by the tests of the parts a number's record carries (units, enumerations): the
// stored form both ways, cut input, and running out of memory while reading one.
#pragma once

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/TypeStringRecords.h"

namespace records {

// `number` saves as the record of `code` carrying `part`; read back with a byte behind it, the
// reader stops at the record's end with the same interned object.
inline void ExpectStoredAs(const TDR& number, uint8_t code, const Bytes& part) {
  const Bytes record = OneRecordWith(code, part);
  EXPECT_EQ(Saved(number), record);
  Bytes followed = record;
  followed.push_back(0xAB);
  const Loaded loaded = Load(followed);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.consumed, record.size());
  EXPECT_EQ(loaded.type, number);
}

// The record of `code` carrying `part`, cut inside the part after `shortest` bytes or more, is
// corrupt; nothing is left allocated.
inline void ExpectCutsRefused(uint8_t code, const Bytes& part, size_t shortest = 0) {
  const Bytes whole = OneRecordWith(code, part);
  for (size_t length = shortest; length < part.size(); ++length) {
    SCOPED_TRACE(length);
    LiveBlockCheck blocks;
    const Loaded loaded = Load(Bytes(whole.begin(), whole.begin() + kPartOffset + length));
    EXPECT_EQ(loaded.status, kStatusCorruptData);
    EXPECT_FALSE(loaded.type);
  }
}

// Reads the record of `code` carrying `part` with each allocation failing in turn. A failure is
// out of memory, or 42 from a part made without its storage; room reserved only ahead may fail
// while the read still gives `expected`, which the caller has interned already.
inline void SweepReadFailures(uint8_t code, const Bytes& part, const TDR& expected) {
  const Bytes bytes = OneRecordWith(code, part);
  SweepAllocationFailures({kStatusNoError, kStatusOutOfMemory, kStatusNullHandle}, [&] {
    const Loaded loaded = Load(bytes);
    EXPECT_EQ(loaded.type, loaded.status == 0 ? expected : TDR());
    return loaded.status;
  }, [] {});
}

// Fails the 1st, 2nd, ... allocation of an interning `operation` (true when it gave an object)
// until it succeeds; each failed run gives nothing and leaves the caller's data as
// `afterFailure` checks. Interning keeps what it interned on the way until a collection, so the
// block count is not compared.
template <class Operation, class AfterFailure>
void SweepInterningFailures(Operation&& operation, AfterFailure&& afterFailure) {
  for (int64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 1000) << "never succeeded";
    bool made = false;
    bool fired = false;
    {
      ScopedAllocationFailure failure(nth);
      made = operation();
      fired = failure.Fired();
    }
    EXPECT_EQ(made, !fired);
    if (!fired) return;
    afterFailure();
  }
}

}  // namespace records
