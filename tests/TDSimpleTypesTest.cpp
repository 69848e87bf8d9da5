// Void and the two Booleans: the event-discard mask, the mutation between the Boolean kinds and
// the visitor entries.
#include "vellum/TDSimpleHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

using TDSimpleTypesTest = TypeSystemTest;

// Mutation makes a fresh writable descriptor of the other kind that keeps only the name; a
// check-out keeps the event-discard mask, which Void refuses.
TEST_F(TDSimpleTypesTest, MutateBooleanKeepsOnlyTheName) {
  // Code 0x21 is Boolean, 0x20 BooleanU16 and 0x00 Void. toOld picks the target kind. For example
  // BooleanToOld turns 0x21 into 0x20 and returns 1, while a descriptor already of the target
  // kind, or Void, stays and returns 0.
  const struct { const char* name; int16_t code; int32_t toOld, result; int16_t after; } kCases[] = {
      {"BooleanToOld", 0x21, 1, 1, 0x20}, {"BooleanStays", 0x21, 0, 0, 0x21}, {"OldToBoolean", 0x20, 0, 1, 0x21},
      {"OldStays", 0x20, 1, 0, 0x20},     {"VoidStays", 0x00, 1, 0, 0x00}};
  for (const auto& c : kCases) {
    for (const bool throughHandle : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (throughHandle ? " TDW" : " TDImpPtr"));
      TDW type = c.code == 0x21 ? TDW(TDWBoolean()) : c.code == 0x20 ? TDW(TDWBooleanU16()) : TDW(TDWVoid());
      // Name, typedef, masks, ephemeral state and genericness are all set, so the mutation can be
      // seen to drop everything but the name.
      ASSERT_EQ(type.SetName(std::string("m")) | type.SetTypedef(Link("lib:t.ctl", 3)) | type.SetNoSelectMask(1) |
                    type.EphemeralizeTD() | type.SetGenericness(1), kStatusNoError);
      // Only a real Boolean takes the event-discard mask. The other kinds cast to a null handle
      // and get kStatusNullHandle.
      ASSERT_EQ(vellum::As<TDWBoolean>(type).SetEventDiscardMask(1), c.code == 0x21 ? kStatusNoError : kStatusNullHandle);
      if (c.code == 0x21) {
        EXPECT_TRUE(type.CheckIn().CheckOut().CheckIn() == type.CheckIn()) << "check-out keeps the mask";
      }
      // Kept to tell whether mutation replaced the descriptor: a result of 0 must leave the same
      // implementation in place.
      const TDImpPtr before = type.GetImpPtr();
      TDImpPtr imp = type.GetImpPtr();
      EXPECT_EQ(throughHandle ? MutateBooleanTD(&type, c.toOld) : MutateBooleanTD(&imp, c.toOld), c.result);
      // The raw-pointer form updates only the pointer, so it is wrapped back into a handle before
      // the checks.
      if (!throughHandle) type = TDW(imp, 1);
      ASSERT_TRUE(type);
      EXPECT_EQ(type.GetTypeCode(), c.after);
      EXPECT_EQ(c.result == 0, type.GetImpPtr() == before);
      const TDR plain = c.after == 0x20 ? TDR(TDRBooleanU16(U("m"))) : TDR(TDRBoolean(U("m")));
      EXPECT_TRUE(c.result == 0 || type.CheckIn() == plain) << "no flags are carried over";
    }
  }
  TDWBoolean cleared;
  // Setting the mask and then clearing it must give back the shared Boolean descriptor.
  EXPECT_EQ(cleared.SetEventDiscardMask(1), kStatusNoError);
  EXPECT_EQ(cleared.SetEventDiscardMask(0), kStatusNoError);
  EXPECT_TRUE(cleared.CheckIn() == GetBoolTD());
  TDW none;
  // A null handle, a null handle pointer and a null implementation pointer each leave nothing
  // mutated; their results add up to 0.
  EXPECT_EQ(MutateBooleanTD(&none, 1) + MutateBooleanTD(static_cast<TDW*>(nullptr), 1) +
                MutateBooleanTD(static_cast<TDImpPtr*>(nullptr), 1), 0);
  TDImpPtr interned = TDRBoolean(U("fixed")).GetImpPtr();
  const TDImpPtr readOnly = interned;
  DebugCapture capture;
  // An interned read-only descriptor is not mutated: the pointer stays and exactly one debug
  // message is raised.
  EXPECT_EQ(MutateBooleanTD(&interned, 1), 0);
  EXPECT_TRUE(interned == readOnly);
  EXPECT_EQ(capture.Texts().size(), 1u);
}

class RecordingVisitor : public ITDVisitor {
 public:
  void Visit(const TDR& type) override { Record("R", type); }
  void Visit(TDW& type) override { Record("W", type); }
  std::string seen;
  TDImpPtr object;

 protected:
  // Each entry appends its label and keeps the visited implementation, so a test can check which
  // entry ran and on what.
  void Record(const std::string& entry, const TD& type) {
    seen += entry;
    object = type.GetImpPtr();
  }
};

class KindVisitor : public RecordingVisitor {
 public:
  void VisitVoid(const TDRVoid& type) override { Record("Void R", type); }
  void VisitVoid(TDWVoid& type) override { Record("Void W", type); }
  void VisitBoolean(const TDRBoolean& type) override { Record("Boolean R", type); }
  void VisitBoolean(TDWBoolean& type) override { Record("Boolean W", type); }
  void VisitBooleanU16(const TDRBooleanU16& type) override { Record("BooleanU16 R", type); }
  void VisitBooleanU16(TDWBooleanU16& type) override { Record("BooleanU16 W", type); }
};

// Kind entries default to the general ones.
TEST_F(TDSimpleTypesTest, VisitorReachesTheEntryOfEachKind) {
  const struct { TD type; const char* kindEntry; const char* generalEntry; } kCases[] = {
      {GetVoidTD(), "Void R", "R"},           {TDWVoid(), "Void W", "W"},        {GetBoolTD(), "Boolean R", "R"},
      {TDWBoolean(), "Boolean W", "W"},       {TDRBooleanU16(), "BooleanU16 R", "R"}, {TDWBooleanU16(), "BooleanU16 W", "W"}};
  for (const auto& c : kCases) {
    KindVisitor kinds;
    RecordingVisitor general;
    // Each successful Accept returns 1, so the sum of 2 shows both visitors were run.
    EXPECT_EQ(c.type.Accept(&kinds) + c.type.Accept(&general), 2);
    EXPECT_EQ(kinds.seen, c.kindEntry);
    EXPECT_TRUE(kinds.object == c.type.GetImpPtr()) << c.kindEntry;
    EXPECT_EQ(general.seen, c.generalEntry) << c.kindEntry;
  }
  KindVisitor none;
  // A default TD and a null visitor both return 0 and call no entry.
  EXPECT_EQ(TD().Accept(&none) + GetBoolTD().Accept(nullptr), 0);
  EXPECT_TRUE(none.seen.empty());
}

}  // namespace
