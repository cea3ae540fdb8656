# Compiling HLSL at build time with morvane-hlslc (built by tools/deps-shaderc.sh).
#
# MORVANE_HLSLC holds the compiler's absolute path; the top-level CMakeLists sets it
# from the script's output. The compiler is a host program, so it runs directly,
# never through the cross-compiling emulator.
#
# morvane_compile_shader(OUTPUT <file> SOURCE <hlsl> ENTRY <name> PROFILE <profile>
#                        [DEFINES A=1 B ...])
#   Adds a custom command producing <file> (relative paths: under the current binary
#   folder) from <hlsl> (relative paths: under the current source folder). DEFINES
#   become preprocessor macros (a bare NAME is defined as 1). The command reruns when
#   the source, the compiler or any .hlsli file beside the source changes. Compiled shaders
#   are kept in a cache outside the checkout (tools/hlslc-cached), keyed by all of these.
#   Attach OUTPUT to a target (for example through add_custom_target or the sources
#   of a target that embeds it) so that it gets built.

function(morvane_compile_shader)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;SOURCE;ENTRY;PROFILE" "DEFINES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "morvane_compile_shader: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required OUTPUT SOURCE ENTRY PROFILE)
    if(NOT arg_${required})
      message(FATAL_ERROR "morvane_compile_shader: ${required} is required")
    endif()
  endforeach()
  if(NOT MORVANE_HLSLC)
    message(FATAL_ERROR "morvane_compile_shader: MORVANE_HLSLC is not set (tools/deps-shaderc.sh prints the compiler's path)")
  endif()

  cmake_path(ABSOLUTE_PATH arg_SOURCE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE source)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
             OUTPUT_VARIABLE output)
  cmake_path(GET source PARENT_PATH source_dir)
  cmake_path(GET output PARENT_PATH output_dir)

  # Headers beside the source; a new one makes CMake look again at the next build.
  file(GLOB headers CONFIGURE_DEPENDS "${source_dir}/*.hlsli")

  set(defines "")
  foreach(define IN LISTS arg_DEFINES)
    list(APPEND defines "-D${define}")
  endforeach()

  cmake_path(GET source FILENAME source_name)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND "${PROJECT_SOURCE_DIR}/tools/hlslc-cached" "${MORVANE_HLSLC}" "${source}" "${arg_ENTRY}"
            "${arg_PROFILE}" "${output}" ${defines}
    DEPENDS "${source}" "${MORVANE_HLSLC}" ${headers} "${PROJECT_SOURCE_DIR}/tools/hlslc-cached"
    COMMENT "Compiling shader ${source_name}:${arg_ENTRY} (${arg_PROFILE})"
    VERBATIM)
endfunction()
