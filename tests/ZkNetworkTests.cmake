# The network layer: the framing passes over scripted sockets (pure), and the whole layer
# under Wine on the loopback address, started by a test-only harness (the library has no
# network start-up, listening or connecting of its own); the DISPLAY test runs it inside the
# started library, whose window procedure and per-frame pump reach it.
morvane_test(NAME ZkNetworkFramingTest SOURCES ZkNetworkFramingTest.cpp PURE)
if(NOT MORVANE_WINDOWS)
  # A short, reproducible run of the receive framing's fuzzer (tests/native/ZkNetworkReceiveFuzz.cpp,
  # built by the native programs' project of ZkImageTests.cmake): a peer's bytes split where
  # the input says, from the seeds of tools/reader-fuzz-seeds.py.
  morvane_fuzz_short(NAME ZkNetworkReceiveFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkNetworkReceiveFuzz
                     SEEDS ${MORVANE_READER_SEEDS}/network SCRATCH NetworkReceive RUNS 3000 MAX_LEN 4096)
endif()

if(MORVANE_WINDOWS)
  add_library(ZkNetworkHarness STATIC ZkNetworkHarness.cpp)
  target_compile_options(ZkNetworkHarness PRIVATE ${MORVANE_WARNINGS})
  target_include_directories(ZkNetworkHarness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ZkNetworkHarness PUBLIC Morvane ws2_32)
  morvane_test(NAME ZkNetworkTest SOURCES ZkNetworkTest.cpp LIBS ZkNetworkHarness)
  morvane_test(NAME ZkNetworkLibraryTest SOURCES ZkNetworkLibraryTest.cpp DISPLAY LIBS ZkNetworkHarness)
  # A benchmark program, not a test: framed 4 KB messages between two library connections
  # beside a plain blocking Winsock loop.
  add_executable(ZkNetworkBench bench/ZkNetworkBench.cpp)
  target_compile_options(ZkNetworkBench PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(ZkNetworkBench PRIVATE ZkNetworkHarness)
endif()
