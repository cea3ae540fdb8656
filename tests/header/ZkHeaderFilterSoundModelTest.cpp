// The public header's Graph filter, sound and model sections, called as a program would call
// them: this file includes Morvane.h and no other header of the library (the PNG writer is
// the tests' own). A filtered Graph is drawn and read back; the test prefix has no sound
// device and no call loads a model, so those calls meet what they must refuse.
#include <gtest/gtest.h>

#include <vector>

#include "../ZkGraphicsTestPng.h"
#include "Morvane.h"

namespace {

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFFu; }

// An 8 x 4 picture: the left half red, the right half blue.
int HalvesGraph() {
  const std::vector<uint8_t> png =
      zktest::MakeTestPng(8, 4, [](int x, int) { return x < 4 ? 0xFFFF0000u : 0xFF0000FFu; });
  return CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
}

}  // namespace

TEST(PublicHeaderFilters, InvertedGraphsDrawInverted) {
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  const int graph = HalvesGraph();
  const int target = HalvesGraph();
  ASSERT_GE(graph, 0);
  ASSERT_GE(target, 0);

  // In place: red becomes cyan, blue becomes yellow.
  ASSERT_EQ(FilterGraphInPlace(graph, 6), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
  EXPECT_EQ(Pixel(1, 1), 0x00FFFFu);
  EXPECT_EQ(Pixel(6, 1), 0xFFFF00u);

  // Into another Graph, and a rectangle of it (the blue half) to the other Graph's left.
  ASSERT_EQ(FilterGraphToGraph(graph, target, 6), 0);
  ASSERT_EQ(DrawGraphAt(20, 0, target, 0), 0);
  EXPECT_EQ(Pixel(21, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(26, 1), 0x0000FFu);
  ASSERT_EQ(FilterGraphRectToGraph(graph, target, 4, 0, 8, 4, 0, 0, 6), 0);
  ASSERT_EQ(DrawGraphAt(40, 0, target, 0), 0);
  EXPECT_EQ(Pixel(41, 1), 0x0000FFu);
  EXPECT_EQ(Pixel(46, 1), 0x0000FFu);

  // What the calls refuse: no Graph, an unknown type.
  EXPECT_EQ(FilterGraphInPlace(-1, 6), -1);
  EXPECT_EQ(FilterGraphInPlace(graph, 99), -1);
  EXPECT_EQ(FilterGraphToGraph(graph, -1, 6), -1);
  EXPECT_EQ(ReleaseGraph(graph), 0);
  EXPECT_EQ(ReleaseGraph(target), 0);
}

TEST(PublicHeaderSoundModels, CallsRefuseWhatIsNotTheirs) {
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(LoadSoundFileToHandle("ZkHeaderNoSuchSound.wav", 1), -1);
  const char notSound[16] = "not a RIFF file";
  EXPECT_EQ(LoadSoundFromMemImage(notSound, sizeof(notSound), 1), -1);
  EXPECT_EQ(LoadSoftSoundFile("ZkHeaderNoSuchSound.wav"), -1);
  for (int sound : {-1, 0, 0x0C000000}) {
    EXPECT_EQ(SetSoundVolume(5000, sound), -1) << sound;
    EXPECT_EQ(SetSoundPan(0, sound), -1) << sound;
    EXPECT_EQ(SetSoundFrequency(22050, sound), -1) << sound;
    EXPECT_EQ(SetSoundPlayTime(10, sound), -1) << sound;
    EXPECT_EQ(GetSoundCurrentPosition(sound), -1) << sound;
    EXPECT_EQ(SetSoundCurrentPosition(4002, sound), -1) << sound;
    EXPECT_EQ(SetSoundLoopRangeTime(0, 100, sound), -1) << sound;
    EXPECT_EQ(SetSoundLoopRangeSamples(0, 100, sound), -1) << sound;
    EXPECT_EQ(AddSoftSoundData(sound, 0, 2, 16, 44100, 0, 100), -1) << sound;
  }
  EXPECT_EQ(StopCurrentMusic(), 0);

  for (int model : {-1, 0, 0x0E000000}) {
    EXPECT_EQ(VQ7_DetachAnimSlot(model, 0), -1) << model;
    EXPECT_EQ(VQ7_FreeChainInfo(model, -1, -1), -1) << model;
    EXPECT_EQ(VQ7_FreePolyCache(model, -1, 0, 0, -1), -1) << model;
    EXPECT_EQ(VQ7_GetMeshSemiTransState(model, 0), -1) << model;
  }
}
