# Image loading and colour conversion: unit tests, the PNG fixtures they read, the PNG
# fuzzer (native build with clang) and the PNG decode benchmark (a program, not a test).
# Included from tests/CMakeLists.txt after morvane_test is defined.

# PNG fixtures, written at build time from the file format by tools/png-fixtures.py, and
# (Windows build) the same files packed by tools/zkapack into an archive that stands for a
# folder, embedded as the byte array kZka_PngPictures.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MORVANE_PNG_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/fixtures/png)
add_custom_command(
  OUTPUT ${MORVANE_PNG_FIXTURES}/PngFixtures.inc ${MORVANE_PNG_FIXTURES}/Pictures.zkam
         ${MORVANE_PNG_FIXTURES}/PngLargeFixtures.inc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/png-fixtures.py --out ${MORVANE_PNG_FIXTURES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/png-fixtures.py
  COMMENT "Writing the PNG fixtures")
add_custom_target(MorvanePngFixtures DEPENDS ${MORVANE_PNG_FIXTURES}/PngFixtures.inc)
set(png_archive_sources "")
if(MORVANE_WINDOWS)
  include(ZkaTools)
  set(png_archive ${MORVANE_PNG_FIXTURES}/Pictures.zka)
  set(png_archive_sources ${MORVANE_PNG_FIXTURES}/PicturesZka.cpp)
  add_custom_command(
    OUTPUT ${png_archive} ${png_archive_sources}
    COMMAND ${ZKAPACK_EXECUTABLE} pack ${png_archive} ${MORVANE_PNG_FIXTURES}/Pictures.zkam
    COMMAND ${ZKAPACK_EXECUTABLE} array ${png_archive_sources} kZka_PngPictures ${png_archive}
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${MORVANE_PNG_FIXTURES}/Pictures.zkam
    COMMENT "Packing the PNG fixtures into an archive"
    VERBATIM)
endif()

morvane_test(NAME ZkBaseImageTest SOURCES ZkBaseImageTest.cpp PURE)
morvane_test(NAME ZkBaseImageLoadTest SOURCES ZkBaseImageLoadTest.cpp PURE)
morvane_test(NAME ZkColorConvertTest SOURCES ZkColorConvertTest.cpp PURE)
morvane_test(NAME ZkUseCLibPngTest SOURCES ZkUseCLibPngTest.cpp PURE)
target_include_directories(ZkUseCLibPngTest PRIVATE ${MORVANE_PNG_FIXTURES})
add_dependencies(ZkUseCLibPngTest MorvanePngFixtures)
# Loads by file name: the fixtures written to a temporary folder (both builds) and, under
# Wine, read through the archive that stands for their folder.
morvane_test(NAME ZkBaseImageFileTest SOURCES ZkBaseImageFileTest.cpp ${png_archive_sources} PURE)
target_include_directories(ZkBaseImageFileTest PRIVATE ${MORVANE_PNG_FIXTURES})
add_dependencies(ZkBaseImageFileTest MorvanePngFixtures)
# The screen colour codes read the graphics core's state; natively the layers the core
# calls are the null stand-ins of tests/host.
morvane_test(NAME ZkBaseImageScreenTest SOURCES ZkBaseImageScreenTest.cpp PURE)

if(MORVANE_WINDOWS)
  # The PNG decode benchmark and the image load benchmark (small PNG files against stb_image,
  # compiled into it with the same compiler and flags; Debian's libstb-dev holds only the
  # header) in the product's configuration; run them with tools/wine-run.
  add_executable(ZkPngLoadBench native/ZkPngLoadBench.cpp)
  target_compile_options(ZkPngLoadBench PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(ZkPngLoadBench PRIVATE Morvane)
  find_path(MORVANE_STB_INCLUDE stb/stb_image.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # Only the stb folder: the host's other headers must stay out of the cross build.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stb-include)
  file(CREATE_LINK ${MORVANE_STB_INCLUDE}/stb ${CMAKE_CURRENT_BINARY_DIR}/stb-include/stb SYMBOLIC)
  add_executable(ZkImageLoadBench native/ZkImageLoadBench.cpp)
  target_compile_options(ZkImageLoadBench PRIVATE ${MORVANE_WARNINGS})
  target_include_directories(ZkImageLoadBench SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/stb-include)
  target_link_libraries(ZkImageLoadBench PRIVATE Morvane)
else()
  # The PNG fuzzer and the native benchmark need clang (libFuzzer) and a build without the
  # sanitizer flags of this one: a project of their own, built with this build.
  find_program(MORVANE_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  set(MORVANE_PNG_FUZZ_PREFIX "" CACHE PATH "libpng built for fuzzing (tools/deps-pngfuzz.sh)")
  include(ExternalProject)
  ExternalProject_Add(MorvaneNativePrograms
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/native
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/native
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${MORVANE_CLANGXX} -DMORVANE_ROOT=${CMAKE_SOURCE_DIR}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_PNG_FUZZ_PREFIX=${MORVANE_PNG_FUZZ_PREFIX}
    ${MORVANE_SUB_BUILD}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_dependencies(MorvaneNativePrograms MorvanePngFixtures)
  # A bounded, reproducible run from the PNG fixtures and the PNG conformance images as seeds.
  # New inputs go to a corpus folder in the build tree; a crash fails the test and leaves its
  # input beside it.
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/native/png-fuzz)
  add_test(NAME ZkPngLoadFuzz
    COMMAND sh -c "mkdir -p corpus && exec '${CMAKE_CURRENT_BINARY_DIR}/native/ZkPngLoadFuzz' -seed=1 -max_total_time=30 -max_len=16384 -timeout=10 -rss_limit_mb=2048 -dict='${CMAKE_CURRENT_SOURCE_DIR}/native/png.dict' -print_final_stats=1 corpus '${MORVANE_PNG_FIXTURES}' '${MORVANE_PNG_FUZZ_PREFIX}/pngsuite'"
    WORKING_DIRECTORY ${fuzz_dir})
  file(MAKE_DIRECTORY ${fuzz_dir})
  set_tests_properties(ZkPngLoadFuzz PROPERTIES TIMEOUT 120)
endif()
