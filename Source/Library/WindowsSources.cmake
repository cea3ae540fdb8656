# The Windows halves and every file that needs a Windows header.
set(MORVANE_WINDOWS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Main/ZkLog.cpp
)
