# tools/wine-run itself: its output ends with its program, even when the program has handed
# its stderr to a process that outlives it.
if(MORVANE_WINDOWS)
  add_executable(ZkStderrKeeper tools/ZkStderrKeeper.cpp)
  target_compile_options(ZkStderrKeeper PRIVATE ${MORVANE_WARNINGS})
  add_test(NAME ZkWineRunStderrTest
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-run-stderr.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:ZkStderrKeeper>)
  set_tests_properties(ZkWineRunStderrTest PROPERTIES TIMEOUT 300)
endif()
