# The sound output under Wine. The test machines have no sound card: tools/wine-run gives a
# program no output device, or with MORVANE_SOUND_FILE a file device that appends what is
# played to that file (each test names a file in its own folder).
if(MORVANE_WINDOWS)
  # The machines' device set-up itself, with the platform's calls only: once with the file
  # device, once (a second entry) without a device.
  morvane_test(NAME ZkSoundDeviceProbeTest SOURCES ZkSoundDeviceProbeTest.cpp LIBS ole32 uuid)
  set_tests_properties(ZkSoundDeviceProbeTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDeviceProbeTest/device.raw;GTEST_FILTER=SoundDeviceProbe.FileDevice*")
  add_test(NAME ZkSoundDeviceProbeNoDeviceTest COMMAND ZkSoundDeviceProbeTest)
  set_tests_properties(ZkSoundDeviceProbeNoDeviceTest PROPERTIES ENVIRONMENT "GTEST_FILTER=SoundDeviceProbe.NoOutputEndpoint*"
                       TIMEOUT 120 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDeviceProbeTest)
endif()

if(MORVANE_WINDOWS)
  # The library's output on the file device: start-up, its log, a WAVE sine and the Vorbis and
  # Opus fixtures heard end to end.
  morvane_test(NAME ZkSoundOutputTest SOURCES ZkSoundOutputTest.cpp DISPLAY)
  target_compile_definitions(ZkSoundOutputTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_tests_properties(ZkSoundOutputTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundOutputTest/device.raw")
endif()

if(MORVANE_WINDOWS)
  # The output settings on the file device: exclusive mode, the period, DirectSound.
  morvane_test(NAME ZkSoundOutputModesTest SOURCES ZkSoundOutputModesTest.cpp LIBS ole32)
  set_tests_properties(ZkSoundOutputModesTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundOutputModesTest/device.raw;GTEST_FILTER=-*DirectMusicFailure*")
  # A MIDI mode without DirectMusic's loader: WASAPI after it.
  add_test(NAME ZkSoundNoDirectMusicTest COMMAND ZkSoundOutputModesTest)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundNoDirectMusicTest)
  set_tests_properties(ZkSoundNoDirectMusicTest PROPERTIES TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundNoDirectMusicTest ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundNoDirectMusicTest/device.raw;GTEST_FILTER=SoundOutputModes.MidiMode*;MORVANE_WINE_DLL_OVERRIDES=dmloader=d")
  # DirectMusic failing after its loader and performance exist: the start fails as a whole.
  add_test(NAME ZkSoundDirectMusicFailsTest COMMAND ZkSoundOutputModesTest)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDirectMusicFailsTest)
  set_tests_properties(ZkSoundDirectMusicFailsTest PROPERTIES TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDirectMusicFailsTest ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDirectMusicFailsTest/device.raw;GTEST_FILTER=SoundOutputModes.DirectMusicFailure*;MORVANE_WINE_DLL_OVERRIDES=dmusic=d")
endif()

if(MORVANE_WINDOWS)
  # WASAPI over a stand-in device whose mix format the test chooses: the render thread's
  # writes for 1 to 8 channels, and DirectSound (on the file device) after a mix format the
  # mixer cannot write.
  morvane_test(NAME ZkSoundWasapiFormatTest SOURCES ZkSoundWasapiFormatTest.cpp LIBS ole32 uuid)
  set_tests_properties(ZkSoundWasapiFormatTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundWasapiFormatTest/device.raw")
endif()

# The platform buffers' arithmetic, natively too.
morvane_test(NAME ZkSoundPlatformMathTest SOURCES ZkSoundPlatformMathTest.cpp PURE)

if(MORVANE_WINDOWS)
  # The library on the outputs that mix on the platform's side (DirectSound, DirectMusic's
  # DirectSound, XAudio2) with the file device: their buffers or voices, volume and pan,
  # frequency. One process per output.
  morvane_test(NAME ZkSoundDirectSoundTest SOURCES ZkSoundPlatformMixingTest.cpp DISPLAY)
  set_tests_properties(ZkSoundDirectSoundTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDirectSoundTest/device.raw;GTEST_FILTER=SoundPlatformMixing.DirectSound")
  foreach(output DirectMusic XAudio2)
    add_test(NAME ZkSound${output}Test COMMAND ZkSoundDirectSoundTest)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSound${output}Test)
    set_tests_properties(ZkSound${output}Test PROPERTIES ENVIRONMENT
      "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSound${output}Test/device.raw;GTEST_FILTER=SoundPlatformMixing.${output}"
      TIMEOUT 300 RESOURCE_LOCK display WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSound${output}Test)
  endforeach()
  # XAudio2 2.7 (2.8 unloadable), and no XAudio2 at all: DirectSound after it.
  foreach(output XAudio2Version7 XAudio2Absent)
    add_test(NAME ZkSound${output}Test COMMAND ZkSoundDirectSoundTest)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSound${output}Test)
    set_tests_properties(ZkSound${output}Test PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSound${output}Test)
  endforeach()
  set_tests_properties(ZkSoundXAudio2Version7Test PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundXAudio2Version7Test/device.raw;GTEST_FILTER=SoundPlatformMixing.XAudio2Version7;MORVANE_WINE_DLL_OVERRIDES=xaudio2_8=d")
  set_tests_properties(ZkSoundXAudio2AbsentTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundXAudio2AbsentTest/device.raw;GTEST_FILTER=SoundPlatformMixing.XAudio2Absent;MORVANE_WINE_DLL_OVERRIDES=xaudio2_8,xaudio2_7,xaudio2_6=d")
endif()

if(MORVANE_WINDOWS)
  # Programs on the file device, or decoding through the platform's graphs, share one Wine
  # prefix's audio set-up: they run one at a time (tests that open a window keep their display
  # lock beside this one).
  set_property(TEST ZkSoundDeviceProbeTest ZkSoundOutputTest ZkSoundOutputModesTest ZkSoundNoDirectMusicTest
               ZkSoundDirectMusicFailsTest ZkSoundDirectSoundTest ZkSoundDirectMusicTest ZkSoundXAudio2Test
               ZkSoundXAudio2Version7Test ZkSoundXAudio2AbsentTest ZkSoundWasapiFormatTest
               APPEND PROPERTY RESOURCE_LOCK sound_platform)
endif()
