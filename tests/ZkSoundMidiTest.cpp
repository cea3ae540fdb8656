// MIDI output's platform half against fakes of the MCI and DirectMusic calls: the MCI end
// notification replays a looping sequence and closes a finished one, the playing test by
// mode, the DirectMusic per-frame check that waits for the segment to start once, the stop
// (MCI close with five message pumps, DirectMusic StopEx, the temporary MIDI file deleted),
// and the segment release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Windows/ZkSoundMidiWin.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"

namespace {

// One recorded platform call. Only FakeSend fills message, flags and from; the DirectMusic fakes
// leave them 0 and are told apart by what alone.
struct Call {
  std::string what;
  UINT message;
  DWORD_PTR flags;
  DWORD from;
};

// Shared by all the fakes and reset by assigning Fakes{}. isPlaying is an input, the answer
// FakeIsPlaying gives; calls and pumps are what the tests read back.
struct Fakes {
  std::vector<Call> calls;
  HRESULT isPlaying = S_OK;
  int pumps = 0;
} g_F;

// Only the addresses matter: the fakes compare them and never read the values.
int g_Perf, g_Loader, g_Segment;  // stand-ins for the interfaces

MCIERROR FakeSend(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
  DWORD from = 0xFFFFFFFF;
  // parameters is read as MCI_PLAY_PARMS for the play message (0x806) alone, since other messages
  // need not pass that structure. 0xFFFFFFFF marks a call without a start position, so it can't be
  // mistaken for a replay from 0.
  if (message == 0x806) from = reinterpret_cast<MCI_PLAY_PARMS*>(parameters)->dwFrom;
  g_F.calls.push_back({"mci " + std::to_string(device), message, flags, from});
  return 0;
}
HRESULT FakeIsPlaying(void* p, void* s) {
  // A wrong or swapped pointer is recorded under a name ending in "?", so it shows up as a failed
  // name comparison in the test.
  g_F.calls.push_back({p == &g_Perf && s == &g_Segment ? "IsPlaying" : "IsPlaying?", 0, 0, 0});
  return g_F.isPlaying;
}
HRESULT FakeStop(void* p, void* s) {
  g_F.calls.push_back({p == &g_Perf && s == &g_Segment ? "StopEx" : "StopEx?", 0, 0, 0});
  return S_OK;
}
HRESULT FakeUnload(void* s, void* p) {
  g_F.calls.push_back({p == &g_Perf && s == &g_Segment ? "Unload" : "Unload?", 0, 0, 0});
  return S_OK;
}
HRESULT FakeReleaseFromLoader(void* l, void* s) {
  g_F.calls.push_back({l == &g_Loader && s == &g_Segment ? "ReleaseObjectByUnknown" : "Release?", 0, 0, 0});
  return S_OK;
}
ULONG FakeRelease(void* s) {
  g_F.calls.push_back({s == &g_Segment ? "Release" : "Release?", 0, 0, 0});
  return 0;
}
int FakePump() {
  g_F.pumps++;
  return 0;
}
// Filled by position, so the order must follow the fields of MidiPlatformCalls. Several fakes
// share a signature (FakeIsPlaying and FakeStop, for example), and swapping those would still
// compile.
const MidiPlatformCalls kFakes = {FakeSend, FakeIsPlaying, FakeStop, FakeUnload, FakeReleaseFromLoader, FakeRelease,
                                  FakePump};

class SoundMidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_F = Fakes{};
    g_Midi = MidiOutputState{};
    // The device number comes back in the recorded name, "mci 7", which proves the call went to
    // the open device.
    g_Midi.mciDevice = 7;
    savedMode = g_SoundSystem.midiMode;
    SelectMidiPlatformCalls(&kFakes);
  }
  void TearDown() override {
    SelectMidiPlatformCalls(nullptr);
    g_Midi = MidiOutputState{};
    g_SoundSystem.midiMode = savedMode;
  }
  int32_t savedMode = 0;
};

TEST_F(SoundMidiTest, MciNotificationReplaysALoopAndClosesTheEnd) {
  struct Case {
    const char* name;
    int32_t loop;
    int32_t playing;
    UINT message;  // 0: no call
    int32_t playingAfter;
  } cases[] = {
      {"looping: replay from 0", 1, 1, 0x806, 1},
      {"finished: close", 0, 1, 0x804, 0},
      {"nothing plays: nothing", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_F.calls.clear();
    g_Midi.loop = c.loop;
    g_Midi.mciPlaying = c.playing;
    EXPECT_EQ(HandleMciNotify(), 0);
    EXPECT_EQ(g_Midi.mciPlaying, c.playingAfter);
    if (c.message == 0) {
      EXPECT_TRUE(g_F.calls.empty());
      continue;
    }
    // An assertion that ends the test, because the lines below index calls[0].
    ASSERT_EQ(g_F.calls.size(), 1u);
    EXPECT_EQ(g_F.calls[0].what, "mci 7");
    EXPECT_EQ(g_F.calls[0].message, c.message);
    // 5 is MCI_NOTIFY (1) plus MCI_FROM (4). Without the first no further end notification would
    // arrive to continue the loop; without the second MCI ignores dwFrom.
    EXPECT_EQ(g_F.calls[0].flags, c.message == 0x806 ? DWORD_PTR(5) : DWORD_PTR(0));
    if (c.message == 0x806) {
      EXPECT_EQ(g_F.calls[0].from, 0u);
    }
  }
}

TEST_F(SoundMidiTest, PlayingTestByMode) {
  MusicRecord m{};
  // The two flags are set to opposite values so that the result tells which one was read: mode 0
  // gives the 0 of mciPlaying, modes 1 and 2 the 1 of the record, and mode 3 gives -1.
  m.playing = 1;
  g_Midi.mciPlaying = 0;
  const struct {
    int32_t mode;
    int result;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, -1}};
  for (const auto& c : cases) {
    g_SoundSystem.midiMode = c.mode;
    EXPECT_EQ(MusicPF_IsPlaying(&m), c.result) << "mode " << c.mode;
  }
}

// Right after its play call a segment DirectMusic has not started yet keeps its playing flag;
// once it has been seen playing, the flag follows IsPlaying.
TEST_F(SoundMidiTest, DirectMusicCheckWaitsForTheFirstStart) {
  g_SoundSystem.midiMode = 2;
  g_Midi.performance = &g_Perf;
  MusicRecord m{};
  m.segment = &g_Segment;
  m.playing = 1;
  // The record carries over from frame to frame. Two S_FALSE answers leave playing at 1 while
  // started is 0, S_OK sets started, and the last S_FALSE then clears playing. S_FALSE is a
  // success code, so a SUCCEEDED test could not tell these answers apart.
  const struct {
    HRESULT answer;
    int32_t playing;
    uint32_t started;
  } frames[] = {{S_FALSE, 1, 0}, {S_FALSE, 1, 0}, {S_OK, 1, 1}, {S_OK, 1, 1}, {S_FALSE, 0, 1}};
  for (const auto& f : frames) {
    g_F.isPlaying = f.answer;
    EXPECT_EQ(MusicPF_UpdatePlaying(&m), 0);
    EXPECT_EQ(m.playing, f.playing);
    EXPECT_EQ(m.started, f.started);
  }
  for (const Call& c : g_F.calls) EXPECT_EQ(c.what, "IsPlaying");
}

std::wstring TempMidiFile() {
  wchar_t folder[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  // With 0 as its third argument the call also creates the file, so there is a real one to delete.
  GetTempFileNameW(folder, L"mid", 0, path);
  return path;
}

TEST_F(SoundMidiTest, StopClosesPumpsAndDeletesTheTemporaryFile) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // Each mode counts its calls and pumps from zero.
    g_F = Fakes{};
    g_SoundSystem.midiMode = mode;
    // Performance, segment and mciPlaying are set in both modes, so the single recorded call shows
    // that the mode alone picks between MCI and DirectMusic.
    g_Midi.performance = &g_Perf;
    g_Midi.mciPlaying = 1;
    const std::wstring temp = TempMidiFile();
    // Without this check the deletion test below would also pass for a file that never existed.
    ASSERT_NE(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    wcsncpy(g_Midi.tempPath, temp.c_str(), 511);
    g_Midi.tempWritten = 1;
    MusicRecord m{};
    m.segment = &g_Segment;
    EXPECT_EQ(MusicPF_Stop(&m), 0);
    ASSERT_EQ(g_F.calls.size(), 1u);
    if (mode == 0) {
      EXPECT_EQ(g_F.calls[0].message, 0x804u);
      EXPECT_EQ(g_F.pumps, 5);
      EXPECT_EQ(g_Midi.mciPlaying, 0);
    } else {
      EXPECT_EQ(g_F.calls[0].what, "StopEx");
      EXPECT_EQ(g_F.pumps, 0);
    }
    EXPECT_EQ(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(g_Midi.tempWritten, 0);
  }
}

TEST_F(SoundMidiTest, SegmentReleaseUnloadsFreesAndClears) {
  g_SoundSystem.midiMode = 1;
  g_Midi.performance = &g_Perf;
  g_Midi.loader = &g_Loader;
  MusicRecord m{};
  m.segment = &g_Segment;
  EXPECT_EQ(MusicPF_ReleaseSegment(&m), 0);
  EXPECT_EQ(m.segment, nullptr);
  // The order matters: unloading and the loader's release both still take the segment, so its own
  // Release comes last.
  ASSERT_EQ(g_F.calls.size(), 3u);
  EXPECT_EQ(g_F.calls[0].what, "Unload");
  EXPECT_EQ(g_F.calls[1].what, "ReleaseObjectByUnknown");
  EXPECT_EQ(g_F.calls[2].what, "Release");
  g_F.calls.clear();
  // The segment is null by now, so a second release succeeds without making a platform call.
  EXPECT_EQ(MusicPF_ReleaseSegment(&m), 0);
  EXPECT_TRUE(g_F.calls.empty());
}

}  // namespace
