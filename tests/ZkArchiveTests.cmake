# ZKA archives: the coders, the reader, fixtures packed at build time by tools/zkapack, and
# (native build with clang) short bounded fuzz runs of the archive open, both decoders and
# the archive read through the file layer.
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
  # The LZ decoder's run also starts from the hand-made blocks of tools/reader-fuzz-seeds.py.
  foreach(pair "ZkaFuzzOpen;open;3000;" "ZkaFuzzLZ;lz;20000;${MORVANE_READER_SEEDS}/lz" "ZkaFuzzHuffman;huffman;5000;")
    list(GET pair 0 fuzzer)
    list(GET pair 1 seeds)
    list(GET pair 2 runs)
    list(GET pair 3 more)
    morvane_fuzz_short(NAME ${fuzzer}Short FUZZER ${ZKA_FUZZ_DIR}/${fuzzer} SEEDS ${ZKA_FIXTURE_DIR}/fuzz-seeds/${seeds}
                       MORE_SEEDS ${more} SCRATCH ${fuzzer} RUNS ${runs})
  endforeach()
  # Archives standing for a folder, listed and read through the file layer's calls
  # (tests/native/ZkArchiveFileFuzz.cpp, built by the native programs' project of
  # ZkImageTests.cmake): the archives of tools/reader-fuzz-seeds.py (LZ-packed files whose
  # matches end near their end) and the packer's seed archives (scrambled, coded index,
  # Huffman-coded files), and the inputs that long runs found at fault (tests/fuzz/archive-file-found).
  morvane_fuzz_short(NAME ZkArchiveFileFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkArchiveFileFuzz
                     SEEDS ${MORVANE_READER_SEEDS}/archive
                     MORE_SEEDS ${ZKA_FIXTURE_DIR}/fuzz-seeds/open ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/archive-file-found
                     SCRATCH ArchiveFile RUNS 3000)
endif()
