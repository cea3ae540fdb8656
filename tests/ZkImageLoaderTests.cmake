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
