// ZkaWriter: writes ZKA archives in memory with the library's own coders, scrambler and
// search-name rules (shared sources), so that whatever it writes, the library reads.
// Used by the zkapack tool and by the archive tests. Deterministic: the same tree and
// options give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zka {

enum class Form { Stored, Lz, Huffman, LzHuffman, Smallest };

struct Node {
  std::string name;  // bytes in the archive's code page (no terminator)
  bool directory = false;
  std::vector<uint8_t> data;
  Form form = Form::Stored;
  uint64_t attributes = 0;  // 0: 0x20 for a file, 0x10 for a directory
  uint64_t creationTime = 0;
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  std::vector<Node> children;
};

struct Options {
  int codePage = 932;
  bool scrambled = true;   // flag bit 0 clear
  bool rawHeader = false;  // flag bit 1: header block stored without Huffman and LZ
  int huffmanKiB = 255;    // N
  std::optional<std::string> key;  // absent: the default key string in force
};

// Where each file ended up, for tests and the lister.
struct Placed {
  std::string path;  // names joined with '\', in the code page
  uint64_t size = 0;
  uint64_t lzSize = 0;
  uint64_t huffmanSize = 0;
  uint64_t storedOffset = 0;  // in the archive
  uint64_t storedLength = 0;
};

struct Result {
  std::vector<uint8_t> bytes;
  std::vector<Placed> files;
  std::string error;  // non-empty when the tree cannot be written
};

Result WriteArchive(const Node& root, const Options& options);

// An ASCII text in the code page's units (for names of tests and tools).
std::string AsciiName(const std::string& ascii, int codePage);

}  // namespace zka
