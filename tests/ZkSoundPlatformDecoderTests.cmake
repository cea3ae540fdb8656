# The platform decoders (compressed WAVE and MP3 through the Audio Compression Manager,
# Media Foundation) and MIDI output.
# ZkSoundAcmPureTest: the frame-header parser, the MP3 frame scan and the reader's steps,
# seeks and decode-ahead over a fake codec (pure, natively too). ZkSoundAcmTest: the real
# codecs under Wine on fixtures by sox and lame (tools/sound-fixtures-acm.py).
morvane_test(NAME ZkSoundAcmPureTest SOURCES ZkSoundAcmPureTest.cpp ZkSoundTestSupport.cpp PURE)
morvane_test(NAME ZkSoundAcmTest SOURCES ZkSoundAcmTest.cpp ZkSoundTestSupport.cpp)
if(MORVANE_WINDOWS)
  target_compile_definitions(ZkSoundAcmTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# Mutated files of every reader through the calls a program makes, with the system's codecs
# (Windows only; also replays a folder of files, see the file).
morvane_test(NAME ZkSoundMutantTest SOURCES ZkSoundMutantTest.cpp ZkSoundPublicPath.cpp ZkSoundTestSupport.cpp)
if(MORVANE_WINDOWS)
  target_compile_definitions(ZkSoundMutantTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# Media Foundation: the byte stream's contract, the start and end of Media Foundation, the
# decoder over real files (Windows only).
morvane_test(NAME ZkSoundMFTest SOURCES ZkSoundMFTest.cpp ZkSoundTestSupport.cpp)
if(MORVANE_WINDOWS)
  target_compile_definitions(ZkSoundMFTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# MIDI output's platform half against fakes of the MCI and DirectMusic calls (Windows only).
morvane_test(NAME ZkSoundMidiTest SOURCES ZkSoundMidiTest.cpp)
# MP3 through a DirectShow graph: PCM collection over fake samples, the graph under Wine
# (Windows only).
morvane_test(NAME ZkSoundDsMp3Test SOURCES ZkSoundDsMp3Test.cpp ZkSoundTestSupport.cpp)
if(MORVANE_WINDOWS)
  target_compile_definitions(ZkSoundDsMp3Test PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
if(MORVANE_WINDOWS)
  # The same graph with the test prefix's file sound device: the graph builder finds an audio
  # renderer to replace and the MP3 decodes.
  add_test(NAME ZkSoundDsMp3FileDeviceTest COMMAND ZkSoundDsMp3Test)
  set_tests_properties(ZkSoundDsMp3FileDeviceTest PROPERTIES TIMEOUT 300 ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDsMp3FileDeviceTest/device.raw;GTEST_FILTER=*Graph*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDsMp3FileDeviceTest)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkSoundDsMp3FileDeviceTest)
  # One at a time with the other programs on the prefix's audio set-up (ZkSoundOutputTests.cmake).
  set_property(TEST ZkSoundMFTest ZkSoundDsMp3Test ZkSoundDsMp3FileDeviceTest ZkSoundMutantTest APPEND PROPERTY
               RESOURCE_LOCK sound_platform)
endif()
# ASIO output's device-independent rules and the mixer's writing of each sample type (pure,
# natively too).
morvane_test(NAME ZkSoundAsioPureTest SOURCES ZkSoundAsioPureTest.cpp ZkSoundTestSupport.cpp PURE)
# The ASIO driver list from registry entries the test writes into its prefix (Windows only).
morvane_test(NAME ZkSoundAsioListTest SOURCES ZkSoundAsioListTest.cpp ZkSoundTestSupport.cpp)
if(MORVANE_WINDOWS)
  # ASIO output end to end with a fake driver: a small COM server built here, into asio/ beside
  # the tests, that the test registers in its prefix.
  add_library(ZkFakeAsioDriver SHARED ZkFakeAsioDriver.cpp ZkFakeAsioDriver.def)
  target_compile_options(ZkFakeAsioDriver PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(ZkFakeAsioDriver PRIVATE uuid)
  # Like the programs, it needs no runtime DLLs.
  target_link_options(ZkFakeAsioDriver PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(ZkFakeAsioDriver PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/asio)
  morvane_test(NAME ZkSoundAsioOutputTest SOURCES ZkSoundAsioOutputTest.cpp ZkSoundTestSupport.cpp LIBS ole32)
  add_dependencies(ZkSoundAsioOutputTest ZkFakeAsioDriver)
  # Both write and remove HKLM\Software\ASIO in the shared prefix; a start that falls past
  # ASIO tries the prefix's audio devices.
  set_property(TEST ZkSoundAsioListTest ZkSoundAsioOutputTest APPEND PROPERTY RESOURCE_LOCK asio_registry)
  set_property(TEST ZkSoundAsioOutputTest APPEND PROPERTY RESOURCE_LOCK sound_platform)
endif()
