# The decoding front end over real WAVE, Ogg Vorbis and Opus files (tests/fixtures/SoundDecoders,
# written by tools/sound-fixtures.py with their reference samples); pure, natively too with
# the sanitizers.
morvane_test(NAME ZkSoundDecoderTest SOURCES ZkSoundDecoderTest.cpp ZkSoundTestSupport.cpp PURE)
target_compile_definitions(ZkSoundDecoderTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(NOT MORVANE_WINDOWS)
  # Short, reproducible runs of the sound fuzzer through the calls a program makes (load from
  # memory, play, move, loop; tests/native/ZkSoundPublicFuzz.cpp, built by the native programs'
  # project of ZkImageTests.cmake), one per kind of file, each seeded with that kind's fixtures.
  # The same program runs for minutes by hand (see the README). The chained Ogg files are left
  # out of these seeds: their mutants reach leaks inside vorbisfile and opusfile themselves that
  # the fuzzer does not suppress.
  set(sound_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/SoundDecoders)
  set(sound_seed_root ${CMAKE_CURRENT_BINARY_DIR}/native/sound-seeds)
  foreach(entry "Wave;*.wav;Acm*.wav;3000" "Vorbis;*.ogg;Chain*.ogg;1500" "Opus;*.opus;OpusChain.opus;1500" "Acm;Acm*.wav Acm*.mp3;;3000")
    list(GET entry 0 name)
    list(GET entry 1 patterns)
    list(GET entry 2 excluded)
    list(GET entry 3 runs)
    set(seeds "")
    separate_arguments(patterns)
    foreach(pattern ${patterns})
      file(GLOB found CONFIGURE_DEPENDS ${sound_fixtures}/${pattern})
      list(APPEND seeds ${found})
    endforeach()
    if(excluded)
      file(GLOB leave CONFIGURE_DEPENDS ${sound_fixtures}/${excluded})
      list(REMOVE_ITEM seeds ${leave})
    endif()
    file(REMOVE_RECURSE ${sound_seed_root}/${name})
    file(MAKE_DIRECTORY ${sound_seed_root}/${name})
    file(COPY ${seeds} DESTINATION ${sound_seed_root}/${name})
    add_test(NAME ZkSound${name}FuzzShort
             COMMAND ${CMAKE_COMMAND} -DFUZZER=${CMAKE_CURRENT_BINARY_DIR}/native/ZkSoundPublicFuzz
                     -DSEEDS=${sound_seed_root}/${name} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/fuzz-scratch/Sound${name}
                     -DRUNS=${runs} -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/RunFuzz.cmake)
    set_tests_properties(ZkSound${name}FuzzShort PROPERTIES TIMEOUT 300)
  endforeach()
endif()
