# Software transformed blits, shapes and the triangle rasteriser: the worked pixel values of
# the image draws and the shapes, each draw's geometry, the kernels of every family against
# the reference model, and the graphics core's drawing in software.
# Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkMemImgDrawTest SOURCES ZkMemImgImageCasesTest.cpp ZkMemImgImageModelTest.cpp ZkMemImgGeometryTest.cpp
             ZkMemImgShapeTest.cpp ZkMemImgBlitModel.cpp
             PURE)
# The graphics core's software steps, over the recording back end's graphics state with no
# device: the drawing cases that every back end runs, and the steps' own rules. Natively the
# handle manager is linked in, having no native build of its own.
set(zk_software_draw_support ZkGraphicsFakeBackEnd.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND zk_software_draw_support ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkGraphicsSoftwareDrawTest SOURCES ZkGraphicsSoftwareDrawTest.cpp ${zk_software_draw_support} PURE)
# Software drawing through the public calls in a running library with the device declined:
# the public box cases and the scene at 32 and 16 bits against tests/fixtures/software.
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphicsSoftwarePublicTest SOURCES ZkGraphicsSoftwarePublicTest.cpp DISPLAY
               LIBS windowscodecs ole32 uuid)
  target_compile_definitions(ZkGraphicsSoftwarePublicTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
