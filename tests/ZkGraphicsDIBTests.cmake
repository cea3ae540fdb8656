# Windows bitmaps (DIBs and DIB sections) as Graph sources, on the running library: one
# program per back end (Direct3D 11, software drawing). Windows only: GDI makes the sections.
if(MORVANE_WINDOWS)
  foreach(backEnd "2;ZkGraphicsDIBSourceTest" "0;ZkGraphicsDIBSourceSoftwareTest")
    list(GET backEnd 0 kind)
    list(GET backEnd 1 name)
    morvane_test(NAME ${name} SOURCES ZkGraphicsDIBSourceTest.cpp DISPLAY LIBS gdi32)
    target_compile_definitions(${name} PRIVATE ZK_DIB_TEST_BACK_END=${kind})
  endforeach()
endif()
