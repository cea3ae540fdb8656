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

# The program's own exit code comes out of tools/wine-run even when the Wine server kills the
# program's Unix process as it leaves (strace holds that process's last system call).
if(MORVANE_WINDOWS)
  add_executable(ZkSlowExit tools/ZkSlowExit.cpp)
  target_compile_options(ZkSlowExit PRIVATE ${MORVANE_WARNINGS})
  add_test(NAME ZkWineRunExitCodeTest
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/wine-run-exit-code.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:ZkSlowExit>)
  set_tests_properties(ZkWineRunExitCodeTest PROPERTIES TIMEOUT 300)
endif()

# A crashing test program ends at once with a non-zero code and a line naming the crash and
# the test (tests/crash): it must not wait on Wine's crash dialog until the test's timeout.
if(MORVANE_WINDOWS)
  add_executable(ZkCrashProbe crash/ZkCrashProbe.cpp)
  target_compile_options(ZkCrashProbe PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(ZkCrashProbe PRIVATE GTest::gtest_main ZkCrashReport ZkCrashReportGTest)
  add_test(NAME ZkWineRunCrashTest
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/crash/wine-run-crash.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:ZkCrashProbe>)
  set_tests_properties(ZkWineRunCrashTest PROPERTIES TIMEOUT 600)
endif()

# tools/run-game without a display: screenshots of the game's window alone, none black, the
# game ended as a player ends it (the library's shut-down in Log.txt), and its X server and
# the Wine processes of its prefix gone afterwards. The script runs the game of build/win.
if(MORVANE_WINDOWS AND TARGET MorvaneGame AND CMAKE_BINARY_DIR STREQUAL "${CMAKE_SOURCE_DIR}/build/win")
  add_test(NAME ZkRunGameTest COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/run-game-check.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(ZkRunGameTest PROPERTIES TIMEOUT 600)
endif()

# tools/xvfb-start run by several scripts at once: a display number and a server of its own
# for each.
if(MORVANE_WINDOWS)
  add_test(NAME ZkXvfbStartTest COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/xvfb-start-check.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(ZkXvfbStartTest PROPERTIES TIMEOUT 300)
endif()
