// ZKA archives: round trips through the packer's writer for every stored form, scrambled
// or not, with the header block coded or raw, opened every way (memory in place, kept
// scrambled, copied, streamed from a file with and without asynchronous streams, loaded
// into memory at once or asynchronously); names in code pages; directory changes and
// look-ups; searches and the wildcard rule; entry-stream reads and seeks; and a table of
// corrupt archives, each refused with -1 and nothing crashed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkChar.h"
#include "ZkMemory.h"
#include "ZkaContent.h"
#include "ZkaHandBuilt.h"
#include "ZkaStdioFile.h"
#include "ZkaTestPlatform.h"
#include "ZkaWriter.h"

#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint64_t kTime = 133485408000000000ull;  // 2024-01-01 00:00:00 UTC

Bytes Content(const std::string& recipe) {
  Bytes b;
  EXPECT_TRUE(zka::GenerateContent(recipe, &b)) << recipe;
  return b;
}

zka::Node File(const std::string& name, Bytes data, zka::Form form, int cp = 932) {
  zka::Node n;
  n.name = zka::AsciiName(name, cp);
  n.data = std::move(data);
  n.form = form;
  n.creationTime = n.writeTime = kTime;
  return n;
}

zka::Node Folder(const std::string& name, std::vector<zka::Node> children, int cp = 932) {
  zka::Node n;
  n.name = zka::AsciiName(name, cp);
  n.directory = true;
  n.children = std::move(children);
  n.creationTime = n.writeTime = kTime;
  return n;
}

Bytes Write(const zka::Node& root, const zka::Options& o) {
  zka::Result r = zka::WriteArchive(root, o);
  EXPECT_EQ(r.error, "");
  return r.bytes;
}

// A path in the archive's code page, zero-terminated.
Bytes Path(const std::string& ascii, int cp = 932) {
  std::string s = zka::AsciiName(ascii, cp);
  Bytes b(s.begin(), s.end());
  b.resize(b.size() + 4, 0);
  return b;
}

struct TempFile {
  fs::path path;
  std::u16string wide;
  explicit TempFile(const Bytes& bytes) {
    static int counter = 0;
    path = fs::temp_directory_path() / ("zka-test-" + std::to_string(counter++) + ".zka");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    wide = path.u16string();
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  const ZkWChar* Wide() const { return reinterpret_cast<const ZkWChar*>(wide.c_str()); }
};

// The ways to open an archive.
enum Kind { kInPlace, kKeptScrambled, kCopied, kFile, kFileAsync, kLoaded, kLoadedAsync, kKindCount };
const char* const kKindNames[] = {"in place", "kept scrambled", "copied", "file", "file, async streams",
                                  "loaded", "loaded asynchronously"};

class Opened {
 public:
  Opened(const Bytes& bytes, Kind kind, const char* key = nullptr) : image_(bytes), kind_(kind) {
    ZKA_InitRecord(&a);
    switch (kind) {
      case kInPlace:
      case kKeptScrambled:
      case kCopied:
        result = ZKA_OpenFromMemory(&a, image_.data(), image_.size(), kind == kCopied, kind == kKeptScrambled, key,
                                    nullptr);
        break;
      case kFile:
      case kFileAsync:
        file_ = std::make_unique<TempFile>(bytes);
        result = ZKA_OpenFromFile(&a, file_->Wide(), key);
        break;
      default:
        file_ = std::make_unique<TempFile>(bytes);
        result = ZKA_OpenLoadToMemory(&a, file_->Wide(), key, kind == kLoadedAsync);
        if (result == 0 && kind == kLoadedAsync) {
          EXPECT_EQ(a.loadState, 1);
        }
        break;
    }
  }
  ~Opened() { ZKA_Close(&a); }
  bool Async() const { return kind_ == kFileAsync; }
  const Bytes& Image() const { return image_; }

  ZKAArchive a;
  int result = -1;

 private:
  Bytes image_;
  Kind kind_;
  std::unique_ptr<TempFile> file_;
};

// The whole entry through a stream, in uneven pieces; -1 on failure.
int ReadEntry(ZKAArchive* a, const Bytes& path, bool async, Bytes* out) {
  ZKAFileStream s;
  if (ZKAFileStream_Open(&s, a, path.data(), async) != 0) return -1;
  out->clear();
  uint8_t piece[3001];
  for (;;) {
    int32_t n = ZKAFileStream_Read(&s, piece, sizeof piece);
    if (n <= 0) break;
    // An asynchronous read's bytes are the caller's only once the stream is idle.
    while (async && ZKAFileStream_IdleCheck(&s) == 0) {
    }
    out->insert(out->end(), piece, piece + n);
  }
  EXPECT_EQ(ZKAFileStream_Eof(&s), -1);
  EXPECT_EQ(ZKAFileStream_Tell(&s), static_cast<int64_t>(out->size()));
  ZKAFileStream_Close(&s);
  return 0;
}

class ZkArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseAsciiCodePagesInTheNativeBuild(); }
  void SetUp() override {
    ZKA_SetPlainFileOps(ZkaStdioFileOps());
#if defined(MORVANE_HOST_BUILD)
    blocks_ = HostLiveBlocks();
    HostLogClear();
#endif
  }
  void TearDown() override {
    EXPECT_EQ(ZkaStdioOpenCount(), 0) << "archive files left open";
#if defined(MORVANE_HOST_BUILD)
    EXPECT_EQ(HostLiveBlocks(), blocks_) << "library blocks left allocated";
#endif
  }
  static bool Logged(const char16_t* text) {
#if defined(MORVANE_HOST_BUILD)
    return HostLogText().find(text) != std::u16string::npos;
#else
    (void)text;
    return true;
#endif
  }

 private:
  int blocks_ = 0;
};

// ---------------------------------------------------------------------------------------
// Round trips.

struct Expected {
  std::string path;
  Bytes data;
};

zka::Node RoundTripTree(zka::Form form, std::vector<Expected>* expected) {
  const std::string longName = std::string(1016, 'L') + ".BIN";  // 1020 bytes, the longest
  std::vector<std::pair<std::string, Bytes>> files = {
      {"README.TXT", Content("text:700:1")},
      {"Stage\\Back.png", Content("text:20000:2")},
      {"Stage\\Boss\\Whole.dat", Content("random:8192:3")},  // N = 4: 2K = 8192, coded whole
      {"Stage\\Boss\\Partial.dat", Content("random:8193:4")},  // one more: only its ends coded
      {"Stage\\Boss\\Run.dat", Content("run:30000:9")},
      {"Stage\\Boss\\Empty.bin", {}},
      {"Tiny.bin", Content("ramp:10")},
      {longName, Content("text:300:5")},
  };
  for (auto& f : files) expected->push_back({f.first, f.second});
  zka::Node root = Folder("", {});
  root.children.push_back(File("README.TXT", files[0].second, form));
  root.children.push_back(Folder("Stage", {File("Back.png", files[1].second, form),
                                           Folder("Boss", {File("Whole.dat", files[2].second, form),
                                                           File("Partial.dat", files[3].second, form),
                                                           File("Run.dat", files[4].second, form),
                                                           File("Empty.bin", files[5].second, form)}),
                                           Folder("Nothing", {})}));
  root.children.push_back(File("Tiny.bin", files[6].second, form));
  root.children.push_back(File(longName, files[7].second, form));
  return root;
}

TEST_F(ZkArchiveTest, RoundTripsEveryFormScrambledOrNotOpenedEveryWay) {
  const zka::Form forms[] = {zka::Form::Stored, zka::Form::Lz, zka::Form::Huffman, zka::Form::LzHuffman};
  const char* formNames[] = {"stored", "lz", "huffman", "lz+huffman"};
  for (int f = 0; f < 4; f++) {
    for (int scrambled = 0; scrambled < 2; scrambled++) {
      for (int raw = 0; raw < 2; raw++) {
        std::vector<Expected> expected;
        zka::Options o;
        o.scrambled = scrambled;
        o.rawHeader = raw;
        o.huffmanKiB = 4;
        zka::Result written = zka::WriteArchive(RoundTripTree(forms[f], &expected), o);
        ASSERT_EQ(written.error, "");
        const Bytes& bytes = written.bytes;
        // The forms really are what was asked for (the partial one stores its middle).
        for (const auto& p : written.files) {
          if (p.size == 0) continue;
          EXPECT_EQ(p.lzSize != ZKA_NOT_CODED, forms[f] == zka::Form::Lz || forms[f] == zka::Form::LzHuffman);
          EXPECT_EQ(p.huffmanSize != ZKA_NOT_CODED, forms[f] == zka::Form::Huffman || forms[f] == zka::Form::LzHuffman);
        }
        for (int kind = 0; kind < kKindCount; kind++) {
          SCOPED_TRACE(std::string(formNames[f]) + (scrambled ? ", scrambled" : ", clear") +
                       (raw ? ", raw index, " : ", coded index, ") + kKindNames[kind]);
          {
            Opened op(bytes, static_cast<Kind>(kind));
            ASSERT_EQ(op.result, 0);
            for (const auto& e : expected) {
              Bytes got;
              ASSERT_EQ(ReadEntry(&op.a, Path(e.path), op.Async(), &got), 0) << e.path.substr(0, 40);
              ASSERT_EQ(got, e.data) << e.path.substr(0, 40);
            }
            // A path that names a folder, or nothing, is no entry.
            Bytes none;
            EXPECT_EQ(ReadEntry(&op.a, Path("Stage\\Boss"), false, &none), -1);
            EXPECT_EQ(ReadEntry(&op.a, Path("Stage\\Missing.png"), false, &none), -1);
            if (kind == kInPlace && scrambled) {
              EXPECT_NE(op.Image(), bytes) << "descrambled in place while open";
            }
            if (kind == kKeptScrambled || kind == kCopied) {
              EXPECT_EQ(op.Image(), bytes);
            }
            ZKA_Close(&op.a);
            // An image used in place is handed back as it came.
            EXPECT_EQ(op.Image(), bytes);
          }
        }
      }
    }
  }
}

TEST_F(ZkArchiveTest, LookupsIgnoreCaseAndTheStreamReadSequence) {
  std::vector<Expected> expected;
  Bytes bytes = Write(RoundTripTree(zka::Form::Stored, &expected), zka::Options());
  Opened op(bytes, kInPlace);
  ASSERT_EQ(op.result, 0);
  Bytes got;
  EXPECT_EQ(ReadEntry(&op.a, Path("stage/boss/WHOLE.DAT"), false, &got), 0);
  EXPECT_EQ(got, Content("random:8192:3"));

  // A 10-byte stored entry read 4 at a time: 4, 4, 2, then 0 with end-of-file.
  ZKAFileStream s;
  ASSERT_EQ(ZKAFileStream_Open(&s, &op.a, Path("tiny.bin").data(), 0), 0);
  uint8_t b[8];
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 4);
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 4);
  EXPECT_EQ(ZKAFileStream_Eof(&s), 0);
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 2);
  EXPECT_EQ(b[1], 9);
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 0);
  EXPECT_EQ(ZKAFileStream_Eof(&s), -1);
  EXPECT_EQ(ZKAFileStream_Seek(&s, 110, 0), 0);  // past the end: lands on S, clears the flag
  EXPECT_EQ(ZKAFileStream_Tell(&s), 10);
  EXPECT_EQ(ZKAFileStream_Eof(&s), 0);
  ZKAFileStream_Seek(&s, 0, 0);
  ZKAFileStream_Seek(&s, -1, 1);
  EXPECT_EQ(ZKAFileStream_Tell(&s), 0);
  ZKAFileStream_Seek(&s, -3, 2);
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 8), 3);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(ZKAFileStream_IdleCheck(&s), 1);
  ZKAFileStream_Close(&s);

  // An empty file opens; its first read gives 0 and sets end-of-file.
  ASSERT_EQ(ZKAFileStream_Open(&s, &op.a, Path("Stage\\Boss\\Empty.bin").data(), 0), 0);
  EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 0);
  EXPECT_EQ(ZKAFileStream_Eof(&s), -1);
  ZKAFileStream_Close(&s);
}

TEST_F(ZkArchiveTest, SearchNamesAndDirectoryChanges) {
  zka::Node root = Folder("", {File("NODIR", Content("ramp:5"), zka::Form::Stored),
                               Folder("Sub", {Folder("Inner", {File("FILE.PNG", Content("ramp:7"), zka::Form::Lz)}),
                                              File("NODIR", Content("ramp:3"), zka::Form::Stored)})});
  Bytes bytes = Write(root, zka::Options());
  Opened op(bytes, kCopied);
  ASSERT_EQ(op.result, 0);
  ZKAArchive* a = &op.a;

  ZKASearchName n;
  uint64_t consumed = 0;
  ZKA_MakeSearchName(a, "ABCD", &n, &consumed);
  EXPECT_EQ(n.unitCount, 2);  // 4 bytes get 4 zero bytes
  EXPECT_EQ(0, std::memcmp(n.form, "ABCD\0\0\0\0", 8));
  EXPECT_EQ(n.byteSum, 'A' + 'B' + 'C' + 'D');
  ZKA_MakeSearchName(a, "abc\\def", &n, &consumed);
  EXPECT_EQ(n.unitCount, 1);
  EXPECT_EQ(0, std::memcmp(n.form, "ABC\0", 4));
  EXPECT_EQ(consumed, 3u);
  // A Shift-JIS character whose second byte is 0x5C is not a separator.
  ZKA_MakeSearchName(a, "\x95\x5C" "a", &n, &consumed);
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(0, std::memcmp(n.form, "\x95\x5C" "A\0", 4));
  // A name too long for the 1024-byte form never matches anything.
  std::string tooLong(1021, 'x');
  ZKA_MakeSearchName(a, tooLong.c_str(), &n, &consumed);
  EXPECT_EQ(n.unitCount, 0);
  EXPECT_EQ(consumed, 1021u);

  const uint8_t* root0 = a->dirTable;
  EXPECT_EQ(ZKA_ChangeDir(a, "..", 1, nullptr), -1);  // at the root
  EXPECT_EQ(a->currentDir, root0);
  EXPECT_EQ(ZKA_ChangeDir(a, "sub\\inner", 1, nullptr), 0);
  const uint8_t* inner = a->currentDir;
  EXPECT_NE(inner, root0);
  EXPECT_EQ(ZKA_ChangeDir(a, "..", 1, nullptr), 0);
  EXPECT_EQ(ZKA_ChangeDir(a, "inner", 1, nullptr), 0);
  EXPECT_EQ(a->currentDir, inner);
  EXPECT_EQ(ZKA_ChangeDir(a, ".", 1, nullptr), 0);
  EXPECT_EQ(a->currentDir, inner);
  EXPECT_EQ(ZKA_ChangeDir(a, "\\", 1, nullptr), 0);
  EXPECT_EQ(a->currentDir, root0);
  EXPECT_EQ(ZKA_ChangeDir(a, "Sub\\Nope\\Deeper", 1, &n), -1);
  EXPECT_EQ(a->currentDir, root0);  // put back
  EXPECT_EQ(0, std::memcmp(n.form, "NOPE", 4));
  EXPECT_EQ(ZKA_ChangeDir(a, "Sub\\Nope", 0, nullptr), -1);
  EXPECT_NE(a->currentDir, root0);  // stays where the walk stopped
  EXPECT_EQ(ZKA_ChangeDir(a, "/Sub/Inner/", 0, nullptr), 0);  // leading separator: from the root
  EXPECT_EQ(a->currentDir, inner);
  ZKA_ChangeDir(a, "\\", 1, nullptr);

  // NODIR\FILE.PNG with no folder NODIR looks for a file NODIR where the walk stopped.
  const uint8_t* dir = nullptr;
  const uint8_t* e = ZKA_FindFile(a, "NODIR\\FILE.PNG", &dir);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZKA_LoadFileEntry(e).size, 5u);
  EXPECT_EQ(dir, root0);
  e = ZKA_FindFile(a, "Sub\\NODIR\\FILE.PNG", &dir);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ZKA_LoadFileEntry(e).size, 3u);
  EXPECT_EQ(ZKA_FindFile(a, "Sub\\Inner", nullptr), nullptr);  // only folders
  EXPECT_EQ(a->currentDir, root0);  // look-ups leave the current directory alone
}

TEST_F(ZkArchiveTest, WildcardsMatchWithoutBacktracking) {
  ZKAArchive a;
  ZKA_InitRecord(&a);
  a.codePage = 932;
  struct Case {
    const char* name;
    const char* pattern;
    int result;
  };
  const Case cases[] = {
      {"ABC", "A*C", 0},       {"ACBC", "A*C", -1},   // the star stops at the first C
      {"ABC", "*", 0},         {"", "*", 0},          {"", "**", 0},         {"", "", 0},
      {"A", "", -1},           {"", "A", -1},         {"ABC", "A?C", 0},     {"AC", "A?C", -1},
      {"BACK.PNG", "*.PNG", 0}, {"BACK.PNG", "*.JPG", -1}, {"BACK.PNG", "B*", 0}, {"BACK.PNG", "*K*G", 0},
      {"AB", "AB*", 0},        {"AB", "AB**", 0},     {"AB", "ABC", -1},     {"ABC", "AB", -1},
      {"\x95\x5C.PNG", "?.PNG", 0},  // one double-byte character for one ?
  };
  for (const auto& c : cases) EXPECT_EQ(ZKA_MatchWildcard(&a, c.name, c.pattern), c.result) << c.name << " " << c.pattern;

  char name[32], dir[32];
  EXPECT_EQ(ZKA_SplitSearchPath(&a, "A\\B/C:D*", name, sizeof name, dir, sizeof dir), 0);
  EXPECT_STREQ(name, "D*");
  EXPECT_STREQ(dir, "A\\B/C");
  EXPECT_EQ(ZKA_SplitSearchPath(&a, "*.PNG", name, sizeof name, dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(ZKA_SplitSearchPath(&a, "LONGFOLDER\\X", name, sizeof name, dir, 8), -1);  // refused, not cut
}

std::vector<std::u16string> FindAll(ZKAArchive* a, const Bytes& pattern, std::vector<FindDataRecord>* records = nullptr) {
  std::vector<std::u16string> names;
  FindDataRecord r;
  ZKAFindState* f = ZKA_FindFirst(a, pattern.data(), &r);
  if (!f) return names;
  do {
    names.push_back(std::u16string(reinterpret_cast<const char16_t*>(r.name)));
    if (records) records->push_back(r);
    if (ZKA_FindNext(f, &r) != 0) break;
    f->nextIndex++;
  } while (true);
  ZKA_FindClose(f);
  return names;
}

TEST_F(ZkArchiveTest, SearchesListEntriesThenTheDotEntries) {
  for (int cp : {932, 65001, 1200}) {
    SCOPED_TRACE(cp);
    zka::Node root = Folder("", {File("Back.png", Content("ramp:100"), zka::Form::Lz, cp),
                                 Folder("Stage", {File("Front.PNG", Content("ramp:7"), zka::Form::Stored, cp),
                                                  File("notes.txt", {}, zka::Form::Stored, cp),
                                                  Folder("Deep", {}, cp)},
                                        cp)},
                            cp);
    zka::Options o;
    o.codePage = cp;
    Opened op(Write(root, o), kFile);
    ASSERT_EQ(op.result, 0);
    EXPECT_EQ(op.a.codePage, cp);
    std::vector<FindDataRecord> records;
    EXPECT_EQ(FindAll(&op.a, Path("*", cp), &records), (std::vector<std::u16string>{u"Back.png", u"Stage", u"."}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].isDirectory, 0);
    EXPECT_EQ(records[0].size, 100u);
    EXPECT_EQ(records[0].lastWriteTime.year, 2024);
    EXPECT_EQ(records[0].lastWriteTime.month, 1);
    EXPECT_EQ(records[0].lastWriteTime.day, 1);
    EXPECT_EQ(records[0].lastWriteTime.hour, 0);
    EXPECT_EQ(records[1].isDirectory, 1);
    EXPECT_EQ(records[2].isDirectory, 1);
    EXPECT_EQ(records[2].size, 0u);
    EXPECT_EQ(FindAll(&op.a, Path("stage\\*", cp)),
              (std::vector<std::u16string>{u"Front.PNG", u"notes.txt", u"Deep", u".", u".."}));
    EXPECT_EQ(FindAll(&op.a, Path("Stage/*.png", cp)), (std::vector<std::u16string>{u"Front.PNG"}));
    EXPECT_EQ(FindAll(&op.a, Path("Stage\\*.jpg", cp)), std::vector<std::u16string>{});
    EXPECT_EQ(FindAll(&op.a, Path("Nowhere\\*", cp)), std::vector<std::u16string>{});
    EXPECT_EQ(op.a.currentDir, op.a.dirTable);
  }
}

TEST_F(ZkArchiveTest, NamesInCodePages) {
  // Shift-JIS (a trail byte 0x5C inside), UTF-8 and UTF-16 names, each found by its own
  // bytes; archives read from files keep their code page.
  struct Case {
    int cp;
    std::string name;
  };
  const std::u16string kana = u"\u3042\u3044.txt";
  std::string utf16(reinterpret_cast<const char*>(kana.data()), kana.size() * 2);
  const Case cases[] = {{932, "\x95\x5C\x82\xA0.png"}, {65001, "\xE3\x81\x82\xE3\x81\x84.txt"}, {1200, utf16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    zka::Node file;
    file.name = c.name;
    file.data = Content("text:3000:7");
    file.form = zka::Form::LzHuffman;
    zka::Node root = Folder("", {Folder("Dir", {file}, c.cp)}, c.cp);
    zka::Options o;
    o.codePage = c.cp;
    const Bytes bytes = Write(root, o);
    for (Kind kind : {kFile, kLoaded}) {
      Opened op(bytes, kind);
      ASSERT_EQ(op.result, 0);
      Bytes path = Path("Dir\\", c.cp);
      path.resize(path.size() - 4);
      path.insert(path.end(), c.name.begin(), c.name.end());
      path.resize(path.size() + 4, 0);
      Bytes got;
      ASSERT_EQ(ReadEntry(&op.a, path, false, &got), 0);
      EXPECT_EQ(got, file.data);
      if (c.cp != 932) {
        EXPECT_EQ(FindAll(&op.a, Path("Dir\\*", c.cp))[0], kana);
      }
    }
    // A program's memory image is always read as code page 932.
    Opened mem(bytes, kCopied);
    ASSERT_EQ(mem.result, 0);
    EXPECT_EQ(mem.a.codePage, 932);
    EXPECT_EQ(mem.a.header.codePage, 0u);
  }
  // An unknown code page in the head reads as 932.
  zka::Options o;
  o.codePage = 32765;
  Opened op(Write(Folder("", {File("A", Content("ramp:3"), zka::Form::Stored)}), o), kFile);
  ASSERT_EQ(op.result, 0);
  EXPECT_EQ(op.a.codePage, 932);
}

TEST_F(ZkArchiveTest, DirectAccessToStoredEntriesOfMemoryImages) {
  zka::Node root = Folder("", {Folder("shaders", {File("Basic.bin", Content("ramp:1000"), zka::Form::Stored),
                                                  File("Packed.bin", Content("text:5000:1"), zka::Form::Lz)})});
  const Bytes bytes = Write(root, zka::Options());
  Opened op(bytes, kInPlace);
  ASSERT_EQ(op.result, 0);
  int32_t offset = 0, size = 0;
  ASSERT_EQ(ZKA_LookupFileInfo(&op.a, 932, "shaders\\Basic.bin", &offset, &size), 0);
  EXPECT_EQ(size, 1000);
  const uint8_t* image = static_cast<const uint8_t*>(ZKA_GetMemoryImage(&op.a));
  EXPECT_EQ(Bytes(image + offset, image + offset + size), Content("ramp:1000"));  // descrambled in place
  // A packed entry's bytes are not its file: no direct access.
  EXPECT_EQ(ZKA_LookupFileInfo(&op.a, 932, "shaders\\Packed.bin", &offset, &size), -1);
  EXPECT_EQ(ZKA_LookupFileInfo(&op.a, 932, "shaders\\None.bin", &offset, &size), -1);
  // A path in another format is converted first.
  EXPECT_EQ(ZKA_LookupFileInfo(&op.a, 1200, u"SHADERS/basic.bin", &offset, &size), 0);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(ZKA_LookupFileInfo(&op.a, 65001, "shaders\\Basic.bin", &offset, &size), 0);
}

// ---------------------------------------------------------------------------------------
// An archive written by hand, field by field from the format, with no part of the packer:
// nothing scrambled, the header block stored raw; a stored file, a file Huffman-coded whole
// by the tests' own tree (ZkaHandBuilt.h) and a file in a subfolder.

// Little-endian integers appended to a byte string.
void PutLE(Bytes* b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void SetLE(Bytes* b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) (*b)[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A name entry: unit count, byte sum and upper-cased search form padded with 1 to 4 zero
// bytes to whole 4-byte units, then the name as stored, zero-terminated.
uint64_t PutName(Bytes* table, const std::string& name) {
  const uint64_t at = table->size();
  std::string search = name;
  for (char& c : search) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  const size_t units = search.size() / 4 + 1;
  Bytes form(search.begin(), search.end());
  form.resize(units * 4, 0);
  uint32_t sum = 0;
  for (uint8_t byte : form) sum += byte;
  PutLE(table, units, 2);
  PutLE(table, sum & 0xFFFF, 2);
  table->insert(table->end(), form.begin(), form.end());
  table->insert(table->end(), name.begin(), name.end());
  table->push_back(0);
  return at;
}

TEST_F(ZkArchiveTest, AnArchiveWrittenByHandFromTheFormat) {
  const std::string plainText = "Stored as it is.";
  const Bytes plain(plainText.begin(), plainText.end());
  const std::string codedText = "abcab dab caab eab abcabacada";
  const Bytes coded(codedText.begin(), codedText.end());
  const Bytes codedStream = zkhand::HuffmanStream(coded, zkhand::SkewedWeights());
  const std::string innerText = "In the subfolder.";
  const Bytes inner(innerText.begin(), innerText.end());

  // The data area: the three stored forms back to back.
  Bytes data = plain;
  const uint64_t codedAt = data.size();
  data.insert(data.end(), codedStream.begin(), codedStream.end());
  const uint64_t innerAt = data.size();
  data.insert(data.end(), inner.begin(), inner.end());

  // The header block: names, then the file table (72-byte entries), then the directory
  // table (32-byte entries). Root entries: PLAIN.TXT, CODED.BIN, Sub; Sub holds Inner.txt.
  Bytes block;
  const uint64_t rootName = PutName(&block, "");
  const uint64_t plainName = PutName(&block, "PLAIN.TXT");
  const uint64_t codedName = PutName(&block, "CODED.BIN");
  const uint64_t subName = PutName(&block, "Sub");
  const uint64_t innerName = PutName(&block, "Inner.txt");
  const uint64_t fileTable = block.size();
  const uint64_t none = ~uint64_t(0);
  auto putFile = [&](uint64_t name, uint64_t attributes, uint64_t offset, uint64_t size, uint64_t huffman) {
    PutLE(&block, name, 8);
    PutLE(&block, attributes, 8);
    PutLE(&block, 0, 8);  // creation, last access and last write times
    PutLE(&block, 0, 8);
    PutLE(&block, 0, 8);
    PutLE(&block, offset, 8);
    PutLE(&block, size, 8);
    PutLE(&block, none, 8);  // not LZ-packed
    PutLE(&block, huffman, 8);
  };
  putFile(rootName, 0x10, 0, 0, none);                       // entry 0: the root's own
  putFile(plainName, 0x20, 0, plain.size(), none);            // entry 1
  putFile(codedName, 0x20, codedAt, coded.size(), codedStream.size());
  putFile(subName, 0x10, 32, 0, none);                        // entry 3: its directory at 32
  putFile(innerName, 0x20, innerAt, inner.size(), none);      // entry 4
  const uint64_t dirTable = block.size();
  auto putDir = [&](uint64_t own, uint64_t parent, uint64_t count, uint64_t first) {
    PutLE(&block, own, 8);
    PutLE(&block, parent, 8);
    PutLE(&block, count, 8);
    PutLE(&block, first, 8);
  };
  putDir(0, none, 3, 72);
  putDir(3 * 72, 0, 1, 4 * 72);

  // The 64-byte head: "ZK", version 8, the block's size, where the data and the block start,
  // the two table offsets, code page 932, flags 3 (nothing scrambled, the block raw), and
  // Huffman covering whole files.
  Bytes image;
  image.push_back('Z');
  image.push_back('K');
  PutLE(&image, 8, 2);
  PutLE(&image, block.size(), 4);
  PutLE(&image, 64, 8);
  PutLE(&image, 64 + data.size(), 8);
  PutLE(&image, fileTable, 8);
  PutLE(&image, dirTable, 8);
  PutLE(&image, 932, 4);
  PutLE(&image, 3, 4);
  image.push_back(255);
  image.resize(64, 0);
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), block.begin(), block.end());

  for (Kind kind : {kInPlace, kCopied, kFile}) {
    SCOPED_TRACE(kKindNames[kind]);
    Opened op(image, kind);
    ASSERT_EQ(op.result, 0);
    Bytes got;
    ASSERT_EQ(ReadEntry(&op.a, Path("plain.txt"), false, &got), 0);
    EXPECT_EQ(got, plain);
    ASSERT_EQ(ReadEntry(&op.a, Path("CODED.BIN"), false, &got), 0);
    EXPECT_EQ(got, coded) << "decoded by the format's tree rule";
    ASSERT_EQ(ReadEntry(&op.a, Path("SUB\\INNER.TXT"), false, &got), 0);
    EXPECT_EQ(got, inner);
    EXPECT_EQ(ReadEntry(&op.a, Path("Sub\\Other.txt"), false, &got), -1);
  }
  // The same image with the block's size one byte short is refused.
  Bytes cut = image;
  SetLE(&cut, 4, block.size() - 1, 4);
  Opened refused(cut, kCopied);
  EXPECT_EQ(refused.result, -1);
}

TEST_F(ZkArchiveTest, KeysDecideWhatOpens) {
  const zka::Node root = Folder("", {File("A.TXT", Content("text:500:1"), zka::Form::Stored)});
  for (const char* key : {"abc", "longer key string", ""}) {
    SCOPED_TRACE(key);
    zka::Options o;
    o.key = key;
    const Bytes bytes = Write(root, o);
    {
      Opened op(bytes, kInPlace, key);
      ASSERT_EQ(op.result, 0);
      Bytes got;
      ASSERT_EQ(ReadEntry(&op.a, Path("A.TXT"), false, &got), 0);
      EXPECT_EQ(got, Content("text:500:1"));
    }
    if (*key) {
      Opened wrong(bytes, kInPlace);  // the default key string
      EXPECT_EQ(wrong.result, -1);
      EXPECT_EQ(wrong.Image(), bytes);
    }
  }
  // The default key string is a setting: an archive written with another default opens
  // once the library uses that default too.
  ASSERT_EQ(ZKA_SetDefaultKeyString("ANOTHERK"), 0);
  const Bytes other = Write(root, zka::Options());
  {
    Opened op(other, kInPlace);
    EXPECT_EQ(op.result, 0);
  }
  ZKA_SetDefaultKeyString(nullptr);
  Opened op(other, kInPlace);
  EXPECT_EQ(op.result, -1);
}

// Plain-file operations whose reads stay busy for a while, like a reader thread's.
int g_busyPolls = 0;
int BusyIdleCheck(uintptr_t) {
  if (g_busyPolls > 0) {
    g_busyPolls--;
    return 0;
  }
  return 1;
}

TEST_F(ZkArchiveTest, AsynchronousStreamsAndLoadsCompleteLater) {
  ZKAPlainFileOps ops = *ZkaStdioFileOps();
  ops.IdleCheck = BusyIdleCheck;
  ZKA_SetPlainFileOps(&ops);
  zka::Options o;
  o.huffmanKiB = 1;
  const Bytes data = Content("random:5000:8");
  const Bytes bytes = Write(Folder("", {File("P.BIN", data, zka::Form::LzHuffman), File("S.BIN", data, zka::Form::Stored)}), o);
  TempFile file(bytes);
  ZKAArchive a;
  ZKA_InitRecord(&a);
  ASSERT_EQ(ZKA_OpenFromFile(&a, file.Wide(), nullptr), 0);
  for (const char* name : {"P.BIN", "S.BIN"}) {
    ZKAFileStream s;
    ASSERT_EQ(ZKAFileStream_Open(&s, &a, Path(name).data(), 1), 0);
    Bytes got(data.size());
    if (std::string(name) == "P.BIN") {
      g_busyPolls = 1;
      EXPECT_EQ(ZKAFileStream_IdleCheck(&s), 0);  // the stored bytes are still arriving
      EXPECT_EQ(ZKAFileStream_IdleCheck(&s), 1);  // now decoded
      EXPECT_EQ(s.pending, 0);
      EXPECT_EQ(ZKAFileStream_Read(&s, got.data(), got.size()), 5000);
    } else {
      EXPECT_EQ(ZKAFileStream_Read(&s, got.data(), 2000), 2000);
      EXPECT_EQ(s.pending, 2);  // descrambled once the stream is idle
      EXPECT_EQ(ZKAFileStream_Read(&s, got.data() + 2000, 3000), 3000);  // completes the first
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 2000), Bytes(data.begin(), data.begin() + 2000));
      g_busyPolls = 1;
      EXPECT_EQ(ZKAFileStream_IdleCheck(&s), 0);
      EXPECT_EQ(ZKAFileStream_IdleCheck(&s), 1);
    }
    EXPECT_EQ(got, data) << name;
    ZKAFileStream_Close(&s);
  }
  ZKA_Close(&a);

  g_busyPolls = 1000000;  // the load's read stays busy until released
  ASSERT_EQ(ZKA_OpenLoadToMemory(&a, file.Wide(), nullptr, 1), 0);
  EXPECT_EQ(ZKA_PollAsyncLoad(&a), 0);
  g_busyPolls = 0;
  EXPECT_EQ(ZKA_PollAsyncLoad(&a), 1);
  Bytes got;
  ASSERT_EQ(ReadEntry(&a, Path("S.BIN"), false, &got), 0);
  EXPECT_EQ(got, data);
  ZKA_Close(&a);
}

TEST_F(ZkArchiveTest, OpenRefusesARecordInUseAndPathsThatWouldBeCut) {
  const Bytes bytes = Write(Folder("", {File("A", Content("ramp:3"), zka::Form::Stored)}), zka::Options());
  Opened op(bytes, kCopied);
  ASSERT_EQ(op.result, 0);
  Bytes again = bytes;
  EXPECT_EQ(ZKA_OpenFromMemory(&op.a, again.data(), again.size(), 0, 0, nullptr, nullptr), -1);
  ZKAArchive b;
  ZKA_InitRecord(&b);
  std::u16string longPath(ZKA_PATH_UNITS, u'a');
  EXPECT_EQ(ZKA_OpenFromFile(&b, reinterpret_cast<const ZkWChar*>(longPath.c_str()), nullptr), -1);
  EXPECT_EQ(ZKA_OpenFromMemory(&b, again.data(), again.size(), 0, 0, nullptr,
                               reinterpret_cast<const ZkWChar*>(longPath.c_str())),
            -1);
  const ZkWChar missing[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', '.', 'z', 'k', 'a', 0};
  EXPECT_EQ(ZKA_OpenFromFile(&b, missing, nullptr), -1);
}

// ---------------------------------------------------------------------------------------
// Corrupt archives.

// A raw, clear index so that the tests can reach every field.
struct Layout {
  Bytes bytes;
  ZKAHeader h;
  uint8_t* Block() { return bytes.data() + h.headerBlockOffset; }
  uint8_t* FileEntry(int i) { return Block() + h.fileTableOffset + i * sizeof(ZKAFileEntry); }
  uint8_t* DirEntry(int i) { return Block() + h.dirTableOffset + i * sizeof(ZKADirEntry); }
  void Set64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
  uint64_t Get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  void SetHeader() { std::memcpy(bytes.data(), &h, sizeof h); }
  // The name entry of file entry i, its search form and its stored name.
  uint8_t* Name(int i) { return Block() + Get64(FileEntry(i)); }
  uint8_t* Form(int i) { return Name(i) + 4; }
  uint8_t* Stored(int i) { return Form(i) + Name(i)[0] * 4; }
  void AddToSum(int i, int delta) {
    const uint16_t sum = static_cast<uint16_t>((Name(i)[2] | (Name(i)[3] << 8)) + delta);
    Name(i)[2] = static_cast<uint8_t>(sum);
    Name(i)[3] = static_cast<uint8_t>(sum >> 8);
  }
};

Layout CorruptBase() {
  // Root: A.TXT (stored), SUB (folder: B.BIN LZ-packed, C.BIN Huffman-coded).
  zka::Node root = Folder("", {File("A.TXT", Content("text:100:1"), zka::Form::Stored),
                               Folder("SUB", {File("B.BIN", Content("text:5000:2"), zka::Form::Lz),
                                              File("C.BIN", Content("text:3000:3"), zka::Form::Huffman)})});
  zka::Options o;
  o.scrambled = false;
  o.rawHeader = true;
  Layout l;
  l.bytes = Write(root, o);
  std::memcpy(&l.h, l.bytes.data(), sizeof l.h);
  return l;
}

// An index of `depth` folders each inside the one before; `cycle` points the deepest one's
// folder back at the root.
Bytes ChainArchive(int depth, bool cycle) {
  Bytes block;
  // One name entry "D" for all.
  block = {1, 0, 'D', 0, 'D', 0, 0, 0, 'D', 0, 0, 0};
  const uint64_t fileTable = 16;
  block.resize(fileTable + depth * sizeof(ZKAFileEntry) + (depth + 1) * sizeof(ZKADirEntry));
  const uint64_t dirTable = fileTable + depth * sizeof(ZKAFileEntry);
  for (int i = 0; i <= depth; i++) {
    ZKADirEntry d = {};
    d.fileEntryOffset = i == 0 ? 0 : (i - 1) * sizeof(ZKAFileEntry);
    d.parentOffset = i == 0 ? ZKA_ROOT_PARENT : (i - 1) * sizeof(ZKADirEntry);
    d.entryCount = i < depth ? 1 : 0;
    d.firstEntryOffset = i * sizeof(ZKAFileEntry);
    std::memcpy(block.data() + dirTable + i * sizeof(ZKADirEntry), &d, sizeof d);
    if (i < depth) {
      ZKAFileEntry e = {};
      e.nameOffset = 0;
      e.attributes = ZKA_ATTRIBUTE_DIRECTORY;
      e.dataOffset = (cycle && i == depth - 1) ? 0 : (i + 1) * sizeof(ZKADirEntry);
      e.lzSize = e.huffmanSize = ZKA_NOT_CODED;
      std::memcpy(block.data() + fileTable + i * sizeof(ZKAFileEntry), &e, sizeof e);
    }
  }
  ZKAHeader h = {};
  h.magic[0] = 'Z';
  h.magic[1] = 'K';
  h.version = ZKA_VERSION;
  h.headerBlockSize = static_cast<uint32_t>(block.size());
  h.dataStart = sizeof h;
  h.headerBlockOffset = sizeof h;
  h.fileTableOffset = fileTable;
  h.dirTableOffset = dirTable;
  h.codePage = 932;
  h.flags = ZKA_FLAG_NOT_SCRAMBLED | ZKA_FLAG_RAW_HEADER;
  h.huffmanKiB = 255;
  Bytes out(sizeof h + block.size());
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, block.data(), block.size());
  return out;
}

TEST_F(ZkArchiveTest, TheBaseOfTheCorruptTableAndTheDepthLimitOpen) {
  Layout l = CorruptBase();
  for (int kind : {kInPlace, kFile}) {
    Opened op(l.bytes, static_cast<Kind>(kind));
    ASSERT_EQ(op.result, 0);
    Bytes got;
    EXPECT_EQ(ReadEntry(&op.a, Path("SUB\\C.BIN"), false, &got), 0);
  }
  Opened deepest(ChainArchive(ZKA_MAX_DEPTH, false), kInPlace);
  EXPECT_EQ(deepest.result, 0);
}

TEST_F(ZkArchiveTest, CorruptArchivesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Layout&)> corrupt;
  };
  const uint64_t kHuge = 0xFFFFFFFFFFFFFFF0ull;
  const std::vector<Case> cases = {
      {"short head", [](Layout& l) { l.bytes.resize(40); }},
      {"nothing but a head", [](Layout& l) { l.bytes.resize(64); }},
      {"wrong magic", [](Layout& l) { l.bytes[1] = 'J'; }},
      {"version 7", [](Layout& l) { l.h.version = 7; l.SetHeader(); }},
      {"index beyond the end", [](Layout& l) { l.h.headerBlockOffset = l.bytes.size() + 1; l.SetHeader(); }},
      {"index offset wraps", [&](Layout& l) { l.h.headerBlockOffset = kHuge; l.SetHeader(); }},
      {"index size beyond the end", [](Layout& l) { l.h.headerBlockSize += 1000; l.SetHeader(); }},
      {"truncated inside the index", [](Layout& l) { l.bytes.resize(l.bytes.size() - 10); }},
      {"truncated inside the data", [](Layout& l) { l.bytes.resize(l.h.headerBlockOffset - 100); }},
      {"file table beyond the index", [](Layout& l) { l.h.fileTableOffset = l.h.headerBlockSize + 8; l.SetHeader(); }},
      {"root entry beyond the index", [](Layout& l) { l.h.dirTableOffset = l.h.headerBlockSize - 16; l.SetHeader(); }},
      {"directory table offset wraps", [&](Layout& l) { l.h.dirTableOffset = kHuge; l.SetHeader(); }},
      {"huge entry count", [](Layout& l) { l.Set64(l.DirEntry(0) + 16, 1ull << 40); }},
      {"entry count one too many", [](Layout& l) { l.Set64(l.DirEntry(1) + 16, 3); }},
      {"first entry beyond the table", [&](Layout& l) { l.Set64(l.DirEntry(0) + 24, kHuge); }},
      {"name offset beyond the index", [](Layout& l) { l.Set64(l.FileEntry(0), l.h.headerBlockSize); }},
      {"name offset wraps", [&](Layout& l) { l.Set64(l.FileEntry(0), kHuge); }},
      {"name longer than the index", [](Layout& l) {
         uint8_t* name = l.Block() + l.Get64(l.FileEntry(0));
         name[0] = 0xFF;
         name[1] = 0xFF;
       }},
      {"name form without its zero", [](Layout& l) {
         uint8_t* name = l.Block() + l.Get64(l.FileEntry(0));
         name[4 + name[0] * 4 - 1] = 'X';
       }},
      {"empty name entry", [](Layout& l) {
         uint8_t* name = l.Block() + l.Get64(l.FileEntry(0));
         name[0] = 0;
         name[1] = 0;
       }},
      // A search lists an entry by its stored name and size while a look-up matches its
      // search form: the two must be one name, or the listing names another file.
      {"stored names of two files swapped", [](Layout& l) { std::swap_ranges(l.Stored(2), l.Stored(2) + 5, l.Stored(3)); }},
      {"folder listed under another name", [](Layout& l) { l.Stored(1)[2] = 'X'; }},
      {"search form in lower case", [](Layout& l) {
         l.Form(0)[0] = 'a';
         l.AddToSum(0, 'a' - 'A');
       }},
      {"byte sum off by one", [](Layout& l) { l.AddToSum(0, 1); }},
      {"search form a unit longer than its name", [](Layout& l) {
         // "A.T" stored with a search form of "A.T" and five zero bytes (one unit too many).
         l.Form(0)[3] = 0;
         l.Form(0)[4] = 0;
         l.AddToSum(0, -('X' + 'T'));
         l.Stored(0)[3] = 0;
       }},
      {"data beyond the archive", [](Layout& l) { l.Set64(l.FileEntry(0) + 40, l.bytes.size()); }},
      {"data offset wraps", [&](Layout& l) { l.Set64(l.FileEntry(0) + 40, kHuge); }},
      {"stored size beyond the archive", [&](Layout& l) { l.Set64(l.FileEntry(0) + 48, kHuge); }},
      {"LZ size below its head", [](Layout& l) { l.Set64(l.FileEntry(2) + 56, 5); }},
      {"unpacked size beyond what the LZ size can give",
       [](Layout& l) { l.Set64(l.FileEntry(2) + 48, (l.Get64(l.FileEntry(2) + 56) - 9) * 2732 + 1); }},
      {"LZ size beyond 32 bits", [](Layout& l) { l.Set64(l.FileEntry(2) + 56, 1ull << 33); }},
      {"Huffman size too small for its output", [](Layout& l) { l.Set64(l.FileEntry(3) + 64, 1); }},
      {"Huffman size wraps", [&](Layout& l) { l.Set64(l.FileEntry(3) + 64, kHuge); }},
      {"folder pointing back at the root", [](Layout& l) { l.Set64(l.FileEntry(1) + 40, 0); }},
      {"folder beyond the directory table", [](Layout& l) { l.Set64(l.FileEntry(1) + 40, l.h.headerBlockSize); }},
      {"wrong parent link", [](Layout& l) { l.Set64(l.DirEntry(1) + 8, 32); }},
      {"wrong own entry", [](Layout& l) { l.Set64(l.DirEntry(1), 0); }},
      {"entries shared by two folders", [](Layout& l) { l.Set64(l.DirEntry(1) + 24, 0); }},
      {"a directory cycle", [](Layout& l) { l.bytes = ChainArchive(5, true); }},
      {"nested too deeply", [](Layout& l) { l.bytes = ChainArchive(ZKA_MAX_DEPTH + 1, false); }},
  };
  for (const auto& c : cases) {
    Layout l = CorruptBase();
    c.corrupt(l);
    for (int kind = 0; kind < kKindCount; kind++) {
#if defined(MORVANE_HOST_BUILD)
      HostLogClear();
#endif
      Opened op(l.bytes, static_cast<Kind>(kind));
      EXPECT_EQ(op.result, -1) << c.what << ", " << kKindNames[kind];
      EXPECT_TRUE(Logged(u"ZKA アーカイブ")) << c.what;
      EXPECT_EQ(op.Image(), l.bytes) << c.what << ": a refused image must stay as it was";
    }
  }
}

TEST_F(ZkArchiveTest, CorruptCodedIndexesAreRefused) {
  // Scrambled and coded (the usual form): damage anywhere in the coded index is caught by
  // the decoders' own bounds or by the declared sizes, whatever the bytes decode to.
  zka::Node root = Folder("", {File("A.TXT", Content("text:2000:1"), zka::Form::Lz),
                               Folder("SUB", {File("B.BIN", Content("text:5000:2"), zka::Form::LzHuffman)})});
  const Bytes good = Write(root, zka::Options());
  ZKAHeader h;
  std::memcpy(&h, good.data(), sizeof h);
  int refused = 0, opened = 0;
  for (uint64_t at = h.headerBlockOffset; at < good.size(); at++) {
    for (uint8_t flip : {0x01, 0x80}) {
      Bytes bad = good;
      bad[at] ^= flip;
      Opened op(bad, kCopied);
      (op.result == 0 ? opened : refused)++;
      // The scramble is an XOR, so the flip lands on the same bit of the Huffman stream: in
      // its first two bytes it changes the width or the value of the decoded size, and the
      // coded block no longer decodes to the packed index.
      if (at < h.headerBlockOffset + 2) {
        EXPECT_EQ(op.result, -1) << "a size bit flipped at " << at;
      }
      if (op.result == 0) {
        // A flip that still decodes to a valid index only changes what the entries hold.
        Bytes got;
        ReadEntry(&op.a, Path("SUB\\B.BIN"), false, &got);
      }
    }
  }
  EXPECT_GT(refused, 0);
  Bytes cut(good.begin(), good.end() - 1);
  Opened op(cut, kInPlace);
  EXPECT_EQ(op.result, -1);
}

TEST_F(ZkArchiveTest, EntriesWhoseDecodersDisagreeWithTheIndexFailToOpen) {
  struct Case {
    const char* what;
    int entry;
    int field;
    int64_t delta;
  };
  const Case cases[] = {
      {"LZ head says more than the index", 2, 48, -1},
      {"LZ head says less than the index", 2, 48, +1},
      {"Huffman stream says less than the index", 3, 48, +1},
      {"Huffman stream says more than the index", 3, 48, -1},
  };
  for (const auto& c : cases) {
    Layout l = CorruptBase();
    uint8_t* field = l.FileEntry(c.entry) + c.field;
    l.Set64(field, l.Get64(field) + static_cast<uint64_t>(c.delta));
    for (int kind : {kInPlace, kKeptScrambled, kFile, kFileAsync}) {
#if defined(MORVANE_HOST_BUILD)
      HostLogClear();
#endif
      Opened op(l.bytes, static_cast<Kind>(kind));
      ASSERT_EQ(op.result, 0) << c.what;
      Bytes got;
      const Bytes path = Path(c.entry == 2 ? "SUB\\B.BIN" : "SUB\\C.BIN");
      ZKAFileStream s;
      if (kind == kFileAsync) {
        // The decode runs on first use: the stream then reads as empty.
        ASSERT_EQ(ZKAFileStream_Open(&s, &op.a, path.data(), 1), 0);
        uint8_t b[4];
        EXPECT_EQ(ZKAFileStream_Read(&s, b, 4), 0) << c.what;
        ZKAFileStream_Close(&s);
      } else {
        EXPECT_EQ(ZKAFileStream_Open(&s, &op.a, path.data(), 0), -1) << c.what << ", " << kKindNames[kind];
      }
      EXPECT_TRUE(Logged(u"ZKA アーカイブ内のファイルのデータが壊れています")) << c.what;
    }
  }
}

TEST_F(ZkArchiveTest, EmbeddedTextsUnpackIntoInMemoryArchives) {
  zka::Node root = Folder("", {File("Item.bin", Content("ramp:300"), zka::Form::Stored)});
  const Bytes archive = Write(root, zka::Options());
  std::vector<uint8_t> work(LZ_WORK_SIZE);
  Bytes packed(static_cast<size_t>(LZ_PackBound(archive.size())));
  packed.resize(static_cast<size_t>(LZ_Pack(archive.data(), archive.size(), packed.data(), work.data())));
  std::string text(static_cast<size_t>(Base64TextLength(packed.size())) + 1, '\0');
  BinaryToBase64Text(packed.data(), packed.size(), text.data());
  int decoded = 0;
  uint64_t size = 0;
  void* image = UnpackEmbeddedText(text.data(), &decoded, &size);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(decoded, 1);
  ASSERT_EQ(size, archive.size());
  EXPECT_EQ(0, std::memcmp(image, archive.data(), archive.size()));
  // A second user of the same text does not decode it twice.
  void* again = UnpackEmbeddedText(text.data(), &decoded, &size);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(0, std::memcmp(again, archive.data(), archive.size()));
  ZKAArchive a;
  ZKA_InitRecord(&a);
  ASSERT_EQ(ZKA_OpenFromMemory(&a, image, size, 0, 0, nullptr, nullptr), 0);
  int32_t offset, length;
  ASSERT_EQ(ZKA_LookupFileInfo(&a, 932, "ITEM.BIN", &offset, &length), 0);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(ZKA_GetMemoryImage(&a)) + offset,
                  static_cast<uint8_t*>(ZKA_GetMemoryImage(&a)) + offset + length),
            Content("ramp:300"));
  ZKA_FreeRecord(&a);
  EXPECT_EQ(0, std::memcmp(image, archive.data(), archive.size()));  // scrambled back
  MemFree(image);
  MemFree(again);
}

}  // namespace
