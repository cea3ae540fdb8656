// ZkSound: sound output and decoding, as far as the library's start, end and per-frame
// processing reach it. TODO: this is the least form of the sound subsystem (no output, no
// decoders, no handle types); the sound subsystem replaces this header and ZkSound.cpp.
// Every call reports "not available" where it has a result and does nothing else.
#pragma once

int StartupSoundConvert();
int InitializeSoundSystem();
int StopCurrentMusic();
int TerminateSoundSystem();
int ShutdownSoundConvert();
int ProcessAllStreamSounds();
int ProcessAllSoftSoundPlayers();
int ProcessStreamBufferCycles();
int DeleteFinishedSounds();
int ProcessMusicHandles();
// 1 pauses every playing sound, 0 restarts the paused ones.
int PauseAllSounds(int pause);
int PauseSoftSoundPlayers(int pause);
// MCI notification of MIDI playback (MM_MCINOTIFY).
int HandleMciNotify();
