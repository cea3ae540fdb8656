// A recording stand-in for the back ends' model halves: while a ScopedModelBackEnd lives, the
// graphics API selector is the one it was given and both twin tables hold recording
// functions, so that a test sees which back end the model dispatchers called, with which
// arguments and in which order. Works in both builds (the twin tables are plain data).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkModel.h"
#include "ZkSystem.h"

struct ModelTwinCall {
  int backEnd;  // kBackEndD3D9 or kBackEndD3D11
  std::string step;
  std::vector<int64_t> args;  // handles and indices as they are, pointers as addresses
};

class ScopedModelBackEnd {
 public:
  explicit ScopedModelBackEnd(int selector);
  ~ScopedModelBackEnd();
  ScopedModelBackEnd(const ScopedModelBackEnd&) = delete;
  ScopedModelBackEnd& operator=(const ScopedModelBackEnd&) = delete;

  std::vector<ModelTwinCall> calls;
  int result = 0;  // what every recording twin answers
  // Runs inside every recorded call, after the call is recorded.
  std::function<void(const ModelTwinCall&)> onCall;

  // The steps in call order, and the meshes DrawMesh received.
  std::vector<std::string> Steps() const;
  std::vector<const ModelMesh*> DrawnMeshes() const;
  int Count(const std::string& step) const;
  void Clear() { calls.clear(); }

 private:
  ModelBackEndTwins savedD3D11_;
  ModelBackEndTwins savedD3D9_;
  int32_t savedSelector_;
};

// Blocks allocated through the library's memory layer and not yet freed.
int ZkTestLiveBlocks();

// A started model layer (as with hardware drawing, before the library's start) for each test;
// the end checks that every block the test allocated was freed.
class ZkModelLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSoftware_ = g_GraphicsState.softwareDrawRequest;
    savedStarted_ = g_LibraryRunState.started;
    g_GraphicsState.softwareDrawRequest = 0;
    g_LibraryRunState.started = 0;
    blocks_ = ZkTestLiveBlocks();
    ASSERT_EQ(InitializeModelSystem(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TerminateModelSystem(), 0);
    EXPECT_EQ(ZkTestLiveBlocks(), blocks_) << "blocks left behind";
    g_GraphicsState.softwareDrawRequest = savedSoftware_;
    g_LibraryRunState.started = savedStarted_;
  }

  int32_t savedSoftware_ = 0;
  int32_t savedStarted_ = 0;
  int blocks_ = 0;
};
