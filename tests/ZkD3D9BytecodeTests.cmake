# The build's Direct3D 9 bytecode tool (tools/d3d9_bytecode.py: the token reader, the pass
# that brings the model shaders' temporary registers down and the rewrite of weighted vertex
# shaders' palette reads), on small hand-made shaders run beside their rewritten form by the
# test's own interpreter, and the build step of tools/d3d9-model-shaders.py that packs them.
# Python only: the native build.
if(NOT MORVANE_WINDOWS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ZkD3D9BytecodeToolTest
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/d3d9_bytecode_test.py)
endif()
