// zkapack: writes and lists ZKA archives and emits embedded packed texts, with the
// library's own coders (host program; see ZkaWriter.h).
//
//   zkapack pack OUT.zka INPUT [options]    INPUT: a folder, or a manifest (see below)
//     --codepage N        932 (default), 65001, 1200, 1201, 936, 949, 950, 1252, 32764, 32766, 32767
//     --key TEXT          key string (default: the library's default key string)
//     --default-key TEXT  the default key string of the library that will read the archive
//     --not-scrambled     flag bit 0
//     --raw-header        flag bit 1 (header block neither LZ- nor Huffman-coded)
//     --huffman-kib N     Huffman only the first and last N KiB of large files (255: all)
//     --form F            stored, lz, huffman, lz+huffman, smallest (default for folders)
//     --file-times        take the files' times (default: a fixed time, for stable output)
//   zkapack list ARCHIVE [--key TEXT] [--default-key TEXT]
//       prints the tree with sizes, stored forms and the CRC-32 of each decoded file
//   zkapack text OUT NAME INPUT    writes `char NAME[]`: the embedded packed text of INPUT
//   zkapack array OUT NAME INPUT   writes INPUT as `const unsigned char NAME[]` and NAME_size
//   zkapack lz OUT INPUT | zkapack huffman OUT INPUT   one coder's output alone
//
// Manifest (UTF-8, one directive per line, '#' starts a comment):
//   codepage N | key TEXT | not-scrambled | raw-header | huffman-kib N
//   dir PATH
//   file PATH FORM SOURCE     PATH uses '/'; FORM as --form; SOURCE one of
//                             gen:SPEC (see ZkaContent.h), text:REST OF LINE,
//                             file:PATH (relative to the manifest), empty
// Options on the command line override the manifest's.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkChar.h"
#include "ZkaCodePages.h"
#include "ZkaContent.h"
#include "ZkaStdioFile.h"
#include "ZkaWriter.h"

namespace fs = std::filesystem;

namespace {

// 2024-01-01 00:00:00 UTC as a Windows file time: archives made twice are byte-identical.
constexpr uint64_t kFixedTime = 133485408000000000ull;

int Fail(const std::string& message) {
  std::fprintf(stderr, "zkapack: %s\n", message.c_str());
  return 1;
}

bool KnownCodePage(int codePage) {
  switch (codePage) {
    case 932: case 936: case 949: case 950: case 1252: case 32764:
    case 65001: case 1200: case 1201: case 32766: case 32767:
      return true;
    default:
      return false;
  }
}

// Text between the code pages, with the library's own conversion: what the packer writes
// for a name is what the library makes of the same name when it looks it up.
bool Convert(const std::string& in, int from, int to, bool exact, std::string* out) {
  const int32_t need = exact ? ConvertCodeStringExact(in.c_str(), -1, from, nullptr, 0, to)
                             : ConvertCodeString(in.c_str(), -1, from, nullptr, 0, to);
  const int32_t unit = GetCodeUnitSize(to);
  if (need < unit || unit <= 0) return false;
  std::string result(static_cast<size_t>(need), '\0');
  const int32_t n = exact ? ConvertCodeStringExact(in.c_str(), -1, from, result.data(), result.size(), to)
                          : ConvertCodeString(in.c_str(), -1, from, result.data(), result.size(), to);
  if (n != need) return false;
  result.resize(static_cast<size_t>(n - unit));
  *out = result;
  return true;
}

// A name with a character that the code page lacks is refused, never stored changed.
bool FromUtf8(const std::string& utf8, int codePage, std::string* out) {
  return KnownCodePage(codePage) && Convert(utf8, 65001, codePage, true, out);
}

bool ToUtf8(const std::string& text, int codePage, std::string* out) {
  if (!KnownCodePage(codePage)) return false;
  // The name as stored, terminated in its own unit size.
  std::string terminated = text;
  terminated.append(static_cast<size_t>(GetCodeUnitSize(codePage)), '\0');
  return Convert(terminated, codePage, 65001, false, out);
}

bool ParseForm(const std::string& s, zka::Form* form) {
  static const std::map<std::string, zka::Form> kForms = {{"stored", zka::Form::Stored},
                                                          {"lz", zka::Form::Lz},
                                                          {"huffman", zka::Form::Huffman},
                                                          {"lz+huffman", zka::Form::LzHuffman},
                                                          {"smallest", zka::Form::Smallest}};
  auto it = kForms.find(s);
  if (it == kForms.end()) return false;
  *form = it->second;
  return true;
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

struct PackSettings {
  zka::Options options;
  zka::Form form = zka::Form::Smallest;
  bool formSet = false;
  bool fileTimes = false;
};

// The child of `dir` named `name` (bytes in the code page), created when missing.
zka::Node* Child(zka::Node* dir, const std::string& name, bool directory) {
  for (auto& c : dir->children) {
    if (c.name == name) return &c;
  }
  zka::Node n;
  n.name = name;
  n.directory = directory;
  n.creationTime = n.accessTime = n.writeTime = kFixedTime;
  dir->children.push_back(n);
  return &dir->children.back();
}

bool AddPath(zka::Node* root, const std::string& utf8Path, int codePage, bool directory, zka::Node** out,
             std::string* error) {
  std::vector<std::string> parts;
  std::stringstream ss(utf8Path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty()) {
    *error = "empty path";
    return false;
  }
  zka::Node* node = root;
  for (size_t i = 0; i < parts.size(); i++) {
    std::string name;
    if (!FromUtf8(parts[i], codePage, &name)) {
      *error = "name not representable in code page " + std::to_string(codePage) + ": " + parts[i];
      return false;
    }
    const bool last = i + 1 == parts.size();
    node = Child(node, name, last ? directory : true);
    if (!last && !node->directory) {
      *error = "a file stands where a folder is needed: " + parts[i];
      return false;
    }
  }
  *out = node;
  return true;
}

// `codePage`, when not 0, replaces the manifest's code page before any name is stored.
bool ReadManifest(const fs::path& path, int codePage, PackSettings* settings, zka::Node* root, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path.string();
    return false;
  }
  // The options first (the code page decides how names are stored), then the entries.
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const auto& l : lines) {
    std::istringstream in(l);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    if (word == "codepage") {
      in >> settings->options.codePage;
    } else if (word == "key") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      settings->options.key = rest;
    } else if (word == "not-scrambled") {
      settings->options.scrambled = false;
    } else if (word == "raw-header") {
      settings->options.rawHeader = true;
    } else if (word == "huffman-kib") {
      in >> settings->options.huffmanKiB;
    }
  }
  if (codePage) settings->options.codePage = codePage;
  int number = 0;
  for (const auto& l : lines) {
    number++;
    std::istringstream in(l);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    const std::string where = path.filename().string() + ":" + std::to_string(number) + ": ";
    if (word == "dir") {
      std::string p;
      in >> p;
      zka::Node* node = nullptr;
      if (!AddPath(root, p, settings->options.codePage, true, &node, error)) {
        *error = where + *error;
        return false;
      }
    } else if (word == "file") {
      std::string p, formText, source;
      in >> p >> formText;
      std::getline(in, source);
      source.erase(0, source.find_first_not_of(' '));
      zka::Node* node = nullptr;
      if (!AddPath(root, p, settings->options.codePage, false, &node, error)) {
        *error = where + *error;
        return false;
      }
      if (!ParseForm(formText, &node->form)) {
        *error = where + "unknown form " + formText;
        return false;
      }
      if (source.rfind("gen:", 0) == 0) {
        if (!zka::GenerateContent(source.substr(4), &node->data)) {
          *error = where + "bad generator " + source;
          return false;
        }
      } else if (source.rfind("text:", 0) == 0) {
        node->data.assign(source.begin() + 5, source.end());
      } else if (source.rfind("file:", 0) == 0) {
        if (!ReadFile(path.parent_path() / source.substr(5), &node->data)) {
          *error = where + "cannot read " + source.substr(5);
          return false;
        }
      } else if (source != "empty") {
        *error = where + "unknown source " + source;
        return false;
      }
    } else if (word != "codepage" && word != "key" && word != "not-scrambled" && word != "raw-header" &&
               word != "huffman-kib") {
      *error = where + "unknown directive " + word;
      return false;
    }
  }
  return true;
}

uint64_t FileTimeOf(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return kFixedTime;
  const int64_t unix100ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
  return static_cast<uint64_t>(unix100ns + 116444736000000000ll);
}

bool ReadFolder(const fs::path& dir, const PackSettings& settings, zka::Node* node, std::string* error) {
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e);
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    std::string name;
    if (!FromUtf8(e.path().filename().string(), settings.options.codePage, &name)) {
      *error = "name not representable in the code page: " + e.path().string();
      return false;
    }
    zka::Node* child = Child(node, name, e.is_directory());
    if (settings.fileTimes) child->creationTime = child->accessTime = child->writeTime = FileTimeOf(e.path());
    if (e.is_directory()) {
      if (!ReadFolder(e.path(), settings, child, error)) return false;
    } else {
      child->form = settings.form;
      if (!ReadFile(e.path(), &child->data)) {
        *error = "cannot read " + e.path().string();
        return false;
      }
    }
  }
  return true;
}

void ApplyForm(zka::Node* node, zka::Form form) {
  for (auto& c : node->children) {
    if (c.directory) {
      ApplyForm(&c, form);
    } else {
      c.form = form;
    }
  }
}

int Pack(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail("pack: OUT and INPUT are needed");
  const fs::path out = args[0];
  const fs::path input = args[1];
  PackSettings cli;
  bool codePageSet = false, keySet = false, notScrambled = false, raw = false, kibSet = false;
  for (size_t i = 2; i < args.size(); i++) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--codepage" && value(&v)) {
      cli.options.codePage = std::atoi(v.c_str());
      codePageSet = true;
    } else if (a == "--key" && value(&v)) {
      cli.options.key = v;
      keySet = true;
    } else if (a == "--default-key" && value(&v)) {
      if (ZKA_SetDefaultKeyString(v.c_str()) != 0) return Fail("the default key string needs 4 to 63 characters");
    } else if (a == "--not-scrambled") {
      notScrambled = true;
    } else if (a == "--raw-header") {
      raw = true;
    } else if (a == "--huffman-kib" && value(&v)) {
      cli.options.huffmanKiB = std::atoi(v.c_str());
      kibSet = true;
    } else if (a == "--form" && value(&v)) {
      if (!ParseForm(v, &cli.form)) return Fail("unknown form " + v);
      cli.formSet = true;
    } else if (a == "--file-times") {
      cli.fileTimes = true;
    } else {
      return Fail("unknown option " + a);
    }
  }
  if (!KnownCodePage(cli.options.codePage)) return Fail("unsupported code page");

  PackSettings settings = cli;
  zka::Node root;
  root.directory = true;
  std::string error;
  if (fs::is_directory(input)) {
    if (!ReadFolder(input, settings, &root, &error)) return Fail(error);
  } else {
    settings = PackSettings();
    if (!ReadManifest(input, codePageSet ? cli.options.codePage : 0, &settings, &root, &error)) return Fail(error);
    if (cli.formSet) ApplyForm(&root, cli.form);
  }
  if (keySet) settings.options.key = cli.options.key;
  if (notScrambled) settings.options.scrambled = false;
  if (raw) settings.options.rawHeader = true;
  if (kibSet) settings.options.huffmanKiB = cli.options.huffmanKiB;

  zka::Result r = zka::WriteArchive(root, settings.options);
  if (!r.error.empty()) return Fail(r.error);
  if (!WriteFile(out, r.bytes.data(), r.bytes.size())) return Fail("cannot write " + out.string());
  return 0;
}

std::u16string WidePath(const std::string& utf8) {
  std::string utf16;
  Convert(utf8, 65001, 1200, false, &utf16);
  std::u16string w;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    w.push_back(static_cast<char16_t>(static_cast<uint8_t>(utf16[i]) | (static_cast<uint8_t>(utf16[i + 1]) << 8)));
  }
  return w;
}

void ListDir(ZKAArchive* a, const uint8_t* dir, const std::string& pathInCodePage, int depth) {
  const ZKADirEntry d = ZKA_LoadDirEntry(dir);
  const std::string separator = zka::AsciiName("\\", a->codePage);
  for (uint64_t i = 0; i < d.entryCount; i++) {
    const ZKAFileEntry e = ZKA_LoadFileEntry(a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry));
    const uint8_t* nameEntry = a->headerBlock + e.nameOffset;
    const uint64_t units = static_cast<uint64_t>(nameEntry[0] | (nameEntry[1] << 8));
    const uint8_t* stored = nameEntry + ZKA_NAME_HEAD + units * 4;
    std::string raw;
    const int unit = ZKA_CodeUnitSize(a->codePage);
    for (const uint8_t* p = stored;; p += unit) {
      bool zero = true;
      for (int k = 0; k < unit; k++) zero = zero && p[k] == 0;
      if (zero) break;
      raw.append(reinterpret_cast<const char*>(p), static_cast<size_t>(unit));
    }
    std::string shown;
    if (!ToUtf8(raw, a->codePage, &shown)) shown = "?";
    const std::string path = pathInCodePage.empty() ? raw : pathInCodePage + separator + raw;
    std::printf("%*s", depth * 2, "");
    if (e.attributes & ZKA_ATTRIBUTE_DIRECTORY) {
      std::printf("%s/\n", shown.c_str());
      ListDir(a, a->dirTable + e.dataOffset, path, depth + 1);
      continue;
    }
    std::printf("%s  size %llu", shown.c_str(), static_cast<unsigned long long>(e.size));
    if (e.lzSize != ZKA_NOT_CODED) std::printf("  lz %llu", static_cast<unsigned long long>(e.lzSize));
    if (e.huffmanSize != ZKA_NOT_CODED) std::printf("  huffman %llu", static_cast<unsigned long long>(e.huffmanSize));
    std::vector<uint8_t> text(path.begin(), path.end());
    text.resize(text.size() + 4, 0);
    ZKAFileStream s;
    if (ZKAFileStream_Open(&s, a, text.data(), 0) != 0) {
      std::printf("  UNREADABLE\n");
      continue;
    }
    std::vector<uint8_t> content(static_cast<size_t>(e.size));
    uint64_t got = 0;
    while (got < e.size) {
      int32_t n = ZKAFileStream_Read(&s, content.data() + got, e.size - got);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    ZKAFileStream_Close(&s);
    if (got != e.size) {
      std::printf("  SHORT\n");
    } else {
      std::printf("  crc %08x\n", ComputeCRC32(content.data(), content.size()));
    }
  }
}

int List(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("list: ARCHIVE is needed");
  std::string key;
  bool keySet = false;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--key") {
      key = args[i + 1];
      keySet = true;
    } else if (args[i] == "--default-key") {
      if (ZKA_SetDefaultKeyString(args[i + 1].c_str()) != 0) return Fail("bad default key string");
    } else {
      return Fail("unknown option " + args[i]);
    }
  }
  ZKA_SetPlainFileOps(ZkaStdioFileOps());
  ZKAArchive a;
  ZKA_InitRecord(&a);
  const std::u16string path = WidePath(args[0]);
  if (ZKA_OpenLoadToMemory(&a, reinterpret_cast<const ZkWChar*>(path.c_str()), keySet ? key.c_str() : nullptr, 0) !=
      0) {
    return Fail("cannot open " + args[0] + " as a ZKA archive");
  }
  std::printf("code page %d, flags 0x%x, Huffman KiB %d, index %u bytes\n", a.codePage, a.header.flags,
              a.header.huffmanKiB, a.header.headerBlockSize);
  ListDir(&a, a.dirTable, "", 0);
  ZKA_Close(&a);
  return 0;
}

bool WriteSource(const fs::path& out, const std::string& text) {
  return WriteFile(out, text.data(), text.size());
}

int EmitText(const std::vector<std::string>& args) {
  if (args.size() != 3) return Fail("text: OUT NAME INPUT are needed");
  std::vector<uint8_t> input;
  if (!ReadFile(args[2], &input)) return Fail("cannot read " + args[2]);
  std::vector<uint8_t> work(LZ_WORK_SIZE);
  std::vector<uint8_t> packed(static_cast<size_t>(LZ_PackBound(input.size())));
  int64_t n = LZ_Pack(input.data(), input.size(), packed.data(), work.data());
  if (n < 0) return Fail("input too large");
  std::string text(static_cast<size_t>(Base64TextLength(static_cast<uint64_t>(n))) + 1, '\0');
  BinaryToBase64Text(packed.data(), static_cast<uint64_t>(n), text.data());
  text.pop_back();
  // Numbers rather than one string literal: some compilers limit literal lengths.
  std::string s = "// Generated by tools/zkapack from " + fs::path(args[2]).filename().string() +
                  "; do not edit.\n// Embedded packed text: base64 of the LZ-packed bytes behind a 6-character size.\n"
                  "char " + args[1] + "[] = {\n";
  for (size_t i = 0; i < text.size(); i++) {
    s += std::to_string(static_cast<unsigned char>(text[i])) + ",";
    if (i % 24 == 23) s += "\n";
  }
  s += "0};\n";
  if (!WriteSource(args[0], s)) return Fail("cannot write " + args[0]);
  return 0;
}

int EmitArray(const std::vector<std::string>& args) {
  if (args.size() != 3) return Fail("array: OUT NAME INPUT are needed");
  std::vector<uint8_t> input;
  if (!ReadFile(args[2], &input)) return Fail("cannot read " + args[2]);
  std::string s = "// Generated by tools/zkapack from " + fs::path(args[2]).filename().string() +
                  "; do not edit.\n#include <cstddef>\nextern const unsigned char " + args[1] +
                  "[];\nextern const size_t " + args[1] + "_size;\nconst unsigned char " + args[1] + "[] = {\n";
  for (size_t i = 0; i < input.size(); i++) {
    s += std::to_string(input[i]) + ",";
    if (i % 24 == 23) s += "\n";
  }
  s += "0};\nconst size_t " + args[1] + "_size = " + std::to_string(input.size()) + ";\n";
  if (!WriteSource(args[0], s)) return Fail("cannot write " + args[0]);
  return 0;
}

int EmitCoded(const std::vector<std::string>& args, bool lz) {
  if (args.size() != 2) return Fail("OUT INPUT are needed");
  std::vector<uint8_t> input;
  if (!ReadFile(args[1], &input)) return Fail("cannot read " + args[1]);
  std::vector<uint8_t> out;
  if (lz) {
    std::vector<uint8_t> work(LZ_WORK_SIZE);
    out.resize(static_cast<size_t>(LZ_PackBound(input.size())));
    int64_t n = LZ_Pack(input.data(), input.size(), out.data(), work.data());
    if (n < 0) return Fail("input too large");
    out.resize(static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(Huffman_PackBound(input.size())));
    out.resize(static_cast<size_t>(Huffman_Pack(input.data(), input.size(), out.data())));
  }
  if (!WriteFile(args[0], out.data(), out.size())) return Fail("cannot write " + args[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zkapack pack|list|text|array ... (see the head of zkapack.cpp)\n");
    return 2;
  }
  zka::UseHostCodePages();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "pack") return Pack(args);
  if (command == "list") return List(args);
  if (command == "text") return EmitText(args);
  if (command == "array") return EmitArray(args);
  if (command == "lz") return EmitCoded(args, true);
  if (command == "huffman") return EmitCoded(args, false);
  return Fail("unknown command " + command);
}
