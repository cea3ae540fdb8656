# The graphics core's tests. The pure ones also run natively; there the layers the core
# calls that have no native build (handle manager, window layer, back ends) are replaced by
# the null stand-ins of ZkGraphicsHostStubs.cpp.
set(ZK_GRAPHICS_HOST_STUBS "")
if(NOT MORVANE_WINDOWS)
  set(ZK_GRAPHICS_HOST_STUBS ZkGraphicsHostStubs.cpp)
endif()
morvane_test(NAME ZkGraphicsStateTest SOURCES ZkGraphicsStateTest.cpp ${ZK_GRAPHICS_HOST_STUBS} PURE)
morvane_test(NAME ZkGraphicsDisplayTest SOURCES ZkGraphicsDisplayTest.cpp ${ZK_GRAPHICS_HOST_STUBS} PURE)
morvane_test(NAME ZkGraphicsHwTest SOURCES ZkGraphicsHwTest.cpp ${ZK_GRAPHICS_HOST_STUBS} PURE)
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphicsStartTest SOURCES ZkGraphicsStartTest.cpp DISPLAY)
endif()
