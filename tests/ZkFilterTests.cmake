# Graph filters and blends: the pixel loops of the software filters (worked values of each
# filter, the blur against its direct formula, the YUV triples, the blend targets) and the
# frame over software Graphs. Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkGraphFilterSoftTest SOURCES ZkGraphFilterSoftTest.cpp PURE)
set(zk_filter_handles "")
if(NOT MORVANE_WINDOWS)
  set(zk_filter_handles ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkGraphFilterTest SOURCES ZkGraphFilterTest.cpp ZkGraphicsFakeBackEnd.cpp ${zk_filter_handles} PURE)
# The mask screen on the software path (the handle manager linked natively as above).
morvane_test(NAME ZkMaskTest SOURCES ZkMaskTest.cpp ZkGraphicsFakeBackEnd.cpp ${zk_filter_handles} PURE)
# The filters on the device, compared with the software result (Windows only; a window and
# a device, so the display lock), on the library's first choice of back end (Direct3D 11),
# and the same program again with Direct3D 11 switched off in Wine (Direct3D 9).
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphFilterDeviceTest SOURCES ZkGraphFilterDeviceTest.cpp DISPLAY)
  # The PNG picture of the filter-and-draw cases is read from the source tree.
  target_compile_definitions(ZkGraphFilterDeviceTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ZkGraphFilterDeviceD3D9Test COMMAND ZkGraphFilterDeviceTest)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkGraphFilterDeviceD3D9Test)
  set_tests_properties(ZkGraphFilterDeviceD3D9Test PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/run/ZkGraphFilterDeviceD3D9Test
                       ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
# The mask screen drawn by the running library: boxes and sprites through a half mask, read
# back; one program per back end (Direct3D 11, Direct3D 9 with Direct3D 11 switched off in
# Wine, software drawing).
if(MORVANE_WINDOWS)
  foreach(backEnd "D3D11;2;ZkMaskDeviceTest" "D3D9;1;ZkMaskDeviceD3D9Test" "Software;0;ZkMaskDeviceSoftwareTest")
    list(GET backEnd 1 kind)
    list(GET backEnd 2 name)
    morvane_test(NAME ${name} SOURCES ZkMaskDeviceTest.cpp DISPLAY)
    target_compile_definitions(${name} PRIVATE ZK_MASK_TEST_BACK_END=${kind})
  endforeach()
  set_tests_properties(ZkMaskDeviceD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
