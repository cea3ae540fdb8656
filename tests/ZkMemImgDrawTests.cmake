# Software transformed blits, shapes and the triangle rasteriser: the worked pixel values of
# the image draws and the shapes, each draw's geometry, the kernels of every family against
# the reference model, and the graphics core's drawing in software.
# Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkMemImgDrawTest SOURCES ZkMemImgImageCasesTest.cpp ZkMemImgImageModelTest.cpp ZkMemImgGeometryTest.cpp
             ZkMemImgShapeTest.cpp ZkMemImgBlitModel.cpp
             PURE)
