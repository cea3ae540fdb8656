# Movies. The Ogg Theora decoder over the fixtures of tools/movie-fixtures.py, and Movie
# handles over it on a test clock: pure, natively too with the sanitizers (there the
# library's thread calls come from ZkMovieHostThreads.cpp, and the handle manager, which has
# no native build of its own, is linked in).
set(zk_movie_theora_sources ZkMovieTheoraTest.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND zk_movie_theora_sources ZkMovieHostThreads.cpp ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkMovieTheoraTest SOURCES ${zk_movie_theora_sources} PURE)
target_compile_definitions(ZkMovieTheoraTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(MORVANE_WINDOWS)
  # Movie Graphs in a whole library life cycle: one table run on Direct3D 11, on Direct3D 9
  # (Direct3D 11 switched off in Wine) and on software drawing, read back as pixels.
  morvane_test(NAME ZkMovieGraphTest SOURCES ZkMovieGraphTest.cpp DISPLAY)
  target_compile_definitions(ZkMovieGraphTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ZkMovieGraphD3D9Test COMMAND ZkMovieGraphTest)
  add_test(NAME ZkMovieGraphSoftwareTest COMMAND ZkMovieGraphTest)
  foreach(t ZkMovieGraphD3D9Test ZkMovieGraphSoftwareTest)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${t})
    set_tests_properties(${t} PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${t})
  endforeach()
  # The Direct3D 11 run has a sound device (a file), so the movie's sound track plays.
  set_tests_properties(ZkMovieGraphTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkMovieGraphTest/device.raw")
  set_tests_properties(ZkMovieGraphD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
  set_tests_properties(ZkMovieGraphSoftwareTest PROPERTIES ENVIRONMENT "MORVANE_TEST_SOFTWARE=1")
endif()

if(NOT MORVANE_WINDOWS)
  # A short, reproducible run of the Theora open's fuzzer (tests/native, built by the native
  # programs' project of ZkImageTests.cmake), seeded with the movie fixtures.
  set(movie_seeds ${CMAKE_CURRENT_BINARY_DIR}/native/movie-seeds)
  file(GLOB movie_fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/Movies/*.ogv)
  file(MAKE_DIRECTORY ${movie_seeds})
  file(COPY ${movie_fixtures} DESTINATION ${movie_seeds})
  morvane_fuzz_short(NAME ZkMovieTheoraFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkMovieTheoraFuzz
                     SEEDS ${movie_seeds} SCRATCH MovieTheora RUNS 2000)
endif()

# The platform players' arithmetic: renderer formats, sample copies, IYUV frames, frame times.
morvane_test(NAME ZkMoviePlatformCalcTest SOURCES ZkMoviePlatformCalcTest.cpp PURE)

if(MORVANE_WINDOWS)
  # The renderer filter of the DirectShow movie player, called directly.
  morvane_test(NAME ZkMovieRenderTest SOURCES ZkMovieRenderTest.cpp)
endif()

if(MORVANE_WINDOWS)
  # The platform players playing AVI fixtures into a Graph, from files and from an archive.
  include(ZkaTools)
  zka_pack_fixture(Movies ZkaMovies.zkam)
  morvane_test(NAME ZkMoviePlayerTest SOURCES ZkMoviePlayerTest.cpp ${ZKA_FIXTURE_DIR}/Movies.cpp DISPLAY)
  target_compile_definitions(ZkMoviePlayerTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(MORVANE_WINDOWS)
  # The Media Foundation player with a source reader of the test's own in the system's place:
  # its clock, loop, end and sound rules as tables, on Direct3D 11, on Direct3D 9 (Direct3D 11
  # switched off in Wine) and on software drawing. The movie's sound plays on a file device.
  morvane_test(NAME ZkMovieMFTest SOURCES ZkMovieMFTest.cpp DISPLAY LIBS mfplat mfuuid)
  add_test(NAME ZkMovieMFD3D9Test COMMAND ZkMovieMFTest)
  add_test(NAME ZkMovieMFSoftwareTest COMMAND ZkMovieMFTest)
  foreach(t ZkMovieMFTest ZkMovieMFD3D9Test ZkMovieMFSoftwareTest)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${t})
    set_tests_properties(${t} PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${t})
  endforeach()
  set_tests_properties(ZkMovieMFTest PROPERTIES ENVIRONMENT
    "MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkMovieMFTest/device.raw")
  set_tests_properties(ZkMovieMFD3D9Test PROPERTIES ENVIRONMENT
    "MORVANE_WINE_DLL_OVERRIDES=d3d11=;MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkMovieMFD3D9Test/device.raw")
  set_tests_properties(ZkMovieMFSoftwareTest PROPERTIES ENVIRONMENT
    "MORVANE_TEST_SOFTWARE=1;MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkMovieMFSoftwareTest/device.raw")
endif()
