# Files that compute without the operating system. They include no Windows header and
# build both in the Windows product and in the native sanitizer build.
set(MORVANE_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Main/ZkRandom.cpp
)
