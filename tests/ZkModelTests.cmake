# The model and Live2D layers' tests. Models come from the test-only maker
# (ZkModelTestBuilder), the back ends' model halves from a recording stand-in
# (ZkModelFakeBackEnd). Natively the tests also link the handle manager, which has no native
# build of its own.
set(ZK_MODEL_TEST_SUPPORT ZkModelTestBuilder.cpp ZkModelFakeBackEnd.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND ZK_MODEL_TEST_SUPPORT ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkModelTest SOURCES ZkModelTest.cpp ${ZK_MODEL_TEST_SUPPORT} PURE)
