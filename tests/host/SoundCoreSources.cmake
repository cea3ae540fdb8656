# The sound code as the native programs outside the sanitizer build compile it (the clang
# programs of tests/native, the g++ programs of tests/native-gcc): the sound core, every
# decoder of the front end but the Windows-only ones, the handle manager and what they stand
# on, with the host stand-ins. Needs `main` (Source/Library/Main) and MORVANE_ROOT.
set(sound_core_sources
  ${main}/ZkSound.cpp ${main}/ZkSoundBeep.cpp ${main}/ZkSoundBuffer.cpp ${main}/ZkSoundLoad.cpp ${main}/ZkSoundLoop.cpp
  ${main}/ZkSoundMix.cpp ${main}/ZkSoundDsp.cpp ${main}/ZkSoundPlay.cpp ${main}/ZkSoundSettings.cpp
  ${main}/ZkSoundSoft.cpp ${main}/ZkSoundSoftDsp.cpp ${main}/ZkSoundState.cpp ${main}/ZkSoundStream.cpp
  ${main}/ZkSoundStreamSource.cpp ${main}/ZkSoundWave.cpp
  ${main}/ZkSoundConvert.cpp ${main}/ZkSoundOgg.cpp ${main}/ZkSoundAcm.cpp
  ${main}/ZkHandle.cpp ${main}/ZkHandleList.cpp ${main}/ZkThread.cpp ${main}/ZkStream.cpp
  ${main}/ZkCodeStr.cpp ${main}/ZkChar.cpp ${main}/ZkCharConvert.cpp ${main}/ZkBaseFn.cpp ${main}/ZkRingBuffer.cpp
  ${main}/ZkSystemCore.cpp
  ${MORVANE_ROOT}/tests/host/HostSupport.cpp ${MORVANE_ROOT}/tests/host/HostPlatform.cpp
  ${MORVANE_ROOT}/tests/host/HostFileTable.cpp ${MORVANE_ROOT}/tests/host/HostSoundStubs.cpp
  ${MORVANE_ROOT}/tests/host/HostGraphicsStubs.cpp ${MORVANE_ROOT}/tests/host/HostFontStubs.cpp)
