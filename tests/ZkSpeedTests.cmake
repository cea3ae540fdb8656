# The fast paths of the decoders and converters against their plain forms: made-up and cut
# input, sizes around every switch between loops; results must agree byte for byte.
morvane_test(NAME ZkArchiveDecodeTest SOURCES ZkArchiveDecodeTest.cpp PURE)
morvane_test(NAME ZkCharAsciiRunTest SOURCES ZkCharAsciiRunTest.cpp PURE)
# The allocation path's locks: the traced lock's copy of its locker's name, a heap's own lock.
morvane_test(NAME ZkMemoryLockTest SOURCES ZkMemoryLockTest.cpp PURE)

if(MORVANE_WINDOWS)
  # A benchmark program, not a test: the ceiling of the sprite workload on Direct3D 11
  # without the library (one vertex buffer, one draw call), beside ZkGraphicsD3D11DrawBench
  # and the SDL2 peer; tools/sprite-bench runs the three in turns.
  set(ceiling_shaders "")
  foreach(shader VS:VSMain:vs_4_0 PSTexture:PSTexture:ps_4_0 PSColour:PSColour:ps_4_0
                 PSTextureTest:PSTextureTest:ps_4_0 PSColourTest:PSColourTest:ps_4_0)
    string(REPLACE ":" ";" parts ${shader})
    list(GET parts 0 suffix)
    list(GET parts 1 entry)
    list(GET parts 2 profile)
    morvane_compile_shader(OUTPUT bench/ZkD3D11Ceiling${suffix}.dxbc SOURCE bench/ZkD3D11Ceiling.hlsl
                           ENTRY ${entry} PROFILE ${profile})
    list(APPEND ceiling_shaders ${CMAKE_CURRENT_BINARY_DIR}/bench/ZkD3D11Ceiling${suffix}.dxbc)
  endforeach()
  add_custom_target(ZkD3D11CeilingShaders DEPENDS ${ceiling_shaders})
  add_executable(ZkD3D11CeilingBench bench/ZkD3D11CeilingBench.cpp)
  target_compile_options(ZkD3D11CeilingBench PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(ZkD3D11CeilingBench PRIVATE d3d11)
  target_compile_definitions(ZkD3D11CeilingBench PRIVATE MORVANE_SHADER_DIR="${CMAKE_CURRENT_BINARY_DIR}/bench"
                             MORVANE_LIBRARY_SHADER_DIR="${PROJECT_BINARY_DIR}/Source/Library/Shaders/bin")
  add_dependencies(ZkD3D11CeilingBench ZkD3D11CeilingShaders)
endif()
