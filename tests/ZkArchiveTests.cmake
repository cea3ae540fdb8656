# ZKA archives: the coders, the reader, fixtures packed at build time by tools/zkapack, and
# (native build with clang) short bounded fuzz runs of the archive open and both decoders.
include(ZkaTools)

set(ZKA_TOOL_DIR ${CMAKE_SOURCE_DIR}/tools/zkapack)
morvane_test(NAME ZkArchiveCoderTest SOURCES ZkArchiveCoderTest.cpp PURE)
morvane_test(NAME ZkArchiveTest SOURCES ZkArchiveTest.cpp ${ZKA_TOOL_DIR}/ZkaWriter.cpp ${ZKA_TOOL_DIR}/ZkaStdioFile.cpp
             PURE)
target_include_directories(ZkArchiveTest PRIVATE ${ZKA_TOOL_DIR})

zka_pack_fixture(Tree ZkaTree.zkam)
zka_pack_fixture(TreeUtf16 ZkaTree.zkam --codepage 1200 --key "fixture key" --raw-header)
zka_embed_fixture(Embedded ZkaEmbedded.zkam)
morvane_test(NAME ZkArchiveFixtureTest PURE SOURCES
             ZkArchiveFixtureTest.cpp ${ZKA_TOOL_DIR}/ZkaStdioFile.cpp
             ${ZKA_FIXTURE_DIR}/Tree.cpp ${ZKA_FIXTURE_DIR}/TreeManifest.cpp
             ${ZKA_FIXTURE_DIR}/TreeUtf16.cpp ${ZKA_FIXTURE_DIR}/EmbeddedText.cpp)
target_include_directories(ZkArchiveFixtureTest PRIVATE ${ZKA_TOOL_DIR})

if(ZKA_FUZZ_AVAILABLE)
  zka_fuzz_seeds(ZkaFuzzSeeds)
  foreach(pair "ZkaFuzzOpen;open;3000" "ZkaFuzzLZ;lz;20000" "ZkaFuzzHuffman;huffman;5000")
    list(GET pair 0 fuzzer)
    list(GET pair 1 seeds)
    list(GET pair 2 runs)
    add_test(NAME ${fuzzer}Short
             COMMAND ${CMAKE_COMMAND} -DFUZZER=${ZKA_FUZZ_DIR}/${fuzzer} -DSEEDS=${ZKA_FIXTURE_DIR}/fuzz-seeds/${seeds}
                     -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/fuzz-scratch/${fuzzer} -DRUNS=${runs}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/RunFuzz.cmake)
    set_tests_properties(${fuzzer}Short PROPERTIES TIMEOUT 300)
  endforeach()
endif()
