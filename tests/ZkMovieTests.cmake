# Movies. The Ogg Theora decoder over the fixtures of tools/movie-fixtures.py: pure, natively
# too with the sanitizers (there the library's thread calls come from ZkMovieHostThreads.cpp).
set(zk_movie_theora_sources ZkMovieTheoraTest.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND zk_movie_theora_sources ZkMovieHostThreads.cpp)
endif()
morvane_test(NAME ZkMovieTheoraTest SOURCES ${zk_movie_theora_sources} PURE)
target_compile_definitions(ZkMovieTheoraTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
