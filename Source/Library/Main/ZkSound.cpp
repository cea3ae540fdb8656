// ZkSound: TODO least form of the sound subsystem's entry points that the library's start,
// end, message processing and window procedure call. Nothing is started, so nothing is
// logged; the starts and the ends report "not available" (-1), the per-frame calls have
// nothing to do (0). Replaced as a whole by the sound subsystem.
#include "ZkSound.h"

int StartupSoundConvert() { return -1; }
int InitializeSoundSystem() { return -1; }
int StopCurrentMusic() { return 0; }
int TerminateSoundSystem() { return -1; }
int ShutdownSoundConvert() { return -1; }
int ProcessAllStreamSounds() { return 0; }
int ProcessAllSoftSoundPlayers() { return 0; }
int ProcessStreamBufferCycles() { return 0; }
int DeleteFinishedSounds() { return 0; }
int ProcessMusicHandles() { return 0; }
int PauseAllSounds(int pause) {
  (void)pause;
  return 0;
}
int PauseSoftSoundPlayers(int pause) {
  (void)pause;
  return 0;
}
int HandleMciNotify() { return 0; }
