// The handle manager's test records and fixture, shared by ZkHandlePureTest (both builds)
// and ZkHandleTest (loads, Windows build).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ZkHandle.h"

namespace zkhandletest {

struct TestRecord {
  HandleHeader header;
  int32_t keep;     // the delete callback keeps the record while this is set
  int32_t* keeper;  // or while this int is not 0
  int32_t payload[8];
};

inline int32_t g_inits = 0;
inline int32_t g_deletes = 0;

inline int32_t OnInit(HandleHeader* record) {
  g_inits++;
  reinterpret_cast<TestRecord*>(record)->payload[0] = 77;
  return 0;
}

inline int32_t OnDelete(HandleHeader* record) {
  g_deletes++;
  const TestRecord* r = reinterpret_cast<TestRecord*>(record);
  return r->keep || (r->keeper != nullptr && *r->keeper != 0) ? 1 : 0;
}

constexpr int32_t kType = 30;
constexpr int32_t kTypeBits = kType << 26;

class ZkHandle : public ::testing::Test {
 protected:
  void Register(int32_t maxCount) {
    ASSERT_EQ(RegisterHandleType(kType, sizeof(TestRecord), maxCount, OnInit, OnDelete, ZK_W("TestThing")), 0);
  }
  void TearDown() override {
    // Whatever a test kept goes with the type.
    UnregisterHandleType(kType);
    UnregisterHandleType(HANDLETYPE_GRAPH);
  }
  TestRecord* Record(int32_t handle) { return reinterpret_cast<TestRecord*>(GetHandleObject(handle)); }
};

}  // namespace zkhandletest
