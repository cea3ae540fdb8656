# The font tests. The pure ones also run natively; there the Windows font back end and the
# layers without a native build are the stand-ins of tests/host/HostFontStubs.cpp and
# HostGraphicsStubs.cpp.
morvane_test(NAME ZkFontCacheTest SOURCES ZkFontCacheTest.cpp PURE)
morvane_test(NAME ZkFontConvertTest SOURCES ZkFontConvertTest.cpp PURE)
morvane_test(NAME ZkFontLayoutTest SOURCES ZkFontLayoutTest.cpp PURE)
# Font data files loaded through the public call and drawn in software on the graphics
# core's screen image (natively with the handle manager linked in, which has no native
# build of its own).
set(zk_font_data_support ZkGraphicsFakeBackEnd.cpp)
if(NOT MORVANE_WINDOWS)
  list(APPEND zk_font_data_support ${CMAKE_SOURCE_DIR}/Source/Library/Main/ZkHandle.cpp)
endif()
morvane_test(NAME ZkFontDataTest SOURCES ZkFontDataTest.cpp ${zk_font_data_support} PURE)
if(MORVANE_WINDOWS)
  # GDI fonts under Wine, without a graphics device.
  morvane_test(NAME ZkFontTest SOURCES ZkFontTest.cpp)
  # Text drawn on the Direct3D 11 device and read back.
  morvane_test(NAME ZkFontDrawTest SOURCES ZkFontDrawTest.cpp DISPLAY)
endif()

if(NOT MORVANE_WINDOWS)
  # A short, reproducible run of the font data files' fuzzer (tests/native/ZkFontDataFuzz.cpp,
  # built by the native programs' project of ZkImageTests.cmake): files loaded to a font
  # handle and drawn, from the seeds of tools/reader-fuzz-seeds.py.
  morvane_fuzz_short(NAME ZkFontDataFuzzShort FUZZER ${CMAKE_CURRENT_BINARY_DIR}/native/ZkFontDataFuzz
                     SEEDS ${MORVANE_READER_SEEDS}/font SCRATCH FontData RUNS 800 MAX_LEN 16384)
endif()
