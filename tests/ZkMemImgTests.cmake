# Software images: transfers, the plain blit (its frame, the worked pixel values of every
# blend mode, and the kernels against a reference model) and the SoftImage handle type.
# Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkMemImgTransferTest SOURCES ZkMemImgTransferTest.cpp PURE)
morvane_test(NAME ZkMemImgBlitTest SOURCES ZkMemImgBlitTest.cpp ZkMemImgBlitCasesTest.cpp ZkMemImgBlitModel.cpp
             ZkMemImgBlitModelTest.cpp PURE)
if(MORVANE_WINDOWS)
  # The handle manager has no native build.
  morvane_test(NAME ZkSoftImageTest SOURCES ZkSoftImageTest.cpp)
endif()
