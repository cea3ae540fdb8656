# The decoding front end over real WAVE, Ogg Vorbis and Opus files (tests/fixtures/SoundDecoders,
# written by tools/sound-fixtures.py with their reference samples); pure, natively too with
# the sanitizers.
morvane_test(NAME ZkSoundDecoderTest SOURCES ZkSoundDecoderTest.cpp ZkSoundTestSupport.cpp PURE)
target_compile_definitions(ZkSoundDecoderTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(NOT MORVANE_WINDOWS)
  # Short, reproducible runs of the decoders' fuzzers (tests/native, built by the native
  # programs' project of ZkImageTests.cmake), seeded with each decoder's fixtures.
  set(sound_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/SoundDecoders)
  set(sound_seed_root ${CMAKE_CURRENT_BINARY_DIR}/native/sound-seeds)
  foreach(pair "Wave;wav;20000" "Vorbis;ogg;3000" "Opus;opus;3000")
    list(GET pair 0 name)
    list(GET pair 1 ext)
    list(GET pair 2 runs)
    file(GLOB seeds CONFIGURE_DEPENDS ${sound_fixtures}/*.${ext})
    file(MAKE_DIRECTORY ${sound_seed_root}/${name})
    file(COPY ${seeds} DESTINATION ${sound_seed_root}/${name})
    add_test(NAME ZkSound${name}DecodeFuzzShort
             COMMAND ${CMAKE_COMMAND} -DFUZZER=${CMAKE_CURRENT_BINARY_DIR}/native/ZkSound${name}DecodeFuzz
                     -DSEEDS=${sound_seed_root}/${name} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/fuzz-scratch/Sound${name}
                     -DRUNS=${runs} -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/RunFuzz.cmake)
    set_tests_properties(ZkSound${name}DecodeFuzzShort PROPERTIES TIMEOUT 300)
  endforeach()
endif()
