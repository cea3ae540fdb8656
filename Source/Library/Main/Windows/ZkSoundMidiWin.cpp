// ZkSoundMidiWin: MIDI output's platform half (see ZkSoundMidiWin.h). MCI and DirectMusic
// results are not checked: the operations answer 0 (the playing test -1 for an unknown mode).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundMidiWin.cpp"

#include "ZkSoundMidiWin.h"

#include <dmusici.h>

#include "../ZkSound.h"
#include "../ZkSoundOutput.h"
#include "../ZkSystemWindow.h"
#include "ZkWinAPI.h"

// Handles the end, the playing test and the stop of MIDI music, through MCI in mode 0 and
// DirectMusic in modes 1 and 2. The MCI and DirectMusic calls go through g_Calls, a table that can
// be exchanged as a whole. The operations share g_Midi: loop and mciPlaying decide what an end
// notification does. For DirectMusic the update has to run repeatedly, because the playing test
// only reads back what it stored.
MidiOutputState g_Midi = {};

namespace {

constexpr UINT kMciPlay = 0x806;
constexpr UINT kMciClose = 0x804;
constexpr DWORD_PTR kNotifyFromStart = 0x5;  // MCI_NOTIFY | MCI_FROM
constexpr int kStopPumps = 5;

MCIERROR PlatformSend(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
  return g_SystemApi.mciSendCommandW(device, message, flags, parameters);
}
HRESULT PlatformIsPlaying(void* performance, void* segment) {
  return static_cast<IDirectMusicPerformance8*>(performance)
      ->IsPlaying(static_cast<IDirectMusicSegment8*>(segment), nullptr);
}
HRESULT PlatformStop(void* performance, void* segment) {
  return static_cast<IDirectMusicPerformance8*>(performance)->StopEx(static_cast<IDirectMusicSegment8*>(segment), 0, 0);
}
HRESULT PlatformUnload(void* segment, void* performance) {
  return static_cast<IDirectMusicSegment8*>(segment)->Unload(static_cast<IDirectMusicPerformance8*>(performance));
}
HRESULT PlatformReleaseFromLoader(void* loader, void* segment) {
  return static_cast<IDirectMusicLoader8*>(loader)->ReleaseObjectByUnknown(static_cast<IDirectMusicSegment8*>(segment));
}
ULONG PlatformRelease(void* segment) { return static_cast<IDirectMusicSegment8*>(segment)->Release(); }

const MidiPlatformCalls kPlatformCalls = {PlatformSend,   PlatformIsPlaying,         PlatformStop, PlatformUnload,
                                          PlatformReleaseFromLoader, PlatformRelease, Library_PumpMessages};
// Never null: SelectMidiPlatformCalls puts kPlatformCalls back when it is given null, so the
// operations call through it without a test.
const MidiPlatformCalls* g_Calls = &kPlatformCalls;

bool DirectMusicMode() { return g_SoundSystem.midiMode == 1 || g_SoundSystem.midiMode == 2; }

}  // namespace

const MidiPlatformCalls* SelectMidiPlatformCalls(const MidiPlatformCalls* calls) {
  const MidiPlatformCalls* before = g_Calls;
  g_Calls = calls != nullptr ? calls : &kPlatformCalls;
  return before;
}

int HandleMciNotify() {
  EnsureSystemApi();
  // Looping is tested first, so mciPlaying matters only without it: a second notification then
  // finds 0 and sends no second close.
  if (g_Midi.loop == 1) {
    // Replays from the start; its end notifies again.
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(QueryMainWindow());
    play.dwFrom = 0;
    g_Calls->SendCommand(g_Midi.mciDevice, kMciPlay, kNotifyFromStart, reinterpret_cast<DWORD_PTR>(&play));
    g_Midi.mciPlaying = 1;
  } else if (g_Midi.mciPlaying == 1) {
    g_Calls->SendCommand(g_Midi.mciDevice, kMciClose, 0, 0);
    g_Midi.mciPlaying = 0;
  }
  return 0;
}

int MusicPF_IsPlaying(MusicRecord* music) {
  if (g_SoundSystem.midiMode == 0) return g_Midi.mciPlaying;
  if (DirectMusicMode()) return music->playing;
  return -1;
}

int MusicPF_UpdatePlaying(MusicRecord* music) {
  if (!DirectMusicMode() || g_Midi.performance == nullptr || music->segment == nullptr) return 0;
  // IsPlaying answers S_FALSE for a segment that is not playing; a failure code therefore counts
  // as playing and does not end the music.
  const bool plays = g_Calls->IsPlaying(g_Midi.performance, music->segment) != S_FALSE;
  if (!music->started) {
    // Until DirectMusic has started the segment once, not playing yet is not its end.
    if (plays) music->started = 1;
  } else {
    // From here one S_FALSE ends the music: S_FALSE, S_OK, S_FALSE over three updates leave
    // started at 0, then set it to 1, then set playing to 0.
    music->playing = plays ? 1 : 0;
  }
  return 0;
}

int MusicPF_Stop(MusicRecord* music) {
  EnsureSystemApi();
  if (g_SoundSystem.midiMode == 0) {
    HandleMciNotify();
    // Notifications already posted are handled before the stop returns.
    for (int i = 0; i < kStopPumps; i++) g_Calls->PumpMessages();
  } else if (DirectMusicMode() && g_Midi.performance != nullptr) {
    g_Calls->StopSegment(g_Midi.performance, music->segment);
  }
  // Runs in either mode, after the music has been dealt with; clearing tempWritten keeps a second
  // stop from deleting the path again.
  if (g_Midi.tempWritten == 1) {
    WinAPI_DeleteFile(g_Midi.tempPath);
    g_Midi.tempWritten = 0;
  }
  return 0;
}

int MusicPF_ReleaseSegment(MusicRecord* music) {
  if (music->segment == nullptr) return 0;
  // Unloading and dropping from the loader both need the segment alive, so Release comes last; the
  // null afterwards makes a second call do nothing.
  if (g_Midi.performance != nullptr) g_Calls->Unload(music->segment, g_Midi.performance);
  if (g_Midi.loader != nullptr) g_Calls->ReleaseFromLoader(g_Midi.loader, music->segment);
  g_Calls->Release(music->segment);
  music->segment = nullptr;
  return 0;
}
