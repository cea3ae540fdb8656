# Model drawing on the devices: the device-free rules of both back ends' model halves.
morvane_test(NAME ZkModelDeviceMathTest SOURCES ZkModelDeviceMathTest.cpp PURE)
if(MORVANE_WINDOWS)
  # Models drawn by the running library, read back as pixels: one table, run on Direct3D 11
  # and on Direct3D 9 (with Direct3D 11 switched off in Wine).
  foreach(device D3D11 D3D9)
    set(name ZkModelDrawDevice${device}Test)
    morvane_test(NAME ${name} SOURCES ZkModelDrawDeviceTest.cpp ZkModelTestBuilder.cpp ZkModelFakeBackEnd.cpp DISPLAY)
    target_compile_definitions(${name} PRIVATE ZK_MODEL_TEST_BACK_END=kBackEnd${device})
  endforeach()
  set_tests_properties(ZkModelDrawDeviceD3D9Test PROPERTIES ENVIRONMENT "MORVANE_WINE_DLL_OVERRIDES=d3d11=")
endif()
