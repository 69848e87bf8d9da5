// Type lists: positions, slot reuse, growth, share groups, copies and the missing-list failures.
#include "vellum/TMTypeList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/TestSupport.h"
#include "support/TypeSystemFixture.h"
#include "vellum.h"

namespace {

class TMTypeListTest : public TypeSystemTest {};

// Copies the share numbering into a vector with one entry per type, then frees the buffer that
// BuildShareList allocated. A failed build yields an empty vector.
std::vector<uint32_t> Groups(const TMTypeList& list, uint32_t* counter) {
  uint32_t* groups = nullptr;
  EXPECT_EQ(list.BuildShareList(&groups, counter), 0);
  std::vector<uint32_t> result;
  if (groups != nullptr) result.assign(groups, groups + list.GetNumTypes());
  DSDisposePtr(reinterpret_cast<UPtr>(groups));
  return result;
}

TEST_F(TMTypeListTest, PositionsCountFromOneAndDeletedSlotsAreReusedByInsert) {
  TMTypeList list;
  uint32_t index = 0;
  // The pointer overload returns a reference to the stored slot itself, so its address matches
  // GetType(0). The index it writes counts from 1.
  const TDR& stored = list.AppendType(GetStringTD().GetImpPtr(), &index);
  EXPECT_EQ(&stored, &list.GetType(0));
  EXPECT_EQ(stored, GetStringTD());
  EXPECT_EQ(index, 1u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(list.AppendType(GetiL(), &index), 0);
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(list.FindNullType(), -1);
  ASSERT_EQ(list.DeleteType(4), 0);
  // Deleting position 4 empties zero-based slot 3. DeleteType takes one-based positions, while
  // FindNullType and GetType use zero-based ones.
  EXPECT_EQ(list.FindNullType(), 3);
  // A slot below the hint lowers it; one above does not hide the lower one.
  ASSERT_EQ(list.DeleteType(2), 0);
  ASSERT_EQ(list.DeleteType(5), 0);
  // Deleting the last position leaves the count at 5, because slots are emptied, not removed.
  EXPECT_EQ(list.GetNumTypes(), 5);
  EXPECT_TRUE(list.GetType(1).IsNull());
  // Slots 1, 3 and 4 are empty, and the lowest of them is reported.
  EXPECT_EQ(list.FindNullType(), 1);
  // Insert fills the lowest empty slot (zero-based 1) and reports its one-based position 2. The
  // next empty slot is then 3.
  ASSERT_EQ(list.InsertType(GetBoolTD(), &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(list.GetType(1), GetBoolTD());
  EXPECT_EQ(list.FindNullType(), 3);
  // Filling positions 4 and 5 leaves no empty slot for the next insert.
  ASSERT_EQ(list.ReplaceType(4, GetfD()), 0);
  ASSERT_EQ(list.ReplaceType(5, GetfD()), 0);
  ASSERT_EQ(list.InsertType(GetPathTD(), &index), 0);  // no empty slot left: appended
  EXPECT_EQ(index, 6u);
  // Positions outside the list.
  for (const uint32_t position : {0u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(list.ReplaceType(position, GetfD()), 1) << position;
  // Position 0 is out of range for deletion too. GetType past the end yields a null descriptor
  // instead of a status.
  EXPECT_EQ(list.DeleteType(0), 1);
  EXPECT_TRUE(list.GetType(6).IsNull());
  EXPECT_TRUE(list.GetType(0xFFFFFFFF).IsNull());
  ASSERT_EQ(list.DeleteAllTypes(), 0);
  EXPECT_EQ(list.GetNumTypes(), 0);
  // After clearing there is no slot at all, so there is no empty one to report.
  EXPECT_EQ(list.FindNullType(), -1);
}

TEST_F(TMTypeListTest, ShareGroupsFollowDataEquality) {
  TMTypeList list;
  for (const TDR& type : {GetiL(), GetfD(), GetiL()}) ASSERT_EQ(list.AppendType(type, nullptr), 0);
  uint32_t counter = 0;
  // Equal types share a number: both Int32 entries get 0 and the Float64 gets 1. The counter ends
  // at the next free number, 2.
  EXPECT_EQ(Groups(list, &counter), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(counter, 2u);
  // Numbering continues from the counter; names are compared, so a named Int32 is a group of its
  // own; empty slots get their own numbers and match nothing.
  TDWInt32 named;
  ASSERT_EQ(named.SetName(std::string("count")), 0);
  ASSERT_EQ(list.AppendType(named.CheckIn(), nullptr), 0);
  ASSERT_EQ(list.AppendType(TDR(), nullptr), 0);
  ASSERT_EQ(list.AppendType(TDR(), nullptr), 0);
  counter = 5;
  // Counting from 5, the plain Int32s take 5, the Float64 6, the named Int32 7, and the two empty
  // slots 8 and 9. That leaves the counter at 10.
  EXPECT_EQ(Groups(list, &counter), (std::vector<uint32_t>{5, 6, 5, 7, 8, 9}));
  EXPECT_EQ(counter, 10u);
  uint32_t* groups = nullptr;
  // A missing output pointer, for either the groups or the counter, returns status 1.
  EXPECT_EQ(list.BuildShareList(nullptr, &counter), 1);
  EXPECT_EQ(list.BuildShareList(&groups, nullptr), 1);
}

TEST_F(TMTypeListTest, CopiesShareTheDescriptors) {
  TMTypeList list;
  ASSERT_EQ(list.AppendType(GetiL(), nullptr), 0);
  ASSERT_EQ(list.AppendType(GetStringTD(), nullptr), 0);
  ASSERT_EQ(list.DeleteType(1), 0);
  // Copy construction, assignment over a non-empty list, and ReplaceAllTypes (including onto
  // itself) must all keep both entries with slot 0 empty.
  TMTypeList copy(list);
  TMTypeList assigned;
  ASSERT_EQ(assigned.AppendType(GetfD(), nullptr), 0);
  assigned = list;
  TMTypeList replaced;
  ASSERT_EQ(replaced.ReplaceAllTypes(copy), 0);
  EXPECT_EQ(replaced.ReplaceAllTypes(replaced), 0);
  for (TMTypeList* each : {&copy, &assigned, &replaced}) {
    EXPECT_EQ(each->GetNumTypes(), 2);
    EXPECT_EQ(each->GetType(1), GetStringTD());
    EXPECT_EQ(each->FindNullType(), 0);
  }
  // Context-free entries and empty slots are left as they are.
  EXPECT_EQ(replaced.SetContextRecursive(nullptr), 0);
  EXPECT_EQ(replaced.GetType(1), GetStringTD());
  EXPECT_TRUE(replaced.GetType(0).IsNull());
}

TEST_F(TMTypeListTest, MissingListFailsEveryOperation) {
  DebugCapture capture;
  std::unique_ptr<TMTypeList> list;
  {
    ScopedAllocationFailure failure(1);
    // The one allocation allowed to fail is the list's own, during construction, so the list
    // reports itself invalid.
    list = std::make_unique<TMTypeList>();
  }
  ASSERT_FALSE(list->IsValid());
  uint32_t index = 7;
  uint32_t* groups = nullptr;
  uint32_t counter = 0;
  // Every status-returning operation on the invalid list reports 42 and leaves outputs such as
  // index untouched.
  for (const int32_t status : {list->AppendType(GetiL(), &index), list->InsertType(GetiL(), &index), list->ReplaceType(1, GetiL()),
                               list->DeleteAllTypes(), list->ReserveList(4), list->SetContextRecursive(nullptr),
                               list->BuildShareList(&groups, &counter)}) {
    EXPECT_EQ(status, 42);
  }
  EXPECT_EQ(index, 7u);
  // The accessors do not report a status; they return null, -1 or 0 instead.
  EXPECT_TRUE(list->AppendType(GetiL().GetImpPtr(), &index).IsNull());
  EXPECT_EQ(list->FindNullType(), -1);
  EXPECT_EQ(list->GetNumTypes(), 0);
  EXPECT_TRUE(list->GetType(0).IsNull());
}

TEST_F(TMTypeListTest, AllocationFailuresAreStatuses) {
  DebugCapture capture;
  TMTypeList other;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(other.AppendType(GetfD(), nullptr), 0);
  {
    // The first missing list makes what then lives as long as the service.
    ScopedAllocationFailure failure(1);
    // A temporary list whose construction failed rejects the append with 42.
    EXPECT_EQ(TMTypeList().AppendType(GetiL(), nullptr), 42);
  }
  // Each row runs one operation on a fresh list. The sweep fails allocations in turn, with 2 and
  // 42 passed as the statuses expected from a failing run.
  const std::pair<const char*, std::function<int32_t(TMTypeList&)>> kRows[] = {
      {"append", [](TMTypeList& list) { return list.AppendType(GetiL(), nullptr); }},
      {"insert", [](TMTypeList& list) { return list.InsertType(GetiL(), nullptr); }},
      {"reserve", [](TMTypeList& list) { return list.ReserveList(1000); }},
      {"replace all", [&](TMTypeList& list) { return list.ReplaceAllTypes(other); }},
      {"share groups", [](TMTypeList& list) {
         uint32_t* groups = nullptr;
         uint32_t counter = 0;
         // An append failure is returned as it is, so the sweep also covers failures before
         // BuildShareList runs.
         if (const int32_t appended = list.AppendType(GetiL(), nullptr); appended != 0) return appended;
         const int32_t status = list.BuildShareList(&groups, &counter);
         // The group buffer is freed whatever the status, so no allocation outlives the run.
         DSDisposePtr(reinterpret_cast<UPtr>(groups));
         return status;
       }},
  };
  for (const auto& [name, operation] : kRows) {
    SCOPED_TRACE(name);
    SweepAllocationFailures({2, 42}, [&] {
      TMTypeList list;
      return operation(list);
    }, [] {});
  }
}

}  // namespace
