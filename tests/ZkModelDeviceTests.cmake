# Model drawing on the devices: the device-free rules of both back ends' model halves.
morvane_test(NAME ZkModelDeviceMathTest SOURCES ZkModelDeviceMathTest.cpp PURE)
if(MORVANE_WINDOWS)
  # Models drawn by the running library on Direct3D 11, read back as pixels.
  morvane_test(NAME ZkModelDrawDeviceTest SOURCES ZkModelDrawDeviceTest.cpp ZkModelTestBuilder.cpp
               ZkModelFakeBackEnd.cpp DISPLAY)
endif()
