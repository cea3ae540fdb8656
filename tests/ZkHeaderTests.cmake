# The public header against the library. Each section of Morvane.h has a test file under
# header/ that includes Morvane.h (and no other header of the library) and calls every
# function of its section under Wine, in one program; ZkPublicHeaderCoverage fails when a
# function that Morvane.h declares is called by none of them. A new section adds its file
# to this list.
set(ZK_HEADER_TEST_SOURCES
  header/ZkHeaderSystemTest.cpp
  header/ZkHeaderGraphicsTest.cpp
  header/ZkHeaderFontTest.cpp
  header/ZkHeaderBitmapTest.cpp
  header/ZkHeaderNetworkSoundTest.cpp
  header/ZkHeaderFilterSoundModelTest.cpp
  header/ZkHeaderWindowShaderTest.cpp
)
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkPublicHeaderTest SOURCES ${ZK_HEADER_TEST_SOURCES} DISPLAY)
  # The test shaders of tests/ZkWindowExtrasTests.cmake, read by the shader section's file.
  add_dependencies(ZkPublicHeaderTest ZkUserShaderBins)
  target_compile_definitions(ZkPublicHeaderTest PRIVATE ZK_USER_SHADER_DIR="${CMAKE_CURRENT_BINARY_DIR}/usershaders")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ZkPublicHeaderCoverage
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-sources.py public-header
                   ${CMAKE_SOURCE_DIR}/Source/Library/Morvane.h ${CMAKE_CURRENT_SOURCE_DIR}/header)
  # Files named in the comments of the library's sources exist (generated ones are named
  # with "in the build folder").
  add_test(NAME ZkSourceFileReferences
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-sources.py file-references
                   ${CMAKE_SOURCE_DIR})
endif()

# What the header tells a program, checked through its calls alone (ZkPublicGuideTest.cpp),
# once per device: Direct3D 11 with the file sound device, then the start and drawing cases
# (PublicGuideDefaults, PublicGuideDraw) on Direct3D 9 (Direct3D 11 switched off in Wine) and
# on software drawing. The archive it reads is packed at build time from tests/fixtures/Marks
# by the project's packer; Quarter.bmp there is an 8 x 8 24-bit BMP, left half blue and right
# half yellow, written byte by byte with Python's struct module.
# Each run starts the library a dozen times: a loaded machine needs minutes for it.
if(MORVANE_WINDOWS)
  include(ZkaTools)
  set(guide_archive ${ZKA_FIXTURE_DIR}/Marks.zka)
  add_custom_command(
    OUTPUT ${guide_archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZKA_FIXTURE_DIR}
    COMMAND ${ZKAPACK_EXECUTABLE} pack ${guide_archive} ${CMAKE_SOURCE_DIR}/tests/fixtures/Marks
    DEPENDS ZkaTools ${ZKAPACK_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fixtures/Marks/Quarter.bmp
    COMMENT "Packing the folder Marks into an archive"
    VERBATIM)
  add_custom_target(ZkGuideMarksArchive DEPENDS ${guide_archive})
  morvane_test(NAME ZkPublicGuideTest SOURCES ZkPublicGuideTest.cpp DISPLAY LIBS ole32)
  add_dependencies(ZkPublicGuideTest ZkGuideMarksArchive)
  target_compile_definitions(ZkPublicGuideTest PRIVATE ZK_GUIDE_ARCHIVE="${guide_archive}")
  set_tests_properties(ZkPublicGuideTest PROPERTIES ENVIRONMENT
    "MORVANE_TEST_DEVICE=d3d11;MORVANE_SOUND_FILE=${CMAKE_CURRENT_BINARY_DIR}/run/ZkPublicGuideTest/device.raw")
  foreach(device D3D9 Software)
    set(name ZkPublicGuide${device}Test)
    string(TOLOWER ${device} lower)
    set(environment "MORVANE_TEST_DEVICE=${lower};GTEST_FILTER=PublicGuideDraw.*:PublicGuideDefaults.*")
    if(device STREQUAL "D3D9")
      string(APPEND environment ";MORVANE_WINE_DLL_OVERRIDES=d3d11=")
    endif()
    add_test(NAME ${name} COMMAND ZkPublicGuideTest)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_LOCK display ENVIRONMENT "${environment}"
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/${name})
  endforeach()
endif()
