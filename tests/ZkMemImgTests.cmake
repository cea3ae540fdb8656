# Software images: transfers, the plain blit (its frame, the worked pixel values of every
# blend mode, the kernels against a reference model, and Graphs drawn through it by the
# graphics core) and the SoftImage handle type.
# Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkMemImgTransferTest SOURCES ZkMemImgTransferTest.cpp PURE)
morvane_test(NAME ZkMemImgBlitTest SOURCES ZkMemImgBlitTest.cpp ZkMemImgBlitCasesTest.cpp ZkMemImgBlitModel.cpp
             ZkMemImgBlitModelTest.cpp PURE)
# The vector forms of every software loop against the scalar loops, on exhaustive sweeps, and
# the forms each vector level runs.
# Optimised (with the sanitizers on natively), as are the loops it calls: its lane checks run
# through whole 16- and 24-bit ranges.
morvane_test(NAME ZkMemImgVectorTest SOURCES ZkMemImgVectorTest.cpp ZkMemImgVectorLevelTest.cpp PURE)
set_source_files_properties(ZkMemImgVectorTest.cpp PROPERTIES COMPILE_OPTIONS -O2)
# The handle manager has no native build of its own: the graphics core's native test links
# it with the stand-ins of ZkGraphicsFakeBackEnd.cpp; the SoftImage test runs under Wine.
set(zk_memimg_handles "")
if(NOT MORVANE_WINDOWS)
  set(zk_memimg_handles ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkGraphicsSoftwareBlitTest SOURCES ZkGraphicsSoftwareBlitTest.cpp ZkGraphicsFakeBackEnd.cpp
             ${zk_memimg_handles} PURE)
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkSoftImageTest SOURCES ZkSoftImageTest.cpp)
endif()
