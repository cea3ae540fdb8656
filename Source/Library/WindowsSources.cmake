# The Windows halves and every file that needs a Windows header.
set(MORVANE_WINDOWS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Main/ZkLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/ZkMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkSystemApiWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkThreadWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkHeapWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkCharWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkBaseFnWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkWinAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Main/Windows/ZkMainThreadCallInterim.cpp
)
