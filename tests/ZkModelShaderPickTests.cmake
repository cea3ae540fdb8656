# The Direct3D 9 model shader pick against a recording fake of the device (pure: also runs
# natively). Included from tests/CMakeLists.txt after morvane_test is defined.
morvane_test(NAME ZkModelShaderPickTest SOURCES ZkModelShaderPickTest.cpp PURE)
