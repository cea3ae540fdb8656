// The handle manager without loads, in both builds (natively with the sanitizers): handle
// values (first handle of a type, check-value wrap, stale and foreign handles refused), index
// choice, the full type, requested handles and the index bound, the delete callback that
// keeps a record, the lost flag, deleting a whole type, resizing, and the lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkHandle.h"
#include "ZkHandleTestSupport.h"
#include "ZkLog.h"
#if defined(_WIN32)
#include "ZkLogFileSupport.h"
#else
#include "HostSupport.h"
#endif

#if defined(MORVANE_HOST_BUILD)
// No load is ever queued here.
int32_t DeleteASyncLoadRecord(int32_t, int32_t) { return -1; }
#endif

namespace {

using namespace zkhandletest;

// Whether the log holds `text`.
bool LogHas(const std::u16string& text) {
#if defined(_WIN32)
  const std::wstring log = Utf16Text(ReadFileBytes(g_LogFile.path));
  return log.find(std::wstring(text.begin(), text.end())) != std::wstring::npos;
#else
  return HostLogText().find(text) != std::u16string::npos;
#endif
}

#if defined(_WIN32)
// The log of this program has its own name: test programs may run side by side.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogFileName(ZK_W("ZkHandlePureTest-Log.txt")); }
};
const ::testing::Environment* const g_logEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);
#endif

// --- Handle values --------------------------------------------------------------------------

TEST_F(ZkHandle, HandleValues) {
  ASSERT_EQ(RegisterHandleType(HANDLETYPE_GRAPH, sizeof(TestRecord), 0x40000, nullptr, nullptr, ZK_W("Graph")), 0);
  // Each step: create (or delete) and the handle expected.
  const int32_t first = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
  EXPECT_EQ(first, 0x04040000) << "type 1, check value 1, index 0";
  const int32_t second = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
  EXPECT_EQ(second, 0x04080001) << "check value 2, index 1";
  EXPECT_EQ(DeleteHandle(first), 0);
  EXPECT_EQ(DeleteHandle(second), 0);
  // With no live record the next handle takes index 0 again, with the next check value.
  const int32_t third = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
  EXPECT_EQ(third, 0x040C0000);
  EXPECT_EQ(GetHandleObject(first), nullptr) << "the stale handle is refused";
  EXPECT_NE(GetHandleObject(third), nullptr);
  DeleteHandle(third);
  // The check value runs 1 .. 254, then 0, 1, ...: handles 4 to 256 of the type.
  int32_t handle = 0;
  for (int n = 4; n <= 256; n++) {
    handle = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
    const int32_t check = (handle & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT;
    if (n == 254 || n == 255 || n == 256) {
      EXPECT_EQ(check, n == 254 ? 254 : n - 255) << "handle " << n;
    }
    DeleteHandle(handle);
  }
  // The last check value survives a new registration.
  UnregisterHandleType(HANDLETYPE_GRAPH);
  ASSERT_EQ(RegisterHandleType(HANDLETYPE_GRAPH, sizeof(TestRecord), 16, nullptr, nullptr, ZK_W("Graph")), 0);
  EXPECT_EQ(CreateHandle(HANDLETYPE_GRAPH, 0, -1), 0x04080000);
}

TEST_F(ZkHandle, CheckRefusesEveryInvalidHandle) {
  Register(8);
  const int32_t live = CreateHandle(kType, 0, -1);
  ASSERT_NE(live, -1);
  const int32_t check = live & HANDLE_CHECK_MASK;
  const struct {
    const char* label;
    int32_t handle;
  } invalid[] = {
      {"failure value", -1},
      {"negative", int32_t(0x80000000u | uint32_t(live))},
      {"unregistered type", (29 << 26) | check},
      {"index at the maximum", kTypeBits | check | 8},
      {"index far out", kTypeBits | check | HANDLE_INDEX_MASK},
      {"free index", kTypeBits | check | 5},
      {"stale check value", kTypeBits | (((check >> HANDLE_CHECK_SHIFT) + 1) << HANDLE_CHECK_SHIFT)},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(GetHandleObject(c.handle), nullptr) << c.label;
    EXPECT_EQ(GetHandleObjectOfType(c.handle, kType), nullptr) << c.label;
    EXPECT_EQ(DeleteHandle(c.handle), -1) << c.label;
    EXPECT_EQ(IsHandleLoading(c.handle), -1) << c.label;
    EXPECT_EQ(SetHandleLostFlagPointer(c.handle, nullptr), -1) << c.label;
  }
  EXPECT_EQ(GetHandleObjectOfType(live, HANDLETYPE_GRAPH), nullptr) << "a valid handle of another type";
  TestRecord* r = Record(live);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->header.handle, live);
  EXPECT_EQ(r->header.size, int32_t(sizeof(TestRecord)));
  EXPECT_EQ(r->payload[0], 77) << "the init callback ran";
  EXPECT_EQ(GetHandleObjectOfType(live, kType), &r->header);
}

// --- Index choice and the full type ------------------------------------------------------------

TEST_F(ZkHandle, IndexChoiceAndFullType) {
  Register(8);
  std::vector<int32_t> handles;
  for (int i = 0; i < 8; i++) handles.push_back(CreateHandle(kType, 0, -1));
  for (int i = 0; i < 8; i++) EXPECT_EQ(handles[i] & HANDLE_INDEX_MASK, i);
  EXPECT_EQ(CreateHandle(kType, 0, -1), -1);
  EXPECT_EQ(g_HandleTypeTable[kType].count, 8) << "a full type is left as it was";
#if defined(_WIN32)
  EXPECT_TRUE(LogHas(u"TestThingハンドルの数が限界数( 8 )に達していて新たなハンドルを作成できません\r\n"));
#else
  EXPECT_TRUE(LogHas(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません"));  // the format
#endif
  for (int i = 0; i < 3; i++) DeleteHandle(handles[i]);
  EXPECT_EQ(g_HandleTypeTable[kType].lowestIndex, 3);
  EXPECT_EQ(g_HandleTypeTable[kType].highestIndex, 7);
  // Both ends: above the highest is out, so one below the lowest while that is above 0,
  // then the first hole from 0.
  const int32_t expectedIndex[] = {2, 1, 0};
  for (int32_t index : expectedIndex) EXPECT_EQ(CreateHandle(kType, 0, -1) & HANDLE_INDEX_MASK, index);
  DeleteHandle(handles[7]);
  EXPECT_EQ(g_HandleTypeTable[kType].highestIndex, 6);
  DeleteHandle(handles[5]);
  EXPECT_EQ(CreateHandle(kType, 0, -1) & HANDLE_INDEX_MASK, 7) << "one above the highest first";
  EXPECT_EQ(CreateHandle(kType, 0, -1) & HANDLE_INDEX_MASK, 5) << "then the hole";
}

TEST_F(ZkHandle, RequestedHandles) {
  Register(8);
  const int32_t a = CreateHandle(kType, 0, -1);
  const int32_t b = CreateHandle(kType, 0, -1);
  DeleteHandle(a);
  // A requested handle whose index is free comes back with exactly its old value.
  EXPECT_EQ(CreateHandle(kType, 0, a), a);
  // Its index taken: the fresh rule picks the index, the requested check value stays.
  const int32_t again = CreateHandle(kType, 0, b);
  EXPECT_EQ(again & HANDLE_INDEX_MASK, 2);
  EXPECT_EQ(again & HANDLE_CHECK_MASK, b & HANDLE_CHECK_MASK);
  // Refused: an index beyond the object array, and a handle of another type.
  EXPECT_EQ(CreateHandle(kType, 0, kTypeBits | (3 << HANDLE_CHECK_SHIFT) | 8), -1);
  EXPECT_EQ(CreateHandle(kType, 0, kTypeBits | (3 << HANDLE_CHECK_SHIFT) | HANDLE_INDEX_MASK), -1);
  EXPECT_EQ(CreateHandle(kType, 0, (29 << 26) | 5), -1);
  EXPECT_EQ(g_HandleTypeTable[kType].count, 3);
}

// --- Delete callback, lost flag, whole-type delete -------------------------------------------------

TEST_F(ZkHandle, KeepingCallbackAndLostFlag) {
  Register(8);
  const int32_t h = CreateHandle(kType, 0, -1);
  int32_t lost = 5;
  ASSERT_EQ(SetHandleLostFlagPointer(h, &lost), 0);
  Record(h)->keep = 1;
  EXPECT_EQ(DeleteHandle(h), 0) << "a kept record still counts as a valid delete";
  EXPECT_NE(GetHandleObject(h), nullptr);
  EXPECT_EQ(g_HandleTypeTable[kType].count, 1);
  EXPECT_EQ(lost, 5) << "the lost flag is untouched";
  Record(h)->keep = 0;
  EXPECT_EQ(DeleteHandle(h), 0);
  EXPECT_EQ(GetHandleObject(h), nullptr);
  EXPECT_EQ(lost, -1);
  EXPECT_EQ(g_HandleTypeTable[kType].count, 0);
  EXPECT_EQ(g_HandleTypeTable[kType].lowestIndex, 0);
  EXPECT_EQ(g_HandleTypeTable[kType].highestIndex, 0);
  EXPECT_EQ(DeleteHandle(h), -1);
}

int32_t SelectOdd(HandleHeader* record) { return (record->handle & 1) ? 0 : 1; }

// A stream sound is kept while its duplicate lives; deleting the duplicate releases it.
int32_t g_duplicateAlive = 0;

int32_t OnDeleteStreamOrDuplicate(HandleHeader* record) {
  TestRecord* r = reinterpret_cast<TestRecord*>(record);
  if (r->payload[1] == 1) {  // the duplicate
    g_duplicateAlive = 0;
    return 0;
  }
  return r->keep || (r->payload[1] == 2 && g_duplicateAlive) ? 1 : 0;
}

TEST_F(ZkHandle, DeleteHandlesOfType) {
  Register(16);
  std::vector<int32_t> h;
  for (int i = 0; i < 6; i++) h.push_back(CreateHandle(kType, 0, -1));
  // A selector picks the records to go.
  EXPECT_EQ(DeleteHandlesOfType(kType, SelectOdd), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(GetHandleObject(h[i]) != nullptr, i % 2 == 0) << i;
  ASSERT_EQ(UnregisterHandleType(kType), 0);

  ASSERT_EQ(RegisterHandleType(kType, sizeof(TestRecord), 16, nullptr, OnDeleteStreamOrDuplicate, ZK_W("TestThing")), 0);
  // The stream has the lowest index, so it is met (and kept) first; it goes in the same
  // call once its duplicate is gone.
  g_duplicateAlive = 1;
  const int32_t stream = CreateHandle(kType, 0, -1);
  const int32_t duplicate = CreateHandle(kType, 0, -1);
  Record(stream)->payload[1] = 2;
  Record(duplicate)->payload[1] = 1;
  EXPECT_EQ(DeleteHandlesOfType(kType, nullptr), 0);
  EXPECT_EQ(GetHandleObject(stream), nullptr);
  EXPECT_EQ(GetHandleObject(duplicate), nullptr);
  EXPECT_EQ(g_HandleTypeTable[kType].count, 0);
  // A record kept for good: the call still ends, and leaves it alone.
  const int32_t forever = CreateHandle(kType, 0, -1);
  const int32_t other = CreateHandle(kType, 0, -1);
  Record(forever)->keep = 1;
  EXPECT_EQ(DeleteHandlesOfType(kType, nullptr), 0);
  EXPECT_NE(GetHandleObject(forever), nullptr);
  EXPECT_EQ(GetHandleObject(other), nullptr);
  EXPECT_EQ(DeleteHandlesOfType(kType + 1, nullptr), -1) << "an unregistered type";
  // Unregistering takes the kept record with it, and tells its owner.
  int32_t lost = 0;
  SetHandleLostFlagPointer(forever, &lost);
  EXPECT_EQ(UnregisterHandleType(kType), 0);
  EXPECT_EQ(lost, -1);
  EXPECT_EQ(UnregisterHandleType(kType), -1);
}

// --- Resize and the lists ------------------------------------------------------------------------

TEST_F(ZkHandle, ResizeKeepsTheRecordReachable) {
  Register(8);
  const int32_t a = CreateHandle(kType, 0, -1);
  const int32_t b = CreateHandle(kType, 0, -1);
  const int32_t c = CreateHandle(kType, 0, -1);
  Record(b)->payload[7] = 1234;
  EXPECT_EQ(ResizeHandleObject(b, sizeof(TestRecord)), 0) << "same size: nothing to do";
  ASSERT_EQ(ResizeHandleObject(b, 256 * 1024), 0);  // far larger: the record moves
  TestRecord* moved = Record(b);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->header.size, 256 * 1024);
  EXPECT_EQ(moved->payload[7], 1234);
  EXPECT_EQ(ResizeHandleObject(b, 4), -1) << "smaller than the header";
  // The list runs from the newest record to the oldest, through the moved node.
  std::vector<int32_t> order;
  const HandleTypeSlot& slot = g_HandleTypeTable[kType];
  for (const HandleListNode* n = slot.listHead.next; n != &slot.listTail; n = n->next) {
    order.push_back(n->handle);
    EXPECT_EQ(GetHandleObject(n->handle), n->object);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{c, b, a}));
  DeleteHandle(b);
  order.clear();
  for (const HandleListNode* n = slot.listTail.prev; n != &slot.listHead; n = n->prev) order.push_back(n->handle);
  EXPECT_EQ(order, (std::vector<int32_t>{a, c}));
}

TEST(ZkHandleList, PlainListLinksAndUnlinks) {
  PlainListNode head, tail, one, two;
  SetupPlainList(&head, &tail);
  EXPECT_EQ(head.next, &tail);
  EXPECT_EQ(tail.prev, &head);
  EXPECT_EQ(head.prev, nullptr);
  EXPECT_EQ(tail.next, nullptr);
  int a = 1, b = 2;
  InsertPlainListNode(&head, &one, &a);
  InsertPlainListNode(&one, &two, &b);
  EXPECT_EQ(head.next, &one);
  EXPECT_EQ(one.next, &two);
  EXPECT_EQ(two.next, &tail);
  EXPECT_EQ(tail.prev, &two);
  RemovePlainListNode(&one);
  EXPECT_EQ(head.next, &two);
  EXPECT_EQ(two.prev, &head);
  EXPECT_EQ(one.next, &two) << "the removed node keeps its links";
}

}  // namespace
