// Archives and an embedded packed text made at build time by tools/zkapack from the
// manifests in tests/fixtures: everything a manifest lists reads back from the archive,
// searches list the manifest's names, and the embedded text unpacks into an in-memory
// archive whose items are read in place.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkMemory.h"
#include "ZkaContent.h"
#include "ZkaStdioFile.h"
#include "ZkaTestPlatform.h"

extern const unsigned char kZka_Tree[];
extern const size_t kZka_Tree_size;
extern const unsigned char kZka_TreeUtf16[];
extern const size_t kZka_TreeUtf16_size;
extern const unsigned char kZkam_Tree[];
extern const size_t kZkam_Tree_size;
// Not const, unlike the arrays above: UnpackEmbeddedText decodes this text where it lies.
extern char kZkaText_Embedded[];

namespace {

using Bytes = std::vector<uint8_t>;

struct Listed {
  std::string path;  // '\' separators
  // Stays empty when the source starts with neither "gen:" nor "text:".
  Bytes data;
};

// The files of the manifest with the contents their sources name.
std::vector<Listed> ManifestFiles() {
  // The size is passed explicitly, so the manifest bytes need no terminating zero.
  std::istringstream in(std::string(reinterpret_cast<const char*>(kZkam_Tree), kZkam_Tree_size));
  std::vector<Listed> files;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, path, form, source;
    // Blank lines and lines of other kinds are skipped; only "file" lines give an entry.
    if (!(words >> word) || word != "file") continue;
    words >> path >> form;
    // Takes the rest of the line rather than one word, so a text source may contain spaces; the
    // blanks before it are then cut off.
    std::getline(words, source);
    source.erase(0, source.find_first_not_of(' '));
    Listed f;
    for (char& c : path) c = c == '/' ? '\\' : c;
    f.path = path;
    if (source.rfind("gen:", 0) == 0) {
      EXPECT_TRUE(zka::GenerateContent(source.substr(4), &f.data));
    } else if (source.rfind("text:", 0) == 0) {
      f.data.assign(source.begin() + 5, source.end());
    }
    files.push_back(f);
  }
  return files;
}

// Encodes a name as the archive's code page expects it. Works for ASCII only: under 1200 (UTF-16,
// low byte first) "*" becomes 2A 00, under any other page just 2A.
Bytes Text(const std::string& ascii, int cp) {
  Bytes b;
  for (char c : ascii) {
    if (cp == 1200) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(0);
    } else {
      b.push_back(static_cast<uint8_t>(c));
    }
  }
  // Four zero bytes end the string in either form, whether a reader looks for a one-byte or a
  // two-byte terminator.
  b.resize(b.size() + 4, 0);
  return b;
}

void CheckTree(ZKAArchive* a, int cp) {
  UseAsciiCodePagesInTheNativeBuild();
  const std::vector<Listed> files = ManifestFiles();
  // Without this count, a manifest that parsed to nothing would let the loop below pass without
  // checking a file.
  ASSERT_EQ(files.size(), 8u);
  for (const auto& f : files) {
    ZKAFileStream s;
    ASSERT_EQ(ZKAFileStream_Open(&s, a, Text(f.path, cp).data(), 0), 0) << f.path;
    // One byte more than expected, so an entry that is too long shows in the returned count: for
    // 10 bytes, 11 are asked for and exactly 10 must come back.
    Bytes got(f.data.size() + 1);
    EXPECT_EQ(ZKAFileStream_Read(&s, got.data(), got.size()), static_cast<int32_t>(f.data.size())) << f.path;
    got.resize(f.data.size());
    EXPECT_EQ(got, f.data) << f.path;
    ZKAFileStream_Close(&s);
  }
  // The root lists the manifest's top level in its order, then ".".
  std::vector<std::u16string> names;
  FindDataRecord r;
  ZKAFindState* find = ZKA_FindFirst(a, Text("*", cp).data(), &r);
  ASSERT_NE(find, nullptr);
  do {
    // Names arrive as 16-bit units whatever the archive's code page, so one expected list serves
    // both trees.
    names.push_back(reinterpret_cast<const char16_t*>(r.name));
    if (ZKA_FindNext(find, &r) != 0) break;
    // The caller moves the search on itself, after each successful ZKA_FindNext.
    find->nextIndex++;
  } while (true);
  ZKA_FindClose(find);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"README.TXT", u"Stage", u"Systems", u"Characters", u"."}));
}

TEST(ZkArchiveFixture, PackedTreeReadsBackFromMemory) {
  Bytes image(kZka_Tree, kZka_Tree + kZka_Tree_size);
  ZKAArchive a;
  ZKA_InitRecord(&a);
  ASSERT_EQ(ZKA_OpenFromMemory(&a, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
  CheckTree(&a, 932);
  ZKA_Close(&a);
  // Opening, reading and closing must leave the caller's image unchanged.
  EXPECT_EQ(0, std::memcmp(image.data(), kZka_Tree, kZka_Tree_size));
}

TEST(ZkArchiveFixture, Utf16TreeWithItsOwnKeyReadsBackFromAFile) {
  ZKA_SetPlainFileOps(ZkaStdioFileOps());
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "zka-fixture-utf16.zka";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(kZka_TreeUtf16), static_cast<std::streamsize>(kZka_TreeUtf16_size));
  const std::u16string wide = path.u16string();
  ZKAArchive a;
  ZKA_InitRecord(&a);
  // Without the key the open fails, and the same record is then used again for the open that
  // succeeds.
  EXPECT_EQ(ZKA_OpenFromFile(&a, reinterpret_cast<const ZkWChar*>(wide.c_str()), nullptr), -1);
  ASSERT_EQ(ZKA_OpenFromFile(&a, reinterpret_cast<const ZkWChar*>(wide.c_str()), "fixture key"), 0);
  EXPECT_EQ(a.codePage, 1200);
  EXPECT_EQ(a.header.flags, ZKA_FLAG_RAW_HEADER);
  CheckTree(&a, 1200);
  ZKA_Close(&a);
  std::filesystem::remove(path);
}

TEST(ZkArchiveFixture, EmbeddedTextOpensAsAnInMemoryArchive) {
  // Static because it describes the global text, which stays decoded: with a fresh 0 on a repeated
  // run in the same process, the flag would no longer match the text.
  static int decoded = 0;
  uint64_t size = 0;
  void* image = UnpackEmbeddedText(kZkaText_Embedded, &decoded, &size);
  ASSERT_NE(image, nullptr);
  ZKAArchive a;
  ZKA_InitRecord(&a);
  ASSERT_EQ(ZKA_OpenFromMemory(&a, image, size, 0, 0, nullptr, nullptr), 0);
  int32_t offset = 0, length = 0;
  ASSERT_EQ(ZKA_LookupFileInfo(&a, 932, "shaders\\Basic.bin", &offset, &length), 0);
  Bytes ramp;
  zka::GenerateContent("ramp:1000", &ramp);
  const uint8_t* items = static_cast<const uint8_t*>(ZKA_GetMemoryImage(&a));
  // The offset counts from the start of the memory image, so the item is compared there without
  // opening a stream.
  EXPECT_EQ(Bytes(items + offset, items + offset + length), ramp);
  ASSERT_EQ(ZKA_LookupFileInfo(&a, 932, "SHADERS\\GLYPHS.BIN", &offset, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(items) + offset, static_cast<size_t>(length)),
            "glyph image stand-in");
  // The record goes first, since it refers to the image; the image itself is the caller's to free.
  ZKA_FreeRecord(&a);
  MemFree(image);
  // The text stays decoded: a second user unpacks it again without decoding it twice.
  void* again = UnpackEmbeddedText(kZkaText_Embedded, &decoded, &size);
  ASSERT_NE(again, nullptr);
  MemFree(again);
}

}  // namespace
