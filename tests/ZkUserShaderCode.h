// The compiled test shaders that the build writes into ZK_USER_SHADER_DIR, read as bytes by
// the programs that hand them to the library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The bytes of `<name>.bin`, empty when the file cannot be read.
inline std::vector<uint8_t> ShaderCode(const char* name) {
  std::string path = std::string("Z:") + ZK_USER_SHADER_DIR + "/" + name + ".bin";
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::vector<uint8_t> code;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) code.insert(code.end(), buffer, buffer + got);
    std::fclose(file);
  }
  return code;
}
