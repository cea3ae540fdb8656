# The sound system: the mixer, the buffer layer, beeps and capture, WAVE images and the WAVE
# reader, and the stream refill (pure: natively too, with the sanitizers), and the sound
# handles through the library (Wine): start and end, stream sources, play, stop and pause.
# The tests use a virtual self-mixing output and a fake decoder (ZkSoundTestSupport).
set(sound_support ZkSoundTestSupport.cpp)
if(NOT MORVANE_WINDOWS)
  # The Windows half of the sound output has no native build: stand-ins without a device.
  target_sources(MorvaneHostSupport PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/HostSoundStubs.cpp)
endif()

morvane_test(NAME ZkSoundMixTest SOURCES ZkSoundMixTest.cpp ${sound_support} PURE)
morvane_test(NAME ZkSoundBufferTest SOURCES ZkSoundBufferTest.cpp ${sound_support} PURE)
morvane_test(NAME ZkSoundWaveTest SOURCES ZkSoundWaveTest.cpp ${sound_support} PURE)
morvane_test(NAME ZkSoundStreamTest SOURCES ZkSoundStreamTest.cpp ${sound_support} PURE)
if(MORVANE_WINDOWS)
  # The WAVE fixture (tools/sound-fixtures.py) in an archive that stands for the folder Sounds.
  include(ZkaTools)
  zka_pack_fixture(Sounds ZkaSounds.zkam)
  morvane_test(NAME ZkSoundSystemTest SOURCES ZkSoundSystemTest.cpp ${sound_support} ${ZKA_FIXTURE_DIR}/Sounds.cpp)
  morvane_test(NAME ZkSoundLibraryTest SOURCES ZkSoundLibraryTest.cpp ${sound_support} DISPLAY)
  # Loading from plain files and archive entries, the loop text beside a file, queued loads.
  morvane_test(NAME ZkSoundFileLoadTest SOURCES ZkSoundFileLoadTest.cpp ${sound_support} ${ZKA_FIXTURE_DIR}/Sounds.cpp)
endif()

# The sample arithmetic of soft sounds on plain arrays: conversions, time stretch, resampler.
morvane_test(NAME ZkSoundDspTest SOURCES ZkSoundDspTest.cpp PURE)
# The time stretch's and the resampler's output to the bit, over a table of signals and lengths,
# and the forms each vector level runs.
morvane_test(NAME ZkSoundDspExactTest SOURCES ZkSoundDspExactTest.cpp ZkSoundDspLevelTest.cpp PURE)
# Sound and SoftSound handles through the sound system: settings, loop points, loading from
# memory images, soft sounds and players, pitch and speed. Natively with the handle manager.
set(sound_handle_support ${sound_support})
if(NOT MORVANE_WINDOWS)
  list(APPEND sound_handle_support ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkSoundHandleTest SOURCES ZkSoundHandleTest.cpp ${sound_handle_support} PURE)
# The fixtures of tests/fixtures/SoundDecoders (smpl loops, 5.1 files).
target_compile_definitions(ZkSoundHandleTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The loop text file's name and parser.
morvane_test(NAME ZkSoundLoopTextTest SOURCES ZkSoundLoopTextTest.cpp PURE)

if(NOT MORVANE_WINDOWS)
  # The DSP benchmark, built with g++ and the shipped library's flags, outside the sanitizer
  # flags of this build: a project of its own, built with this build.
  find_program(MORVANE_GXX NAMES g++ g++-12 REQUIRED)
  include(ExternalProject)
  ExternalProject_Add(MorvaneNativeGccPrograms
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/native-gcc
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/native-gcc
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${MORVANE_GXX} -DMORVANE_ROOT=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ${MORVANE_SUB_BUILD}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # The time stretch's integer screen reads only scratch values it wrote (MemorySanitizer;
  # built by the clang programs of tests/native, ZkImageTests.cmake).
  add_test(NAME ZkSoundDspScreenCheck COMMAND ${CMAKE_CURRENT_BINARY_DIR}/native/ZkSoundDspScreenCheck)
  set_tests_properties(ZkSoundDspScreenCheck PROPERTIES TIMEOUT 120)
endif()
