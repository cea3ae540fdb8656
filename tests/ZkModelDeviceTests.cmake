# Model drawing on the devices: the device-free rules of both back ends' model halves.
morvane_test(NAME ZkModelDeviceMathTest SOURCES ZkModelDeviceMathTest.cpp PURE)
