# The decoding front end over real WAVE, Ogg Vorbis and Opus files (tests/fixtures/SoundDecoders,
# written by tools/sound-fixtures.py with their reference samples); pure, natively too with
# the sanitizers.
morvane_test(NAME ZkSoundDecoderTest SOURCES ZkSoundDecoderTest.cpp ZkSoundTestSupport.cpp PURE)
target_compile_definitions(ZkSoundDecoderTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(NOT MORVANE_WINDOWS)
  # Short, reproducible runs of the sound fuzzer through the calls a program makes (load from
  # memory, play, move, loop; tests/native/ZkSoundPublicFuzz.cpp, built by the native programs'
  # project of ZkImageTests.cmake), one per kind of file, each seeded with that kind's fixtures.
  # The same program runs for minutes by hand (see the README).
  set(sound_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/SoundDecoders)
  set(sound_seed_root ${CMAKE_CURRENT_BINARY_DIR}/native/sound-seeds)
  foreach(entry "Wave;*.wav;Acm*.wav;3000" "Vorbis;*.ogg;;1500" "Opus;*.opus;;1500" "Acm;Acm*.wav Acm*.mp3;;3000")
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
    morvane_fuzz_short(NAME ZkSound${name}FuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkSoundPublicFuzz
                       SEEDS ${sound_seed_root}/${name} SCRATCH Sound${name} RUNS ${runs})
  endforeach()

  # The sequence fuzzer (tests/native/ZkSoundSequenceFuzz.cpp): sequences of calls on a file
  # loaded whole and as a stream. Its seeds (a script and a file each) are written at
  # configure time by tools/sound-sequence-seeds.py, the short run's from a few of the files.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(sequence_seeds ${CMAKE_CURRENT_BINARY_DIR}/native/sound-sequence-seeds)
  foreach(set all short)
    set(option "")
    if(set STREQUAL "short")
      set(option --short)
    endif()
    file(REMOVE_RECURSE ${sequence_seeds}/${set})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/sound-sequence-seeds.py ${option}
                            --write ${sequence_seeds}/${set}
                    RESULT_VARIABLE seeds_result)
    if(NOT seeds_result EQUAL 0)
      message(FATAL_ERROR "tools/sound-sequence-seeds.py failed")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sound-sequence-seeds.py
               ${CMAKE_SOURCE_DIR}/tools/sound-fixtures.py)
  morvane_fuzz_short(NAME ZkSoundSequenceFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkSoundSequenceFuzz
                     SEEDS ${sequence_seeds}/short SCRATCH SoundSequence RUNS 400 MAX_LEN 196608)
endif()
