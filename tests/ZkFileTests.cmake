# The file layer: path analysis (pure), plain files, the file-access table and temporary
# files (Wine), and the archive folder layer over an archive packed at build time from
# fixtures/ZkaFolder.zkam, which the test lays out beside the same tree as plain files.
morvane_test(NAME ZkFilePathTest SOURCES ZkFilePathTest.cpp PURE)

if(MORVANE_WINDOWS)
  morvane_test(NAME ZkFileTest SOURCES ZkFileTest.cpp)
  zka_pack_fixture(Folder ZkaFolder.zkam)
  morvane_test(NAME ZkArchiveFolderTest SOURCES ZkArchiveFolderTest.cpp ${ZKA_FIXTURE_DIR}/Folder.cpp
               ${ZKA_FIXTURE_DIR}/FolderManifest.cpp)
  target_include_directories(ZkArchiveFolderTest PRIVATE ${CMAKE_SOURCE_DIR}/tools/zkapack)
endif()
