// The sound decoders' fixture files (tests/fixtures/SoundDecoders), read whole. The test
// target defines MORVANE_SOURCE_DIR; under Wine the file is reached through drive Z:.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadSoundFixture(const std::string& name) {
#ifdef _WIN32
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/tests/fixtures/SoundDecoders/" + name;
  for (char& c : path) c = c == '/' ? '\\' : c;
#else
  const std::string path = std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/SoundDecoders/" + name;
#endif
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return data;
  }
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}
