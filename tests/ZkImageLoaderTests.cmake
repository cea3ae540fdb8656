# The image-file loaders besides PNG (BMP, JPEG, TGA, DDS, TIFF, raw BGRA), the block
# decoder, the DIB hand-over and the YUV routines. Included from tests/CMakeLists.txt after
# ZkImageTests.cmake (which finds Python and defines the native programs' project).
#
# The fixtures are committed in tests/fixtures/images with their generator,
# tools/image-fixtures.py; the build embeds them (standard-library Python only).
set(MORVANE_IMAGE_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/images)
set(image_fixtures_out ${CMAKE_CURRENT_BINARY_DIR}/fixtures/images)
file(GLOB image_fixture_files CONFIGURE_DEPENDS ${MORVANE_IMAGE_FIXTURES}/*)
add_custom_command(
  OUTPUT ${image_fixtures_out}/ImageFixtures.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${image_fixtures_out}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/image-fixtures.py --embed ${MORVANE_IMAGE_FIXTURES}
          ${image_fixtures_out}/ImageFixtures.inc
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/image-fixtures.py ${image_fixture_files}
  COMMENT "Embedding the image-file fixtures")
add_custom_target(MorvaneImageFixtures DEPENDS ${image_fixtures_out}/ImageFixtures.inc)

morvane_test(NAME ZkImageLoadersTest SOURCES ZkImageLoadersTest.cpp PURE)
target_include_directories(ZkImageLoadersTest PRIVATE ${image_fixtures_out})
add_dependencies(ZkImageLoadersTest MorvaneImageFixtures)

# The DIB hand-over (under Wine also GDI bitmaps) and the YUV routines.
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkBaseImageDIBTest SOURCES ZkBaseImageDIBTest.cpp PURE LIBS gdi32)
else()
  morvane_test(NAME ZkBaseImageDIBTest SOURCES ZkBaseImageDIBTest.cpp PURE)
endif()
morvane_test(NAME ZkBaseImageYuvTest SOURCES ZkBaseImageYuvTest.cpp PURE)

if(NOT MORVANE_WINDOWS)
  # Short, reproducible runs of the loaders' fuzzers (tests/native, built by the native
  # programs' project of ZkImageTests.cmake), seeded with each format's fixtures.
  set(image_seed_root ${CMAKE_CURRENT_BINARY_DIR}/native/image-seeds)
  # Runs per loader: about half a minute each (the JPEG decoder is the slowest per input).
  foreach(pair "Bmp;bmp;10000" "Jpeg;jpg;2000" "Tga;tga;20000" "Dds;dds;20000" "Tiff;tif;10000" "Bgra;bgra;20000")
    list(GET pair 0 name)
    list(GET pair 1 ext)
    list(GET pair 2 runs)
    file(GLOB seeds CONFIGURE_DEPENDS ${MORVANE_IMAGE_FIXTURES}/*.${ext})
    file(MAKE_DIRECTORY ${image_seed_root}/${name})
    file(COPY ${seeds} DESTINATION ${image_seed_root}/${name})
    morvane_fuzz_short(NAME Zk${name}LoadFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/Zk${name}LoadFuzz
                       SEEDS ${image_seed_root}/${name} SCRATCH ${name} RUNS ${runs})
  endforeach()

  # The committed fixtures are what their generator writes today (it needs Pillow, from
  # Debian's python3-pil, so the system's Python).
  find_program(MORVANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(MORVANE_SYSTEM_PYTHON)
    add_test(NAME ZkImageFixturesUpToDate
             COMMAND ${MORVANE_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/image-fixtures.py --check ${MORVANE_IMAGE_FIXTURES})
  endif()
endif()

if(NOT MORVANE_WINDOWS AND MORVANE_SYSTEM_PYTHON)
  # The public test images of the codecs' Debian source packages and their reference decodes,
  # unpacked and written at build time (Pillow, zlib-packed references).
  set(conformance_dir ${CMAKE_CURRENT_BINARY_DIR}/conformance)
  add_custom_command(
    OUTPUT ${conformance_dir}/manifest.txt
    COMMAND ${MORVANE_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/conformance-images.py --out ${conformance_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/conformance-images.py
    COMMENT "Unpacking the codecs' test images and their reference decodes")
  add_custom_target(MorvaneConformanceImages DEPENDS ${conformance_dir}/manifest.txt)
  find_package(ZLIB REQUIRED)
  morvane_test(NAME ZkImageConformanceTest SOURCES ZkImageConformanceTest.cpp PURE LIBS ZLIB::ZLIB)
  target_compile_definitions(ZkImageConformanceTest PRIVATE MORVANE_CONFORMANCE_DIR="${conformance_dir}")
  add_dependencies(ZkImageConformanceTest MorvaneConformanceImages)
endif()
