// ZkaContent: deterministic file contents named by a short text, shared by the packer's
// manifests and the tests that check what the packer wrote.
//   text:SIZE:SEED    words and spaces (compresses well)
//   random:SIZE:SEED  bytes of a 32-bit LCG (does not compress)
//   run:SIZE:BYTE     one byte value repeated
//   ramp:SIZE         bytes 0, 1, 2, ... 255, 0, 1, ...
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zka {

inline bool GenerateContent(const std::string& spec, std::vector<uint8_t>* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = spec.find(':', start);
    parts.push_back(spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2) return false;
  const uint64_t size = std::strtoull(parts[1].c_str(), nullptr, 10);
  const uint32_t arg = parts.size() > 2 ? static_cast<uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 10)) : 0;
  out->clear();
  out->reserve(static_cast<size_t>(size));
  uint32_t x = arg * 2654435761u + 12345u;
  auto next = [&x]() {
    x = x * 1664525u + 1013904223u;
    return x >> 24;
  };
  if (parts[0] == "text") {
    static const char* const kWords[] = {"stage", "boss",  "shot",  "enemy", "player", "bomb", "score",
                                         "life",  "power", "graze", "spell", "card",   "the",  "of",
                                         "a",     "to",    "and",   "Pictures"};
    while (out->size() < size) {
      const char* w = kWords[next() % (sizeof kWords / sizeof kWords[0])];
      for (const char* p = w; *p && out->size() < size; p++) out->push_back(static_cast<uint8_t>(*p));
      if (out->size() < size) out->push_back(next() % 11 == 0 ? '\n' : ' ');
    }
  } else if (parts[0] == "random") {
    while (out->size() < size) out->push_back(static_cast<uint8_t>(next()));
  } else if (parts[0] == "run") {
    out->assign(static_cast<size_t>(size), static_cast<uint8_t>(arg));
  } else if (parts[0] == "ramp") {
    for (uint64_t i = 0; i < size; i++) out->push_back(static_cast<uint8_t>(i));
  } else {
    return false;
  }
  return true;
}

}  // namespace zka
