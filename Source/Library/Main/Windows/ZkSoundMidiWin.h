// ZkSoundMidiWin: the platform half of MIDI output: the MCI end notification (replay or
// close), the playing test, the per-frame DirectMusic check, stop, and the release of a
// DirectMusic segment. The MIDI mode is the sound system's: 0 MCI, 1 and 2 DirectMusic.
// The play side (opening an MCI sequence, loading and playing a segment) and the DirectMusic
// loader and performance belong to others: they fill g_Midi's fields.
// Windows-side header.
#pragma once

#include "../ZkSystemApi.h"

struct MidiOutputState {
  uint32_t mciDevice;       // MCI device identifier of the open sequence
  int32_t mciPlaying;       // 1 while the MCI sequence plays
  int32_t loop;             // 1: replay the MCI sequence at its end
  wchar_t tempPath[512];    // temporary MIDI file, empty when none
  int32_t tempWritten;      // 1 when that file was written
  int32_t musicInPlay;      // the Music handle in play (sound core)
  int32_t musicIsSound;     // the music in play is a Sound handle (sound core)
  void* loader;             // IDirectMusicLoader8, null without DirectMusic
  void* performance;        // IDirectMusicPerformance8, null without DirectMusic
};
extern MidiOutputState g_Midi;

// The MCI and DirectMusic calls the MIDI operations make, replaceable as a whole (a test's
// fakes). Interfaces are passed untyped: performance, segment and loader as above.
struct MidiPlatformCalls {
  MCIERROR (*SendCommand)(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);
  HRESULT (*IsPlaying)(void* performance, void* segment);
  HRESULT (*StopSegment)(void* performance, void* segment);
  HRESULT (*Unload)(void* segment, void* performance);
  HRESULT (*ReleaseFromLoader)(void* loader, void* segment);
  ULONG (*Release)(void* segment);
  int (*PumpMessages)();
};
// Null restores the platform's calls; returns the table in use before.
const MidiPlatformCalls* SelectMidiPlatformCalls(const MidiPlatformCalls* calls);
