# The Direct3D 9 back end's tests. The pure ones (tables, rules, the state cache, the draw
# preparation and the shapes against a recording fake of the device) also run natively; the
# device tests drive Direct3D 9 under Wine.
# Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkGraphicsD3D9PureTest SOURCES ZkGraphicsD3D9PureTest.cpp PURE)
morvane_test(NAME ZkGraphicsD3D9StateTest SOURCES ZkGraphicsD3D9StateTest.cpp PURE)
morvane_test(NAME ZkGraphicsD3D9GraphPureTest SOURCES ZkGraphicsD3D9GraphPureTest.cpp PURE)
if(MORVANE_WINDOWS)
  morvane_test(NAME ZkGraphicsD3D9CallTest SOURCES ZkGraphicsD3D9CallTest.cpp DISPLAY)
  morvane_test(NAME ZkGraphicsD3D9DeviceTest SOURCES ZkGraphicsD3D9DeviceTest.cpp DISPLAY)
  morvane_test(NAME ZkGraphicsD3D9DrawTest SOURCES ZkGraphicsD3D9DrawTest.cpp DISPLAY)
  # The library's own start with Direct3D 11 switched off in Wine (tools/wine-run appends
  # MORVANE_WINE_DLL_OVERRIDES to the DLL overrides), so that the choice reaches Direct3D 9.
  morvane_test(NAME ZkGraphicsD3D9StartTest SOURCES ZkGraphicsD3D9StartTest.cpp DISPLAY)
  set_tests_properties(ZkGraphicsD3D9StartTest PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
  # The public drawing cases shared with Direct3D 11, with Direct3D 11 switched off.
  morvane_test(NAME ZkGraphicsD3D9DrawPublicTest SOURCES ZkGraphicsD3D9DrawPublicTest.cpp DISPLAY)
  target_compile_definitions(ZkGraphicsD3D9DrawPublicTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_tests_properties(ZkGraphicsD3D9DrawPublicTest PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
