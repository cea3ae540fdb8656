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
