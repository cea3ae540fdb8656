# Readers of outside bytes fed malformed or extreme input: the file key text of archives at
# its bound, names the packer converts, text conversion of malformed sequences and code-page
# lead bytes, printf rounding from the exact value and extreme precisions, and PNG files
# that would cost memory or time out of proportion to the image.
# Included from tests/CMakeLists.txt after morvane_test is defined.
set(ZKA_TOOL_DIR ${CMAKE_SOURCE_DIR}/tools/zkapack)
morvane_test(NAME ZkArchiveKeyBoundTest PURE SOURCES ZkArchiveKeyBoundTest.cpp ${ZKA_TOOL_DIR}/ZkaWriter.cpp
             ${ZKA_TOOL_DIR}/ZkaStdioFile.cpp)
target_include_directories(ZkArchiveKeyBoundTest PRIVATE ${ZKA_TOOL_DIR})

# Archives packed by tools/zkapack from names whose characters have several codes.
include(ZkaTools)
zka_pack_fixture(PackNames932 ZkaPackNames932.zkam)
zka_pack_fixture(PackNames950 ZkaPackNames950.zkam)
set(pack_names_sources ZkaPackNamesTest.cpp ${ZKA_TOOL_DIR}/ZkaStdioFile.cpp ${ZKA_FIXTURE_DIR}/PackNames932.cpp
    ${ZKA_FIXTURE_DIR}/PackNames950.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND pack_names_sources ${ZKA_TOOL_DIR}/ZkaCodePages.cpp)
endif()
morvane_test(NAME ZkaPackNamesTest PURE SOURCES ${pack_names_sources})
target_include_directories(ZkaPackNamesTest PRIVATE ${ZKA_TOOL_DIR})

# PNG files that would cost memory or time out of proportion to the image, from the fixture
# generator of the image tests (ZkImageTests.cmake).
morvane_test(NAME ZkUseCLibPngLimitTest SOURCES ZkUseCLibPngLimitTest.cpp PURE)
target_include_directories(ZkUseCLibPngLimitTest PRIVATE ${MORVANE_PNG_FIXTURES})
add_dependencies(ZkUseCLibPngLimitTest MorvanePngFixtures)

morvane_test(NAME ZkPrintRoundingTest SOURCES ZkPrintRoundingTest.cpp PURE)
morvane_test(NAME ZkCharMalformedTest SOURCES ZkCharMalformedTest.cpp PURE)

if(NOT MORVANE_WINDOWS)
  # A short, reproducible run of the text fuzzer (tests/native, built by the native programs'
  # project of ZkImageTests.cmake): conversions between every pair of formats and the printf
  # engine, from the seeds in fuzz/text-seeds.
  morvane_fuzz_short(NAME ZkTextFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkTextFuzz
                     SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/text-seeds SCRATCH Text
                     DICT ${CMAKE_CURRENT_SOURCE_DIR}/native/print.dict RUNS 20000)
endif()
