# The graphics core's tests. The pure ones also run natively; there the layers the core
# calls that have no native build (handle manager, window layer, back ends) are replaced by
# the null stand-ins of tests/host/HostGraphicsStubs.cpp.
morvane_test(NAME ZkGraphicsStateTest SOURCES ZkGraphicsStateTest.cpp PURE)
morvane_test(NAME ZkGraphicsDisplayTest SOURCES ZkGraphicsDisplayTest.cpp PURE)
morvane_test(NAME ZkGraphicsHwTest SOURCES ZkGraphicsHwTest.cpp PURE)
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphicsStartTest SOURCES ZkGraphicsStartTest.cpp DISPLAY)
endif()
# Graph handles, loading, transfer, restore and the 2D draws, over the recording back end
# of ZkGraphicsFakeBackEnd.cpp (native build); natively they also link the handle manager,
# which has no native build of its own.
set(ZK_GRAPHICS_GRAPH_TEST_SUPPORT ZkGraphicsFakeBackEnd.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND ZK_GRAPHICS_GRAPH_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkGraphicsGraphTest SOURCES ZkGraphicsGraphTest.cpp ${ZK_GRAPHICS_GRAPH_TEST_SUPPORT} PURE)
# It loads damaged files of the image loaders' fixtures (tests/fixtures/images) as Graphs.
target_compile_definitions(ZkGraphicsGraphTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
morvane_test(NAME ZkGraphicsDrawTest SOURCES ZkGraphicsDrawTest.cpp ${ZK_GRAPHICS_GRAPH_TEST_SUPPORT} PURE)
morvane_test(NAME ZkGraphicsD3D11DrawPureTest SOURCES ZkGraphicsD3D11DrawPureTest.cpp ${ZK_GRAPHICS_GRAPH_TEST_SUPPORT} PURE)
