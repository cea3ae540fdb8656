// Path analysis: the full-path walk over a table of paths (drives, network paths, "." and
// "..", empty components, a base with a trailing separator or a network root), the same
// walk in Shift-JIS where a character's second byte is 0x5C, and paths or parts that do not
// fit their buffers, which are refused rather than cut. Pure: also runs natively.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkFilePath.h"

namespace {

using WString = std::basic_string<ZkWChar>;

WString W(const char* ascii) {
  WString s;
  for (; *ascii; ascii++) s.push_back(static_cast<ZkWChar>(static_cast<unsigned char>(*ascii)));
  return s;
}

// The full path, or "<refused>".
std::string FullWide(const char* path, const char* base, uint64_t outBytes = 1024) {
  std::vector<ZkWChar> out(static_cast<size_t>(outBytes / sizeof(ZkWChar)) + 1, 0x7777);
  const WString p = path ? W(path) : WString();
  const WString b = W(base);
  const int r = FilePath_BuildFull(TCF_UTF16LE, path ? p.c_str() : nullptr, out.data(), outBytes, b.c_str(),
                                   FILE_PATH_WIDE_COMPONENT_BYTES);
  std::string s;
  for (size_t i = 0; out[i]; i++) s.push_back(static_cast<char>(out[i]));
  if (r != 0) {
    EXPECT_EQ(s, "") << "a refused path leaves an empty text";
    return "<refused>";
  }
  return s;
}

TEST(FilePath, FullPathTable) {
  struct Case {
    const char* path;
    const char* base;
    const char* full;
  };
  const Case cases[] = {
      {"Pictures\\Stage", "C:\\Game", "C:\\Game\\Pictures\\Stage"},
      {"..\\Data\\.\\x.png", "C:\\Game", "C:\\Data\\x.png"},
      {"\\Tools", "C:\\Game", "C:\\Tools"},
      {"D:Save\\a.dat", "C:\\Game", "D:\\Save\\a.dat"},
      {"D:\\Save\\a.dat", "C:\\Game", "D:\\Save\\a.dat"},
      {"\\\\host\\share\\f", "C:\\Game", "\\\\host\\share\\f"},
      {"//host/share/f", "C:\\Game", "\\\\host\\share\\f"},
      {".", "C:\\Game", "C:\\Game\\."},
      {"..", "C:\\Game", "C:\\Game\\.."},
      {"Pictures\\Stage\\", "C:\\Game", "C:\\Game\\Pictures\\Stage"},
      {"a\\\\b//c", "C:\\Game", "C:\\Game\\a\\b\\c"},
      {"/x/y.png", "C:\\Game", "C:\\x\\y.png"},
      // ".." never climbs above the drive.
      {"..\\..\\..\\x", "C:\\Game", "C:\\x"},
      {"a", "C:\\", "C:\\a"},
      // A path from the root of a network base keeps the host and the share.
      {"\\x", "\\\\srv\\share\\dir", "\\\\srv\\share\\x"},
      {"..\\y", "\\\\srv\\share\\dir", "\\\\srv\\share\\y"},
      {nullptr, "C:\\Game", "C:\\Game"},
      {"", "C:\\Game", "C:\\Game"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullWide(c.path, c.base), c.full) << (c.path ? c.path : "(null)") << " on " << c.base;
  }
}

TEST(FilePath, WhatDoesNotFitIsRefused) {
  // "C:\Game\abc" is 11 units: 24 bytes hold it with its terminator, 22 do not.
  EXPECT_EQ(FullWide("abc", "C:\\Game", 24), "C:\\Game\\abc");
  EXPECT_EQ(FullWide("abc", "C:\\Game", 22), "<refused>");
  EXPECT_EQ(FullWide("abc", "C:\\Game", 2), "<refused>");

  // One component of 1535 units fits the 3072-byte work buffer; 1536 do not.
  std::vector<ZkWChar> out(4096);
  const WString base = W("C:\\G");
  for (size_t units : {size_t(1535), size_t(1536)}) {
    const WString path = W("x\\") + WString(units, u'n') + W("\\y");
    const int r = FilePath_BuildFull(TCF_UTF16LE, path.c_str(), out.data(), out.size() * sizeof(ZkWChar), base.c_str(),
                                     FILE_PATH_WIDE_COMPONENT_BYTES);
    EXPECT_EQ(r, units == 1535 ? 0 : -1) << units;
  }
}

std::string FullSjis(const std::string& path, const std::string& base) {
  // Exactly sized copies: an over-read shows under the sanitizers.
  std::vector<char> p(path.begin(), path.end());
  p.push_back(0);
  std::vector<char> b(base.begin(), base.end());
  b.push_back(0);
  std::vector<char> out(256, 'Z');
  if (FilePath_BuildFull(TCF_SHIFTJIS, p.data(), out.data(), out.size(), b.data(), FILE_PATH_CHAR_COMPONENT_BYTES) !=
      0) {
    return "<refused>";
  }
  return std::string(out.data());
}

TEST(FilePath, ShiftJisTrailByteIsNoSeparator) {
  // 0x95 0x5C is one character whose second byte is "\".
  const std::string hyo = "\x95\x5C";
  EXPECT_EQ(FullSjis(hyo + "\\a.txt", "C:\\Game"), "C:\\Game\\" + hyo + "\\a.txt");
  // ".." removes the whole character, not up to its second byte.
  EXPECT_EQ(FullSjis(hyo + "\\..\\b", "C:\\Game"), "C:\\Game\\b");
  EXPECT_EQ(FullSjis("..\\x", "C:\\" + hyo), "C:\\x");
  EXPECT_EQ(FullSjis("d" + hyo, "C:\\Game"), "C:\\Game\\d" + hyo);
  // A lead byte right before the terminator does not take the terminator with it.
  EXPECT_EQ(FullSjis("abc\x95", "C:\\Game"), "C:\\Game\\abc\x95");
  // One 1536-byte component does not fit the char work buffer.
  EXPECT_EQ(FullSjis("x\\" + std::string(1536, 'n'), "C:\\G"), "<refused>");
}

std::string A(const ZkWChar* w) {
  std::string s;
  for (; *w; w++) s.push_back(static_cast<char>(*w));
  return s;
}

TEST(FilePath, SplitFolderAndName) {
  ZkWChar name[64];
  ZkWChar dir[64];
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\dir\\name.ext", "C:\\dir", "name.ext"},
      {"file", "", "file"},
      {"C:file", "C", "file"},
      {"a/b\\c", "a/b", "c"},
      {"dir\\", "dir", ""},
      {"\\\\h\\s\\f", "\\\\h\\s", "f"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SplitPathDirAndName(W(c.path).c_str(), name, sizeof name, dir, sizeof dir), 0) << c.path;
    EXPECT_EQ(A(dir), c.dir) << c.path;
    EXPECT_EQ(A(name), c.name) << c.path;
  }
  // Either output may be left out.
  EXPECT_EQ(SplitPathDirAndName(W("a\\b").c_str(), nullptr, 0, dir, sizeof dir), 0);
  EXPECT_EQ(A(dir), "a");
  // A folder that does not fit is refused, not cut (and the buffer holds a terminated text).
  ZkWChar small[4];
  EXPECT_EQ(SplitPathDirAndName(W("abcd\\e").c_str(), name, sizeof name, small, sizeof small), -1);
  EXPECT_EQ(A(small), "");
  EXPECT_EQ(A(name), "e");
  EXPECT_EQ(SplitPathDirAndName(W("abc\\e").c_str(), name, sizeof name, small, sizeof small), 0);
  EXPECT_EQ(A(small), "abc");
}

TEST(FilePath, SplitNameAndExtension) {
  ZkWChar base[256];
  ZkWChar ext[256];
  struct Case {
    const char* path;
    const char* base;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\a.b\\c.tar.gz", "c.tar", "gz"},
      {"noext", "noext", ""},
      {"dir.x\\", "", ""},
      {".hidden", "", "hidden"},
      {"d:e.f", "e", "f"},
      {"trail.", "trail", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SplitNameAndExtension(W(c.path).c_str(), base, sizeof base, ext, sizeof ext), 0) << c.path;
    EXPECT_EQ(A(base), c.base) << c.path;
    EXPECT_EQ(A(ext), c.ext) << c.path;
  }
  // Parts over their limits (127 units, a name over 255) are refused.
  EXPECT_EQ(SplitNameAndExtension((W("a.") + WString(127, u'e')).c_str(), base, sizeof base, ext, sizeof ext), 0);
  EXPECT_EQ(SplitNameAndExtension((W("a.") + WString(128, u'e')).c_str(), base, sizeof base, ext, sizeof ext), -1);
  EXPECT_EQ(A(base), "");
  EXPECT_EQ(A(ext), "");
  EXPECT_EQ(SplitNameAndExtension(WString(256, u'n').c_str(), base, sizeof base, nullptr, 0), -1);
  ZkWChar tiny[3];
  EXPECT_EQ(SplitNameAndExtension(W("abc.d").c_str(), tiny, sizeof tiny, ext, sizeof ext), -1);
}

}  // namespace
